/*
 * Watches a print queue and counts prints per day. check asks the injected query, keeps the answer
 * for lastAnswer, logs each new error once, and shows an alert when the queue enters a new
 * needs-attention state, withdrawing it when the state changes or clears. startChecking runs check
 * on a repeating timer while printing to CUPS is enabled. countPrint keeps a per-day tally in the
 * preferences, trimmed to the latest days.
 */
#include "support/PrinterMonitor.h"

#include <algorithm>

#include "app/SettingsKeys.h"
#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "ui/AlertBroker.h"

namespace orva {

namespace {

constexpr double kDefaultCheckSeconds = 30;
constexpr std::size_t kDaysKept = 31;

} // namespace

PrinterMonitor& PrinterMonitor::shared() {
    static PrinterMonitor monitor;
    return monitor;
}

PrinterMonitor::PrinterMonitor(Query query, std::shared_ptr<Clock> clock)
    : query_(std::move(query)), clock_(std::move(clock)) {
    // lastAnswer before the first check reports this message instead of an empty answer.
    last_.error = "the printer has not been asked yet";
}

PrintQueueAnswer PrinterMonitor::check() {
    // The query runs before the lock is taken, so a slow printer does not block lastAnswer or
    // countPrint.
    PrintQueueAnswer answer = query_();
    std::lock_guard lock(mutex_);
    last_ = answer;
    if (!answer.queue) {
        // An error that repeats is logged only once. An answer with a queue clears the memory, so
        // the same error logs again if it comes back.
        if (answer.error != loggedError_) platformLog("PrinterMonitor: %s", answer.error.c_str());
        loggedError_ = answer.error;
        return answer;
    }
    loggedError_.clear();
    const PrintQueueState& queue = *answer.queue;
    // The state combines the queue's name and condition, and is empty when no attention is needed.
    // An unchanged state leaves the current alert as it is.
    const std::string state = queue.needsAttention() ? queue.name + ": " + queue.condition() : std::string();
    if (state == alertedState_) return answer;

    auto& alerts = AlertBroker::shared();
    if (alertID_ != 0) alerts.withdrawAlert(alertID_);
    alertID_ = 0;
    alertedState_ = state;
    if (state.empty()) {
        platformLog("PrinterMonitor: the printer %s is fine again: %s", queue.name.c_str(), queue.summary().c_str());
        return answer;
    }
    platformLog("PrinterMonitor: the printer %s needs attention: %s", queue.name.c_str(), queue.summary().c_str());
    // The title ends "and needs attention" unless the queue is stopped. For example, a stopped
    // queue named P reads "The printer P is " plus the name of its stopped state.
    alertID_ = alerts.showAlert(
        "The printer " + queue.name + " is " + PrintQueueState::stateName(queue.state) +
            (queue.needsAttention() && queue.state != PrintQueueState::State::Stopped ? " and needs attention" : ""),
        "State: " + queue.summary() +
            ". Photos are still processed; their prints wait in the queue until the printer is resumed.",
        {"OK"});
    return answer;
}

PrintQueueAnswer PrinterMonitor::lastAnswer() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::string PrinterMonitor::today() const {
    DateFormatter formatter("yyyy-MM-dd");
    // A POSIX locale keeps the yyyy-MM-dd day keys the same whatever the user's locale is.
    formatter.setLocale("en_US_POSIX");
    return formatter.stringFromDate(clock_->now()).value_or("unknown day");
}

void PrinterMonitor::countPrint() {
    std::lock_guard lock(mutex_);
    auto& defaults = UserDefaults::standard();
    Dictionary counts = defaults.dictionaryForKey(keys::prefPrintsPerDay).value_or(Dictionary{});
    const std::string day = today();
    counts.set(day, Value(counts.get(day).integerValue() + 1));
    // Days are named yyyy-MM-dd, so the oldest sort first.
    std::vector<std::string> days = counts.keys();
    std::sort(days.begin(), days.end());
    // The loop drops the oldest days until 31 remain. For example, 33 days erase indices 0 and 1.
    // Writing i + kDaysKept avoids underflow when fewer days exist.
    for (std::size_t i = 0; i + kDaysKept < days.size(); ++i) counts.erase(days[i]);
    defaults.setObject(Value(counts), keys::prefPrintsPerDay);
}

long long PrinterMonitor::printsToday() const {
    auto counts = UserDefaults::standard().dictionaryForKey(keys::prefPrintsPerDay);
    return counts ? counts->get(today()).integerValue() : 0;
}

void PrinterMonitor::startChecking(const std::shared_ptr<RunLoop>& loop) {
    double interval = UserDefaults::standard().doubleForKey(keys::prefPrinterCheckInterval);
    // Written as !(interval > 0) so zero, negative and NaN settings all fall back to 30 seconds.
    if (!(interval > 0)) interval = kDefaultCheckSeconds;
    auto timer = Timer::create(loop->clock()->now(), interval, true, [this](Timer&) {
        if (UserDefaults::standard().boolForKey(keys::prefEnablePrintToCups)) check();
    });
    {
        std::lock_guard lock(mutex_);
        // Invalidating the previous timer means calling startChecking again leaves only one timer
        // firing.
        if (timer_) timer_->invalidate();
        timer_ = timer;
    }
    loop->addTimer(timer);
}

void PrinterMonitor::stopChecking() {
    std::lock_guard lock(mutex_);
    if (timer_) timer_->invalidate();
    timer_.reset();
}

} // namespace orva
