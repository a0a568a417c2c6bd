// Printer health: the queue's state read through libcups from a real private
// scheduler, one alert per state that needs an operator, the alert gone once
// the queue is resumed, and prints counted per day.
#include <gtest/gtest.h>

#include <fstream>

#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/CupsScheduler.h"
#include "support/PrinterMonitor.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using State = PrintQueueState::State;

// The alert broker is shared by all tests, so TearDown withdraws every pending alert.
class PrinterMonitorTest : public test::SandboxTest {
protected:
    void TearDown() override {
        for (const auto& alert : AlertBroker::shared().pendingAlerts()) AlertBroker::shared().withdrawAlert(alert.alertID);
    }
    // Titles are read in the order `pendingAlerts` returns them, which the step lists below
    // compare exactly.
    static std::vector<std::string> alertTitles() {
        std::vector<std::string> titles;
        for (const auto& alert : AlertBroker::shared().pendingAlerts()) titles.push_back(alert.messageText);
        return titles;
    }
};

// `check` is given `next` as each step's answer. A warning reason raises nothing. "paused" raises
// "stopped", and more jobs in the same state raise no new alert. An error answer leaves the
// existing alert in place. Media empty and not accepting share a title, but each is raised afresh,
// so `raised` is 3. Printing again clears all alerts.
TEST_F(PrinterMonitorTest, OneAlertPerStateThatNeedsAnOperator) {
    PrintQueueAnswer next;
    PrinterMonitor monitor([&] { return next; });
    // Every answer is for the queue "Photo" with an empty error, so only state, reasons, job count
    // and accepting change between steps.
    auto queue = [](State state, std::vector<std::string> reasons, int jobs, bool accepting = true) {
        PrintQueueState value;
        value.name = "Photo";
        value.state = state;
        value.reasons = std::move(reasons);
        value.jobsWaiting = jobs;
        value.acceptingJobs = accepting;
        return PrintQueueAnswer{value, {}};
    };
    struct Step {
        PrintQueueAnswer answer;
        std::vector<std::string> alerts;
    };
    const std::vector<Step> steps{
        {queue(State::Idle, {}, 0), {}},
        {queue(State::Printing, {"toner-low-report"}, 2), {}},  // a warning is no reason to stop the event
        {queue(State::Stopped, {"paused"}, 2), {"The printer Photo is stopped"}},
        {queue(State::Stopped, {"paused"}, 5), {"The printer Photo is stopped"}},  // more jobs: the same state
        {PrintQueueAnswer{std::nullopt, "no CUPS scheduler answers"}, {"The printer Photo is stopped"}},
        {queue(State::Idle, {"media-empty-error"}, 5), {"The printer Photo is idle and needs attention"}},
        {queue(State::Idle, {}, 5, false), {"The printer Photo is idle and needs attention"}},
        {queue(State::Printing, {}, 4), {}},
    };
    int raised = 0;
    // The listener is called both when an alert is raised and when one is answered. Only calls
    // with no answer are counted, which gives the number raised.
    auto token = AlertBroker::shared().addListener([&](const Alert&, std::optional<int> answer) {
        if (!answer) ++raised;
    });
    for (std::size_t i = 0; i < steps.size(); ++i) {
        next = steps[i].answer;
        monitor.check();
        EXPECT_EQ(alertTitles(), steps[i].alerts) << "step " << i;
    }
    // The listener is removed before the count is checked, so alerts withdrawn in TearDown cannot
    // change it.
    AlertBroker::shared().removeListener(token);
    EXPECT_EQ(raised, 3) << "stopped, media empty, not accepting: one alert each";
}

// The injected clock decides the day. Advancing it by 24 hours starts a new count at 0. After 40
// more days, the stored prefPrintsPerDay dictionary holds only 31 days.
TEST_F(PrinterMonitorTest, PrintsAreCountedPerDay) {
    auto clock = std::make_shared<ManualClock>();
    PrinterMonitor monitor([] { return PrintQueueAnswer{}; }, clock);
    EXPECT_EQ(monitor.printsToday(), 0);
    monitor.countPrint();
    monitor.countPrint();
    EXPECT_EQ(monitor.printsToday(), 2);
    clock->advance(24h);
    EXPECT_EQ(monitor.printsToday(), 0) << "a new day starts at nought";
    monitor.countPrint();
    EXPECT_EQ(monitor.printsToday(), 1);
    for (int day = 0; day < 40; ++day) {
        clock->advance(24h);
        monitor.countPrint();
    }
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey(keys::prefPrintsPerDay)->size(), 31u) << "a month is kept";
}

// The real thing: a private cupsd with a file-backed queue, paused and resumed.
TEST_F(PrinterMonitorTest, PausedQueueOfARealSchedulerIsSeenAndResumingClearsIt) {
    // The scheduler runs under the sandbox. Where it cannot start, the test is skipped and reports
    // why.
    std::string why;
    auto cups = test::CupsScheduler::start(sandbox.home() / "cups", "Photo", why);
    if (!cups) GTEST_SKIP() << "no private CUPS scheduler here: " << why;
    // Built with no answer function, the monitor asks the scheduler for its default queue, here
    // "Photo".
    PrinterMonitor monitor;

    auto answer = monitor.check();
    ASSERT_TRUE(answer.queue) << answer.error;
    EXPECT_EQ(answer.queue->name, "Photo") << "the default queue";
    EXPECT_EQ(answer.queue->state, State::Idle);
    EXPECT_TRUE(alertTitles().empty());

    // `cupsdisable -r` stops the queue with "paper jam" as its message. The job then sent with lp
    // should count as 1 waiting.
    ASSERT_TRUE(cups->run("cupsdisable", {"-r", "paper jam", "Photo"}).status->isCleanExit());
    const auto photo = sandbox.writeFile("print-me.txt", "a photo");
    ASSERT_TRUE(cups->run("lp", {"-d", "Photo", photo.string()}).status->isCleanExit());
    answer = monitor.check();
    ASSERT_TRUE(answer.queue) << answer.error;
    EXPECT_EQ(answer.queue->state, State::Stopped);
    EXPECT_EQ(answer.queue->reasons, std::vector<std::string>{"paused"});
    EXPECT_EQ(answer.queue->message, "paper jam");
    EXPECT_EQ(answer.queue->jobsWaiting, 1);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"The printer Photo is stopped"});
    const auto alerts = AlertBroker::shared().pendingAlerts();
    // The informative text joins the reason and the message, as in "paused: paper jam".
    EXPECT_NE(alerts[0].informativeText.find("paused: paper jam"), std::string::npos) << alerts[0].informativeText;
    monitor.check();
    EXPECT_EQ(AlertBroker::shared().pendingAlerts().size(), 1u) << "asked again, the same state: no new alert";

    ASSERT_TRUE(cups->run("cupsenable", {"Photo"}).status->isCleanExit());
    // The scheduler may report the resumed queue a little later, so `check` is polled for up to 20
    // s until no alert remains. On failure, the last error is printed.
    ASSERT_TRUE(test::waitUntil([&] { return monitor.check().queue && alertTitles().empty(); }, 20s))
        << monitor.lastAnswer().error;
    // A queue name the scheduler does not know yields no queue state.
    EXPECT_EQ(PrinterMonitor([] { return askPrintQueue("NoSuchQueue"); }).check().queue, std::nullopt);
}

} // namespace
} // namespace orva
