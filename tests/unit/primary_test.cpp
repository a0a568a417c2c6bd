#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "support/FileUtilities.h"
#include "support/MyAliasKit.h"
#include "support/WatcherFixture.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::localTime;
using test::readFile;

// Runs a call that may raise modal alerts on a thread of its own, answering each
// alert with its default button; gives the call's result and the alerts seen.
template <typename Call>
std::pair<bool, std::vector<Alert>> runAnsweringAlerts(Call call) {
    auto& broker = AlertBroker::shared();
    auto result = std::async(std::launch::async, call);
    std::vector<Alert> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        for (const auto& alert : broker.pendingAlerts()) {
            seen.push_back(alert);
            broker.answer(alert.alertID, 0);
        }
    }
    return {result.get(), seen};
}

class PrimaryTest : public test::WatcherFixture {
protected:
    void SetUp() override {
        hot = setFolder(keys::prefSittingFolderPath, "Hot");
        primary = setFolder(keys::prefDuplicateToFolder1Path, "Primary");
        defaults().setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat);
        clock->set(localTime(2024, 5, 1, 14, 7, 32));
    }
    void TearDown() override { MyAliasKit::setCommandRunner({}); }
    std::string photo(const std::string& name, const std::string& contents = "jpeg bytes") {
        const auto path = sandbox.writeFile("Hot/" + name, contents).string();
        const struct timespec times[2] = {{1714565000, 0}, {1714565000, 250000000}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    std::string hot, primary;
};

TEST_F(PrimaryTest, CopyKeepsTheNameInTheDayFolder) {
    const auto source = photo("IMG 0007 'x' \"$(touch y)\" ü.jpg");

    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));

    const auto copy = primary + "/2024-05-01/IMG 0007 'x' \"$(touch y)\" ü.jpg";
    EXPECT_EQ(copy, watcher->formPathToImageInsideMainImagesFolder(source));
    EXPECT_EQ("jpeg bytes", readFile(copy));
    EXPECT_EQ(files::modificationDate(source), files::modificationDate(copy));
    EXPECT_TRUE(fs::exists(source)) << "the original stays until it is moved";
}

TEST_F(PrimaryTest, StraightIntoTheFolderWithoutDailyFormatAndSkippedWhenDisabled) {
    defaults().removeObjectForKey(keys::prefDailyFolderDateFormat);
    const auto source = photo("a.jpg");
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    EXPECT_TRUE(fs::exists(primary + "/a.jpg"));

    defaults().setBool(false, keys::prefEnableDuplicateToFolder1);
    const auto other = photo("b.jpg");
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(other));
    EXPECT_FALSE(fs::exists(primary + "/b.jpg"));
}

TEST_F(PrimaryTest, TranslatedCopyCarriesTheTableName) {
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    const auto source = photo("IMG_0007.jpg");
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    EXPECT_EQ("jpeg bytes", readFile(primary + "/2024-05-01/20240501140733_IMG_0007.jpg"));
}

TEST_F(PrimaryTest, AnExistingCopyStaysUnlessReverified) {
    const auto source = photo("a.jpg", "fresh");
    sandbox.writeFile("Primary/2024-05-01/a.jpg", "old copy");

    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    EXPECT_EQ("old copy", readFile(primary + "/2024-05-01/a.jpg"));

    defaults().setBool(true, keys::prefDoVerifyFileRepeatedly);
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    EXPECT_EQ("fresh", readFile(primary + "/2024-05-01/a.jpg"));
}

TEST_F(PrimaryTest, ACopyThatCannotBeMadeKeepsTheOriginal) {
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    defaults().setBool(true, keys::prefDoForSolvik);
    defaults().setString("no token", keys::prefSolvikNumberFormat);
    const auto source = photo("CUST_1.jpg");
    EXPECT_FALSE(watcher->processFileForMainImagesFolder(source));
    EXPECT_FALSE(watcher->processFileForMainImagesFolder((sandbox.home() / "Hot/gone.jpg").string()));
    EXPECT_TRUE(fs::exists(source));

    // A folder under the photo's name is not its copy.
    defaults().setBool(false, keys::prefDoTranslateOriginalName);
    sandbox.makeDir("Primary/2024-05-01/folder.jpg");
    EXPECT_FALSE(watcher->processFileForMainImagesFolder(photo("folder.jpg")));
}

TEST_F(PrimaryTest, NumberedCopyIsFoundAgainByThePathOperation) {
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    defaults().setBool(true, keys::prefDoForSolvik);
    const auto first = photo("CUST42_IMG_1.jpg", "one");
    const auto second = photo("CUST42_IMG_2.jpg", "two");

    ASSERT_TRUE(watcher->processFileForMainImagesFolder(first));
    ASSERT_TRUE(watcher->processFileForMainImagesFolder(second));

    const auto day = primary + "/2024-05-01/";
    EXPECT_EQ("one", readFile(day + "CUST42_0001.jpg"));
    EXPECT_EQ("two", readFile(day + "CUST42_0002.jpg"));
    // The print step asks after the copy: it must get the copy, not the next free number.
    EXPECT_EQ(day + "CUST42_0001.jpg", watcher->formPathToImageInsideMainImagesFolder(first));
    EXPECT_EQ(day + "CUST42_0002.jpg", watcher->formPathToImageInsideMainImagesFolder(second));
    // A second pass over the same file makes no second copy.
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(first));
    EXPECT_FALSE(fs::exists(day + "CUST42_0003.jpg"));
    // A further destination carries the same number rather than the pattern.
    setFolder(keys::prefDuplicateToFolder2Path, "Second", false);
    EXPECT_EQ(sandbox.home().string() + "/Second/CUST42_0002.jpg",
              watcher->formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, second));
}

TEST_F(PrimaryTest, PathInAFurtherDestination) {
    EXPECT_FALSE(watcher->formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, "/h/a.jpg"));
    const auto second = setFolder(keys::prefDuplicateToFolder2Path, "Second", false);
    defaults().setString("'S' yyyy", keys::prefDailyFolderDateFormat2);
    EXPECT_EQ(second + "/S 2024/a.jpg",
              watcher->formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, "/h/a.jpg"));
    EXPECT_FALSE(fs::exists(second)) << "this path operation creates nothing";
    const auto web = setFolder(keys::prefForWebUploadFolderPath, "Web", false);
    EXPECT_EQ(web + "/2024-05-01/a.jpg",
              watcher->formPathToImageInsideDuplicateFolder(keys::prefForWebUploadFolderPath, "/h/a.jpg"));
}

TEST_F(PrimaryTest, AMissingDestinationRaisesServerProblemAndKeepsTheOriginal) {
    const auto source = photo("a.jpg");
    fs::remove_all(primary);

    auto [copied, alerts] = runAnsweringAlerts([&] { return watcher->processFileForMainImagesFolder(source); });

    EXPECT_FALSE(copied);
    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ("SERVER PROBLEM?", alerts[0].messageText);
    EXPECT_EQ("Unable To Mount the Primary Destination Path at:\n" + primary, alerts[0].informativeText);
    EXPECT_EQ(std::vector<std::string>{"Close"}, alerts[0].buttons);
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(fs::exists(primary));
    EXPECT_FALSE(defaults().boolForKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
}

TEST_F(PrimaryTest, ARemountedDestinationTakesTheCopyWithoutAlert) {
    // The destination is on a share; its record says how to mount it again.
    const auto share = (sandbox.home() / "gvfs/smb-share:server=studio,share=photos").string();
    const auto folder = share + "/Primary";
    defaults().setString(folder, keys::prefDuplicateToFolder1Path);
    defaults().setObject(Value(MyAliasKit::dataFromRecord({folder, 1, 2, share, "smb://studio/photos",
                                                           "fuse.gvfsd-fuse"})),
                         keys::prefDuplicateToFolder1PathAliasData);
    const auto bin = sandbox.makeDir("bin");
    std::ofstream(bin / "gio") << "#!/bin/sh\n[ \"$1 $2\" = 'mount smb://studio/photos' ] && mkdir -p '" << folder << "'\n";
    ::chmod((bin / "gio").c_str(), 0755);
    test::EnvironmentScope path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    const auto source = photo("a.jpg");

    auto [copied, alerts] = runAnsweringAlerts([&] { return watcher->processFileForMainImagesFolder(source); });

    EXPECT_TRUE(copied);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ("jpeg bytes", readFile(folder + "/2024-05-01/a.jpg"));
    EXPECT_TRUE(defaults().boolForKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
}

TEST_F(PrimaryTest, CollisionStamp) {
    clock->set(localTime(2024, 5, 1, 14, 7, 33, 45));
    EXPECT_EQ("240501070245", watcher->currentTempDateStamp());
}

TEST_F(PrimaryTest, OriginalsMoveToTheDoneFoldersDayAndNeverReplace) {
    defaults().setBool(true, keys::prefMoveOriginalToDoneFolder);
    clock->set(localTime(2024, 5, 2, 2, 30, 0));
    const auto dayFolder = paths::doneFolder() / "2024-05-01";

    const auto first = photo("IMG_0007.jpg", "first");
    ASSERT_TRUE(watcher->doMoveOriginalToDoneFolder(first));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ("first", readFile(dayFolder / "IMG_0007.jpg"));

    clock->set(localTime(2024, 5, 2, 2, 7, 33, 45));
    for (const char* contents : {"second", "third"}) {
        ASSERT_TRUE(watcher->doMoveOriginalToDoneFolder(photo("IMG_0007.jpg", contents)));
    }
    EXPECT_EQ("first", readFile(dayFolder / "IMG_0007.jpg"));
    EXPECT_EQ("second", readFile(dayFolder / "IMG_0007_240502070245.jpg"));
    EXPECT_EQ("third", readFile(dayFolder / "IMG_0007_240502070245_2.jpg"));

    EXPECT_FALSE(watcher->doMoveOriginalToDoneFolder((sandbox.home() / "Hot/gone.jpg").string()));

    defaults().setBool(false, keys::prefMoveOriginalToDoneFolder);
    const auto kept = photo("kept.jpg");
    EXPECT_TRUE(watcher->doMoveOriginalToDoneFolder(kept));
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(PrimaryTest, RemovingTheOriginal) {
    const auto source = photo("a.jpg");
    EXPECT_TRUE(watcher->doRemoveOriginal(source));
    EXPECT_TRUE(fs::exists(source)) << "off by default";
    defaults().setBool(true, keys::prefRemoveOriginal);
    EXPECT_TRUE(watcher->doRemoveOriginal(source));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_FALSE(watcher->doRemoveOriginal(source)) << "already gone";
}

TEST_F(PrimaryTest, DeleteAllImagesCountsPlainJpegFiles) {
    for (const char* name : {"a.jpg", "b.JPG", "c.jpeg", ".hidden.jpg", "notes.txt"}) photo(name);
    sandbox.makeDir("Hot/x.jpg/inside");

    auto [ignored, alerts] = runAnsweringAlerts([&] {
        watcher->removeAllOriginals();
        return true;
    });

    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ("DONE Deleting Images.", alerts[0].messageText);
    EXPECT_EQ("Total of 2 Images Deleted From the Folder:\n\"" + hot + "\"", alerts[0].informativeText);
    EXPECT_EQ(std::vector<std::string>{"OK"}, alerts[0].buttons);
    for (const char* name : {"c.jpeg", ".hidden.jpg", "notes.txt", "x.jpg/inside"}) {
        EXPECT_TRUE(fs::exists(fs::path(hot) / name)) << name;
    }

    auto [again, second] = runAnsweringAlerts([&] {
        watcher->removeAllOriginals();
        return true;
    });
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ("Total of 0 Images Deleted From:\n" + hot, second[0].informativeText);
}

TEST_F(PrimaryTest, FolderAndPermissionUtilities) {
    const auto old = ::umask(022);
    const auto nested = (sandbox.home() / "Shared/a/b").string();
    EXPECT_TRUE(createDirectoryIfMissing(nested));
    struct stat info {};
    ASSERT_EQ(0, ::stat(nested.c_str(), &info));
    EXPECT_EQ(0777u, info.st_mode & 07777);
    ASSERT_EQ(0, ::stat((sandbox.home() / "Shared").c_str(), &info));
    EXPECT_EQ(0777u, info.st_mode & 07777);

    const auto existing = sandbox.makeDir("Existing");
    ::chmod(existing.c_str(), 0700);
    EXPECT_TRUE(createDirectoryIfMissing(existing.string()));
    ASSERT_EQ(0, ::stat(existing.c_str(), &info));
    EXPECT_EQ(0777u, info.st_mode & 07777);

    sandbox.writeFile("file", "x");
    EXPECT_FALSE(createDirectoryIfMissing((sandbox.home() / "file/sub").string()));
    ::umask(old);

    const auto program = sandbox.writeFile("program", "#!/bin/sh\n").string();
    ::chmod(program.c_str(), 04755);
    EXPECT_TRUE(setPermission(program, 0777));
    ASSERT_EQ(0, ::stat(program.c_str(), &info));
    EXPECT_EQ(04777u, info.st_mode & 07777);
    EXPECT_FALSE(setPermission((sandbox.home() / "missing").string(), 0777));
}

TEST_F(PrimaryTest, MovingToTheUsersTrash) {
    clock->set(localTime(2024, 5, 1, 14, 7, 33));
    const auto trash = files::userTrashDir();
    moveFileToUserTrash(sandbox.writeFile("logs/old.log", "1").string(), *clock);
    moveFileToUserTrash(sandbox.writeFile("logs/old.log", "2").string(), *clock);
    EXPECT_EQ("1", readFile(trash / "files/old.log"));
    EXPECT_EQ("2", readFile(trash / "files/old.log 20240501_140733"));
    EXPECT_TRUE(fs::exists(trash / "info/old.log 20240501_140733.trashinfo"));
    moveFileToUserTrash((sandbox.home() / "logs/none.log").string(), *clock);  // logged, nothing else
    EXPECT_FALSE(fs::exists(trash / "files/none.log"));
}

} // namespace
} // namespace orva
