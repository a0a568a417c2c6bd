/*
 * Fans published page events out to subscribers, each with its own bounded queue guarded by the
 * hub's single mutex and condition variable. publish stamps each event with a rising id and
 * appends it to every live subscription, while next waits for an event or for stop. Subscriptions
 * are held weakly, so dropping the returned pointer unsubscribes, and expired entries are pruned
 * on the next subscribe.
 */
#include "ui/PageEvents.h"

#include <algorithm>

namespace orva {

std::string PageEvent::wireText() const {
    // The trailing blank line ends each event in the text/event-stream format.
    return "id: " + std::to_string(id) + "\nevent: " + name + "\ndata: " + data + "\n\n";
}

std::shared_ptr<PageEventHub::Subscription> PageEventHub::subscribe() {
    auto subscription = std::shared_ptr<Subscription>(new Subscription(*this));
    std::lock_guard lock(mutex_);
    std::erase_if(subscriptions_, [](const auto& weak) { return weak.expired(); });
    subscriptions_.push_back(subscription);
    return subscription;
}

void PageEventHub::publish(const std::string& name, const std::string& jsonData) {
    {
        std::lock_guard lock(mutex_);
        PageEvent event{nextID_++, name, jsonData};
        for (const auto& weak : subscriptions_) {
            auto subscription = weak.lock();
            if (!subscription) continue;
            // A full queue drops its oldest event and marks overflow, so next later answers resync
            // instead of leaving a silent gap.
            if (subscription->queue_.size() >= kQueueLimit) {
                subscription->queue_.pop_front();
                subscription->overflowed_ = true;
            }
            subscription->queue_.push_back(event);
        }
    }
    // Notified after the lock is released, so woken readers can take the mutex at once.
    changed_.notify_all();
}

void PageEventHub::stop() {
    stopped_ = true;
    // Taking the mutex after setting the flag means a waiter is either before its predicate test,
    // where it sees stopped_, or already waiting, where it gets the notify.
    std::lock_guard lock(mutex_);  // no waiter between its test and its wait
    changed_.notify_all();
}

std::size_t PageEventHub::subscriberCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(subscriptions_.begin(), subscriptions_.end(), [](const auto& weak) { return !weak.expired(); }));
}

bool PageEventHub::Subscription::stopped() const { return hub_.isStopped(); }

std::optional<PageEvent> PageEventHub::Subscription::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(hub_.mutex_);
    hub_.changed_.wait_for(lock, timeout, [&] { return hub_.stopped_.load() || !queue_.empty(); });
    if (hub_.stopped_ || queue_.empty()) return std::nullopt;
    if (overflowed_) {
        // Events were lost: the page asks for the whole state again.
        overflowed_ = false;
        queue_.clear();
        // The resync carries id 0, outside the rising ids that publish hands out.
        return PageEvent{0, "resync", "{}"};
    }
    PageEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

} // namespace orva
