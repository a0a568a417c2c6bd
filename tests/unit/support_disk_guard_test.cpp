// The disk guard: the reserve is the smaller of the two preferences, a copy
// that would eat into it is refused, a full disk raises one alert naming it,
// and room found again for the photo refused takes the alert away.
#include <gtest/gtest.h>

#include <map>

#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/DiskGuard.h"
#include "support/Sandbox.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

// Binary units: MB is 1,048,576 bytes and GB is 1024 MB.
constexpr std::uint64_t MB = 1024 * 1024;
constexpr std::uint64_t GB = 1024 * MB;

// `disks` feeds the guard's disk query. Tests change `available` in place, and the guard sees each
// change on its next `roomFor`.
class DiskGuardTest : public test::SandboxTest {
protected:
    // `AlertBroker::shared()` outlives each test, so leftover alerts are withdrawn before the next
    // test counts them.
    void TearDown() override {
        for (const auto& alert : AlertBroker::shared().pendingAlerts()) AlertBroker::shared().withdrawAlert(alert.alertID);
    }

    // Two disks: the hot folder's and the primary destination's.
    std::map<std::string, DiskSpace> disks{
        {"/hot", DiskSpace{100 * GB, 500 * GB, "/", "/dev/sda1"}},
        {"/primary", DiskSpace{100 * GB, 500 * GB, "/mnt/primary", "server:/photos"}},
    };
    // A path not in the map yields `nullopt`, so "/gone" stands for a disk whose space cannot be
    // read.
    DiskGuard guard{[this](const std::string& path) -> std::optional<DiskSpace> {
        auto found = disks.find(path);
        if (found == disks.end()) return std::nullopt;
        return found->second;
    }};
};

// With no preferences, the reserve is the smaller of 2 GB and 5 %. A 1000 GB disk gives 2 GB, and
// an 8 MB disk gives 419430 bytes. With 50 % set, a 10 GB disk still keeps 2 GB, while a 1 GB disk
// keeps 512 MB. Negative megabytes count as 0, and a reserve never exceeds the disk's total.
TEST_F(DiskGuardTest, ReserveIsTheSmallerOfMegabytesAndPercent) {
    struct Case {
        std::optional<double> megabytes, percent;
        std::uint64_t total, expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1000 * GB, 2 * GB},  // a large disk keeps 2 GB
        {std::nullopt, std::nullopt, 8 * MB, 8 * MB / 20},  // a small one 5 %
        {100, std::nullopt, 1000 * GB, 100 * MB},
        {std::nullopt, 50, 10 * GB, 2 * GB},
        {std::nullopt, 50, 1 * GB, GB / 2},
        {0, 5, 1000 * GB, 0},                 // no reserve at all
        {-5, 500, 10 * GB, 0},                // nonsense is clamped, never a huge reserve
        {1e9, 500, 10 * GB, 10 * GB},
    };
    auto& defaults = UserDefaults::standard();
    for (const auto& c : cases) {
        // Both keys are removed first so a preference set for one case cannot carry over into the
        // next.
        defaults.removeObjectForKey(keys::prefDiskReserveMegabytes);
        defaults.removeObjectForKey(keys::prefDiskReservePercent);
        if (c.megabytes) defaults.setObject(Value(*c.megabytes), keys::prefDiskReserveMegabytes);
        if (c.percent) defaults.setObject(Value(*c.percent), keys::prefDiskReservePercent);
        EXPECT_EQ(DiskGuard::reserveFor(c.total), c.expected)
            << c.megabytes.value_or(-1) << " MB, " << c.percent.value_or(-1) << " %, disk of " << c.total;
    }
}

// Both known disks are 500 GB, so the reserve is min(2 GB, 25 GB) = 2 GB. With 2 GB + 5 MB free, 5
// MB leaves exactly 2 GB and is allowed. 5 MB + 1 byte crosses the reserve and is refused.
TEST_F(DiskGuardTest, AFullDiskRaisesOneAlertNamingItAndRoomTakesItAway) {
    const std::vector<std::string> folders{"/hot", "/primary", "/gone"};
    EXPECT_TRUE(guard.roomFor(folders, 10 * MB, "test")) << "a disk that cannot be asked holds nothing back";

    // 2 GB reserve: a photo that would cross it is not copied.
    disks["/primary"].available = 2 * GB + 5 * MB;
    EXPECT_TRUE(guard.roomFor(folders, 5 * MB, "test"));
    EXPECT_FALSE(guard.roomFor(folders, 5 * MB + 1, "test"));
    EXPECT_TRUE(guard.roomFor(folders, MB, "test")) << "a small photo still fits";
    disks["/primary"].available = GB;
    // With only 1 GB free, even a 0-byte copy is refused. Two refusals in a row still leave a
    // single alert.
    EXPECT_FALSE(guard.roomFor(folders, 0, "test"));
    EXPECT_FALSE(guard.roomFor(folders, 0, "test"));

    const auto alerts = AlertBroker::shared().pendingAlerts();
    ASSERT_EQ(alerts.size(), 1u) << "one alert while the disk stays full";
    // The alert names the disk by its mount point and device, not by the folder that was asked
    // about.
    EXPECT_EQ(alerts[0].messageText, "The disk /mnt/primary (server:/photos) is full");
    EXPECT_NE(alerts[0].informativeText.find("2.0 GB are free"), std::string::npos) << alerts[0].informativeText;
    EXPECT_EQ(guard.fullDisks(), std::vector<std::string>{"/mnt/primary"});

    // At 2 GB + 5 MB a 1 MB photo fits, yet the alert stays. It only goes once the disk has room
    // for the refused size, which 50 GB later gives.
    disks["/primary"].available = 2 * GB + 5 * MB;
    EXPECT_TRUE(guard.roomFor(folders, MB, "test"));
    EXPECT_EQ(AlertBroker::shared().pendingAlerts().size(), 1u) << "the photo that did not fit still does not";
    disks["/primary"].available = 50 * GB;
    EXPECT_TRUE(guard.roomFor(folders, 0, "test"));
    EXPECT_TRUE(AlertBroker::shared().pendingAlerts().empty()) << "room for it again takes the alert away";
    EXPECT_TRUE(guard.fullDisks().empty());

    // Once the earlier alert has gone, a fresh shortage raises a new one.
    disks["/primary"].available = 0;
    EXPECT_FALSE(guard.roomFor(folders, 0, "test"));
    EXPECT_EQ(AlertBroker::shared().pendingAlerts().size(), 1u) << "a new shortage is a new alert";
}

// A folder not yet made is measured through its nearest existing parent. Its mount point must be a
// prefix of the sandbox home path.
TEST_F(DiskGuardTest, RealDiskIsNamedByItsMountPoint) {
    auto disk = diskSpaceOf((sandbox.home() / "not" / "made" / "yet").string());
    ASSERT_TRUE(disk) << "a folder still to be made is asked through its nearest parent";
    EXPECT_GT(disk->total, 0u);
    EXPECT_LE(disk->available, disk->total);
    EXPECT_FALSE(disk->mountPoint.empty());
    EXPECT_EQ(sandbox.home().string().rfind(disk->mountPoint, 0), 0u) << disk->mountPoint;
}

// Sizes use 1024 steps: 1536 bytes is 1.5 KB. Values under 1 KB are given in bytes.
TEST(ReadableSizeTest, SizesReadAsAnOperatorWould) {
    EXPECT_EQ(readableSize(512), "512 bytes");
    EXPECT_EQ(readableSize(1536), "1.5 KB");
    EXPECT_EQ(readableSize(300 * MB), "300 MB");
    EXPECT_EQ(readableSize(2 * GB), "2.0 GB");
}

} // namespace
} // namespace orva
