#pragma once
// Local notifications: delivered synchronously on the poster's thread, to every
// observer of the name in the order they registered.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace orva {

struct Notification {
    std::string name;
    Value object;
    // Absent and empty differ: some observers ignore a notification without user info.
    std::optional<Dictionary> userInfo;

    [[nodiscard]] const Value& info(const std::string& key) const;
    [[nodiscard]] std::string description() const;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // The owner is held weakly: once it is gone the observer is skipped, never called.
    Token addObserver(const std::shared_ptr<const void>& owner, const std::string& name, Handler handler);
    // An observer that lives as long as the centre (or until removed by token).
    Token addObserver(const std::string& name, Handler handler);
    void removeObserver(Token token);
    void removeObserversOwnedBy(const void* owner);

    void post(const Notification& notification);
    void post(const std::string& name, Value object = {}, std::optional<Dictionary> userInfo = std::nullopt);

private:
    struct Observer {
        Token token;
        std::string name;
        bool owned;
        std::weak_ptr<const void> owner;
        const void* ownerAddress;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex_;
    std::vector<Observer> observers_;
    Token nextToken_ = 1;
};

} // namespace orva
