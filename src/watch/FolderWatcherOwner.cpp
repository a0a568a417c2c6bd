#include "watch/FolderWatcherOwner.h"

#include "app/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace orva {

void FolderWatcherOwner::handleWatcherSetParamsNotification(const Notification& notification) {
    platformLog("Inside %s => %s...", description().c_str(), "handleWatcherSetParamsNotification");
    if (!notification.userInfo) return;
    const bool allowed = notification.userInfo->get(keys::prefAppAllowedToRun).boolValue();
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

} // namespace orva
