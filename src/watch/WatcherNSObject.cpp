// WatcherNSObject: creation, the start record and the handles of the running
// folder event watcher. The camera intake itself lives in CameraIntake.cpp.
#include "watch/WatcherNSObject.h"

#include "app/NotificationNames.h"
#include "platform/FileSystemEventStream.h"
#include "watch/CameraCounter.h"

namespace orva {

std::shared_ptr<WatcherNSObject> WatcherNSObject::init() {
    auto watcher = std::shared_ptr<WatcherNSObject>(new WatcherNSObject());
    // The centre keeps the owner alive while it delivers, so the raw pointer is safe.
    WatcherNSObject* raw = watcher.get();
    // Only init registers this observer; startRecord returns a watcher with no observers.
    NotificationCenter::defaultCenter().addObserver(
        watcher, notes::WatcherSetParams,
        [raw](const Notification& notification) { raw->handleWatcherSetParamsNotification(notification); });
    return watcher;
}

std::shared_ptr<WatcherNSObject> WatcherNSObject::startRecord() {
    return std::shared_ptr<WatcherNSObject>(new WatcherNSObject());
}

void WatcherNSObject::set_index(std::int16_t index) {
    index_ = index;
    // Only a positive index gets a counter. For example, set_index(2) opens CameraCounter(2), and
    // set_index(0) drops any counter held before.
    counter_ = index > 0 ? std::make_shared<CameraCounter>(index) : nullptr;
}

// Removing every observer owned by this watcher stops callbacks that hold the raw pointer from
// running after destruction.
WatcherNSObject::~WatcherNSObject() { NotificationCenter::defaultCenter().removeObserversOwnedBy(this); }

std::shared_ptr<FileSystemEventStream> WatcherNSObject::_streamRef() const {
    // Each handle getter returns a copy taken under the lock, so the caller keeps its own
    // reference even if a setter replaces the handle.
    std::lock_guard lock(handlesMutex_);
    return streamRef_;
}

void WatcherNSObject::set_streamRef(std::shared_ptr<FileSystemEventStream> stream) {
    std::lock_guard lock(handlesMutex_);
    streamRef_ = std::move(stream);
}

std::shared_ptr<RunLoop> WatcherNSObject::_CFRunLoopRef() const {
    std::lock_guard lock(handlesMutex_);
    return runLoop_;
}

void WatcherNSObject::set_CFRunLoopRef(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(handlesMutex_);
    runLoop_ = std::move(loop);
}

std::shared_ptr<Timer> WatcherNSObject::_CFRunLoopTimerRef() const {
    std::lock_guard lock(handlesMutex_);
    return flushTimer_;
}

void WatcherNSObject::set_CFRunLoopTimerRef(std::shared_ptr<Timer> timer) {
    std::lock_guard lock(handlesMutex_);
    flushTimer_ = std::move(timer);
}

std::string WatcherNSObject::_whichPath() const {
    std::lock_guard lock(handlesMutex_);
    return whichPath_;
}

void WatcherNSObject::set_whichPath(const std::string& key) {
    std::lock_guard lock(handlesMutex_);
    whichPath_ = key;
}

std::string WatcherNSObject::_pathToWatch() const {
    std::lock_guard lock(handlesMutex_);
    return pathToWatch_;
}

void WatcherNSObject::set_pathToWatch(const std::string& path) {
    std::lock_guard lock(handlesMutex_);
    pathToWatch_ = path;
}

std::string WatcherNSObject::description() const {
    // std::mutex is not recursive, so calling description while already holding handlesMutex_
    // would deadlock.
    std::lock_guard lock(handlesMutex_);
    std::string text = "<WatcherNSObject index = " + std::to_string(index_);
    // Empty fields are left out. For example, index 1 with whichPath "k" and no path gives
    // "<WatcherNSObject index = 1, whichPath = k>".
    if (!whichPath_.empty()) text += ", whichPath = " + whichPath_;
    if (!pathToWatch_.empty()) text += ", pathToWatch = " + pathToWatch_;
    return text + ">";
}

} // namespace orva
