/*
 * Tests the levelled log: line formats per level, mirroring to standard error, the pending text
 * kept until a log file is set, file takeover and rolling, update notifications, and thread
 * safety, plus the address, fatal-exit, temp-file and host-info helpers. The LogTest fixture sets
 * a manual shared clock so every timestamp is fixed, redirects descriptor 2 to a sandbox file so
 * mirrored output can be read back, and resets the log state. pending() reads the kept text under
 * the state's own mutex. The plain TESTs at the end run without that fixture.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/NotificationNames.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "support/LogStateScope.h"
#include "support/Sandbox.h"
#include "tarven/TARVEN_Log.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// A trailing newline produces no empty last element, so the line count equals the number of
// newline-terminated lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh log state, standard error captured in a file (and given back afterwards),
// the clock fixed at 2012-05-11 12:03:07.250 UTC.
class LogTest : public test::SandboxTest {
protected:
    LogTest() {
        clock_ = std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(1336737787) +
                                               std::chrono::milliseconds(250));
        // The clock must be shared before any log call, because every timestamp in the expected
        // strings comes from it.
        Clock::setShared(clock_);
        stderrFile = sandbox.home() / "stderr.txt";
        // The flush sends any output already buffered for stderr to its old target; without it,
        // that output could land in the captured file.
        std::fflush(stderr);
        // dup2 makes descriptor 2 refer to the new file. The original descriptor is then closed
        // because fd 2 now holds the file open.
        int fd = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        // The reset comes after the redirect, so the fresh state starts with standard error
        // already captured.
        TARVEN_Log::resetForTesting();
    }
    static std::string pending() {
        auto& state = sharedLogState();
        std::lock_guard lock(state.mutex);
        return state.logString.value_or("<none>");
    }

    // Constructed before the fixture body runs and destroyed after the test, so it spans the whole
    // test.
    test::LogStateScope logState;
    fs::path stderrFile;
    std::shared_ptr<ManualClock> clock_;
};

TEST_F(LogTest, WithNoFileAndNoMirrorNothingIsWrittenOrKept) {
    TARVEN_Log::debug("one");
    TARVEN_Log::err("two");
    TARVEN_Log::logData(Data{1, 2, 3});
    // With neither a file nor a mirror, the pending text stays empty instead of accumulating.
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(readFile(stderrFile), "");
}

TEST_F(LogTest, LevelsLineFormatAndTheFileTakingOverThePendingText) {
    TARVEN_Log::setApplicationName("Orva-VurAdovid");
    TARVEN_Log::setShouldLogToStdErr(true);
    for (int level : {0, 1, 2, 3, 4, 5, 9}) TARVEN_Log::logLevel(level, "L" + std::to_string(level));

    // On standard error only the debug levels carry the application name. Levels 5 and 9, which
    // have no label of their own, fall back to DEBUG.
    EXPECT_EQ(readFile(stderrFile),
              "INFO: L0\nDEBUG: Orva-VurAdovid: L1\nDEBUG2: Orva-VurAdovid: L2\nERROR: L3\nWARN: L4\n"
              "DEBUG: Orva-VurAdovid: L5\nDEBUG: Orva-VurAdovid: L9\n");
    const std::string stamp = "[2012/05/11 12:03:07.250 +0000]";
    // Kept lines use a one- or two-letter tag and a millisecond timestamp with its offset. They
    // have no application name because setShouldLogAppName is still off.
    const std::string kept = "I " + stamp + " L0\nD " + stamp + " L1\nD2 " + stamp + " L2\nE " + stamp + " L3\nW " +
                             stamp + " L4\nD " + stamp + " L5\nD " + stamp + " L9\n";
    EXPECT_EQ(pending(), kept);

    const fs::path file = sandbox.home() / "logs" / "station.log";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(TARVEN_Log::setLogFile(file.string()));
    // The log file is created readable and writable by its owner only.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    TARVEN_Log::setShouldLogAppName(true);
    TARVEN_Log::err("after");
    // Setting the file writes the kept text first. Later lines include the application name once
    // setShouldLogAppName is on.
    EXPECT_EQ(readFile(file), kept + "E " + stamp + " Orva-VurAdovid: after\n");
    // After the file takes over, no pending string exists at all.
    EXPECT_EQ(pending(), "<none>");
    // A second file is refused while one is open.
    EXPECT_FALSE(TARVEN_Log::setLogFile((sandbox.home() / "other.log").string()));
    // A refused second file is not even created on disk.
    EXPECT_FALSE(fs::exists(sandbox.home() / "other.log"));
}

// Without mirroring, setting the file also redirects standard error into it. platformLog output
// therefore lands in the log, and the captured stderr file stays empty.
TEST_F(LogTest, WithoutMirroringStandardErrorFollowsIntoTheLogFile) {
    const fs::path file = sandbox.home() / "station.log";
    ASSERT_TRUE(TARVEN_Log::setLogFile(file.string()));
    platformLog("from the platform log");
    TARVEN_Log::debug("from the levelled log");
    const std::string text = readFile(file);
    EXPECT_NE(text.find("from the platform log"), std::string::npos);
    EXPECT_NE(text.find("D [2012/05/11 12:03:07.250 +0000] from the levelled log\n"), std::string::npos);
    EXPECT_EQ(readFile(stderrFile), "");
}

TEST_F(LogTest, AFileThatCannotBeOpenedKeepsThePendingText) {
    TARVEN_Log::setShouldLogToStdErr(true);
    TARVEN_Log::debug("before");
    // The parent folder does not exist, so opening fails; passing std::nullopt fails as well.
    EXPECT_FALSE(TARVEN_Log::setLogFile((sandbox.home() / "missing" / "x.log").string()));
    EXPECT_FALSE(TARVEN_Log::setLogFile(std::nullopt));
    const std::string kept = pending();
    // The earlier line is still kept, and the failure is itself recorded in the pending text.
    EXPECT_NE(kept.find(" before\n"), std::string::npos);
    EXPECT_NE(kept.find("Failed to open log file at "), std::string::npos);
}

TEST_F(LogTest, DebugSplitsAtNewlines) {
    TARVEN_Log::setShouldLogToStdErr(true);
    TARVEN_Log::setApplicationName("A");
    TARVEN_Log::debug("one\ntwo");
    TARVEN_Log::debug("three\n");
    // Each newline starts a new line, so a trailing newline yields a final line with an empty
    // message.
    EXPECT_EQ(readFile(stderrFile), "DEBUG: A: one\nDEBUG: A: two\nDEBUG: A: three\nDEBUG: A: \n");
}

// Each 16-byte row becomes its own debug line with lowercase hex. The '%' in the text column is
// doubled, unlike in a plain hexdump. Empty data logs no line. 0x7f is shown as '.'.
TEST_F(LogTest, DataDumpLines) {
    TARVEN_Log::setShouldLogToStdErr(true);
    TARVEN_Log::setApplicationName("A");
    TARVEN_Log::logData(Data{'A', 'B', '%'});
    TARVEN_Log::logData(Data{});
    Data seventeen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(static_cast<std::uint8_t>(i == 16 ? 0x7F : 0x30 + i));
    TARVEN_Log::logData(seventeen);
    EXPECT_EQ(linesOf(readFile(stderrFile)),
              (std::vector<std::string>{
                  "DEBUG: A: 00000000  41 42 25 " + std::string(5 * 3 + 1 + 8 * 3, ' ') + " |AB%%|",
                  "DEBUG: A: 00000000  30 31 32 33 34 35 36 37  38 39 3a 3b 3c 3d 3e 3f  |0123456789:;<=>?|",
                  "DEBUG: A: 00000010  7f " + std::string(7 * 3 + 1 + 8 * 3, ' ') + " |.|",
              }));
}

TEST_F(LogTest, PendingTextStaysBounded) {
    TARVEN_Log::setShouldLogToStdErr(true);
    const std::string first = "first-line-marker";
    TARVEN_Log::debug(first);
    const std::size_t limit = TARVEN_Log::kPendingLimit;
    // Ordinary lines: over the limit the oldest text is shed before each append.
    for (int i = 0; i < 1200; ++i) TARVEN_Log::debug(std::string(1000, 'a'));
    std::string kept = pending();
    // Shedding happens before each append, so the size can exceed the limit by at most about one
    // line. The lower bound allows for what one shedding removes.
    EXPECT_LE(kept.size(), limit + 1100);
    EXPECT_GT(kept.size(), limit - 20000);
    // The first marker line is among the oldest text, so it must have been shed.
    EXPECT_EQ(kept.find(first), std::string::npos);
    // Lines longer than what one shedding removes must not make it grow either.
    for (int i = 0; i < 100; ++i) TARVEN_Log::debug(std::string(30000, 'b'));
    kept = pending();
    EXPECT_LE(kept.size(), limit + TARVEN_Log::kPendingShed);
    // The newest 30000-byte line is kept whole: 30000 'b's plus its newline make 30001 characters.
    EXPECT_EQ(kept.substr(kept.size() - 30001), std::string(30000, 'b') + "\n");
}

TEST_F(LogTest, UpdateNotificationCarriesTheLine) {
    const fs::path file = sandbox.home() / "n.log";
    ASSERT_TRUE(TARVEN_Log::setLogFile(file.string()));
    TARVEN_Log::setShouldNotifyForLogUpdates(true);
    std::vector<Notification> seen;
    auto owner = std::make_shared<int>(0);
    // The shared_ptr serves only as the observer's owner token.
    NotificationCenter::defaultCenter().addObserver(owner, notes::TARVEN_LogFileDidUpdate, [&](const Notification& n) {
        seen.push_back(n);
        // Notifications are switched off around the observer's own log call; otherwise that line
        // would post a nested notification and seen would hold two entries.
        TARVEN_Log::setShouldNotifyForLogUpdates(false);  // an observer may use the log itself
        TARVEN_Log::debug("from the observer");
        TARVEN_Log::setShouldNotifyForLogUpdates(true);
    });
    TARVEN_Log::err("x");
    ASSERT_EQ(seen.size(), 1u);
    // The notification's object is the log file path, and its info carries the exact line added,
    // in the kept-text format.
    EXPECT_EQ(seen[0].object, Value(file.string()));
    EXPECT_EQ(seen[0].info(notes::TARVEN_LogFileAddedString), Value("E [2012/05/11 12:03:07.250 +0000] x\n"));
    EXPECT_NE(readFile(file).find("from the observer"), std::string::npos);
}

// 4 threads × 500 lines give 2000 lines. Each line must start with the full prefix and end with
// its 200 'x's, which proves that no two writes interleaved.
TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    const fs::path file = sandbox.home() / "threads.log";
    ASSERT_TRUE(TARVEN_Log::setLogFile(file.string()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) TARVEN_Log::debug("thread " + std::to_string(t) + " line " + std::string(200, 'x'));
        });
    }
    for (auto& thread : threads) thread.join();
    auto lines = linesOf(readFile(file));
    ASSERT_EQ(lines.size(), 2000u);
    for (const auto& line : lines) {
        ASSERT_EQ(line.rfind("D [2012/05/11 12:03:07.250 +0000] thread ", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - 200), std::string(200, 'x'));
    }
}

TEST_F(LogTest, RollingAtTheSizeLimit) {
    // A file one byte under kRollSize is not rolled and gets no companion _old file.
    const fs::path small = sandbox.writeFile("small.log", std::string(TARVEN_Log::kRollSize - 1, 's'));
    TARVEN_Log::rollLogFileIfNecessary(small.string());
    EXPECT_EQ(fs::file_size(small), TARVEN_Log::kRollSize - 1);
    EXPECT_FALSE(fs::exists(sandbox.home() / "small_old.log"));

    const std::string current(TARVEN_Log::kRollSize, 'c');
    const fs::path big = sandbox.writeFile("big.log", current);
    sandbox.writeFile("big_old.log", "older\n");
    // At kRollSize the current text is appended after the existing "older\n" in big_old.log, and
    // big.log is emptied.
    TARVEN_Log::rollLogFileIfNecessary(big.string());
    EXPECT_EQ(fs::file_size(big), 0u);
    EXPECT_EQ(readFile(sandbox.home() / "big_old.log"), "older\n" + current);

    const fs::path bare = sandbox.writeFile("bare", current);
    // A name without an extension still gets "_old.log" appended to form its companion.
    TARVEN_Log::rollLogFileIfNecessary(bare.string());
    EXPECT_EQ(readFile(sandbox.home() / "bare_old.log"), current);

    // Naming the file rolls it first.
    const fs::path named = sandbox.writeFile("named.log", current);
    // setLogFile rolls an oversized file before it opens the file.
    ASSERT_TRUE(TARVEN_Log::setLogFile(named.string()));
    EXPECT_EQ(readFile(sandbox.home() / "named_old.log"), current);
}

TEST_F(LogTest, RollingKeepsTheNewestTenMegabytesFromALineStart) {
    const std::size_t cap = TARVEN_Log::kOldLogCap;
    std::string oldLines;
    for (int i = 0; oldLines.size() < 6 * 1048576; ++i) oldLines += "old line " + std::to_string(i) + "\n";
    std::string newLines;
    for (int i = 0; newLines.size() < 6 * 1048576; ++i) newLines += "new line " + std::to_string(i) + "\n";
    const fs::path file = sandbox.writeFile("x.log", newLines);
    sandbox.writeFile("x_old.log", oldLines);
    // 6 MiB of old lines plus 6 MiB of new ones exceed kOldLogCap. With no old path given, the
    // name is derived from x.log.
    TARVEN_Log::rollLogFile(file.string(), std::nullopt, 1);
    const std::string rolled = readFile(sandbox.home() / "x_old.log");
    const std::string combined = oldLines + newLines;
    EXPECT_LE(rolled.size(), cap);
    EXPECT_GT(rolled.size(), cap - 100);
    EXPECT_EQ(rolled, combined.substr(combined.size() - rolled.size()));
    EXPECT_EQ(combined[combined.size() - rolled.size() - 1], '\n');

    // No newline in the newest 10 MiB: nothing is kept.
    const fs::path flat = sandbox.writeFile("flat.log", std::string(cap + 10, 'z'));
    // With an explicit old path, that path is written instead of a derived name. With no newline
    // in range, it is left empty.
    TARVEN_Log::rollLogFile(flat.string(), (sandbox.home() / "flat.old").string(), 1);
    EXPECT_EQ(fs::file_size(sandbox.home() / "flat.old"), 0u);
}

TEST_F(LogTest, AnOldFileThatCannotBeWrittenLeavesTheCurrentFileAlone) {
    const fs::path file = sandbox.writeFile("keep.log", "precious\n");
    TARVEN_Log::rollLogFile(file.string(), (sandbox.home() / "no-such-folder" / "old.log").string(), 1);
    // When the old-file destination cannot be written, the current file is left untouched.
    EXPECT_EQ(readFile(file), "precious\n");
}

TEST(LogEmail, ValidatesAddresses) {
    struct Case {
        const char* address;
        bool valid;
    } cases[] = {
        {"ann@example.com", true},      {"Ann.Lee+tag@Mail.Example.ORG", true}, {"a@[192.168.1.20]", true},
        {"\"odd,name\"@example.com", true}, {"\"odd name\"@example.com", false}, {"plainaddress", false},          {"a@b", false},
        {"a@@example.com", false},      {"a b@example.com", false},          {"a@example.com ", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TARVEN_Log::validateEmailAddress(c.address), c.valid) << c.address;
}

TEST(LogFatal, EndsTheProcessWithStatusOneOrTheSeenSignal) {
    // The "threadsafe" style re-runs the test binary for each death test instead of only forking,
    // which is needed when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without a seen signal, fatal exits with status 1. With signal 15 recorded, that number
    // becomes the exit status, and the mirrored ERROR line is matched on stderr.
    EXPECT_EXIT(TARVEN_Log::fatal("cannot go on"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            TARVEN_Log::setShouldLogToStdErr(true);
            TARVEN_Log::setSeenSignal(15);
            TARVEN_Log::fatal("terminated");
        },
        ::testing::ExitedWithCode(15), "ERROR: terminated");
}

TEST(LogTempFile, CreatesAPrivateEmptyFileInTmpdir) {
    test::Sandbox sandbox;
    int fd = -2;
    auto path = TARVEN_Log::safeTempFile(&fd);
    ASSERT_TRUE(path);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The file is expected in the sandbox's tmp folder, with a 16-character name and owner-only
    // permissions. A second call returns a different path.
    EXPECT_EQ(fs::path(*path).parent_path(), sandbox.home() / "tmp");
    EXPECT_EQ(fs::path(*path).filename().string().size(), 16u);
    EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(TARVEN_Base::safeTempFile(), path);

    ::setenv("TMPDIR", (sandbox.home() / "missing").c_str(), 1);
    // fd is preset to 5 to show that failure overwrites it with -1.
    fd = 5;
    EXPECT_FALSE(TARVEN_Base::safeTempFile(&fd));
    EXPECT_EQ(fd, -1);
}

TEST(SystemInfo, DescribesTheHost) {
    test::Sandbox sandbox;
    const fs::path release = sandbox.writeFile("os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                                             "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    // The PRETTY_NAME value is used with its trailing parenthesised part dropped. Single quotes
    // are accepted too, and a missing file yields nullopt.
    EXPECT_EQ(TARVEN_Base::operatingSystemVersion(release.string()), "Debian GNU/Linux 12");
    const fs::path pretty = sandbox.writeFile("pretty", "PRETTY_NAME='Some Linux'\n");
    EXPECT_EQ(TARVEN_Base::operatingSystemVersion(pretty.string()), "Some Linux");
    EXPECT_EQ(TARVEN_Base::operatingSystemVersion((sandbox.home() / "none").string()), std::nullopt);

    auto stats = TARVEN_Base::vmStats();
    ASSERT_TRUE(stats);
    // freeMB is freeBytes shifted right by 20, that is, whole MiB rounded down.
    EXPECT_EQ(stats->get("freeMB").integerValue(), stats->get("freeBytes").integerValue() >> 20);
    auto model = TARVEN_Base::hostModelAndArch();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->back(), ')');
    const std::string info = TARVEN_Base::startupInfo();
    // startupInfo begins with a rule of 80 '^' characters followed by a newline.
    EXPECT_EQ(info.rfind(std::string(80, '^') + "\n", 0), 0u);
    EXPECT_NE(info.find("starting up\n"), std::string::npos);
    EXPECT_NE(info.find("-bit); "), std::string::npos);
}

} // namespace
} // namespace orva
