// Camera intake: which camera files are taken, how they are numbered into the hot
// folder, the settle delay on a manual clock, and what a sweep does with the
// leftovers of a sweep that was killed halfway.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/UserDefaults.h"
#include "support/WaitUntil.h"
#include "support/ChildProcess.h"
#include "support/Jpeg.h"
#include "support/Sandbox.h"
#include "watch/WatcherNSObject.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::waitUntil;

// Every entry of a folder, hidden ones included, by name.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class CameraIntakeTest : public test::SandboxTest {
protected:
    void SetUp() override {
        hot = sandbox.makeDir("OrvaVurAdovid/HotFolder");
        for (int camera = 1; camera <= 2; ++camera) cameraFolder[camera] = sandbox.makeDir("Camera" + std::to_string(camera));
        auto& defaults = UserDefaults::standard();
        defaults.setString(hot.string(), keys::prefSittingFolderPath);
        defaults.setBool(true, keys::prefAppAllowedToRun);
        for (int camera = 1; camera <= 2; ++camera) {
            defaults.setString(cameraFolder[camera].string(), keys::prefCameraFolderPath(camera));
            defaults.setBool(true, keys::prefCameraFolderPathEnable(camera));
            defaults.setBool(true, keys::prefCameraFolderPathAliasDataIsValid(camera));
        }
    }

    std::shared_ptr<WatcherNSObject> makeWatcher(int camera) {
        auto watcher = WatcherNSObject::init();
        watcher->set_index(static_cast<std::int16_t>(camera));
        watcher->setClock(clock);
        watcher->setMainRunLoop(loop);
        return watcher;
    }

    void sweep(WatcherNSObject& watcher, int camera) {
        watcher.handleFoundNewFile(Notification{notes::WatcherItemChanged, Value(),
                                                Dictionary{{notes::kWatchPath, cameraFolder[camera].string()}}});
    }

    std::int64_t counter(int camera) const {
        return UserDefaults::standard().integerForKey(keys::prefStartingNoCamera(camera));
    }

    fs::path hot;
    std::map<int, fs::path> cameraFolder;
    // Far in the future of every file written here, unless a test says otherwise.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(std::chrono::system_clock::now() + 1h);
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
};

TEST_F(CameraIntakeTest, TakesCompleteJpegsInNameOrderAndLeavesEverythingElse) {
    UserDefaults::standard().setInteger(17, keys::prefStartingNoCamera(1));
    const fs::path& camera = cameraFolder[1];
    test::writeJpeg(camera / "A.jpg", 40, 30);
    test::writeJpeg(camera / "B.JPG", 50, 30);
    test::writeJpeg(camera / "sub" / "E.jpg", 60, 30);
    test::writeJpeg(camera / "it's $(touch pwned) ü.jpg", 70, 30);
    test::writeJpeg(camera / ".C.jpg");
    test::writeJpeg(camera / "D.png");
    test::writeJpeg(camera / ".hidden" / "F.jpg");
    test::writeTruncatedJpeg(camera / "cut.jpg");
    sandbox.writeFile("Camera1/notes.jpg", "not a picture");
    sandbox.writeFile("Camera1/zero.jpg", "");
    fs::create_directories(camera / "x.jpg");
    const std::string a = test::readFile(camera / "A.jpg"), b = test::readFile(camera / "B.JPG"),
                      e = test::readFile(camera / "sub" / "E.jpg"),
                      odd = test::readFile(camera / "it's $(touch pwned) ü.jpg");

    auto watcher = makeWatcher(1);
    sweep(*watcher, 1);

    EXPECT_EQ(entries(hot), (std::set<std::string>{"17.JPG", "18.JPG", "19.JPG", "20.JPG"}));
    EXPECT_EQ(test::readFile(hot / "17.JPG"), a);
    EXPECT_EQ(test::readFile(hot / "18.JPG"), b);
    EXPECT_EQ(test::readFile(hot / "19.JPG"), odd);
    EXPECT_EQ(test::readFile(hot / "20.JPG"), e);
    EXPECT_EQ(counter(1), 21);
    EXPECT_EQ(entries(camera), (std::set<std::string>{".C.jpg", "D.png", ".hidden", "cut.jpg", "notes.jpg",
                                                      "zero.jpg", "x.jpg", "sub"}));
    EXPECT_TRUE(fs::is_empty(camera / "sub"));
    EXPECT_FALSE(fs::exists(sandbox.home() / "pwned"));
    EXPECT_FALSE(fs::exists(paths::configDir() / "camera1-intake.plist")) << "nothing left in flight";

    // The counter is the only memory: a second sweep over the same folder takes nothing.
    sweep(*watcher, 1);
    EXPECT_EQ(entries(hot).size(), 4u);
    EXPECT_EQ(counter(1), 21);
}

TEST_F(CameraIntakeTest, NumbersAndCollisions) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> start;
        std::vector<std::string> alreadyInHot;
        std::string expectedName;
        std::int64_t expectedCounter;
    };
    const Case cases[] = {
        {"counter missing", std::nullopt, {}, "0.JPG", 1},
        {"name taken", 17, {"17.JPG"}, "17_1.JPG", 18},
        {"name and first suffix taken", 17, {"17.JPG", "17_1.JPG"}, "17_2.JPG", 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(hot);
        fs::create_directories(hot);
        for (const auto& name : c.alreadyInHot) sandbox.writeFile("OrvaVurAdovid/HotFolder/" + name, "earlier");
        if (c.start) UserDefaults::standard().setInteger(*c.start, keys::prefStartingNoCamera(1));
        else UserDefaults::standard().removeObjectForKey(keys::prefStartingNoCamera(1));
        test::writeJpeg(cameraFolder[1] / "IMG.jpg");
        const std::string photo = test::readFile(cameraFolder[1] / "IMG.jpg");

        auto watcher = makeWatcher(1);
        sweep(*watcher, 1);

        EXPECT_EQ(test::readFile(hot / c.expectedName), photo);
        for (const auto& name : c.alreadyInHot) EXPECT_EQ(test::readFile(hot / name), "earlier");
        EXPECT_EQ(counter(1), c.expectedCounter);
        EXPECT_FALSE(fs::exists(cameraFolder[1] / "IMG.jpg"));
    }
}

TEST_F(CameraIntakeTest, AFileIsTakenOnlyOnceItHasRestedTheSettleDelay) {
    UserDefaults::standard().setDouble(2.0, keys::prefDelayBeforeReadingFile);
    UserDefaults::standard().setInteger(5, keys::prefStartingNoCamera(1));
    test::writeJpeg(cameraFolder[1] / "IMG.jpg");
    auto dates = files::fileDates((cameraFolder[1] / "IMG.jpg").string());
    ASSERT_TRUE(dates);
    const TimePoint written = std::max(dates->creation, dates->modification);
    clock->set(written + 1900ms);

    auto watcher = makeWatcher(1);
    sweep(*watcher, 1);
    EXPECT_TRUE(fs::is_empty(hot)) << "1.9 s after its last write the file is not taken";
    ASSERT_TRUE(loop->nextTimerFireDate());
    EXPECT_EQ(*loop->nextTimerFireDate(), written + 2s) << "the sweep looks again when the file has rested";

    loop->runPending();
    EXPECT_TRUE(fs::is_empty(hot)) << "nothing fires before its time";
    clock->set(written + 2s);
    loop->runPending();
    EXPECT_TRUE(fs::exists(hot / "5.JPG"));
    EXPECT_FALSE(fs::exists(cameraFolder[1] / "IMG.jpg"));
    EXPECT_EQ(counter(1), 6);
}

TEST_F(CameraIntakeTest, ATruncatedFileStaysAndUsesNoNumber) {
    UserDefaults::standard().setInteger(9, keys::prefStartingNoCamera(1));
    test::writeTruncatedJpeg(cameraFolder[1] / "IMG.jpg");
    auto watcher = makeWatcher(1);
    sweep(*watcher, 1);
    EXPECT_TRUE(fs::is_empty(hot)) << "no copy, not even a hidden one";
    EXPECT_TRUE(fs::exists(cameraFolder[1] / "IMG.jpg"));
    EXPECT_EQ(counter(1), 9);
}

// A sweep killed halfway leaves a journal entry and perhaps a staged copy; the
// next sweep finishes the delivery without losing or doubling the photo.
TEST_F(CameraIntakeTest, ASweepFinishesWhatAKilledSweepLeft) {
    struct Case {
        const char* name;
        bool stagedCopyExists;
        bool sourceStillThere;
        std::set<std::string> expectedHot;  // the interrupted photo is 17, the next one 18
    };
    const Case cases[] = {
        {"killed after the counter, before the copy", false, true, {"18.JPG"}},
        {"killed after the copy, before removing the source", true, true, {"17.JPG"}},
        {"killed after removing the source, before naming the copy", true, false, {"17.JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(hot);
        fs::create_directories(hot);
        fs::remove_all(cameraFolder[1]);
        fs::create_directories(cameraFolder[1]);
        const fs::path source = cameraFolder[1] / "IMG.jpg";
        const fs::path staged = hot / ".orva-camera1-17.JPG";
        test::writeJpeg(source);
        const std::string photo = test::readFile(source);
        if (c.stagedCopyExists) {
            ASSERT_FALSE(files::copyFile(source.string(), staged.string()));
        }
        struct stat info {};
        ASSERT_EQ(::stat(source.c_str(), &info), 0);
        ASSERT_TRUE(plist::writeFileAtomically(
            paths::configDir() / "camera1-intake.plist",
            Value(Dictionary{{"pending", Dictionary{{"source", source.string()},
                                                    {"size", static_cast<long long>(info.st_size)},
                                                    {"modifiedNs", static_cast<long long>(info.st_mtim.tv_sec) *
                                                                           1000000000LL +
                                                                       info.st_mtim.tv_nsec},
                                                    {"inode", static_cast<long long>(info.st_ino)},
                                                    {"staged", staged.string()},
                                                    {"number", 17}}}})));
        if (!c.sourceStillThere) fs::remove(source);
        UserDefaults::standard().setInteger(18, keys::prefStartingNoCamera(1));

        auto watcher = makeWatcher(1);
        sweep(*watcher, 1);

        EXPECT_EQ(entries(hot), c.expectedHot);
        EXPECT_EQ(test::readFile(hot / *c.expectedHot.begin()), photo);
        EXPECT_TRUE(fs::is_empty(cameraFolder[1]));
        EXPECT_FALSE(fs::exists(paths::configDir() / "camera1-intake.plist"));
        EXPECT_EQ(counter(1), c.sourceStillThere && !c.stagedCopyExists ? 19 : 18);
    }
}

// A card that cannot be written (read-only, or here an immutable folder): the
// photo is delivered once and remembered, never copied again on every sweep.
TEST_F(CameraIntakeTest, ASourceThatCannotBeRemovedIsDeliveredOnce) {
    UserDefaults::standard().setInteger(17, keys::prefStartingNoCamera(1));
    test::writeJpeg(cameraFolder[1] / "IMG.jpg");
    const fs::path output = sandbox.home() / "test-output";
    auto locked = test::runCommand("/usr/bin/chattr", {"+i", cameraFolder[1].string()}, output);
    if (!locked.status || !locked.status->isCleanExit()) GTEST_SKIP() << "no immutable folders here: " << locked.err;
    struct Unlock {
        fs::path folder, output;
        ~Unlock() { (void)test::runCommand("/usr/bin/chattr", {"-i", folder.string()}, output); }
    } unlock{cameraFolder[1], output};

    auto watcher = makeWatcher(1);
    sweep(*watcher, 1);
    sweep(*watcher, 1);

    EXPECT_EQ(entries(hot), std::set<std::string>{"17.JPG"});
    EXPECT_EQ(test::readFile(hot / "17.JPG"), test::readFile(cameraFolder[1] / "IMG.jpg"));
    EXPECT_EQ(counter(1), 18);
}

TEST_F(CameraIntakeTest, EachWatcherServesOnlyItsOwnCameraFolder) {
    test::writeJpeg(cameraFolder[1] / "one.jpg");
    test::writeJpeg(cameraFolder[2] / "two.jpg");
    UserDefaults::standard().setInteger(100, keys::prefStartingNoCamera(1));
    UserDefaults::standard().setInteger(200, keys::prefStartingNoCamera(2));
    auto first = makeWatcher(1), second = makeWatcher(2);
    first->setupObservers();
    second->setupObservers();

    NotificationCenter::defaultCenter().post(notes::WatcherItemChanged, Value(),
                                             Dictionary{{notes::kWatchPath, cameraFolder[2].string()}});
    EXPECT_EQ(entries(hot), std::set<std::string>{"200.JPG"});
    EXPECT_TRUE(fs::exists(cameraFolder[1] / "one.jpg"));
    EXPECT_EQ(counter(1), 100);

    // A poll reaches every camera, but a switched-off camera takes nothing.
    UserDefaults::standard().setBool(false, keys::prefCameraFolderPathEnable(1));
    test::writeJpeg(cameraFolder[2] / "three.jpg");
    NotificationCenter::defaultCenter().post(notes::WatcherDoPollFolder);
    EXPECT_EQ(entries(hot), (std::set<std::string>{"200.JPG", "201.JPG"}));
    EXPECT_TRUE(fs::exists(cameraFolder[1] / "one.jpg"));
}

// Starting for real: the watch thread announces itself, a JPEG written into the
// folder arrives in the hot folder, and a start or stop for another camera
// leaves this one alone.
TEST_F(CameraIntakeTest, StartsAndStopsItsFolderWatcherByIndex) {
    UserDefaults::standard().setInteger(1, keys::prefStartingNoCamera(2));
    auto watcher = makeWatcher(2);
    watcher->setClock(Clock::shared());
    watcher->setupObservers();
    std::mutex mutex;
    std::vector<std::string> stops;
    auto owner = std::make_shared<int>();
    NotificationCenter::defaultCenter().addObserver(owner, notes::WatcherDidStop, [&](const Notification& n) {
        auto obj = n.info(notes::kWatcherObj).asObjectOf<WatcherNSObject>();
        std::lock_guard lock(mutex);
        stops.push_back(obj ? std::to_string(obj->_index()) : "?");
    });

    NotificationCenter::defaultCenter().post(notes::WatcherDoStart, Value(), Dictionary{{notes::kIndex, 4}});
    EXPECT_FALSE(watcher->_CFRunLoopRef()) << "a start for camera 4 is not for camera 2";

    NotificationCenter::defaultCenter().post(notes::WatcherDoStart, Value(), Dictionary{{notes::kIndex, 2}});
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    EXPECT_EQ(watcher->_whichPath(), keys::prefCameraFolderPath(2));

    test::writeJpeg(cameraFolder[2] / "live.jpg");
    EXPECT_TRUE(waitUntil([&] { return fs::exists(hot / "1.JPG"); }));
    {
        std::lock_guard lock(mutex);
        stops.clear();  // each start first stops what ran before
    }

    NotificationCenter::defaultCenter().post(notes::WatcherDoStop, Value(), Dictionary{{notes::kIndex, 2}});
    EXPECT_FALSE(watcher->_CFRunLoopRef());
    std::lock_guard lock(mutex);
    EXPECT_EQ(stops, std::vector<std::string>{"2"});
}

} // namespace
} // namespace orva
