/*
 * Works out the next daily relaunch moment, stores it and its display text in the preferences, and
 * arms a timer on the main loop that fires then and every day after. When the timer fires it calls
 * relaunch. relaunch either starts the helper tool with this program, its pid, the flags and the
 * current arguments and then terminates through the delegate, or, under a service manager, records
 * a distinct exit status and terminates so the unit restarts the process. The exit status lives in
 * a process-wide atomic that is read after the main loop quits.
 */
#include "app/ScheduledRelaunch.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "app/AppDelegate.h"
#include "app/SettingsKeys.h"
#include "platform/Bundle.h"
#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "tarven/TARVEN_Task.h"

namespace orva {

namespace {

// Used both as the step added when today's moment has passed and as the repeat interval of the
// relaunch timer.
constexpr double kOneDay = 86400.0;

// Stays 0 unless the service path of relaunch sets it; exitStatusAfterQuit reads it once the loop
// has quit.
std::atomic<int> gExitStatus{0};

// A relaunch tool started under a service manager would be stopped with the
// unit's other processes as soon as this one exits; the unit restarts us instead.
bool relaunchedByService() {
    const char* flag = std::getenv("ORVA_RELAUNCH_BY_SERVICE");
    // An unset variable, an empty one or exactly "0" counts as off; any other text, such as "1",
    // counts as on.
    return flag && *flag && std::string(flag) != "0";
}

// localtime_r also fills tm_gmtoff, which nextLaunchMoment uses as today's offset from GMT.
std::tm localParts(TimePoint when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

std::string describe(const std::optional<Date>& date) {
    return date ? Value(*date).description() : std::string("(null)");
}

} // namespace

// The date comes from now and the time of day from dailyTime, whose own date is ignored. Example:
// daily time 03:00, now 10:00 gives tomorrow 03:00; now 02:00 gives today 03:00.
TimePoint nextLaunchMoment(TimePoint now, TimePoint dailyTime) {
    const std::tm today = localParts(now);
    const std::tm timeOfDay = localParts(dailyTime);
    std::tm wanted{};
    wanted.tm_year = today.tm_year;
    wanted.tm_mon = today.tm_mon;
    wanted.tm_mday = today.tm_mday;
    wanted.tm_hour = timeOfDay.tm_hour;
    wanted.tm_min = timeOfDay.tm_min;
    wanted.tm_sec = timeOfDay.tm_sec;
    // That wall-clock time read in today's offset from GMT (as it is now).
    const std::time_t asIfGmt = timegm(&wanted);
    // Example: wanted 03:00 at offset +3600 reads as 03:00 GMT, and minus 3600 gives 02:00 GMT,
    // which is 03:00 local.
    TimePoint next = std::chrono::system_clock::from_time_t(asIfGmt - today.tm_gmtoff);
    if (now >= next) {
        platformLog("current date is AFTER/LATER than nextLaunchDate...");
        // This adds exactly 86400 seconds, with no correction for an offset change overnight.
        next += secondsDuration(kOneDay);
    } else {
        platformLog("current date is EARLIER than nextLaunchDate...");
    }
    return next;
}

std::string relaunchMomentDisplayString(TimePoint moment) {
    // A full date, then the time and the long zone name; if the formatter yields nothing, the
    // Value description is used instead.
    DateFormatter formatter(DateFormatter::patternForDateStyle(DateFormatter::Style::Full) + " HH:mm:ss zzzz");
    return formatter.stringFromDate(moment).value_or(Value(Date{moment}).description());
}

std::vector<std::string> relaunchToolArguments(const std::string& program, pid_t pid, std::int32_t flags,
                                               const std::vector<std::string>& programArguments) {
    // Example: program /opt/x, pid 4321, flags 1 and arguments {-v} give {/opt/x, 4321, 1, -v}.
    std::vector<std::string> arguments{program, std::to_string(pid), std::to_string(flags)};
    arguments.insert(arguments.end(), programArguments.begin(), programArguments.end());
    return arguments;
}

std::vector<std::string> currentProcessArguments() {
    // Each argument in this file ends with a NUL, so "p\0-a\0b\0" gives {-a, b}. An unreadable
    // file gives an empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        // If there is no final NUL, the last argument runs to the end of the data.
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());  // the program itself
    return arguments;
}

int exitStatusAfterQuit() { return gExitStatus.load(); }

bool relaunch(const Value& argument, AppDelegate& delegate) {
    // Any argument that is not a dictionary keeps flags 1 and logs no sender.
    std::int32_t flags = 1;
    if (const Dictionary* options = argument.asDictionary()) {
        if (options->contains("LSLaunchFlags")) flags = static_cast<std::int32_t>(options->get("LSLaunchFlags").integerValue());
        if (options->contains("sender")) {
            platformLog("relaunch => requested by %s", options->get("sender").description().c_str());
        }
    }
    // This is checked before the tool path. Under the service nothing is launched, and true is
    // returned once termination is asked for.
    if (relaunchedByService()) {
        platformLog("relaunch => quitting with status %d: the service manager starts the station again",
                    kRelaunchByServiceExitStatus);
        gExitStatus = kRelaunchByServiceExitStatus;
        delegate.terminate();
        return true;
    }
    const std::string tool = (Bundle::main().helperDir() / "relaunch").string();
    const std::string program = Bundle::main().executablePath().string();
    auto task = TARVEN_Task::launchToolAtPath(
        tool, relaunchToolArguments(program, ::getpid(), flags, currentProcessArguments()),
        [tool](const TaskResult& result) {
            platformLog("%s [%d] did complete with exit status %d", tool.c_str(), result.processIdentifier,
                        result.terminationStatus);
        });
    if (!task->launched()) {
        // Quitting now would leave the station down until someone comes by.
        platformLog("relaunch => the relaunch tool could not be started: staying up, no relaunch today");
        return false;
    }
    // Termination is reached only after the tool has launched; the tool was given this pid for its
    // restart.
    delegate.terminate();
    return true;
}

void AppDelegate::convertToNextLaunchCtlDate() {
    logEntry("convertToNextLaunchCtlDate");
    auto& defaults = UserDefaults::standard();
    // The loop's clock supplies now, so any clock the loop carries decides whether today's moment
    // has passed.
    const TimePoint now = loop_->clock()->now();
    const std::optional<Date> daily = defaults.dateForKey(keys::prefDailyScheduledTime2);
    // With a daily time, the next moment is recomputed and stored on every call; without one,
    // whatever moment is already stored is used as is.
    if (daily) {
        const TimePoint next = nextLaunchMoment(now, daily->time);
        defaults.setObject(Value(Date{next}), keys::prefNextScheduledLaunchctlTime);
        defaults.setString(relaunchMomentDisplayString(next), keys::prefNextScheduledLaunchctlTimeDisplayString);
    }
    const std::optional<Date> stored = defaults.dateForKey(keys::prefNextScheduledLaunchctlTime);
    platformLog("This app will relaunch at: %s", describe(stored).c_str());
    // Any earlier timer is cancelled first, so repeated calls leave at most one relaunch timer.
    if (relaunchTimer_) relaunchTimer_->invalidate();
    relaunchTimer_.reset();
    if (!stored) return;
    if (!daily && stored->time <= now) {
        // Left by an earlier run: firing it now would relaunch at every start.
        platformLog("Ignoring the stored relaunch moment %s: it has passed and no daily time is set",
                    describe(stored).c_str());
        return;
    }
    // The timer holds only a weak reference, so a firing after the delegate is gone does nothing.
    // It first fires at the stored moment, with a one-day interval.
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    relaunchTimer_ = Timer::create(stored->time, kOneDay, true, [weak](Timer&) {
        if (auto self = weak.lock()) self->doRelaunchThisApp();
    });
    loop_->addTimer(relaunchTimer_);
}

void AppDelegate::doRelaunchThisApp() {
    logEntry("doRelaunchThisApp");
    // The empty Value carries no flags, so the tool gets 1. The boolean result is dropped.
    relaunch(Value(), *this);
}

} // namespace orva
