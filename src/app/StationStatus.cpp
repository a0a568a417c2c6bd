/*
 * Gathers the station's health into a StationStatus and answers bus requests for it.
 * currentStationStatus reads each source fresh on every call: file counts on disk, disk space, the
 * printer monitor's last answer and the last alert. answerStatusRequests registers two listeners.
 * Alerts raised without an answer overwrite the shared last-alert text under its mutex. Each
 * status request collects a status and posts it back as a dictionary.
 */
#include "app/StationStatus.h"

#include <filesystem>
#include <mutex>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/DiskGuard.h"
#include "support/PrinterMonitor.h"
#include "ui/AlertBroker.h"
#include "watch/watcher.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// Guards gLastAlert, which the alert listener writes and currentStationStatus reads, possibly on
// different threads. The text stays "none" until the first alert is recorded.
std::mutex gLastAlertMutex;
std::string gLastAlert = "none";

// Regular, visible files directly in this folder.
long long countPhotos(const fs::path& folder) {
    // A folder that cannot be opened counts 0, and an error while stepping ends the loop with the
    // count so far. Names starting with "." are skipped, and an entry whose type cannot be read is
    // not counted.
    long long count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (!name.empty() && name.front() != '.' && it->is_regular_file(typeError)) ++count;
    }
    return count;
}

Array stringArray(const std::vector<std::string>& items) {
    Array array;
    for (const auto& item : items) array.emplace_back(item);
    return array;
}

} // namespace

Dictionary StationStatus::asDictionary() const {
    return Dictionary{{"watchers", stringArray(watchers)},
                      {"photosToday", photosToday},
                      {"waiting", waiting},
                      {"diskFree", diskFree},
                      {"diskFull", diskFull},
                      {"printer", printer},
                      {"printerNeedsAttention", printerNeedsAttention},
                      {"printsToday", printsToday},
                      {"lastError", lastError},
                      {"healthy", healthy()},
                      {"line", line()}};
}

std::string StationStatus::line() const {
    return "watchers " + std::to_string(watchers.size()) + " | today " + std::to_string(photosToday) +
           " | waiting " + std::to_string(waiting) + " | disk " + diskFree + " | printer " + printer + " (" +
           std::to_string(printsToday) + " printed today) | last error " + lastError;
}

bool StationStatus::healthy() const { return !watchers.empty() && !diskFull && !printerNeedsAttention; }

StationStatus currentStationStatus(const Clock& clock) {
    StationStatus status;
    auto& defaults = UserDefaults::standard();
    status.watchers = runningWatchedFolders();
    status.photosToday = countPhotos(paths::doneFolder() / getTodaysDateAsString(clock));
    if (auto hot = defaults.stringForKey(keys::prefSittingFolderPath); hot && !hot->empty())
        status.waiting = countPhotos(paths::expandTilde(*hot));

    // The disk with the least room left names the disk figure.
    std::optional<DiskSpace> tightest;
    for (const auto& folder : stationOutputFolders()) {
        auto disk = diskSpaceOf(folder);
        // Keeps the smallest free space. Folders that give no answer are skipped, and a tie keeps
        // the earlier folder. Example: folders with 40 GB and 12 GB free give 12 GB.
        if (disk && (!tightest || disk->available < tightest->available)) tightest = disk;
    }
    const auto full = DiskGuard::shared().fullDisks();
    status.diskFull = !full.empty();
    // A full disk wins over the free-space figure, and only the first full disk is named.
    if (status.diskFull) status.diskFree = "full: " + full.front();
    else if (tightest) status.diskFree = readableSize(tightest->available) + " free on " + tightest->mountPoint;
    else status.diskFree = "unknown";

    if (!defaults.boolForKey(keys::prefEnablePrintToCups)) {
        status.printer = "printing off";
    } else {
        const PrintQueueAnswer printer = PrinterMonitor::shared().lastAnswer();
        status.printer = printer.queue ? printer.queue->name + ": " + printer.queue->summary() : printer.error;
        // Stays false while printing is off, so healthy() then ignores the printer.
        status.printerNeedsAttention = printer.queue && printer.queue->needsAttention();
    }
    status.printsToday = PrinterMonitor::shared().printsToday();
    std::lock_guard lock(gLastAlertMutex);
    status.lastError = gLastAlert;
    return status;
}

void answerStatusRequests(DistributedNotificationCenter& center) {
    AlertBroker::shared().addListener([](const Alert& alert, std::optional<int> answer) {
        // Calls that carry an answer leave the last alert alone; only calls without one record it,
        // stamped with the current time.
        if (answer) return;
        const std::string when = Value(Date{std::chrono::system_clock::now()}).description();
        std::lock_guard lock(gLastAlertMutex);
        gLastAlert = alert.messageText + " (" + when + ")";
    });
    // center is captured by reference, so it must outlive this observer.
    center.addObserver(
        notes::OrvaStatusRequest,
        [&center](const Notification&) {
            const StationStatus status = currentStationStatus();
            platformLog("Status asked: %s", status.line().c_str());
            center.postNotificationName(notes::OrvaStatus, {}, status.asDictionary());
        },
        DistributedNotificationCenter::Delivery::Immediately);
}

} // namespace orva
