// The intake queue: every change in the hot folder adds the names of its JPEG
// files to the unprocessed set, and a one-shot timer on the main run loop starts
// the next processing pass.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <vector>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultRepeatSeconds = 30.0;
// Longer intervals are taken as a year: a date that far out cannot overflow.
constexpr double kLongestRepeatSeconds = 365.0 * 24 * 3600;

bool isQueueableName(const std::string& folder, const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    if (!equalsIgnoringCase(pathExtension(name), "jpg")) return false;
    std::error_code error;
    return !fs::is_directory(fs::path(folder) / name, error);
}

bool isSymbolicLink(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_symlink(error);
}

std::string dateText(TimePoint when) { return Value(Date{when}).description(); }

} // namespace

void WatcherNSObjectNew::addNewFilesToNSSetInThread(const Notification& notification) {
    {
        std::lock_guard lock(dataMutex_);
        if (!hasUnprocessedSet_) {
            unprocessedSet_.clear();
            hasUnprocessedSet_ = true;
        }
    }
    const std::string* watchPath = notification.info(notes::kWatchPath).asString();
    platformLog("Inside %s => %s...path = %s", description().c_str(), "addNewFilesToNSSetInThread",
                watchPath ? watchPath->c_str() : "nil");
    setMesgString(std::string("Checking for Files At Path: ") + (watchPath ? *watchPath : "(null)"));

    const auto hotFolder = hotFolderPath();
    if (!watchPath || !hotFolder || !equalsIgnoringCase(*watchPath, *hotFolder)) {
        platformLog("%s->%s... not our watcher path", description().c_str(), "addNewFilesToNSSetInThread");
    } else {
        std::vector<std::string> accepted;
        std::set<std::string> links;
        std::error_code error;
        fs::directory_iterator it(*hotFolder, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::string name = it->path().filename().string();
            if (!isQueueableName(*hotFolder, name)) continue;
            if (isSymbolicLink(*it)) {
                links.insert(std::move(name));
            } else {
                accepted.push_back(std::move(name));
            }
        }
        if (!error) reportSkippedLinks(*hotFolder, links);
        if (error) {
            platformLog("subpathsOfDirectoryAtPath[%s] returned Error: [%s]", hotFolder->c_str(),
                        error.message().c_str());
        } else if (!accepted.empty()) {
            // Under the watcher's lock, so no pass takes its snapshot halfway; the set
            // itself is changed on the main thread while this scan waits.
            std::lock_guard lock(mutex_);
            mainRunLoop()->performAndWait([this, &accepted] {
                std::lock_guard dataLock(dataMutex_);
                unprocessedSet_.insert(accepted.begin(), accepted.end());
            });
        }
    }

    if (notification.info(notes::kDoStartImmediately).boolValue()) {
        timerFireMethod();
    } else {
        scheduleTaskTimer();
    }
}

void WatcherNSObjectNew::reportSkippedLinks(const std::string& folder, const std::set<std::string>& links) {
    std::lock_guard lock(dataMutex_);
    // One line per link while it stays, not one per scan.
    for (const auto& name : links) {
        if (reportedLinks_.insert(name).second)
            platformLog("Inside %s => %s...%s/%s is a symbolic link, not a photo: skipped", description().c_str(),
                        "addNewFilesToNSSetInThread", folder.c_str(), name.c_str());
    }
    std::erase_if(reportedLinks_, [&](const std::string& name) { return !links.contains(name); });
}

void WatcherNSObjectNew::setupTaskTimer() {
    // A running pass sets the timer when it ends; a timer set now would only start
    // a pass that finds the other one running.
    if (_processingNSSet()) return;
    // Nothing queued: the timer goes round quietly, the pass says it was there.
    const bool idle = _unprocessedSet().empty();
    if (!idle) platformLog("Inside %s => %s...", description().c_str(), "setupTaskTimer");
    if (auto existing = _taskTimer(); existing && existing->isValid()) {
        if (!idle)
            platformLog("Inside %s => %s...Existing Timer still active", description().c_str(), "setupTaskTimer");
        setMesgString("Timer In Place to Fire at: " + dateText(existing->fireDate()), idle);
        return;
    }
    double interval = kDefaultRepeatSeconds;
    const Value stored = UserDefaults::standard().objectForKey(keys::prefRepeatTaskInSecs1);
    if (!stored.isNull()) {
        const double seconds = stored.doubleValue();
        if (std::isfinite(seconds) && seconds >= 0) interval = std::min(seconds, kLongestRepeatSeconds);
    }
    const TimePoint fireDate = clock_->now() + secondsDuration(interval);
    setMesgString("Waiting to Scan Again at: " + dateText(fireDate), idle);
    auto timer = Timer::create(fireDate, interval, false, [weak = weak_from_this()](Timer&) {
        if (auto self = weak.lock()) self->timerFireMethod();
    });
    set_taskTimer(timer);
    mainRunLoop()->addTimer(timer);
}

void WatcherNSObjectNew::scheduleTaskTimer() {
    // Held weakly: the main loop keeps what is queued on it, and a watcher let go
    // while its block waits there must not be kept alive by it.
    mainRunLoop()->perform([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->setupTaskTimer();
    });
}

void WatcherNSObjectNew::timerFireMethod() {
    startBackgroundThread("doPeriodicTaskInThread", [self = shared_from_this()] { self->doPeriodicTaskInThread(); });
}

void WatcherNSObjectNew::doPeriodicTaskInThread() {
    processFilesInNSSetInThread();
    scheduleTaskTimer();
    platformLog("Inside %s => %s...Done", description().c_str(), "doPeriodicTaskInThread");
}

void WatcherNSObjectNew::setMesgString(const std::string& text, bool notLogged) {
    Dictionary userInfo{{notes::kIbNSTextField1, Value(text)}};
    if (notLogged) userInfo.set(notes::kNotLogged, Value(true));
    NotificationCenter::defaultCenter().post(notes::UpdateProgressWindowNotification, Value(), std::move(userInfo));
}

} // namespace orva
