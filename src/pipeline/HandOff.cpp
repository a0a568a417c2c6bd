/*
 * Hands a processed photo to other software. printToCups checks that the path is an existing
 * non-folder, finds the print script, runs it under a time limit and counts the print.
 * isExcludedFromPrinting is a case-blind substring filter. postSlideShowNotification posts the
 * notice from the main run loop and blocks until it is done. The one-argument overloads supply the
 * standard search places, center, run loop and clock.
 */
#include "pipeline/HandOff.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "support/PrinterMonitor.h"
#include "support/SystemBeep.h"
#include "tarven/TARVEN_Additions.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// A print that has not gone out in a minute is stuck (a queue waiting on a
// printer that is gone), and every photo after it would wait too.
constexpr double kDefaultPrintTimeLimitSeconds = 60.0;

} // namespace

void printToCups(const std::string& path) { printToCups(path, ScriptSearchPlaces::standard()); }

void printToCups(const std::string& path, const ScriptSearchPlaces& places, const std::shared_ptr<Clock>& clock) {
    platformLog("Inside printToCups => %s", path.c_str());
    bool printable = false;
    std::string file;
    if (!path.empty()) {
        file = paths::expandTilde(path);
        std::error_code error;
        // The error_code forms make a path that cannot be examined count as not printable instead
        // of throwing.
        printable = fs::exists(file, error) && !fs::is_directory(file, error);
    }
    if (printable) {
        const auto script = getFoundPathToItem("printToCups.sh", places);
        // No script found: returns without a beep and without counting a print.
        if (!script) return;
        const Value stored = UserDefaults::standard().objectForKey(keys::prefPrintToCupsTimeLimitSecs);
        // The negated test also sends NaN, zero and negatives to the default: a stored 0 gives 60
        // s, a stored 120 gives 120 s.
        const double seconds = stored.isNull() || !(stored.doubleValue() > 0) ? kDefaultPrintTimeLimitSeconds
                                                                              : stored.doubleValue();
        const auto output = runThisShellScript(*script, std::vector<std::string>{file}, ScriptTimeLimit{seconds, clock});
        // This output marks a failed or timed-out script; the print is then not counted.
        if (output == "Task failed.") {
            platformLog("printToCups => printing [%s] FAILED (the print script failed or ran longer than %.1f s)",
                        file.c_str(), seconds);
            return;
        }
        PrinterMonitor::shared().countPrint();
    } else {
        systemBeep();
        platformLog("User Needs to Select a Valid Image Item to Print...");
    }
}

bool isExcludedFromPrinting(const std::string& fileName, const std::string& doNotPrintText) {
    // A filter of " Proof " trims to "Proof" and excludes "IMG_proof_1.jpg".
    const std::string filter = stringByTrimmingCharactersInSet(doNotPrintText, CharacterSet::whitespaceAndNewlines());
    if (filter.empty()) return false;
    return lowercaseString(fileName).find(lowercaseString(filter)) != std::string::npos;
}

bool postSlideShowNotification(const std::string& hotFolderPath) {
    return postSlideShowNotification(hotFolderPath, DistributedNotificationCenter::defaultCenter(), RunLoop::main());
}

bool postSlideShowNotification(const std::string& hotFolderPath, DistributedNotificationCenter& center,
                               const std::shared_ptr<RunLoop>& mainLoop) {
    Dictionary userInfo{{notes::kNewItem, hotFolderPath}, {notes::kSenderApp, notes::kSlideShowSenderApp}};
    const Notification notice{notes::OrvaSlideShowNotification, Value(notes::kSlideShowObject), userInfo};
    platformLog("Sending NSDistributedNotificationCenter with: %s", notice.description().c_str());
    bool posted = false;
    // Posted by the main thread; the caller waits until it has gone out.
    mainLoop->performAndWait([&] {
        // posted is captured by reference; this works because performAndWait returns only after
        // the block has run.
        posted = center.postNotificationName(notice.name, notice.object, notice.userInfo);
    });
    return posted;
}

}  // namespace orva
