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
    // The thread's own run loop; known from the thread's first moment, so a stop
    // that comes before the watcher has started is never lost.
    [[nodiscard]] std::shared_ptr<RunLoop> loop();
    // Stops the run loop and joins the thread. From the thread itself (one of its
    // own observers) it only stops the loop; a thread that does not end within a
    // grace period is logged and left to finish by itself.
    void stop(const std::string& owner);

private:
    WatchThread() = default;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::shared_ptr<RunLoop> loop_;
};

// The folder an owner may watch now: its enable flag is on, a path is stored and
// marked valid. Otherwise logs why (the owner's "NOT Enabled", "pathToWatch is NIL",
// "isValidPath is FALSE" lines) and answers nothing.
[[nodiscard]] std::optional<std::string> watchableFolderPath(const std::string& owner, bool enabled,
                                                             const std::string& pathKey,
                                                             const std::string& validKey);

} // namespace orva
