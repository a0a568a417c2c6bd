#pragma once
// The preference window as a web page: an embedded HTTP server that serves the
// page (web/), its sounds, the preference bindings (GET/PUT /api/defaults/KEY),
// the window's actions, the folder chooser, thumbnails, alerts and the live state
// as Server-Sent Events (/api/events).
//
// Other parts of the station add routes through routes() before start(); every
// route passes the same access checks (PageAccess.h).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "ui/AlertBroker.h"
#include "ui/PageEvents.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace orva {

class PreferenceWindowController1;
class ThumbnailWorker;

class PageServer final : public std::enable_shared_from_this<PageServer> {
public:
    struct Settings {
        std::string address = "127.0.0.1";
        int port = 8470;  // 0: any free port
        std::string token;
        std::filesystem::path pageDir;    // the page's files
        std::filesystem::path soundsDir;  // the lock sounds
    };
    // From the preferences and the program's bundle.
    [[nodiscard]] static Settings settingsFromPreferences();

    static std::shared_ptr<PageServer> create(Settings settings, AlertBroker& alerts,
                                              std::shared_ptr<RunLoop> mainLoop = RunLoop::main());
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Binds (the configured port, else the next free one), starts serving and
    // follows the station's notifications. False, with the reason logged, when
    // the address is refused or nothing could be bound.
    bool start();
    // Ends every event stream, stops serving and joins the server thread.
    void stop();

    // The window whose rows and actions the page shows; until it is attached the
    // page shows the progress line and alerts only.
    void attachWindow(const std::shared_ptr<PreferenceWindowController1>& window);
    // Logs the page's address; opens it with xdg-open when a display is there and
    // no page is open yet, else asks the open pages to come forward.
    void present();

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:8470/"
    [[nodiscard]] std::string url() const;
    [[nodiscard]] PageEventHub& events() { return events_; }
    // For routes of other parts (health, printer status); register before start().
    [[nodiscard]] httplib::Server& routes() { return *http_; }

private:
    PageServer(Settings settings, AlertBroker& alerts, std::shared_ptr<RunLoop> mainLoop);

    void installAccessCheck();
    void installPageRoutes();    // PageServer.cpp: page files, sounds, events
    void installStateRoutes();   // PageApi.cpp: state, bindings, alerts
    void installActionRoutes();  // PageApi.cpp: window and row actions, chooser
    void installImageRoutes();   // PageApi.cpp: thumbnails and slideshow images
    void observeStation();
    void publish(const std::string& name, const nlohmann::json& data);

    [[nodiscard]] nlohmann::json stateJson() const;
    [[nodiscard]] nlohmann::json windowJson() const;
    [[nodiscard]] std::shared_ptr<PreferenceWindowController1> window() const;
    // Runs the work on the main loop and waits for it at most `timeout`; false
    // when it did not run in time (the main loop is held, by an alert perhaps).
    bool onMainThread(const std::function<void()>& work,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    Settings settings_;
    AlertBroker& alerts_;
    std::shared_ptr<RunLoop> mainLoop_;
    std::unique_ptr<httplib::Server> http_;
    PageEventHub events_;
    std::shared_ptr<ThumbnailWorker> thumbnails_;
    std::thread thread_;
    int port_ = 0;
    bool started_ = false;
    std::atomic<bool> listenEnded_{false};
    mutable std::mutex windowMutex_;
    std::weak_ptr<PreferenceWindowController1> window_;
    std::optional<AlertBroker::Token> alertListener_;
    // The status strip: photos printed since start and the last alert.
    std::atomic<long long> printed_{0};
    mutable std::mutex statusMutex_;
    std::string lastError_;
    std::vector<NotificationCenter::Token> observers_;
};

} // namespace orva
