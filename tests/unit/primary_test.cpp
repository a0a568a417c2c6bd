/*
 * Drives the watcher's primary-destination stage inside a sandboxed fixture. It covers copying
 * photos from the hot folder into the dated primary folder, name collisions and the name table,
 * re-verification, missing and remounted destinations, moving or removing originals, bulk
 * deletion, folder modes and the user's trash. The fixture supplies a sandbox home, a settable
 * clock and the defaults store. SetUp points the hot and primary folders into the sandbox and
 * fixes the daily format and the clock; each test then adjusts settings before calling the
 * watcher. Alerts go through the shared AlertBroker, so calls that may raise modal alerts run on
 * their own thread via runAnsweringAlerts.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "support/FileUtilities.h"
#include "support/Jpeg.h"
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
    // Polls every 5 ms. The 60-second deadline only ends the polling; result.get() below still
    // waits for the call to return.
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        for (const auto& alert : broker.pendingAlerts()) {
            seen.push_back(alert);
            // Answers with button 0, the default, so each alert closes as if the operator pressed
            // its first button.
            broker.answer(alert.alertID, 0);
        }
    }
    return {result.get(), seen};
}

class PrimaryTest : public test::WatcherFixture {
protected:
    // With the yyyy-MM-dd format and this clock, the day folders the tests expect are named
    // 2024-05-01.
    void SetUp() override {
        hot = setFolder(keys::prefSittingFolderPath, "Hot");
        primary = setFolder(keys::prefDuplicateToFolder1Path, "Primary");
        defaults().setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat);
        clock->set(localTime(2024, 5, 1, 14, 7, 32));
    }
    // Clears any command runner a test installed in MyAliasKit so it cannot carry into the next
    // test.
    void TearDown() override { MyAliasKit::setCommandRunner({}); }
    std::string photo(const std::string& name, const std::string& contents = "jpeg bytes") {
        const auto path = sandbox.writeFile("Hot/" + name, contents).string();
        // times[0] is the access time and times[1] the modification time. The modification time
        // carries a 250000000 ns fraction, so date comparisons also cover a sub-second part. Every
        // photo gets the same fixed times whatever the clock reads.
        const struct timespec times[2] = {{1714565000, 0}, {1714565000, 250000000}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    static void setDate(const std::string& path, time_t seconds) {
        // Sets both times to whole seconds. Tests use this to give an existing copy a date unlike
        // the source's, so a rewrite shows up as a changed date.
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    static time_t secondsOf(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mtim.tv_sec;
    }
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code error;
        // The error_code overload makes a missing folder yield an empty list instead of throwing.
        for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
        // Sorting lets the result be compared with an expected vector regardless of directory
        // order.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string hot, primary;
};

TEST_F(PrimaryTest, CopyKeepsTheNameInTheDayFolder) {
    // The name carries spaces, both kinds of quote, a $(...) sequence and a non-ASCII letter. The
    // copy must have it byte for byte.
    const auto source = photo("IMG 0007 'x' \"$(touch y)\" ü.jpg");

    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));

    const auto copy = primary + "/2024-05-01/IMG 0007 'x' \"$(touch y)\" ü.jpg";
    // The path operation must name exactly the file the copy was written to.
    EXPECT_EQ(copy, watcher->formPathToImageInsideMainImagesFolder(source));
    EXPECT_EQ("jpeg bytes", readFile(copy));
    // The copy keeps the source's modification date.
    EXPECT_EQ(files::modificationDate(source), files::modificationDate(copy));
    EXPECT_TRUE(fs::exists(source)) << "the original stays until it is moved";
}

TEST_F(PrimaryTest, StraightIntoTheFolderWithoutDailyFormatAndSkippedWhenDisabled) {
    // Without a daily format the copy lands straight in the primary folder.
    defaults().removeObjectForKey(keys::prefDailyFolderDateFormat);
    const auto source = photo("a.jpg");
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    EXPECT_TRUE(fs::exists(primary + "/a.jpg"));

    defaults().setBool(false, keys::prefEnableDuplicateToFolder1);
    const auto other = photo("b.jpg");
    // With duplication disabled the stage still reports success but writes nothing.
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(other));
    EXPECT_FALSE(fs::exists(primary + "/b.jpg"));
}

TEST_F(PrimaryTest, TranslatedCopyCarriesTheTableName) {
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    const auto source = photo("IMG_0007.jpg");
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    // With translation on, the copy's name is a 14-digit stamp, an underscore, then the original
    // name.
    EXPECT_EQ("jpeg bytes", readFile(primary + "/2024-05-01/20240501140733_IMG_0007.jpg"));
}

TEST_F(PrimaryTest, AnExistingCopyStaysUnlessReverified) {
    const auto source = photo("a.jpg", "fresh");
    const auto copy = sandbox.writeFile("Primary/2024-05-01/a.jpg", "fresh").string();
    setDate(copy, 1714564000);

    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    // Without re-verification, an existing copy of the same name counts as done. Its date shows it
    // was not touched.
    EXPECT_EQ(1714564000, secondsOf(copy)) << "kept as it was";

    defaults().setBool(true, keys::prefDoVerifyFileRepeatedly);
    // With re-verification on, the same call rewrites the copy, which then carries the source's
    // date.
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    EXPECT_EQ(files::modificationDate(source), files::modificationDate(copy)) << "written again";
}

// Re-verification writes the new copy beside the old one and renames it over: a
// copy that fails leaves the old copy, never no copy at all.
TEST_F(PrimaryTest, AFailedReverificationKeepsTheOldCopy) {
    defaults().setBool(true, keys::prefDoVerifyFileRepeatedly);
    const auto copy = sandbox.writeFile("Primary/2024-05-01/a.jpg", "old copy").string();
    setDate(copy, 1714564000);
    const auto source = (sandbox.home() / "Hot/a.jpg").string();
    // The source path is a FIFO, so the copy cannot succeed.
    ASSERT_EQ(0, ::mkfifo(source.c_str(), 0644)) << "a source that cannot be copied";

    EXPECT_FALSE(watcher->processFileForMainImagesFolder(source));
    EXPECT_EQ("old copy", readFile(copy));
    // Only a.jpg may remain, so whatever name the new copy was written under must be gone after
    // the failure.
    EXPECT_EQ(std::vector<std::string>{"a.jpg"}, namesIn(primary + "/2024-05-01")) << "no temporary file left";
}

// The copy is of the file that was judged complete: one written to since then is
// not copied in this pass, and is copied whole in the next.
TEST_F(PrimaryTest, ASourceChangedSinceItWasJudgedCompleteIsCopiedNextPass) {
    const auto source = (sandbox.home() / "Hot/IMG_1.jpg").string();
    test::writeJpeg(source, 90, 60);
    // isValidFileToProcess makes the completeness judgement; the append on the next line changes
    // the file after it.
    ASSERT_TRUE(watcher->isValidFileToProcess(source));
    std::ofstream(source, std::ios::app) << "more";

    // The changed file is not copied in this pass, and the day folder stays empty rather than
    // holding a mismatched copy.
    EXPECT_FALSE(watcher->processFileForMainImagesFolder(source));
    EXPECT_TRUE(namesIn(primary + "/2024-05-01").empty());

    // Judging again accepts the grown file, and the copy then matches it in full, appended bytes
    // included.
    ASSERT_TRUE(watcher->isValidFileToProcess(source));
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    EXPECT_EQ(readFile(source), readFile(primary + "/2024-05-01/IMG_1.jpg"));
}

// Another photo already holds the name in the day's folder (a counter that went
// back, a second IMG_0001.JPG later in the day): a free name, the table records
// it, and the next questions about the file find that copy.
TEST_F(PrimaryTest, ANameTakenByAnotherPhotoGetsAFreeName) {
    const auto day = primary + "/2024-05-01/";
    // This a.jpg holds different content, so it is not a copy of the photo.
    sandbox.writeFile("Primary/2024-05-01/a.jpg", "another photo");
    const auto source = (sandbox.home() / "Hot/a.jpg").string();
    test::writeJpeg(source, 90, 60);

    EXPECT_TRUE(watcher->isValidFileToProcess(source));
    std::string copiedTo;
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source, &copiedTo));
    // The free name puts _2 before the extension, and copiedTo reports where the copy went.
    EXPECT_EQ(day + "a_2.jpg", copiedTo);
    EXPECT_EQ(readFile(source), readFile(day + "a_2.jpg"));
    EXPECT_EQ("another photo", readFile(day + "a.jpg"));
    EXPECT_EQ(day + "a_2.jpg", watcher->formPathToImageInsideMainImagesFolder(source));
    // recordedName reads the table entry mapping the original name to the name actually used.
    EXPECT_EQ("a_2.jpg", watcher->recordedName("a.jpg"));
    EXPECT_FALSE(watcher->isValidFileToProcess(source)) << "copied already";
    // A repeat pass over a file already copied still reports success.
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));

    // A third a.jpg later in the day.
    test::writeJpeg(source, 80, 50);
    // New content under the same name counts as a new photo. It is valid again, and with a.jpg and
    // a_2.jpg taken it gets _3.
    EXPECT_TRUE(watcher->isValidFileToProcess(source));
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source, &copiedTo));
    EXPECT_EQ(day + "a_3.jpg", copiedTo);
    EXPECT_EQ(readFile(source), readFile(day + "a_3.jpg"));

    // A folder under the photo's name is no copy of it either.
    sandbox.makeDir("Primary/2024-05-01/folder.jpg");
    // A directory called folder.jpg occupies the name, so the copy goes to folder_2.jpg.
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(photo("folder.jpg"), &copiedTo));
    EXPECT_EQ(day + "folder_2.jpg", copiedTo);

    // Translated names too: the free name is made from the translated one.
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    // The translated name for x.jpg at this clock is taken. The suffix then goes after the
    // translated stem, not after x.
    sandbox.writeFile("Primary/2024-05-01/20240501140733_x.jpg", "another photo");
    const auto translated = photo("x.jpg", "mine");
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(translated, &copiedTo));
    EXPECT_EQ(day + "20240501140733_x_2.jpg", copiedTo);
    EXPECT_EQ("mine", readFile(copiedTo));
    EXPECT_EQ(copiedTo, watcher->formPathToImageInsideMainImagesFolder(translated));
}

// With translation and prefDoForSolvik on, CUST42_ names are numbered in processing order: the
// first becomes CUST42_0001, the second CUST42_0002.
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
    // Only two numbered copies exist, so the second pass over the first file reused its recorded
    // copy.
    EXPECT_FALSE(fs::exists(day + "CUST42_0003.jpg"));
    // A further destination carries the same number rather than the pattern.
    setFolder(keys::prefDuplicateToFolder2Path, "Second", false);
    EXPECT_EQ(sandbox.home().string() + "/Second/CUST42_0002.jpg",
              watcher->formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, second));
}

TEST_F(PrimaryTest, PathInAFurtherDestination) {
    // With no folder set for the destination, the path operation yields nothing.
    EXPECT_FALSE(watcher->formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, "/h/a.jpg"));
    const auto second = setFolder(keys::prefDuplicateToFolder2Path, "Second", false);
    // The quoted S is a literal, so this format names the folder "S 2024".
    defaults().setString("'S' yyyy", keys::prefDailyFolderDateFormat2);
    EXPECT_EQ(second + "/S 2024/a.jpg",
              watcher->formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, "/h/a.jpg"));
    EXPECT_FALSE(fs::exists(second)) << "this path operation creates nothing";
    const auto web = setFolder(keys::prefForWebUploadFolderPath, "Web", false);
    // The web upload destination has no format set here yet gets the 2024-05-01 day folder, the
    // same as the main format gives.
    EXPECT_EQ(web + "/2024-05-01/a.jpg",
              watcher->formPathToImageInsideDuplicateFolder(keys::prefForWebUploadFolderPath, "/h/a.jpg"));
}

// The stage does not wait for the operator: it fails at once, the alert stays up
// until answered, and it is not raised again for every photo meanwhile.
TEST_F(PrimaryTest, AMissingDestinationRaisesServerProblemOnceAndKeepsTheOriginal) {
    const auto source = photo("a.jpg");
    // Removing the primary folder leaves the destination unreachable.
    fs::remove_all(primary);
    auto& broker = AlertBroker::shared();

    EXPECT_FALSE(watcher->processFileForMainImagesFolder(source));
    // The call has already returned false, so the alert appears separately and the test waits for
    // it.
    const auto alert = broker.waitForPendingAlert(std::chrono::seconds(10));
    ASSERT_TRUE(alert);
    EXPECT_EQ("SERVER PROBLEM?", alert->messageText);
    EXPECT_EQ("Unable To Mount the Primary Destination Path at:\n" + primary, alert->informativeText);
    EXPECT_EQ(std::vector<std::string>{"Close"}, alert->buttons);
    // A second photo while the alert is open fails too but adds no second alert.
    EXPECT_FALSE(watcher->processFileForMainImagesFolder(photo("b.jpg")));
    EXPECT_EQ(1u, broker.pendingAlerts().size()) << "one alert while it is open";
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(fs::exists(primary));
    // The stage does not recreate the folder, and it marks the destination's alias record invalid.
    EXPECT_FALSE(defaults().boolForKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));

    ASSERT_TRUE(broker.answer(alert->alertID, 0));
    // After the answer, background threads are drained before the next attempt, and that attempt
    // raises a fresh alert.
    watcher->waitForBackgroundThreads();
    EXPECT_FALSE(watcher->processFileForMainImagesFolder(source));
    ASSERT_TRUE(broker.waitForPendingAlert(std::chrono::seconds(10))) << "raised again once the first was answered";

    // The destination is back: the copy is made and the alert nobody answered is closed.
    fs::create_directories(primary);
    EXPECT_TRUE(watcher->processFileForMainImagesFolder(source));
    watcher->waitForBackgroundThreads();
    // After a successful copy, the second alert, still unanswered, has been closed.
    EXPECT_TRUE(broker.pendingAlerts().empty());
}

TEST_F(PrimaryTest, ARemountedDestinationTakesTheCopyWithoutAlert) {
    // The destination is on a share; its record says how to mount it again.
    const auto share = (sandbox.home() / "gvfs/smb-share:server=studio,share=photos").string();
    const auto folder = share + "/Primary";
    defaults().setString(folder, keys::prefDuplicateToFolder1Path);
    // The record names the folder, the share's mount point, its smb URL and a gvfs fuse type.
    defaults().setObject(Value(MyAliasKit::dataFromRecord({folder, 1, 2, share, "smb://studio/photos",
                                                           "fuse.gvfsd-fuse"})),
                         keys::prefDuplicateToFolder1PathAliasData);
    const auto bin = sandbox.makeDir("bin");
    std::ofstream(bin / "gio") << "#!/bin/sh\n[ \"$1 $2\" = 'mount smb://studio/photos' ] && mkdir -p '" << folder << "'\n";
    ::chmod((bin / "gio").c_str(), 0755);
    // Puts bin ahead of the rest of PATH so this gio is the one found.
    test::EnvironmentScope path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    const auto source = photo("a.jpg");

    // Runs through runAnsweringAlerts so an alert, if one were raised, could not block the test.
    auto [copied, alerts] = runAnsweringAlerts([&] { return watcher->processFileForMainImagesFolder(source); });

    EXPECT_TRUE(copied);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ("jpeg bytes", readFile(folder + "/2024-05-01/a.jpg"));
    // A successful remount marks the alias record valid again.
    EXPECT_TRUE(defaults().boolForKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
}

TEST_F(PrimaryTest, CollisionStamp) {
    clock->set(localTime(2024, 5, 1, 14, 7, 33, 45));
    // The first six digits are the clock's date as yyMMdd. The test pins the rest of the stamp for
    // 14:07:33.45 exactly.
    EXPECT_EQ("240501070245", watcher->currentTempDateStamp());
}

TEST_F(PrimaryTest, OriginalsMoveToTheDoneFoldersDayAndNeverReplace) {
    defaults().setBool(true, keys::prefMoveOriginalToDoneFolder);
    // The clock reads 2 May, yet the original goes under 2024-05-01. The day folder is therefore
    // not the clock's calendar day.
    clock->set(localTime(2024, 5, 2, 2, 30, 0));
    const auto dayFolder = paths::doneFolder() / "2024-05-01";

    const auto first = photo("IMG_0007.jpg", "first");
    ASSERT_TRUE(watcher->doMoveOriginalToDoneFolder(first));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ("first", readFile(dayFolder / "IMG_0007.jpg"));

    // At this clock the collision stamp is 240502070245: the CollisionStamp pattern with the 2 May
    // date.
    clock->set(localTime(2024, 5, 2, 2, 7, 33, 45));
    for (const char* contents : {"second", "third"}) {
        ASSERT_TRUE(watcher->doMoveOriginalToDoneFolder(photo("IMG_0007.jpg", contents)));
    }
    EXPECT_EQ("first", readFile(dayFolder / "IMG_0007.jpg"));
    // The first file is never replaced. The second takes _stamp before the extension, and the
    // third takes a further _2 after the stamp.
    EXPECT_EQ("second", readFile(dayFolder / "IMG_0007_240502070245.jpg"));
    EXPECT_EQ("third", readFile(dayFolder / "IMG_0007_240502070245_2.jpg"));

    // A source that does not exist cannot be moved, so the call reports failure.
    EXPECT_FALSE(watcher->doMoveOriginalToDoneFolder((sandbox.home() / "Hot/gone.jpg").string()));

    defaults().setBool(false, keys::prefMoveOriginalToDoneFolder);
    const auto kept = photo("kept.jpg");
    // With moving disabled the call succeeds and leaves the file in place.
    EXPECT_TRUE(watcher->doMoveOriginalToDoneFolder(kept));
    EXPECT_TRUE(fs::exists(kept));
}

// The stamp must not make a name longer than a file system takes: the stem is
// shortened (never through a character) so the original still moves.
TEST_F(PrimaryTest, ALongNameIsShortenedToTakeTheStamp) {
    defaults().setBool(true, keys::prefMoveOriginalToDoneFolder);
    clock->set(localTime(2024, 5, 2, 2, 7, 33, 45));
    const auto dayFolder = paths::doneFolder() / "2024-05-01";
    std::string accented = "a";
    for (int i = 0; i < 125; ++i) accented += "é";
    // 251 x's plus .jpg is 255 bytes. The accented stem is 1 + 125×2 = 251 bytes in UTF-8, so it
    // also reaches 255. Either way the 13-byte _stamp forces shortening.
    for (const std::string& stem : {std::string(251, 'x'), accented}) {
        SCOPED_TRACE(stem.substr(0, 4));
        const std::string name = stem + ".jpg";
        ASSERT_TRUE(watcher->doMoveOriginalToDoneFolder(photo(name, "first")));
        std::string movedTo;
        ASSERT_TRUE(watcher->doMoveOriginalToDoneFolder(photo(name, "second"), &movedTo));
        const std::string moved = fs::path(movedTo).filename().string();
        EXPECT_EQ("second", readFile(movedTo));
        EXPECT_LE(moved.size(), 255u);
        EXPECT_TRUE(moved.ends_with("_240502070245.jpg")) << moved;
        // 17 is the length of _240502070245.jpg. That leaves at most 255 − 17 = 238 bytes for the
        // stem. For the accented stem, byte 238 would be the first byte of an é, so it must stop
        // at 237: a plus 118 é.
        const std::string kept = moved.substr(0, moved.size() - 17);
        EXPECT_EQ(0u, stem.rfind(kept, 0)) << "the stem's own beginning";
        // A last byte of the form 11xxxxxx would be a UTF-8 lead byte with its continuation cut
        // off.
        EXPECT_NE(0xC0, static_cast<unsigned char>(kept.back()) & 0xC0) << "never half a character";
    }
}

TEST_F(PrimaryTest, RemovingTheOriginal) {
    const auto source = photo("a.jpg");
    // Removal is off by default; the call still reports success and the file stays.
    EXPECT_TRUE(watcher->doRemoveOriginal(source));
    EXPECT_TRUE(fs::exists(source)) << "off by default";
    defaults().setBool(true, keys::prefRemoveOriginal);
    EXPECT_TRUE(watcher->doRemoveOriginal(source));
    EXPECT_FALSE(fs::exists(source));
    // Once the file is gone, a further removal reports failure.
    EXPECT_FALSE(watcher->doRemoveOriginal(source)) << "already gone";
}

TEST_F(PrimaryTest, DeleteAllImagesCountsPlainJpegFiles) {
    // Only a.jpg and b.JPG count as images. The .jpeg file, the hidden file, notes.txt and the
    // directory named x.jpg all survive, so only visible regular files ending .jpg in any case are
    // deleted.
    for (const char* name : {"a.jpg", "b.JPG", "c.jpeg", ".hidden.jpg", "notes.txt"}) photo(name);
    sandbox.makeDir("Hot/x.jpg/inside");

    auto [ignored, alerts] = runAnsweringAlerts([&] {
        watcher->removeAllOriginals();
        return true;
    });

    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ("DONE Deleting Images.", alerts[0].messageText);
    // When images were deleted, the message quotes the folder path after "From the Folder:". The
    // zero case below uses "From:" and no quotes.
    EXPECT_EQ("Total of 2 Images Deleted From the Folder:\n\"" + hot + "\"", alerts[0].informativeText);
    EXPECT_EQ(std::vector<std::string>{"OK"}, alerts[0].buttons);
    for (const char* name : {"c.jpeg", ".hidden.jpg", "notes.txt", "x.jpg/inside"}) {
        EXPECT_TRUE(fs::exists(fs::path(hot) / name)) << name;
    }

    // The second run finds nothing left to delete and reports 0 images.
    auto [again, second] = runAnsweringAlerts([&] {
        watcher->removeAllOriginals();
        return true;
    });
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ("Total of 0 Images Deleted From:\n" + hot, second[0].informativeText);
}

TEST_F(PrimaryTest, FoldersAreMadeWithTheUsersUmaskAndNeverThroughALink) {
    struct stat info {};
    // Each mask gets its own folder: Shared18, Shared63 and Shared0, from the decimal to_string of
    // 022, 077 and 0. Created folders end up 0755 less the mask: 0700 under 077, and still 0755
    // under 0.
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        const auto old = ::umask(mask);
        const auto nested = sandbox.home() / ("Shared" + std::to_string(mask)) / "a/b";
        EXPECT_TRUE(createDirectoryIfMissing(nested.string()));
        ::umask(old);
        // Checks the deepest folder and the top new one, so intermediate folders made on the way
        // follow the same rule.
        for (const auto& folder : {nested, nested.parent_path().parent_path()}) {
            ASSERT_EQ(0, ::stat(folder.c_str(), &info));
            EXPECT_EQ(0755u & ~mask, info.st_mode & 07777) << folder << " umask " << mask;
        }
    }

    const auto existing = sandbox.makeDir("Existing");
    ::chmod(existing.c_str(), 0700);
    // Asking for a folder that already exists succeeds and leaves its 0700 mode unchanged.
    EXPECT_TRUE(createDirectoryIfMissing(existing.string()));
    ASSERT_EQ(0, ::stat(existing.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777) << "an existing folder keeps its mode";

    // A day folder planted as a link to someone else's folder is refused, and
    // that folder's mode is left alone.
    const auto elsewhere = sandbox.makeDir("Elsewhere");
    ::chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, sandbox.home() / "Existing/2024-05-01");
    // The day folder is a link to another folder. Both creating through it and setting its mode
    // are refused.
    EXPECT_FALSE(createDirectoryIfMissing((sandbox.home() / "Existing/2024-05-01").string()));
    EXPECT_FALSE(setPermission((sandbox.home() / "Existing/2024-05-01").string(), 0777));
    ASSERT_EQ(0, ::stat(elsewhere.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777);

    sandbox.writeFile("file", "x");
    // A path through a regular file, or naming the file itself, cannot become a folder.
    EXPECT_FALSE(createDirectoryIfMissing((sandbox.home() / "file/sub").string()));
    EXPECT_FALSE(createDirectoryIfMissing((sandbox.home() / "file").string()));

    const auto program = sandbox.writeFile("program", "#!/bin/sh\n").string();
    ::chmod(program.c_str(), 04755);
    // setPermission replaces the permission bits but keeps the setuid bit: 04755 set to 0777 gives
    // 04777.
    EXPECT_TRUE(setPermission(program, 0777));
    ASSERT_EQ(0, ::stat(program.c_str(), &info));
    EXPECT_EQ(04777u, info.st_mode & 07777);
    // Setting the mode of a missing path reports failure.
    EXPECT_FALSE(setPermission((sandbox.home() / "missing").string(), 0777));
}

TEST_F(PrimaryTest, APlantedDoneDayFolderLinkKeepsTheOriginalInTheHotFolder) {
    defaults().setBool(true, keys::prefMoveOriginalToDoneFolder);
    const auto trap = sandbox.makeDir("trap");
    fs::create_directories(paths::doneFolder());
    // The done folder's day entry is a link to another folder. The move refuses it, the original
    // stays in the hot folder and the link's target stays empty.
    fs::create_directory_symlink(trap, paths::doneFolder() / "2024-05-01");
    const auto source = photo("IMG_0007.jpg");

    EXPECT_FALSE(watcher->doMoveOriginalToDoneFolder(source));
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(fs::is_empty(trap));
}

TEST_F(PrimaryTest, MovingToTheUsersTrash) {
    clock->set(localTime(2024, 5, 1, 14, 7, 33));
    const auto trash = files::userTrashDir();
    // The second file with the same name gets a space and a yyyyMMdd_HHmmss stamp from the clock,
    // and its .trashinfo record is filed in info/ under that name.
    moveFileToUserTrash(sandbox.writeFile("logs/old.log", "1").string(), *clock);
    moveFileToUserTrash(sandbox.writeFile("logs/old.log", "2").string(), *clock);
    EXPECT_EQ("1", readFile(trash / "files/old.log"));
    EXPECT_EQ("2", readFile(trash / "files/old.log 20240501_140733"));
    EXPECT_TRUE(fs::exists(trash / "info/old.log 20240501_140733.trashinfo"));
    // A missing file makes no trash entry.
    moveFileToUserTrash((sandbox.home() / "logs/none.log").string(), *clock);  // logged, nothing else
    EXPECT_FALSE(fs::exists(trash / "files/none.log"));
}

} // namespace
} // namespace orva
