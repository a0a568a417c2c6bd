#pragma once
// Live state for the open pages (Server-Sent Events). Publishing never blocks:
// each page has a queue of its own, and a page that stops reading loses its oldest
// events and is told to fetch the whole state again. Stopping wakes every page's
// writer so that quit and relaunch never wait on an open page.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orva {

struct PageEvent {
    std::uint64_t id = 0;
    std::string name;  // the SSE "event:" field
    std::string data;  // one line of JSON
    // The event as it goes on the wire.
    [[nodiscard]] std::string wireText() const;
};

class PageEventHub {
public:
    static constexpr std::size_t kQueueLimit = 256;

    class Subscription {
    public:
        // The next event, or nothing after the timeout or once the hub stopped.
        std::optional<PageEvent> next(std::chrono::milliseconds timeout);
        [[nodiscard]] bool stopped() const;

    private:
        friend class PageEventHub;
        explicit Subscription(PageEventHub& hub) : hub_(hub) {}
        PageEventHub& hub_;
        std::deque<PageEvent> queue_;  // guarded by the hub's mutex
        bool overflowed_ = false;
    };

    // The subscription ends when the returned pointer is released.
    std::shared_ptr<Subscription> subscribe();
    void publish(const std::string& name, const std::string& jsonData);
    void stop();
    [[nodiscard]] bool isStopped() const { return stopped_.load(); }
    [[nodiscard]] std::size_t subscriberCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::weak_ptr<Subscription>> subscriptions_;
    std::uint64_t nextID_ = 1;
    std::atomic<bool> stopped_{false};
};

} // namespace orva
