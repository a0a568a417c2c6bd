#pragma once
// Notifications between applications over the D-Bus session bus. A notification
// is a broadcast signal: interface "org.orva.DistributedNotification", member
// "Post", arguments (name s, object s, userInfo a{sv}); every peer with a match
// rule receives it and observers match on the name.
//
// Received notifications are delivered on a run loop (the main one by default),
// or, for the rare observer that must hear while that loop is blocked, at once
// on the bus thread. Without a bus the centre logs that once and stays quiet:
// posts fail, observers never fire, the program runs on.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace sdbus {
class IConnection;
class IObject;
class Message;
} // namespace sdbus

namespace orva {

class DistributedNotificationCenter {
public:
    static constexpr const char* kInterface = "org.orva.DistributedNotification";
    static constexpr const char* kMember = "Post";
    static constexpr const char* kObjectPath = "/org/orva/DistributedNotification";

    enum class Delivery {
        OnRunLoop,    // queued to the centre's run loop (the usual case)
        Immediately,  // on the bus thread, even while the run loop is blocked
    };
    using Handler = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    // The program's centre: the session bus of DBUS_SESSION_BUS_ADDRESS, delivering on the main run loop.
    static DistributedNotificationCenter& defaultCenter();

    // A centre on the bus at `address` (empty: the session bus) delivering on `loop`.
    explicit DistributedNotificationCenter(std::shared_ptr<RunLoop> loop, const std::string& address = {});
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    [[nodiscard]] bool isConnected() const { return connected_.load(); }

    // An empty name observes every notification. The owner is held weakly.
    Token addObserver(const std::shared_ptr<const void>& owner, const std::string& name, Handler handler,
                      Delivery delivery = Delivery::OnRunLoop);
    Token addObserver(const std::string& name, Handler handler, Delivery delivery = Delivery::OnRunLoop);
    void removeObserver(Token token);
    void removeObserversOwnedBy(const void* owner);

    // Broadcasts the notification; a string object travels as text, anything else as
    // its description, none as "". Values without a property-list form are left out.
    // False (and logged) when there is no bus or sending failed.
    bool postNotificationName(const std::string& name, const Value& object = {},
                              const std::optional<Dictionary>& userInfo = std::nullopt);

    // D-Bus signature of a property-list value ("s", "x", "a{sv}", ...); nothing for
    // values that have no form on the bus (null, objects). Dates travel as the struct
    // ("NSDate", seconds since 1970) of signature "(sd)".
    [[nodiscard]] static std::optional<std::string> signatureOf(const Value& value);

private:
    struct Observer {
        Token token;
        std::string name;
        bool owned;
        std::weak_ptr<const void> owner;
        const void* ownerAddress;
        Delivery delivery;
        std::shared_ptr<Handler> handler;
    };
    struct Observers {
        std::mutex mutex;
        std::vector<Observer> list;
        Token nextToken = 1;
    };

    Token add(Observer observer);
    void ensureMatch();
    void loopMain();
    void wakeLoop();
    void dispatch(const Notification& notification);
    void logOnce(const std::string& message);
    void onSignal(sdbus::Message& message);

    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();

    // Guards every use of the connection: sd-bus itself is not thread-safe.
    std::recursive_mutex busMutex_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    bool matchAdded_ = false;
    std::vector<Notification> received_;  // filled by the signal callback on the bus thread

    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> loggedProblem_{false};
    int wakeFd_ = -1;
    std::thread thread_;
};

} // namespace orva
