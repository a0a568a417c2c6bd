/*
 * Brings the controlling application forward using the sender information stored under
 * prefSenderAppInfo. If its recorded process still runs, a distributed notification asks it to
 * come forward; otherwise its recorded executable is launched; failing both, the notification is
 * posted anyway for any listener. The returned outcome says which path was taken.
 */
#include "ui/SwitchToController.h"

#include <signal.h>
#include <unistd.h>

#include "app/SettingsKeys.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Log.h"
#include "platform/Task.h"
#include "platform/UserDefaults.h"

namespace orva {

namespace {
constexpr const char* kSwitchToFront = "SwitchOrvaToFront";

// Signal 0 only probes: success or EPERM (the process exists but belongs to another user) both
// count as running; a pid of zero or less is refused because kill would address process groups.
bool processIsRunning(std::int64_t pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }
} // namespace

SwitchOutcome switchToController() { return switchToController(DistributedNotificationCenter::defaultCenter()); }

SwitchOutcome switchToController(DistributedNotificationCenter& center) {
    const auto info = UserDefaults::standard().dictionaryForKey(keys::prefSenderAppInfo);
    const std::string bundleID =
        info ? info->get("NSApplicationBundleIdentifier").stringValue().value_or("") : std::string();
    if (info && processIsRunning(info->get("NSApplicationProcessIdentifier").integerValue())) {
        platformLog("Asking the controller (process %lld) to come forward",
                    static_cast<long long>(info->get("NSApplicationProcessIdentifier").integerValue()));
        center.postNotificationName(kSwitchToFront, Value(bundleID));
        return SwitchOutcome::AskedToComeForward;
    }
    const std::string path = info ? info->get("NSApplicationPath").stringValue().value_or("") : std::string();
    // Launches only a recorded path that exists and is executable, with its standard output
    // discarded.
    if (!path.empty() && ::access(path.c_str(), X_OK) == 0) {
        platformLog("Starting the controller at %s", path.c_str());
        TaskOptions options;
        options.standardOutput = TaskOptions::Stream::Null;
        Task::launch(path, {}, options);
        return SwitchOutcome::Launched;
    }
    // Nobody known: whoever listens may answer, as a controller that never identified itself would.
    platformLog("No controller known (prefSenderAppInfo); announcing %s", kSwitchToFront);
    center.postNotificationName(kSwitchToFront, Value(bundleID));
    return SwitchOutcome::NothingToSwitchTo;
}

} // namespace orva
