/*
 * Runs the embedded HTTP server behind the preference page: it serves the page's files and sounds,
 * streams live station state as Server-Sent Events, and turns station alerts and notifications
 * into events for the open pages. create() builds the server, wires the thumbnail worker and
 * installs the access check and every route group; start() then binds, subscribes to the station
 * and runs the listen loop on a thread of its own; stop() detaches from the station and shuts all
 * of this down. Each request passes the pre-routing access check before any route. Station news
 * reaches the pages only through publish(), and each station callback holds the server weakly.
 */
#include "ui/PageServer.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/Bundle.h"
#include "platform/DesktopNotification.h"
#include "platform/Log.h"
#include "platform/Task.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "ui/PageAccess.h"
#include "ui/PreferenceCatalogue.h"
#include "ui/PreferenceWindowController1.h"
#include "ui/ThumbnailWorker.h"
#include "watch/WatcherNSObject.h"

namespace orva {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Enough workers for many open pages, each holding one for its event stream,
// with room left for every other request.
constexpr std::size_t kWorkers = 64;
// Ports tried after the configured one when it is taken.
constexpr int kPortsToTry = 20;
// How long an event stream waits for news before it checks the connection.
constexpr auto kEventWait = std::chrono::milliseconds(250);
// With 250 ms waits, an idle stream writes a keep-alive comment every 40 × 250 ms = 10 seconds.
constexpr int kWaitsPerKeepAlive = 40;

// Reads in binary so images and sounds come back byte for byte; nothing when the file cannot be
// opened.
std::optional<std::string> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Chosen by extension only; anything not listed goes out as application/octet-stream.
const char* contentTypeFor(const std::string& name) {
    const std::string extension = fs::path(name).extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".png") return "image/png";
    if (extension == ".wav") return "audio/wav";
    if (extension == ".ogg") return "audio/ogg";
    return "application/octet-stream";
}

// Splits the Cookie header on ';' and trims leading spaces. For "a=1; orva_token=xyz" the first
// pair "a=1" does not match, the second becomes "orva_token=xyz" and "xyz" is returned. Matching
// "name=" as a prefix keeps "orva_token2=..." from matching.
std::optional<std::string> cookieValue(const httplib::Request& request, const std::string& name) {
    const std::string cookies = request.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        std::string pair = cookies.substr(at, end == std::string::npos ? std::string::npos : end - at);
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

// The header wins over the query parameter, which wins over the cookie; the first one present is
// used, even when empty.
std::optional<std::string> presentedToken(const httplib::Request& request) {
    if (request.has_header("X-Orva-Token")) return request.get_header_value("X-Orva-Token");
    if (request.has_param("token")) return request.get_param_value("token");
    return cookieValue(request, "orva_token");
}

} // namespace

PageServer::Settings PageServer::settingsFromPreferences() {
    auto& defaults = UserDefaults::standard();
    Settings settings;
    settings.address = defaults.stringForKey(keys::prefPageServerAddress).value_or("127.0.0.1");
    if (settings.address.empty()) settings.address = "127.0.0.1";
    settings.port = defaults.hasKey(keys::prefPageServerPort)
                        ? static_cast<int>(defaults.integerForKey(keys::prefPageServerPort))
                        : 8470;
    settings.token = defaults.stringForKey(keys::prefPageServerAccessToken).value_or("");
    settings.pageDir = Bundle::main().pageDir();
    settings.soundsDir = Bundle::main().resourceDir() / "sounds";
    return settings;
}

PageServer::PageServer(Settings settings, AlertBroker& alerts, std::shared_ptr<RunLoop> mainLoop)
    : settings_(std::move(settings)), alerts_(alerts), mainLoop_(std::move(mainLoop)),
      http_(std::make_unique<httplib::Server>()) {
    // Each open event stream keeps one worker for as long as it lasts, so the pool size bounds how
    // many pages can stream at once.
    http_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // An idle browser connection must not hold up stop().
    http_->set_keep_alive_timeout(1);
    // Request bodies are limited to 1 MiB.
    http_->set_payload_max_length(1 << 20);
    // The library's default is SO_REUSEPORT, which lets a second station bind the
    // same port and take half of the first one's pages: plain SO_REUSEADDR only.
    http_->set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

std::shared_ptr<PageServer> PageServer::create(Settings settings, AlertBroker& alerts, std::shared_ptr<RunLoop> mainLoop) {
    // The constructor is private, so make_shared cannot reach it.
    auto server = std::shared_ptr<PageServer>(new PageServer(std::move(settings), alerts, std::move(mainLoop)));
    std::weak_ptr<PageServer> weak = server;
    // The worker holds the server only weakly, so it never keeps the server alive; thumbnails
    // finished after the server is gone are dropped.
    server->thumbnails_ = std::make_shared<ThumbnailWorker>([weak](std::uint64_t id, const std::string& imagePath) {
        if (auto self = weak.lock())
            self->publish("thumbnail", {{"url", "/api/thumbnails/" + std::to_string(id)}, {"imagePath", imagePath}});
    });
    // The access check and all routes are installed here, before start(), as the server requires.
    server->installAccessCheck();
    server->installPageRoutes();
    server->installStateRoutes();
    server->installActionRoutes();
    server->installImageRoutes();
    return server;
}

PageServer::~PageServer() { stop(); }

std::string PageServer::url() const {
    const bool v6 = settings_.address.find(':') != std::string::npos;
    std::string host = settings_.address == "0.0.0.0" || settings_.address == "::" ? "127.0.0.1" : settings_.address;
    if (v6 && host == settings_.address) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

bool PageServer::start() {
    // Calling start() again while running does nothing and reports success.
    if (started_) return true;
    if (auto refusal = listenRefusal(settings_.address, settings_.token)) {
        platformLog("Preference page NOT started: %s", refusal->c_str());
        return false;
    }
    if (settings_.port == 0) {
        // Port 0 lets the system choose; the chosen port is checked below like any other.
        port_ = http_->bind_to_any_port(settings_.address);
    } else {
        // Tries up to kPortsToTry ports without passing 65535: with 8470 taken it goes on to 8471,
        // up to 8489, and stops at the first that binds.
        for (int port = settings_.port; port < settings_.port + kPortsToTry && port <= 65535; ++port) {
            if (http_->bind_to_port(settings_.address, port)) {
                port_ = port;
                break;
            }
            platformLog("Preference page: port %d on %s is taken; trying the next", port, settings_.address.c_str());
        }
    }
    if (port_ <= 0) {
        platformLog("Preference page NOT started: nothing could be bound on %s from port %d", settings_.address.c_str(),
                    settings_.port);
        return false;
    }
    // Set before the listen thread starts so that stop() stops the server even if start() is still
    // waiting below.
    started_ = true;
    observeStation();
    thread_ = std::thread([this] {
        http_->listen_after_bind();
        // Set whether the loop ended normally or failed to start, so the wait below cannot spin
        // for ever.
        listenEnded_ = true;
    });
    // The server drops a stop that comes before its loop has begun, and the join in
    // stop() would then wait for ever: return only once it listens (or gave up).
    while (!http_->is_running() && !listenEnded_) std::this_thread::yield();
    platformLog("Preference page at %s", url().c_str());
    return true;
}

void PageServer::stop() {
    // Station callbacks are detached first, so no news arrives while the hub and the server shut
    // down.
    if (alertListener_) alerts_.removeListener(*alertListener_);
    alertListener_.reset();
    for (auto token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
    // First the event streams, which would otherwise keep their workers busy.
    events_.stop();
    // The worker's callback publishes into the hub, so it is stopped together with the streams and
    // before the server.
    if (thumbnails_) thumbnails_->stop();
    if (started_) http_->stop();
    // The listen thread ends once http_->stop() returns it from listen_after_bind.
    if (thread_.joinable()) thread_.join();
    started_ = false;
    listenEnded_ = false;
}

void PageServer::attachWindow(const std::shared_ptr<PreferenceWindowController1>& window) {
    {
        std::lock_guard lock(windowMutex_);
        window_ = window;
    }
    // The open pages are told to fetch the whole state again, since the window's rows and actions
    // are now there to show.
    publish("resync", json::object());
}

std::shared_ptr<PreferenceWindowController1> PageServer::window() const {
    std::lock_guard lock(windowMutex_);
    // Nothing once the window has been released.
    return window_.lock();
}

void PageServer::present() {
    if (!started_) return;
    platformLog("Preference page at %s", url().c_str());
    // An open page is only asked to come forward, so a second browser tab is not opened.
    if (events_.subscriberCount() > 0) {
        publish("raise", json::object());
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // xdg-open runs only when an X11 or Wayland display is set and not empty; its output is
    // discarded.
    if ((display && *display) || (wayland && *wayland)) {
        TaskOptions options;
        options.standardOutput = TaskOptions::Stream::Null;
        options.standardError = TaskOptions::Stream::Null;
        Task::launch("xdg-open", {url()}, options);
    }
}

// dump() without indentation gives one line of JSON, as an SSE data field needs.
void PageServer::publish(const std::string& name, const json& data) { events_.publish(name, data.dump()); }

// The promise is shared with the queued work, so set_value stays valid after a timeout. Timing out
// does not cancel the work: it still runs later on the main loop, and the caller only learns it
// was not done in time.
bool PageServer::onMainThread(const std::function<void()>& work, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    mainLoop_->perform([work, done] {
        work();
        done->set_value();
    });
    return finished.wait_for(timeout) == std::future_status::ready;
}

void PageServer::installAccessCheck() {
    // Returning Unhandled lets routing go on to the matching route; Handled ends the request here
    // with the 403 body.
    http_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        PageRequest facts{request.method, request.remote_addr, std::nullopt, std::nullopt, presentedToken(request)};
        if (request.has_header("Host")) facts.host = request.get_header_value("Host");
        if (request.has_header("Origin")) facts.origin = request.get_header_value("Origin");
        const auto verdict = checkPageRequest(facts, settings_.address, settings_.token);
        if (verdict == PageAccessVerdict::Allowed) {
            // A page opened with ?token= keeps it as a cookie for its streams and images.
            if (request.has_param("token") && !settings_.token.empty())
                response.set_header("Set-Cookie", "orva_token=" + request.get_param_value("token") +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
            return httplib::Server::HandlerResponse::Unhandled;
        }
        platformLog("Preference page: refused %s %s from %s: %s", request.method.c_str(), request.path.c_str(),
                    request.remote_addr.c_str(), describeVerdict(verdict));
        response.status = 403;
        response.set_content(json{{"error", describeVerdict(verdict)}}.dump(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
}

void PageServer::installPageRoutes() {
    // Files by plain name only: no folder part can be named, so nothing outside
    // the page's folder (or the sounds folder) can be reached.
    auto serveFrom = [](const fs::path& folder, const std::string& name, httplib::Response& response) {
        auto contents = readWholeFile(folder / name);
        if (!contents) {
            response.status = 404;
            return;
        }
        response.set_header("Cache-Control", "no-cache");
        response.set_content(*contents, contentTypeFor(name));
    };
    http_->Get("/", [this, serveFrom](const httplib::Request&, httplib::Response& response) {
        serveFrom(settings_.pageDir, "index.html", response);
    });
    http_->Get("/slideshow", [this, serveFrom](const httplib::Request&, httplib::Response& response) {
        serveFrom(settings_.pageDir, "slideshow.html", response);
    });
    // The name is only letters, digits, '_' and '-' plus one listed extension; without a slash or
    // a second dot it cannot leave the page's folder. matches[1] is that name.
    http_->Get(R"(/([A-Za-z0-9_-]+\.(?:html|js|css|svg|png)))",
               [this, serveFrom](const httplib::Request& request, httplib::Response& response) {
                   serveFrom(settings_.pageDir, request.matches[1], response);
               });
    http_->Get(R"(/sounds/([A-Za-z0-9_-]+\.(?:wav|ogg)))",
               [this, serveFrom](const httplib::Request& request, httplib::Response& response) {
                   serveFrom(settings_.soundsDir, request.matches[1], response);
               });

    http_->Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
        // The subscription lives in the provider's capture, so it ends when the library drops the
        // provider after the stream closes.
        auto subscription = events_.subscribe();
        response.set_header("Cache-Control", "no-cache");
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider(
            "text/event-stream", [subscription, greeted = false, idle = 0](std::size_t, httplib::DataSink& sink) mutable {
                // Checked first, so a stream ends at once after the hub stops instead of waiting
                // another 250 ms.
                if (subscription->stopped()) {
                    sink.done();
                    return true;
                }
                std::string text;
                if (!greeted) {
                    greeted = true;
                    text = "retry: 1000\n: connected\n\n";
                } else if (auto event = subscription->next(kEventWait)) {
                    idle = 0;
                    text = event->wireText();
                } else if (subscription->stopped()) {
                    sink.done();
                    return true;
                } else if (++idle >= kWaitsPerKeepAlive) {
                    // Writing is how a page that went away is noticed.
                    idle = 0;
                    text = ": keep-alive\n\n";
                } else {
                    return true;
                }
                return sink.write(text.data(), text.size());
            });
    });
}

void PageServer::observeStation() {
    // Callbacks hold the server weakly and do nothing once it is gone.
    std::weak_ptr<PageServer> weak = weak_from_this();
    // An answer means an alert was closed; otherwise it is a new alert, which also becomes the
    // last error under statusMutex_ and a desktop notification.
    alertListener_ = alerts_.addListener([weak](const Alert& alert, std::optional<int> answer) {
        auto self = weak.lock();
        if (!self) return;
        if (answer) {
            self->publish("alertClosed", {{"alertID", alert.alertID}, {"answer", *answer}});
            return;
        }
        {
            std::lock_guard lock(self->statusMutex_);
            self->lastError_ = alert.messageText + " " + alert.informativeText;
        }
        self->publish("alert", jsonFromValue(Value(alert.asDictionary())));
        sendDesktopNotification(alert.messageText, alert.informativeText);
    });

    auto& center = NotificationCenter::defaultCenter();
    // Wraps each handler with the weak lock and keeps the observer token so that stop() can remove
    // it.
    auto observe = [&](const char* name, std::function<void(PageServer&, const Notification&)> handler) {
        observers_.push_back(center.addObserver(name, [weak, handler](const Notification& notification) {
            if (auto self = weak.lock()) handler(*self, notification);
        }));
    };
    // Only the fields the notification carries go into the event; "animating" is true when the
    // indicator value is "YES" in any case.
    observe(notes::UpdateProgressWindowNotification, [](PageServer& self, const Notification& notification) {
        json progress = json::object();
        if (auto text = notification.info(notes::kIbNSTextField1).asString()) progress["text"] = *text;
        if (auto indicator = notification.info(notes::kIbNSProgressIndicator).asString())
            progress["animating"] = equalsIgnoringCase(*indicator, "YES");
        if (auto image = notification.info(notes::kImagePath).asString()) {
            progress["imagePath"] = *image;
            // Nobody watching, nothing to read: the thumbnail costs the pass nothing then.
            if (self.events_.subscriberCount() > 0) self.thumbnails_->request(*image);
        }
        self.publish("progress", progress);
    });
    // Builds one handler for start and one for stop that differ only in the "running" flag.
    auto watcherEvent = [](bool running) {
        return [running](PageServer& self, const Notification& notification) {
            // A camera watcher's start record or the stopped watcher itself carries the camera number.
            auto watcher = notification.info(notes::kWatcherObj).asObjectOf<WatcherNSObject>();
            // A watcher with an index above 0 is a camera; anything else, including a missing
            // watcher object, is reported as the hot folder.
            if (watcher && watcher->_index() > 0)
                self.publish("watcher", {{"index", watcher->_index()}, {"running", running}});
            else
                self.publish("watcher", {{"hotFolder", true}, {"running", running}});
        };
    };
    observe(notes::WatcherDidStart, watcherEvent(true));
    observe(notes::WatcherDidStop, watcherEvent(false));
    observe(notes::WatcherDidStopAll, [](PageServer& self, const Notification&) {
        self.publish("watcher", {{"all", true}, {"running", false}});
    });
    // Keys outside the preference catalogue are ignored; the value is read fresh from the defaults
    // rather than taken from the notification.
    observe(UserDefaults::kDidChangeNotification, [](PageServer& self, const Notification& notification) {
        const std::string* key = notification.info("key").asString();
        if (!key || !preferenceEntry(*key)) return;
        self.publish("defaults", {{"key", *key}, {"value", jsonFromValue(UserDefaults::standard().objectForKey(*key))}});
    });
    observe(notes::EnableView, [](PageServer& self, const Notification& notification) {
        self.publish("enableView", {{"doEnable", notification.info(notes::kDoEnable).boolValue()}});
    });
    observe(notes::SystemBeep, [](PageServer& self, const Notification&) { self.publish("beep", json::object()); });
    observe(notes::PhotoPrinted, [](PageServer& self, const Notification&) {
        // printed_ is atomic and pre-incremented, so the first print publishes 1 and counts never
        // repeat across threads.
        self.publish("printed", {{"printed", ++self.printed_}});
    });
    observe(notes::SlideshowImage, [](PageServer& self, const Notification& notification) {
        // The slide carries the full path and, for display, just its file name.
        if (auto image = notification.info(notes::kImagePath).asString())
            self.publish("slide", {{"imagePath", *image}, {"name", fs::path(*image).filename().string()}});
    });
}

} // namespace orva
