#include "watch/WatchThread.h"

#include <chrono>
#include <system_error>

#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "watch/watcher.h"

namespace orva {

namespace {
constexpr auto kWatchThreadGrace = std::chrono::seconds(10);
}

std::shared_ptr<WatchThread> WatchThread::start(const Dictionary& request, const std::string& owner) {
    auto watch = std::shared_ptr<WatchThread>(new WatchThread());
    std::lock_guard lock(watch->mutex_);
    try {
        // The thread shares the record, so it outlives an owner that lets go early.
        watch->thread_ = std::thread([watch, request, owner] {
            {
                std::lock_guard threadLock(watch->mutex_);
                watch->loop_ = RunLoop::current();
            }
            watch->changed_.notify_all();
            doSetupWatchFolderInThreadNew(Value(request), owner);
            {
                std::lock_guard threadLock(watch->mutex_);
                watch->ended_ = true;
            }
            watch->changed_.notify_all();
        });
    } catch (const std::system_error& error) {
        platformLog("%s => %s...cannot start the watch thread: %s", owner.c_str(), "setupWatcher", error.what());
        return nullptr;
    }
    return watch;
}

WatchThread::~WatchThread() {
    // The last holder may be the thread itself, on its way out.
    if (!thread_.joinable()) return;
    if (isCurrentThread()) thread_.detach();
    else thread_.join();
}

std::shared_ptr<RunLoop> WatchThread::loop() {
    std::lock_guard lock(mutex_);
    return loop_;
}

void WatchThread::stop(const std::string& owner) {
    if (isCurrentThread()) {
        std::lock_guard lock(mutex_);
        if (loop_) loop_->stop();
        thread_.detach();
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWatchThreadGrace, [&] { return loop_ || ended_; });
    if (loop_) loop_->stop();
    const bool ended = changed_.wait_for(lock, kWatchThreadGrace, [&] { return ended_; });
    lock.unlock();
    if (!thread_.joinable()) return;
    if (ended) {
        thread_.join();
    } else {
        platformLog("Inside %s => %s...the watch thread did not end; left to finish by itself", owner.c_str(),
                    "unloadWatcher");
        thread_.detach();
    }
}

std::optional<std::string> watchableFolderPath(const std::string& owner, bool enabled, const std::string& pathKey,
                                               const std::string& validKey) {
    if (!enabled) {
        platformLog("%s => %s...NOT Enabled...", owner.c_str(), "setupWatcher");
        return std::nullopt;
    }
    auto& defaults = UserDefaults::standard();
    auto pathToWatch = defaults.stringForKey(pathKey);
    if (pathToWatch && pathToWatch->empty()) pathToWatch.reset();
    const bool isValidPath = defaults.boolForKey(validKey);
    if (!pathToWatch) platformLog("%s => %s...pathToWatch is NIL", owner.c_str(), "setupWatcher");
    if (!isValidPath) platformLog("%s => %s...isValidPath is FALSE", owner.c_str(), "setupWatcher");
    if (!pathToWatch || !isValidPath) return std::nullopt;
    return pathToWatch;
}

} // namespace orva
