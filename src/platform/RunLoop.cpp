/*
 * Runs queued work and timers on one thread. perform and addTimer append under the loop's mutex
 * and wake the waiter. run repeatedly calls runDueWork, then sleeps until the nearest timer, new
 * work or a stop, for at most one second. Timers are shared between caller and loop and guard
 * their fire date with their own mutex. runDueWork calls work and timer callbacks outside the
 * loop's lock, so those callbacks may post work or add timers.
 */
#include "platform/RunLoop.h"

#include <algorithm>
#include <future>

namespace orva {

using namespace std::chrono_literals;

Timer::Timer(std::optional<TimePoint> fireDate, double interval, bool repeats, Callback callback)
    : fireDate_(fireDate), interval_(interval), repeats_(repeats), callback_(std::move(callback)) {}

std::shared_ptr<Timer> Timer::create(double intervalSeconds, bool repeats, Callback callback) {
    return std::shared_ptr<Timer>(new Timer(std::nullopt, intervalSeconds, repeats, std::move(callback)));
}

std::shared_ptr<Timer> Timer::create(TimePoint fireDate, double intervalSeconds, bool repeats, Callback callback) {
    return std::shared_ptr<Timer>(new Timer(fireDate, intervalSeconds, repeats, std::move(callback)));
}

TimePoint Timer::fireDate() const {
    std::lock_guard lock(mutex_);
    // A timer not yet added to a loop has no fire date and reports the zero time point.
    return fireDate_.value_or(TimePoint{});
}

void Timer::invalidate() { valid_ = false; }

std::string Timer::description() const {
    return "<Timer " + Value(Date{fireDate()}).description() + (isValid() ? "" : " invalid") + ">";
}

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
RunLoop::~RunLoop() = default;

std::shared_ptr<RunLoop> RunLoop::main() {
    static std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
    // The main loop counts for the thread its run() recorded. Any other thread gets its own loop,
    // made on the first call and bound to that thread.
    if (main()->isCurrentThread()) return main();
    thread_local std::shared_ptr<RunLoop> loop;
    if (!loop) {
        loop = std::make_shared<RunLoop>();
        loop->thread_ = std::this_thread::get_id();
    }
    return loop;
}

bool RunLoop::isCurrentThread() const { return thread_.load() == std::this_thread::get_id(); }

void RunLoop::perform(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void RunLoop::performAndWait(const std::function<void()>& work) {
    // On the loop's own thread the work runs inline, because waiting would block the only thread
    // that drains the queue. With no loop running there is nothing to wait for, so it also runs
    // inline.
    if (isCurrentThread() || !running_) {
        work();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    perform([work, done] {
        work();
        done->set_value();
    });
    // A loop that stops before it gets to the work must not strand the caller.
    while (finished.wait_for(50ms) != std::future_status::ready) {
        if (!running_) {
            std::lock_guard lock(mutex_);
            if (!running_) break;
        }
    }
}

std::shared_ptr<Timer> RunLoop::performAfterDelay(double seconds, std::function<void()> work) {
    auto timer = Timer::create(seconds, false, [work = std::move(work)](Timer&) { work(); });
    addTimer(timer);
    return timer;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
    {
        std::lock_guard timerLock(timer->mutex_);
        // A timer made from an interval gets its fire date when it is added, as now plus the
        // interval. A timer made with a date keeps that date.
        if (!timer->fireDate_) timer->fireDate_ = clock_->now() + secondsDuration(timer->interval_);
    }
    {
        std::lock_guard lock(mutex_);
        timers_.push_back(timer);
    }
    wake_.notify_all();
}

std::optional<TimePoint> RunLoop::nextTimerFireDate() const {
    std::lock_guard lock(mutex_);
    std::optional<TimePoint> earliest;
    for (const auto& timer : timers_) {
        if (!timer->isValid()) continue;
        TimePoint when = timer->fireDate();
        if (!earliest || when < *earliest) earliest = when;
    }
    return earliest;
}

bool RunLoop::runDueWork() {
    std::deque<std::function<void()>> work;
    std::vector<std::shared_ptr<Timer>> due;
    {
        std::lock_guard lock(mutex_);
        // The swap takes only the work queued so far. Work queued by that work lands in the fresh
        // queue and runs on the next pass.
        work.swap(queue_);
        std::erase_if(timers_, [](const auto& t) { return !t->isValid(); });
        TimePoint now = clock_->now();
        for (const auto& timer : timers_)
            if (timer->fireDate() <= now) due.push_back(timer);
        std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->fireDate() < b->fireDate(); });
    }
    for (auto& item : work) item();
    for (const auto& timer : due) {
        if (!timer->isValid()) continue;
        if (timer->repeats_) {
            std::lock_guard timerLock(timer->mutex_);
            // The date is advanced before the callback runs, so the callback sees the next firing.
            // The 0.0001 s floor stops a zero interval from looping forever. Example: interval 1
            // s, date 10.0 and now 12.5 give 11, then 12, then 13.
            TimePoint next = *timer->fireDate_ + secondsDuration(std::max(timer->interval_, 0.0001));
            // Skip missed firings instead of firing a burst.
            TimePoint now = clock_->now();
            while (next <= now) next += secondsDuration(std::max(timer->interval_, 0.0001));
            timer->fireDate_ = next;
        } else {
            // A one-shot timer is invalidated before its callback, so the next pass drops it from
            // the list.
            timer->invalidate();
        }
        timer->callback_(*timer);
    }
    return !work.empty() || !due.empty();
}

bool RunLoop::runPending() {
    bool ranAny = false;
    // Work queued by work that just ran is also due now.
    while (runDueWork()) ranAny = true;
    return ranAny;
}

void RunLoop::run() {
    thread_ = std::this_thread::get_id();
    running_ = true;
    while (true) {
        runDueWork();
        std::unique_lock lock(mutex_);
        if (stopRequested_) {
            // A stop that came before run() still ends this run; it is used up here.
            stopRequested_ = false;
            break;
        }
        if (!queue_.empty()) continue;
        // The sleep lasts at most one second, and each valid timer can shorten it to its own time
        // left, but never below zero.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(1s);
        TimePoint now = clock_->now();
        for (const auto& timer : timers_) {
            if (!timer->isValid()) continue;
            auto untilFire = std::chrono::duration_cast<std::chrono::milliseconds>(timer->fireDate() - now);
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, untilFire));
        }
        // A zero wait loops straight back to fire the due timer. The predicate checks only stop
        // and work, so a timer added during the sleep is noticed when the wait ends, at most one
        // second later.
        if (wait.count() > 0) wake_.wait_for(lock, wait, [this] { return stopRequested_ || !queue_.empty(); });
    }
    running_ = false;
}

bool RunLoop::isStopRequested() const {
    std::lock_guard lock(mutex_);
    return stopRequested_;
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the mutex, so a waiter cannot check its predicate between the set
        // and the notify and miss the stop.
        stopRequested_ = true;
    }
    wake_.notify_all();
}

std::string RunLoop::description() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "<RunLoop %p>", static_cast<const void*>(this));
    return buffer;
}

} // namespace orva
