// The processing pass on a manual clock: the guard, the progress lines, the
// stages in order, the decision that moves an original to the Done folder, and
// what a pass finds after one that was stopped halfway.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/Jpeg.h"
#include "support/Sandbox.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture sets up a hot folder and a primary destination in the sandbox, points the settings
// at them, and builds a watcher on a manual clock; it collects progress lines and answers every
// alert.
class PassTest : public test::SandboxTest {
protected:
    void SetUp() override {
        hot = sandbox.makeDir("OrvaVurAdovid/HotFolder");
        primary = sandbox.makeDir("OrvaVurAdovid/Primary");
        auto& defaults = UserDefaults::standard();
        defaults.setString(hot.string(), keys::prefSittingFolderPath);
        defaults.setString(primary.string(), keys::prefDuplicateToFolder1Path);
        defaults.setBool(true, keys::prefMoveOriginalToDoneFolder);
        // A two-second settle delay, which is measured against the manual clock.
        defaults.setDouble(2.0, keys::prefDelayBeforeReadingFile);
        // The watcher learns which setting names its folder, and it gets the manual clock, so
        // delays and sleeps advance that clock instead of waiting.
        watcher = WatcherNSObjectNew::initWithParam(Dictionary{{"prefFolderNameKey", keys::prefSittingFolderPath}},
                                                    clock);
        // The run loop shares the same clock, so its timers follow the manual time too.
        watcher->setMainRunLoop(loop);
        // Each progress notification becomes one line: the text field, then the indicator's value
        // in brackets, then " @" when an image path is attached, for example "Processing Image =
        // IMG.jpg [YES] @"; a missing text gives "?".
        NotificationCenter::defaultCenter().addObserver(
            owner, notes::UpdateProgressWindowNotification, [this](const Notification& n) {
                // Notifications and alerts may arrive from other threads, so the mutex guards both
                // lists.
                std::lock_guard lock(mutex);
                std::string line = n.info(notes::kIbNSTextField1).stringValue().value_or("?");
                if (auto busy = n.info(notes::kIbNSProgressIndicator).stringValue()) line += " [" + *busy + "]";
                if (n.info(notes::kImagePath).isString()) line += " @";
                progress.push_back(line);
            });
        // Every alert of a stage is seen and closed, as an operator would.
        alertListener = AlertBroker::shared().addListener([this](const Alert& alert, std::optional<int> answer) {
            // The listener is also called when an alert closes, with its answer; only alerts still
            // open are recorded and answered.
            if (answer) return;
            {
                std::lock_guard lock(mutex);
                alerts.push_back(alert.messageText + " | " + alert.informativeText);
            }
            // Answered outside the lock with button 0, as an operator closing the alert would.
            AlertBroker::shared().answer(alert.alertID, 0);
        });
    }

    // The shared broker outlives the fixture, so the listener must be removed, or it would call
    // into a destroyed test.
    void TearDown() override { AlertBroker::shared().removeListener(alertListener); }

    // A photo in the hot folder, queued; the clock is put well past its settle delay.
    fs::path queue(const std::string& name) {
        const fs::path path = hot / name;
        test::writeJpeg(path);
        // The queue is read, extended and written back as a whole set.
        auto names = watcher->_unprocessedSet();
        names.insert(name);
        watcher->set_unprocessedSet(names);
        // Setting the clock ten seconds past real time puts the fresh file well beyond its 2 s
        // settle delay; tests that later set the clock ten seconds behind put it before that delay
        // ends.
        clock->set(std::chrono::system_clock::now() + 10s);
        return path;
    }

    // The Done folder holds one subfolder per day, named from the manual clock's date.
    fs::path doneDay() const { return paths::doneFolder() / getTodaysDateAsString(*clock); }

    std::vector<std::string> progressLines() {
        std::lock_guard lock(mutex);
        // Returned as a copy, so the caller reads it without holding the lock.
        return progress;
    }

    fs::path hot, primary;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<WatcherNSObjectNew> watcher;
    std::shared_ptr<int> owner = std::make_shared<int>();
    std::mutex mutex;
    std::vector<std::string> progress;
    std::vector<std::string> alerts;
    AlertBroker::Token alertListener = 0;
};

TEST_F(PassTest, AnEmptyQueueShowsItsLinesAndSleepsTwoSecondsOnTheClock) {
    const TimePoint start = clock->now();
    watcher->processFilesInNSSetInThread();
    EXPECT_EQ(progressLines(), (std::vector<std::string>{"Processing...", "No UN-Processed Files Found..."}));
    // The two-second sleep happened on the manual clock, so the test spends no real time on it.
    EXPECT_EQ(clock->now() - start, 2s);
    // The processing flag is cleared again when the pass ends.
    EXPECT_FALSE(watcher->_processingNSSet());
}

TEST_F(PassTest, APassStartedWhileAnotherRunsTouchesNothing) {
    const auto path = queue("IMG.jpg");
    // Marks a pass as already running; the guard makes the new pass log one line and return
    // without touching a file.
    watcher->set_processingNSSet(true);
    watcher->processFilesInNSSetInThread();
    EXPECT_EQ(progressLines(), std::vector<std::string>{"No Files Found..."});
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(primary));
    EXPECT_TRUE(watcher->_processingNSSet()) << "the running pass keeps its flag";
}

TEST_F(PassTest, APhotoTravelsThroughEveryStageToTheDoneFolder) {
    auto& defaults = UserDefaults::standard();
    const fs::path secondary = sandbox.makeDir("OrvaVurAdovid/Secondary");
    const fs::path web = sandbox.makeDir("OrvaVurAdovid/Web");
    defaults.setString(secondary.string(), keys::prefDuplicateToFolder2Path);
    defaults.setString(web.string(), keys::prefForWebUploadFolderPath);
    defaults.setBool(true, keys::prefEnableForWebUploadFolder);
    defaults.setBool(true, keys::prefEnableDuplicateToFolder2);
    // The name holds spaces, quotes, a shell substitution and a non-ASCII letter; the check for a
    // file named pwned shows the name was never run as a command.
    const std::string name = "IMG 1 'q' $(touch pwned) ü.jpg";
    const auto path = queue(name);
    const std::string photo = test::readFile(path);

    watcher->processFilesInNSSetInThread();

    EXPECT_EQ(test::readFile(primary / name), photo);
    // The secondary copy matches the original byte for byte.
    EXPECT_EQ(test::readFile(secondary / name), photo) << "not scaled: a plain copy";
    // The web copy is only checked to exist as a regular file; its bytes are not compared.
    EXPECT_TRUE(fs::is_regular_file(web / name));
    EXPECT_EQ(test::readFile(doneDay() / name), photo);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(sandbox.home() / "pwned"));
    // The secondary stage writes its own lines, marked " for Secondary Path" and " ...", after the
    // primary stage's lines.
    EXPECT_EQ(progressLines(), (std::vector<std::string>{"Processing...", "Processing Image = " + name + " [YES] @",
                                                         "Finished Processing Image = " + name + " [NO]",
                                                         "Processing Image = " + name + " for Secondary Path [YES] @",
                                                         "Finished Processing Image = " + name + " ... [NO]"}));

    // Its name has left the queue with it; the next pass has nothing to do.
    EXPECT_TRUE(watcher->_unprocessedSet().empty());
    watcher->processFilesInNSSetInThread();
    EXPECT_EQ(test::readFile(doneDay() / name), photo);
    // The second pass adds nothing: the day folder still holds exactly one entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(doneDay()), fs::directory_iterator()), 1);
}

TEST_F(PassTest, AWebCopyThatFailedIsMadeOnALaterPassThoughThePrimaryCopyIsThere) {
    auto& defaults = UserDefaults::standard();
    defaults.setBool(true, keys::prefEnableForWebUploadFolder);
    const auto path = queue("IMG.jpg");
    // Web upload is enabled, but no folder is set, so that stage fails.
    watcher->processFilesInNSSetInThread();  // no web upload folder set: the web copy fails
    EXPECT_TRUE(fs::exists(primary / "IMG.jpg"));
    // The original stays in the hot folder while any enabled destination has failed, even though
    // the primary copy is already made.
    EXPECT_TRUE(fs::exists(path)) << "held back by the failed web copy";

    const fs::path web = sandbox.makeDir("OrvaVurAdovid/Web");
    defaults.setString(web.string(), keys::prefForWebUploadFolderPath);
    // With the web folder now set, the later pass makes the missing web copy and then moves the
    // original on.
    watcher->processFilesInNSSetInThread();
    EXPECT_TRUE(fs::is_regular_file(web / "IMG.jpg"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(doneDay() / "IMG.jpg"));
}

TEST_F(PassTest, APhotoThatDoesNotDecodeIsCopiedNowhereAndWaits) {
    const fs::path cut = hot / "cut.jpg";
    // The truncated photo is written first so its bytes can be kept; queue() then overwrites it
    // with a whole photo, so it is truncated again right after.
    test::writeTruncatedJpeg(cut, 300, 200);
    const std::string bytes = test::readFile(cut);
    queue("cut.jpg");
    test::writeTruncatedJpeg(cut, 300, 200);  // queue() wrote a whole photo there
    watcher->processFilesInNSSetInThread();
    // The undecodable original is left unchanged, copied nowhere and not moved.
    EXPECT_EQ(test::readFile(cut), bytes);
    EXPECT_TRUE(fs::is_empty(primary));
    EXPECT_FALSE(fs::exists(doneDay() / "cut.jpg"));
}

// The queue holds what still waits: names whose file left the hot folder (by a
// pass, by hand) are forgotten, and a pass with nothing left says so in one line.
TEST_F(PassTest, NamesWhoseFileLeftAreForgottenAndAnIdlePassLogsOneLine) {
    queue("kept.jpg");
    const auto gone = queue("gone.jpg");
    // Moving the clock back puts kept.jpg before its settle delay, so it stays queued.
    clock->set(std::chrono::system_clock::now() - 10s);  // kept.jpg has not rested: it waits
    // gone.jpg is removed by hand, outside any pass.
    fs::remove(gone);

    watcher->processFilesInNSSetInThread();
    EXPECT_EQ(watcher->_unprocessedSet(), std::set<std::string>{"kept.jpg"});

    fs::remove(hot / "kept.jpg");
    watcher->processFilesInNSSetInThread();
    EXPECT_TRUE(watcher->_unprocessedSet().empty());

    // stderr is captured so the lines that the idle periodic task logs can be counted.
    testing::internal::CaptureStderr();
    watcher->doPeriodicTaskInThread();
    // runPending runs the timer rearm that the task queued on the loop.
    loop->runPending();  // the timer is set again
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("doPeriodicTaskInThread...Done"), std::string::npos) << log;
}

// A link in the hot folder is not a photo: skipped with a line, never moved to
// the Done folder in place of the photo it names.
TEST_F(PassTest, ALinkInTheHotFolderIsSkipped) {
    const auto photo = queue("real.jpg");
    // A link to the queued photo, added to the queue under its own name.
    fs::create_symlink(photo, hot / "link.jpg");
    auto names = watcher->_unprocessedSet();
    names.insert("link.jpg");
    watcher->set_unprocessedSet(names);

    testing::internal::CaptureStderr();
    watcher->processFilesInNSSetInThread();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(fs::is_symlink(hot / "link.jpg"));
    EXPECT_FALSE(fs::exists(doneDay() / "link.jpg"));
    EXPECT_FALSE(fs::exists(primary / "link.jpg"));
    EXPECT_TRUE(fs::exists(doneDay() / "real.jpg"));
    EXPECT_NE(log.find("link.jpg is a symbolic link, not a photo: skipped"), std::string::npos) << log;
    // Both names leave the queue: the photo because it was processed, the link because it was
    // skipped.
    EXPECT_TRUE(watcher->_unprocessedSet().empty());
}

// After each photo one plain line says where its copy and its original went.
TEST_F(PassTest, EachPhotoEndsWithOneSummaryLine) {
    queue("IMG_9.jpg");
    testing::internal::CaptureStderr();
    watcher->processFilesInNSSetInThread();
    const std::string log = testing::internal::GetCapturedStderr();
    // The time reads 0.00 s because the manual clock does not move during the pass.
    const std::string expected = "Photo IMG_9.jpg done in 0.00 s: primary copy -> " + (primary / "IMG_9.jpg").string() +
                                 "; original -> " + (doneDay() / "IMG_9.jpg").string() + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(PassTest, AFileThatHasNotRestedWaitsUnlessEveryDestinationIsOff) {
    const auto path = queue("IMG.jpg");
    // The clock before the settle delay keeps the file waiting, and nothing is copied.
    clock->set(std::chrono::system_clock::now() - 10s);  // before its settle delay ends
    watcher->processFilesInNSSetInThread();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(primary));

    // With the primary copy switched off as well, no destination is enabled, so the file moves on
    // despite its settle delay.
    UserDefaults::standard().setBool(false, keys::prefEnableDuplicateToFolder1);
    watcher->processFilesInNSSetInThread();
    EXPECT_FALSE(fs::exists(path)) << "with all destinations off every queued file goes to the Done folder";
    EXPECT_TRUE(fs::exists(doneDay() / "IMG.jpg"));
    EXPECT_TRUE(fs::is_empty(primary));
}

TEST_F(PassTest, AMissingPrimaryDestinationKeepsTheOriginalUntilItIsBack) {
    const auto path = queue("IMG.jpg");
    // The primary destination vanishes, as an unmounted share would.
    fs::remove_all(primary);

    watcher->processFilesInNSSetInThread();
    // The alert is raised on a background thread; waiting for it means the alert list is complete
    // before it is read.
    watcher->waitForBackgroundThreads();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(primary)) << "the missing folder is not made on the local disk";
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], "SERVER PROBLEM? | Unable To Mount the Primary Destination Path at:\n" + primary.string());
    }

    // Once the folder is back, the next pass makes the copy and moves the original.
    fs::create_directories(primary);
    watcher->processFilesInNSSetInThread();
    EXPECT_TRUE(fs::exists(primary / "IMG.jpg"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(doneDay() / "IMG.jpg"));
}

// A pass stopped between the copy and the move leaves both behind: the next pass
// recognises the complete copy and moves the original on, with no second copy.
TEST_F(PassTest, AnOriginalWhoseCompleteCopyExistsMovesOn) {
    struct Case {
        const char* name;
        bool sameBytes;
        long copies;
    };
    const Case cases[] = {
        {"the copy of this very photo", true, 1},
        {"another photo under the same name: a free name beside it", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = queue("17.JPG");
        if (c.sameBytes) {
            // A copy of this very photo is placed in the primary folder, as if a pass had stopped
            // after copying; copyFile reports no error.
            ASSERT_FALSE(files::copyFile(path.string(), (primary / "17.JPG").string()));
        } else {
            // A different 10 by 10 photo stands under the same name instead.
            test::writeJpeg(primary / "17.JPG", 10, 10);
        }
        const std::string copyBefore = test::readFile(primary / "17.JPG");

        watcher->processFilesInNSSetInThread();

        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::exists(doneDay() / "17.JPG"));
        EXPECT_EQ(test::readFile(primary / "17.JPG"), copyBefore) << "the copy is never replaced";
        // Counts the .JPG files: one when the copy matched, two when the photo was copied under a
        // free name beside the other.
        EXPECT_EQ(std::count_if(fs::directory_iterator(primary), fs::directory_iterator(),
                                [](const auto& entry) { return entry.path().extension() == ".JPG"; }),
                  c.copies);
        // Clears the folders and the original so the next case starts fresh; queue() writes the
        // photo anew.
        fs::remove_all(primary);
        fs::create_directories(primary);
        fs::remove_all(paths::doneFolder());
        fs::remove(path);
    }
}

TEST_F(PassTest, PrintsThePrimaryCopyUnlessTheNameIsFiltered) {
    const fs::path printed = sandbox.home() / "printed.txt";
    // A print script in Desktop that appends its first argument to printed.txt, so the test can
    // see which paths were printed.
    const auto script = sandbox.writeFile("Desktop/printToCups.sh",
                                          "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + printed.string() + "'\n");
    // Owner-only permissions, including execute, so the script can be run.
    fs::permissions(script, fs::perms::owner_all);
    auto& defaults = UserDefaults::standard();
    defaults.setBool(true, keys::prefEnablePrintToCups);
    // The filter is padded with spaces and a newline, and differs in case from the name;
    // IMG_TEST_4.JPG still counts as filtered.
    defaults.setString("  Test \n", keys::prefDoNotPrintString);
    queue("IMG_TEST_4.JPG");
    queue("IMG_5.JPG");

    watcher->processFilesInNSSetInThread();

    // Only IMG_5 is printed, and it is passed as the path of its primary copy.
    EXPECT_EQ(test::readFile(printed), (primary / "IMG_5.JPG").string() + "\n");
    EXPECT_TRUE(fs::exists(doneDay() / "IMG_TEST_4.JPG")) << "a filtered photo is copied and moved as usual";
    EXPECT_TRUE(fs::exists(primary / "IMG_TEST_4.JPG"));
}

} // namespace
} // namespace orva
