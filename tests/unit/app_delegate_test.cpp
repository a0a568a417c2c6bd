// The application delegate on a manual clock: the command table, the one
// automatic poll, the start-up delay, the special quit and shutdown.
#include <gtest/gtest.h>

#include <future>

#include "app/AppDelegate.h"
#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Records the local notifications the delegate posts, for as long as it lives.
struct Recorder {
    // The observers are registered with this pointer as their owner, which ties them to this
    // recorder.
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::vector<Notification> seen;
    // Registers one observer per name on the default centre. Each observer appends the whole
    // notification, so tests can check its order, object and userInfo.
    explicit Recorder(std::initializer_list<const char*> names) {
        for (const char* name : names)
            NotificationCenter::defaultCenter().addObserver(owner, name,
                                                            [this](const Notification& n) { seen.push_back(n); });
    }
    [[nodiscard]] std::size_t count(const std::string& name) const {
        return std::count_if(seen.begin(), seen.end(), [&](const Notification& n) { return n.name == name; });
    }
};

// Members are built in the order they are declared. The clock and loop come first, then the broker
// and the recorder, and the delegate last. As a result, whatever the delegate posts while it is
// being made is already recorded.
class AppDelegateTest : public test::SandboxTest {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    AlertBroker alerts;
    Recorder recorder{notes::WatcherSetParams, notes::WatcherDoPollFolder, notes::WatcherDoStopAll,
                      notes::UpdateProgressWindowNotification, notes::notificationDeleteImages};
    // Calls make() while the fixture is being built. Every field make() uses is declared above
    // this line, so it already exists.
    std::shared_ptr<AppDelegate> delegate = make();

    // A delegate without a preference window: the rows and watchers have tests of their own.
    std::shared_ptr<AppDelegate> make() {
        auto made = AppDelegate::init(loop, nullptr, alerts);
        // With no window factory, the delegate opens no preference window.
        made->setWindowFactory(nullptr);
        return made;
    }

    // Timers on the loop fire only when the manual clock is moved and the loop is run. For
    // example, advance(2.0) fires a poll that StartPolling scheduled two seconds ahead.
    void advance(double seconds) {
        clock->advance(std::chrono::duration<double>(seconds));
        loop->runPending();
    }
    // A null argument leaves its key out of userInfo, so cases can test a missing sender, message
    // or info.
    static Notification command(Value sender, Value message, Value info = {}) {
        Dictionary userInfo;
        if (!sender.isNull()) userInfo.set(notes::kSenderApp, sender);
        if (!message.isNull()) userInfo.set(notes::kNotificationMessage, message);
        if (!info.isNull()) userInfo.set(notes::kSenderAppInfo, info);
        return Notification{notes::myNotification, Value("any object"), userInfo};
    }
};

// The sender must equal "Orva-X Velmora" apart from case. A trailing space or a prefix fails. The
// message must be exactly "quit" or "startpolling" apart from case. Non-string values and any
// other word, "Configure" included, do nothing.
TEST_F(AppDelegateTest, CommandsFromTheAcceptedSenderOnly) {
    enum Outcome { Nothing, Quits, Polls };
    struct Case {
        Value sender;
        Value message;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"Orva-X Velmora", "quit", Quits},
        {"orva-x velmora", "QUIT", Quits},
        {"ORVA-X VELMORA", "startpolling", Polls},
        {"Orva-X Velmora", "StartPolling", Polls},
        {"Orva-X Velmora", "Configure", Nothing},
        {"Orva-X Velmora", "configure", Nothing},
        {"Someone Else", "quit", Nothing},
        {"Orva-X Velmora ", "quit", Nothing},
        {"Orva-X", "quit", Nothing},
        {Value(), "quit", Nothing},
        {"Orva-X Velmora", Value(), Nothing},
        {"Orva-X Velmora", "StartPolling now", Nothing},
        {"Orva-X Velmora", 1, Nothing},
        {5, "quit", Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender.description() + " / " + c.message.description());
        // Each case gets a new delegate, because quitting marks a delegate as terminating and only
        // its first poll scans.
        auto fresh = make();
        recorder.seen.clear();
        fresh->handleNotification(command(c.sender, c.message, Dictionary{{"NSApplicationPath", "/x"}}));
        EXPECT_EQ(fresh->isTerminating(), c.outcome == Quits);
        EXPECT_EQ(recorder.count(notes::WatcherDoStopAll), c.outcome == Quits ? 1u : 0u);
        // Two seconds is the StartPolling delay, so a poll this command scheduled would have fired
        // by now.
        advance(2.0);
        EXPECT_EQ(recorder.count(notes::WatcherSetParams), c.outcome == Polls ? 1u : 0u);
        EXPECT_EQ(UserDefaults::standard().hasKey(keys::prefSenderAppInfo), c.outcome == Polls);
        // The stored sender info is cleared so the next case starts without it.
        UserDefaults::standard().removeObjectForKey(keys::prefSenderAppInfo);
    }
}

TEST_F(AppDelegateTest, StartPollingStoresTheSenderInfoAndPollsTwoSecondsLater) {
    Dictionary info{{"NSApplicationBundleIdentifier", "org.example.velmora"}, {"NSApplicationProcessIdentifier", 77}};
    delegate->handleNotification(command("Orva-X Velmora", "StartPolling", info));
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey(keys::prefSenderAppInfo), info);
    // At 1.9 s the poll is not yet due; the extra 0.1 s reaches exactly 2.0 s.
    advance(1.9);
    EXPECT_EQ(recorder.count(notes::WatcherSetParams), 0u);
    advance(0.1);
    EXPECT_EQ(recorder.count(notes::WatcherSetParams), 1u);
}

// Building the delegate stores prefAppAllowedToRun as false. The first pollAllPaths posts
// WatcherSetParams, opening the gate with the delegate as its object, then WatcherDoPollFolder.
// The second call posts nothing, which leaves two recorded notifications.
TEST_F(AppDelegateTest, OnlyTheFirstPollOpensTheGateAndScans) {
    EXPECT_FALSE(UserDefaults::standard().boolForKey(keys::prefAppAllowedToRun)) << "init closes the run gate";
    EXPECT_TRUE(UserDefaults::standard().hasKey(keys::prefAppAllowedToRun));
    delegate->pollAllPaths();
    delegate->pollAllPaths();
    ASSERT_EQ(recorder.seen.size(), 2u);
    const Notification& setParams = recorder.seen[0];
    EXPECT_EQ(setParams.name, notes::WatcherSetParams);
    EXPECT_EQ(setParams.object.asObject(), delegate) << "the watchers tell the delegate apart by the object";
    EXPECT_EQ(setParams.info(keys::prefAppAllowedToRun), Value(true));
    const Notification& poll = recorder.seen[1];
    EXPECT_EQ(poll.name, notes::WatcherDoPollFolder);
    EXPECT_TRUE(poll.object.asObjectOf<ApplicationDelegateMarker>());
    EXPECT_FALSE(poll.userInfo);
    EXPECT_TRUE(delegate->_isPolling());

    // A later StartPolling keeps the sender's info but polls nothing.
    delegate->handleNotification(command("Orva-X Velmora", "StartPolling", Dictionary{{"k", "v"}}));
    advance(3);
    EXPECT_EQ(recorder.count(notes::WatcherSetParams), 1u);
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey(keys::prefSenderAppInfo), (Dictionary{{"k", "v"}}));
}

// A missing, zero, negative or non-numeric delay falls back to 1 s. A numeric string such as "3"
// is read as 3 s. A huge value is capped at 365 days, which is 31,536,000 s. The progress window
// text gives the exact moment the automatic start will fire.
TEST_F(AppDelegateTest, AutomaticStartWaitsTheStartUpDelay) {
    struct Case {
        Value setting;
        double expected;
    };
    const std::vector<Case> cases = {{Value(), 1.0}, {0, 1.0}, {-4, 1.0}, {"abc", 1.0}, {12.5, 12.5}, {"3", 3.0}, {1e300, 365.0 * 86400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.description());
        UserDefaults::standard().setObject(c.setting, keys::prefDelayAfterStartup);
        auto fresh = make();
        recorder.seen.clear();
        TimePoint launch = clock->now();
        fresh->applicationDidFinishLaunching();
        ASSERT_EQ(recorder.count(notes::UpdateProgressWindowNotification), 1u);
        EXPECT_EQ(recorder.seen[0].info(notes::kIbNSTextField1),
                  Value("Will AutoStart at: " + Value(Date{launch + secondsDuration(c.expected)}).description()));
        // 0.01 s short of the delay nothing has fired; the last 0.01 s reaches it exactly.
        advance(c.expected - 0.01);
        EXPECT_EQ(recorder.count(notes::WatcherSetParams), 0u);
        advance(0.01);
        EXPECT_EQ(recorder.count(notes::WatcherSetParams), 1u);
        EXPECT_TRUE(UserDefaults::standard().hasKey(keys::prefAppAllowedToRun));
    }
}

TEST_F(AppDelegateTest, SpecialQuitAsksAndDeletesOnlyWhenConfirmed) {
    // The log names the button with the alert panel's codes: default 1, alternate 0.
    struct Case {
        std::string button;
        std::size_t deletes;
        const char* logged;
    };
    // Each case pairs a button title with the number of delete requests it should cause and the
    // log line it should leave.
    for (const auto& c : std::vector<Case>{{"NO", 0, "alert returnValue = 1\n"},
                                           {"YES - DELETE Images FOREVER", 1, "alert returnValue = 0\n"}}) {
        SCOPED_TRACE(c.button);
        auto fresh = make();
        fresh->applicationWillFinishLaunching();
        recorder.seen.clear();
        // The window's quit action reaches the special quit through the local centre.
        auto quitting = std::async(std::launch::async, [] {
            NotificationCenter::defaultCenter().post(notes::doSpecialTerminateNotification);
        });
        auto alert = alerts.waitForPendingAlert(10s);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText, "Delete All Images?");
        EXPECT_EQ(alert->informativeText,
                  "Are you sure you want to DELETE ALL Images.\nThis CANNOT be undone!!!\n\nOnly Do This IF You Are "
                  "Completely DONE with this Event!\n\n");
        EXPECT_EQ(alert->buttons, (std::vector<std::string>{"NO", "YES - DELETE Images FOREVER"}));
        // The question never holds the main loop: the post returns while it waits.
        const bool returned = quitting.wait_for(10s) == std::future_status::ready;
        // Answering before the assertion can fail ensures the async future's destructor never
        // waits on a blocked post.
        if (!returned) alerts.answer(alert->alertID, 0);  // nothing stays blocked past the test
        ASSERT_TRUE(returned) << "the main thread waited for the answer";
        // advance(0) runs any pending loop work without moving the clock.
        advance(0);
        EXPECT_FALSE(fresh->isTerminating()) << "nothing happens before the answer";
        ASSERT_TRUE(alerts.answer(alert->alertID, c.button));
        EXPECT_FALSE(fresh->isTerminating()) << "the answer is acted on on the main loop";
        // Stderr is captured only around the loop run that acts on the answer, where the
        // return-value line is logged.
        testing::internal::CaptureStderr();
        advance(0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(recorder.count(notes::notificationDeleteImages), c.deletes);
        EXPECT_TRUE(fresh->isTerminating()) << "both answers quit";
        // The deletion request comes before the watchers are stopped.
        ASSERT_FALSE(recorder.seen.empty());
        // The last recorded notification is the stop-all, so any delete request was posted before
        // it.
        EXPECT_EQ(recorder.seen.back().name, notes::WatcherDoStopAll);
    }
}

// A second terminate posts no second stop-all; the one stop-all has no object and no userInfo.
// After termination the special-quit notification raises no alert, checked with a short 50 ms
// wait.
TEST_F(AppDelegateTest, TerminationStopsTheWatchersOnceAndLetsGoOfObservers) {
    delegate->applicationWillFinishLaunching();
    delegate->terminate();
    delegate->terminate();
    EXPECT_EQ(recorder.count(notes::WatcherDoStopAll), 1u);
    const Notification& stop = recorder.seen.back();
    EXPECT_TRUE(stop.object.isNull());
    EXPECT_FALSE(stop.userInfo);
    // No longer listening for the window's quit action.
    NotificationCenter::defaultCenter().post(notes::doSpecialTerminateNotification);
    EXPECT_TRUE(alerts.pendingAlerts().empty());
    EXPECT_FALSE(alerts.waitForPendingAlert(50ms));
}

// The user's stored true is taken out of the persistent domain at launch, so the registered
// default, false, shows through.
TEST_F(AppDelegateTest, LaunchForgetsTheUsersRemoveOriginalSetting) {
    UserDefaults::standard().registerDefaults(Dictionary{{keys::prefRemoveOriginal, false}});
    UserDefaults::standard().setBool(true, keys::prefRemoveOriginal);
    delegate->applicationWillFinishLaunching();
    EXPECT_FALSE(UserDefaults::standard().persistentDomain().contains(keys::prefRemoveOriginal));
    EXPECT_FALSE(UserDefaults::standard().boolForKey(keys::prefRemoveOriginal));
}

TEST_F(AppDelegateTest, AwakeWritesMenuTitlesAndVersion) {
    delegate->awakeFromNib();
    auto& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.stringForKey(keys::prefAppAbout), "About Orva-VurAdovid...");
    EXPECT_EQ(defaults.stringForKey(keys::prefAppHide), "Hide Orva-VurAdovid...");
    EXPECT_EQ(defaults.stringForKey(keys::prefAppQuit), "Quit Orva-VurAdovid...");
    EXPECT_EQ(defaults.stringForKey(keys::prefAppVersion), "Orva-VurAdovid - v1.0.0");
}

// "~" is expanded to the sandbox HOME only in folder path keys. The number format "~[NNNN]" keeps
// its tilde, and a path that is already absolute is left alone. A missing file, a malformed plist
// or no path at all makes registration fail.
TEST_F(AppDelegateTest, FactoryDefaultsExpandHomeInPathsOnly) {
    auto file = sandbox.writeFile("FactoryDefault.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>prefSittingFolderPath</key><string>~/OrvaVurAdovid/HotFolder</string>
<key>prefDuplicateToFolder1Path</key><string>/srv/Primary</string>
<key>prefSolvikNumberFormat</key><string>~[NNNN]</string>
<key>prefDelayAfterStartup</key><real>2</real>
</dict></plist>)");
    ASSERT_TRUE(AppDelegate::setupFactoryDefaults(file));
    auto& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.stringForKey(keys::prefSittingFolderPath), (sandbox.home() / "OrvaVurAdovid/HotFolder").string());
    EXPECT_EQ(defaults.stringForKey(keys::prefDuplicateToFolder1Path), "/srv/Primary");
    EXPECT_EQ(defaults.stringForKey(keys::prefSolvikNumberFormat), "~[NNNN]");
    EXPECT_EQ(defaults.doubleForKey(keys::prefDelayAfterStartup), 2.0);
    EXPECT_FALSE(defaults.persistentDomain().contains(keys::prefSittingFolderPath))
        << "factory defaults are registered, never written";

    EXPECT_FALSE(AppDelegate::setupFactoryDefaults(sandbox.home() / "missing.plist"));
    EXPECT_FALSE(AppDelegate::setupFactoryDefaults(sandbox.writeFile("bad.plist", "<plist><array>")));
    EXPECT_FALSE(AppDelegate::setupFactoryDefaults(std::nullopt));
}

// With no argument the shipped defaults file is loaded. Each camera folder sits under HOME, and
// only camera 1 is enabled.
TEST_F(AppDelegateTest, ShippedFactoryDefaultsRegister) {
    ASSERT_TRUE(AppDelegate::setupFactoryDefaults());
    auto& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.stringForKey(keys::prefSittingFolderPath),
              (sandbox.home() / "OrvaVurAdovid" / "HotFolder").string());
    EXPECT_TRUE(defaults.boolForKey(keys::prefEnableSittingFolder));
    EXPECT_TRUE(defaults.boolForKey(keys::prefSittingFolderPathAliasDataIsValid));
    EXPECT_FALSE(defaults.boolForKey(keys::prefRemoveOriginal));
    EXPECT_GT(defaults.doubleForKey(keys::prefDelayAfterStartup), 0);
    for (int camera = 1; camera <= keys::kCameraCount; ++camera) {
        SCOPED_TRACE(camera);
        EXPECT_EQ(defaults.stringForKey(keys::prefCameraFolderPath(camera)),
                  (sandbox.home() / "OrvaVurAdovid" / ("Camera" + std::to_string(camera))).string());
        EXPECT_EQ(defaults.boolForKey(keys::prefCameraFolderPathEnable(camera)), camera == 1);
    }
}

} // namespace
} // namespace orva
