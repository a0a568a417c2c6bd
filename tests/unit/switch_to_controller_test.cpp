// "Switch to controller": a running controller is asked over the bus to come
// forward, one that does not run is started from its stored path, and with none
// known the request is announced for whoever listens.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "app/SettingsKeys.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/DbusSession.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"
#include "ui/SwitchToController.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

TEST(SwitchToControllerTest, AsksLaunchesOrAnnounces) {
    test::Sandbox sandbox;
    test::DbusSession bus(sandbox.home() / "out");
    DistributedNotificationCenter station(std::make_shared<RunLoop>(), bus.address());
    DistributedNotificationCenter controller(std::make_shared<RunLoop>(), bus.address());
    std::mutex mutex;
    std::vector<std::string> heard;
    controller.addObserver(
        "SwitchOrvaToFront",
        [&](const Notification& n) {
            std::lock_guard lock(mutex);
            heard.push_back(n.object.stringValue().value_or(""));
        },
        DistributedNotificationCenter::Delivery::Immediately);
    auto heardCount = [&] {
        std::lock_guard lock(mutex);
        return heard.size();
    };
    auto& defaults = UserDefaults::standard();

    // Nothing known: announced with no bundle identifier.
    EXPECT_EQ(switchToController(station), SwitchOutcome::NothingToSwitchTo);
    ASSERT_TRUE(test::waitUntil([&] { return heardCount() == 1; }));

    // A controller that runs (this very process stands for it) is asked by its identifier.
    defaults.setObject(Dictionary{{"NSApplicationProcessIdentifier", static_cast<long long>(::getpid())},
                                  {"NSApplicationBundleIdentifier", "org.example.controller"}},
                       keys::prefSenderAppInfo);
    EXPECT_EQ(switchToController(station), SwitchOutcome::AskedToComeForward);
    ASSERT_TRUE(test::waitUntil([&] { return heardCount() == 2; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard.back(), "org.example.controller");
    }

    // One that is gone is started from its path, without a shell.
    const auto started = sandbox.home() / "started";
    const auto program = sandbox.writeFile("Controller App/controller", "#!/bin/sh\ntouch \"" + started.string() + "\"\n");
    ::chmod(program.c_str(), 0755);
    defaults.setObject(Dictionary{{"NSApplicationProcessIdentifier", 999999999LL},
                                  {"NSApplicationPath", program.string()}},
                       keys::prefSenderAppInfo);
    EXPECT_EQ(switchToController(station), SwitchOutcome::Launched);
    EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(started); }));
    EXPECT_EQ(heardCount(), 2u) << "a started controller is not also asked";
}

} // namespace
} // namespace orva
