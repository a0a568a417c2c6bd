/*
 * Runs one folder watcher on the calling thread. doSetupWatchFolderInThreadNew checks a request
 * dictionary and hands it to doInstallTheWatcherNew. That function creates an event stream through
 * my_FSEventStreamCreate and schedules it, with an optional repeating flush timer, on the thread's
 * run loop. It then posts WatcherDidStart carrying the loop and a WatcherNSObject that holds the
 * stream, timer and paths, and blocks in the loop until it is stopped. Stream events reach
 * fsevents_callback and timer ticks reach timer_callback. Two mutex-guarded globals are shared
 * across threads: the stream settings, rewritten on every install, and a multiset of folders whose
 * loops are running, read by runningWatchedFolders.
 */
#include "watch/watcher.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "watch/WatcherNSObject.h"

namespace orva {

namespace {

// Guards gSettings, which install threads write and currentStreamSettings may read from any
// thread.
std::mutex gSettingsMutex;
// Events from now on, 1.0 s latency, no flags and a flush every 3 s; resetStreamSettings writes
// these same four values.
FSEventStreamSettings gSettings{kFSEventStreamEventIdSinceNow, 1.0, kFSEventStreamCreateFlagNone, 3};

std::mutex gRunningMutex;
// A multiset, so two watchers on the same folder are both counted and ending one leaves the other
// listed.
std::multiset<std::string> gRunning;

// Counts the watcher as running for as long as it lives.
struct RunningWatcher {
    explicit RunningWatcher(std::string folder) : path(std::move(folder)) {
        std::lock_guard lock(gRunningMutex);
        gRunning.insert(path);
    }
    ~RunningWatcher() {
        std::lock_guard lock(gRunningMutex);
        // Erases a single copy through its iterator, because erase(path) would drop every watcher
        // on that folder. The constructor's insert makes sure find succeeds here.
        gRunning.erase(gRunning.find(path));
    }
    RunningWatcher(const RunningWatcher&) = delete;
    RunningWatcher& operator=(const RunningWatcher&) = delete;
    const std::string path;
};

void resetStreamSettings() {
    std::lock_guard lock(gSettingsMutex);
    gSettings = FSEventStreamSettings{kFSEventStreamEventIdSinceNow, 1.0, kFSEventStreamCreateFlagNone, 3};
}

// The class a Foundation programmer would see for this value.
std::string className(const Value& value) {
    if (value.isNumber()) return "NSNumber";
    if (value.isString()) return "NSString";
    if (value.isArray()) return "NSArray";
    if (value.isData()) return "NSData";
    if (value.isDate()) return "NSDate";
    // An object value reports its own description, or "nil" when it holds no object.
    if (value.isObject()) {
        auto object = value.asObject();
        return object ? object->description() : "nil";
    }
    return "NSNull";
}

bool isExistingDirectory(const std::string& path) {
    struct stat info {};
    // False both when stat fails, such as for a missing path, and when the path exists but is not
    // a directory.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

FSEventStreamSettings currentStreamSettings() {
    std::lock_guard lock(gSettingsMutex);
    return gSettings;
}

void doSetupWatchFolderInThreadNew(const Value& request, const std::string& owner) {
    const char* operation = "doSetupWatchFolderInThreadNew";
    platformLog("Inside %s => %s... param = %s", owner.c_str(), operation, request.description().c_str());
    if (request.isNull()) {
        platformLog("%s->%s...param is NIL", owner.c_str(), operation);
        return;
    }
    const Dictionary* dictionary = request.asDictionary();
    if (!dictionary) {
        platformLog("%s->%s...param is not NSDictionary class = %s", owner.c_str(), operation,
                    className(request).c_str());
        return;
    }
    // Both paths must be non-empty strings. A missing key or a non-string value ends the setup
    // with only a log line.
    const std::string* pathToWatch = dictionary->get(notes::kPathToWatch).asString();
    if (!pathToWatch || pathToWatch->empty()) {
        platformLog("%s->%s...pathToWatch is NIL", owner.c_str(), operation);
        return;
    }
    const std::string* watchPath = dictionary->get(notes::kWatchPath).asString();
    if (!watchPath || watchPath->empty()) {
        platformLog("%s->%s...watchPath is NIL", owner.c_str(), operation);
        return;
    }
    if (!isExistingDirectory(*pathToWatch)) {
        platformLog("Inside %s => %s... FAILED to install the watcher - folder does NOT exists?", owner.c_str(),
                    operation);
        return;
    }
    // Only the dictionary is passed on, so the installer reads the keys again itself.
    doInstallTheWatcherNew(*dictionary);
}

void doInstallTheWatcherNew(const Dictionary& request) {
    const std::string pathToWatch = request.get(notes::kPathToWatch).stringValue().value_or("");
    const std::string watchPath = request.get(notes::kWatchPath).stringValue().value_or("");
    const Value index = request.get(notes::kIndex);

    // Resetting first makes each install start from the default settings, whatever the globals
    // held before.
    resetStreamSettings();
    const FSEventStreamSettings settings = currentStreamSettings();

    // The path is kept as a string of any length; the stream hands it back unchanged.
    auto stream = my_FSEventStreamCreate(pathToWatch);
    // An empty path or a failed create ends the install before anything is scheduled or posted.
    if (!stream) return;
    auto loop = RunLoop::current();
    stream->scheduleWithRunLoop(loop);
    // A stream that will not start is invalidated here, because no loop run follows to clean it
    // up.
    if (!stream->start()) {
        stream->invalidate();
        return;
    }

    std::shared_ptr<Timer> timer;
    // With the default value of 3, the timer first fires 3 s from now and then every 3 s. A
    // negative value leaves timer null, which the later steps check.
    if (settings.flushSeconds >= 0) {
        const double interval = settings.flushSeconds;
        // The timer holds the stream only weakly and does not keep it alive. Once the stream is
        // gone, timer_callback receives null and does nothing.
        std::weak_ptr<FileSystemEventStream> weakStream = stream;
        timer = Timer::create(loop->clock()->now() + secondsDuration(interval), interval, true,
                              [weakStream](Timer& fired) {
                                  auto info = weakStream.lock();
                                  timer_callback(fired, info.get());
                              });
        loop->addTimer(timer);
    }

    {
        auto carrier = WatcherNSObject::startRecord();
        carrier->set_streamRef(stream);
        carrier->set_whichPath(watchPath);
        carrier->set_pathToWatch(pathToWatch);
        carrier->set_CFRunLoopTimerRef(timer);
        carrier->set_CFRunLoopRef(loop);
        // A missing index is stored as 0; a present one is narrowed to 16 bits.
        carrier->set_index(index.isNull() ? std::int16_t{0} : static_cast<std::int16_t>(index.integerValue()));

        // Built in this order and ended at the first absent value.
        Dictionary userInfo;
        userInfo.set(notes::kCFRunLoopRef, Value(loop));
        userInfo.set(notes::kWatcherObj, Value(carrier));
        if (!index.isNull()) {
            userInfo.set(notes::kIndex, index);
            if (timer) userInfo.set(notes::kTimer, Value(timer));
        }
        // Posted before the loop runs, so the owner receives the loop it must stop to end this
        // watcher.
        NotificationCenter::defaultCenter().post(notes::WatcherDidStart, Value(), userInfo);
    }

    {
        // The folder is listed by runningWatchedFolders only while run blocks, and the scope's end
        // removes it before the clean-up below.
        RunningWatcher running(pathToWatch);
        loop->run();
    }
    platformLog("Done With CFRunLoopRun inside doInstallTheWatcher... !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");

    // Nothing services them any more: stop the stream's reader and drop the timer.
    if (timer) timer->invalidate();
    stream->invalidate();
}

std::shared_ptr<FileSystemEventStream> my_FSEventStreamCreate(const std::string& path) {
    // An empty path yields null, which doInstallTheWatcherNew treats as a failed create.
    if (path.empty()) return nullptr;
    const FSEventStreamSettings settings = currentStreamSettings();
    FileSystemEventStream::Options options;
    options.latency = settings.latency;
    auto& defaults = UserDefaults::standard();
    const double pollInterval = defaults.doubleForKey(keys::prefWatchPollInterval);
    // A value that is zero or negative keeps the options' default rescan interval and logs that
    // interval.
    if (pollInterval > 0) options.pollInterval = pollInterval;
    else platformLog("my_FSEventStreamCreate: %s is not a positive number of seconds: rescanning every %.1f s",
                     keys::prefWatchPollInterval, options.pollInterval);
    // Polling is forced only when this boolean preference is true.
    options.forcePolling = defaults.boolForKey(keys::prefWatchByPolling);
    // The callback lambda holds its own copy of the path, so every batch reports the folder the
    // stream was made for.
    return FileSystemEventStream::create(
        {path},
        [info = path](FileSystemEventStream& stream, const std::vector<FileSystemEvent>& events) {
            fsevents_callback(stream, info, events.size(), events);
        },
        options);
}

void fsevents_callback(FileSystemEventStream&, const std::string& clientCallBackInfo, std::size_t numEvents,
                       const std::vector<FileSystemEvent>& events) {
    // Stops at the smaller of numEvents and the vector's size, so a larger count never indexes
    // past the vector.
    for (std::size_t i = 0; i < numEvents && i < events.size(); ++i) {
        const std::uint32_t flags = events[i].flags;
        // The dropped-event flags only print a warning to stdout. The event is still posted like
        // any other, and nothing here rescans.
        if (flags & FileSystemEvent::UserDropped) {
            std::fputs("BAD NEWS! We dropped events.\n", stdout);
            std::fputs("Forcing a full rescan.\n", stdout);
            std::fflush(stdout);
        } else if (flags & FileSystemEvent::KernelDropped) {
            std::fputs("REALLY BAD NEWS! The kernel dropped events.\n", stdout);
            std::fputs("Forcing a full rescan.\n", stdout);
            std::fflush(stdout);
        }
        platformLog("=====>>>>  FOUND EVENT Inside fsevents_callback  <<<<<=======");
        // The posted value is the watched folder, not events[i]'s own path, so a batch of three
        // events gives three identical notifications.
        NotificationCenter::defaultCenter().post(notes::WatcherItemChanged, Value(),
                                                 Dictionary{{notes::kWatchPath, Value(clientCallBackInfo)}});
    }
}

void timer_callback(Timer&, FileSystemEventStream* info) {
    // Asks the stream to hand over its held events now instead of after the latency.
    if (info) info->flushAsync();
}

std::vector<std::string> runningWatchedFolders() {
    std::lock_guard lock(gRunningMutex);
    return {gRunning.begin(), gRunning.end()};
}

} // namespace orva
