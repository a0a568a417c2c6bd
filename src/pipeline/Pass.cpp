// The processing pass: one walk over a snapshot of the queued names, taking each
// ready file through the stages in a fixed order, and moving its original to the
// Done folder only when every enabled stage succeeded.
//
// After a kill, the next pass finds the hot folder as the copies left it: a
// primary copy is either absent or complete (copies are linked into place whole),
// and a file whose complete copy is already there is recognised as copied, so it
// moves on to the Done folder instead of waiting in the hot folder forever.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "pipeline/HandOff.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/DiskGuard.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

void postProgress(Dictionary userInfo) {
    NotificationCenter::defaultCenter().post(notes::UpdateProgressWindowNotification, Value(), std::move(userInfo));
}

// The primary destination folder itself is there (a volume that went away is
// never recreated on the local disk by asking where a copy would lie).
bool primaryFolderIsThere() {
    auto folder = UserDefaults::standard().stringForKey(keys::prefDuplicateToFolder1Path);
    return folder && !folder->empty() && files::isDirectory(*folder);
}

} // namespace

void WatcherNSObjectNew::processFilesInNSSetInThread() {
    // Test-and-set in one step: two passes started at the same moment must not both run.
    bool expected = false;
    if (!processing_.compare_exchange_strong(expected, true)) {
        setMesgString("No Files Found...", true);
        return;
    }
    struct ClearFlag {
        std::atomic<bool>& flag;
        ~ClearFlag() { flag = false; }
    } clearFlag{processing_};

    // A pass with nothing queued logs nothing of its own: its round ends with one line.
    const bool idle = _unprocessedSet().empty();
    if (!idle) platformLog("Inside %s => %s...", description().c_str(), "processFilesInNSSetInThread");
    setMesgString("Processing...", idle);
    clock_->sleepFor(1.0);

    const std::string folder = hotFolderPath().value_or("");

    std::vector<std::string> snapshot;
    {
        // Under the watcher's lock, so the snapshot never overlaps an addition.
        std::lock_guard guard(mutex_);
        auto names = _unprocessedSet();
        snapshot.assign(names.begin(), names.end());
    }
    if (snapshot.empty()) {
        setMesgString("No UN-Processed Files Found...", true);
        clock_->sleepFor(1.0);
        readiness_.keepOnly({});
        return;
    }

    std::set<std::string> stillThere;
    for (const auto& name : snapshot) {
        if (folder.empty()) break;
        const std::string fullPath = folder + "/" + name;
        struct stat info {};
        if (::lstat(fullPath.c_str(), &info) != 0) {
            // Gone (moved to Done by an earlier pass, taken away by hand): forgotten,
            // so the queue holds only what is still waiting.
            if (errno == ENOENT) forgetQueuedName(name);
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            // A link is not a photo: moving it to Done would leave the photo behind.
            platformLog("Inside %s => %s...%s is a symbolic link, not a photo: skipped", description().c_str(),
                        "processFilesInNSSetInThread", fullPath.c_str());
            forgetQueuedName(name);
            continue;
        }
        stillThere.insert(fullPath);
        processOneFile(fullPath, name);
    }
    readiness_.keepOnly(stillThere);
}

void WatcherNSObjectNew::forgetQueuedName(const std::string& name) {
    std::lock_guard guard(mutex_);
    std::lock_guard dataLock(dataMutex_);
    unprocessedSet_.erase(name);
}

void WatcherNSObjectNew::processOneFile(const std::string& fullPath, const std::string& name) {
    auto& defaults = UserDefaults::standard();
    const TimePoint started = clock_->now();
    bool webResult = false;
    bool primaryResult = false;
    bool secondaryResult = false;
    std::string primaryCopy;

    // No copy of any kind is started that a disk cannot hold: the photo stays queued for a later pass.
    if (!DiskGuard::shared().roomForPhoto(fullPath, "processFilesInNSSetInThread")) return;

    // 1. Eligibility, then the web copy and the primary copy.
    // Eligible means whole too: a cut-off or broken photo is copied nowhere and waits.
    if (isValidFileToProcess(fullPath)) {
        postProgress(Dictionary{{notes::kImagePath, Value(fullPath)},
                                {notes::kIbNSTextField1, Value("Processing Image = " + name)},
                                {notes::kIbNSProgressIndicator, Value("YES")}});
        webResult = processFileForWeb(fullPath);
        primaryResult = processFileForMainImagesFolder(fullPath, &primaryCopy);
        postProgress(Dictionary{{notes::kIbNSTextField1, Value("Finished Processing Image = " + name)},
                                {notes::kIbNSProgressIndicator, Value("NO")}});
    } else {
        platformLog("Inside %s => %s...NOT valid to process (processed already?): %s", description().c_str(),
                    "processFilesInNSSetInThread", fullPath.c_str());
        // A pass that was stopped between the copy and the move to Done left the
        // original behind: its complete copy counts as made.
        if (defaults.boolForKey(keys::prefEnableDuplicateToFolder1) && primaryFolderIsThere() &&
            primaryCopyIsInPlace(fullPath)) {
            platformLog("Inside %s => %s...the primary copy of %s is already in place", description().c_str(),
                        "processFilesInNSSetInThread", name.c_str());
            primaryResult = true;
            primaryCopy = formPathToImageInsideMainImagesFolder(fullPath).value_or("");
            // Its web copy too, unless it is there already.
            if (defaults.boolForKey(keys::prefEnableForWebUploadFolder))
                webResult = webCopyIsInPlace(fullPath) || processFileForWeb(fullPath);
        }
    }

    // 2. Slideshow notice and print, for every queued file that is still there.
    if (files::exists(fullPath)) {
        if (defaults.boolForKey(keys::prefSendNotificationToSlideshowApp)) sendSlideshowNotice(fullPath);
        if (defaults.boolForKey(keys::prefEnablePrintToCups)) printPrimaryCopy(fullPath, name);
    }

    // 3. The secondary copy.
    if (isValidFileToProcess(fullPath, keys::prefDuplicateToFolder2Path)) {
        platformLog("Need to Copy To Secondary....");
        postProgress(Dictionary{{notes::kImagePath, Value(fullPath)},
                                {notes::kIbNSTextField1, Value("Processing Image = " + name + " for Secondary Path")},
                                {notes::kIbNSProgressIndicator, Value("YES")}});
        secondaryResult = processFileForSecondaryFolder(fullPath);
        postProgress(Dictionary{{notes::kIbNSTextField1, Value("Finished Processing Image = " + name + " ...")},
                                {notes::kIbNSProgressIndicator, Value("NO")}});
    } else {
        platformLog("Inside %s => %s...NOT valid for the secondary process: %s", description().c_str(),
                    "processFilesInNSSetInThread", fullPath.c_str());
        // A copy made by an earlier pass counts as made.
        secondaryResult = secondaryCopyIsInPlace(fullPath);
    }

    // 4. The decision: every enabled stage must have succeeded.
    bool done = true;
    if (defaults.boolForKey(keys::prefEnableForWebUploadFolder) && !webResult) {
        platformLog("Did NOT doProcessForWeb...");
        done = false;
    }
    if (defaults.boolForKey(keys::prefEnableDuplicateToFolder1) && !primaryResult) {
        platformLog("Did NOT doCopyToMainImagesFolder...");
        done = false;
    }
    if (defaults.boolForKey(keys::prefEnableDuplicateToFolder2) && !secondaryResult) {
        platformLog("Did NOT doCopyToSecondaryFolder...");
        done = false;
    }

    // 5. The original leaves the hot folder; otherwise it waits for the next pass.
    if (done) {
        // One plain line an operator can follow: where everything of this photo went.
        std::string copies = primaryCopy.empty() ? "no primary copy" : "primary copy -> " + primaryCopy;
        if (webResult) {
            const auto folder = getWebFolderPath();
            const auto webName = webCopyFileName(fullPath);
            if (folder && webName) copies += "; web copy -> " + (fs::path(*folder) / *webName).string();
        }
        if (secondaryResult) {
            if (auto copy = formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, fullPath))
                copies += "; secondary copy -> " + *copy;
        }
        std::string original;
        (void)doMoveOriginalToDoneFolder(fullPath, &original);
        (void)doRemoveOriginal(fullPath);
        if (!files::exists(fullPath)) forgetQueuedName(name);
        if (original.empty()) original = files::exists(fullPath) ? "stays in the hot folder" : "deleted";
        platformLog("Photo %s done in %.2f s: %s; original -> %s", name.c_str(),
                    std::chrono::duration<double>(clock_->now() - started).count(), copies.c_str(), original.c_str());
    }
}

void WatcherNSObjectNew::sendSlideshowNotice(const std::string& fullPath) {
    (void)postSlideShowNotification(fullPath, DistributedNotificationCenter::defaultCenter(), mainRunLoop());
    // The page's slideshow view shows the copy that stays, not the original that moves on.
    auto primary = primaryFolderIsThere() ? formPathToImageInsideMainImagesFolder(fullPath) : std::nullopt;
    const std::string shown = primary && files::exists(*primary) ? *primary : fullPath;
    NotificationCenter::defaultCenter().post(notes::SlideshowImage, {}, Dictionary{{notes::kImagePath, shown}});
}

void WatcherNSObjectNew::printPrimaryCopy(const std::string& fullPath, const std::string& name) {
    if (!primaryFolderIsThere()) {
        platformLog("Inside %s => %s...the primary destination is not there: nothing to print for %s",
                    description().c_str(), "printPrimaryCopy", name.c_str());
        return;
    }
    auto printPath = formPathToImageInsideMainImagesFolder(fullPath);
    if (!printPath) return;
    if (isExcludedFromPrinting(name, UserDefaults::standard().stringForKey(keys::prefDoNotPrintString).value_or(""))) {
        platformLog("2016-04-28 NOT Printing because Filename has = %s",
                    fs::path(*printPath).filename().string().c_str());
        return;
    }
    if (!files::exists(*printPath)) {
        platformLog("2016-04-26 CANNOT find Item to Prrint = %s", printPath->c_str());
        return;
    }
    printToCups(*printPath, ScriptSearchPlaces::standard(), clock_);
    NotificationCenter::defaultCenter().post(notes::PhotoPrinted);
}

} // namespace orva
