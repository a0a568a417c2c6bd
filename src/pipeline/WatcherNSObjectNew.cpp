// The processing watcher: creation, observers, starting and stopping the folder
// event watcher on the hot folder, and the accessors.
#include "pipeline/WatcherNSObjectNew.h"

#include <chrono>
#include <thread>

#include "app/ApplicationDelegateMarker.h"
#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/FileSystemEventStream.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "watch/WatcherNSObject.h"
#include "watch/WatchThread.h"

namespace orva {

namespace {

// Keys of the folder parameter dictionary.
constexpr const char* kFolderNameKey = "prefFolderNameKey";
// Each of these entries in param_ holds the name of another preference, not a setting itself;
// setupWatcher and hotFolderPath look that named preference up in the user defaults.
constexpr const char* kFolderNameIsValidKey = "prefFolderNameIsValidKey";
constexpr const char* kEnableOptionKey = "prefEnableOptionKey";

// A missing entry, a non-string one and an empty string all come back as nothing, so no caller
// ever looks up a preference under an empty key.
std::optional<std::string> stringEntry(const Dictionary& dictionary, const char* key) {
    const std::string* value = dictionary.get(key).asString();
    if (!value || value->empty()) return std::nullopt;
    return *value;
}

} // namespace

// A null clock falls back to the shared clock, so clock_ is never null. The constructor is
// private: instances come only from initWithParam, which puts them in a shared_ptr so that
// shared_from_this works from the first call.
WatcherNSObjectNew::WatcherNSObjectNew(Dictionary param, std::shared_ptr<Clock> clock)
    : param_(std::move(param)), clock_(clock ? std::move(clock) : Clock::shared()) {}

std::shared_ptr<WatcherNSObjectNew> WatcherNSObjectNew::initWithParam(const Dictionary& param,
                                                                      std::shared_ptr<Clock> clock) {
    // make_shared cannot reach the private constructor, so the object is built with new and
    // adopted by the shared_ptr.
    auto watcher = std::shared_ptr<WatcherNSObjectNew>(new WatcherNSObjectNew(param, std::move(clock)));
    platformLog("Inside %s => %s...", watcher->description().c_str(), "init");
    auto& center = NotificationCenter::defaultCenter();
    // The centre keeps the owner alive while it delivers, so the raw pointer is safe.
    WatcherNSObjectNew* raw = watcher.get();
    // Only these two observers are registered at creation; the start, stop, change, poll and
    // delete notifications wait for setupObservers. Once both have run, WatcherDidStart has two
    // handlers: this one and handleWatcherStartedNotification.
    center.addObserver(watcher, notes::WatcherSetParams,
                       [raw](const Notification& n) { raw->handleWatcherSetParamsNotification(n); });
    // How the watcher learns the handles of its own folder event watcher.
    center.addObserver(watcher, notes::WatcherDidStart,
                       [raw](const Notification& n) { raw->captureWatcherHandles(n); });
    // A processing watcher always makes primary copies.
    UserDefaults::standard().setBool(true, keys::prefEnableDuplicateToFolder1);
    return watcher;
}

WatcherNSObjectNew::~WatcherNSObjectNew() {
    // Observers go first, so no delivered lambda can reach this object through its raw pointer
    // once destruction has begun.
    NotificationCenter::defaultCenter().removeObserversOwnedBy(this);
    std::shared_ptr<WatchThread> watch;
    {
        std::lock_guard lock(handlesMutex_);
        if (taskTimer_) taskTimer_->invalidate();
        watch = std::move(watchThread_);
    }
    // The watch thread is taken out under the lock but stopped after it is released, which leaves
    // handlesMutex_ free for any callback the ending thread still makes.
    if (watch) watch->stop();
}

void WatcherNSObjectNew::setupObservers() {
    platformLog("Inside %s => %s...", description().c_str(), "setupObservers");
    // exchange makes every call after the first a no-op; registering twice would run each handler
    // twice for one notification.
    if (observersRegistered_.exchange(true)) return;
    auto& center = NotificationCenter::defaultCenter();
    // self is handed to the centre as the owner of each observer, while the lambdas hold only raw
    // and the member pointer.
    auto self = shared_from_this();
    WatcherNSObjectNew* raw = this;
    const std::pair<const char*, void (WatcherNSObjectNew::*)(const Notification&)> table[] = {
        {notes::WatcherDoStart, &WatcherNSObjectNew::handleWatcherDoStartNotification},
        {notes::WatcherDoStop, &WatcherNSObjectNew::handleWatcherDoStopNotification},
        {notes::WatcherDoStartAll, &WatcherNSObjectNew::handleWatcherDoStartAllNotification},
        {notes::WatcherDoStopAll, &WatcherNSObjectNew::handleWatcherDoStopAllNotification},
        {notes::WatcherDidStart, &WatcherNSObjectNew::handleWatcherStartedNotification},
        {notes::WatcherItemChanged, &WatcherNSObjectNew::handleFoundNewFileNotification},
        {notes::WatcherDoPollFolder, &WatcherNSObjectNew::handleWatcherDoPollFolderNotification},
        {notes::notificationDeleteImages, &WatcherNSObjectNew::handleDeleteImagesNotification},
    };
    for (const auto& [name, handler] : table)
        center.addObserver(self, name, [raw, handler](const Notification& n) { (raw->*handler)(n); });
}

void WatcherNSObjectNew::setupWatcher() {
    platformLog("Inside %s => %s...", description().c_str(), "setupWatcher");
    // Unloading first means a repeated start never leaves two watch threads running; it also posts
    // WatcherDidStop even when nothing was running.
    unloadWatcher();
    auto& defaults = UserDefaults::standard();
    // When running is not allowed, the watcher stays unloaded.
    if (!defaults.boolForKey(keys::prefAppAllowedToRun)) return;

    const auto enableKey = stringEntry(param_, kEnableOptionKey);
    const auto folderKey = stringEntry(param_, kFolderNameKey);
    const auto validKey = stringEntry(param_, kFolderNameIsValidKey);
    // Watching is enabled only when all three keys are present and the preference named by the
    // enable key is true; missing keys reach folderToWatch as empty strings.
    const bool enabled = enableKey && defaults.boolForKey(*enableKey) && folderKey && validKey;
    const auto pathToWatch = folderToWatch(enabled, folderKey.value_or(""), validKey.value_or(""));
    if (!pathToWatch) return;

    // The folder key travels with the request under kWatchPath; captureWatcherHandles later
    // compares the carrier's _whichPath against the same key to recognise this watcher's thread.
    const Dictionary request{{notes::kPathToWatch, Value(*pathToWatch)}, {notes::kWatchPath, Value(*folderKey)}};
    const std::string owner = description();
    // Held while the thread starts, so its "WatcherDidStart" finds it recorded here.
    std::lock_guard lock(handlesMutex_);
    watchThread_ = WatchThread::start(request, owner);
}

void WatcherNSObjectNew::unloadWatcher() {
    // The handles are moved out and cleared under the lock, so accessors and captureWatcherHandles
    // find nothing of the old thread; the loop and the thread are stopped only after the lock is
    // released.
    stopLookingForFolder();
    std::shared_ptr<WatchThread> watch;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(handlesMutex_);
        watch = std::move(watchThread_);
        watchThread_.reset();
        loop = std::move(watchRunLoop_);
        watchRunLoop_.reset();
        flushTimer_.reset();
        streamRef_.reset();
    }
    if (loop) loop->stop();
    else platformLog("Inside %s => %s...myRunLoop is NIL....", description().c_str(), "unloadWatcher");
    if (watch) watch->stop();
    // Posted on every call, with this watcher as kWatcherObj, whether or not a thread was running.
    NotificationCenter::defaultCenter().post(notes::WatcherDidStop, Value(),
                                             Dictionary{{notes::kWatcherObj, Value(shared_from_this())}});
}

void WatcherNSObjectNew::captureWatcherHandles(const Notification& notification) {
    auto carrier = notification.info(notes::kWatcherObj).asObjectOf<WatcherNSObject>();
    // Only a WatcherNSObject carrier with index 0 whose path matches this watcher's folder key is
    // taken; any other start notification leaves the handles untouched.
    if (!carrier || carrier->_index() != 0) return;
    const auto folderKey = stringEntry(param_, kFolderNameKey);
    if (!folderKey || carrier->_whichPath() != *folderKey) return;
    std::lock_guard lock(handlesMutex_);
    // Only the thread this watcher started: another watcher of the same folder is not ours.
    if (!watchThread_ || !watchThread_->isCurrentThread()) return;
    watchRunLoop_ = carrier->_CFRunLoopRef();
    streamRef_ = carrier->_streamRef();
    flushTimer_ = carrier->_CFRunLoopTimerRef();
}

void WatcherNSObjectNew::handleWatcherDoStartNotification(const Notification&) {
    platformLog("Inside %s => %s...", description().c_str(), "handleWatcherDoStartNotification");
    setupWatcher();
}

void WatcherNSObjectNew::handleWatcherDoStopNotification(const Notification& notification) {
    // A camera's enable box going off stops that camera only: the hot folder must
    // go on being watched, or the other cameras' photos would wait there unseen.
    if (!notification.info(notes::kIndex).isNull()) {
        platformLog("Inside %s => %s...a stop for camera %lld: the hot folder stays watched", description().c_str(),
                    "handleWatcherDoStopNotification",
                    static_cast<long long>(notification.info(notes::kIndex).integerValue()));
        return;
    }
    platformLog("Inside %s => %s...", description().c_str(), "handleWatcherDoStopNotification");
    // Without a camera index the stop is meant for the whole watcher, so the hot folder's watch
    // thread is unloaded.
    unloadWatcher();
}

// Only logs: capturing the handles is done by the observer added in initWithParam.
void WatcherNSObjectNew::handleWatcherStartedNotification(const Notification& notification) {
    platformLog("%s->%s...aNotification = %s", description().c_str(), "handleWatcherStartedNotification",
                notification.description().c_str());
}

void WatcherNSObjectNew::handleFoundNewFileNotification(const Notification& notification) {
    platformLog("Inside %s => %s...", description().c_str(), "handleFoundNewFileNotification");
    const std::string* watchPath = notification.info(notes::kWatchPath).asString();
    const auto hotFolder = hotFolderPath();
    // When the change concerns the hot folder itself (compared ignoring case), restartIfFolderGone
    // runs first; its answer is ignored, and the scan is started either way.
    if (watchPath && hotFolder && equalsIgnoringCase(*watchPath, *hotFolder)) (void)restartIfFolderGone(*hotFolder);
    // The caller (a watch thread, or the main thread for polls) is never held up by the scan.
    startBackgroundThread("addNewFilesToNSSetInThread", [self = shared_from_this(), notification] {
        self->addNewFilesToNSSetInThread(notification);
    });
}

void WatcherNSObjectNew::handleWatcherDoPollFolderNotification(const Notification& notification) {
    platformLog("Inside %s => %s...", description().c_str(), "handleWatcherDoPollFolderNotification");
    // A poll posted with the application delegate marker as its object is marked
    // kDoStartImmediately; any other poll is not.
    const bool immediately = notification.object.asObjectOf<ApplicationDelegateMarker>() != nullptr;
    const auto path = hotFolderPath();
    // Without a configured hot folder there is nothing to poll, and no scan is started.
    if (!path) return;
    Dictionary userInfo{{notes::kWatchPath, Value(*path)}};
    if (immediately) userInfo.set(notes::kDoStartImmediately, Value(true));
    // Handed straight to the change handler, not posted.
    handleFoundNewFileNotification(Notification{notes::WatcherItemChanged, Value(), userInfo});
}

void WatcherNSObjectNew::handleDeleteImagesNotification(const Notification&) {
    platformLog("Inside %s => %s...", description().c_str(), "handleDeleteImagesNotification");
    removeAllOriginals();
}

void WatcherNSObjectNew::startBackgroundThread(const char* what, std::function<void()> body) {
    {
        std::lock_guard lock(workersMutex_);
        // The count rises before the thread exists, so a waitForBackgroundThreads that begins in
        // between still waits for this body.
        ++workers_;
    }
    // finished holds a shared_ptr, so the watcher cannot be destroyed while any worker is still
    // counted.
    auto finished = [self = shared_from_this()] {
        {
            std::lock_guard lock(self->workersMutex_);
            --self->workers_;
        }
        self->workersDone_.notify_all();
    };
    try {
        std::thread([what, body = std::move(body), finished] {
            try {
                body();
            } catch (const std::exception& error) {
                platformLog("%s failed: %s", what, error.what());
            }
            // Runs after the body returns or throws a std::exception, keeping the count balanced.
            finished();
        }).detach();
    } catch (const std::system_error& error) {
        platformLog("cannot start a thread for %s: %s", what, error.what());
        // When no thread could be made, the body never runs and the count is balanced on the
        // calling thread.
        finished();
    }
}

void WatcherNSObjectNew::waitForBackgroundThreads() {
    std::unique_lock lock(workersMutex_);
    // Returns at once when no workers are counted. It must not be called from a body run here,
    // since that body is itself still counted.
    workersDone_.wait(lock, [this] { return workers_ == 0; });
}

std::optional<std::string> WatcherNSObjectNew::hotFolderPath() const {
    // Two steps: the folder key from param_, then the preference under that key holds the path; an
    // empty path counts as none.
    const auto folderKey = stringEntry(param_, kFolderNameKey);
    if (!folderKey) return std::nullopt;
    auto path = UserDefaults::standard().stringForKey(*folderKey);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

// --- accessors ---

std::set<std::string> WatcherNSObjectNew::_unprocessedSet() const {
    std::lock_guard lock(dataMutex_);
    // Returns a copy under dataMutex_, so a caller may iterate it while the main thread adds
    // names.
    return unprocessedSet_;
}

void WatcherNSObjectNew::set_unprocessedSet(std::set<std::string> names) {
    std::lock_guard lock(dataMutex_);
    unprocessedSet_ = std::move(names);
    // The flag records that a set was assigned, even an empty one.
    hasUnprocessedSet_ = true;
}

std::shared_ptr<Timer> WatcherNSObjectNew::_taskTimer() const {
    std::lock_guard lock(handlesMutex_);
    return taskTimer_;
}

void WatcherNSObjectNew::set_taskTimer(std::shared_ptr<Timer> timer) {
    std::lock_guard lock(handlesMutex_);
    // The pass timer shares handlesMutex_ with the watch handles; the destructor invalidates it
    // under the same lock.
    taskTimer_ = std::move(timer);
}

std::shared_ptr<RunLoop> WatcherNSObjectNew::_CFRunLoopRef() const {
    std::lock_guard lock(handlesMutex_);
    // The loop captureWatcherHandles stored from this watcher's own watch thread, or null once
    // unloadWatcher has run.
    return watchRunLoop_;
}

void WatcherNSObjectNew::set_CFRunLoopRef(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(handlesMutex_);
    watchRunLoop_ = std::move(loop);
}

Dictionary WatcherNSObjectNew::_lookupFilenameList() const {
    // Guarded by mutex_, the recursive lock also given out by lock(), not by dataMutex_. It
    // returns a copy, which is why webCopyFileName keeps the table alive while it reads an entry.
    std::lock_guard lock(mutex_);
    return lookupFilenameList_;
}

void WatcherNSObjectNew::set_lookupFilenameList(Dictionary table) {
    std::lock_guard lock(mutex_);
    lookupFilenameList_ = std::move(table);
    // The flag records that a table was assigned, even an empty one.
    hasLookupFilenameList_ = true;
}

void WatcherNSObjectNew::setMainRunLoop(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(handlesMutex_);
    mainLoop_ = std::move(loop);
}

std::shared_ptr<RunLoop> WatcherNSObjectNew::mainRunLoop() const {
    std::lock_guard lock(handlesMutex_);
    // Without a loop handed in, the program's main loop is used.
    return mainLoop_ ? mainLoop_ : RunLoop::main();
}

} // namespace orva
