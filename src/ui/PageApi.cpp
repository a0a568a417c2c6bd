// The page's API: state, bindings, alerts, the window's and rows' actions, the
// folder chooser and the images.
#include <httplib.h>

#include <filesystem>

#include "app/SettingsKeys.h"
#include "app/StationStatus.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "ui/DateFormatChooser.h"
#include "ui/OrvaNSView.h"
#include "ui/OrvaProgressView.h"
#include "ui/PageFolders.h"
#include "ui/PageServer.h"
#include "ui/PreferenceCatalogue.h"
#include "ui/PreferenceWindowController1.h"
#include "ui/SelectFolderNSViewController.h"
#include "ui/ThumbnailWorker.h"
#include "platform/ImageThumbnail.h"
#include "platform/Paths.h"

namespace orva {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Every API answer goes through here as a JSON body with the given status.
void reply(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Refusals share one shape, {"error": why}, so the page can show the reason whatever the status.
void refuse(httplib::Response& response, int status, const std::string& why) { reply(response, status, {{"error", why}}); }

// The request's JSON body, or nothing (and the refusal sent).
std::optional<json> bodyOf(const httplib::Request& request, httplib::Response& response) {
    // With exceptions off, parse returns a discarded value on malformed text instead of throwing;
    // arrays and scalars are refused too, so later value() lookups act on an object.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        refuse(response, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// What a row action's body asks: the folder chosen (checked to be a folder the
// chooser may reach) or the enable box's new state. Nothing when refused.
struct RowRequest {
    std::optional<std::string> chosen;
    bool enabled = false;
};

// Validates a row action's body before the main thread is involved. For choose, the path must
// resolve through realPathInside under browseRoots and be an existing directory; for enable, the
// field must be a real boolean, so the string "true" is refused. Other actions, such as reveal or
// clear, still need a JSON object body but read nothing from it.
std::optional<RowRequest> rowRequestOf(const httplib::Request& request, httplib::Response& response,
                                       const std::string& action) {
    auto body = bodyOf(request, response);
    if (!body) return std::nullopt;
    RowRequest asked;
    if (action == "choose") {
        // value with a default gives an empty path when the body has none.
        auto folder = realPathInside(body->value("path", ""), browseRoots());
        std::error_code error;
        if (!folder || !fs::is_directory(*folder, error)) {
            refuse(response, 400, "choose a folder in your home or on a mounted volume");
            return std::nullopt;
        }
        asked.chosen = folder->string();
    }
    if (action == "enable") {
        if (!(*body)["enabled"].is_boolean()) {
            refuse(response, 400, "\"enabled\" must be true or false");
            return std::nullopt;
        }
        asked.enabled = (*body)["enabled"].get<bool>();
    }
    return asked;
}

// Accepts only text that is wholly a number: "640" gives 640, while "640px" gives nothing because
// used stops at 3; empty or out-of-range text lands in the catch.
std::optional<int> numberIn(const std::string& text) {
    try {
        std::size_t used = 0;
        int number = std::stoi(text, &used);
        if (used == text.size()) return number;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Serializes a camera row's binding keys, tool tips, busy state and chooser message for the page's
// state.
json cameraJson(const SelectFolderNSViewController& row) {
    const auto& b = row.bindings();
    return {{"index", row._viewIndex()},
            {"pathKey", b.pathField.key},
            {"pathToolTip", b.pathField.toolTip},
            {"validKey", b.validCheckbox.key},
            {"validToolTip", b.validCheckbox.toolTip},
            {"startKey", b.startingNumber.key},
            {"enableKey", b.enableCheckbox.key},
            {"enableTitle", b.enableCheckbox.title},
            {"busy", row.busyIndicatorAnimating()},
            {"chooserMessage", row.chooserMessage()}};
}

// Missing binding keys become JSON null rather than being left out, so the page sees every field;
// running is true only when the watcher exists and has a run loop reference.
json folderJson(const OrvaNSView& row) {
    const auto& b = row.bindings();
    return {{"row", row._name()},
            {"label", OrvaNSView::labelForPathKey(b.pathField)},
            {"pathKey", b.pathField ? json(*b.pathField) : json(nullptr)},
            {"validKey", b.validCheckbox ? json(*b.validCheckbox) : json(nullptr)},
            {"enableKey", b.enableCheckbox ? json(*b.enableCheckbox) : json(nullptr)},
            {"watches", row._watcherObj() != nullptr},
            {"running", row._watcherObj() && row._watcherObj()->_CFRunLoopRef() != nullptr}};
}

// Counts regular files ending in .jpg or .jpeg in any letter case, without descending into
// subfolders; an unreadable folder counts 0, and an error partway through stops the count where it
// was.
std::size_t countJpegs(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string extension = it->path().extension().string();
        for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((extension == ".jpg" || extension == ".jpeg") && it->is_regular_file(error)) ++count;
    }
    return count;
}

} // namespace

// Without a controller the state is an empty object, so the page can load before the window is
// built. Camera rows come from _myArrayOfViews in order, and the progress entry is present only
// when a progress view exists.
json PageServer::windowJson() const {
    json state = json::object();
    auto controller = window();
    if (!controller) return state;
    state["title"] = controller->windowTitle();
    state["allWatchersTitle"] = controller->allWatchersButtonTitle();
    json cameras = json::array();
    for (const auto& row : controller->_myArrayOfViews) cameras.push_back(cameraJson(*row));
    state["cameras"] = cameras;
    json folders = json::array();
    for (const auto& row : controller->folderRows()) folders.push_back(folderJson(*row));
    state["folders"] = folders;
    if (const auto& progress = controller->progressView()) {
        const auto shown = progress->state();
        state["progress"] = {{"text", shown.text}, {"animating", shown.animating}, {"imagePath", shown.imagePath}};
    }
    return state;
}

// Adds the stored value and writability of every catalogue preference, and the alerts still
// waiting, to the window state.
json PageServer::stateJson() const {
    json state = windowJson();
    json defaults = json::object();
    json catalogue = json::object();
    auto& stored = UserDefaults::standard();
    for (const auto& entry : preferenceCatalogue()) {
        defaults[entry.key] = jsonFromValue(stored.objectForKey(entry.key));
        catalogue[entry.key] = {{"writable", entry.writable}};
    }
    state["defaults"] = defaults;
    state["catalogue"] = catalogue;
    json alerts = json::array();
    for (const auto& alert : alerts_.pendingAlerts()) alerts.push_back(jsonFromValue(Value(alert.asDictionary())));
    state["alerts"] = alerts;
    return state;
}

void PageServer::installStateRoutes() {
    http_->Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
        reply(response, 200, stateJson());
    });

    http_->Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
        auto& defaults = UserDefaults::standard();
        std::size_t today = 0;
        std::string newestDay;
        std::error_code error;
        // Takes the greatest subfolder name of the done folder by string comparison as the newest
        // day; today's count is that folder's JPEGs, or 0 when the done folder has no subfolder.
        for (fs::directory_iterator it(paths::doneFolder(), error), end; !error && it != end; it.increment(error))
            if (it->is_directory(error) && it->path().filename().string() > newestDay)
                newestDay = it->path().filename().string();
        if (!newestDay.empty()) today = countJpegs(paths::doneFolder() / newestDay);
        // An unset hot folder reports 0 instead of listing an empty path.
        const auto hot = defaults.stringForKey(keys::prefSittingFolderPath).value_or("");
        std::string lastError;
        {
            // lastError_ is copied under statusMutex_ so the reply is built without holding the
            // lock; printed_ is read atomically.
            std::lock_guard lock(statusMutex_);
            lastError = lastError_;
        }
        reply(response, 200,
              {{"doneToday", today},
               {"doneFolderDay", newestDay},
               {"inHotFolder", hot.empty() ? 0 : countJpegs(hot)},
               {"printed", printed_.load()},
               {"lastError", lastError}});
    });

    // For monitoring: how the station is (orva-notify status gives the same line);
    // 503 while it needs an operator.
    http_->Get("/api/health", [](const httplib::Request&, httplib::Response& response) {
        // A status that is not healthy answers 503 with the same body, so a monitor can check the
        // status code alone.
        const StationStatus status = currentStationStatus();
        reply(response, status.healthy() ? 200 : 503, jsonFromValue(Value(status.asDictionary())));
    });

    // The route allows only letters, digits, underscore and dot in a key; a key that matches but
    // is not in the catalogue gets 404.
    http_->Get(R"(/api/defaults/([A-Za-z0-9_.]+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::string key = request.matches[1];
        if (!preferenceEntry(key)) return refuse(response, 404, "no preference named " + key);
        reply(response, 200, {{"key", key}, {"value", jsonFromValue(UserDefaults::standard().objectForKey(key))}});
    });

    // Checks run in order: unknown key 404, station-owned key 403, bad body 400, then
    // valueFromJson converts by the entry and returns either a Value or the reason text. The reply
    // reads the value back from defaults, so the page sees what was stored.
    http_->Put(R"(/api/defaults/([A-Za-z0-9_.]+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::string key = request.matches[1];
        auto entry = preferenceEntry(key);
        if (!entry) return refuse(response, 404, "no preference named " + key);
        if (!entry->writable) return refuse(response, 403, key + " is set by the station, not from the page");
        auto body = bodyOf(request, response);
        if (!body) return;
        if (!body->contains("value")) return refuse(response, 400, "the body needs a \"value\"");
        auto converted = valueFromJson(*entry, (*body)["value"]);
        if (auto* why = std::get_if<std::string>(&converted)) return refuse(response, 400, *why);
        UserDefaults::standard().setObject(std::get<Value>(converted), key);
        platformLog("Preference page: %s set to %s", key.c_str(), (*body)["value"].dump().c_str());
        reply(response, 200, {{"key", key}, {"value", jsonFromValue(UserDefaults::standard().objectForKey(key))}});
    });

    // The first answer wins; a later one (another page) gets 409.
    http_->Post(R"(/api/alerts/(\d+)/answer)", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = bodyOf(request, response);
        if (!body) return;
        // The route admits only digits here; button may be an index or a title, and any other JSON
        // type counts as not taken.
        const auto id = static_cast<std::uint64_t>(std::stoull(request.matches[1]));
        const json& button = (*body)["button"];
        const bool taken = button.is_number_integer()  ? alerts_.answer(id, button.get<int>())
                           : button.is_string()        ? alerts_.answer(id, button.get<std::string>())
                                                       : false;
        if (!taken) return refuse(response, 409, "this alert was answered already or has no such button");
        reply(response, 200, {{"answered", true}});
    });
}

void PageServer::installActionRoutes() {
    // Runs a window action on the main thread; 503 when the window is not built
    // yet or the main thread is held (an alert waits for its answer).
    auto withWindow = [this](httplib::Response& response,
                             const std::function<json(PreferenceWindowController1&)>& action) {
        auto controller = window();
        if (!controller) return refuse(response, 503, "the window is still being built");
        // result is filled by the action on the main thread and is sent only after onMainThread
        // reports that the work ran.
        json result = json::object();
        if (!onMainThread([&] { result = action(*controller); }))
            return refuse(response, 503, "the station is busy (an alert may be waiting for an answer); try again");
        reply(response, 200, result);
    };
    // The same, for work that may itself wait for an alert: queued, answered at once.
    auto queue = [this](httplib::Response& response, std::function<void(PreferenceWindowController1&)> action) {
        auto controller = window();
        if (!controller) return refuse(response, 503, "the window is still being built");
        // The 202 is sent without waiting for the action; the controller's shared pointer is
        // copied into the task, so the task keeps it alive until it runs.
        mainLoop_->perform([controller, action] { action(*controller); });
        reply(response, 202, {{"queued", true}});
    };

    http_->Post("/api/lock", [withWindow](const httplib::Request& request, httplib::Response& response) {
        auto body = bodyOf(request, response);
        if (!body) return;
        const std::string state = body->value("state", "");
        using Lock = PreferenceWindowController1::LockState;
        // Anything other than "on" or "off", including a missing state, is taken as Mixed.
        const Lock lock = state == "on" ? Lock::On : state == "off" ? Lock::Off : Lock::Mixed;
        withWindow(response, [lock](PreferenceWindowController1& window) {
            auto sound = window.ibClickedOnLockIcon(lock);
            // The lock action may name a sound; when it names none, the reply carries null.
            return json{{"sound", sound ? json(*sound) : json(nullptr)}};
        });
    });

    http_->Post("/api/actions/stopAll", [this, withWindow](const httplib::Request&, httplib::Response& response) {
        withWindow(response, [this](PreferenceWindowController1& window) {
            const std::string title = window.ibStopAllWatcher();
            // The new button title is also pushed to subscribed pages as an allWatchers event.
            publish("allWatchers", {{"title", title}});
            return json{{"title", title}};
        });
    });
    http_->Post("/api/actions/specialQuit", [queue](const httplib::Request&, httplib::Response& response) {
        queue(response, [](PreferenceWindowController1& window) { window.ibDoSpecialQuit(); });
    });
    http_->Post("/api/actions/relaunch", [queue](const httplib::Request&, httplib::Response& response) {
        queue(response, [](PreferenceWindowController1& window) { window.ibRelaunchApp(); });
    });
    http_->Post("/api/actions/switchToController", [withWindow](const httplib::Request&, httplib::Response& response) {
        withWindow(response, [](PreferenceWindowController1& window) {
            window.ibHandleSwitchToOrvaCommand();
            return json::object();
        });
    });

    http_->Post("/api/dateformat", [withWindow](const httplib::Request& request, httplib::Response& response) {
        auto body = bodyOf(request, response);
        if (!body) return;
        // Missing fields default to an empty sender, not a popup, and tag 0.
        DateFormatChooserSender sender{body->value("sender", ""), body->value("popup", false), body->value("tag", 0)};
        withWindow(response, [sender](PreferenceWindowController1&) {
            if (sender.isPopUpButton) {
                // Only the popup named datepop2 stores its tag under the second key; any other
                // popup writes the first.
                const char* tagKey = sender.identifier == "datepop2" ? keys::prefDateFormatterTag2 : keys::prefDateFormatterTag;
                UserDefaults::standard().setInteger(sender.selectedTag, tagKey);
            }
            // The tag is stored first, then ibClickOnDateFormatter is called with the sender, and
            // its result is returned as applied.
            return json{{"applied", ibClickOnDateFormatter(sender)}};
        });
    });

    // Camera rows: enable (the box's new state, then the row's toggle), choose, reveal.
    http_->Post(R"(/api/cameras/([1-5])/(enable|choose|reveal))",
                [withWindow](const httplib::Request& request, httplib::Response& response) {
                    // The route limits the index to 1 through 5, so index - 1 is 0 to 4; at()
                    // still throws if the window holds fewer rows.
                    const int index = std::stoi(request.matches[1]);
                    const std::string action = request.matches[2];
                    // The body is checked here, before the main thread is asked, so a bad request
                    // is refused without taking it.
                    const auto asked = rowRequestOf(request, response, action);
                    if (!asked) return;
                    const auto& chosen = asked->chosen;
                    const bool enabled = asked->enabled;
                    // [=] copies chosen, enabled, action and index into the task, so it does not
                    // depend on the request's lifetime.
                    withWindow(response, [=](PreferenceWindowController1& window) {
                        auto& row = *window._myArrayOfViews.at(static_cast<std::size_t>(index - 1));
                        if (action == "enable") {
                            UserDefaults::standard().setBool(enabled, keys::prefCameraFolderPathEnable(index));
                            row.ibToggleEnableButton();
                        } else if (action == "choose") {
                            row.selectCameraFolder(*chosen);
                        } else {
                            row.ibRevealInFinder();
                        }
                        return json{{"done", true}};
                    });
                });

    // Folder rows by name: enable, choose, clear, reveal.
    http_->Post(R"(/api/folders/([A-Za-z]+)/(enable|choose|clear|reveal))",
                [withWindow](const httplib::Request& request, httplib::Response& response) {
                    const std::string name = request.matches[1];
                    const std::string action = request.matches[2];
                    const auto asked = rowRequestOf(request, response, action);
                    if (!asked) return;
                    const auto& chosen = asked->chosen;
                    const bool enabled = asked->enabled;
                    withWindow(response, [=](PreferenceWindowController1& window) {
                        for (const auto& row : window.folderRows()) {
                            if (row->_name() != name) continue;
                            // openPanelDidEndNew stores nothing and returns false when the row
                            // cannot choose, which becomes done false.
                            if (action == "choose") return json{{"done", row->openPanelDidEndNew(*chosen)}};
                            if (action == "enable") {
                                // A row without an enable key has no preference to set, so the
                                // request reports done false.
                                if (!row->bindings().enableCheckbox) return json{{"done", false}};
                                // The row's watcher follows the enable box, so the preference is
                                // written before ibToggleEnableButton acts on it.
                                UserDefaults::standard().setBool(enabled, *row->bindings().enableCheckbox);
                                row->ibToggleEnableButton();
                                return json{{"done", true}};
                            }
                            if (action == "clear") row->ibClearSelectedFolder();
                            else row->ibRevealInFinder();
                            return json{{"done", true}};
                        }
                        // An unknown row name is still a 200 reply, with done false and an error
                        // text.
                        return json{{"done", false}, {"error", "no folder row named " + name}};
                    });
                });

    // The folder chooser: browse (starting in the stored folder), create.
    http_->Get("/api/browse", [](const httplib::Request& request, httplib::Response& response) {
        const auto roots = browseRoots();
        // An explicit path wins; otherwise the folder stored under the key parameter is the start.
        std::string start = request.get_param_value("path");
        if (start.empty() && request.has_param("key"))
            start = UserDefaults::standard().stringForKey(request.get_param_value("key")).value_or("");
        auto listing = listFolder(start, roots);
        if (std::holds_alternative<std::string>(listing)) {
            // A bad explicit path is refused; a failing stored or empty start falls back to the
            // home folder, and only a failing home is refused.
            if (request.has_param("path")) return refuse(response, 400, std::get<std::string>(listing));
            listing = listFolder(paths::home().string(), roots);  // nothing stored yet: start at home
            if (std::holds_alternative<std::string>(listing)) return refuse(response, 400, std::get<std::string>(listing));
        }
        const auto& found = std::get<FolderListing>(listing);
        json rootList = json::array();
        std::error_code error;
        // Only roots that are directories at this moment are offered, so an unmounted volume is
        // left out.
        for (const auto& root : roots)
            if (fs::is_directory(root, error)) rootList.push_back(root.string());
        reply(response, 200,
              {{"path", found.path},
               {"parent", found.parent ? json(*found.parent) : json(nullptr)},
               {"folders", found.folders},
               {"roots", rootList}});
    });
    http_->Post("/api/browse/create", [](const httplib::Request& request, httplib::Response& response) {
        auto body = bodyOf(request, response);
        if (!body) return;
        auto created = createFolder(body->value("parent", ""), body->value("name", ""), browseRoots());
        // createFolder returns the new path at index 0 or the reason at index 1.
        if (created.index() == 1) return refuse(response, 400, std::get<1>(created));
        platformLog("Preference page: created folder %s", std::get<0>(created).c_str());
        reply(response, 200, {{"path", std::get<0>(created)}});
    });
}

void PageServer::installImageRoutes() {
    http_->Get(R"(/api/thumbnails/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
        // Thumbnails are looked up by number; once the worker no longer holds that number, the
        // answer is 404.
        auto jpeg = thumbnails_->thumbnail(std::stoull(request.matches[1]));
        if (!jpeg) return refuse(response, 404, "that thumbnail is gone; a newer one is there");
        response.set_content(*jpeg, "image/jpeg");
    });
    // Any image of the configured folders, fitted into `size` pixels (slideshow, progress).
    http_->Get("/api/image", [](const httplib::Request& request, httplib::Response& response) {
        // The path must resolve inside servedImageFolders and be a regular file; anything else
        // gets 404.
        auto file = realPathInside(request.get_param_value("path"), servedImageFolders());
        std::error_code error;
        if (!file || !fs::is_regular_file(*file, error))
            return refuse(response, 404, "only images inside the station's folders are shown");
        // A missing or non-numeric size falls back to ThumbnailWorker::kSize, and any number is
        // clamped to 32..3840, so size=10 gives 32 and size=9999 gives 3840.
        const int size = std::clamp(numberIn(request.get_param_value("size")).value_or(ThumbnailWorker::kSize), 32, 3840);
        auto jpeg = jpegThumbnail(file->string(), size);
        // 415 when jpegThumbnail cannot make a JPEG of the file.
        if (!jpeg) return refuse(response, 415, "not an image");
        response.set_content(*jpeg, "image/jpeg");
    });
}

} // namespace orva
