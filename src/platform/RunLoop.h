#pragma once
// Run loops and timers: the main run loop carries timers, delayed performs and
// work sent from other threads; every watch thread runs a loop of its own.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Value.h"

namespace orva {

class RunLoop;

class Timer final : public Object, public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    // A timer that fires first at now + interval (per the loop's clock), then every
    // interval when it repeats. It runs once it is added to a run loop.
    static std::shared_ptr<Timer> create(double intervalSeconds, bool repeats, Callback callback);
    static std::shared_ptr<Timer> create(TimePoint fireDate, double intervalSeconds, bool repeats, Callback callback);

    [[nodiscard]] TimePoint fireDate() const;
    [[nodiscard]] double interval() const { return interval_; }
    [[nodiscard]] bool repeats() const { return repeats_; }
    [[nodiscard]] bool isValid() const { return valid_.load(); }
    void invalidate();
    [[nodiscard]] std::string description() const override;

private:
    friend class RunLoop;
    Timer(std::optional<TimePoint> fireDate, double interval, bool repeats, Callback callback);

    mutable std::mutex mutex_;
    std::optional<TimePoint> fireDate_;  // set when added to a loop, if not given
    double interval_;
    bool repeats_;
    Callback callback_;
    std::atomic<bool> valid_{true};
};

class RunLoop final : public Object, public std::enable_shared_from_this<RunLoop> {
public:
    explicit RunLoop(std::shared_ptr<Clock> clock = Clock::shared());
    ~RunLoop() override;

    // The program's main loop; the thread that runs it is the main thread.
    static std::shared_ptr<RunLoop> main();
    // The calling thread's own loop, created on first use.
    static std::shared_ptr<RunLoop> current();
    [[nodiscard]] bool isCurrentThread() const;
    [[nodiscard]] bool isRunning() const { return running_.load(); }

    // Work for this loop's thread, without waiting.
    void perform(std::function<void()> work);
    // Runs the work on this loop's thread and waits for it. On that thread itself,
    // or when the loop is not running (start-up, shutdown, tests), it runs inline.
    void performAndWait(const std::function<void()>& work);
    // A one-shot timer on this loop.
    std::shared_ptr<Timer> performAfterDelay(double seconds, std::function<void()> work);
    void addTimer(const std::shared_ptr<Timer>& timer);

    // Runs until stop() is called (from any thread).
    void run();
    void stop();
    // Whether stop() was asked and the run it ends has not returned yet: long work
    // on the loop's thread checks it to end early.
    [[nodiscard]] bool isStopRequested() const;
    // Runs what is due now (queued work and expired timers) without blocking;
    // answers whether anything ran. For tests on an injected clock.
    bool runPending();

    [[nodiscard]] const std::shared_ptr<Clock>& clock() const { return clock_; }
    [[nodiscard]] std::optional<TimePoint> nextTimerFireDate() const;
    [[nodiscard]] std::string description() const override;

private:
    bool runDueWork();

    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::atomic<bool> running_{false};
    bool stopRequested_ = false;
    std::atomic<std::thread::id> thread_{};
};

} // namespace orva
