// Distributed notifications over a private session bus: round trips of
// property-list values, delivery on the run loop or at once, name matching,
// notifications from an independent D-Bus peer, and life without a bus.
#include <gtest/gtest.h>

#include <thread>

#include "platform/DistributedNotificationCenter.h"
#include "support/ChildProcess.h"
#include "support/DbusSession.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using test::DbusSession;
using test::Sandbox;

// Services the loop until the predicate holds or the deadline passes.
template <typename Predicate>
bool pumpUntil(RunLoop& loop, Predicate done, std::chrono::milliseconds timeout = 10s) {
    // The predicate is checked before each pass, so a condition that already holds returns true at
    // once without touching the loop. false comes only after the deadline has passed.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.runPending();
        // A 5 ms pause between passes keeps the wait from spinning a core.
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class DistributedTest : public ::testing::Test {
protected:
    Sandbox sandbox;
    // Members are built in declaration order, so sandbox exists before bus reads its home folder.
    // Swapping the two would break this.
    DbusSession bus{sandbox.home() / "out"};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
};

TEST_F(DistributedTest, PropertyListValuesSurviveTheRoundTrip) {
    // Receiver and sender share one loop and one private bus, each with its own connection.
    DistributedNotificationCenter receiver(loop, bus.address());
    DistributedNotificationCenter sender(loop, bus.address());
    ASSERT_TRUE(receiver.isConnected());
    std::vector<Notification> seen;
    receiver.addObserver("myNotification", [&](const Notification& n) { seen.push_back(n); });

    // The extra 250 ms checks that fractions of a second survive the trip.
    TimePoint when = std::chrono::system_clock::from_time_t(1700000000) + 250ms;
    Dictionary nested{{"NSApplicationPath", "/opt/x"}, {"NSApplicationProcessIdentifier", 4242}};
    // One entry of each value kind, including a nested dictionary and a null.
    Dictionary info{{"senderApp", "Orva-X Velmora"},
                    {"flag", true},
                    {"count", -7},
                    {"big", static_cast<long long>(1) << 40},
                    {"ratio", 12.5},
                    {"when", Date{when}},
                    {"bytes", Data{0, 1, 255}},
                    {"list", Array{Value("a"), Value(2), Value(Array{})}},
                    {"senderAppInfo", nested},
                    {"dropped", Value()}};
    ASSERT_TRUE(sender.postNotificationName("myNotification", "obj", info));
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !seen.empty(); }));

    const Notification& got = seen.front();
    EXPECT_EQ(got.name, "myNotification");
    EXPECT_EQ(got.object, Value("obj"));
    ASSERT_TRUE(got.userInfo);
    info.erase("dropped");  // a null has no form on the bus
    // Dates travel as double seconds: equal to well under a microsecond.
    ASSERT_TRUE(got.info("when").asDate());
    // Compared with a tolerance, because the seconds-as-double form may round the last digits.
    EXPECT_LT(std::chrono::abs(got.info("when").asDate()->time - when), 1us);
    info.erase("when");
    for (const auto& [key, value] : info) EXPECT_EQ(got.info(key), value) << key;
    // info, without "dropped" and "when", holds 8 entries. got has those 8 plus "when", so 9.
    EXPECT_EQ(got.userInfo->size(), info.size() + 1);
    // A bool must not come back as the integer 1, nor an integer as a double.
    EXPECT_TRUE(got.info("flag").isBool());
    EXPECT_TRUE(got.info("count").isInteger());
}

TEST_F(DistributedTest, ObserversMatchOnNameAndRunOnTheLoopUnlessImmediate) {
    DistributedNotificationCenter center(loop, bus.address());
    std::vector<std::string> named, all;
    std::atomic<int> immediate{0};
    std::thread::id immediateThread;
    center.addObserver("A", [&](const Notification& n) { named.push_back(n.name); });
    // An empty name matches every notification. The suffix records whether userInfo arrived: "-"
    // for none, "+" for some.
    center.addObserver("", [&](const Notification& n) { all.push_back(n.name + (n.userInfo ? "+" : "-")); });
    center.addObserver(
        "A",
        [&](const Notification&) {
            immediateThread = std::this_thread::get_id();
            ++immediate;
        },
        DistributedNotificationCenter::Delivery::Immediately);
    // The owner is released before any post, so this observer must never be called.
    auto owner = std::make_shared<int>(0);
    int ownedCalls = 0;
    center.addObserver(owner, "A", [&](const Notification&) { ++ownedCalls; });
    owner.reset();
    // An observer that throws must not take the bus thread (or the process) with it.
    center.addObserver(
        "B", [](const Notification&) { throw std::runtime_error("boom"); },
        DistributedNotificationCenter::Delivery::Immediately);

    ASSERT_TRUE(center.postNotificationName("A"));
    ASSERT_TRUE(center.postNotificationName("B", {}, Dictionary{{"k", "v"}}));

    // The immediate observer hears it without the loop being serviced.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (immediate == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(immediate, 1);
    // Immediate delivery runs on the bus thread, not the test thread.
    EXPECT_NE(immediateThread, std::this_thread::get_id());
    EXPECT_TRUE(named.empty()) << "loop observers run only when the loop runs";

    // Both posts reach the all-names observer in posting order, and the throwing immediate
    // observer for B did not stop B's loop delivery.
    ASSERT_TRUE(pumpUntil(*loop, [&] { return all.size() == 2; }));
    EXPECT_EQ(named, std::vector<std::string>{"A"});
    EXPECT_EQ(all, (std::vector<std::string>{"A-", "B+"}));
    EXPECT_EQ(ownedCalls, 0);
}

TEST_F(DistributedTest, RemovedObserverIsNotCalledEvenWithDeliveryQueued) {
    DistributedNotificationCenter center(loop, bus.address());
    int calls = 0, witness = 0;
    std::atomic<bool> queued{false};
    // The token is kept so this observer can be removed after its delivery is already queued.
    auto token = center.addObserver("A", [&](const Notification&) { ++calls; });
    center.addObserver("A", [&](const Notification&) { ++witness; });
    // Registered last, so by the time it runs the deliveries above sit on the loop.
    center.addObserver(
        "A", [&](const Notification&) { queued = true; }, DistributedNotificationCenter::Delivery::Immediately);
    ASSERT_TRUE(center.postNotificationName("A"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!queued && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(queued);
    // Removal comes after the delivery is queued but before the loop runs it.
    center.removeObserver(token);
    // The witness shows the queued deliveries have run, so calls staying 0 shows that removal
    // cancels a delivery already queued.
    ASSERT_TRUE(pumpUntil(*loop, [&] { return witness == 1; }));
    EXPECT_EQ(calls, 0);
}

TEST_F(DistributedTest, DecodesWhatAnotherDbusPeerSends) {
    DistributedNotificationCenter center(loop, bus.address());
    std::vector<Notification> seen;
    center.addObserver("fromGdbus", [&](const Notification& n) { seen.push_back(n); });
    // gdbus emits the signal with a name, an empty object text and an a{sv} dictionary. The
    // dictionary holds signed and unsigned 32-bit integers, a string array, a nested map, a
    // variant inside a variant and a byte.
    auto result = test::runCommand(
        "/usr/bin/gdbus",
        {"emit", "--session", "--object-path", "/peer", "--signal", "org.orva.DistributedNotification.Post",
         "'fromGdbus'", "''",
         "{'i': <int32 -5>, 'u': <uint32 7>, 'strings': <['x', 'y']>, 'map': <{'k': 'v'}>, "
         "'wrapped': <<'deep'>>, 'byte': <byte 0x10>}"},
        sandbox.home() / "out", bus.environment());
    // The child's error text is printed if gdbus fails to start or to exit cleanly.
    ASSERT_TRUE(result.status && result.status->isCleanExit()) << result.err;
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !seen.empty(); }));
    const Notification& got = seen.front();
    EXPECT_TRUE(got.object.isNull()) << "an empty object text means no object";
    // Every integer width comes back as a plain integer, so byte 0x10 arrives as 16. The doubled
    // variant is unwrapped to its string, and arrays and maps become Array and Dictionary.
    Dictionary expected{{"i", -5},
                        {"u", 7},
                        {"strings", Array{Value("x"), Value("y")}},
                        {"map", Dictionary{{"k", "v"}}},
                        {"wrapped", "deep"},
                        {"byte", 16}};
    ASSERT_TRUE(got.userInfo);
    EXPECT_EQ(*got.userInfo, expected) << Value(*got.userInfo).description();
}

TEST(DistributedNoBusTest, WithoutABusPostsFailAndNothingBreaks) {
    Sandbox sandbox;
    auto loop = std::make_shared<RunLoop>();
    // The socket path lies in the sandbox and is never created, so the connection fails.
    DistributedNotificationCenter center(loop, "unix:path=" + (sandbox.home() / "nobody").string());
    EXPECT_FALSE(center.isConnected());
    // Adding an observer without a bus is still allowed.
    center.addObserver("A", [](const Notification&) {});
    EXPECT_FALSE(center.postNotificationName("A", "x", Dictionary{{"k", 1}}));
    // Nothing was queued on the loop, so runPending reports no work done.
    EXPECT_FALSE(loop->runPending());
}

TEST(DistributedSignatureTest, SignaturesOfValues) {
    using C = DistributedNotificationCenter;
    // D-Bus type codes: b bool, x 64-bit integer, d double, s string, ay byte array, av array of
    // variants, a{sv} string-keyed dictionary of variants.
    EXPECT_EQ(C::signatureOf(Value(true)), "b");
    EXPECT_EQ(C::signatureOf(Value(3)), "x");
    EXPECT_EQ(C::signatureOf(Value(1.5)), "d");
    EXPECT_EQ(C::signatureOf(Value("s")), "s");
    EXPECT_EQ(C::signatureOf(Value(Data{})), "ay");
    EXPECT_EQ(C::signatureOf(Value(Array{})), "av");
    EXPECT_EQ(C::signatureOf(Value(Dictionary{})), "a{sv}");
    // A Date travels as a struct of a string and a double.
    EXPECT_EQ(C::signatureOf(Value(Date{})), "(sd)");
    // A null and an Object have no signature, matching the null entry dropped in the round trip
    // above.
    EXPECT_EQ(C::signatureOf(Value()), std::nullopt);
    EXPECT_EQ(C::signatureOf(Value(std::make_shared<Object>())), std::nullopt);
}

} // namespace
} // namespace orva
