#pragma once
// The daily relaunch: the station quits at a set time of day and our relaunch
// tool starts it again, with the same arguments and environment, once this
// process has ended.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace orva {

class AppDelegate;

// Today at the time of day of `dailyTime` (local hours, minutes, seconds) in the
// current zone offset; 86400 seconds later when `now` is at or past that moment.
[[nodiscard]] TimePoint nextLaunchMoment(TimePoint now, TimePoint dailyTime);

// The moment described for the preference window, in the user's locale.
[[nodiscard]] std::string relaunchMomentDisplayString(TimePoint moment);

// PROGRAM PID FLAGS, then the program's own arguments.
[[nodiscard]] std::vector<std::string> relaunchToolArguments(const std::string& program, pid_t pid, std::int32_t flags,
                                                             const std::vector<std::string>& programArguments);

// The arguments this process was started with, without the program itself.
[[nodiscard]] std::vector<std::string> currentProcessArguments();

// Starts the relaunch tool for this process, then quits through the delegate.
// The argument is nothing or a dictionary with "sender" and "LSLaunchFlags"
// (default 1). When the tool cannot be started the station stays up: false.
// Under the systemd user unit (ORVA_RELAUNCH_BY_SERVICE set) no tool is started:
// the station quits with kRelaunchByServiceExitStatus and the unit starts it again.
bool relaunch(const Value& argument, AppDelegate& delegate);

inline constexpr int kRelaunchByServiceExitStatus = 75;
// The status the process ends with once the main loop has quit.
[[nodiscard]] int exitStatusAfterQuit();

} // namespace orva
