#include "watch/WatchThread.h"

#include <system_error>

#include "platform/Log.h"
#include "watch/watcher.h"

namespace orva {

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
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return loop_ || ended_; });
    return loop_;
}

void WatchThread::stop() {
    if (isCurrentThread()) {
        // One of the thread's own observers: the thread ends when it returns.
        std::lock_guard lock(mutex_);
        if (loop_) loop_->stop();
        thread_.detach();
        return;
    }
    std::unique_lock lock(mutex_);
    // The loop is known from the thread's first moment.
    changed_.wait(lock, [&] { return loop_ || ended_; });
    // A sweep on the thread sees the stop between two files and ends there.
    if (loop_) loop_->stop();
    lock.unlock();
    if (thread_.joinable()) thread_.join();
}

} // namespace orva
