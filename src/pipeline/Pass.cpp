// The processing pass: one walk over a snapshot of the queued names.
// This is the spine of the pass (guard, progress lines, snapshot); the stages
// are added on top of it.
#include <string>
#include <vector>

#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Log.h"

namespace orva {

void WatcherNSObjectNew::processFilesInNSSetInThread() {
    // Test-and-set in one step: two passes started at the same moment must not both run.
    bool expected = false;
    if (!processing_.compare_exchange_strong(expected, true)) {
        setMesgString("No Files Found...");
        return;
    }
    struct ClearFlag {
        std::atomic<bool>& flag;
        ~ClearFlag() { flag = false; }
    } clearFlag{processing_};

    platformLog("Inside %s => %s...", description().c_str(), "processFilesInNSSetInThread");
    setMesgString("Processing...");
    clock_->sleepFor(1.0);

    const std::string folder = hotFolderPath().value_or("");

    std::vector<std::string> snapshot;
    {
        // Under the watcher's lock, so the snapshot never overlaps an addition.
        std::lock_guard guard(mutex_);
        auto names = _unprocessedSet();
        snapshot.assign(names.begin(), names.end());
    }
    if (snapshot.empty()) {
        setMesgString("No UN-Processed Files Found...");
        clock_->sleepFor(1.0);
    }
    for (const auto& name : snapshot) {
        const std::string fullPath = folder + "/" + name;
        platformLog("Inside %s => %s...queued = %s", description().c_str(), "processFilesInNSSetInThread",
                    fullPath.c_str());
        setMesgString("Queued Image = " + name);
    }
}

} // namespace orva
