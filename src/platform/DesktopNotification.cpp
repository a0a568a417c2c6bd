/*
 * Sends one desktop notification by opening a fresh session-bus connection on a detached thread
 * and calling Notify there with a two-second time-out, so the caller returns at once. Failures are
 * logged only the first time across all calls, through the one static atomic flag shared by every
 * thread.
 */
#include "platform/DesktopNotification.h"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/Log.h"

namespace orva {

void sendDesktopNotification(const std::string& summary, const std::string& body) {
    std::thread([summary, body] {
        static std::atomic<bool> complained{false};
        try {
            auto connection = sdbus::createSessionBusConnection();
            auto proxy = sdbus::createProxy(*connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
            std::uint32_t id = 0;
            // Arguments follow the Notify signature: application name, replaces-id 0 for a new
            // notification, icon name, summary, body, no actions, no hints, and expire time-out 0.
            proxy->callMethod("Notify")
                .onInterface("org.freedesktop.Notifications")
                .withTimeout(std::chrono::seconds(2))
                .withArguments(std::string("Orva-VurAdovid"), std::uint32_t{0}, std::string("dialog-warning"), summary,
                               body, std::vector<std::string>{}, std::map<std::string, sdbus::Variant>{},
                               std::int32_t{0})
                .storeResultsTo(id);
        } catch (const std::exception& error) {
            // No desktop (a server, a test bus): the page and the log still carry the alert.
            if (!complained.exchange(true))
                platformLog("No desktop notification service: %s", error.what());
        }
    }).detach();
}

} // namespace orva
