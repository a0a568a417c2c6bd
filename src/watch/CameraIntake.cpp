// Camera intake: every complete JPEG in a camera folder moves into the hot folder
// under the camera's next number, and the number survives restarts.
//
// A photo is never lost and never arrives twice, whenever the process is killed.
// Each file goes through these steps, and a sweep first finishes whatever a killed
// sweep left behind:
//   1. the next number is stored (a number is never handed out twice; a kill here
//      costs one unused number, nothing more);
//   2. a journal entry names the source and its staged copy;
//   3. the file is copied to a hidden staged name in the hot folder (copies are
//      linked into place whole, so the staged file is complete or absent) and the
//      copy is compared with the source;
//   4. the source is removed from the camera folder;
//   5. the staged copy is renamed to its number (never over an existing file), and
//      only now the processing watcher sees it;
//   6. the journal entry is cleared.
// A staged copy exists only once it is complete, and it is made visible only after
// the source is gone, so a restart that finds the source but no staged copy knows
// the copy never happened.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "support/DiskGuard.h"
#include "ui/AlertBroker.h"
#include "watch/CameraCounter.h"
#include "watch/CameraFolderConflict.h"
#include "watch/IntakeJournal.h"
#include "watch/WatcherNSObject.h"
#include "watch/WatchThread.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// Suffixes tried when the number's name is taken in the hot folder.
constexpr int kMaxSuffix = 99;
// Seconds between looks at a camera folder while a disk the station writes to is full.
constexpr double kDiskFullRetrySeconds = 5;

bool isCandidateName(const std::string& name) {
    return !name.empty() && name.front() != '.' && equalsIgnoringCase(pathExtension(name), "jpg");
}

bool existsAsAnything(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The name number (+ "_suffix") + ".JPG", as the hot folder receives it.
std::string numberedName(std::int64_t number, int suffix) {
    std::string name = std::to_string(number);
    if (suffix > 0) name += "_" + std::to_string(suffix);
    return name + ".JPG";
}

// Hidden, so the processing watcher (which skips dot files) never queues it.
std::string stagedName(int camera, std::int64_t number) {
    return ".orva-camera" + std::to_string(camera) + "-" + std::to_string(number) + ".JPG";
}

// Renames the staged copy to the first free name of number, number_1 ... number_99.
std::optional<std::string> publishStaged(const std::string& staged, const std::string& hotFolder, std::int64_t number) {
    for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
        const std::string dest = hotFolder + "/" + numberedName(number, suffix);
        std::error_code error = files::moveFile(staged, dest);
        if (!error) return dest;
        if (error.value() != EEXIST) {
            platformLog("Error = : [%s] (%s)", error.message().c_str(), dest.c_str());
            return std::nullopt;
        }
        // Every name tried and taken is logged, the number's own and each suffix.
        if (suffix == 0) {
            platformLog("File Already Exists???");
        } else {
            platformLog("Error2 = : [%s] (%s)", error.message().c_str(), dest.c_str());
        }
    }
    platformLog("Error = : [all names of %lld are taken in %s; the copy waits as %s]",
                static_cast<long long>(number), hotFolder.c_str(), staged.c_str());
    return std::nullopt;
}

// "17" from ".orva-camera2-17.JPG" of camera 2.
std::optional<std::int64_t> numberOfStagedName(int camera, const std::string& name) {
    const std::string prefix = ".orva-camera" + std::to_string(camera) + "-";
    const std::string suffix = ".JPG";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    try {
        return std::stoll(digits);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Removes the camera's copy once the hot folder holds the same bytes. Answers
// whether the source is gone; a source that stays is remembered as delivered.
bool removeDeliveredSource(IntakeJournal& journal, const std::string& source, const std::string& copy) {
    std::error_code error;
    const bool same = files::sameContents(source, copy, error);
    if (!same) {
        platformLog("Error = : [%s differs from its copy %s%s%s]", source.c_str(), copy.c_str(),
                    error ? ": " : "", error ? error.message().c_str() : "");
        return false;
    }
    if (::unlink(source.c_str()) == 0 || errno == ENOENT) return true;
    const std::error_code removeError(errno, std::generic_category());
    platformLog("Error = : [%s] (%s)", removeError.message().c_str(), source.c_str());
    if (auto signature = signatureOf(source)) journal.addKept(source, *signature);
    return false;
}

// Finishes what a killed sweep left: a staged copy is made visible (after its
// source is removed); a journal entry without a staged copy is a copy that
// never happened, and its source is simply taken again.
void recoverInterruptedDeliveries(int camera, IntakeJournal& journal, const std::string& hotFolder) {
    std::string pendingStaged;
    if (const auto& pending = journal.pending()) {
        const std::string source = pending->get("source").stringValue().value_or("");
        const std::string staged = pending->get("staged").stringValue().value_or("");
        const std::int64_t number = pending->get("number").integerValue();
        pendingStaged = staged;
        if (!staged.empty() && existsAsAnything(staged)) {
            platformLog("Camera %i: finishing the delivery of %s (staged as %s)", camera, source.c_str(),
                        staged.c_str());
            auto now = signatureOf(source);
            if (now && *now == signatureFrom(*pending)) removeDeliveredSource(journal, source, staged);
            const std::string folder = fs::path(staged).parent_path().string();
            if (auto dest = publishStaged(staged, folder, number)) {
                platformLog("c FileName is: [%s]...\n\n dest Path = %s", source.c_str(), dest->c_str());
                journal.setPending(std::nullopt);
            }
        } else {
            journal.setPending(std::nullopt);
        }
    }
    // Staged copies without a journal entry (the journal was removed by hand):
    // made visible as well, so that no photo stays hidden.
    std::error_code error;
    for (fs::directory_iterator it(hotFolder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        auto number = numberOfStagedName(camera, name);
        if (!number || it->path().string() == pendingStaged) continue;
        platformLog("Camera %i: making the leftover staged copy %s visible", camera, name.c_str());
        publishStaged(it->path().string(), hotFolder, *number);
    }
}

struct SweepItem {
    std::string relative;
    std::string source;
};

} // namespace

void WatcherNSObject::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(handlesMutex_);
    clock_ = std::move(clock);
}

std::shared_ptr<Clock> WatcherNSObject::clock() const {
    std::lock_guard lock(handlesMutex_);
    return clock_ ? clock_ : Clock::shared();
}

void WatcherNSObject::setMainRunLoop(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(handlesMutex_);
    mainLoop_ = std::move(loop);
}

std::shared_ptr<RunLoop> WatcherNSObject::mainRunLoop() const {
    std::lock_guard lock(handlesMutex_);
    return mainLoop_ ? mainLoop_ : RunLoop::main();
}

void WatcherNSObject::setupObservers() {
    platformLog("Inside %s => %s...", description().c_str(), "setupObservers");
    if (observersRegistered_.exchange(true)) return;
    auto& center = NotificationCenter::defaultCenter();
    auto self = shared_from_this();
    // The centre keeps the owner alive while it delivers, so the raw pointer is safe.
    WatcherNSObject* raw = this;
    const std::pair<const char*, void (WatcherNSObject::*)(const Notification&)> table[] = {
        {notes::WatcherDoStart, &WatcherNSObject::handleWatcherDoStartNotification},
        {notes::WatcherDoStop, &WatcherNSObject::handleWatcherDoStopNotification},
        {notes::WatcherDoStopAll, &WatcherNSObject::handleWatcherDoStopAllNotification},
        {notes::WatcherDoStartAll, &WatcherNSObject::handleWatcherDoStartAllNotification},
        {notes::WatcherDidStart, &WatcherNSObject::handleWatcherStartedNotification},
        {notes::WatcherItemChanged, &WatcherNSObject::handleFoundNewFile},
        {notes::WatcherDoPollFolder, &WatcherNSObject::handleWatcherDoPollFolderNotification},
    };
    for (const auto& [name, handler] : table)
        center.addObserver(self, name, [raw, handler](const Notification& n) { (raw->*handler)(n); });
    center.addObserver(self, UserDefaults::kDidChangeNotification,
                       [raw](const Notification& n) { raw->handlePreferenceChange(n); });
    reconcileStartingNumber();
}

void WatcherNSObject::handlePreferenceChange(const Notification& notification) {
    const std::string* key = notification.info("key").asString();
    if (!key) return;
    // The record follows every sane value the counter is given, the user's included.
    if (*key == keys::prefStartingNoCamera(index_)) {
        if (!counter_) return;
        if (auto next = CameraCounter::saneValue(UserDefaults::standard().objectForKey(*key))) counter_->record(*next);
        return;
    }
    // A folder set anew is checked at once against the folders the station writes into.
    const bool ownFolder = *key == keys::prefCameraFolderPath(index_);
    if (!ownFolder && *key != keys::prefSittingFolderPath && *key != keys::prefDuplicateToFolder1Path &&
        *key != keys::prefDuplicateToFolder2Path && *key != keys::prefForWebUploadFolderPath)
        return;
    mainRunLoop()->perform([weak = weak_from_this(), ownFolder] {
        auto self = weak.lock();
        if (!self) return;
        auto& defaults = UserDefaults::standard();
        if (!defaults.boolForKey(keys::prefAppAllowedToRun) ||
            !defaults.boolForKey(keys::prefCameraFolderPathEnable(self->index_)))
            return;
        const auto path = defaults.stringForKey(keys::prefCameraFolderPath(self->index_));
        const bool clashes = path && cameraFolderConflict(*path).has_value();
        bool refused = false;
        {
            std::lock_guard lock(self->handlesMutex_);
            refused = !self->refusal_.empty();
        }
        if (ownFolder || clashes != refused) self->setupWatcher();
    });
}

bool WatcherNSObject::refuseConflictingFolder(const std::string& path) {
    const auto conflict = cameraFolderConflict(path);
    if (!conflict) {
        std::lock_guard lock(handlesMutex_);
        refusal_.clear();
        return false;
    }
    const std::string camera = std::to_string(index_);
    const std::string text = "The folder of camera " + camera + ":\n\"" + path + "\"\n" + conflict->relation + " the " +
                             conflict->otherLabel + ":\n\"" + conflict->otherPath +
                             "\"\n\nPhotos taken from it would come back into it and be numbered again, for ever, so "
                             "it is not watched.\nPlease choose another folder for camera " +
                             camera + ".\n\n";
    platformLog("%s => %s...REFUSED: camera folder %s %s the %s %s", description().c_str(), "setupWatcher",
                path.c_str(), conflict->relation.c_str(), conflict->otherLabel.c_str(), conflict->otherPath.c_str());
    bool isNew = false;
    {
        std::lock_guard lock(handlesMutex_);
        isNew = refusal_ != text;
        refusal_ = text;
    }
    // Shown once for each clash, never waited for.
    if (isNew) AlertBroker::shared().showAlert("Camera " + camera + " Folder Refused", text, {"Close"});
    return true;
}

void WatcherNSObject::reconcileStartingNumber() {
    if (!counter_) return;
    auto& defaults = UserDefaults::standard();
    const std::string key = keys::prefStartingNoCamera(index_);
    const Value stored = defaults.objectForKey(key);
    const std::int64_t next = counter_->reconcile(stored);
    if (CameraCounter::saneValue(stored) != next && !(stored.isNull() && next == 0)) defaults.setInteger(next, key);
    counter_->record(next);
}

void WatcherNSObject::setupWatcher() {
    platformLog("Inside %s => %s...", description().c_str(), "setupWatcher");
    unloadWatcher();
    auto& defaults = UserDefaults::standard();
    if (!defaults.boolForKey(keys::prefAppAllowedToRun)) return;
    const int camera = index_;
    const auto pathToWatch =
        folderToWatch(defaults.boolForKey(keys::prefCameraFolderPathEnable(camera)), keys::prefCameraFolderPath(camera),
                      keys::prefCameraFolderPathAliasDataIsValid(camera));
    if (!pathToWatch || refuseConflictingFolder(*pathToWatch)) return;

    const Dictionary request{{notes::kPathToWatch, Value(*pathToWatch)},
                             {notes::kWatchPath, Value(keys::prefCameraFolderPath(camera))},
                             {notes::kIndex, Value(camera)}};
    const std::string owner = description();
    // Held while the thread starts, so its "WatcherDidStart" finds it recorded here.
    std::lock_guard lock(handlesMutex_);
    watchThread_ = WatchThread::start(request, owner);
}

void WatcherNSObject::unloadWatcher() {
    stopLookingForFolder();
    std::shared_ptr<WatchThread> watch;
    std::shared_ptr<RunLoop> loop;
    std::shared_ptr<Timer> retry;
    {
        std::lock_guard lock(handlesMutex_);
        watch = std::move(watchThread_);
        watchThread_.reset();
        loop = std::move(runLoop_);
        runLoop_.reset();
        flushTimer_.reset();
        streamRef_.reset();
        retry = std::move(retryTimer_);
        retryTimer_.reset();
    }
    if (retry) retry->invalidate();
    if (loop || watch) {
        platformLog("Trying to Stop myLoop[%i]........", static_cast<int>(index_));
        if (loop) loop->stop();
    } else {
        platformLog("Inside %s => %s...myRunLoop[%i] is NIL....", description().c_str(), "unloadWatcher",
                    static_cast<int>(index_));
    }
    if (watch) watch->stop();
    NotificationCenter::defaultCenter().post(notes::WatcherDidStop, Value(),
                                             Dictionary{{notes::kWatcherObj, Value(shared_from_this())}});
}

void WatcherNSObject::handleWatcherDoStartNotification(const Notification& notification) {
    const auto requested = notification.info(notes::kIndex).integerValue();
    if (requested != index_) {
        platformLog("%s->%s...self._index[%i] != userInfoIndex[%i]", description().c_str(),
                    "handleWatcherDoStartNotification", static_cast<int>(index_), static_cast<int>(requested));
        return;
    }
    setupWatcher();
}

void WatcherNSObject::handleWatcherDoStopNotification(const Notification& notification) {
    const auto requested = notification.info(notes::kIndex).integerValue();
    if (requested != index_) {
        platformLog("%s->%s...self._index[%i] != userInfoIndex[%i]", description().c_str(),
                    "handleWatcherDoStopNotification", static_cast<int>(index_), static_cast<int>(requested));
        return;
    }
    unloadWatcher();
}

void WatcherNSObject::handleWatcherStartedNotification(const Notification& notification) {
    auto carrier = notification.info(notes::kWatcherObj).asObjectOf<WatcherNSObject>();
    bool taken = false;
    if (carrier && carrier.get() != this && carrier->_index() == index_) {
        // Read before taking this watcher's lock: the carrier has a lock of its own.
        auto whichPath = carrier->_whichPath();
        auto stream = carrier->_streamRef();
        auto loop = carrier->_CFRunLoopRef();
        auto timer = carrier->_CFRunLoopTimerRef();
        std::lock_guard lock(handlesMutex_);
        // Only the thread this watcher started: a record of an older thread of the
        // same camera is not ours any more.
        if (watchThread_ && watchThread_->isCurrentThread()) {
            whichPath_ = std::move(whichPath);
            streamRef_ = std::move(stream);
            runLoop_ = std::move(loop);
            flushTimer_ = std::move(timer);
            taken = true;
        }
    }
    if (!taken)
        platformLog("%s->%s...values NOT taken from %s", description().c_str(), "handleWatcherStartedNotification",
                    carrier ? carrier->description().c_str() : "(null)");
}

void WatcherNSObject::handleWatcherDoPollFolderNotification(const Notification&) {
    platformLog("Inside %s => %s...", description().c_str(), "handleWatcherDoPollFolderNotification");
    auto& defaults = UserDefaults::standard();
    // A switched-off camera folder is left alone, polls included.
    if (!defaults.boolForKey(keys::prefAppAllowedToRun) ||
        !defaults.boolForKey(keys::prefCameraFolderPathEnable(index_))) {
        platformLog("%s => %s...NOT Enabled...", description().c_str(), "handleWatcherDoPollFolderNotification");
        return;
    }
    auto path = defaults.stringForKey(keys::prefCameraFolderPath(index_));
    if (!path || path->empty()) return;
    const Notification change{notes::WatcherItemChanged, Value(), Dictionary{{notes::kWatchPath, Value(*path)}}};
    // The sweep runs on the watch thread, as for every change: the poster (the
    // main thread) never waits for a sweep, and stopping the watcher stops it.
    std::shared_ptr<WatchThread> watch;
    {
        std::lock_guard lock(handlesMutex_);
        watch = watchThread_;
    }
    if (auto watchLoop = watch ? watch->loop() : nullptr) {
        watchLoop->perform([weak = weak_from_this(), change] {
            if (auto self = weak.lock()) self->handleFoundNewFile(change);
        });
        return;
    }
    handleFoundNewFile(change);
}

std::int64_t WatcherNSObject::getStartingNumberFromPath(const std::string& folderPath) const {
    auto& defaults = UserDefaults::standard();
    auto cameraPath = defaults.stringForKey(keys::prefCameraFolderPath(index_));
    if (!cameraPath || !equalsIgnoringCase(*cameraPath, folderPath)) return 0;
    const Value stored = defaults.objectForKey(keys::prefStartingNoCamera(index_));
    if (auto number = CameraCounter::saneValue(stored)) return *number;
    if (stored.isNull() || !counter_) return 0;
    // Never wrapped or taken as it is: the record stands in (the sweep stores it back).
    return counter_->reconcile(stored);
}

void WatcherNSObject::setNewStartingNumberWithPath(const std::string& folderPath, std::int64_t total) {
    auto& defaults = UserDefaults::standard();
    auto cameraPath = defaults.stringForKey(keys::prefCameraFolderPath(index_));
    if (!cameraPath || !equalsIgnoringCase(*cameraPath, folderPath)) return;
    if (counter_) counter_->record(total);
    if (defaults.objectForKey(keys::prefStartingNoCamera(index_)).isInteger() &&
        defaults.integerForKey(keys::prefStartingNoCamera(index_)) == total)
        return;
    defaults.setInteger(total, keys::prefStartingNoCamera(index_));
}

void WatcherNSObject::scheduleRetrySweep(const std::string& watchPath, TimePoint when) {
    // On the watch thread the sweep looks again on the watch thread's loop; a sweep
    // elsewhere (a poll) looks again on the main loop.
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(handlesMutex_);
        if (watchThread_ && watchThread_->isCurrentThread()) loop = watchThread_->loop();
        if (retryTimer_ && retryTimer_->isValid() && retryTimer_->fireDate() <= when) return;
        if (retryTimer_) retryTimer_->invalidate();
    }
    if (!loop) loop = mainRunLoop();
    std::weak_ptr<WatcherNSObject> weak = weak_from_this();
    auto timer = Timer::create(when, 0, false, [weak, watchPath](Timer&) {
        if (auto self = weak.lock())
            self->handleFoundNewFile(
                Notification{notes::WatcherItemChanged, Value(), Dictionary{{notes::kWatchPath, Value(watchPath)}}});
    });
    {
        std::lock_guard lock(handlesMutex_);
        retryTimer_ = timer;
    }
    loop->addTimer(timer);
}

void WatcherNSObject::handleFoundNewFile(const Notification& notification) {
    // Only this camera's folder. Another folder's message must never hold the
    // sweep flag: this camera's own change, arriving meanwhile, would be lost behind it.
    const std::string* watchPath = notification.info(notes::kWatchPath).asString();
    const auto cameraPath = UserDefaults::standard().stringForKey(keys::prefCameraFolderPath(index_));
    if (!watchPath || !cameraPath || !equalsIgnoringCase(*watchPath, *cameraPath)) return;
    if (restartIfFolderGone(*watchPath)) return;
    // Asked for before the flag is looked at, so a running sweep that is just
    // finishing still sees it: a change during a sweep always brings one more.
    sweepAgain_ = true;
    while (true) {
        if (insideFoundItemLoop_.exchange(true)) {
            platformLog("%s->%s...self._insideFoundItemLoop is TRUE...", description().c_str(), "handleFoundNewFile");
            return;
        }
        while (!RunLoop::current()->isStopRequested() && sweepAgain_.exchange(false)) sweepCameraFolder(*watchPath);
        insideFoundItemLoop_ = false;
        // A change that came between the last look and the clearing of the flag.
        if (!sweepAgain_.load() || RunLoop::current()->isStopRequested()) return;
    }
}

void WatcherNSObject::sweepCameraFolder(const std::string& watchPath) {
    const int camera = index_;
    auto& defaults = UserDefaults::standard();
    const auto cameraPath = defaults.stringForKey(keys::prefCameraFolderPath(camera));
    if (!cameraPath || !equalsIgnoringCase(watchPath, *cameraPath)) return;

    NotificationCenter::defaultCenter().post(
        notes::UpdateProgressWindowNotification, Value(),
        Dictionary{{notes::kIbNSTextField1, Value("Checking Folder: " + watchPath)}});

    std::int64_t number = getStartingNumberFromPath(watchPath);
    auto hotFolder = defaults.stringForKey(keys::prefSittingFolderPath);
    if (!hotFolder || hotFolder->empty()) {
        platformLog("%s->%s...no hot folder path: nothing is copied", description().c_str(), "handleFoundNewFile");
        return;
    }
    if (!files::isDirectory(*hotFolder)) {
        platformLog("%s->%s...the hot folder is missing: nothing is copied (%s)", description().c_str(),
                    "handleFoundNewFile", hotFolder->c_str());
        return;
    }

    IntakeJournal journal(camera);
    recoverInterruptedDeliveries(camera, journal, *hotFolder);
    journal.pruneKept();

    // Every item below the folder, sub-folders included; sorted by path so that
    // photos are numbered in the order of their names.
    std::vector<SweepItem> items;
    {
        std::error_code error;
        const fs::path hotFolderPath = fs::path(*hotFolder).lexically_normal();
        fs::recursive_directory_iterator it(watchPath, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code typeError;
            if (it->is_directory(typeError)) {
                // Hidden folders hold a card's trash and indexes, not new photos; and a
                // hot folder inside the camera folder must never be taken from.
                const std::string folderName = it->path().filename().string();
                if ((!folderName.empty() && folderName.front() == '.') ||
                    it->path().lexically_normal() == hotFolderPath)
                    it.disable_recursion_pending();
                continue;
            }
            const std::string relative = it->path().lexically_relative(watchPath).string();
            items.push_back({relative, watchPath + "/" + relative});
        }
        if (error) {
            platformLog("contentsOfDirectoryAtPath[%s] returned Error: [%s]", watchPath.c_str(),
                        error.message().c_str());
            return;
        }
    }
    std::sort(items.begin(), items.end(), [](const SweepItem& a, const SweepItem& b) { return a.relative < b.relative; });
    {
        std::set<std::string> listed;
        for (const auto& item : items) listed.insert(item.source);
        readiness_.keepOnly(listed);
    }

    const double delay = defaults.doubleForKey(keys::prefDelayBeforeReadingFile);
    std::optional<TimePoint> nextLook;

    for (const auto& item : items) {
        // A watcher being stopped ends its sweep between two files; the rest waits
        // for the next sweep.
        if (RunLoop::current()->isStopRequested()) {
            platformLog("%s->%s...the watcher is stopping: the sweep ends here", description().c_str(),
                        "handleFoundNewFile");
            break;
        }
        const std::string name = fs::path(item.relative).filename().string();
        if (!isCandidateName(name)) continue;
        auto signature = signatureOf(item.source);
        if (!signature) continue;  // a folder named x.jpg, or gone meanwhile
        if (journal.isKept(item.source, *signature)) continue;

        // Rested: nothing has written to it for the settle delay.
        const TimePoint now = clock()->now();
        const auto readyAt = readiness_.restedAt(item.source, delay, now);
        if (!readyAt) continue;
        if (now < *readyAt) {
            if (!nextLook || *readyAt < *nextLook) nextLook = *readyAt;
            continue;
        }
        // Complete: the whole file decodes. One still being written fails here, and
        // the change its completion makes brings another sweep.
        if (!readiness_.isWhole(item.source)) continue;
        // A full disk stops the intake; no change may come when space is freed, so look again later.
        if (!DiskGuard::shared().roomForPhoto(item.source, "Camera " + std::to_string(camera))) {
            const TimePoint retry = now + secondsDuration(kDiskFullRetrySeconds);
            if (!nextLook || retry < *nextLook) nextLook = retry;
            break;
        }

        // The first free name of the number, or of its suffixes.
        int suffix = 0;
        while (suffix <= kMaxSuffix && existsAsAnything(*hotFolder + "/" + numberedName(number, suffix))) ++suffix;
        if (suffix > kMaxSuffix) {
            platformLog("Error = : [all names of %lld are taken in %s]", static_cast<long long>(number),
                        hotFolder->c_str());
            continue;
        }

        const std::string staged = *hotFolder + "/" + stagedName(camera, number);
        if (existsAsAnything(staged)) {
            // A copy of this number still waits for a free name: never touched here.
            platformLog("Error = : [%s is still waiting for a name]", staged.c_str());
            continue;
        }
        // Stored before the copy exists: a number is never handed out twice.
        setNewStartingNumberWithPath(watchPath, number + 1);
        Dictionary pending = journalEntryFor(item.source, *signature);
        pending.set("staged", Value(staged));
        pending.set("number", Value(static_cast<long long>(number)));
        auto giveNumberBack = [&] {
            journal.setPending(std::nullopt);
            setNewStartingNumberWithPath(watchPath, number);
        };
        if (!journal.setPending(pending)) {
            platformLog("Error = : [cannot write the intake journal of camera %i]", camera);
            giveNumberBack();
            continue;
        }
        if (std::error_code error = files::copyFile(item.source, staged, readiness_.wholeSignature(item.source))) {
            platformLog("Error = : [%s] (%s)", error.message().c_str(), item.source.c_str());
            giveNumberBack();
            continue;
        }
        std::error_code compareError;
        if (!files::sameContents(item.source, staged, compareError)) {
            // Changed while it was copied: taken again once it rests.
            platformLog("Error = : [%s changed while it was copied]", item.source.c_str());
            ::unlink(staged.c_str());
            giveNumberBack();
            continue;
        }

        removeDeliveredSource(journal, item.source, staged);
        auto dest = publishStaged(staged, *hotFolder, number);
        platformLog("c FileName is: [%s]...\n\n dest Path = %s", item.relative.c_str(),
                    dest ? dest->c_str() : staged.c_str());
        // A copy that could not be named yet stays staged and journaled; the next
        // sweep names it. Either way the number is used.
        if (dest) journal.setPending(std::nullopt);
        ++number;
    }

    setNewStartingNumberWithPath(watchPath, number);
    if (nextLook) scheduleRetrySweep(watchPath, *nextLook);
}

} // namespace orva
