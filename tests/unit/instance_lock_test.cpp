// The one-station lock: a second holder is turned away and told who holds it;
// the lock is free again as soon as its holder lets go.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/InstanceLock.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

TEST(InstanceLockTest, OneHolderAtATime) {
    test::Sandbox sandbox;
    const auto file = sandbox.home() / "state" / "deep" / "station.lock";
    auto first = InstanceLock::acquire(file);
    ASSERT_TRUE(first.lock) << first.error;
    EXPECT_FALSE(first.heldByAnother);

    auto second = InstanceLock::acquire(file);
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.heldByAnother);
    EXPECT_EQ(second.holder, ::getpid());

    first.lock.reset();
    auto third = InstanceLock::acquire(file);
    EXPECT_TRUE(third.lock) << "free again once its holder let go";
}

TEST(InstanceLockTest, AFileThatCannotBeOpenedIsAnErrorNotAHolder) {
    test::Sandbox sandbox;
    const auto file = sandbox.writeFile("not-a-folder", "x") / "station.lock";
    auto attempt = InstanceLock::acquire(file);
    EXPECT_FALSE(attempt.lock);
    EXPECT_FALSE(attempt.heldByAnother);
    EXPECT_NE(attempt.error.find("station.lock"), std::string::npos) << attempt.error;
}

} // namespace
} // namespace orva
