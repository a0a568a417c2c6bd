#pragma once
// The folder event watcher: one thread per watched folder, running its own run
// loop with one event stream on the folder. Every change under the folder is
// posted as "WatcherItemChanged" naming the whole folder; the start is announced
// with "WatcherDidStart", whose run loop the owner stops to end the watcher.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystemEventStream.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

// The stream settings every install writes (the same values each time).
struct FSEventStreamSettings {
    std::uint64_t sinceWhen;     // only events after the start; no history is replayed
    double latency;              // seconds events are coalesced
    std::uint32_t flags;         // directory-level events only
    std::int32_t flushSeconds;   // period of the flush timer; negative: no flush timer
};
inline constexpr std::uint64_t kFSEventStreamEventIdSinceNow = 0xFFFFFFFFFFFFFFFFULL;
inline constexpr std::uint32_t kFSEventStreamCreateFlagNone = 0;
[[nodiscard]] FSEventStreamSettings currentStreamSettings();

// Thread entry of every owner: checks the watch request { "pathToWatch",
// "watchPath", optional "index" } and runs the watcher on the calling thread
// until its run loop is stopped. `owner` names the owner in the log lines.
void doSetupWatchFolderInThreadNew(const Value& request, const std::string& owner);

// Installs the stream and the flush timer on the calling thread, posts
// "WatcherDidStart" and runs the thread's run loop; returns once it is stopped.
void doInstallTheWatcherNew(const Dictionary& request);

// A new, unstarted stream on one folder; nothing on failure.
[[nodiscard]] std::shared_ptr<FileSystemEventStream> my_FSEventStreamCreate(const std::string& path);

// Stream callback: one "WatcherItemChanged" per event, each naming the watched
// folder (clientCallBackInfo), whatever the event's own path.
void fsevents_callback(FileSystemEventStream& streamRef, const std::string& clientCallBackInfo,
                       std::size_t numEvents, const std::vector<FileSystemEvent>& events);

// Flush timer: delivers what the stream holds without waiting out its latency.
void timer_callback(Timer& timer, FileSystemEventStream* info);

// The folders whose watchers are running now (a watcher runs while its thread's
// run loop does), sorted.
[[nodiscard]] std::vector<std::string> runningWatchedFolders();

} // namespace orva
