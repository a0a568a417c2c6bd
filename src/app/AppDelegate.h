#pragma once
// The application delegate: the order of start-up, the one automatic start of
// polling, the command channel of the controlling application, the special quit
// and the orderly shutdown of every watcher. It does no photo work itself; it
// posts the notifications the watchers act on.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/ApplicationDelegateMarker.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

class AlertBroker;
class PreferenceWindowController1;

class AppDelegate final : public ApplicationDelegateMarker, public std::enable_shared_from_this<AppDelegate> {
public:
    enum class TerminateReply { TerminateNow };

    // --- class operations ---
    // Once per process before the first delegate: factory defaults, old logs.
    static void initialize();
    // Registers the "FactoryDefault" "plist" resource; a leading "~" of a path value
    // becomes the home folder. False (and logged) when there is none to register.
    static bool setupFactoryDefaults();
    static bool setupFactoryDefaults(const std::optional<std::filesystem::path>& resource);

    // init: the delegate with its run gate closed. The loop stands for the main
    // thread; the distributed centre may be null (no command channel).
    static std::shared_ptr<AppDelegate> init(std::shared_ptr<RunLoop> loop, DistributedNotificationCenter* distributed,
                                             AlertBroker& alerts);
    static std::shared_ptr<AppDelegate> init();
    ~AppDelegate() override;

    // How the preference window is made (and loaded) at launch; tests hand in their own.
    using WindowFactory = std::function<std::shared_ptr<PreferenceWindowController1>(AppDelegate& delegate)>;
    void setWindowFactory(WindowFactory factory) { windowFactory_ = std::move(factory); }

    // --- launch ---
    void awakeFromNib();
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();

    // --- commands and polling ---
    void pollAllPaths();
    void handleNotification(const Notification& notification);
    void handleDoTerminateNotification(const Notification& notification);
    // Asks whether to delete all images; the answer (on the main loop) deletes or
    // not, then quits.
    void ibDoSpecialQuit();
    // "Configure": bring the preference window to the front.
    void activateIgnoringOtherApps();

    // --- termination ---
    // Ends the application in order (once; later calls are ignored): asks
    // applicationShouldTerminate, runs applicationWillTerminate, stops the main loop.
    void terminate();
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    [[nodiscard]] bool isTerminating() const { return terminating_; }

    // --- scheduled relaunch and housekeeping (ScheduledRelaunch.cpp, DoneFolderCleaning.cpp) ---
    void convertToNextLaunchCtlDate();
    void removeOldFilesFromDoneFolderInThread();
    void doRelaunchThisApp();

    // --- accessors ---
    [[nodiscard]] bool _isPolling() const { return isPolling_; }
    void set_isPolling(bool value) { isPolling_ = value; }
    [[nodiscard]] bool _allowedToRun() const { return allowedToRun_; }
    void set_allowedToRun(bool value) { allowedToRun_ = value; }
    [[nodiscard]] std::shared_ptr<PreferenceWindowController1> myPrefWindowController() const;
    void setMyPrefWindowController(std::shared_ptr<PreferenceWindowController1> controller);
    [[nodiscard]] const std::shared_ptr<RunLoop>& runLoop() const { return loop_; }
    [[nodiscard]] std::string description() const override;

private:
    AppDelegate(std::shared_ptr<RunLoop> loop, DistributedNotificationCenter* distributed, AlertBroker& alerts);
    void logEntry(const char* operation) const;
    void finishSpecialQuit(int button);
    // Runs the work on the main loop later, if the delegate still exists then.
    std::shared_ptr<Timer> performAfterDelay(double seconds, void (AppDelegate::*method)());

    std::shared_ptr<RunLoop> loop_;
    DistributedNotificationCenter* distributed_;
    AlertBroker& alerts_;
    WindowFactory windowFactory_;
    bool isPolling_ = false;
    bool allowedToRun_ = false;
    bool terminating_ = false;
    std::shared_ptr<PreferenceWindowController1> prefWindowController_;
    std::optional<NotificationCenter::Token> terminateObserver_;
    std::optional<DistributedNotificationCenter::Token> commandObserver_;
    std::shared_ptr<Timer> relaunchTimer_;  // the daily relaunch (ScheduledRelaunch.cpp)
};

} // namespace orva
