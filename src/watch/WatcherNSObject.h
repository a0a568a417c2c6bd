#pragma once
// A camera watcher: watches one camera folder and moves each complete JPEG into
// the hot folder under the camera's next number. The same class is the start
// record a folder event watcher hands to its owner in "WatcherDidStart".
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pipeline/FileReadiness.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "watch/FolderWatcherOwner.h"

namespace orva {

class CameraCounter;
class FileSystemEventStream;
class WatchThread;

class WatcherNSObject final : public FolderWatcherOwner, public std::enable_shared_from_this<WatcherNSObject> {
public:
    // init: a watcher that observes "WatcherSetParams" (a start record observes nothing).
    static std::shared_ptr<WatcherNSObject> init();
    // A bare carrier for the handles of a freshly started folder event watcher.
    static std::shared_ptr<WatcherNSObject> startRecord();
    ~WatcherNSObject() override;

    // Also opens the camera's counter record.
    void set_index(std::int16_t index);
    [[nodiscard]] std::int16_t _index() const { return index_; }

    // --- camera intake (CameraIntake.cpp) ---
    void setupObservers();
    void setupWatcher() override;
    void unloadWatcher() override;
    void handleWatcherDoStartNotification(const Notification& notification);
    void handleWatcherDoStopNotification(const Notification& notification);
    void handleWatcherStartedNotification(const Notification& notification);
    void handleFoundNewFile(const Notification& notification);
    void handleWatcherDoPollFolderNotification(const Notification& notification);
    [[nodiscard]] std::int64_t getStartingNumberFromPath(const std::string& folderPath) const;
    void setNewStartingNumberWithPath(const std::string& folderPath, std::int64_t total);

    // --- handles of the running folder event watcher ---
    [[nodiscard]] std::shared_ptr<FileSystemEventStream> _streamRef() const;
    void set_streamRef(std::shared_ptr<FileSystemEventStream> stream);
    [[nodiscard]] std::shared_ptr<RunLoop> _CFRunLoopRef() const;
    void set_CFRunLoopRef(std::shared_ptr<RunLoop> loop);
    [[nodiscard]] std::shared_ptr<Timer> _CFRunLoopTimerRef() const;
    void set_CFRunLoopTimerRef(std::shared_ptr<Timer> timer);
    [[nodiscard]] std::string _whichPath() const;
    void set_whichPath(const std::string& key);
    [[nodiscard]] std::string _pathToWatch() const;
    void set_pathToWatch(const std::string& path);
    [[nodiscard]] bool _insideFoundItemLoop() const { return insideFoundItemLoop_.load(); }

    // The clock that decides when a camera file has rested long enough to be taken.
    void setClock(std::shared_ptr<Clock> clock);
    [[nodiscard]] std::shared_ptr<Clock> clock() const;
    // The loop that stands for the main thread (a sweep that must look again later
    // when it runs off the watch thread): the program's main loop unless a test
    // hands in one on a manual clock.
    void setMainRunLoop(std::shared_ptr<RunLoop> loop);
    [[nodiscard]] std::shared_ptr<RunLoop> mainRunLoop() const override;

    [[nodiscard]] std::string description() const override;

protected:
    [[nodiscard]] std::weak_ptr<FolderWatcherOwner> weakOwner() override { return weak_from_this(); }

private:
    WatcherNSObject() = default;

    std::int16_t index_ = 0;
    std::atomic<bool> insideFoundItemLoop_{false};
    mutable std::mutex handlesMutex_;
    std::shared_ptr<FileSystemEventStream> streamRef_;
    std::shared_ptr<RunLoop> runLoop_;
    std::shared_ptr<Timer> flushTimer_;
    std::string whichPath_;
    std::string pathToWatch_;

    // --- camera intake (CameraIntake.cpp) ---
    // Looks at the camera folder again once its newest file has rested.
    void scheduleRetrySweep(const std::string& watchPath, TimePoint when);
    // One copy sweep of the camera folder (handleFoundNewFile holds the flag).
    void sweepCameraFolder(const std::string& watchPath);
    std::atomic<bool> sweepAgain_{false};
    // At start: the higher of the preference and the camera's own record.
    void reconcileStartingNumber();
    // Follows the counter into its record, and re-checks the folder when it or a
    // folder the station writes into is set anew.
    void handlePreferenceChange(const Notification& notification);
    // A camera folder that clashes with the hot folder or a destination is not
    // watched; the alert (naming both) is shown once per clash. True when refused.
    bool refuseConflictingFolder(const std::string& path);
    std::string refusal_;  // the clash last shown; empty when none
    std::shared_ptr<CameraCounter> counter_;
    std::shared_ptr<WatchThread> watchThread_;
    std::shared_ptr<Timer> retryTimer_;
    std::shared_ptr<Clock> clock_;
    // What the sweeps saw of each camera file: when it last changed, whether it decoded whole.
    FileReadiness readiness_;
    std::shared_ptr<RunLoop> mainLoop_;
    std::atomic<bool> observersRegistered_{false};
};

} // namespace orva
