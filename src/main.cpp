// The station's entry: build the application, run its launch stages and the
// main run loop until it is told to quit.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/AppDelegate.h"
#include "app/ScheduledRelaunch.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/TerminationSignals.h"
#include "platform/Vips.h"
#include "ui/AlertBroker.h"
#include "ui/PageServer.h"
#include "ui/PreferenceWindowController1.h"

int main() {
    using namespace orva;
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
    auto& distributed = DistributedNotificationCenter::defaultCenter();
    AlertBroker::shared().connectTo(distributed);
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
    loop->run();
    page->stop();

    platformLog("Quit.");
    std::fflush(nullptr);
    // Threads of the watchers may still be finishing a file; every file operation
    // is safe to cut short, and running static destructors under them is not.
    std::_Exit(0);
}
