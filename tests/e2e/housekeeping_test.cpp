// The real program's housekeeping: old logs deleted at start by name and age, the
// Done-folder cleaning 5 seconds after launch, and the daily relaunch through the
// relaunch tool (a new process with the same preferences that starts its watchers
// again and schedules tomorrow's moment).
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/Paths.h"
#include "platform/Plist.h"
#include "support/Jpeg.h"
#include "support/Station.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

// Ended: gone, or a zombie nobody has collected (the relaunched station is not our child).
bool processHasEnded(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!processHasEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The log of a station that is no longer our child (the relaunched one writes to
// the same standard error file): bounded poll on the file itself.
bool waitForLog(const fs::path& file, const std::string& text, std::size_t count,
                std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (countOccurrences(readFile(file), text) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class HousekeepingTest : public StationTest {
protected:
    static fs::path aged(const fs::path& path, std::chrono::hours age) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }
    static void quit(ChildProcess& station) {
        ASSERT_TRUE(station.sendSignal(SIGTERM));
        auto status = station.waitForExit();
        ASSERT_TRUE(status) << station.standardError();
        EXPECT_TRUE(status->isCleanExit()) << status->description();
    }
};

TEST_F(HousekeepingTest, OldLogsAreDeletedAtStartByNameAndAgeOnly) {
    writePreferences(Dictionary{{"prefDaysToSaveLogs", 3}});
    const fs::path logs = paths::logsDir();
    const auto old = std::chrono::hours(24 * 10);
    const fs::path gone[] = {aged(logs / "orva-vuradovid_2012-05-01.log", old),
                             aged(logs / "Orva-VurAdovid_2012-05-01_old.log", old),
                             aged(logs / "2012" / "orva-vuradovid_2012-04-01.log", old)};
    const fs::path kept[] = {aged(logs / "orva-vuradovid_today.log", std::chrono::hours(24)),
                             aged(logs / "old_Orva-VurAdovid.log", old), aged(logs / "notes.txt", old),
                             aged(stationFolder("orva-vuradovid_elsewhere.log"), old)};
    fs::create_directories(logs / "orva-vuradovid_folder");

    auto station = start();
    ASSERT_TRUE(station->waitForStderr("Checking for Old Log Files to Delete...Done.")) << station->standardError();
    for (const auto& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_directory(logs / "orva-vuradovid_folder"));
    EXPECT_EQ(countOccurrences(station->standardError(), "Item DELETED: ["), 3u);
    quit(*station);
}

TEST_F(HousekeepingTest, TheDoneFolderIsCleanedFiveSecondsAfterLaunch) {
    createDemoFolders(sandbox);
    const fs::path done = stationFolder("DoneFolder");
    writeJpeg(done / "2024-05-01" / "107.JPG");
    std::ofstream(done / "2024-05-01" / ".DS_Store") << "x";
    std::ofstream(done / ".hidden") << "x";

    auto station = start();
    const std::string request = "starting task /usr/bin/find -H " + done.string() +
                                " -type f -and -not -newerBt 7 days ago -and ( -iname *.mov -or -iname *.mp4 -or -iname "
                                "*.jpg -or -iname *.jpeg -or -iname *.xml -or -iname *.plist ) -mindepth 1 -exec rm {} +";
    ASSERT_TRUE(station->waitForStderr(request)) << station->standardError();
    ASSERT_TRUE(station->waitForStderr("did complete with exit status", 20s, 3)) << station->standardError();
    const std::string log = station->standardError();
    EXPECT_NE(log.find("starting task /usr/bin/find -H " + done.string() +
                       " -type f -and -not -newerBt 0 days ago -iname .* -mindepth 1 -exec rm {} +"),
              std::string::npos);
    EXPECT_NE(log.find("starting task /usr/bin/find -H " + done.string() +
                       " -type d -and -not -newerBt 7 days ago -mindepth 1 -exec rmdir {} +"),
              std::string::npos);
    // Started once launching has finished.
    EXPECT_LT(log.find("=> applicationDidFinishLaunching..."), log.find(request));

    EXPECT_FALSE(fs::exists(done / ".hidden"));
    EXPECT_FALSE(fs::exists(done / "2024-05-01" / ".DS_Store"));
    EXPECT_TRUE(fs::exists(done / "2024-05-01" / "107.JPG")) << "a photo of today stays";
    EXPECT_TRUE(fs::is_directory(done / "2024-05-01"));
    quit(*station);
}

// Whatever is left of the station's process group when the test ends early (the
// relaunch tool, the relaunched station): they are not our children to reap.
struct GroupGuard {
    pid_t group;
    ~GroupGuard() { ::kill(-group, SIGKILL); }
};

TEST_F(HousekeepingTest, TheDailyTimeRelaunchesTheStationWithTheSamePreferences) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&nowSeconds, &parts);
    if (parts.tm_hour == 23 && parts.tm_min == 59) GTEST_SKIP() << "too close to midnight for a time of day ahead";

    createDemoFolders(sandbox);
    const TimePoint daily = now + 8s;  // start-up fits well within it
    writePreferences(Dictionary{{"prefDailyScheduledTime2", Date{daily}}, {"prefDaysToSaveLogs", 5}});

    auto station = start({"--started-by-test", "two words"});
    GroupGuard guard{station->pid()};
    ASSERT_TRUE(station->waitForStderr("This app will relaunch at:")) << station->standardError();
    const Dictionary before = preferences();
    const Date* firstMoment = before.get("prefNextScheduledLaunchctlTime").asDate();
    ASSERT_TRUE(firstMoment);
    EXPECT_LT(std::chrono::abs(firstMoment->time - daily), 1s);
    EXPECT_TRUE(preferences().get("prefNextScheduledLaunchctlTimeDisplayString").asString());

    // The old process quits in order; the relaunch tool then becomes the new station.
    ASSERT_TRUE(station->waitForStderr("=> doRelaunchThisApp...", 30s)) << station->standardError();
    auto status = station->waitForExit(30s);
    ASSERT_TRUE(status) << station->standardError();
    EXPECT_TRUE(status->isCleanExit()) << status->description();
    const fs::path log = station->stderrFile();
    ASSERT_TRUE(waitForLog(log, ": starting " + stationExecutable().string(), 1)) << station->standardError();
    std::smatch match;
    const std::string afterExit = station->standardError();
    ASSERT_TRUE(std::regex_search(afterExit, match, std::regex(R"(relaunch\[(\d+)\]: starting )")));
    const pid_t relaunched = std::stoi(match[1].str());
    EXPECT_NE(relaunched, station->pid());

    // The new station launches, polls and starts its watchers again.
    ASSERT_TRUE(waitForLog(log, "=> applicationDidFinishLaunching...", 2)) << station->standardError();
    ASSERT_TRUE(waitForLog(log, "=> pollAllPaths...\n", 2)) << station->standardError();
    EXPECT_FALSE(processHasEnded(relaunched));
    // The same arguments and environment as before.
    EXPECT_EQ(readFile("/proc/" + std::to_string(relaunched) + "/cmdline"),
              stationExecutable().string() + std::string("\0--started-by-test\0two words\0", 29));
    const std::string environment = readFile("/proc/" + std::to_string(relaunched) + "/environ");
    EXPECT_NE(environment.find("DBUS_SESSION_BUS_ADDRESS=" + bus.address() + std::string(1, '\0')), std::string::npos);
    EXPECT_NE(environment.find("HOME=" + sandbox.home().string() + std::string(1, '\0')), std::string::npos);

    // Tomorrow's moment, and the user's own settings as they were.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::optional<Date> next;
    while (std::chrono::steady_clock::now() < deadline) {
        const Dictionary now = preferences();
        const Date* stored = now.get("prefNextScheduledLaunchctlTime").asDate();
        if (stored && stored->time != firstMoment->time) {
            next = *stored;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(next) << station->standardError();
    EXPECT_EQ(next->time, firstMoment->time + 24h);
    EXPECT_EQ(preferences().get("prefDaysToSaveLogs"), Value(5));
    EXPECT_EQ(preferences().get("prefDailyScheduledTime2").asDate()->time,
              std::chrono::time_point_cast<std::chrono::seconds>(daily));

    // The hot folder is watched again: a photo dropped in now is taken in by the new
    // process (one intake scan per process for the poll, one more for this change).
    const std::string intake = "addNewFilesToNSSetInThread...path = " + stationFolder("HotFolder").string();
    ASSERT_TRUE(waitForLog(log, intake, 2)) << station->standardError();
    writeJpeg(sandbox.home() / "made" / "IMG_0077.JPG", 120, 80);
    fs::copy_file(sandbox.home() / "made" / "IMG_0077.JPG", stationFolder("HotFolder") / "IMG_0077.JPG");
    EXPECT_TRUE(waitForLog(log, intake, 3)) << station->standardError();

    ASSERT_EQ(::kill(relaunched, SIGTERM), 0);
    EXPECT_TRUE(waitForProcessEnd(relaunched));
    EXPECT_TRUE(waitForLog(log, "Quit.", 2));
}

} // namespace
} // namespace orva::test
