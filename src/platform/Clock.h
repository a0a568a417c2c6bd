#pragma once
// Injectable time: day boundaries, settle delays and timers read "now" from a
// Clock so tests can move time without sleeping.
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/Value.h"

namespace orva {

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
    // Waits this long by this clock (a manual clock just moves on).
    virtual void sleepFor(double seconds) = 0;

    // The clock the program runs on; tests may replace it.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::system_clock::now(); }
    void sleepFor(double seconds) override;
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = std::chrono::system_clock::now()) : now_(start) {}
    [[nodiscard]] TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleepFor(double seconds) override { advance(std::chrono::duration<double>(seconds)); }
    void set(TimePoint to) {
        std::lock_guard lock(mutex_);
        now_ = to;
    }
    void advance(std::chrono::duration<double> by) {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

// Seconds as a double, the unit of every interval in the preferences.
inline std::chrono::system_clock::duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace orva
