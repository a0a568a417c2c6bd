/*
 * Drives the application's life cycle. Factory defaults are registered and old logs pruned in the
 * class-level initialize; init closes the run gate; and launch wires two notification observers
 * and the preference window. After launch, the first pollAllPaths runs after a configurable delay,
 * and later polls come from StartPolling commands sent over the distributed center by the accepted
 * sender. Polling and deletion are done by whoever receives the posted notifications, not here.
 * Quitting, whether by command or through the special-quit alert, goes through terminate, which
 * terminating_ lets run once: it stops the watchers, drops the observers and the window, then
 * stops the run loop.
 */
#include "app/AppDelegate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "support/QNLogFileManager.h"
#include "support/ScriptRunner.h"
#include "ui/AlertBroker.h"
#include "ui/PreferenceWindowController1.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// A missing value matches nothing.
bool equalsIgnoringCase(const std::string* a, const char* b) { return a && orva::equalsIgnoringCase(*a, b); }

constexpr const char* kSpecialQuitMessage = "Delete All Images?";
constexpr const char* kSpecialQuitInformative =
    "Are you sure you want to DELETE ALL Images.\nThis CANNOT be undone!!!\n\nOnly Do This IF You Are Completely "
    "DONE with this Event!\n\n";
// The alert reports this first title as button 0 and the delete choice as button 1;
// finishSpecialQuit relies on that order.
constexpr const char* kSpecialQuitDefault = "NO";
constexpr const char* kSpecialQuitAlternate = "YES - DELETE Images FOREVER";

} // namespace

// --- class operations ---

void AppDelegate::initialize() {
    setupFactoryDefaults();
    // Runs after the defaults are registered, so the factory value for the days setting applies
    // when no other value is set.
    QNLogFileManager::deleteOldLogsOlderThanDays(UserDefaults::standard().integerForKey(keys::prefDaysToSaveLogs));
}

bool AppDelegate::setupFactoryDefaults() {
    return setupFactoryDefaults(Bundle::main().pathForResource("FactoryDefault", "plist"));
}

bool AppDelegate::setupFactoryDefaults(const std::optional<fs::path>& resource) {
    std::optional<Value> contents;
    if (resource) contents = plist::readFile(*resource);
    // A missing resource, an unreadable file, or a top level that is not a dictionary registers
    // nothing and returns false.
    if (!contents || !contents->asDictionary()) {
        platformLog("userDefaultsValuesDict == NIL!!!!");
        return false;
    }
    // Path values may start with "~" so that one file serves every user; the store expands them.
    const Dictionary& defaults = *contents->asDictionary();
    platformLog("About to register factory default dictionary:\n%s\n\n", Value(defaults).description().c_str());
    UserDefaults::standard().registerDefaults(defaults);
    return true;
}

// --- creation ---

AppDelegate::AppDelegate(std::shared_ptr<RunLoop> loop, DistributedNotificationCenter* distributed,
                         AlertBroker& alerts)
    : loop_(std::move(loop)), distributed_(distributed), alerts_(alerts) {
    // The factory is only stored here; applicationWillFinishLaunching calls it once the delegate
    // is fully built. The controller's awakeFromNib runs before it is handed back.
    windowFactory_ = [](AppDelegate& delegate) {
        auto controller =
            PreferenceWindowController1::initWithWindowNibName("PreferenceWindow", delegate.alerts_, delegate.loop_);
        controller->awakeFromNib();
        return controller;
    };
}

std::shared_ptr<AppDelegate> AppDelegate::init(std::shared_ptr<RunLoop> loop,
                                               DistributedNotificationCenter* distributed, AlertBroker& alerts) {
    // Owned by a shared_ptr from the start, because performAfterDelay and the observer setup call
    // shared_from_this, which needs an owning shared_ptr.
    auto delegate = std::shared_ptr<AppDelegate>(new AppDelegate(std::move(loop), distributed, alerts));
    delegate->logEntry("init");
    // Every launch starts with the run gate closed until the first poll opens it.
    delegate->set_isPolling(false);
    delegate->set_allowedToRun(false);
    // The stored setting is written false on every launch rather than keeping the previous run's
    // value.
    UserDefaults::standard().setBool(delegate->_allowedToRun(), keys::prefAppAllowedToRun);
    return delegate;
}

std::shared_ptr<AppDelegate> AppDelegate::init() {
    return init(RunLoop::main(), &DistributedNotificationCenter::defaultCenter(), AlertBroker::shared());
}

AppDelegate::~AppDelegate() {
    // Removes only the observers still held, which happens when the delegate goes away without
    // applicationWillTerminate having run.
    if (terminateObserver_) NotificationCenter::defaultCenter().removeObserver(*terminateObserver_);
    if (commandObserver_ && distributed_) distributed_->removeObserver(*commandObserver_);
}

std::string AppDelegate::description() const {
    char text[64];
    // The "%p" form of a pointer fits easily in 64 characters.
    std::snprintf(text, sizeof text, "<AppDelegate: %p>", static_cast<const void*>(this));
    return text;
}

void AppDelegate::logEntry(const char* operation) const {
    platformLog("Inside %s => %s...", description().c_str(), operation);
}

std::shared_ptr<Timer> AppDelegate::performAfterDelay(double seconds, void (AppDelegate::*method)()) {
    // The timer holds only a weak reference, so a delegate released before the delay ends is not
    // kept alive, and the call is dropped.
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    return loop_->performAfterDelay(seconds, [weak, method] {
        if (auto self = weak.lock()) ((*self).*method)();
    });
}

std::shared_ptr<PreferenceWindowController1> AppDelegate::myPrefWindowController() const {
    return prefWindowController_;
}

void AppDelegate::setMyPrefWindowController(std::shared_ptr<PreferenceWindowController1> controller) {
    prefWindowController_ = std::move(controller);
}

// --- launch ---

void AppDelegate::awakeFromNib() {
    logEntry("awakeFromNib");
    auto& defaults = UserDefaults::standard();
    const Bundle& bundle = Bundle::main();
    std::optional<std::string> name = bundle.objectForInfoDictionaryKey("CFBundleDisplayName").stringValue();
    // Falls back to CFBundleName when the display name is missing or empty. An empty fallback
    // counts as no name, and the About, Hide and Quit titles are left unchanged.
    if (!name || name->empty()) name = bundle.objectForInfoDictionaryKey("CFBundleName").stringValue();
    if (name && name->empty()) name.reset();
    if (name) {
        defaults.setString("About " + *name + "...", keys::prefAppAbout);
        defaults.setString("Hide " + *name + "...", keys::prefAppHide);
        defaults.setString("Quit " + *name + "...", keys::prefAppQuit);
    }
    std::string version = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString").stringValue().value_or("");
    // For example, name "Orva" and version "2.1" give "Orva - v2.1". With no name, only the
    // version is stored, which may be empty.
    defaults.setString(name ? *name + " - v" + version : version, keys::prefAppVersion);
    // Where the print script was found, for the preference window to show.
    if (auto script = getFoundPathToItem("printToCups.sh")) {
        defaults.setString(*script, keys::prefPathToCupsScriptFile);
    } else {
        // Removing the key, rather than leaving it, keeps a path from an earlier launch from being
        // shown once the script is no longer found.
        defaults.removeObjectForKey(keys::prefPathToCupsScriptFile);
    }
}

void AppDelegate::applicationWillFinishLaunching() {
    logEntry("applicationWillFinishLaunching");
    // 1. Originals always go to the Done folder unless the factory default says otherwise.
    UserDefaults::standard().removeObjectForKey(keys::prefRemoveOriginal);
    platformLog("Forcing key prefRemoveOriginal = NO... always moving to done folder instead...");

    // 2. The command channel of the controlling application.
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    // The token checks make a repeated call register nothing new. Each handler captures only a
    // weak reference, so neither center keeps the delegate alive.
    if (distributed_ && !commandObserver_) {
        commandObserver_ = distributed_->addObserver(shared_from_this(), notes::myNotification,
                                                     [weak](const Notification& notification) {
                                                         if (auto self = weak.lock()) self->handleNotification(notification);
                                                     });
    }

    // 3. The preference window's quit action.
    if (!terminateObserver_) {
        terminateObserver_ = NotificationCenter::defaultCenter().addObserver(
            shared_from_this(), notes::doSpecialTerminateNotification, [weak](const Notification& notification) {
                if (auto self = weak.lock()) self->handleDoTerminateNotification(notification);
            });
    }

    // 4. The preference window; loading it creates the camera rows with their
    // watchers and the folder rows, the hot folder's with the processing watcher.
    if (!prefWindowController_ && windowFactory_) {
        setMyPrefWindowController(windowFactory_(*this));
        // The window is shown as soon as it is created during launch.
        if (prefWindowController_) prefWindowController_->showWindow();
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    logEntry("applicationDidFinishLaunching");
    double delay = UserDefaults::standard().doubleForKey(keys::prefDelayAfterStartup);
    if (!(delay > 0)) delay = 1.0;  // also catches a value that is not a number
    // A year at most: beyond that the date arithmetic would overflow.
    constexpr double kLongestDelay = 365.0 * 86400.0;
    // For example, a setting of 1e9 seconds is cut to 31,536,000 seconds.
    if (delay > kLongestDelay) {
        platformLog("prefDelayAfterStartup = %g seconds is too long; waiting %g seconds instead", delay, kLongestDelay);
        delay = kLongestDelay;
    }
    // The start time shown in the progress window is the loop clock's current time plus the
    // clamped delay.
    TimePoint autoStart = loop_->clock()->now() + secondsDuration(delay);
    NotificationCenter::defaultCenter().post(
        notes::UpdateProgressWindowNotification, {},
        Dictionary{{notes::kIbNSTextField1, "Will AutoStart at: " + Value(Date{autoStart}).description()}});
    performAfterDelay(delay, &AppDelegate::pollAllPaths);
    convertToNextLaunchCtlDate();
    // Old files in the Done folder are cleared 5 seconds after launch, independently of the poll
    // delay.
    performAfterDelay(5.0, &AppDelegate::removeOldFilesFromDoneFolderInThread);
}

// --- commands and polling ---

void AppDelegate::pollAllPaths() {
    // Returns early while isPolling_ is true, so a StartPolling command arriving during a poll
    // does not post a second pair of watcher notifications.
    if (isPolling_) {
        platformLog("Inside %s => %s...Another Polling still in progress...", description().c_str(), "pollAllPaths");
        return;
    }
    logEntry("pollAllPaths");
    isPolling_ = true;
    auto& center = NotificationCenter::defaultCenter();
    // The allowed-to-run parameter is posted first, so that the poll request which follows finds
    // the gate open.
    center.post(notes::WatcherSetParams, Value(shared_from_this()), Dictionary{{keys::prefAppAllowedToRun, true}});
    center.post(notes::WatcherDoPollFolder, Value(shared_from_this()));
}

void AppDelegate::handleNotification(const Notification& notification) {
    platformLog("Inside %s => %s...with notification: %s]", description().c_str(), "handleNotification",
                notification.description().c_str());
    platformLog("User Info = %s",
                notification.userInfo ? Value(*notification.userInfo).description().c_str() : "(null)");
    const std::string* sender = notification.info(notes::kSenderApp).asString();
    const std::string* message = notification.info(notes::kNotificationMessage).asString();
    // A missing sender, or any sender other than the accepted one, is ignored. Messages match
    // regardless of case, and unknown messages do nothing.
    if (!equalsIgnoringCase(sender, notes::kAcceptedSender)) return;
    if (equalsIgnoringCase(message, "Configure")) {
        activateIgnoringOtherApps();
    } else if (equalsIgnoringCase(message, "quit")) {
        terminate();
    } else if (equalsIgnoringCase(message, "StartPolling")) {
        // Stores whatever sender info came with the command, even when it is absent, then polls
        // after 2 seconds.
        UserDefaults::standard().setObject(notification.info(notes::kSenderAppInfo), keys::prefSenderAppInfo);
        performAfterDelay(2.0, &AppDelegate::pollAllPaths);
    }
}

void AppDelegate::activateIgnoringOtherApps() {
    logEntry("activateIgnoringOtherApps");
    if (prefWindowController_) prefWindowController_->showWindow();
}

void AppDelegate::handleDoTerminateNotification(const Notification&) {
    logEntry("handleDoTerminateNotification");
    ibDoSpecialQuit();
}

void AppDelegate::ibDoSpecialQuit() {
    logEntry("ibDoSpecialQuit");
    // The main loop goes on while the question waits: photos keep flowing until
    // someone answers. The answer is acted on back on the main loop.
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    alerts_.showAlert(kSpecialQuitMessage, kSpecialQuitInformative, {kSpecialQuitDefault, kSpecialQuitAlternate},
                      [weak, loop = loop_](int button) {
                          // The weak reference drops the answer if the delegate has been released
                          // while the alert was open.
                          loop->perform([weak, button] {
                              if (auto self = weak.lock()) self->finishSpecialQuit(button);
                          });
                      });
}

void AppDelegate::finishSpecialQuit(int button) {
    // Logged with the alert panel's return codes: default button 1, alternate 0, other -1.
    const int returnValue = button == 0 ? 1 : button == 1 ? 0 : -1;
    platformLog("alert returnValue = %i", returnValue);
    if (returnValue == 0) {
        // Synchronous: the processing watcher has removed the originals when this returns.
        NotificationCenter::defaultCenter().post(notes::notificationDeleteImages);
    }
    // The application quits whichever button was chosen.
    terminate();
}

// --- termination ---

void AppDelegate::terminate() {
    if (terminating_) {
        platformLog("Inside %s => %s...already terminating", description().c_str(), "terminate");
        return;
    }
    logEntry("terminate");
    // A reply other than TerminateNow would leave terminating_ false so a later call could try
    // again; as written, the reply is always TerminateNow.
    if (applicationShouldTerminate() != TerminateReply::TerminateNow) return;
    // Set before teardown, so any terminate call triggered while the watchers stop returns at the
    // guard above.
    terminating_ = true;
    applicationWillTerminate();
    loop_->stop();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    logEntry("applicationShouldTerminate");
    return TerminateReply::TerminateNow;
}

void AppDelegate::applicationWillTerminate() {
    logEntry("applicationWillTerminate");
    platformLog("Inside %s => %s...Posting %s", description().c_str(), "applicationWillTerminate",
                notes::WatcherDoStopAll);
    // The watchers are stopped first, while the window controller and the observers still exist.
    NotificationCenter::defaultCenter().post(notes::WatcherDoStopAll);
    setMyPrefWindowController(nullptr);
    if (terminateObserver_) NotificationCenter::defaultCenter().removeObserver(*terminateObserver_);
    NotificationCenter::defaultCenter().removeObserversOwnedBy(this);
    // The tokens are reset so the destructor does not remove these observers a second time.
    terminateObserver_.reset();
    if (distributed_) {
        if (commandObserver_) distributed_->removeObserver(*commandObserver_);
        distributed_->removeObserversOwnedBy(this);
    }
    commandObserver_.reset();
}

} // namespace orva
