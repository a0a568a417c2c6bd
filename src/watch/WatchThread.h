#pragma once
// The thread a folder event watcher runs on, as its owner (a camera watcher or
// the processing watcher) holds it: started with a watch request, stopped by
// stopping its run loop, then joined.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

class WatchThread {
public:
    // Runs doSetupWatchFolderInThreadNew(request) on a new thread; nothing (logged)
    // when no thread can be started. `owner` names the owner in log lines.
    static std::shared_ptr<WatchThread> start(const Dictionary& request, const std::string& owner);
    ~WatchThread();

    [[nodiscard]] bool isCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }
    // The thread's own run loop; known from the thread's first moment (waited
    // for), so a stop or work that comes before the watcher has started is never lost.
    [[nodiscard]] std::shared_ptr<RunLoop> loop();
    // Stops the run loop and joins the thread: work on the thread checks the loop's
    // stop request and ends early, so the wait is short. From the thread itself (one
    // of its own observers) it only stops the loop.
    void stop();

private:
    WatchThread() = default;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::shared_ptr<RunLoop> loop_;
};

} // namespace orva
