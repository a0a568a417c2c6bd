/*
 * Tests the log file manager against a manual clock and files inside the sandbox. `setupLogFile`
 * names each day's file from the shared clock, with the day changing at 03:00, and writes a banner
 * before any `debug` line. `deleteOldLogsWithOptions` only acts once `getApplicationName` has set
 * the base name. It removes regular files that start with that name in any letter case and are
 * older than a cut-off date, either in the top folder only or also in subfolders. With no options
 * it works on the logs folder, deletes files older than three days and moves them to the Trash.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "support/LogStateScope.h"
#include "support/QNLogFileManager.h"
#include "support/Sandbox.h"
#include "tarven/TARVEN_Log.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;

// Base classes are built before this constructor body runs, so `logsDir()` is read only after the
// sandbox fixture exists.
class LogFilesTest : public test::SandboxTest {
protected:
    LogFilesTest() { logs = paths::logsDir(); }
    // A file whose modification date lies `age` in the past.
    fs::path aged(const fs::path& path, std::chrono::seconds age, const std::string& contents = "x") const {
        // `std::ofstream` will not create missing folders, so nested paths such as "sub/deeper"
        // need their parents made first.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << contents;
        // The time is taken from the file clock's own now, so `age` is exact. For example, 10 days
        // back falls well before a "24 hours ago" cut-off, while 1 hour back falls after it.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }

    test::LogStateScope logState;
    fs::path logs;
};

// Both instants are on 2012-05-11 UTC, one second apart. The earlier one still writes to the 05-10
// file and the later one to 05-11, so the day only changes at 03:00. The file is made readable and
// writable by its owner alone (0600).
TEST_F(LogFilesTest, PerDayFileChangesAtThreeInTheMorningAndStartsWithABanner) {
    EXPECT_EQ(QNLogFileManager::getApplicationName(), "orva-vuradovid");
    struct Case {
        std::time_t at;
        const char* day;
    } cases[] = {
        {1336705199, "2012-05-10"},  // 2012-05-11 02:59:59 UTC
        {1336705200, "2012-05-11"},  // 03:00:00
    };
    for (const auto& c : cases) {
        // The clock must be set before `setupLogFile`, because the file name is worked out from
        // the shared clock at that moment.
        Clock::setShared(std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(c.at)));
        ASSERT_TRUE(QNLogFileManager::setupLogFile());
        const fs::path expected = logs / (std::string("orva-vuradovid_") + c.day + ".log");
        EXPECT_EQ(QNLogFileManager::currentLogFilePath(), expected.string());
        ASSERT_TRUE(fs::exists(expected)) << expected;
        EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

        QNLogFileManager::debug("after the banner");
        const std::string text = readFile(expected);
        const std::string rule(59, '=');
        EXPECT_NE(text.find(rule), std::string::npos);
        EXPECT_NE(text.find("OS: v"), std::string::npos);
        EXPECT_NE(text.find("orva-vuradovid => 1.0.0"), std::string::npos);
        // "D [2012/05/11 0" matches the debug line's prefix and date at both 02:59:59 and
        // 03:00:00.
        EXPECT_NE(text.find("D [2012/05/11 0"), std::string::npos);
        EXPECT_NE(text.find(" after the banner\n"), std::string::npos);
        // The first and last positions of the rule differ only if the banner has both an opening
        // and a closing line of 59 '=' signs.
        EXPECT_NE(text.rfind(rule), text.find(rule));  // the banner's closing rule
    }
}

// Without `setupLogFile`, `debug` does not even create the logs folder.
TEST_F(LogFilesTest, DebugWritesNothingWithoutAFile) {
    QNLogFileManager::debug("nowhere");
    EXPECT_FALSE(fs::exists(logs));
}

// Each entry records whether it goes in the flat pass and in the deep pass. The base name is
// matched as a prefix in any letter case, so "ORVA-VurAdovid_…" goes but "old_Orva-VurAdovid.log"
// stays. Files that are too recent, or whose names differ, stay too.
TEST_F(LogFilesTest, OldLogDeletionByNameAndAgeTouchesNothingElse) {
    const auto old = 10 * 24h;
    const auto recent = 1h;
    const fs::path outsideTarget = aged(sandbox.home() / "elsewhere" / "orva-vuradovid_target.log", old);
    struct Entry {
        fs::path path;
        bool removedAtDepth;  // with "deleteSubDirectory" YES
        bool removedFlat;     // with NO
    } entries[] = {
        {aged(logs / "orva-vuradovid_2012-05-01.log", old), true, true},
        {aged(logs / "ORVA-VurAdovid_2012-05-02_old.log", old), true, true},
        {aged(logs / "orva-vuradovid_today.log", recent), false, false},
        {aged(logs / "old_Orva-VurAdovid.log", old), false, false},
        {aged(logs / "notes.txt", old), false, false},
        {aged(logs / "sub" / "deeper" / "orva-vuradovid_2012-04-01.log", old), true, false},
        {aged(logs / "sub" / "other.log", old), false, false},
        {aged(sandbox.home() / ".local" / "state" / "orva-vuradovid_beside.log", old), false, false},
    };
    // A directory and a symlink that both carry the base name and an old date must survive. So
    // must the symlink's target outside the logs folder.
    fs::create_directories(logs / "orva-vuradovid_folder");
    fs::last_write_time(logs / "orva-vuradovid_folder", fs::file_time_type::clock::now() - old);
    fs::create_symlink(outsideTarget, logs / "orva-vuradovid_link.log");
    // Sets the base name that deletion needs. Without it nothing is removed, as the next test
    // shows.
    QNLogFileManager::getApplicationName();  // the base name, as at start-up

    // The flat pass runs first, so it can show that the file under sub/deeper survives before the
    // deep pass removes it.
    for (bool atDepth : {false, true}) {
        // The cut-off is 24 hours ago, so the 10-day files qualify and the 1-hour file does not.
        // `deleteImmediately` removes files outright instead of moving them to the Trash.
        QNLogFileManager::deleteOldLogsWithOptions(Dictionary{{"deleteSubDirectory", atDepth},
                                                              {"deleteImmediately", true},
                                                              {"beforeDate", Date{std::chrono::system_clock::now() - 24h}}});
        for (const auto& e : entries) {
            const bool removed = atDepth ? e.removedAtDepth : e.removedFlat;
            EXPECT_EQ(fs::exists(e.path), !removed) << e.path << (atDepth ? " at depth" : " flat");
        }
    }
    EXPECT_TRUE(fs::is_directory(logs / "orva-vuradovid_folder"));
    EXPECT_TRUE(fs::is_symlink(logs / "orva-vuradovid_link.log"));
    EXPECT_TRUE(fs::exists(outsideTarget));
}

// The defaults are: the logs folder, the application name as base name, files older than three
// days, and the Trash. So the 4-day file goes and the 2-day file stays.
TEST_F(LogFilesTest, DefaultsAgeBaseNameAndTheTrash) {
    const fs::path fourDays = aged(logs / "orva-vuradovid_a.log", 4 * 24h);
    const fs::path twoDays = aged(logs / "orva-vuradovid_b.log", 2 * 24h);
    const fs::path otherBase = aged(logs / "station_c.log", 4 * 24h);

    // No base name known yet: nothing happens.
    {
        // The name is cleared under the shared state's own mutex, which leaves deletion with no
        // base name to match.
        auto& state = sharedLogState();
        std::lock_guard lock(state.mutex);
        state.applicationName.clear();
    }
    QNLogFileManager::deleteOldLogsWithOptions(Dictionary{});
    EXPECT_TRUE(fs::exists(fourDays));

    // The application name as base name, 3 days, into the Trash.
    QNLogFileManager::getApplicationName();
    // The deleted file is expected under the Trash's "files" subfolder, keeping its own name.
    QNLogFileManager::deleteOldLogsWithOptions(Dictionary{});
    EXPECT_FALSE(fs::exists(fourDays));
    EXPECT_TRUE(fs::exists(files::userTrashDir() / "files" / "orva-vuradovid_a.log"));
    EXPECT_TRUE(fs::exists(twoDays));
    EXPECT_TRUE(fs::exists(otherBase));

    // Another folder and base name.
    const fs::path elsewhere = aged(sandbox.home() / "Logs2" / "station_d.log", 4 * 24h);
    // "~" expands to the sandbox home. "STATION" matches station_d.log in any letter case. The
    // 4-day age still exceeds the default, and station_c.log stays because only `sourcePath` is
    // searched.
    QNLogFileManager::deleteOldLogsWithOptions(
        Dictionary{{"sourcePath", "~/Logs2"}, {"baseName", "STATION"}, {"deleteImmediately", true}});
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(otherBase));
    // A folder that does not exist is simply nothing to do.
    QNLogFileManager::deleteOldLogsWithOptions(Dictionary{{"sourcePath", "~/none"}});
}

} // namespace
} // namespace orva
