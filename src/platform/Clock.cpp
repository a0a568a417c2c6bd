/*
 * Holds the process-wide clock behind a mutex, starting as the system clock. setShared swaps it,
 * and passing null puts a fresh system clock back.
 */
#include "platform/Clock.h"

#include <thread>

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

void SystemClock::sleepFor(double seconds) {
    // Zero or negative seconds return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace orva
