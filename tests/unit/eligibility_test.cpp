// Readiness and eligibility on a manual clock, the whole-file image test and
// itemIsEarlierThan.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Files.h"
#include "platform/UserDefaults.h"
#include "platform/Vips.h"
#include "support/Jpeg.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void setModificationDate(const fs::path& path, TimePoint when) {
    const auto since = when.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(secs.count()),
         static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class EligibilityTest : public test::SandboxTest {
protected:
    void SetUp() override {
        hot = sandbox.makeDir("OrvaVurAdovid/HotFolder");
        primary = sandbox.makeDir("OrvaVurAdovid/Primary");
        secondary = sandbox.makeDir("OrvaVurAdovid/Secondary");
        auto& defaults = UserDefaults::standard();
        defaults.setString(hot.string(), keys::prefSittingFolderPath);
        defaults.setString(primary.string(), keys::prefDuplicateToFolder1Path);
        defaults.setString(secondary.string(), keys::prefDuplicateToFolder2Path);
        watcher = WatcherNSObjectNew::initWithParam(
            Dictionary{{"prefFolderNameKey", keys::prefSittingFolderPath}}, clock);
    }

    // A photo in the hot folder; the clock is put at its date (the later of its
    // birth and its last write) plus `after`.
    fs::path photo(const std::string& name, std::chrono::milliseconds after = 1h) {
        const fs::path path = hot / name;
        test::writeJpeg(path);
        auto dates = files::fileDates(path.string());
        EXPECT_TRUE(dates);
        clock->set(std::max(dates->creation, dates->modification) + after);
        return path;
    }

    fs::path hot, primary, secondary;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<WatcherNSObjectNew> watcher;
};

TEST_F(EligibilityTest, ReadyOnceTheSettleDelayHasPassed) {
    struct Case {
        const char* name;
        double delay;
        std::chrono::milliseconds after;
        bool ready;
    };
    const Case cases[] = {
        {"1.9 s of 2.0", 2.0, 1900ms, false},
        {"exactly 2.0", 2.0, 2000ms, true},
        {"delay 0, dated now", 0.0, 0ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard().setDouble(c.delay, keys::prefDelayBeforeReadingFile);
        const auto path = photo("IMG.jpg", c.after);
        EXPECT_EQ(watcher->isReadyToRead(path.string()), c.ready);
        EXPECT_EQ(watcher->isValidFileToProcess(path.string()), c.ready);
        fs::remove(path);
    }
    EXPECT_FALSE(watcher->isValidFileToProcess((hot / "gone.jpg").string()));
    fs::create_directories(hot / "folder.jpg");
    EXPECT_FALSE(watcher->isValidFileToProcess((hot / "folder.jpg").string()));
}

// A writer that pauses longer than the settle delay (a network copy, a slow card
// reader) leaves a file that has rested but is not whole: not ready until it is.
// A link is never a photo, whatever it points at.
TEST_F(EligibilityTest, AFileThatRestedIsReadyOnlyOnceItDecodesWhole) {
    UserDefaults::standard().setDouble(2.0, keys::prefDelayBeforeReadingFile);
    const fs::path path = hot / "IMG.jpg";
    test::writeTruncatedJpeg(path, 90, 60);
    clock->set(files::fileDates(path.string())->modification + 1h);
    EXPECT_FALSE(watcher->isReadyToRead(path.string()));
    EXPECT_FALSE(watcher->isValidFileToProcess(path.string()));

    test::writeJpeg(path, 90, 60);
    clock->set(files::fileDates(path.string())->modification + 1h);
    EXPECT_TRUE(watcher->isValidFileToProcess(path.string()));

    fs::create_symlink(path, hot / "link.jpg");
    EXPECT_FALSE(watcher->isValidFileToProcess((hot / "link.jpg").string()));
}

// A writer that keeps writing moves the modification date; the file is not read
// until it has rested after its last write, whatever its birth date.
TEST_F(EligibilityTest, ALaterWriteRestartsTheSettleDelay) {
    UserDefaults::standard().setDouble(2.0, keys::prefDelayBeforeReadingFile);
    const auto path = photo("IMG.jpg", 10s);
    setModificationDate(path, clock->now() - 1s);
    EXPECT_FALSE(watcher->isReadyToRead(path.string()));
    clock->advance(1s);
    EXPECT_TRUE(watcher->isReadyToRead(path.string()));
}

// A camera clock ahead of the station's: the photo rests by the station's clock
// (the kernel's record of its last change), whatever date it carries and
// whatever the override says.
TEST_F(EligibilityTest, AFileDatedInTheFutureRestsByTheStationsClock) {
    UserDefaults::standard().setDouble(2.0, keys::prefDelayBeforeReadingFile);
    const auto path = photo("IMG.jpg", 0ms);
    setModificationDate(path, clock->now() + 2h);
    const TimePoint changed = files::fileDates(path.string())->change;
    for (const bool override : {false, true}) {
        SCOPED_TRACE(override ? "override on" : "override off");
        UserDefaults::standard().setBool(override, keys::prefOverrideNewerSourceFileDate);
        clock->set(changed + 1900ms);
        EXPECT_FALSE(watcher->isReadyToRead(path.string()));
        clock->set(changed + 2s);
        EXPECT_TRUE(watcher->isReadyToRead(path.string()));
        EXPECT_TRUE(watcher->isValidFileToProcess(path.string()));
    }
}

// Where even the change record lies ahead (a server's clock), the station counts
// from the moment it first saw the file as it is; a later write starts again.
TEST_F(EligibilityTest, AFileWhoseEveryDateIsAheadRestsFromWhenItWasFirstSeen) {
    UserDefaults::standard().setDouble(2.0, keys::prefDelayBeforeReadingFile);
    const auto path = photo("IMG.jpg", 0ms);
    setModificationDate(path, clock->now() + 2h);
    clock->set(files::fileDates(path.string())->change - 1h);
    EXPECT_FALSE(watcher->isReadyToRead(path.string()));
    clock->advance(1900ms);
    EXPECT_FALSE(watcher->isReadyToRead(path.string()));
    clock->advance(100ms);
    EXPECT_TRUE(watcher->isReadyToRead(path.string()));

    setModificationDate(path, clock->now() + 3h);
    EXPECT_FALSE(watcher->isReadyToRead(path.string())) << "written again";
    clock->advance(2s);
    EXPECT_TRUE(watcher->isReadyToRead(path.string()));
}

TEST_F(EligibilityTest, UnrecordedDatesAreTheTwoEpochs) {
    using namespace std::chrono;
    const TimePoint unixEpoch{};
    const TimePoint hfs = sys_days{1904y / January / 1};
    EXPECT_TRUE(isUnrecordedDate(unixEpoch));
    EXPECT_TRUE(isUnrecordedDate(hfs));
    EXPECT_FALSE(isUnrecordedDate(unixEpoch + 1s));
    EXPECT_FALSE(isUnrecordedDate(hfs - 1s));
}

// An existing copy blocks a second one unless re-verification is on; for the
// primary an equal date re-processes, for a further destination only a newer source.
TEST_F(EligibilityTest, AnExistingCopyAndReVerification) {
    const auto path = photo("IMG.jpg");
    ASSERT_FALSE(files::copyFile(path.string(), (primary / "IMG.jpg").string()));
    ASSERT_FALSE(files::copyFile(path.string(), (secondary / "IMG.jpg").string()));
    struct Case {
        const char* name;
        bool verify;
        std::chrono::seconds sourceNewerBy;
        bool primaryEligible;
        bool secondaryEligible;
    };
    const Case cases[] = {
        {"no re-verification", false, 0s, false, false},
        {"re-verification, same date", true, 0s, true, false},
        {"re-verification, newer source", true, 5s, true, true},
        {"re-verification, older source", true, -5s, false, false},
    };
    const auto copyDate = files::modificationDate((primary / "IMG.jpg").string());
    ASSERT_TRUE(copyDate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard().setBool(c.verify, keys::prefDoVerifyFileRepeatedly);
        setModificationDate(path, *copyDate + c.sourceNewerBy);
        clock->set(*copyDate + 1h);
        EXPECT_EQ(watcher->isValidFileToProcess(path.string()), c.primaryEligible);
        EXPECT_EQ(watcher->isValidFileToProcess(path.string(), keys::prefDuplicateToFolder2Path),
                  c.secondaryEligible);
    }
    // A further destination without a folder setting is never eligible.
    EXPECT_FALSE(watcher->isValidFileToProcess(path.string(), "prefNoSuchFolderPath"));
    EXPECT_FALSE(watcher->isValidFileToProcess(path.string(), ""));
}

TEST_F(EligibilityTest, TheCandidateFollowsTheDayFolderAndTheNaming) {
    auto& defaults = UserDefaults::standard();
    const auto path = photo("IMG_0007.jpg");
    // A copy under the plain name straight in the primary folder no longer counts
    // once copies go into the day's folder.
    ASSERT_FALSE(files::copyFile(path.string(), (primary / "IMG_0007.jpg").string()));
    EXPECT_FALSE(watcher->isValidFileToProcess(path.string()));
    defaults.setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat);
    EXPECT_TRUE(watcher->isValidFileToProcess(path.string()));

    // Plain translation: the copy that counts carries the translated name.
    defaults.setBool(true, keys::prefDoTranslateOriginalName);
    auto translated = watcher->getTranslatedFileName(path.string());
    ASSERT_TRUE(translated);
    auto day = watcher->getDailyFolderName();
    ASSERT_TRUE(day);
    EXPECT_TRUE(watcher->isValidFileToProcess(path.string()));
    ASSERT_FALSE(files::copyFile(path.string(), (primary / *day / *translated).string()));
    EXPECT_FALSE(watcher->isValidFileToProcess(path.string()));

    // Numbered naming: another photo holding number 1 does not block this one.
    defaults.setBool(true, keys::prefDoForSolvik);
    const auto customer = photo("CUST42_IMG_1.jpg");
    sandbox.writeFile("OrvaVurAdovid/Primary/" + *day + "/CUST42_0001.jpg", "another photo");
    EXPECT_TRUE(watcher->isValidFileToProcess(customer.string()));
}

TEST_F(EligibilityTest, AMissingPrimaryFolderIsNeverCreatedByTheQuestion) {
    UserDefaults::standard().setBool(true, keys::prefDoTranslateOriginalName);
    UserDefaults::standard().setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat);
    fs::remove_all(primary);
    const auto path = photo("IMG.jpg");
    EXPECT_TRUE(watcher->isValidFileToProcess(path.string()));
    EXPECT_FALSE(fs::exists(primary)) << "a volume that went away must not reappear on the local disk";
}

TEST(FileChecksTest, IsValidImageObjectNeedsTheWholeFile) {
    test::Sandbox sandbox;
    test::writeJpeg(sandbox.home() / "whole.jpg");
    test::writeTruncatedJpeg(sandbox.home() / "cut.jpg");
    sandbox.writeFile("text.jpg", "plain text, not a picture");
    sandbox.writeFile("empty.jpg", "");
    // Not a JPEG inside: judged by its own loader, at full size.
    ASSERT_TRUE(ensureVipsStarted());
    vips::VImage::black(16, 12).pngsave((sandbox.home() / "picture.png").c_str());
    sandbox.makeDir("folder.jpg");
    struct Case {
        std::optional<std::string> name;
        bool valid;
    };
    const Case cases[] = {
        {"whole.jpg", true}, {"cut.jpg", false},   {"text.jpg", false},    {"empty.jpg", false},
        {"folder.jpg", false}, {"missing.jpg", false}, {std::nullopt, false}, {"picture.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(no path)"));
        std::optional<std::string> path;
        if (c.name) path = (sandbox.home() / *c.name).string();
        EXPECT_EQ(IsValidImageObject(path), c.valid);
    }
    // A file replaced under the same name is judged anew, never from an earlier answer.
    fs::copy_file(sandbox.home() / "cut.jpg", sandbox.home() / "whole.jpg", fs::copy_options::overwrite_existing);
    EXPECT_FALSE(IsValidImageObject((sandbox.home() / "whole.jpg").string()));
}

TEST(FileChecksTest, ItemIsEarlierThan) {
    test::Sandbox sandbox;
    const auto path = sandbox.writeFile("log.txt", "x");
    const TimePoint past = std::chrono::system_clock::now() - 48h;
    setModificationDate(path, past);
    EXPECT_TRUE(itemIsEarlierThan(path.string(), past + 1s));
    EXPECT_FALSE(itemIsEarlierThan(path.string(), past)) << "the same instant is not earlier";
    EXPECT_TRUE(itemIsEarlierThan(path.string(), past + 1s, kNSFileModificationDate));
    // The creation-date key reads the birth date (now), where one is kept.
    if (files::fileDates(path.string())->hasBirthDate) {
        EXPECT_FALSE(itemIsEarlierThan(path.string(), past + 1s, "nsfilecreationdate"));
    }
    EXPECT_FALSE(itemIsEarlierThan((sandbox.home() / "missing").string(), past + 1s));
}

} // namespace
} // namespace orva
