#pragma once
// A file-system event stream over inotify: directory-level events for a folder
// and every folder below it, coalesced over a latency and delivered on the
// thread of the run loop the stream is scheduled on.
//
// Sub-folders created (or moved in) later are watched as they appear; a tree
// that appears whole is scanned, because inotify reports only its top folder.
// Where no inotify watch can be had (watch limit reached, no instance left) and
// on network file systems (NFS, SMB/CIFS, FUSE such as sshfs, 9p), where remote
// writes make no events, the folder is rescanned on a polling timer instead: a
// rescan compares every entry's name, type, size and modification time, so a
// file still growing there is reported at each step and its last step is never
// missed. Paths are byte strings and come back exactly as they were given.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

struct FileSystemEvent {
    enum Flags : std::uint32_t {
        None = 0,
        // Something below this path changed in a way that needs a scan of the whole tree.
        MustScanSubDirs = 1u << 0,
        // Events were lost in this process.
        UserDropped = 1u << 1,
        // The kernel dropped events (inotify's queue overflowed).
        KernelDropped = 1u << 2,
        // The watched root itself was removed or moved away.
        RootChanged = 1u << 5,
    };

    std::string path;  // the folder in which something changed
    std::uint32_t flags = None;
    std::uint64_t eventId = 0;
};

class FileSystemEventStream final : public Object, public std::enable_shared_from_this<FileSystemEventStream> {
public:
    using Callback = std::function<void(FileSystemEventStream& stream, const std::vector<FileSystemEvent>& events)>;

    struct Options {
        double latency = 1.0;       // seconds events are held to be coalesced
        double pollInterval = 2.0;  // seconds between rescans of folders without a watch
        // Rescan every folder on the polling timer, inotify or not (a file system
        // that is not recognised as remote, or a test of the polling path).
        bool forcePolling = false;
        // More watches than this count as "no more watches" (0: only the kernel's limit).
        std::size_t watchLimit = 0;
    };

    // A new, unstarted stream on these folders.
    static std::shared_ptr<FileSystemEventStream> create(std::vector<std::string> paths, Callback callback,
                                                         Options options);
    static std::shared_ptr<FileSystemEventStream> create(std::vector<std::string> paths, Callback callback);
    ~FileSystemEventStream() override;
    FileSystemEventStream(const FileSystemEventStream&) = delete;
    FileSystemEventStream& operator=(const FileSystemEventStream&) = delete;

    // Events are delivered on this loop's thread.
    void scheduleWithRunLoop(std::shared_ptr<RunLoop> loop);
    // Installs the watches and starts reading. Fails (and logs) when the stream is
    // not scheduled, already started, or a root is not an existing folder.
    [[nodiscard]] bool start();
    // Delivers what has been seen so far without waiting out the latency.
    void flushAsync();
    // Stops watching; nothing is delivered after it returns. Joins the reader.
    void stop();
    // Stops and lets go of the run loop.
    void invalidate();

    [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }
    [[nodiscard]] bool isStarted() const { return started_.load(); }
    // Folders currently rescanned by the polling timer instead of watched.
    [[nodiscard]] std::vector<std::string> polledFolders() const;
    // Folders currently watched through inotify.
    [[nodiscard]] std::size_t watchCount() const;
    // Events seen and not yet delivered.
    [[nodiscard]] bool hasPendingEvents() const;
    [[nodiscard]] std::string description() const override;

    // Feeds the reader a queue overflow as if the kernel had reported one; the
    // kernel's queue is too large to overflow on purpose in a test.
    void injectQueueOverflowForTesting();

private:
    struct Watch {
        std::string path;
        std::size_t root;  // index into paths_
    };
    struct Polled {
        std::string path;
        std::size_t root;
        std::uint64_t signature = 0;
    };

    FileSystemEventStream(std::vector<std::string> paths, Callback callback, Options options);

    void readerMain();
    void processBuffer(const char* data, std::size_t length);
    void handleRecord(int wd, std::uint32_t mask, const std::string& name);
    // Watches this folder and every folder below it; the new folders are noted
    // as changed when reportNew is set (a tree that appeared whole).
    void addTree(const std::string& path, std::size_t root, bool reportNew);
    bool addWatch(const std::string& path, std::size_t root, bool followLinks);
    void removeTree(const std::string& path);
    void startPolling(const std::string& path, std::size_t root);
    void pollFolders();
    void rescanAll();
    void logHowRootsAreWatched() const;
    void noteEvent(const std::string& path, std::uint32_t flags);
    void scheduleDelivery();
    void deliver();

    static std::string join(const std::string& folder, const std::string& name);

    const std::vector<std::string> paths_;
    const Callback callback_;
    const Options options_;

    std::shared_ptr<RunLoop> loop_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};

    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    std::thread reader_;

    // Guards everything below: the reader, the polling timer (loop thread) and
    // the delivery (loop thread) share it.
    mutable std::mutex mutex_;
    std::map<int, Watch> watches_;
    std::vector<Polled> polled_;
    std::vector<FileSystemEvent> pending_;
    std::shared_ptr<Timer> deliveryTimer_;
    std::shared_ptr<Timer> pollTimer_;
    bool injectOverflow_ = false;
    std::uint64_t nextEventId_ = 1;
    bool loggedNoWatches_ = false;
};

} // namespace orva
