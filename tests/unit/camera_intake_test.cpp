// Camera intake: which camera files are taken, how they are numbered into the hot
// folder, the settle delay on a manual clock, and what a sweep does with the
// leftovers of a sweep that was killed halfway.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <filesystem>
#include <fstream>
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
#include "ui/AlertBroker.h"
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
        // The hot folder sits under the sandbox; the tests compare its whole listing, so anything
        // the watcher leaves there, hidden files included, shows up in the checks.
        hot = sandbox.makeDir("OrvaVurAdovid/HotFolder");
        // The map keys 1 and 2 are the same camera numbers later passed to makeWatcher and
        // keys::prefCameraFolderPath, so cameraFolder[n] is always the folder camera n watches.
        for (int camera = 1; camera <= 2; ++camera) cameraFolder[camera] = sandbox.makeDir("Camera" + std::to_string(camera));
        auto& defaults = UserDefaults::standard();
        defaults.setString(hot.string(), keys::prefSittingFolderPath);
        defaults.setBool(true, keys::prefAppAllowedToRun);
        // Each camera gets its own path, enable flag and alias flag; individual tests later
        // overwrite one of these, such as the enable flag of camera 1 or the path, to change what
        // a watcher may serve.
        for (int camera = 1; camera <= 2; ++camera) {
            defaults.setString(cameraFolder[camera].string(), keys::prefCameraFolderPath(camera));
            defaults.setBool(true, keys::prefCameraFolderPathEnable(camera));
            defaults.setBool(true, keys::prefCameraFolderPathAliasDataIsValid(camera));
        }
    }

    // Gives the watcher the fixture's manual clock and run loop, so any settle-delay timer it
    // schedules lands on `loop` and fires only when a test advances `clock` and calls runPending.
    std::shared_ptr<WatcherNSObject> makeWatcher(int camera) {
        auto watcher = WatcherNSObject::init();
        watcher->set_index(static_cast<std::int16_t>(camera));
        watcher->setClock(clock);
        watcher->setMainRunLoop(loop);
        return watcher;
    }

    // Calls the handler directly on the test thread with a change of this camera's folder, so the
    // whole sweep has finished when the call returns and needs no observers or watch thread.
    void sweep(WatcherNSObject& watcher, int camera) {
        watcher.handleFoundNewFile(Notification{notes::WatcherItemChanged, Value(),
                                                Dictionary{{notes::kWatchPath, cameraFolder[camera].string()}}});
    }

    // The stored value is the next number to hand out: with 17 stored, the first photo becomes
    // 17.JPG and four photos leave 21.
    std::int64_t counter(int camera) const {
        return UserDefaults::standard().integerForKey(keys::prefStartingNoCamera(camera));
    }

    fs::path hot;
    std::map<int, fs::path> cameraFolder;
    // Far in the future of every file written here, unless a test says otherwise.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(std::chrono::system_clock::now() + 1h);
    // The run loop reads the same clock, so timers on it become due only as far as `clock` has
    // been set.
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
};

TEST_F(CameraIntakeTest, TakesCompleteJpegsInNameOrderAndLeavesEverythingElse) {
    // Starting at 17 gives the four accepted files 17 to 20 in the order the watcher sorts them.
    UserDefaults::standard().setInteger(17, keys::prefStartingNoCamera(1));
    const fs::path& camera = cameraFolder[1];
    // Accepted: a lower-case and an upper-case extension, a file in a subfolder, and a name
    // holding quotes, a shell substitution and a non-ASCII letter. They are numbered in byte order
    // of their paths, so "it's…" (i) comes before "sub/E.jpg" (s), giving 19 and 20.
    test::writeJpeg(camera / "A.jpg", 40, 30);
    test::writeJpeg(camera / "B.JPG", 50, 30);
    test::writeJpeg(camera / "sub" / "E.jpg", 60, 30);
    test::writeJpeg(camera / "it's $(touch pwned) ü.jpg", 70, 30);
    // Everything from here on must stay: a hidden file, a PNG, a JPEG inside a hidden folder, a
    // cut-off JPEG, text and an empty file with a .jpg name, and a folder named x.jpg.
    test::writeJpeg(camera / ".C.jpg");
    test::writeJpeg(camera / "D.png");
    test::writeJpeg(camera / ".hidden" / "F.jpg");
    test::writeTruncatedJpeg(camera / "cut.jpg");
    sandbox.writeFile("Camera1/notes.jpg", "not a picture");
    sandbox.writeFile("Camera1/zero.jpg", "");
    fs::create_directories(camera / "x.jpg");
    // Contents are read before the sweep because taken sources are removed from the camera folder.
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
    // The subfolder "sub" stays but is emptied: taken files are removed, their folders are not.
    EXPECT_EQ(entries(camera), (std::set<std::string>{".C.jpg", "D.png", ".hidden", "cut.jpg", "notes.jpg",
                                                      "zero.jpg", "x.jpg", "sub"}));
    EXPECT_TRUE(fs::is_empty(camera / "sub"));
    // No file "pwned" in the home folder shows the odd name reached the file system without
    // passing through a shell.
    EXPECT_FALSE(fs::exists(sandbox.home() / "pwned"));
    // The intake journal exists only while a delivery is in flight; a sweep that finished every
    // file must leave none behind.
    EXPECT_FALSE(fs::exists(paths::configDir() / "camera1-intake.plist")) << "nothing left in flight";

    // The counter is the only memory: a second sweep over the same folder takes nothing.
    sweep(*watcher, 1);
    // Still four copies and counter 21: the taken sources are gone, so nothing is seen again.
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
        std::size_t failedSuffixAttempts;  // each logged as "Error2 = : [...]"
    };
    // Missing counter starts at 0 and leaves 1. A taken name gets a _1 suffix without spending a
    // second number, so the counter still moves only from 17 to 18. Each suffix already in use
    // costs one logged failed attempt before the next is tried.
    const Case cases[] = {
        {"counter missing", std::nullopt, {}, "0.JPG", 1, 0},
        {"name taken", 17, {"17.JPG"}, "17_1.JPG", 18, 0},
        {"name and first suffix taken", 17, {"17.JPG", "17_1.JPG"}, "17_2.JPG", 18, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hot folder is rebuilt for each case so copies from an earlier case cannot cause or
        // hide a clash.
        fs::remove_all(hot);
        fs::create_directories(hot);
        for (const auto& name : c.alreadyInHot) sandbox.writeFile("OrvaVurAdovid/HotFolder/" + name, "earlier");
        // With no start given the key is removed, which the first case expects to mean numbering
        // from 0.
        if (c.start) UserDefaults::standard().setInteger(*c.start, keys::prefStartingNoCamera(1));
        else UserDefaults::standard().removeObjectForKey(keys::prefStartingNoCamera(1));
        test::writeJpeg(cameraFolder[1] / "IMG.jpg");
        const std::string photo = test::readFile(cameraFolder[1] / "IMG.jpg");

        auto watcher = makeWatcher(1);
        // Only the sweep's stderr is captured, so the log checked below holds just this case's
        // messages.
        testing::internal::CaptureStderr();
        sweep(*watcher, 1);
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(test::readFile(hot / c.expectedName), photo);
        // The clash message must appear exactly when the case put files in the hot folder
        // beforehand.
        EXPECT_EQ(log.find("File Already Exists???") != std::string::npos, !c.alreadyInHot.empty()) << log;
        std::size_t error2 = 0;
        // Counts every occurrence by searching again from one past the last hit; the "name and
        // first suffix taken" case expects exactly one, for the refused 17_1.
        for (auto at = log.find("Error2 = : [File exists]"); at != std::string::npos;
             at = log.find("Error2 = : [File exists]", at + 1))
            ++error2;
        EXPECT_EQ(error2, c.failedSuffixAttempts) << log;
        // Files already in the hot folder keep their content: a clash never overwrites.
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
    // Rest time counts from the later of creation and modification, so a file still being written
    // keeps moving its own deadline.
    const TimePoint written = std::max(dates->creation, dates->modification);
    // 1.9 s is 100 ms short of the 2 s delay set above.
    clock->set(written + 1900ms);

    auto watcher = makeWatcher(1);
    sweep(*watcher, 1);
    EXPECT_TRUE(fs::is_empty(hot)) << "1.9 s after its last write the file is not taken";
    // Instead of dropping the file, the sweep schedules a timer for the moment the file will have
    // rested: written + 2 s, 100 ms after the current clock.
    ASSERT_TRUE(loop->nextTimerFireDate());
    EXPECT_EQ(*loop->nextTimerFireDate(), written + 2s) << "the sweep looks again when the file has rested";

    // With the clock unchanged the timer is not yet due, so running the loop must take nothing.
    loop->runPending();
    EXPECT_TRUE(fs::is_empty(hot)) << "nothing fires before its time";
    clock->set(written + 2s);
    loop->runPending();
    // The timer's sweep takes the file with the stored number 5 and leaves 6.
    EXPECT_TRUE(fs::exists(hot / "5.JPG"));
    EXPECT_FALSE(fs::exists(cameraFolder[1] / "IMG.jpg"));
    EXPECT_EQ(counter(1), 6);
}

// A camera clock two hours ahead of the station's: the photo is dated in the
// future, and is taken once it has rested by the station's own clock.
TEST_F(CameraIntakeTest, APhotoDatedAheadOfTheStationIsTakenOnceItHasRested) {
    UserDefaults::standard().setDouble(2.0, keys::prefDelayBeforeReadingFile);
    UserDefaults::standard().setInteger(5, keys::prefStartingNoCamera(1));
    const fs::path photo = cameraFolder[1] / "IMG.jpg";
    test::writeJpeg(photo);
    // Whole seconds, so the date set on the file and the one read from the copy compare exactly.
    const auto ahead = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() + 2h);
    // UTIME_OMIT keeps the access time; only the modification time is moved two hours ahead.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {ahead.time_since_epoch().count(), 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, photo.c_str(), times, 0));
    // utimensat updates the change time to the station's present, and it cannot be set from user
    // space; the timer expected below is counted from it, not from the future modification date.
    const TimePoint changed = files::fileDates(photo.string())->change;
    clock->set(changed + 1900ms);

    auto watcher = makeWatcher(1);
    sweep(*watcher, 1);
    EXPECT_TRUE(fs::is_empty(hot));
    ASSERT_TRUE(loop->nextTimerFireDate());
    EXPECT_EQ(*loop->nextTimerFireDate(), changed + 2s);

    clock->set(changed + 2s);
    loop->runPending();
    EXPECT_TRUE(fs::exists(hot / "5.JPG"));
    // The copy in the hot folder carries the source's future modification date unchanged.
    EXPECT_EQ(files::modificationDate((hot / "5.JPG").string()), TimePoint(ahead)) << "the copy keeps its date";
}

TEST_F(CameraIntakeTest, ATruncatedFileStaysAndUsesNoNumber) {
    UserDefaults::standard().setInteger(9, keys::prefStartingNoCamera(1));
    test::writeTruncatedJpeg(cameraFolder[1] / "IMG.jpg");
    auto watcher = makeWatcher(1);
    sweep(*watcher, 1);
    // fs::is_empty also counts hidden entries, so even a staged copy would fail this check.
    EXPECT_TRUE(fs::is_empty(hot)) << "no copy, not even a hidden one";
    EXPECT_TRUE(fs::exists(cameraFolder[1] / "IMG.jpg"));
    // The counter stays at 9: a file that is not taken spends no number.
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
    // Case 1: the counter had already moved past 17 but nothing was copied, so the photo is taken
    // afresh as 18 and 17 is skipped. Cases 2 and 3: the staged copy is completed as 17 and no new
    // number is used.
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
        // The staged copy is a hidden name in the hot folder, carrying the camera and the number
        // it will get.
        const fs::path staged = hot / ".orva-camera1-17.JPG";
        test::writeJpeg(source);
        const std::string photo = test::readFile(source);
        if (c.stagedCopyExists) {
            // copyFile is asserted false here, meaning the staged copy was made.
            ASSERT_FALSE(files::copyFile(source.string(), staged.string()));
        }
        // Size, nanosecond modification time and inode go into the journal so the next sweep can
        // tell whether the file at "source" is still the same photo.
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
        // Removing the source after writing the journal reproduces a kill between removing the
        // source and renaming the staged copy.
        if (!c.sourceStillThere) fs::remove(source);
        // 18 because the killed sweep had already advanced the counter past its number 17.
        UserDefaults::standard().setInteger(18, keys::prefStartingNoCamera(1));

        auto watcher = makeWatcher(1);
        sweep(*watcher, 1);

        EXPECT_EQ(entries(hot), c.expectedHot);
        EXPECT_EQ(test::readFile(hot / *c.expectedHot.begin()), photo);
        // In every case the source ends up gone, so the photo is neither lost nor left to be taken
        // twice.
        EXPECT_TRUE(fs::is_empty(cameraFolder[1]));
        EXPECT_FALSE(fs::exists(paths::configDir() / "camera1-intake.plist"));
        // Only case 1 takes a new number, moving the counter from 18 to 19.
        EXPECT_EQ(counter(1), c.sourceStillThere && !c.stagedCopyExists ? 19 : 18);
    }
}

// A card that cannot be written (read-only, or here an immutable folder): the
// photo is delivered once and remembered, never copied again on every sweep.
TEST_F(CameraIntakeTest, ASourceThatCannotBeRemovedIsDeliveredOnce) {
    UserDefaults::standard().setInteger(17, keys::prefStartingNoCamera(1));
    test::writeJpeg(cameraFolder[1] / "IMG.jpg");
    const fs::path output = sandbox.home() / "test-output";
    // An immutable folder cannot have entries removed, not even by the owner; where chattr cannot
    // set the flag the test is skipped rather than failed.
    auto locked = test::runCommand("/usr/bin/chattr", {"+i", cameraFolder[1].string()}, output);
    if (!locked.status || !locked.status->isCleanExit()) GTEST_SKIP() << "no immutable folders here: " << locked.err;
    // The destructor clears the flag even when an assertion returns early, so the sandbox can
    // still be deleted.
    struct Unlock {
        fs::path folder, output;
        ~Unlock() { (void)test::runCommand("/usr/bin/chattr", {"-i", folder.string()}, output); }
    } unlock{cameraFolder[1], output};

    auto watcher = makeWatcher(1);
    sweep(*watcher, 1);
    // The second sweep sees the same undeletable source again and must recognise it as already
    // delivered.
    sweep(*watcher, 1);

    EXPECT_EQ(entries(hot), std::set<std::string>{"17.JPG"});
    // The source is still in place and identical to the one copy made.
    EXPECT_EQ(test::readFile(hot / "17.JPG"), test::readFile(cameraFolder[1] / "IMG.jpg"));
    // One photo, one number: 17 to 18.
    EXPECT_EQ(counter(1), 18);
}

TEST_F(CameraIntakeTest, EachWatcherServesOnlyItsOwnCameraFolder) {
    test::writeJpeg(cameraFolder[1] / "one.jpg");
    test::writeJpeg(cameraFolder[2] / "two.jpg");
    UserDefaults::standard().setInteger(100, keys::prefStartingNoCamera(1));
    UserDefaults::standard().setInteger(200, keys::prefStartingNoCamera(2));
    auto first = makeWatcher(1), second = makeWatcher(2);
    // Both watchers listen to the same notification center; each must act only on its own camera's
    // folder.
    first->setupObservers();
    second->setupObservers();

    NotificationCenter::defaultCenter().post(notes::WatcherItemChanged, Value(),
                                             Dictionary{{notes::kWatchPath, cameraFolder[2].string()}});
    // The post returns after the sweep has run, so the result can be checked at once: only camera
    // 2 took its file, with its own counter's 200.
    EXPECT_EQ(entries(hot), std::set<std::string>{"200.JPG"});
    EXPECT_TRUE(fs::exists(cameraFolder[1] / "one.jpg"));
    EXPECT_EQ(counter(1), 100);

    // A poll reaches every camera, but a switched-off camera takes nothing.
    UserDefaults::standard().setBool(false, keys::prefCameraFolderPathEnable(1));
    test::writeJpeg(cameraFolder[2] / "three.jpg");
    // The poll names no folder; camera 2 takes three.jpg as 201, while camera 1, now switched off,
    // keeps one.jpg.
    NotificationCenter::defaultCenter().post(notes::WatcherDoPollFolder);
    EXPECT_EQ(entries(hot), (std::set<std::string>{"200.JPG", "201.JPG"}));
    EXPECT_TRUE(fs::exists(cameraFolder[1] / "one.jpg"));
}

// The counter never goes back at start: preferences set aside as corrupt (the
// factory value applies), a key gone, or a value that is no usable number give
// way to the camera's own record; a sane higher value is kept.
TEST_F(CameraIntakeTest, AtStartTheCounterIsNeverBehindTheCamerasOwnRecord) {
    struct Case {
        const char* name;
        std::optional<Value> preference;  // nothing: the file is corrupt
        std::int64_t expected;
    };
    // 40 is the camera's own record left by the sweep below. Only a positive whole number within
    // 2^53 that is above it replaces it; 2^53 + 1 is rejected, as are negatives, fractions, huge
    // doubles and non-numeric text.
    const Case cases[] = {
        {"corrupt file, factory value 1", std::nullopt, 40},
        {"key gone", Value(), 40},
        {"higher by hand", Value(55), 55},
        {"digits as text", Value("47"), 47},
        {"negative", Value(-3), 40},
        {"beyond 2^53", Value(static_cast<long long>((std::int64_t{1} << 53) + 1)), 40},
        {"far beyond", Value(1e300), 40},
        {"a fraction", Value(12.5), 40},
        {"not a number", Value("forty"), 40},
    };
    const std::string key = keys::prefStartingNoCamera(1);
    // The fixture's settings are kept so every case restarts from the same preferences file.
    const Dictionary settingsOfTheFixture = UserDefaults::standard().persistentDomain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(plist::writeFileAtomically(paths::preferencesFile(), Value(settingsOfTheFixture)));
        // Reloading makes the standard defaults read the rewritten file, as a restart would.
        UserDefaults::resetStandard(paths::preferencesFile());
        // A sweep leaves the counter (and the record) at 40.
        UserDefaults::standard().setInteger(39, key);
        test::writeJpeg(cameraFolder[1] / "before.jpg");
        sweep(*makeWatcher(1), 1);
        ASSERT_EQ(counter(1), 40);

        // The station stops; the preferences file is damaged or edited; it starts again.
        Dictionary settings = UserDefaults::standard().persistentDomain();
        if (c.preference) {
            // A null Value stands for the "key gone" case: the key is erased instead of set.
            if (c.preference->isNull()) settings.erase(key);
            else settings.set(key, *c.preference);
            ASSERT_TRUE(plist::writeFileAtomically(paths::preferencesFile(), Value(settings)));
        } else {
            // Writing an unfinished plist makes the file unreadable as preferences.
            std::ofstream(paths::preferencesFile()) << "<plist><dict><key>broken";
        }
        UserDefaults::resetStandard(paths::preferencesFile());
        // After a corrupt file only the registered defaults remain, here with the factory value 1
        // for the counter.
        if (!c.preference) {
            settings.set(key, 1);
            UserDefaults::standard().registerDefaults(settings);
        }
        testing::internal::CaptureStderr();
        auto restarted = makeWatcher(1);
        restarted->setupObservers();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(counter(1), c.expected);
        // The log line naming camera 1 and the key must appear exactly when the record overrode
        // the preference.
        EXPECT_EQ(log.find("Camera 1: " + key) != std::string::npos, c.expected == 40) << log;

        test::writeJpeg(cameraFolder[1] / "after.jpg");
        sweep(*restarted, 1);
        // The first photo after the restart gets the number the watcher settled on.
        EXPECT_TRUE(fs::exists(hot / (std::to_string(c.expected) + ".JPG"))) << ::testing::PrintToString(entries(hot));
        fs::remove_all(hot);
        fs::create_directories(hot);
    }
}

// A camera folder the station writes into would feed its photos back for ever:
// it is not watched, and one alert names both folders. Set anew without a clash,
// it is watched at once; a clash made later stops it.
TEST_F(CameraIntakeTest, ACameraFolderTheStationWritesIntoIsRefused) {
    auto& defaults = UserDefaults::standard();
    // The primary destination sits inside "Shoot", so a camera folder of "Shoot" holds it.
    defaults.setString((sandbox.home() / "Shoot" / "Primary").string(), keys::prefDuplicateToFolder1Path);
    struct Case {
        const char* name;
        fs::path camera;
        std::string named;  // relation and label in the alert
        fs::path other;
    };
    // Each case names the refused camera folder, the wording of its relation, and the folder it
    // clashes with.
    const Case cases[] = {
        {"the hot folder", hot, "is the Hot Folder", hot},
        {"inside the hot folder", hot / "card", "lies inside the Hot Folder", hot},
        {"holding the primary destination", sandbox.home() / "Shoot", "holds the Primary Destination Folder",
         sandbox.home() / "Shoot" / "Primary"},
        {"the Done folder", paths::doneFolder(), "is the Done Folder", paths::doneFolder()},
    };
    // Alerts are appended by the listener and read by the test through alerts(), both under the
    // same mutex.
    std::mutex mutex;
    std::vector<Alert> shown;
    const auto listener = AlertBroker::shared().addListener([&](const Alert& alert, std::optional<int> answer) {
        // Callbacks that carry an answer are ignored, so only alerts being shown are collected.
        if (answer) return;
        std::lock_guard lock(mutex);
        shown.push_back(alert);
    });
    auto alerts = [&] {
        std::lock_guard lock(mutex);
        return shown;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.camera);
        defaults.setString(c.camera.string(), keys::prefCameraFolderPath(1));
        const std::size_t before = alerts().size();
        auto watcher = makeWatcher(1);
        // Calling setupWatcher twice checks that meeting the same clash again does not raise a
        // second alert.
        watcher->setupWatcher();
        watcher->setupWatcher();
        // No run loop means no watch was started for the refused folder.
        EXPECT_FALSE(watcher->_CFRunLoopRef());
        ASSERT_EQ(alerts().size(), before + 1) << "one alert for the clash, however often it is met";
        const Alert alert = alerts().back();
        EXPECT_EQ(alert.messageText, "Camera 1 Folder Refused");
        // The alert text puts the quoted camera folder, a newline, the relation with a colon, a
        // newline and the quoted other folder.
        EXPECT_NE(alert.informativeText.find("\"" + c.camera.string() + "\"\n" + c.named + ":\n\"" + c.other.string() + "\""),
                  std::string::npos)
            << alert.informativeText;
    }

    // Set anew: a folder of its own is watched at once; the hot folder moved onto it stops it.
    auto watcher = makeWatcher(1);
    // Observers are needed here so that changes to preferences reach the watcher.
    watcher->setupObservers();
    defaults.setString(cameraFolder[1].string(), keys::prefCameraFolderPath(1));
    // The preference change is handled on the run loop, so it takes effect only once the loop
    // runs.
    loop->runPending();
    // The watch thread starts on its own, so its run loop is awaited rather than expected at once.
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    const std::size_t before = alerts().size();
    // Moving the hot folder onto the watched camera folder makes a clash after the watch has
    // started.
    defaults.setString(cameraFolder[1].string(), keys::prefSittingFolderPath);
    loop->runPending();
    EXPECT_FALSE(watcher->_CFRunLoopRef());
    ASSERT_EQ(alerts().size(), before + 1);
    EXPECT_NE(alerts().back().informativeText.find("is the Hot Folder"), std::string::npos);
    // Every collected alert is answered and the listener removed before the locals it captures go
    // out of scope.
    for (const auto& alert : alerts()) AlertBroker::shared().answer(alert.alertID, 0);
    AlertBroker::shared().removeListener(listener);
}

// Holds a camera's sweep at its start (its "Checking Folder:" line) until released.
class SweepGate {
public:
    // Matches the progress line a sweep posts at its start for this one folder; the observer runs
    // on the sweeping thread and blocks it there.
    explicit SweepGate(const fs::path& folder) : line_("Checking Folder: " + folder.string()) {
        NotificationCenter::defaultCenter().addObserver(owner_, notes::UpdateProgressWindowNotification,
                                                        [this](const Notification& n) {
                                                            // Progress lines for other folders or other text
                                                            // pass straight through.
                                                            if (n.info(notes::kIbNSTextField1) != Value(line_)) return;
                                                            std::unique_lock lock(mutex_);
                                                            // Each matching sweep start is counted and
                                                            // waitForSweeps is woken before this thread blocks.
                                                            ++sweeps_;
                                                            changed_.notify_all();
                                                            // Once released, open_ stays true, so any later
                                                            // sweep of this folder passes without stopping.
                                                            changed_.wait(lock, [this] { return open_; });
                                                        });
    }
    // Releasing on destruction keeps a failed assertion from leaving a sweep blocked for ever.
    ~SweepGate() { release(); }
    bool waitForSweeps(int count) {
        std::unique_lock lock(mutex_);
        // Returns false after 10 s, so an ASSERT fails instead of the test hanging.
        return changed_.wait_for(lock, 10s, [&] { return sweeps_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int sweeps() {
        std::lock_guard lock(mutex_);
        return sweeps_;
    }

private:
    std::string line_;
    std::shared_ptr<int> owner_ = std::make_shared<int>();
    std::mutex mutex_;
    std::condition_variable changed_;
    int sweeps_ = 0;
    bool open_ = false;
};

// Messages of other folders never reach the sweep; a change of this camera's
// folder during a sweep always brings one more sweep, which takes the new file.
TEST_F(CameraIntakeTest, ChangesDuringASweepBringOneMoreSweepOfThatCameraOnly) {
    UserDefaults::standard().setInteger(1, keys::prefStartingNoCamera(1));
    auto watcher = makeWatcher(1);
    auto changeOf = [](const fs::path& folder) {
        return Notification{notes::WatcherItemChanged, Value(), Dictionary{{notes::kWatchPath, folder.string()}}};
    };
    for (bool ownChange : {false, true}) {
        SCOPED_TRACE(ownChange ? "own change during the sweep" : "other folders' changes during the sweep");
        SweepGate gate(cameraFolder[1]);
        // The sweep runs on another thread and stops at its start in the gate, so the changes
        // below arrive while it is in progress.
        auto running = std::async(std::launch::async, [&] { watcher->handleFoundNewFile(changeOf(cameraFolder[1])); });
        ASSERT_TRUE(gate.waitForSweeps(1));
        // Changes of camera 2's folder and the hot folder come in during the sweep; they must
        // neither start nor queue a sweep of camera 1.
        watcher->handleFoundNewFile(changeOf(cameraFolder[2]));
        watcher->handleFoundNewFile(changeOf(hot));
        if (ownChange) {
            // The file is written before the change is reported, so the extra sweep has something
            // to take.
            test::writeJpeg(cameraFolder[1] / "late.jpg");
            watcher->handleFoundNewFile(changeOf(cameraFolder[1]));
        }
        gate.release();
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
        // An own change during the sweep adds exactly one sweep; other folders' changes add none.
        EXPECT_EQ(gate.sweeps(), ownChange ? 2 : 1);
        // The in-sweep flag is cleared once the extra sweep is done, so later changes start a
        // sweep again.
        EXPECT_FALSE(watcher->_insideFoundItemLoop());
    }
    // Only late.jpg was ever written, so it alone becomes 1.JPG.
    EXPECT_EQ(entries(hot), std::set<std::string>{"1.JPG"}) << "the file that came during the sweep is taken";
    EXPECT_TRUE(fs::is_empty(cameraFolder[1]));
}

// Stopping the watcher during a long sweep: the sweep ends between two files,
// the watch thread has ended when the stop returns, and no number is lost.
TEST_F(CameraIntakeTest, StoppingEndsTheSweepBetweenFilesAndJoinsItsThread) {
    UserDefaults::standard().setInteger(1, keys::prefStartingNoCamera(1));
    constexpr int kPhotos = 12;
    // Twelve photos P10 to P21, each with a different width, so the sweep has many files to go
    // through when the stop arrives.
    for (int i = 0; i < kPhotos; ++i) test::writeJpeg(cameraFolder[1] / ("P" + std::to_string(10 + i) + ".jpg"), 40 + i, 30);
    auto watcher = makeWatcher(1);
    watcher->setupObservers();
    watcher->setupWatcher();
    // setupWatcher starts the watch thread on its own; its run loop is awaited before going on.
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    // The loop is kept here so it can still be checked after the stop.
    const auto watchLoop = watcher->_CFRunLoopRef();

    SweepGate gate(cameraFolder[1]);
    // A poll hands the sweep to the watch thread: the poster does not wait for it.
    NotificationCenter::defaultCenter().post(notes::WatcherDoPollFolder);
    ASSERT_TRUE(gate.waitForSweeps(1));
    // unloadWatcher waits for the watch thread, which is blocked in the gate, so it runs on
    // another thread.
    auto stopping = std::async(std::launch::async, [&] { watcher->unloadWatcher(); });
    // The gate is opened only after the stop is requested, so the sweep sees the stop before its
    // first file.
    ASSERT_TRUE(waitUntil([&] { return watchLoop->isStopRequested(); }));
    gate.release();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(watchLoop->isRunning()) << "the watch thread had ended when the stop returned";

    const auto taken = entries(hot).size();
    const auto left = entries(cameraFolder[1]).size();
    // The stop is honoured between files, so at most the file already begun may be taken.
    EXPECT_LT(taken, 2u) << "the sweep went on after the stop";
    // Every photo is either in the hot folder or still in the camera folder; none is lost halfway.
    EXPECT_EQ(taken + left, static_cast<std::size_t>(kPhotos));
    // The counter advanced once per taken photo: 1 plus the number taken.
    EXPECT_EQ(counter(1), 1 + static_cast<std::int64_t>(taken));
}

// Starting for real: the watch thread announces itself, a JPEG written into the
// folder arrives in the hot folder, and a start or stop for another camera
// leaves this one alone.
TEST_F(CameraIntakeTest, StartsAndStopsItsFolderWatcherByIndex) {
    UserDefaults::standard().setInteger(1, keys::prefStartingNoCamera(2));
    auto watcher = makeWatcher(2);
    // The real clock replaces the manual one, so the delivery below is awaited with waitUntil
    // rather than driven by setting the time.
    watcher->setClock(Clock::shared());
    watcher->setupObservers();
    std::mutex mutex;
    std::vector<std::string> stops;
    auto owner = std::make_shared<int>();
    // Records the index of each watcher that reports a stop, or "?" when the notification carries
    // no watcher.
    NotificationCenter::defaultCenter().addObserver(owner, notes::WatcherDidStop, [&](const Notification& n) {
        auto obj = n.info(notes::kWatcherObj).asObjectOf<WatcherNSObject>();
        std::lock_guard lock(mutex);
        stops.push_back(obj ? std::to_string(obj->_index()) : "?");
    });

    // Index 4 is not this watcher's, so no watch is started.
    NotificationCenter::defaultCenter().post(notes::WatcherDoStart, Value(), Dictionary{{notes::kIndex, 4}});
    EXPECT_FALSE(watcher->_CFRunLoopRef()) << "a start for camera 4 is not for camera 2";

    NotificationCenter::defaultCenter().post(notes::WatcherDoStart, Value(), Dictionary{{notes::kIndex, 2}});
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    // The started watch uses camera 2's own folder key.
    EXPECT_EQ(watcher->_whichPath(), keys::prefCameraFolderPath(2));

    test::writeJpeg(cameraFolder[2] / "live.jpg");
    // A file written while the watch runs arrives as 1.JPG without any sweep called by the test.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(hot / "1.JPG"); }));
    {
        std::lock_guard lock(mutex);
        stops.clear();  // each start first stops what ran before
    }

    // The stop takes effect before the post returns, and exactly one stop, for camera 2, is
    // reported.
    NotificationCenter::defaultCenter().post(notes::WatcherDoStop, Value(), Dictionary{{notes::kIndex, 2}});
    EXPECT_FALSE(watcher->_CFRunLoopRef());
    std::lock_guard lock(mutex);
    EXPECT_EQ(stops, std::vector<std::string>{"2"});
}

} // namespace
} // namespace orva
