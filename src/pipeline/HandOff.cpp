#include "pipeline/HandOff.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/NotificationNames.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "support/PrinterMonitor.h"
#include "support/SystemBeep.h"
#include "tarven/TARVEN_Additions.h"

namespace orva {

namespace fs = std::filesystem;

void printToCups(const std::string& path) { printToCups(path, ScriptSearchPlaces::standard()); }

void printToCups(const std::string& path, const ScriptSearchPlaces& places) {
    platformLog("Inside printToCups => %s", path.c_str());
    bool printable = false;
    std::string file;
    if (!path.empty()) {
        file = paths::expandTilde(path);
        std::error_code error;
        printable = fs::exists(file, error) && !fs::is_directory(file, error);
    }
    if (printable) {
        if (runShellScript("printToCups.sh", std::vector<std::string>{file}, places))
            PrinterMonitor::shared().countPrint();
    } else {
        systemBeep();
        platformLog("User Needs to Select a Valid Image Item to Print...");
    }
}

bool isExcludedFromPrinting(const std::string& fileName, const std::string& doNotPrintText) {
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
        posted = center.postNotificationName(notice.name, notice.object, notice.userInfo);
    });
    return posted;
}

}  // namespace orva
