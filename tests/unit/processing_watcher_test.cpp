// The processing watcher: the intake filter, polls, the pass timer on a manual
// clock, the pass guard, and starting and stopping its folder event watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/ApplicationDelegateMarker.h"
#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/UserDefaults.h"
#include "support/WaitUntil.h"
#include "support/Sandbox.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::waitUntil;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Each test gets a sandbox with a hot folder whose path, validity and enable flag are already
// stored in the preferences. One manual clock is shared by the watcher and its main run loop, so
// timers fire only when a test advances the clock. Observers record progress texts and the other
// watcher notifications under a mutex, because passes and watch threads post them from their own
// threads.
class ProcessingWatcherTest : public test::SandboxTest {
protected:
    void SetUp() override {
        // The watcher finds the folder to scan through prefSittingFolderPath, which create's
        // parameter dictionary names as the folder-name key.
        hot = sandbox.makeDir("OrvaVurAdovid/HotFolder");
        auto& defaults = UserDefaults::standard();
        defaults.setString(hot.string(), keys::prefSittingFolderPath);
        defaults.setBool(true, keys::prefSittingFolderPathAliasDataIsValid);
        defaults.setBool(true, keys::prefEnableSittingFolder);
        // These observers are registered under `owner`, not under the watcher, so TearDown's
        // removal of the watcher's observers leaves the recording in place until the fixture ends.
        for (const char* name : {notes::UpdateProgressWindowNotification, notes::WatcherDidStart,
                                 notes::WatcherDidStop})
            NotificationCenter::defaultCenter().addObserver(owner, name, [this](const Notification& n) {
                // The lock is needed because background passes append here while the test thread
                // reads through progressLines and named.
                std::lock_guard lock(mutex);
                // Progress messages keep only their text field, or "?" when it is missing, so
                // tests can count exact lines. The other subscribed names, start and stop, are
                // kept whole so their user info can be checked.
                if (n.name == notes::UpdateProgressWindowNotification)
                    progress.push_back(n.info(notes::kIbNSTextField1).stringValue().value_or("?"));
                else seen.push_back(n);
            });
        // Stages may ask the operator; nobody is there, so take the default at once.
        alertListener = AlertBroker::shared().addListener([](const Alert& alert, std::optional<int> answer) {
            // Only calls without an answer are answered, so the listener does not react again to
            // the answer it has just given.
            if (!answer) AlertBroker::shared().answer(alert.alertID, 0);
        });
    }

    // Background threads are joined before the watcher is released, so no pass still posts into
    // the recording or touches the sandbox afterwards.
    void TearDown() override {
        if (watcher) {
            watcher->waitForBackgroundThreads();
            NotificationCenter::defaultCenter().removeObserversOwnedBy(watcher.get());
            watcher.reset();
        }
        AlertBroker::shared().removeListener(alertListener);
    }

    // The parameter dictionary tells the watcher which preference keys hold the folder path, its
    // alias data, its validity and its enable flag. The manual clock is injected, and the test's
    // main loop is set before the observers are set up.
    void create() {
        const Dictionary param{
            {"prefFolderNameKey", keys::prefSittingFolderPath},
            {"prefFolderAliasDataKey", keys::prefSittingFolderPathAliasData},
            {"prefFolderNameIsValidKey", keys::prefSittingFolderPathAliasDataIsValid},
            {"prefEnableOptionKey", keys::prefEnableSittingFolder},
            {"createWatcher", true},
        };
        watcher = WatcherNSObjectNew::initWithParam(param, clock);
        watcher->setMainRunLoop(mainLoop);
        watcher->setupObservers();
    }

    // Builds the change notification that the folder event watcher posts, with the changed folder
    // under kWatchPath.
    Notification changeFor(const std::string& path) const {
        return Notification{notes::WatcherItemChanged, Value(), Dictionary{{notes::kWatchPath, path}}};
    }

    // Lets every thread end and the main loop do what they asked of it.
    void settle() {
        // Threads are joined first because a finished intake scan or pass may queue work, such as
        // arming the timer, on the main loop. Running the loop first would miss that work.
        watcher->waitForBackgroundThreads();
        mainLoop->runPending();
    }

    // Returns a copy taken under the lock, so callers can inspect it while other threads keep
    // appending.
    std::vector<std::string> progressLines() {
        std::lock_guard lock(mutex);
        return progress;
    }
    // Counts exact matches only. For example, each intake scan adds one "Checking for Files At
    // Path: " line for the hot folder.
    std::size_t count(const std::string& line) {
        auto lines = progressLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Filters the recorded start and stop notifications by name.
    std::vector<Notification> named(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<Notification> result;
        for (const auto& n : seen)
            if (n.name == name) result.push_back(n);
        return result;
    }
    // Formats a time point the way Value's description prints a Date, which is the text the
    // watcher puts after "Waiting to Scan Again at: ".
    static std::string dateText(TimePoint when) { return Value(Date{when}).description(); }

    fs::path hot;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The loop judges due timers against this same clock, so advancing the clock is what makes a
    // timer fire.
    std::shared_ptr<RunLoop> mainLoop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<WatcherNSObjectNew> watcher;
    // Serves only as the owner key for the fixture's observer registrations.
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    // Holds 0 until SetUp registers the alert listener.
    AlertBroker::Token alertListener = 0;
    std::mutex mutex;
    std::vector<std::string> progress;
    std::vector<Notification> seen;
};

// Creating the watcher switches the primary destination back on even when it was stored as false.
// A fresh watcher has an empty queue, no pass running and no timer.
TEST_F(ProcessingWatcherTest, CreatingTheWatcherEnablesThePrimaryDestination) {
    UserDefaults::standard().setBool(false, keys::prefEnableDuplicateToFolder1);
    create();
    EXPECT_TRUE(UserDefaults::standard().boolForKey(keys::prefEnableDuplicateToFolder1));
    EXPECT_TRUE(watcher->_unprocessedSet().empty());
    EXPECT_FALSE(watcher->_processingNSSet());
    EXPECT_FALSE(watcher->_taskTimer());
}

// Only "IMG_1.JPG" qualifies. ".IMG_2.jpg" is hidden, "IMG_3.jpeg", "notes.txt" and
// "IMG_5.jpg.part" end otherwise, and "jpg" has no extension. Neither the directory "old.jpg" nor
// the file inside it is queued.
TEST_F(ProcessingWatcherTest, IntakeQueuesOnlyVisibleJpegFilesOfTheHotFolder) {
    for (const char* name : {"IMG_1.JPG", ".IMG_2.jpg", "IMG_3.jpeg", "notes.txt", "jpg", "IMG_5.jpg.part"})
        touch(hot / name);
    fs::create_directory(hot / "old.jpg");
    touch(hot / "old.jpg" / "IMG_4.jpg");
    create();
    watcher->handleFoundNewFileNotification(changeFor(hot.string()));
    settle();
    EXPECT_EQ(watcher->_unprocessedSet(), std::set<std::string>{"IMG_1.JPG"});
    EXPECT_EQ(count("Checking for Files At Path: " + hot.string()), 1u);

    // Names stay once, and stay after their file has gone.
    fs::remove(hot / "IMG_1.JPG");
    touch(hot / "img_6.Jpg");
    watcher->handleFoundNewFileNotification(changeFor(hot.string()));
    settle();
    EXPECT_EQ(watcher->_unprocessedSet(), (std::set<std::string>{"IMG_1.JPG", "img_6.Jpg"}));
}

// A change for another folder and a change with no path each log a line and queue nothing. Both
// still arm the pass timer.
TEST_F(ProcessingWatcherTest, ChangeMessagesForOtherFoldersQueueNothingButArmTheTimer) {
    touch(hot / "IMG_1.JPG");
    const fs::path camera = sandbox.makeDir("Camera1");
    touch(camera / "DSC_1.JPG");
    create();
    // Stderr is captured around the calls and read back before any assertion, so the log text can
    // be searched.
    testing::internal::CaptureStderr();
    watcher->handleFoundNewFileNotification(changeFor(camera.string()));
    watcher->handleFoundNewFileNotification(Notification{notes::WatcherItemChanged, Value(), Dictionary{}});
    settle();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("addNewFilesToNSSetInThread... not our watcher path"), std::string::npos);
    EXPECT_NE(log.find("path = nil"), std::string::npos);
    EXPECT_TRUE(watcher->_unprocessedSet().empty());
    ASSERT_TRUE(watcher->_taskTimer());
    EXPECT_TRUE(watcher->_taskTimer()->isValid());
}

// The watch path is compared ignoring case, so an all-uppercase form of the hot path still
// triggers a scan of the real folder.
TEST_F(ProcessingWatcherTest, WatchPathIsComparedWithoutRegardToCase) {
    touch(hot / "IMG_1.JPG");
    create();
    std::string shouted = hot.string();
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    watcher->handleFoundNewFileNotification(changeFor(shouted));
    settle();
    EXPECT_EQ(watcher->_unprocessedSet(), std::set<std::string>{"IMG_1.JPG"});
}

// Listing a removed hot folder fails. The error is logged with the path, the queue stays empty,
// and the timer is still armed.
TEST_F(ProcessingWatcherTest, UnlistableHotFolderIsLoggedAndTheTimerStillArmed) {
    create();
    fs::remove_all(hot);
    testing::internal::CaptureStderr();
    watcher->handleFoundNewFileNotification(changeFor(hot.string()));
    settle();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("subpathsOfDirectoryAtPath[" + hot.string() + "] returned Error: ["), std::string::npos)
        << log;
    EXPECT_TRUE(watcher->_unprocessedSet().empty());
    ASSERT_TRUE(watcher->_taskTimer());
    EXPECT_TRUE(watcher->_taskTimer()->isValid());
}

// The queue stays empty here: a pass over real files would reach the destination stages.
TEST_F(ProcessingWatcherTest, PollFromTheDelegateStartsAPassAtOnceOtherPollsOnlySchedule) {
    // The sender is told apart by the notification's object. A plain Object poll scans and arms
    // the timer only. An ApplicationDelegateMarker poll also starts a pass at once.
    create();
    const std::string checking = "Checking for Files At Path: " + hot.string();

    watcher->handleWatcherDoPollFolderNotification(
        Notification{notes::WatcherDoPollFolder, Value(std::make_shared<Object>()), std::nullopt});
    settle();
    EXPECT_EQ(count(checking), 1u);
    EXPECT_EQ(count("Processing..."), 0u) << "a poll from anyone else must not start a pass";
    ASSERT_TRUE(watcher->_taskTimer());
    // With no interval preference stored, the timer is due 30 s after the current manual time. A
    // clock at T therefore logs the text of T+30s once.
    EXPECT_EQ(count("Waiting to Scan Again at: " + dateText(clock->now() + 30s)), 1u);

    watcher->handleWatcherDoPollFolderNotification(
        Notification{notes::WatcherDoPollFolder, Value(std::make_shared<ApplicationDelegateMarker>()), std::nullopt});
    // Only threads are joined here, because the pass the delegate's poll starts runs on its own
    // thread.
    watcher->waitForBackgroundThreads();
    EXPECT_EQ(count(checking), 2u);
    EXPECT_EQ(count("Processing..."), 1u) << "the delegate's poll did not start a pass";
    EXPECT_EQ(count("No UN-Processed Files Found..."), 1u);
}

// With the path key removed, a poll from the delegate posts no progress at all and arms no timer.
TEST_F(ProcessingWatcherTest, PollWithoutAHotFolderPathDoesNothing) {
    UserDefaults::standard().removeObjectForKey(keys::prefSittingFolderPath);
    create();
    watcher->handleWatcherDoPollFolderNotification(
        Notification{notes::WatcherDoPollFolder, Value(std::make_shared<ApplicationDelegateMarker>()), std::nullopt});
    settle();
    EXPECT_TRUE(progressLines().empty());
    EXPECT_FALSE(watcher->_taskTimer());
}

// Missing and negative stored values fall back to 30 s. Zero is kept, 12.5 is kept, and the text
// "7" is read as 7 seconds.
TEST_F(ProcessingWatcherTest, RepeatIntervalComesFromThePreferenceWhenNotNegative) {
    struct Case {
        const char* name;
        Value stored;
        double seconds;
    };
    const Case cases[] = {
        {"missing", Value(), 30},  {"negative", Value(-5), 30},   {"zero", Value(0), 0},
        {"set", Value(12.5), 12.5}, {"as text", Value("7"), 7},
    };
    create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard().setObject(c.stored, keys::prefRepeatTaskInSecs1);
        // The earlier timer is invalidated first. Otherwise setupTaskTimer keeps a valid existing
        // timer, as the ten-message test shows, and the new setting would never be checked.
        if (auto old = watcher->_taskTimer()) old->invalidate();
        watcher->setupTaskTimer();
        ASSERT_TRUE(watcher->_taskTimer());
        EXPECT_EQ(watcher->_taskTimer()->fireDate(), clock->now() + secondsDuration(c.seconds));
    }
}

// Ten change messages arm one timer. The first logs "Waiting to Scan Again at", and the other nine
// find it valid and log "Timer In Place to Fire at" with the same due time.
TEST_F(ProcessingWatcherTest, TenChangeMessagesMakeOneTimerAndItsPassRearmsIt) {
    create();
    for (int i = 0; i < 10; ++i) watcher->handleFoundNewFileNotification(changeFor(hot.string()));
    settle();
    const TimePoint due = clock->now() + 30s;
    EXPECT_EQ(count("Waiting to Scan Again at: " + dateText(due)), 1u);
    EXPECT_EQ(count("Timer In Place to Fire at: " + dateText(due)), 9u);

    // One second short of the 30 s interval, running the loop must not start a pass.
    clock->advance(29s);
    mainLoop->runPending();
    watcher->waitForBackgroundThreads();
    EXPECT_EQ(count("Processing..."), 0u) << "fired early";

    clock->advance(1s);
    mainLoop->runPending();  // fires: the pass runs on its own thread
    watcher->waitForBackgroundThreads();
    EXPECT_EQ(count("Processing..."), 1u);
    EXPECT_EQ(count("No UN-Processed Files Found..."), 1u);
    mainLoop->runPending();  // the pass asked for the next timer
    ASSERT_TRUE(watcher->_taskTimer() && watcher->_taskTimer()->isValid());
    // The pass slept its two seconds on the injected clock.
    EXPECT_EQ(watcher->_taskTimer()->fireDate(), clock->now() + 30s);
}

// With interval 0, each pass asks for a timer that is due at once, so every turn of the loop
// starts another pass. The count must grow by at least one per turn.
TEST_F(ProcessingWatcherTest, ZeroIntervalStartsTheNextPassAsSoonAsOneEnds) {
    UserDefaults::standard().setInteger(0, keys::prefRepeatTaskInSecs1);
    create();
    watcher->setupTaskTimer();
    for (int pass = 1; pass <= 3; ++pass) {
        mainLoop->runPending();  // due at once
        watcher->waitForBackgroundThreads();
        EXPECT_GE(count("Processing..."), static_cast<std::size_t>(pass));
    }
}

// The pass guard. While _processingNSSet is already true, a pass only reports "No Files Found..."
// and leaves the running pass's flag set.
TEST_F(ProcessingWatcherTest, APassStartedWhileAnotherRunsChangesNothing) {
    create();
    watcher->set_unprocessedSet({"IMG_1.JPG"});
    watcher->set_processingNSSet(true);
    watcher->processFilesInNSSetInThread();
    EXPECT_EQ(progressLines(), std::vector<std::string>{"No Files Found..."});
    EXPECT_TRUE(watcher->_processingNSSet()) << "the running pass's flag was cleared";

    // With the flag clear and an empty queue, a pass reports processing, finds nothing, sleeps,
    // and clears the flag.
    watcher->set_processingNSSet(false);
    const TimePoint before = clock->now();
    watcher->set_unprocessedSet({});
    watcher->processFilesInNSSetInThread();
    EXPECT_EQ(progressLines(),
              (std::vector<std::string>{"No Files Found...", "Processing...", "No UN-Processed Files Found..."}));
    // The exact 2 s shows that the pass's sleep runs on the injected clock, which advances it.
    EXPECT_EQ(clock->now() - before, secondsDuration(2));
    EXPECT_FALSE(watcher->_processingNSSet());
}

// Deletion happens during the post itself, since the check follows at once. Only JPEGs go;
// "notes.txt" stays.
TEST_F(ProcessingWatcherTest, DeleteImagesRequestRemovesTheHotFolderJpegs) {
    touch(hot / "IMG_1.JPG");
    touch(hot / "notes.txt");
    create();
    NotificationCenter::defaultCenter().post(notes::notificationDeleteImages);
    EXPECT_FALSE(fs::exists(hot / "IMG_1.JPG"));
    EXPECT_TRUE(fs::exists(hot / "notes.txt"));
}

// setupWatcher starts nothing unless four things hold: the prefAppAllowedToRun gate is open, the
// folder is enabled, a path is stored, and the folder exists. Each case restores all four and then
// breaks one. A closed gate logs none of the three reasons.
TEST_F(ProcessingWatcherTest, SetupWatcherNeedsTheGateTheEnableFlagAPathAndValidity) {
    struct Case {
        const char* name;
        const char* key;
        Value value;
        const char* logLine;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {"gate closed", keys::prefAppAllowedToRun, Value(false), nullptr},
        {"disabled", keys::prefEnableSittingFolder, Value(false), "setupWatcher...NOT Enabled..."},
        {"no path", keys::prefSittingFolderPath, Value(), "setupWatcher...pathToWatch is NIL"},
        {"folder missing", keys::prefSittingFolderPath, Value((hot / "gone").string()),
         "setupWatcher...isValidPath is FALSE"},
    };
    create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& defaults = UserDefaults::standard();
        defaults.setBool(true, keys::prefAppAllowedToRun);
        defaults.setString(hot.string(), keys::prefSittingFolderPath);
        defaults.setBool(true, keys::prefSittingFolderPathAliasDataIsValid);
        defaults.setBool(true, keys::prefEnableSittingFolder);
        defaults.setObject(c.value, c.key);
        testing::internal::CaptureStderr();
        watcher->setupWatcher();
        const std::string log = testing::internal::GetCapturedStderr();
        // Each reason must be logged exactly when it is this case's line, so a case that logs an
        // extra reason also fails.
        for (const char* line : {"NOT Enabled", "pathToWatch is NIL", "isValidPath is FALSE"}) {
            const bool expected = c.logLine && std::string(c.logLine).find(line) != std::string::npos;
            EXPECT_EQ(log.find(line) != std::string::npos, expected) << line << "\n" << log;
        }
        // In every case no start is announced and no watch run loop exists.
        EXPECT_TRUE(named(notes::WatcherDidStart).empty());
        EXPECT_FALSE(watcher->_CFRunLoopRef());
    }
}

// A hot folder that is missing when the watcher starts (a volume not mounted yet)
// is looked for on the main loop; once it is there it is valid again, watched,
// and every watcher is asked to look at its folder.
TEST_F(ProcessingWatcherTest, AFolderMissingAtStartIsWatchedOnceItIsBack) {
    // The gate is opened so that only the missing folder holds the watcher back. The folder is
    // renamed rather than deleted so the same folder can return.
    auto& defaults = UserDefaults::standard();
    defaults.setBool(true, keys::prefAppAllowedToRun);
    const fs::path away = hot.parent_path() / "HotFolder.away";
    fs::rename(hot, away);
    create();
    std::vector<Notification> polls;
    NotificationCenter::defaultCenter().addObserver(owner, notes::WatcherDoPollFolder,
                                                    [&](const Notification& n) { polls.push_back(n); });

    testing::internal::CaptureStderr();
    watcher->setupWatcher();
    // A missing folder is logged and its validity flag is cleared, so it is not watched.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the folder is missing"), std::string::npos);
    EXPECT_FALSE(defaults.boolForKey(keys::prefSittingFolderPathAliasDataIsValid));
    EXPECT_FALSE(watcher->_CFRunLoopRef());
    clock->advance(std::chrono::seconds(10));
    mainLoop->runPending();
    EXPECT_TRUE(named(notes::WatcherDidStart).empty()) << "still missing: still not watched";
    EXPECT_TRUE(polls.empty());

    fs::rename(away, hot);
    // Advancing by the return-check interval makes the next loop turn look for the folder again.
    clock->advance(std::chrono::duration<double>(FolderWatcherOwner::kFolderReturnCheckSeconds));
    testing::internal::CaptureStderr();
    mainLoop->runPending();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the folder is back: " + hot.string()), std::string::npos) << log;
    EXPECT_TRUE(defaults.boolForKey(keys::prefSittingFolderPathAliasDataIsValid));
    // The watch thread starts asynchronously, so the test waits for its run loop to appear.
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    ASSERT_EQ(polls.size(), 1u) << "the folders are looked at once it is back";
    // The single poll carries the watcher itself as its object.
    EXPECT_EQ(polls[0].object.asObject(), watcher);

    // Looking has stopped: later checks start nothing more.
    const auto running = watcher->_CFRunLoopRef();
    clock->advance(std::chrono::seconds(10));
    mainLoop->runPending();
    EXPECT_EQ(watcher->_CFRunLoopRef(), running);
    EXPECT_EQ(polls.size(), 1u);
    // Stops the watch thread before TearDown releases the watcher.
    watcher->unloadWatcher();
}

// The watcher follows the start and stop notifications with a real watch thread
// on the hot folder, and each start stops the thread before it.
TEST_F(ProcessingWatcherTest, StartAndStopNotificationsRunOneWatchThreadAtATime) {
    create();
    auto& center = NotificationCenter::defaultCenter();
    auto startsSeen = [&] { return named(notes::WatcherDidStart).size(); };

    // A WatcherSetParams message that carries the gate entry stores it and starts watching.
    center.post(notes::WatcherSetParams, Value(), Dictionary{{keys::prefAppAllowedToRun, true}});
    EXPECT_TRUE(UserDefaults::standard().boolForKey(keys::prefAppAllowedToRun));
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    auto first = watcher->_CFRunLoopRef();
    const auto started = named(notes::WatcherDidStart).back();
    // The start notification's user info holds exactly these two keys, in this order.
    EXPECT_EQ(started.userInfo->keys(), (std::vector<std::string>{"CFRunLoopRef", "watcherObj"}));

    // A stop for camera 3 is that camera's business: the hot folder stays watched.
    center.post(notes::WatcherDoStop, Value(), Dictionary{{notes::kIndex, 3}});
    EXPECT_EQ(watcher->_CFRunLoopRef(), first);
    EXPECT_TRUE(first->isRunning());
    // A stop for no camera in particular stops it.
    center.post(notes::WatcherDoStop);
    EXPECT_FALSE(watcher->_CFRunLoopRef());
    EXPECT_FALSE(first->isRunning()) << "unloadWatcher returned before its thread ended";
    const auto stopped = named(notes::WatcherDidStop);
    ASSERT_FALSE(stopped.empty());
    // The stop notification names this watcher under kWatcherObj.
    EXPECT_EQ(stopped.back().info(notes::kWatcherObj).asObjectOf<WatcherNSObjectNew>(), watcher);

    // A start for any camera restarts it; starting twice leaves one thread running.
    const std::size_t before = startsSeen();
    center.post(notes::WatcherDoStart, Value(), Dictionary{{notes::kIndex, 2}});
    center.post(notes::WatcherDoStartAll);
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    auto current = watcher->_CFRunLoopRef();
    EXPECT_NE(current, first);
    // Every run loop announced earlier, other than the current one, must have stopped, so only one
    // watch thread runs.
    for (const auto& n : named(notes::WatcherDidStart)) {
        auto loop = n.info(notes::kCFRunLoopRef).asObjectOf<RunLoop>();
        if (loop != current) {
            EXPECT_FALSE(loop->isRunning());
        }
    }
    EXPECT_GE(startsSeen(), before + 1);

    // Without user info nothing changes; without the gate entry the gate closes.
    center.post(notes::WatcherSetParams);
    EXPECT_EQ(watcher->_CFRunLoopRef(), current);
    // User info without the gate entry closes the gate. The preference turns false and the watch
    // thread stops.
    center.post(notes::WatcherSetParams, Value(), Dictionary{{"somethingElse", true}});
    EXPECT_FALSE(UserDefaults::standard().boolForKey(keys::prefAppAllowedToRun));
    EXPECT_FALSE(watcher->_CFRunLoopRef());
    EXPECT_FALSE(current->isRunning());
}

// Dropping the last owning reference must end the watch thread. Observer registrations and
// recorded notifications are cleared first because they also reference the watcher.
TEST_F(ProcessingWatcherTest, ReleasingTheWatcherEndsItsWatchThread) {
    UserDefaults::standard().setBool(true, keys::prefAppAllowedToRun);
    create();
    watcher->setupWatcher();
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    auto loop = watcher->_CFRunLoopRef();
    NotificationCenter::defaultCenter().removeObserversOwnedBy(watcher.get());
    {
        std::lock_guard lock(mutex);
        seen.clear();  // recorded notifications hold the watcher too
    }
    std::weak_ptr<WatcherNSObjectNew> weak = watcher;
    watcher.reset();
    // The watch thread may still be inside its "WatcherDidStart" delivery, which
    // holds the watcher until it returns.
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_TRUE(waitUntil([&] { return !loop->isRunning(); }));
}

// From the kernel's event to the queue: a JPEG copied into the watched hot folder
// is queued by the intake scan.
TEST_F(ProcessingWatcherTest, FileArrivingInTheWatchedHotFolderIsQueued) {
    // This path runs end to end: the gate opens, a real watch thread starts on the hot folder, and
    // the new file's event leads to an intake scan.
    UserDefaults::standard().setBool(true, keys::prefAppAllowedToRun);
    create();
    watcher->setupWatcher();
    ASSERT_TRUE(waitUntil([&] { return watcher->_CFRunLoopRef() != nullptr; }));
    touch(hot / "IMG_0042.JPG");
    // The event and the scan are asynchronous, so the test waits for the name to appear in the
    // queue.
    EXPECT_TRUE(waitUntil([&] { return watcher->_unprocessedSet().count("IMG_0042.JPG") == 1; }));
    watcher->unloadWatcher();
}

} // namespace
} // namespace orva
