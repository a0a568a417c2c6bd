// The daily relaunch moment and the Done-folder cleaning: find requests built as
// find(1) argument lists and carried out in process on an injected clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/AppDelegate.h"
#include "app/DoneFolderCleaning.h"
#include "app/ScheduledRelaunch.h"
#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"
#include "support/TimeZone.h"
#include "tarven/TARVEN_Task.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Local time in a fixed zone for the length of a test.
struct ZoneScope : test::EnvironmentScope {
    // Inherits EnvironmentScope, so TZ is restored and tzset called again when the scope ends.
    explicit ZoneScope(const char* zone) : test::EnvironmentScope("TZ", zone) {}
};

TimePoint local(int year, int month, int day, int hour, int minute, int second) {
    return test::localTime(year, month, day, hour, minute, second);
}

// The arguments are always "-H" and the path, with trailing slashes trimmed ("/tmp/x///" becomes
// "/tmp/x", "//" becomes "/"). -type is added only for "f" or "d". Age is written as "-not
// -newerBt N days ago", singular for 1. Several patterns are joined by -or inside parentheses; a
// single pattern is not. -maxdepth comes before the fixed "-mindepth 1", then "-exec CMD {} +". An
// empty path yields no arguments at all.
TEST(FindArguments, AreBuiltExactly) {
    using O = std::optional<std::string>;
    using P = std::optional<std::vector<std::string>>;
    struct Case {
        std::string path;
        O type;
        P patterns;
        std::optional<unsigned> days, depth;
        O command;
        Args expected;
    } cases[] = {
        {"/srv/Done", "f", std::vector<std::string>{"*.mov", "*.mp4", "*.jpg", "*.jpeg", "*.xml", "*.plist"}, 7, {}, "rm",
         {"-H", "/srv/Done", "-type", "f", "-and", "-not", "-newerBt", "7 days ago", "-and", "(", "-iname", "*.mov",
          "-or", "-iname", "*.mp4", "-or", "-iname", "*.jpg", "-or", "-iname", "*.jpeg", "-or", "-iname", "*.xml", "-or",
          "-iname", "*.plist", ")", "-mindepth", "1", "-exec", "rm", "{}", "+"}},
        {"/srv/Done", "f", std::vector<std::string>{".*"}, 0, {}, "rm",
         {"-H", "/srv/Done", "-type", "f", "-and", "-not", "-newerBt", "0 days ago", "-iname", ".*", "-mindepth", "1",
          "-exec", "rm", "{}", "+"}},
        {"/tmp/x///", "d", std::vector<std::string>{}, 1, 2, "rmdir",
         {"-H", "/tmp/x", "-type", "d", "-and", "-not", "-newerBt", "1 day ago", "-maxdepth", "2", "-mindepth", "1",
          "-exec", "rmdir", "{}", "+"}},
        {"/", "x", std::nullopt, {}, {}, std::nullopt, {"-H", "/", "-mindepth", "1"}},
        {"//", "ff", std::nullopt, {}, {}, std::nullopt, {"-H", "/", "-mindepth", "1"}},
        {"", "f", std::nullopt, 7, {}, "rm", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TARVEN_Task::findArguments(c.path, c.type, c.patterns, c.days, c.depth, c.command), c.expected)
            << c.path;
    }
}

// A Done folder whose files are all born now; the clock then moves ahead.
class DoneFolderTest : public test::SandboxTest {
protected:
    // Every file is written at test start, so the ages in each test are the clock offsets given to
    // cleanAt.
    DoneFolderTest() : done(sandbox.makeDir("OrvaVurAdovid/DoneFolder")) {
        for (const char* name : {"2024-05-01/107.JPG", "2024-05-01/108.jpeg", "2024-05-01/clip.MOV",
                                 "2024-05-01/clip.mp4", "2024-05-01/info.xml", "2024-05-01/info.PLIST",
                                 "2024-05-01/notes.txt", "2024-05-01/.hidden.jpg", ".DS_Store", "keep/readme.txt",
                                 "photo.jpg.part"}) {
            // writeFile takes a path relative to HOME, so each path under Done is made relative
            // again.
            sandbox.writeFile(fs::relative(done / name, sandbox.home()).string(), "x");
        }
        fs::create_directories(done / "empty");
        fs::create_directories(done / "nested" / "deeper" / "deepest");
        outside = sandbox.writeFile("elsewhere/keepme.jpg", "x");
        // The links point outside Done. Both links and their targets must survive cleaning.
        fs::create_symlink(outside, done / "link.jpg");
        fs::create_symlink(sandbox.makeDir("elsewhere/folder"), done / "linked-folder");
    }
    // Cleans with a clock set `ahead` of the moment the files were made.
    void cleanAt(std::chrono::system_clock::duration ahead) {
        removeOldFilesFromDoneFolder(done.string(), std::make_shared<ManualClock>(start + ahead));
    }
    // recursive_directory_iterator does not follow directory symlinks by default, so the contents
    // of linked-folder are never listed.
    [[nodiscard]] std::vector<std::string> remaining() const {
        std::vector<std::string> names;
        for (auto it = fs::recursive_directory_iterator(done); it != fs::recursive_directory_iterator(); ++it) {
            names.push_back(it->path().lexically_relative(done).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // With UTC, every calendar day is exactly 24 hours long, so "N days ago" equals N times 24h.
    ZoneScope zone{"UTC"};  // calendar days of exactly 24 hours
    TimePoint start = std::chrono::system_clock::now();
    fs::path done;
    fs::path outside;
};

// At 3 days only the hidden files (.DS_Store and .hidden.jpg) are gone, leaving 17 entries. At 8
// days the media and plist files go, matched without regard to case, and so do the now-empty
// folders. What stays is notes.txt and its folder, keep, photo.jpg.part (it ends in .part) and
// both symlinks, since -H follows only the starting path.
TEST_F(DoneFolderTest, HiddenFilesGoAtOnceEverythingElseWaitsAWeek) {
    cleanAt(3 * 24h);
    EXPECT_EQ(remaining(), (std::vector<std::string>{
                               "2024-05-01", "2024-05-01/107.JPG", "2024-05-01/108.jpeg", "2024-05-01/clip.MOV",
                               "2024-05-01/clip.mp4", "2024-05-01/info.PLIST", "2024-05-01/info.xml",
                               "2024-05-01/notes.txt", "empty", "keep", "keep/readme.txt", "link.jpg", "linked-folder",
                               "nested", "nested/deeper", "nested/deeper/deepest", "photo.jpg.part"}));

    // Just short of seven calendar days: still nothing.
    cleanAt(7 * 24h - 1min);
    // Still the 17 entries left after the 3-day run.
    EXPECT_EQ(remaining().size(), 17u);

    cleanAt(8 * 24h);
    EXPECT_EQ(remaining(), (std::vector<std::string>{"2024-05-01", "2024-05-01/notes.txt", "keep", "keep/readme.txt",
                                                     "link.jpg", "linked-folder", "photo.jpg.part"}));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(sandbox.home() / "elsewhere" / "folder"));
    EXPECT_TRUE(fs::is_directory(done));
}

// The requests return a handle at once, and failures show in the exit status. rmdir on "keep",
// which still holds readme.txt, gives status 1 while the match is still recorded. A missing folder
// also gives status 1. An empty extension list matches every file, and depth 1 limits it to Done's
// top level.
TEST_F(DoneFolderTest, RequestsReturnAtOnceAndReportFailuresInTheirStatus) {
    // rmdir of a folder that still holds a file fails, like the tool.
    auto folders = TARVEN_Task::removeSubdirectoriesAtPath(done.string(), {"keep"}, 0, std::nullopt,
                                                           std::make_shared<ManualClock>(start + 1h));
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->waitUntilExit(), 1);
    EXPECT_EQ(folders->matches(), (std::vector<std::string>{(done / "keep").string()}));
    EXPECT_TRUE(fs::exists(done / "keep" / "readme.txt"));

    auto missing = TARVEN_Task::removeFilesInDirectory((sandbox.home() / "NoSuchFolder").string(), {"jpg"}, 7);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->waitUntilExit(), 1);

    // No extension at all: every file of that age, here to a depth of one.
    auto all = TARVEN_Task::removeFilesInDirectory(done.string(), {}, 0, 1, std::make_shared<ManualClock>(start + 1h));
    EXPECT_EQ(all->waitUntilExit(), 0);
    EXPECT_FALSE(fs::exists(done / "photo.jpg.part"));
    EXPECT_TRUE(fs::exists(done / "2024-05-01" / "107.JPG"));

    // An empty path builds no arguments, so no request is made and the result is null.
    EXPECT_EQ(TARVEN_Task::findAtPath("", "f", std::nullopt, 1, std::nullopt, "rm"), nullptr);
}

// A shell command given to -exec receives the found paths. The bad requests are refused with
// status 1 and touch nothing: -delete, an exec ended by ";", an age not written as "N days ago",
// and an unclosed parenthesis. All 19 entries stay: the 17 listed earlier plus the two hidden
// files.
TEST_F(DoneFolderTest, OtherCommandsGetTheFoundPathsAndUnknownRequestsTouchNothing) {
    const fs::path log = sandbox.home() / "exec.log";
    ManualClock clock(start + 1h);
    Args request = TARVEN_Task::findArguments(done.string(), "f", std::vector<std::string>{"*.txt"}, std::nullopt,
                                              std::nullopt, std::nullopt);
    // In sh -c, the first argument after the script becomes $0, here the log path, and the found
    // paths become "$@".
    request.insert(request.end(), {"-exec", "sh", "-c", "printf '%s\\n' \"$@\" >> \"$0\"", log.string(), "{}", "+"});
    std::vector<std::string> matched;
    EXPECT_EQ(runFindArguments(request, clock, &matched), 0);
    std::sort(matched.begin(), matched.end());
    const std::vector<std::string> texts = {(done / "2024-05-01/notes.txt").string(), (done / "keep/readme.txt").string()};
    EXPECT_EQ(matched, texts);
    std::string logged = test::readFile(log);
    EXPECT_NE(logged.find(texts[0] + "\n"), std::string::npos);
    EXPECT_NE(logged.find(texts[1] + "\n"), std::string::npos);

    for (const Args& bad : {Args{"-H", done.string(), "-delete"}, Args{"-H", done.string(), "-exec", "rm", "{}", ";"},
                            Args{"-H", done.string(), "-newerBt", "yesterday", "-exec", "rm", "{}", "+"},
                            Args{"-H", done.string(), "(", "-iname", "*.jpg"}}) {
        EXPECT_EQ(runFindArguments(bad, clock), 1) << bad[2];
    }
    EXPECT_EQ(remaining().size(), 19u);
}

// Only the time of day of `daily` is used. A now before today's time gives today. A now exactly at
// it, or later, gives tomorrow. On 30 March the result is today's 03:00 plus 86,400 s, which in
// Berlin reads 04:00 on the 31st because the clocks moved forward.
TEST(NextLaunchMoment, TodayOrTomorrowAtTheDailyTime) {
    ZoneScope zone("Europe/Berlin");
    const TimePoint threeAm = local(2001, 1, 1, 3, 0, 0);  // only the time of day counts
    struct Case {
        TimePoint now;
        TimePoint daily;
        TimePoint expected;
    } cases[] = {
        {local(2024, 5, 11, 2, 59, 30), threeAm, local(2024, 5, 11, 3, 0, 0)},
        {local(2024, 5, 11, 3, 0, 0), threeAm, local(2024, 5, 12, 3, 0, 0)},
        {local(2024, 5, 11, 14, 0, 0), threeAm, local(2024, 5, 12, 3, 0, 0)},
        {local(2024, 5, 11, 23, 59, 59), local(1999, 7, 7, 23, 59, 59), local(2024, 5, 11, 23, 59, 59) + 24h},
        // Across the change to summer time: exactly a day of seconds, an hour off the clock.
        {local(2024, 3, 30, 12, 0, 0), threeAm, local(2024, 3, 30, 3, 0, 0) + 24h},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nextLaunchMoment(c.now, c.daily), c.expected) << Value(Date{c.now}).description();
    }
    EXPECT_EQ(local(2024, 3, 30, 3, 0, 0) + 24h, local(2024, 3, 31, 4, 0, 0));
}

// The arguments are the program path, its pid as text, the third number, then the program's own
// arguments unchanged, with spaces kept inside an argument.
TEST(RelaunchTool, ArgumentsAreProgramPidFlagsThenTheProgramsOwn) {
    EXPECT_EQ(relaunchToolArguments("/opt/orva/bin/orva-vuradovid", 4242, 5, {"--x", "a b"}),
              (Args{"/opt/orva/bin/orva-vuradovid", "4242", "5", "--x", "a b"}));
    EXPECT_EQ(relaunchToolArguments("/p", 1, 1, {}), (Args{"/p", "1", "1"}));
}

class RelaunchScheduleTest : public test::SandboxTest {
protected:
    ZoneScope zone{"UTC"};
    // 14:00:00 UTC on 11 May 2024. The daily times below are 10 s after it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(local(2024, 5, 11, 14, 0, 0));
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    AlertBroker alerts;
    std::shared_ptr<AppDelegate> delegate = AppDelegate::init(loop, nullptr, alerts);
    UserDefaults& defaults = UserDefaults::standard();
};

// The daily time 14:00:10 is still ahead at 14:00:00, so the moment is today. It is stored as a
// date and as a display string, and a timer is armed for it. At 15:00 it has passed, so it moves
// to tomorrow. The loop's next fire date is then the later moment, so the earlier timer is gone.
TEST_F(RelaunchScheduleTest, TheDailyTimeArmsATimerForTheNextMoment) {
    defaults.setObject(Value(Date{local(2001, 1, 1, 14, 0, 10)}), keys::prefDailyScheduledTime2);
    delegate->convertToNextLaunchCtlDate();
    const TimePoint expected = local(2024, 5, 11, 14, 0, 10);
    EXPECT_EQ(defaults.dateForKey(keys::prefNextScheduledLaunchctlTime), Date{expected});
    auto display = defaults.stringForKey(keys::prefNextScheduledLaunchctlTimeDisplayString);
    ASSERT_TRUE(display);
    EXPECT_NE(display->find("14:00:10"), std::string::npos) << *display;
    EXPECT_EQ(loop->nextTimerFireDate(), expected);

    // Asked again later in the day: tomorrow, and still one timer.
    clock->set(local(2024, 5, 11, 15, 0, 0));
    delegate->convertToNextLaunchCtlDate();
    EXPECT_EQ(defaults.dateForKey(keys::prefNextScheduledLaunchctlTime), Date{expected + 24h});
    EXPECT_EQ(loop->nextTimerFireDate(), expected + 24h);
}

// With no daily time, only a stored moment still ahead arms a timer.
TEST_F(RelaunchScheduleTest, AStoredMomentWithoutADailyTime) {
    // Nothing at all: no timer.
    delegate->convertToNextLaunchCtlDate();
    EXPECT_EQ(loop->nextTimerFireDate(), std::nullopt);

    // A moment left from an earlier run that has passed is ignored, not fired at every start.
    defaults.setObject(Value(Date{clock->now() - 1h}), keys::prefNextScheduledLaunchctlTime);
    delegate->convertToNextLaunchCtlDate();
    EXPECT_EQ(loop->nextTimerFireDate(), std::nullopt);

    // One still ahead is kept.
    defaults.setObject(Value(Date{clock->now() + 1h}), keys::prefNextScheduledLaunchctlTime);
    delegate->convertToNextLaunchCtlDate();
    EXPECT_EQ(loop->nextTimerFireDate(), clock->now() + 1h);
}

} // namespace
} // namespace orva
