/*
 * Loads a property-list preferences file into a user domain layered over registered defaults, and
 * rewrites the whole file atomically after each set. It remembers the file's last-synced contents
 * and stat stamp so that an outside edit can be told apart from its own writes. Such an edit is
 * merged key by key before each write, or when a watched folder reports an event. Reads look in
 * the user values first and then in the registered ones. Merges and writes run under mutex_, and
 * change notifications are posted only after it is released.
 */
#include "platform/UserDefaults.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/FileSystemEventStream.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/Text.h"

namespace orva {

namespace fs = std::filesystem;

namespace {
// A function-local static, created empty on first call; standard() and resetStandard() touch it
// only while holding standardMutex.
std::unique_ptr<UserDefaults>& standardSlot() {
    static std::unique_ptr<UserDefaults> slot;
    return slot;
}
std::mutex standardMutex;
} // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) { load(); }

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    auto& slot = standardSlot();
    // Built lazily on the first call, from the preferences file path, and loaded at once by the
    // constructor.
    if (!slot) slot = std::make_unique<UserDefaults>(paths::preferencesFile());
    return *slot;
}

void UserDefaults::resetStandard(const fs::path& file) {
    std::lock_guard lock(standardMutex);
    standardSlot() = std::make_unique<UserDefaults>(file);
}

// Only string values whose key contains "Path" anywhere and whose text starts with '~' are
// expanded. For example, key "SittingFolderPath" with "~/Photos" goes through paths::expandTilde,
// while "~x" under key "Name" stays as it is. Any other type is returned unchanged.
Value UserDefaults::expandedValue(const std::string& key, const Value& value) {
    const std::string* text = value.asString();
    if (text && key.find("Path") != std::string::npos && !text->empty() && text->front() == '~')
        return Value(paths::expandTilde(*text));
    return value;
}

namespace {
Dictionary expandedValues(const Dictionary& values) {
    Dictionary expanded;
    for (const auto& [key, value] : values) expanded.set(key, UserDefaults::expandedValue(key, value));
    return expanded;
}
} // namespace

// Inode, size, and modification and status-change times in nanoseconds; tv_sec 10 with tv_nsec 5
// gives 10000000005. A file replaced by rename gets a new inode even when size and times match. A
// failed stat gives nullopt, which is read as a removed file.
std::optional<UserDefaults::FileStamp> UserDefaults::stampOfFile() const {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec};
}

// A missing file leaves every domain empty and syncedStamp_ unset.
void UserDefaults::load() {
    std::error_code error;
    if (!fs::exists(file_, error)) return;
    // The stamp is taken before the contents. A write landing between the two leaves an older
    // stamp, so the next comparison differs and the file is read again.
    syncedStamp_ = stampOfFile();
    auto contents = plist::readFile(file_);
    if (contents && contents->isDictionary()) {
        // synced_ keeps the raw file values while user_ holds expanded copies. Later merges
        // compare raw against raw, so an unchanged "~" path is not taken for a change.
        synced_ = *contents->asDictionary();
        user_ = expandedValues(synced_);
        return;
    }
    // Reached when the file is unreadable or its root is not a dictionary.
    keepDamagedFileAside();
}

void UserDefaults::keepDamagedFileAside() {
    // Kept for inspection; the values go on from what the station has.
    std::error_code error;
    std::time_t now = std::time(nullptr);
    char stamp[32];
    // The suffix has the form yyyymmdd-hhmmss in local time; -1, -2 and so on are appended while a
    // file of that name already exists.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    fs::path aside = file_;
    aside += std::string(".corrupt-") + stamp;
    for (int n = 1; fs::exists(aside, error); ++n) {
        aside = file_;
        aside += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
    }
    // A failed rename is recorded in error and reported in the log line; it never throws.
    fs::rename(file_, aside, error);
    platformLog("Preferences file %s is unreadable or malformed; kept aside as %s%s; going on without its values",
                file_.c_str(), aside.c_str(), error ? (" (could not move it: " + error.message() + ")").c_str() : "");
    // With no stamp, whatever file later sits at the path reads as an outside change.
    syncedStamp_.reset();
}

std::vector<std::string> UserDefaults::takeInOutsideChanges(bool beforeWriting) {
    const auto stamp = stampOfFile();
    // Matches when nothing changed since our last read or write, and also when both are absent
    // (the file never existed or its removal was already noted).
    if (stamp == syncedStamp_) return {};
    if (!stamp) {
        // Removed from outside: the station's values stay and are written back at the next change.
        platformLog("Preferences file %s was removed from outside; the station keeps its values", file_.c_str());
        // synced_ is emptied so that a recreated file is compared key by key against nothing, and
        // all its keys count as changed; user_ is left untouched.
        syncedStamp_.reset();
        synced_ = Dictionary{};
        return {};
    }
    auto contents = plist::readFile(file_);
    if (!contents || !contents->isDictionary()) {
        // Perhaps still being written: looked at again at the next event.
        if (beforeWriting) keepDamagedFileAside();
        else platformLog("Preferences file %s changed from outside but cannot be read (yet)", file_.c_str());
        return {};
    }
    const Dictionary theirs = *contents->asDictionary();
    std::vector<std::string> changed;
    // A key is taken in only when the file's value differs from what synced_ held for it. Example:
    // synced {A:1,B:2}, file {A:1,B:3,C:4}: B becomes 3, C is added, A keeps the station's value,
    // and changed is [B, C].
    auto takeIn = [&](const std::string& key) {
        const Value* now = theirs.find(key);
        const Value* before = synced_.find(key);
        // Equality is Value's, so integer 1 and real 1.0 count as unchanged.
        if ((now && before && *now == *before) || (!now && !before)) return;
        // A key present in both dictionaries is visited by both loops; this keeps it to one entry.
        if (std::find(changed.begin(), changed.end(), key) != changed.end()) return;
        if (now) user_.set(key, expandedValue(key, *now));
        else user_.erase(key);
        changed.push_back(key);
    };
    // The first loop catches keys changed or removed in the file, the second catches keys new to
    // it.
    for (const auto& [key, value] : synced_) takeIn(key);
    for (const auto& [key, value] : theirs) takeIn(key);
    synced_ = theirs;
    syncedStamp_ = stamp;
    if (!changed.empty())
        platformLog("Preferences file %s was changed from outside; taken in: %s", file_.c_str(),
                    joinedWithBlanks(changed).c_str());
    return changed;
}

void UserDefaults::save() {
    // On failure synced_ and its stamp stay as they were, so the next check still compares against
    // the file as it was.
    if (!plist::writeFileAtomically(file_, Value(user_))) {
        platformLog("Could not write preferences file %s", file_.c_str());
        return;
    }
    synced_ = user_;
    // Restamped after our own write, so that write is not later taken for an outside change.
    syncedStamp_ = stampOfFile();
}

bool UserDefaults::reloadIfChangedOnDisk() {
    std::vector<std::string> changed;
    {
        // The lock is released before posting, so observers may call back into the store.
        std::lock_guard lock(mutex_);
        changed = takeInOutsideChanges(false);
    }
    for (const auto& key : changed) NotificationCenter::defaultCenter().post(kDidChangeNotification, {}, Dictionary{{"key", key}});
    return !changed.empty();
}

void UserDefaults::watchFile(const std::shared_ptr<RunLoop>& loop) {
    std::error_code error;
    // The parent folder is created and followed rather than the file itself. Any event in it leads
    // to a reload check, which the stamp comparison filters.
    fs::create_directories(file_.parent_path(), error);
    auto stream = FileSystemEventStream::create(
        {file_.parent_path().string()}, [this](FileSystemEventStream&, const std::vector<FileSystemEvent>&) { reloadIfChangedOnDisk(); });
    stream->scheduleWithRunLoop(loop);
    if (!stream->start()) {
        platformLog("Preferences file %s is not followed: outside changes are taken in at the next change only",
                    file_.c_str());
        return;
    }
    std::lock_guard lock(mutex_);
    // Kept under the lock to keep the stream alive; if it fails to start, the stream is dropped.
    fileWatch_ = std::move(stream);
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    // Registered values are expanded like stored ones, replace earlier registrations of the same
    // key, and are never written to the file.
    for (const auto& [key, value] : defaults) registered_.set(key, expandedValue(key, value));
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // Missing from both domains gives the null value from Dictionary::get.
    if (const Value* value = user_.find(key)) return *value;
    return registered_.get(key);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const { return objectForKey(key).integerValue(); }
double UserDefaults::doubleForKey(const std::string& key) const { return objectForKey(key).doubleValue(); }

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    return objectForKey(key).stringValue();
}

std::optional<Array> UserDefaults::arrayForKey(const std::string& key) const {
    Value value = objectForKey(key);
    // No coercion: a value of another type reads as nullopt.
    if (auto array = value.asArray()) return *array;
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    Value value = objectForKey(key);
    if (auto dictionary = value.asDictionary()) return *dictionary;
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
    Value value = objectForKey(key);
    if (auto data = value.asData()) return *data;
    return std::nullopt;
}

std::optional<Date> UserDefaults::dateForKey(const std::string& key) const {
    Value value = objectForKey(key);
    if (auto date = value.asDate()) return *date;
    return std::nullopt;
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        // An outside change first, so that this value wins over it for its key.
        changed = takeInOutsideChanges(true);
        // A null value removes the key, and so does an Object, which the file cannot hold.
        if (value.isNull() || value.isObject()) user_.erase(key);
        else user_.set(key, expandedValue(key, value));
        save();
    }
    // The set key is always announced, even when its value did not change.
    changed.push_back(key);
    for (const auto& changedKey : changed)
        NotificationCenter::defaultCenter().post(kDidChangeNotification, {}, Dictionary{{"key", changedKey}});
}

Dictionary UserDefaults::persistentDomain() const {
    std::lock_guard lock(mutex_);
    // Returned by value, so the caller's copy is unaffected by later changes.
    return user_;
}

} // namespace orva
