// Desktop notifications: an alert reaches the session's notification service.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <future>

#include "platform/DesktopNotification.h"
#include "support/DbusSession.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Points this process's session bus at the test's own for the scope.
class SessionBusScope {
public:
    // Any existing address is kept before being overwritten (setenv with overwrite 1), so the
    // destructor can put it back.
    explicit SessionBusScope(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBusScope() {
        // Restores the old value, or unsets the variable if there was none, so later tests see the
        // environment unchanged.
        if (saved_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::optional<std::string> saved_;
};

TEST(DesktopNotificationTest, AnAlertReachesTheNotificationService) {
    test::Sandbox sandbox;
    test::DbusSession bus(sandbox.home() / "out");
    // Must exist before sendDesktopNotification runs so that it reaches the test's bus instead of
    // the user's session.
    SessionBusScope scope(bus.address());

    // A stand-in notification service on the test's bus.
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    // Owning the well-known name routes Notify calls sent to the notification service to this
    // connection.
    connection->requestName("org.freedesktop.Notifications");
    auto service = sdbus::createObject(*connection, "/org/freedesktop/Notifications");
    // Fulfilled from the event-loop thread with summary and body; a second Notify would call
    // set_value again and throw.
    std::promise<std::pair<std::string, std::string>> shown;
    service->registerMethod("Notify")
        .onInterface("org.freedesktop.Notifications")
        .implementedAs([&](const std::string&, std::uint32_t, const std::string&, const std::string& summary,
                           const std::string& body, const std::vector<std::string>&,
                           const std::map<std::string, sdbus::Variant>&, std::int32_t) -> std::uint32_t {
            shown.set_value({summary, body});
            return 1;
        });
    service->finishRegistration();
    // The loop runs on its own thread so the handler can fire while the test thread blocks on the
    // future.
    connection->enterEventLoopAsync();

    sendDesktopNotification("SERVER PROBLEM?", "Unable To Mount the Primary Destination Path at:\n/srv/x");
    auto future = shown.get_future();
    // ASSERT ends the test after ten seconds instead of letting future.get() block forever.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<std::string, std::string>{
                                "SERVER PROBLEM?", "Unable To Mount the Primary Destination Path at:\n/srv/x"}));
    // Stops the loop thread before the service and the promise it captures by reference go out of
    // scope.
    connection->leaveEventLoop();
}

} // namespace
} // namespace orva
