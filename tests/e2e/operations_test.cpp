// Running the station as an operator does: a small destination disk that fills
// up and is freed again, a real print queue paused and resumed, the status line,
// and the installed prefix with its service unit.
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <map>
#include <regex>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/Plist.h"
#include "support/CupsScheduler.h"
#include "support/Jpeg.h"
#include "support/RoadTest.h"
#include "support/Station.h"
#include "support/WaitUntil.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

class OperationsTest : public RoadTest {
protected:
    void configure(Dictionary extra = {}) const {
        Dictionary values{{"prefDelayAfterStartup", 0.3},
                          {"prefRepeatTaskInSecs1", 0.3},
                          {"prefDelayBeforeReadingFile", 0.3}};
        for (const auto& [key, value] : extra) values.set(key, value);
        writePreferences(values);
    }
};

// --- the disk guard on a real small file system ---

class SmallDiskTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        disk = sandbox.home() / "small-disk";
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a 1 MB tmpfs for the destination here (needs root or CAP_SYS_ADMIN): "
                         << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    }
    static std::uint64_t available(const fs::path& path) {
        struct statvfs info {};
        return statvfs(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize : 0;
    }
    fs::path disk;
    bool mounted = false;
};

TEST_F(SmallDiskTest, IntakeWaitsWhileTheDestinationDiskIsFullAndGoesOnOnceSpaceIsFreed) {
    const fs::path primary = disk / "Primary";
    fs::create_directories(primary);
    configure({{"prefDuplicateToFolder1Path", primary.string()}});
    writeJpeg(made / "small.jpg", 40, 30);
    writeNoisyJpeg(made / "big.jpg", 120, 120);
    writeNoisyJpeg(made / "direct.jpg", 110, 110);
    const auto originals = filesBelow(made);
    const std::uint64_t bigSize = originals.at("big.jpg").size();
    ASSERT_GT(bigSize, 8 * originals.at("small.jpg").size());

    // The reserve of a 1 MB disk is 5 % of it; leave room for the small photo and
    // half the big one above it.
    const std::uint64_t reserve = 1024 * 1024 / 20;
    const std::uint64_t keep = reserve + bigSize / 2;
    ASSERT_GT(available(disk), keep);
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        filler << std::string(available(disk) - keep, 'x');
    }
    ASSERT_LT(available(disk), reserve + bigSize);

    NotificationListener alerts(sandbox, bus, {"OrvaAlert"});
    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    drop("small.jpg", stationFolder("Camera1"));
    ASSERT_TRUE(waitUntil([&] { return filesBelow(stationFolder("DoneFolder")).size() == 1; }, 30s))
        << station->standardError();

    // The big one does not fit: it stays on the camera, and one alert names the disk.
    drop("big.jpg", stationFolder("Camera1"));
    ASSERT_TRUE(alerts.waitForLine("The disk " + disk.string() + " (tmpfs) is full")) << station->standardError();
    // One straight into the hot folder waits there too; both are looked at again and again.
    drop("direct.jpg", stationFolder("HotFolder"));
    ASSERT_TRUE(station->waitForStderr("processFilesInNSSetInThread: the disk " + disk.string(), 30s, 2))
        << station->standardError();
    ASSERT_TRUE(station->waitForStderr("Camera 1: the disk " + disk.string(), 30s, 2)) << station->standardError();
    EXPECT_TRUE(fs::exists(stationFolder("Camera1") / "big.jpg"));
    EXPECT_TRUE(fs::exists(stationFolder("HotFolder") / "direct.jpg"));
    EXPECT_EQ(filesBelow(primary).size(), 1u) << "no copy was started that could not fit";
    EXPECT_EQ(alerts.lines().size(), 1u) << "one alert while the disk stays full:\n" << alerts.lines().back();

    fs::remove(disk / "filler");
    ASSERT_TRUE(waitUntil([&] { return filesBelow(stationFolder("DoneFolder")).size() == 3; }, 30s))
        << station->standardError();
    ASSERT_TRUE(station->waitForStderr("has room again"));
    // Every copy is whole: the primary holds exactly the three originals.
    std::multiset<std::string> expected, copied;
    for (const auto& [name, bytes] : originals) expected.insert(bytes);
    for (const auto& [name, bytes] : filesBelow(primary)) copied.insert(bytes);
    EXPECT_TRUE(copied == expected) << filesBelow(primary).size() << " copies";
    quit(*station);
}

// --- printer health against a real scheduler ---

TEST_F(OperationsTest, APausedQueueRaisesOneAlertResumingClearsItAndPrintsAreCounted) {
    std::string why;
    auto cups = CupsScheduler::start(sandbox.home() / "cups", "Photo", why);
    if (!cups) GTEST_SKIP() << "no private CUPS scheduler here: " << why;
    configure({{"prefEnablePrintToCups", true}, {"prefPrinterCheckInterval", 0.3}});
    NotificationListener alerts(sandbox, bus, {"OrvaAlert", "OrvaAlertClosed"});
    writeJpeg(stationFolder("HotFolder") / "IMG_1.JPG");

    auto station = start();  // CUPS_SERVER is handed down to the station and its lp
    ASSERT_TRUE(waitUntil([&] { return filesBelow(stationFolder("DoneFolder")).size() == 1; }, 30s))
        << station->standardError();
    ASSERT_TRUE(waitUntil([&] { return preferences().get("prefPrintsPerDay").asDictionary() != nullptr; }))
        << station->standardError();
    const Dictionary counts = *preferences().get("prefPrintsPerDay").asDictionary();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.begin()->second, Value(1));

    ASSERT_TRUE(cups->run("cupsdisable", {"-r", "out of paper", "Photo"}).status->isCleanExit());
    ASSERT_TRUE(alerts.waitForLine("The printer Photo is stopped")) << station->standardError();
    ASSERT_TRUE(station->waitForStderr("PrinterMonitor: the printer Photo needs attention"));
    ASSERT_TRUE(cups->run("cupsenable", {"Photo"}).status->isCleanExit());
    ASSERT_TRUE(alerts.waitForLine("OrvaAlertClosed")) << station->standardError();
    const auto lines = alerts.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("paused: out of paper"), std::string::npos) << lines[0];
    quit(*station);
}

// --- the installed prefix ---

TEST_F(OperationsTest, TheInstalledPrefixRunsOnItsOwnAndTheServiceRelaunchesIt) {
    const fs::path prefix = sandbox.home() / "prefix";
    auto installed = runCommand("/usr/bin/cmake", {"--install", ORVA_BUILD_DIR, "--prefix", prefix.string()},
                                sandbox.home(), {}, 120s);
    ASSERT_TRUE(installed.status && installed.status->isCleanExit()) << installed.out << installed.err;
    const fs::path program = prefix / "bin" / "orva-vuradovid";
    const fs::path unit = prefix / "share" / "systemd" / "user" / "orva-vuradovid.service";
    for (const fs::path& path :
         {program, prefix / "bin" / "orva-notify", prefix / "libexec" / "orva-vuradovid" / "relaunch",
          prefix / "libexec" / "orva-vuradovid" / "printToCups.sh",
          prefix / "share" / "orva-vuradovid" / "FactoryDefault.plist",
          prefix / "share" / "orva-vuradovid-page" / "index.html", unit,
          prefix / "share" / "applications" / "orva-vuradovid.desktop"})
        EXPECT_TRUE(fs::exists(path)) << path;
    const std::string unitText = readFile(unit);
    for (const std::string& line : {"ExecStart=" + program.string(), std::string("Restart=on-failure"),
                                    std::string("After=dbus.socket"), std::string("RestartForceExitStatus=75")})
        EXPECT_NE(unitText.find(line + "\n"), std::string::npos) << line;
    EXPECT_NE(readFile(prefix / "share" / "applications" / "orva-vuradovid.desktop").find("Exec=" + program.string()),
              std::string::npos);
    auto verified = runCommand("/usr/bin/systemd-analyze", {"verify", unit.string()}, sandbox.home());
    EXPECT_TRUE(verified.status && verified.status->isCleanExit()) << verified.out << verified.err;
    // It answers 0 for mere warnings (an unknown key, a bad value): those count too.
    EXPECT_EQ(verified.err, "") << verified.out;

    // The installed program alone, with the unit's environment, carries a photo to
    // the Done folder, answers the status request and ends for its daily relaunch
    // with the status the unit restarts.
    createDemoFolders(sandbox);
    const auto daily = std::chrono::system_clock::now() + 10s;
    configure({{"prefDailyScheduledTime2", Date{daily}}});
    auto environment = bus.environment();
    environment["ORVA_RELAUNCH_BY_SERVICE"] = "1";
    ChildProcess station(program, {}, sandbox.home() / "test-output", "installed-station", environment);
    ASSERT_TRUE(station.waitForStderr("=> pollAllPaths...")) << station.standardError();
    writeJpeg(made / "IMG_1.JPG");
    drop("IMG_1.JPG", stationFolder("Camera1"));
    ASSERT_TRUE(waitUntil([&] { return filesBelow(stationFolder("DoneFolder")).size() == 1; }, 30s))
        << station.standardError();
    EXPECT_EQ(preferences().get("prefPathToCupsScriptFile"),
              Value((prefix / "libexec" / "orva-vuradovid" / "printToCups.sh").string()));

    auto status = runCommand(prefix / "bin" / "orva-notify", {"status"}, sandbox.home() / "test-output",
                             bus.environment());
    ASSERT_TRUE(status.status && status.status->isCleanExit()) << status.err << station.standardError();
    EXPECT_EQ(status.out.rfind("watchers ", 0), 0u) << status.out;
    EXPECT_NE(status.out.find(" | today 1 | waiting 0 | disk "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(" | printer printing off (0 printed today) | last error none"), std::string::npos)
        << status.out;

    // The same over HTTP, on the page's server, for monitoring.
    std::smatch address;
    const std::string log = station.standardError();
    ASSERT_TRUE(std::regex_search(log, address, std::regex(R"(Preference page at http://([0-9.]+):(\d+))"))) << log;
    httplib::Client page(address[1].str(), std::stoi(address[2].str()));
    auto health = page.Get("/api/health");
    ASSERT_TRUE(health) << httplib::to_string(health.error());
    EXPECT_EQ(health->status, 200) << health->body;
    const auto answer = nlohmann::json::parse(health->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << health->body;
    EXPECT_EQ(answer["healthy"], true);
    EXPECT_EQ(answer["photosToday"], 1);
    EXPECT_NE(answer["line"].get<std::string>().find(" | waiting 0 | "), std::string::npos) << health->body;

    auto ended = station.waitForExit(30s);
    ASSERT_TRUE(ended) << station.standardError();
    EXPECT_TRUE(ended->exited && ended->code == 75) << ended->description();
    EXPECT_EQ(station.standardError().find("relaunch["), std::string::npos) << "no relaunch tool under the unit";
}

// Under a running systemd user manager: the unit starts the station, brings it
// back after a kill, and keeps exactly one after the daily relaunch.
TEST_F(OperationsTest, UnderASystemdUserManagerTheUnitBringsTheStationBack) {
    auto manager = runCommand("/usr/bin/systemctl", {"--user", "show-environment"}, sandbox.home());
    if (!manager.status || !manager.status->isCleanExit())
        GTEST_SKIP() << "no systemd user manager runs here (" << manager.err
                     << "); the installed prefix is run without it by TheInstalledPrefixRunsOnItsOwn...";
    const fs::path prefix = sandbox.home() / "prefix";
    auto installed = runCommand("/usr/bin/cmake", {"--install", ORVA_BUILD_DIR, "--prefix", prefix.string()},
                                sandbox.home(), {}, 120s);
    ASSERT_TRUE(installed.status && installed.status->isCleanExit()) << installed.err;
    // A copy of the unit of its own name that runs in this sandbox.
    const std::string name = "orva-vuradovid-test-" + std::to_string(::getpid()) + ".service";
    std::string unitText = readFile(prefix / "share" / "systemd" / "user" / "orva-vuradovid.service");
    unitText.replace(unitText.find("[Service]\n"), 10,
                     "[Service]\nEnvironment=HOME=" + sandbox.home().string() + " XDG_CONFIG_HOME=" +
                         (sandbox.home() / ".config").string() + " XDG_STATE_HOME=" +
                         (sandbox.home() / ".local" / "state").string() + "\n");
    const fs::path unit = sandbox.writeFile(name, unitText);
    auto systemctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "--user");
        return runCommand("/usr/bin/systemctl", args, sandbox.home());
    };
    auto mainPid = [&] {
        auto shown = systemctl({"show", "-p", "MainPID", "--value", name});
        return std::atoi(shown.out.c_str());
    };
    struct Unlink {
        std::function<void()> undo;
        ~Unlink() { undo(); }
    } unlink{[&] {
        systemctl({"stop", name});
        systemctl({"disable", name});
    }};
    createDemoFolders(sandbox);
    configure({{"prefDailyScheduledTime2", Date{std::chrono::system_clock::now() + 20s}}});
    ASSERT_TRUE(systemctl({"link", unit.string()}).status->isCleanExit());
    ASSERT_TRUE(systemctl({"start", name}).status->isCleanExit());
    ASSERT_TRUE(waitUntil([&] { return mainPid() > 0; }, 10s));
    const int first = mainPid();

    // One photo arrives just before the kill, one after the restart: both reach the Done folder.
    writeJpeg(made / "IMG_1.JPG");
    writeJpeg(made / "IMG_2.JPG");
    drop("IMG_1.JPG", stationFolder("Camera1"));
    ASSERT_TRUE(systemctl({"kill", "-s", "KILL", name}).status->isCleanExit());
    ASSERT_TRUE(waitUntil([&] { return mainPid() > 0 && mainPid() != first; }, 5s)) << "not back within 5 s";
    drop("IMG_2.JPG", stationFolder("Camera1"));
    EXPECT_TRUE(waitUntil([&] { return filesBelow(stationFolder("DoneFolder")).size() == 2; }, 30s))
        << "in the Done folder: " << filesBelow(stationFolder("DoneFolder")).size();

    // The daily relaunch: the station quits, the unit starts the next one, and one runs.
    const int beforeRelaunch = mainPid();
    ASSERT_TRUE(waitUntil([&] { return mainPid() > 0 && mainPid() != beforeRelaunch; }, 40s));
    // The new main process shows the program only once it has been executed.
    auto stations = [&] {
        return runCommand("/usr/bin/pgrep", {"-f", (prefix / "bin" / "orva-vuradovid").string()}, sandbox.home()).out;
    };
    EXPECT_TRUE(waitUntil([&] { return stations() == std::to_string(mainPid()) + "\n"; }, 10s))
        << "stations: " << stations() << systemctl({"status", "--no-pager", "-n", "30", name}).out;
}

} // namespace
} // namespace orva::test
