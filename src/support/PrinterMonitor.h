#pragma once
// Printer health: the print queue is asked every little while while printing
// is switched on; a queue that needs an operator (stopped, paused, refusing
// jobs, reporting an error) raises one alert for each new state, and the alert
// goes away once the queue is fine again. Prints handed to the queue are
// counted per day in the preferences ("prefPrintsPerDay", the last 31 days).
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/PrintQueue.h"
#include "platform/RunLoop.h"

namespace orva {

class PrinterMonitor {
public:
    using Query = std::function<PrintQueueAnswer()>;

    static PrinterMonitor& shared();
    explicit PrinterMonitor(Query query = [] { return askPrintQueue(); },
                            std::shared_ptr<Clock> clock = Clock::shared());
    PrinterMonitor(const PrinterMonitor&) = delete;
    PrinterMonitor& operator=(const PrinterMonitor&) = delete;

    // Asks the queue once and raises or withdraws the alert as its state changed.
    PrintQueueAnswer check();
    // What the last check saw (an error text before the first).
    [[nodiscard]] PrintQueueAnswer lastAnswer() const;

    // A print went to the queue: counted for today.
    void countPrint();
    [[nodiscard]] long long printsToday() const;

    // Checks every "prefPrinterCheckInterval" seconds on this loop while
    // "prefEnablePrintToCups" is on; the first check comes at once.
    void startChecking(const std::shared_ptr<RunLoop>& loop);
    void stopChecking();

private:
    [[nodiscard]] std::string today() const;

    Query query_;
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    PrintQueueAnswer last_;
    std::string alertedState_;  // the state the raised alert describes; empty: none raised
    std::uint64_t alertID_ = 0;
    std::string loggedError_;
    std::shared_ptr<Timer> timer_;
};

} // namespace orva
