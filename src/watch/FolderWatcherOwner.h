#pragma once
// What the camera watchers and the processing watcher share: each owns one
// folder event watcher that the run gate and the start/stop-all requests start
// and stop in the same way.
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

namespace orva {

class FolderWatcherOwner : public Object {
public:
    // (Re)starts the folder event watcher when the gate and the folder allow it.
    virtual void setupWatcher() = 0;
    // Stops the folder event watcher and posts "WatcherDidStop".
    virtual void unloadWatcher() = 0;

    // "WatcherSetParams": stores the run gate, then starts or stops. Without user
    // info nothing changes; user info without the gate closes it.
    void handleWatcherSetParamsNotification(const Notification& notification);
    void handleWatcherDoStartAllNotification(const Notification& notification);
    void handleWatcherDoStopAllNotification(const Notification& notification);
};

} // namespace orva
