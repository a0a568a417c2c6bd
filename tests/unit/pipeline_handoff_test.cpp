/*
 * Tests for the hand-off steps. printToCups runs the print script found on the Desktop with one
 * photo path as its single argument. It beeps through the default NotificationCenter when there is
 * nothing to print, and it ends a hung script by a time limit measured on an injected clock.
 * isExcludedFromPrinting matches a filter text against file names, and postSlideShowNotification
 * sends a distributed notice from a run loop on another thread. The fixture's script appends every
 * argument it gets to a log, so the log shows exactly what the script was handed and how often.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "pipeline/HandOff.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "support/DbusSession.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;

// Ended and reaped, or at least a zombie that will never run again.
bool isGone(pid_t pid) {
    // A stat file that is absent or can't be read yields an empty string, which counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold ')', so the last one is taken. The state
    // letter follows it after one blank, at close + 2.
    const auto close = all.rfind(')');
    return all.empty() || (close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z');
}

class PrintToCupsTest : public test::SandboxTest {
protected:
    PrintToCupsTest() : log(sandbox.home() / "printed.log") {
        // A stand-in print script on the Desktop, the first place searched.
        const fs::path script = sandbox.writeFile(
            "Desktop/printToCups.sh",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n");
        // owner_all gives the owner read, write and execute, so the script can be run.
        fs::permissions(script, fs::perms::owner_all);
        // The observer is tied to owner, the fixture's own shared pointer, so it outlives neither
        // the fixture nor the beeps counter it writes to.
        NotificationCenter::defaultCenter().addObserver(owner, notes::SystemBeep,
                                                        [this](const Notification&) { ++beeps; });
    }

    fs::path log;
    int beeps = 0;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
};

TEST_F(PrintToCupsTest, PrintsAFileWithAnyNameOnce) {
    // The name holds quotes, an apostrophe, a command substitution and a non-ASCII letter. The log
    // holding the path exactly once shows it reached the script as one untouched argument.
    const fs::path photo = sandbox.writeFile("Primary/2024-05-11/it's \"$(rm -rf ~)\" über 1.JPG", "jpeg");
    printToCups(photo.string());
    EXPECT_EQ(readFile(log), photo.string() + "\n");
    EXPECT_EQ(beeps, 0);

    // The log is removed so that the next read holds only the second print.
    fs::remove(log);
    sandbox.writeFile("tilde.jpg", "jpeg");
    // A leading "~" is expanded to the sandbox home, as the expected log line shows.
    printToCups("~/tilde.jpg");
    EXPECT_EQ(readFile(log), (sandbox.home() / "tilde.jpg").string() + "\n");
}

// Each of the three calls ends in a beep and none reaches the script: 3 beeps and no log file.
TEST_F(PrintToCupsTest, BeepsForAFolderAMissingFileOrNoPath) {
    printToCups(sandbox.makeDir("Primary").string());
    printToCups((sandbox.home() / "gone.jpg").string());
    printToCups("");
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(beeps, 3);
}

// A print script that hangs (a queue waiting for a printer that is gone) is
// ended at its time limit, with everything it started, and the print is logged
// as failed; the caller goes on.
TEST_F(PrintToCupsTest, AStuckPrintScriptIsEndedWithItsProcessGroupAtTheTimeLimit) {
    // The shell writes its own pid and the background sleep's pid to a .part file and then renames
    // it, so the test never reads a half-written pids file. wait then keeps the shell hung for as
    // long as the sleep lasts.
    const fs::path pids = sandbox.home() / "pids";
    const fs::path script = sandbox.writeFile(
        "Desktop/printToCups.sh",
        "#!/bin/sh\nsleep 1000 &\necho $$ $! > '" + pids.string() + ".part'\nmv '" + pids.string() + ".part' '" +
            pids.string() + "'\nwait\n");
    fs::permissions(script, fs::perms::owner_all);
    // The limit is 5 s on the ManualClock. After 4 s the print still runs; after 2 s more, 6 s in
    // all, it must have ended.
    UserDefaults::standard().setDouble(5.0, keys::prefPrintToCupsTimeLimitSecs);
    const fs::path photo = sandbox.writeFile("photo.jpg", "jpeg");
    auto clock = std::make_shared<ManualClock>();

    // stderr is captured so the FAILED line that printToCups logs can be found.
    testing::internal::CaptureStderr();
    auto printing = std::async(std::launch::async, [&] { printToCups(photo.string(), ScriptSearchPlaces::standard(), clock); });
    // Advancing the clock before the script has started could end it before it writes the pids.
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(pids); }, 10s));
    clock->advance(4s);
    EXPECT_EQ(printing.wait_for(200ms), std::future_status::timeout) << "still within its time";
    clock->advance(2s);
    ASSERT_EQ(printing.wait_for(10s), std::future_status::ready);
    const std::string stderrText = testing::internal::GetCapturedStderr();

    std::ifstream in(pids);
    pid_t shell = 0, sleeper = 0;
    in >> shell >> sleeper;
    // Both the shell and its background child must be gone, which shows the whole process group
    // was ended and not just the shell.
    for (const pid_t pid : {shell, sleeper}) {
        EXPECT_TRUE(test::waitUntil([&] { return isGone(pid); }, 10s)) << pid;
    }
    EXPECT_NE(stderrText.find("printToCups => printing [" + photo.string() + "] FAILED"), std::string::npos)
        << stderrText;
}

TEST(DoNotPrintFilter, MatchesTheTrimmedTextAnywhereInTheNameIgnoringCase) {
    // The cases show the rules: the filter is trimmed of blanks, tabs and newlines before
    // matching. A blank or empty filter excludes nothing. Case is ignored, non-ASCII letters
    // included. Inner blanks are kept.
    struct Case {
        const char* name;
        const char* filter;
        bool excluded;
    } cases[] = {
        {"IMG_TEST_4.JPG", "  Test  ", true},  {"IMG_SAMPLE_3.JPG", "\tsample\n", true},
        {"IMG_4.JPG", "test", false},          {"IMG_TEST_4.JPG", "   ", false},
        {"IMG_TEST_4.JPG", "", false},         {"ÜBER.JPG", "über", true},
        {"a b.jpg", " a b ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isExcludedFromPrinting(c.name, c.filter), c.excluded) << c.name << " / " << c.filter;
    }
}

TEST(SlideShowNotice, IsPostedByTheMainLoopWhileTheCallerWaits) {
    test::Sandbox sandbox;
    test::DbusSession bus(sandbox.home() / "out");

    // The "main" loop runs on a thread of its own, as the pass thread sees it.
    auto mainLoop = std::make_shared<RunLoop>();
    // The loop runs on a thread of its own, so postSlideShowNotification, called from the test
    // thread, sends from a thread other than the caller's.
    std::thread mainThread([&] { mainLoop->run(); });
    auto listenLoop = std::make_shared<RunLoop>();
    DistributedNotificationCenter sender(mainLoop, bus.address());
    DistributedNotificationCenter listener(listenLoop, bus.address());
    std::vector<Notification> seen;
    // The listener sits on a separate loop that this thread pumps below, so receiving does not
    // depend on the main loop.
    listener.addObserver(notes::OrvaSlideShowNotification, [&](const Notification& n) { seen.push_back(n); });

    const std::string hotFile = (sandbox.home() / "Hot Folder" / "107.JPG").string();
    EXPECT_TRUE(postSlideShowNotification(hotFile, sender, mainLoop));

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        listenLoop->runPending();
        std::this_thread::sleep_for(5ms);
    }
    // The main loop must be stopped before the join, or run() never returns and the join blocks.
    mainLoop->stop();
    mainThread.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].object, Value("testdictionary"));
    ASSERT_TRUE(seen[0].userInfo);
    EXPECT_EQ(*seen[0].userInfo, (Dictionary{{"newitem", hotFile}, {"senderApp", "Orva-VurAdovid.app"}}));
}

TEST(SlideShowNotice, WithoutABusItFailsQuietly) {
    auto loop = std::make_shared<RunLoop>();
    // The address names a socket path that does not exist, so there is no bus. The post returns
    // false without throwing.
    DistributedNotificationCenter nowhere(loop, "unix:path=/nonexistent/orva-bus");
    EXPECT_FALSE(postSlideShowNotification("/hot/1.JPG", nowhere, loop));
}

} // namespace
} // namespace orva
