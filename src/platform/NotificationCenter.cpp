/*
 * Keeps a list of observers, each a name, a handler and an optional weakly held owner, and
 * delivers each posted notification to the observers whose name matches exactly. Registration
 * returns an increasing token, starting at 1, that is used for removal. post gathers the matching
 * handlers under the mutex and calls them after releasing it, so the list can change while
 * handlers run.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace orva {

const Value& Notification::info(const std::string& key) const {
    static const Value nothing;
    // Without user info, every key reads as the same static null value, so callers need no
    // presence check.
    return userInfo ? userInfo->get(key) : nothing;
}

std::string Notification::description() const {
    std::string text = "NSConcreteNotification {name = " + name;
    if (!object.isNull()) text += "; object = " + object.description();
    if (userInfo) text += "; userInfo = " + Value(*userInfo).description();
    return text + "}";
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::shared_ptr<const void>& owner,
                                                          const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    Token token = nextToken_++;
    // The handler sits behind a shared pointer so that post can still call it if the observer is
    // removed in the meantime. The raw address lets removeObserversOwnedBy match the owner even
    // after it has died.
    observers_.push_back({token, name, true, owner, owner.get(), std::make_shared<Handler>(std::move(handler))});
    return token;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    Token token = nextToken_++;
    observers_.push_back({token, name, false, {}, nullptr, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::removeObserversOwnedBy(const void* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [owner](const Observer& o) { return o.owned && o.ownerAddress == owner; });
}

void NotificationCenter::post(const Notification& notification) {
    struct Delivery {
        std::shared_ptr<const void> keepAlive;
        std::shared_ptr<Handler> handler;
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(mutex_);
        // Observers whose owner has died are purged here, at the next post, not at the moment the
        // owner goes.
        std::erase_if(observers_, [](const Observer& o) { return o.owned && o.owner.expired(); });
        for (const auto& observer : observers_) {
            if (observer.name != notification.name) continue;
            Delivery delivery{observer.owner.lock(), observer.handler};
            // Locking the owner keeps it alive for the whole call. An unowned observer has an
            // empty pointer and is still delivered.
            if (observer.owned && !delivery.keepAlive) continue;
            deliveries.push_back(std::move(delivery));
        }
    }
    // Called without the lock so handlers may post or (un)register in turn.
    for (const auto& delivery : deliveries) (*delivery.handler)(notification);
}

void NotificationCenter::post(const std::string& name, Value object, std::optional<Dictionary> userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

} // namespace orva
