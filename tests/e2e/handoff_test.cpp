// Printing and the slideshow notice with the real program: a stand-in lp first on
// PATH records what the shipped print script submits, and a listener on the
// private bus records the slideshow notices.
#include <signal.h>

#include <cstdlib>
#include <algorithm>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/Task.h"
#include "support/Jpeg.h"
#include "support/Station.h"
#include "support/WaitUntil.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

// Puts an lp script first on PATH for each test, where the station's print script finds it, and
// restores PATH afterwards.
class HandOffTest : public StationTest {
protected:
    // PATH is saved before it is changed; an unset PATH is saved as empty.
    HandOffTest() : savedPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        // Both folders exist before any photo is written or the station starts.
        for (const char* name : {"HotFolder", "Primary"}) fs::create_directories(stationFolder(name));
        // lp writes one line per call: its arguments separated by a tab.
        const fs::path lp = sandbox.writeFile("bin/lp", "#!/bin/sh\n"
                                                        "line=''\n"
                                                        "for a in \"$@\"; do line=\"$line$a\t\"; done\n"
                                                        "printf '%s\\n' \"$line\" >> \"$HOME/lp-calls.log\"\n"
                                                        "echo 'request id is Stand_In-7 (1 file(s))'\n");
        // Makes the script executable; without the execute bit, lp could not be run.
        fs::permissions(lp, fs::perms::owner_all);
        ::setenv("PATH", ((sandbox.home() / "bin").string() + ":" + savedPath_).c_str(), 1);
    }
    // Restores PATH for the tests that follow in the same process.
    ~HandOffTest() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    void configure(const Dictionary& extra) const {
        // Delays of 0.3 s make startup, passes and file reads quick, and printing and slideshow
        // notices are both switched on.
        Dictionary values{{"prefDelayAfterStartup", 0.3},
                          {"prefRepeatTaskInSecs1", 0.3},
                          {"prefDelayBeforeReadingFile", 0.3},
                          {"prefEnablePrintToCups", true},
                          {"prefSendNotificationToSlideshowApp", true}};
        // A key given in extra replaces the default of the same name.
        for (const auto& [key, value] : extra) values.set(key, value);
        writePreferences(values);
    }
    // One entry per lp call, in the order written. Each entry holds that call's arguments, each
    // followed by a tab.
    [[nodiscard]] std::vector<std::string> lpCalls() const {
        std::vector<std::string> calls;
        std::istringstream in(readFile(sandbox.home() / "lp-calls.log"));
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }
    // Where the primary copy of a hot-folder file ended up.
    [[nodiscard]] std::optional<fs::path> primaryCopy(const std::string& name) const {
        // Returns the first match anywhere under Primary, or nothing when no file has that name.
        for (const auto& entry : fs::recursive_directory_iterator(stationFolder("Primary")))
            if (entry.path().filename() == name) return entry.path();
        return std::nullopt;
    }
    [[nodiscard]] std::size_t doneCount() const {
        std::size_t count = 0;
        // The Done folder exists only after the first file is moved there, hence this check.
        if (!fs::exists(stationFolder("DoneFolder"))) return 0;
        // Only regular files are counted, not subfolders.
        for (const auto& entry : fs::recursive_directory_iterator(stationFolder("DoneFolder")))
            if (entry.is_regular_file()) ++count;
        return count;
    }

private:
    std::string savedPath_;
};

TEST_F(HandOffTest, EveryPhotoIsAnnouncedThenPrintedOnceUnlessItsNameIsFiltered) {
    // The filter is padded with spaces and a newline and differs in case from IMG_TEST_4.JPG,
    // which must still be filtered.
    configure(Dictionary{{"prefDoNotPrintString", "  Test \n"}});
    NotificationListener listener(sandbox, bus, {"OrvaSlideShowNotification"});
    // The third name holds a quote, a command substitution and a non-ASCII letter. If that
    // substitution ever ran in a shell, ~/x would appear.
    const std::vector<std::string> names = {"IMG_0001.JPG", "IMG_TEST_4.JPG", "Ann's party $(touch x) über.JPG"};
    // Widths of 60, 61 and 62 give each photo different bytes.
    for (std::size_t i = 0; i < names.size(); ++i) writeJpeg(stationFolder("HotFolder") / names[i], 60 + i, 40);

    auto station = start();
    // Waits for all three photos to reach Done, polling every 50 ms for up to 60 s.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (doneCount() < names.size() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(doneCount(), names.size()) << station->standardError();
    quit(*station);
    const std::string log = station->standardError();

    // Printed: the primary copy, once, as the one argument; the filtered name never.
    std::vector<std::string> expected;
    // Only the first and third photos are expected at lp, each as its primary copy's path followed
    // by the tab the script appends.
    for (const std::string name : {names[0], names[2]}) {
        auto copy = primaryCopy(name);
        ASSERT_TRUE(copy) << name;
        expected.push_back(copy->string() + "\t");
    }
    auto calls = lpCalls();
    // Both lists are sorted, since the order in which the photos are printed is not fixed.
    std::sort(calls.begin(), calls.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(primaryCopy(names[1])) << "the filtered photo is copied as usual";
    EXPECT_NE(log.find("2016-04-28 NOT Printing because Filename has = IMG_TEST_4.JPG"), std::string::npos);
    // The substitution in the third name never ran.
    EXPECT_FALSE(fs::exists(sandbox.home() / "x"));

    // Announced: once per pass that saw the file, naming it in the hot folder, and
    // before it was printed.
    ASSERT_TRUE(listener.waitForLine("\"newitem\"", 20s, names.size()));
    // The listener had to see at least three notices before they are tallied here by announced
    // path.
    std::map<std::string, std::size_t> notices;
    for (const auto& line : listener.lines()) {
        const auto json = nlohmann::json::parse(line);
        EXPECT_EQ(json["object"], "testdictionary");
        EXPECT_EQ(json["userInfo"]["senderApp"], "Orva-VurAdovid.app");
        // A notice without "newitem" makes get throw, which fails the test.
        ++notices[json["userInfo"]["newitem"].get<std::string>()];
    }
    const std::size_t passes = countOccurrences(log, "=> processFilesInNSSetInThread...\n");
    for (const auto& name : names) {
        const std::string hotPath = (stationFolder("HotFolder") / name).string();
        EXPECT_GE(notices[hotPath], 1u) << name;
        // A later pass may announce a photo again, but never more times than passes ran.
        EXPECT_LE(notices[hotPath], passes) << name;
    }
    EXPECT_EQ(notices.size(), names.size()) << "only hot-folder files are announced";

    // The notice goes out before the print, in the pass that prints.
    const std::string sending = "Sending NSDistributedNotificationCenter with: ";
    std::size_t firstNotice = std::string::npos;
    // Scans every send line and keeps the first whose next 400 characters name IMG_0001.JPG in the
    // hot folder.
    for (auto at = log.find(sending); at != std::string::npos; at = log.find(sending, at + 1)) {
        if (log.substr(at, 400).find("HotFolder/IMG_0001.JPG") != std::string::npos) {
            firstNotice = at;
            break;
        }
    }
    // The print is found by the shell-quoted primary path, preceded by a space as on the logged
    // command line.
    const auto print = log.find(" " + shellQuote(primaryCopy(names[0])->string()));
    ASSERT_NE(firstNotice, std::string::npos) << log;
    ASSERT_NE(print, std::string::npos) << log;
    EXPECT_LT(firstNotice, print);

    std::size_t total = 0;
    for (const auto& [path, count] : notices) total += count;
    // Every notice the station logged as sent reached the listener.
    EXPECT_EQ(total, countOccurrences(log, "Sending NSDistributedNotificationCenter with: "));
}

// A print that never goes out (lp stuck on a printer that is gone) is ended at
// the time limit, with everything the script started, and the photos go on.
TEST_F(HandOffTest, AStuckPrintIsEndedAtItsTimeLimitAndThePhotosGoOn) {
    // A 1 s limit against an lp that never ends.
    configure(Dictionary{{"prefPrintToCupsTimeLimitSecs", 1.0}});
    // This lp starts a long sleep in the background, records its pid and waits on it. That way it
    // outlives the limit and leaves a child that must also be ended.
    const fs::path lp = sandbox.writeFile("bin/lp", "#!/bin/sh\n"
                                                    "sleep 1000 &\n"
                                                    "echo $! >> \"$HOME/lp-sleepers\"\n"
                                                    "wait\n");
    fs::permissions(lp, fs::perms::owner_all);
    for (int i = 1; i <= 2; ++i) writeJpeg(stationFolder("HotFolder") / ("IMG_" + std::to_string(i) + ".JPG"), 60, 40);

    auto station = start();
    // Two failures are expected, one per photo, each at the limit.
    ASSERT_TRUE(station->waitForStderr("FAILED (the print script failed or ran longer than 1.0 s)", 60s, 2))
        << station->standardError();
    // Both photos still reach Done after their prints fail.
    EXPECT_TRUE(waitUntil([&] { return doneCount() == 2; }, 30s)) << station->standardError();

    std::istringstream sleepers(readFile(sandbox.home() / "lp-sleepers"));
    std::size_t count = 0;
    for (pid_t pid = 0; sleepers >> pid; ++count) {
        const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
        const auto gone = [&] {
            const std::string text = fs::exists(stat) ? readFile(stat) : "";
            // A pid counts as gone when its stat file is missing or empty, or shows state Z: a
            // zombie has ended but is not yet reaped.
            return text.empty() || text.find(") Z ") != std::string::npos;
        };
        EXPECT_TRUE(waitUntil(gone, 10s)) << "lp's sleep " << pid << " outlived the time limit";
    }
    // Two sleepers recorded means lp was called once per photo.
    EXPECT_EQ(count, 2u);

    quit(*station);
}

} // namespace
} // namespace orva::test
