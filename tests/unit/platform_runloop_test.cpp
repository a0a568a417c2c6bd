// Notification delivery, run loops and timers on an injected clock.
#include <gtest/gtest.h>

#include <thread>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace orva {
namespace {

TEST(NotificationCenterTest, DeliversSynchronouslyByNameAndSkipsDeadOwners) {
    NotificationCenter center;
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> seen;
    // Observers for one name run in registration order. The owned one runs only while its owner
    // lives.
    center.addObserver(owner, "A", [&](const Notification& n) { seen.push_back("owned:" + n.name); });
    center.addObserver("A", [&](const Notification& n) {
        seen.push_back("plain:" + n.name + (n.userInfo ? ":info" : ":none"));
    });
    center.addObserver("B", [&](const Notification&) { seen.push_back("B"); });
    center.post("A");
    owner.reset();
    // An empty Dictionary still gives a non-null userInfo, so the plain observer records ":info".
    // "B" is never posted, so its observer stays silent.
    center.post("A", {}, Dictionary{});
    EXPECT_EQ(seen, (std::vector<std::string>{"owned:A", "plain:A:none", "plain:A:info"}));
}

TEST(NotificationCenterTest, ObserverMayPostAndRemoveDuringDelivery) {
    NotificationCenter center;
    int inner = 0;
    // Declared first so that the lambda can capture it by reference and remove itself.
    NotificationCenter::Token token = 0;
    token = center.addObserver("outer", [&](const Notification&) {
        // Removal and the inner post both happen during delivery, and inner runs at once. The
        // second "outer" post then finds no observer, so inner ends at 1.
        center.removeObserver(token);
        center.post("inner");
    });
    center.addObserver("inner", [&](const Notification&) { ++inner; });
    center.post("outer");
    center.post("outer");
    EXPECT_EQ(inner, 1);
}

TEST(RunLoopTest, TimersFireByTheInjectedClock) {
    auto clock = std::make_shared<ManualClock>();
    RunLoop loop(clock);
    int oneShot = 0, repeating = 0;
    // A one-shot timer at 30 s and a repeating one every 10 s, both counted from the clock's
    // start.
    auto once = Timer::create(30.0, false, [&](Timer&) { ++oneShot; });
    auto every = Timer::create(10.0, true, [&](Timer&) { ++repeating; });
    loop.addTimer(once);
    loop.addTimer(every);
    // No timer is due at time 0, so nothing runs.
    EXPECT_FALSE(loop.runPending());
    clock->advance(std::chrono::seconds(10));
    loop.runPending();
    EXPECT_EQ(repeating, 1);
    EXPECT_TRUE(once->isValid());
    // At 35 s the one-shot, due at 30 s, fires and invalidates itself. The repeater was due at 20
    // s and at 30 s but fires once, bringing it to 2.
    clock->advance(std::chrono::seconds(25));  // a missed firing is skipped, not replayed
    loop.runPending();
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeating, 2);
    EXPECT_FALSE(once->isValid());
    // Once invalidated, the repeater fires nothing even 100 s later.
    every->invalidate();
    clock->advance(std::chrono::seconds(100));
    loop.runPending();
    EXPECT_EQ(repeating, 2);
}

TEST(RunLoopTest, StopFromAnotherThreadAndPerformAndWait) {
    auto loop = std::make_shared<RunLoop>();
    std::thread::id loopThread;
    std::thread runner([&] { loop->run(); });
    while (!loop->isRunning()) std::this_thread::yield();
    // Runs the block on the loop's thread and returns only after it has run.
    loop->performAndWait([&] { loopThread = std::this_thread::get_id(); });
    EXPECT_EQ(loopThread, runner.get_id());
    loop->stop();
    runner.join();
    EXPECT_FALSE(loop->isRunning());
}

TEST(RunLoopTest, StopBeforeRunStillEndsTheRun) {
    RunLoop loop;
    // The stop request is kept until run begins.
    loop.stop();
    loop.run();  // returns at once instead of hanging
    SUCCEED();
}

} // namespace
} // namespace orva
