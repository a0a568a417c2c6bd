// The end-to-end harness itself: a private bus, the real program in a sandbox
// HOME, signals and exit statuses, real JPEGs.
#include <signal.h>

#include <vips/vips8>

#include "support/Jpeg.h"
#include "support/Station.h"

namespace orva::test {
namespace {

// The station is started on the private bus and killed with SIGKILL. A death by signal shows as
// exited false, with code holding the signal number instead of an exit status.
TEST_F(StationTest, PrivateBusAndStationRunUntilKilled) {
    EXPECT_NE(bus.address().find("unix:"), std::string::npos) << bus.address();
    auto station = start();
    EXPECT_TRUE(station->isRunning());
    ASSERT_TRUE(station->sendSignal(SIGKILL));
    auto status = station->waitForExit();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->code, SIGKILL);
    // waitForExit has already collected the child, so a later signal is refused.
    EXPECT_FALSE(station->sendSignal(SIGTERM)) << "an ended child takes no signal";
}

TEST(HarnessTest, WrittenJpegsLoadAndTruncatedOnesFail) {
    Sandbox sandbox;
    auto whole = sandbox.home() / "a" / "whole.jpg";
    auto cut = sandbox.home() / "cut.jpg";
    writeJpeg(whole, 40, 30);
    writeTruncatedJpeg(cut);
    // new_from_file reads little more than the header. The truncation of the cut file only shows
    // once avg() decodes the pixels, and fail_on then turns it into a VError.
    vips::VImage image = vips::VImage::new_from_file(
        whole.c_str(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    EXPECT_EQ(image.width(), 40);
    EXPECT_EQ(image.height(), 30);
    EXPECT_EQ(image.bands(), 3);
    EXPECT_THROW(vips::VImage::new_from_file(cut.c_str(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED))
                     .avg(),
                 vips::VError);
}

TEST(HarnessTest, CountsOccurrencesWithoutOverlap) {
    // Matching resumes after each hit: "aaaa" holds "aa" twice, not three times, and an empty
    // needle counts 0.
    EXPECT_EQ(countOccurrences("abab ab", "ab"), 3u);
    EXPECT_EQ(countOccurrences("aaaa", "aa"), 2u);
    EXPECT_EQ(countOccurrences("x", ""), 0u);
}

} // namespace
} // namespace orva::test
