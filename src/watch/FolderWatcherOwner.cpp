/*
 * Turns the run-gate and start/stop-all notifications into setupWatcher or unloadWatcher calls,
 * and decides whether the stored folder may be watched now. folderToWatch keeps the folder's
 * validity flag in user defaults in step with what is on disk. When the folder is missing, it
 * starts a repeating timer on the main loop. Once the folder is back, that timer calls
 * setupWatcher and posts WatcherDoPollFolder. returnMutex_ guards the single timer slot, which
 * lookForFolder replaces and stopLookingForFolder empties.
 */
#include "watch/FolderWatcherOwner.h"

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace orva {

void FolderWatcherOwner::handleWatcherSetParamsNotification(const Notification& notification) {
    platformLog("Inside %s => %s...", description().c_str(), "handleWatcherSetParamsNotification");
    if (!notification.userInfo) return;
    const bool allowed = notification.userInfo->get(keys::prefAppAllowedToRun).boolValue();
    // The gate is written to the defaults before acting, even when it is unchanged.
    UserDefaults::standard().setBool(allowed, keys::prefAppAllowedToRun);
    if (allowed) setupWatcher();
    else unloadWatcher();
}

void FolderWatcherOwner::handleWatcherDoStartAllNotification(const Notification&) {
    platformLog("Inside %s => %s...", description().c_str(), "handleWatcherDoStartAllNotification");
    setupWatcher();
}

void FolderWatcherOwner::handleWatcherDoStopAllNotification(const Notification&) {
    platformLog("Inside %s => %s...", description().c_str(), "handleWatcherDoStopAllNotification");
    unloadWatcher();
}

std::optional<std::string> FolderWatcherOwner::folderToWatch(bool enabled, const std::string& pathKey,
                                                             const std::string& validKey) {
    const std::string owner = description();
    if (!enabled) {
        // The log lines name setupWatcher because that is the caller they report for.
        platformLog("%s => %s...NOT Enabled...", owner.c_str(), "setupWatcher");
        return std::nullopt;
    }
    auto& defaults = UserDefaults::standard();
    auto pathToWatch = defaults.stringForKey(pathKey);
    // An empty stored string is treated the same as no path at all.
    if (!pathToWatch || pathToWatch->empty()) {
        platformLog("%s => %s...pathToWatch is NIL", owner.c_str(), "setupWatcher");
        return std::nullopt;
    }
    const bool isValidPath = defaults.boolForKey(validKey);
    // The disk is checked before the flag, so a folder that vanished while marked valid is flipped
    // to false. The flag is written only when it actually changes.
    if (!files::isDirectory(*pathToWatch)) {
        if (isValidPath) defaults.setBool(false, validKey);
        platformLog("%s => %s...isValidPath is FALSE", owner.c_str(), "setupWatcher");
        platformLog("%s => %s...the folder is missing; looking for it every %g seconds: %s", owner.c_str(),
                    "setupWatcher", kFolderReturnCheckSeconds, pathToWatch->c_str());
        // Each call replaces any earlier timer, so repeated setups while the folder is missing
        // still leave only one timer looking.
        lookForFolder(pathKey);
        return std::nullopt;
    }
    if (!isValidPath) {
        // It was missing (at start, or when its row was set up) and is there now.
        defaults.setBool(true, validKey);
        platformLog("%s => %s...the folder is there again; %s is YES again: %s", owner.c_str(), "setupWatcher",
                    validKey.c_str(), pathToWatch->c_str());
    }
    return pathToWatch;
}

void FolderWatcherOwner::lookForFolder(const std::string& pathKey) {
    auto loop = mainRunLoop();
    // The timer holds the owner weakly: an owner that goes away stops looking.
    std::weak_ptr<FolderWatcherOwner> weak = weakOwner();
    // The timer repeats every kFolderReturnCheckSeconds (2 seconds). A missing or empty path, or
    // no directory there yet, just waits for the next tick.
    auto timer = Timer::create(kFolderReturnCheckSeconds, true, [weak, pathKey](Timer& fired) {
        auto self = weak.lock();
        if (!self) {
            fired.invalidate();
            return;
        }
        const auto path = UserDefaults::standard().stringForKey(pathKey);
        if (!path || path->empty() || !files::isDirectory(*path)) return;
        platformLog("%s => %s...the folder is back: %s", self->description().c_str(), "lookForFolder",
                    path->c_str());
        // The timer is not invalidated here; setupWatcher runs on every tick that finds the folder
        // until something stops the timer.
        self->setupWatcher();
        // Whatever waited for it (camera files for the hot folder, files in the
        // folder itself) is taken now rather than at the next change.
        NotificationCenter::defaultCenter().post(notes::WatcherDoPollFolder, Value(self));
    });
    {
        std::lock_guard lock(returnMutex_);
        // The old timer is invalidated under the lock so two callers cannot both keep a live
        // timer.
        if (returnTimer_) returnTimer_->invalidate();
        returnTimer_ = timer;
    }
    // The timer is added to the loop only after the lock is released.
    loop->addTimer(timer);
}

bool FolderWatcherOwner::restartIfFolderGone(const std::string& path) {
    if (files::isDirectory(path)) return false;
    platformLog("%s => %s...the watched folder is gone: %s", description().c_str(), "restartIfFolderGone", path.c_str());
    // The fresh setup is queued on the main loop rather than run on the calling thread. It is
    // skipped if the owner is gone by then.
    mainRunLoop()->perform([weak = weakOwner()] {
        if (auto self = weak.lock()) self->setupWatcher();
    });
    return true;
}

void FolderWatcherOwner::stopLookingForFolder() {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(returnMutex_);
        // The timer is taken out under the lock but invalidated after the lock is released, so the
        // lock is not held across the timer's own work.
        timer = std::move(returnTimer_);
        returnTimer_.reset();
    }
    if (timer) timer->invalidate();
}

} // namespace orva
