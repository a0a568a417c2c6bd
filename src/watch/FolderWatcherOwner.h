#pragma once
// What the camera watchers and the processing watcher share: each owns one
// folder event watcher that the run gate and the start/stop-all requests start
// and stop in the same way, and each waits for its folder to come back when it
// is missing (a card not inserted yet, a volume not mounted yet).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

class FolderWatcherOwner : public Object {
public:
    // How often a missing folder is looked for.
    static constexpr double kFolderReturnCheckSeconds = 2.0;

    // (Re)starts the folder event watcher when the gate and the folder allow it.
    virtual void setupWatcher() = 0;
    // Stops the folder event watcher and posts "WatcherDidStop".
    virtual void unloadWatcher() = 0;
    // The loop that stands for the main thread.
    [[nodiscard]] virtual std::shared_ptr<RunLoop> mainRunLoop() const = 0;

    // "WatcherSetParams": stores the run gate, then starts or stops. Without user
    // info nothing changes; user info without the gate closes it.
    void handleWatcherSetParamsNotification(const Notification& notification);
    void handleWatcherDoStartAllNotification(const Notification& notification);
    void handleWatcherDoStopAllNotification(const Notification& notification);

protected:
    [[nodiscard]] virtual std::weak_ptr<FolderWatcherOwner> weakOwner() = 0;
    // The folder setupWatcher may watch now: enabled, a path stored, and a folder
    // there. A folder that is there again gets its validity back; a stored folder
    // that is missing is marked not valid and looked for every few seconds on the
    // main loop, and setupWatcher runs again once it is there. Otherwise logs why
    // (the "NOT Enabled", "pathToWatch is NIL", "isValidPath is FALSE" lines).
    std::optional<std::string> folderToWatch(bool enabled, const std::string& pathKey, const std::string& validKey);
    // Stops looking for a missing folder (the watcher is stopped or set up anew).
    void stopLookingForFolder();
    // A change message for a folder that is gone (removed, unmounted): the watch on
    // it is dead, so the watcher is set up anew on the main loop, which looks for
    // the folder until it is back. True when gone.
    bool restartIfFolderGone(const std::string& path);

private:
    void lookForFolder(const std::string& pathKey);

    std::mutex returnMutex_;
    std::shared_ptr<Timer> returnTimer_;
};

} // namespace orva
