/*
 * Watches folder trees and hands their changes, merged per folder, to a callback on a run loop.
 * start() checks the roots, opens an eventfd for waking the reader and an inotify instance, then
 * walks each root and gives every folder a watch. A folder is rescanned by a timer instead when
 * inotify is missing, out of watches, forced off, or the folder sits on a network file system. A
 * reader thread turns inotify records into pending events under mutex_, and a poll timer compares
 * folder signatures on the run loop. noteEvent merges events by path and arms a one-shot delivery
 * timer whose deliver() passes the batch to the callback; scheduleWithRunLoop must come before
 * start, and stop() wakes and joins the reader before it closes timers and descriptors.
 */
#include "platform/FileSystemEventStream.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "platform/Log.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes adding a watch fail unless the path is a folder, and IN_EXCL_UNLINK stops
// events from children once they are unlinked.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_EXCL_UNLINK;

// Shared by every stream in the process; each new pending entry takes the next id, starting at 1.
std::atomic<std::uint64_t> gNextEventId{1};

// The name of the file system holding path when remote writes to it make no
// inotify events; nothing for a local one.
const char* networkFileSystemName(const std::string& path) {
    struct statfs info {};
    // A path that statfs cannot read counts as local, so it is not polled for this reason.
    if (statfs(path.c_str(), &info) != 0) return nullptr;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL: return "NFS";
    case 0x517BUL: return "SMB";
    case 0xFF534D42UL: return "CIFS";
    case 0xFE534D42UL: return "SMB2";
    case 0x65735546UL: return "FUSE";  // sshfs, gvfs
    case 0x5346414FUL: return "AFS";
    case 0x73757245UL: return "Coda";
    case 0x564CUL: return "NCP";
    case 0x01021997UL: return "9P";
    case 0x00C36400UL: return "Ceph";
    default: return nullptr;
    }
}

bool isNetworkFileSystem(const std::string& path) { return networkFileSystemName(path) != nullptr; }

// Uses lstat, so a symbolic link to a folder answers false; addTree uses this for sub-folders so
// that links are never descended.
bool isDirectoryNoFollow(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Follows links, so a root given as a link to a folder is accepted.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Folds bytes into a running hash the caller supplies, so calls chain: the name's hash is extended
// with mode, size and time.
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A fingerprint of one folder's entries (names, types, and the sizes and
// modification times of all but folders), independent of listing order; 0 when
// the folder cannot be listed.
std::uint64_t folderSignature(const std::string& path) {
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) return 0;
    // Adding and xoring the entry hashes makes the result independent of listing order; an empty
    // folder gives 1 ^ 0 = 1.
    std::uint64_t sum = 1, mixed = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        // On an iteration error the signature covers only the entries read so far.
        if (error) break;
        const std::string name = it->path().filename().string();
        struct stat info {};
        const std::string full = it->path().string();
        std::uint64_t hash = fnv1a(14695981039346656037ULL, name.data(), name.size());
        // When the entry vanished between listing and lstat, only its name counts.
        if (lstat(full.c_str(), &info) == 0) {
            hash = fnv1a(hash, &info.st_mode, sizeof info.st_mode);
            // A sub-folder is rescanned on its own: what changes inside it is its news, not ours.
            if (!S_ISDIR(info.st_mode)) {
                hash = fnv1a(hash, &info.st_size, sizeof info.st_size);
                hash = fnv1a(hash, &info.st_mtim, sizeof info.st_mtim);
            }
        }
        sum += hash;
        mixed ^= hash * 0x9E3779B97F4A7C15ULL;
    }
    std::uint64_t signature = sum ^ (mixed << 1);
    // 0 is kept to mean "cannot list", which pollFolders treats as a gone folder.
    return signature == 0 ? 1 : signature;
}

} // namespace

std::shared_ptr<FileSystemEventStream> FileSystemEventStream::create(std::vector<std::string> paths,
                                                                     Callback callback, Options options) {
    // Construction goes through shared_ptr because timers and flushAsync capture weak_from_this();
    // without a shared owner those weak pointers never lock and nothing is delivered.
    return std::shared_ptr<FileSystemEventStream>(
        new FileSystemEventStream(std::move(paths), std::move(callback), options));
}

std::shared_ptr<FileSystemEventStream> FileSystemEventStream::create(std::vector<std::string> paths,
                                                                     Callback callback) {
    return create(std::move(paths), std::move(callback), Options{});
}

FileSystemEventStream::FileSystemEventStream(std::vector<std::string> paths, Callback callback, Options options)
    : paths_(std::move(paths)), callback_(std::move(callback)), options_(options) {}

// Stopping here joins the reader thread before the members it uses are destroyed.
FileSystemEventStream::~FileSystemEventStream() { stop(); }

// join("/a/", "b") and join("/a", "b") both give "/a/b"; join(top, "") gives top with one trailing
// slash, which removeTree uses as a prefix.
std::string FileSystemEventStream::join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

void FileSystemEventStream::scheduleWithRunLoop(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(mutex_);
    loop_ = std::move(loop);
}

bool FileSystemEventStream::start() {
    {
        std::lock_guard lock(mutex_);
        if (!loop_) {
            platformLog("FileSystemEventStream: cannot start %s: not scheduled on a run loop", description().c_str());
            return false;
        }
    }
    // stopped_ is never cleared, so a stream that was stopped cannot be started again.
    if (started_ || stopped_) {
        platformLog("FileSystemEventStream: cannot start %s twice", description().c_str());
        return false;
    }
    if (paths_.empty()) {
        platformLog("FileSystemEventStream: nothing to watch");
        return false;
    }
    for (const auto& path : paths_) {
        if (!isDirectory(path)) {
            platformLog("FileSystemEventStream: cannot watch [%s]: not an existing folder", path.c_str());
            return false;
        }
    }
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        platformLog("FileSystemEventStream: eventfd failed: %s", std::strerror(errno));
        return false;
    }
    // Failing here is not fatal: addWatch then answers false for every folder, so all are polled.
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        platformLog("FileSystemEventStream: no inotify instance (%s): rescanning every %.1f s instead",
                    std::strerror(errno), options_.pollInterval);
    }
    logHowRootsAreWatched();
    {
        std::lock_guard lock(mutex_);
        // reportNew is false, so the folders present at start make no events; the lock is held
        // because addTree touches the tables the reader and timers share.
        for (std::size_t root = 0; root < paths_.size(); ++root) addTree(paths_[root], root, false);
    }
    started_ = true;
    // The reader starts after the watch table is filled; records the kernel queued meanwhile are
    // read on its first pass.
    reader_ = std::thread([this] { readerMain(); });
    return true;
}

// Only roots are logged; sub-folders that end up polled stay silent.
void FileSystemEventStream::logHowRootsAreWatched() const {
    for (const auto& path : paths_) {
        if (options_.forcePolling)
            platformLog("FileSystemEventStream: [%s] is rescanned every %.1f s (polling asked for)", path.c_str(),
                        options_.pollInterval);
        else if (const char* name = networkFileSystemName(path))
            platformLog("FileSystemEventStream: [%s] is on a network file system (%s), where writes of other "
                        "machines make no events: rescanned every %.1f s",
                        path.c_str(), name, options_.pollInterval);
    }
}

void FileSystemEventStream::stop() {
    // The exchange makes stop idempotent and tells the reader to leave its loop.
    if (stopped_.exchange(true)) return;
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        // Waking the eventfd ends the reader's poll, which otherwise waits without a timeout.
        [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    }
    if (reader_.joinable()) {
        // A thread cannot join itself, so when stop runs on the reader it detaches instead.
        if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        else reader_.join();
    }
    // Tables and descriptors are torn down only after the reader is gone, so no record is handled
    // against a closed descriptor.
    std::lock_guard lock(mutex_);
    if (deliveryTimer_) deliveryTimer_->invalidate();
    if (pollTimer_) pollTimer_->invalidate();
    deliveryTimer_.reset();
    pollTimer_.reset();
    pending_.clear();
    watches_.clear();
    polled_.clear();
    if (inotifyFd_ >= 0) close(inotifyFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
    inotifyFd_ = wakeFd_ = -1;
    started_ = false;
}

void FileSystemEventStream::invalidate() {
    // Besides stopping, this drops the stream's reference to the run loop.
    stop();
    std::lock_guard lock(mutex_);
    loop_.reset();
}

void FileSystemEventStream::flushAsync() {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        loop = loop_;
    }
    if (!loop || stopped_) return;
    // deliver() runs on the run loop ahead of the latency timer and cancels that timer, so the
    // batch goes out once.
    loop->perform([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deliver();
    });
}

std::vector<std::string> FileSystemEventStream::polledFolders() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& item : polled_) result.push_back(item.path);
    return result;
}

std::size_t FileSystemEventStream::watchCount() const {
    std::lock_guard lock(mutex_);
    return watches_.size();
}

bool FileSystemEventStream::hasPendingEvents() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
}

std::string FileSystemEventStream::description() const {
    std::string text = "<FileSystemEventStream";
    for (const auto& path : paths_) text += " " + path;
    return text + ">";
}

void FileSystemEventStream::injectQueueOverflowForTesting() {
    {
        std::lock_guard lock(mutex_);
        // The reader treats the flag as a kernel queue overflow at its next wakeup.
        injectOverflow_ = true;
    }
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    }
}

void FileSystemEventStream::readerMain() {
    // Room for many records per read; records are copied out, so alignment does not matter.
    std::vector<char> storage(64 * 1024);
    char* buffer = storage.data();
    while (!stopped_) {
        // The eventfd comes first; with no inotify instance only it is polled, so the thread
        // sleeps until stop or an injected overflow.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
        const nfds_t count = inotifyFd_ >= 0 ? 2 : 1;
        int ready = poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            platformLog("FileSystemEventStream: poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            // In the default counter mode one read clears every queued wakeup.
            [[maybe_unused]] auto got = read(wakeFd_, &value, sizeof value);
            if (stopped_) return;
            std::lock_guard lock(mutex_);
            if (injectOverflow_) {
                injectOverflow_ = false;
                handleRecord(-1, IN_Q_OVERFLOW, {});
            }
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            // The descriptor is non-blocking, so reads drain the queue until EAGAIN.
            while (!stopped_) {
                ssize_t length = read(inotifyFd_, buffer, storage.size());
                if (length < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN) platformLog("FileSystemEventStream: read failed: %s", std::strerror(errno));
                    break;
                }
                if (length == 0) break;
                // The lock is taken per read, letting run-loop calls interleave with a long burst.
                std::lock_guard lock(mutex_);
                processBuffer(buffer, static_cast<std::size_t>(length));
            }
        }
    }
}

// Each record is a fixed header followed by len bytes of NUL-padded name; a record with len 16
// moves offset by the header size plus 16.
void FileSystemEventStream::processBuffer(const char* data, std::size_t length) {
    std::size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= length) {
        struct inotify_event record;
        // The header is copied out so the buffer needs no alignment.
        std::memcpy(&record, data + offset, sizeof record);
        const char* nameStart = data + offset + sizeof(struct inotify_event);
        std::string name;
        // strnlen trims the NUL padding from the name.
        if (record.len > 0) name.assign(nameStart, strnlen(nameStart, record.len));
        handleRecord(record.wd, record.mask, name);
        offset += sizeof(struct inotify_event) + record.len;
    }
}

void FileSystemEventStream::handleRecord(int wd, std::uint32_t mask, const std::string& name) {
    // Overflow records carry no watch (wd -1); rescanAll re-adds watches, adding an already
    // watched folder again yields its existing wd, and startPolling ignores paths it already
    // polls.
    if (mask & IN_Q_OVERFLOW) {
        // Some events are lost: every root is changed, and folders created meanwhile
        // may lack a watch, so look at every tree again.
        for (const auto& root : paths_)
            noteEvent(root, FileSystemEvent::KernelDropped | FileSystemEvent::MustScanSubDirs);
        rescanAll();
        return;
    }
    auto found = watches_.find(wd);
    if (found == watches_.end()) return;
    // Copied because the entry may be erased below.
    const Watch watch = found->second;
    const bool isRoot = watch.path == paths_[watch.root];

    // The kernel sends IN_IGNORED after a watch is removed: the folder was deleted or unmounted,
    // or removeTree dropped it, in which case the lookup above already failed.
    if (mask & IN_IGNORED) {
        watches_.erase(found);
        if (isRoot) {
            noteEvent(watch.path, FileSystemEvent::RootChanged);
            // Keep looking for the folder: it may come back (a volume mounted again).
            startPolling(watch.path, watch.root);
        }
        return;
    }
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A sub-folder's parent reports the same change; only the root needs its own note.
        if (isRoot) noteEvent(watch.path, FileSystemEvent::RootChanged);
        return;
    }
    // A moved-in or created folder gets watches for its whole tree and reports each folder, since
    // entries made before the watch would go unseen; a rename inside the tree arrives as
    // MOVED_FROM then MOVED_TO, so the old tree is dropped and the new one added.
    if (mask & IN_ISDIR) {
        const std::string child = join(watch.path, name);
        if (mask & IN_MOVED_FROM) removeTree(child);
        if (mask & (IN_CREATE | IN_MOVED_TO)) addTree(child, watch.root, true);
    }
    // Every other record, file changes included, notes the watched folder itself rather than the
    // child.
    noteEvent(watch.path, FileSystemEvent::None);
}

void FileSystemEventStream::addTree(const std::string& top, std::size_t root, bool reportNew) {
    // An explicit stack walks the tree depth first without recursion.
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
        const std::string path = std::move(todo.back());
        todo.pop_back();
        // Only the root may be a link; a sub-folder replaced by a link or a file is skipped.
        const bool isTop = path == paths_[root];
        if (!isTop && !isDirectoryNoFollow(path)) continue;
        // With forcePolling no watch is added; a watched folder on a network file system is also
        // polled, so local writes come from inotify and remote ones from rescans.
        if (options_.forcePolling || !addWatch(path, root, isTop) || isNetworkFileSystem(path))
            startPolling(path, root);
        if (reportNew) noteEvent(path, FileSystemEvent::None);

        std::error_code error;
        fs::directory_iterator it(path, error);
        if (error) continue;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            std::error_code typeError;
            // Symbolic links to folders are not followed: they may loop or leave the tree.
            if (it->is_directory(typeError) && !it->is_symlink(typeError))
                todo.push_back(join(path, it->path().filename().string()));
        }
    }
}

bool FileSystemEventStream::addWatch(const std::string& path, std::size_t root, bool followLinks) {
    if (inotifyFd_ < 0) return false;
    int wd = -1;
    // watchLimit mimics the kernel's limit by setting ENOSPC, so both take the same path below.
    if (options_.watchLimit != 0 && watches_.size() >= options_.watchLimit) {
        errno = ENOSPC;
    } else {
        wd = inotify_add_watch(inotifyFd_, path.c_str(), kWatchMask | (followLinks ? 0 : IN_DONT_FOLLOW));
    }
    if (wd >= 0) {
        watches_[wd] = Watch{path, root};
        return true;
    }
    const int error = errno;
    // Running out of watches sends the folder to polling and is logged once per stream.
    if (error == ENOSPC || error == ENOMEM) {
        if (!loggedNoWatches_) {
            loggedNoWatches_ = true;
            platformLog("FileSystemEventStream: no more inotify watches (%s) at [%s]: such folders are "
                        "rescanned every %.1f s instead (raise fs.inotify.max_user_watches)",
                        std::strerror(error), path.c_str(), options_.pollInterval);
        }
        return false;
    }
    platformLog("FileSystemEventStream: cannot watch [%s]: %s", path.c_str(), std::strerror(error));
    // Answering "watched" keeps a folder that vanished or cannot be read out of the
    // polling; a root is polled anyway, so it is found when it comes back.
    return path != paths_[root];
}

void FileSystemEventStream::removeTree(const std::string& top) {
    // The trailing slash keeps "/a/bc" from matching when "/a/b" is removed.
    const std::string prefix = join(top, "");
    for (auto it = watches_.begin(); it != watches_.end();) {
        const std::string& path = it->second.path;
        if (path == top || path.compare(0, prefix.size(), prefix) == 0) {
            // The kernel answers with IN_IGNORED for this wd, which handleRecord then ignores
            // because the entry is already erased.
            if (inotifyFd_ >= 0) inotify_rm_watch(inotifyFd_, it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
    // Roots stay polled even when inside the removed tree.
    std::erase_if(polled_, [&](const Polled& item) {
        return item.path != paths_[item.root] &&
               (item.path == top || item.path.compare(0, prefix.size(), prefix) == 0);
    });
}

void FileSystemEventStream::startPolling(const std::string& path, std::size_t root) {
    for (const auto& item : polled_)
        if (item.path == path) return;
    // The signature is taken now, so only a later change is reported.
    polled_.push_back(Polled{path, root, folderSignature(path)});
    // One timer serves every polled folder, made only while running with a loop set.
    if (!pollTimer_ && loop_ && !stopped_) {
        pollTimer_ = Timer::create(options_.pollInterval, true, [weak = weak_from_this()](Timer&) {
            if (auto self = weak.lock()) self->pollFolders();
        });
        loop_->addTimer(pollTimer_);
    }
}

void FileSystemEventStream::pollFolders() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Every folder already watched or polled, so only unseen sub-folders get added.
    std::unordered_set<std::string> known;
    for (const auto& [wd, watch] : watches_) known.insert(watch.path);
    for (const auto& item : polled_) known.insert(item.path);

    // Iterates a copy because addTree and the erasures below change polled_.
    std::vector<Polled> current = polled_;
    std::vector<std::pair<std::string, std::size_t>> newFolders;
    std::vector<std::string> gone;
    for (auto& item : current) {
        const bool isRoot = item.path == paths_[item.root];
        const std::uint64_t signature = folderSignature(item.path);
        if (signature != item.signature) {
            // A root that cannot be listed reports RootChanged and stays polled until it returns;
            // a sub-folder in that state is dropped.
            noteEvent(item.path, signature == 0 && isRoot ? FileSystemEvent::RootChanged : FileSystemEvent::None);
            for (auto& stored : polled_)
                if (stored.path == item.path) stored.signature = signature;
        }
        if (signature == 0) {
            if (!isRoot) gone.push_back(item.path);
            continue;
        }
        std::error_code error;
        fs::directory_iterator it(item.path, error);
        if (error) continue;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            std::error_code typeError;
            if (!it->is_directory(typeError) || it->is_symlink(typeError)) continue;
            std::string child = join(item.path, it->path().filename().string());
            if (!known.count(child)) newFolders.emplace_back(std::move(child), item.root);
        }
    }
    for (const auto& path : gone)
        std::erase_if(polled_, [&](const Polled& item) { return item.path == path; });
    // New sub-folders go through addTree, which reports each and watches or polls it.
    for (const auto& [path, root] : newFolders) addTree(path, root, true);

    // Watches may have been freed since: move polled local folders back to inotify.
    for (auto it = polled_.begin(); it != polled_.end();) {
        if (!options_.forcePolling && !isNetworkFileSystem(it->path) && inotifyFd_ >= 0 &&
            (options_.watchLimit == 0 || watches_.size() < options_.watchLimit)) {
            bool isRoot = it->path == paths_[it->root];
            // The root follows links and sub-folders do not, as in addWatch.
            int wd = inotify_add_watch(inotifyFd_, it->path.c_str(), kWatchMask | (isRoot ? 0 : IN_DONT_FOLLOW));
            if (wd >= 0) {
                watches_[wd] = Watch{it->path, it->root};
                if (isRoot) noteEvent(it->path, FileSystemEvent::MustScanSubDirs);
                it = polled_.erase(it);
                continue;
            }
        }
        ++it;
    }
    // startPolling makes a new timer if a folder needs polling later.
    if (polled_.empty() && pollTimer_) {
        pollTimer_->invalidate();
        pollTimer_.reset();
    }
}

void FileSystemEventStream::rescanAll() {
    // Missing roots are skipped; they stay polled after their IN_IGNORED.
    for (std::size_t root = 0; root < paths_.size(); ++root)
        if (isDirectory(paths_[root])) addTree(paths_[root], root, false);
}

void FileSystemEventStream::noteEvent(const std::string& path, std::uint32_t flags) {
    // One pending entry per path: two records in /a followed by a RootChanged for /a give one
    // event with RootChanged and the first id.
    for (auto& event : pending_) {
        if (event.path == path) {
            event.flags |= flags;
            return;
        }
    }
    pending_.push_back(FileSystemEvent{path, flags, gNextEventId++});
    scheduleDelivery();
}

void FileSystemEventStream::scheduleDelivery() {
    // Later events ride the armed timer, so latency counts from the first event of a batch.
    if (deliveryTimer_ && deliveryTimer_->isValid()) return;
    if (!loop_ || stopped_) return;
    deliveryTimer_ = Timer::create(options_.latency, false, [weak = weak_from_this()](Timer&) {
        if (auto self = weak.lock()) self->deliver();
    });
    loop_->addTimer(deliveryTimer_);
}

void FileSystemEventStream::deliver() {
    std::vector<FileSystemEvent> events;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        // The swap happens under the lock; the callback then runs without mutex_, so it may call
        // back into the stream.
        events.swap(pending_);
        // Dropping the timer lets the next noteEvent arm a fresh one, also when deliver came from
        // flushAsync.
        if (deliveryTimer_) deliveryTimer_->invalidate();
        deliveryTimer_.reset();
    }
    if (!events.empty() && callback_) callback_(*this, events);
}

} // namespace orva
