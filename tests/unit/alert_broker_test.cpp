// The alert broker: callers block until an answer comes through the C++
// interface or over the bus; shutdown answers everything with the default.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/NotificationNames.h"
#include "platform/DistributedNotificationCenter.h"
#include "support/DbusSession.h"
#include "support/Sandbox.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Each round blocks a real caller thread in runModalAlert and answers it a different way. The
// broker accepts an index or a button title matched without regard to case: "yes - delete" picks
// "YES - DELETE" (index 1) and "no" picks "NO" (index 0). Before the good answer, each round
// checks that a bad id, index 2 (only indexes 0 and 1 exist) and an unknown title are refused. A
// refused answer leaves the alert pending.
TEST(AlertBrokerTest, CallerWaitsForTheAnswerGivenByIndexOrTitle) {
    AlertBroker broker;
    std::vector<std::string> heard;
    // The listener hears each alert twice: once with no answer when it is shown, then once with
    // the chosen index.
    broker.addListener([&](const Alert& alert, std::optional<int> answer) {
        heard.push_back(alert.messageText + (answer ? ":" + std::to_string(*answer) : ":shown"));
    });
    struct Case {
        std::function<bool(AlertBroker&, std::uint64_t)> answer;
        int expected;
    };
    const std::vector<Case> cases = {
        {[](AlertBroker& b, std::uint64_t id) { return b.answer(id, 1); }, 1},
        {[](AlertBroker& b, std::uint64_t id) { return b.answer(id, std::string("yes - delete")); }, 1},
        {[](AlertBroker& b, std::uint64_t id) { return b.answer(id, std::string("no")); }, 0},
    };
    for (const auto& c : cases) {
        // std::launch::async forces a separate thread, so runModalAlert can block there while this
        // thread finds and answers the alert. Every round must end answered, because the future's
        // destructor waits for that thread.
        auto result = std::async(std::launch::async,
                                 [&] { return broker.runModalAlert("Q", "text", {"NO", "YES - DELETE"}); });
        auto alert = broker.waitForPendingAlert(10s);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->buttons, (std::vector<std::string>{"NO", "YES - DELETE"}));
        // A 20 ms wait only shows that the caller has not returned yet. It proves nothing about
        // timing.
        EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout) << "the caller waits for an answer";
        // No pending alert has an id 100 past the one just shown.
        EXPECT_FALSE(broker.answer(alert->alertID + 100, 0)) << "no such alert";
        EXPECT_FALSE(broker.answer(alert->alertID, 2)) << "no such button";
        EXPECT_FALSE(broker.answer(alert->alertID, std::string("MAYBE")));
        ASSERT_TRUE(c.answer(broker, alert->alertID));
        EXPECT_EQ(result.get(), c.expected);
        EXPECT_FALSE(broker.answer(alert->alertID, 0)) << "an answered alert is gone";
    }
    EXPECT_TRUE(broker.pendingAlerts().empty());
    // Three rounds of two events each give six entries, with "shown" always before the answer of
    // the same round.
    EXPECT_EQ(heard, (std::vector<std::string>{"Q:shown", "Q:1", "Q:shown", "Q:1", "Q:shown", "Q:0"}));
}

// Once stopped, the broker answers any waiting caller with index 0. Any later runModalAlert
// returns 0 at once instead of blocking, even when it is given no buttons.
TEST(AlertBrokerTest, StoppingAnswersWaitingAndLaterAlertsWithTheDefault) {
    AlertBroker broker;
    auto waiting = std::async(std::launch::async, [&] { return broker.runModalAlert("A", "", {"Close", "Other"}); });
    ASSERT_TRUE(broker.waitForPendingAlert(10s));
    broker.answerAllWithDefaultAndStop();
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(broker.runModalAlert("B", "", {"Close", "Other"}), 0) << "nobody is left to ask";
    EXPECT_EQ(broker.runModalAlert("C", "", {}), 0) << "an alert without buttons still has OK";
}

// showAlert does not block; it returns a nonzero id at once, so two alerts can be pending
// together. Withdrawing reports index 0 to the listeners. Answering with "details" matches
// "Details" without regard to case, which gives index 1.
TEST(AlertBrokerTest, ShownAlertEndsWhenAnsweredOrWithdrawn) {
    AlertBroker broker;
    std::vector<std::string> heard;
    broker.addListener([&](const Alert& alert, std::optional<int> answer) {
        heard.push_back(alert.messageText + (answer ? ":" + std::to_string(*answer) : ":shown"));
    });
    const std::uint64_t disk = broker.showAlert("Disk full", "text", {"OK"});
    const std::uint64_t printer = broker.showAlert("Printer paused", "text", {"OK", "Details"});
    ASSERT_NE(disk, 0u);
    EXPECT_EQ(broker.pendingAlerts().size(), 2u);

    broker.withdrawAlert(disk);
    broker.withdrawAlert(disk);  // a second withdrawal changes nothing
    ASSERT_TRUE(broker.answer(printer, std::string("details")));
    EXPECT_FALSE(broker.answer(printer, 0)) << "an answered alert is gone";
    EXPECT_TRUE(broker.pendingAlerts().empty());
    EXPECT_EQ(heard, (std::vector<std::string>{"Disk full:shown", "Printer paused:shown", "Disk full:0",
                                               "Printer paused:1"}));
}

// Two notification centres share one private bus: "station" carries the broker, and "peer" plays
// the remote panel. The broker must announce the alert and take the answer even though nothing
// runs the station's loop.
TEST(AlertBrokerTest, AlertsAreAnnouncedAndAnsweredOverTheBusWhileTheLoopIsBlocked) {
    test::Sandbox sandbox;
    test::DbusSession bus(sandbox.home() / "out");
    // The station's loop is never serviced here: it stands for a blocked main thread.
    auto blockedLoop = std::make_shared<RunLoop>();
    DistributedNotificationCenter station(blockedLoop, bus.address());
    AlertBroker broker;
    broker.connectTo(station);

    auto peerLoop = std::make_shared<RunLoop>();
    DistributedNotificationCenter peer(peerLoop, bus.address());
    // The promise carries the announced notification from the observer's callback to the test
    // thread.
    std::promise<Notification> announced;
    peer.addObserver(
        notes::OrvaAlert, [&](const Notification& n) { announced.set_value(n); },
        DistributedNotificationCenter::Delivery::Immediately);

    // The modal question runs on its own thread, because it blocks until the peer answers over the
    // bus.
    auto result = std::async(std::launch::async, [&] {
        return broker.runModalAlert("Delete All Images?", "sure?", {"NO", "YES - DELETE Images FOREVER"});
    });
    auto future = announced.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    Notification shown = future.get();
    EXPECT_EQ(shown.info("messageText"), Value("Delete All Images?"));
    EXPECT_EQ(shown.info("buttons"), Value(Array{Value("NO"), Value("YES - DELETE Images FOREVER")}));

    // A wrong answer is ignored; the right one ends the wait.
    const Value id = shown.info("alertID");
    // "Perhaps" matches no button, so the broker keeps waiting. The answer is tied to this alert
    // by the alertID copied from the announcement.
    ASSERT_TRUE(peer.postNotificationName(notes::OrvaAlertAnswer, {}, Dictionary{{"alertID", id}, {"button", "Perhaps"}}));
    ASSERT_TRUE(peer.postNotificationName(notes::OrvaAlertAnswer, {},
                                          Dictionary{{"alertID", id}, {"button", "yes - delete images forever"}}));
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    // The lower-case title matches the second button, so the result is index 1.
    EXPECT_EQ(result.get(), 1);
}

} // namespace
} // namespace orva
