// The station's entry: build the application, run its launch stages and the
// main run loop until it is told to quit.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/ScheduledRelaunch.h"
#include "app/StationStatus.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/InstanceLock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "platform/Vips.h"
#include "support/PrinterMonitor.h"
#include "ui/AlertBroker.h"
#include "ui/PageServer.h"
#include "ui/PreferenceWindowController1.h"

int main() {
    using namespace orva;
    // Before anything reads or writes the preferences: a second station on the
    // same account would renumber, double and overwrite the first one's work.
    auto instance = InstanceLock::acquire(paths::instanceLockFile());
    if (instance.heldByAnother) {
        const std::string holder = instance.holder ? " (pid " + std::to_string(*instance.holder) + ")" : "";
        platformLog("Another Orva-VurAdovid is already running for this user%s; this one quits. Reach the running "
                    "one with: orva-notify post myNotification senderApp=\"Orva-X Velmora\" notificationMessage=...",
                    holder.c_str());
        return 3;
    }
    if (!instance.lock) platformLog("Running without the one-station lock: %s", instance.error.c_str());

    auto loop = RunLoop::main();
    // Filled once the delegate exists; read only on the main thread.
    auto running = std::make_shared<std::weak_ptr<AppDelegate>>();
    // First, before any thread exists: SIGTERM and SIGINT quit like "quit" does.
    installTerminationHandler([loop, running](int signal) {
        platformLog("Received %s: quitting", signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "a signal");
        // An alert the main thread waits on gets its harmless default answer, so
        // the quit below can run.
        AlertBroker::shared().answerAllWithDefaultAndStop();
        loop->perform([running] {
            if (auto delegate = running->lock()) delegate->terminate();
            else std::_Exit(0);  // still starting: nothing to stop yet
        });
    });
    ensureVipsStarted();

    AppDelegate::initialize();
    // Hand edits of the preferences file while the station runs are taken in, not overwritten.
    UserDefaults::standard().watchFile(loop);
    auto& distributed = DistributedNotificationCenter::defaultCenter();
    AlertBroker::shared().connectTo(distributed);
    answerStatusRequests(distributed);
    auto delegate = AppDelegate::init(loop, &distributed, AlertBroker::shared());
    *running = delegate;
    // The page is up before the window is built, so an alert raised while the
    // rows are set up can already be answered there.
    auto page = PageServer::create(PageServer::settingsFromPreferences(), AlertBroker::shared(), loop);
    page->start();
    delegate->setWindowFactory([page](AppDelegate& app) {
        auto window = PreferenceWindowController1::initWithWindowNibName("PreferenceWindow", AlertBroker::shared(),
                                                                         app.runLoop());
        window->awakeFromNib();
        std::weak_ptr<AppDelegate> weakApp = app.shared_from_this();
        window->setRelaunchAction([weakApp] {
            if (auto self = weakApp.lock()) relaunch(Value(), *self);
        });
        window->setShowAction([page] { page->present(); });
        page->attachWindow(window);
        return window;
    });
    delegate->awakeFromNib();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    PrinterMonitor::shared().startChecking(loop);
    loop->run();
    page->stop();
    PrinterMonitor::shared().stopChecking();

    platformLog("Quit.");
    std::fflush(nullptr);
    // Threads of the watchers may still be finishing a file; every file operation
    // is safe to cut short, and running static destructors under them is not.
    std::_Exit(exitStatusAfterQuit());
}
