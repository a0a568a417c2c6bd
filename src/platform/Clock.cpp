#include "platform/Clock.h"

#include <atomic>

namespace orva {

namespace {
std::shared_ptr<Clock>& sharedClockSlot() {
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
std::mutex sharedClockMutex;
} // namespace

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(sharedClockMutex);
    return sharedClockSlot();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(sharedClockMutex);
    sharedClockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

} // namespace orva
