#include "platform/UserDefaults.h"

#include <chrono>
#include <ctime>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

namespace orva {

namespace fs = std::filesystem;

namespace {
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
    if (!slot) slot = std::make_unique<UserDefaults>(paths::preferencesFile());
    return *slot;
}

void UserDefaults::resetStandard(const fs::path& file) {
    std::lock_guard lock(standardMutex);
    standardSlot() = std::make_unique<UserDefaults>(file);
}

std::optional<UserDefaults::FileStamp> UserDefaults::currentStamp() const {
    std::error_code error;
    FileStamp stamp;
    stamp.size = fs::file_size(file_, error);
    if (error) return std::nullopt;
    stamp.modified = fs::last_write_time(file_, error);
    if (error) return std::nullopt;
    return stamp;
}

void UserDefaults::load() {
    std::error_code error;
    if (!fs::exists(file_, error)) return;
    seen_ = currentStamp();
    auto contents = plist::readFile(file_);
    if (contents && contents->isDictionary()) {
        user_ = *contents->asDictionary();
        return;
    }
    // Keep the damaged file for inspection and start from the factory defaults.
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    fs::path aside = file_;
    aside += std::string(".corrupt-") + stamp;
    for (int n = 1; fs::exists(aside, error); ++n) {
        aside = file_;
        aside += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
    }
    fs::rename(file_, aside, error);
    platformLog("Preferences file %s is unreadable or malformed; kept aside as %s%s; starting on the factory defaults",
                file_.c_str(), aside.c_str(), error ? (" (could not move it: " + error.message() + ")").c_str() : "");
}

void UserDefaults::save() {
    if (!plist::writeFileAtomically(file_, Value(user_))) {
        platformLog("Could not write preferences file %s", file_.c_str());
    }
    seen_ = currentStamp();
}

bool UserDefaults::reloadIfChangedOnDisk() {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        const auto stamp = currentStamp();
        if (!stamp || stamp == seen_) return false;
        auto contents = plist::readFile(file_);
        // A half-written or broken file is looked at again at the next change.
        if (!contents || !contents->isDictionary()) return false;
        seen_ = stamp;
        const Dictionary& fresh = *contents->asDictionary();
        for (const auto& [key, value] : fresh)
            if (user_.get(key) != value) changed.push_back(key);
        for (const auto& [key, value] : user_)
            if (!fresh.contains(key)) changed.push_back(key);
        user_ = fresh;
    }
    if (!changed.empty()) platformLog("Preferences file changed on disk: %zu keys", changed.size());
    for (const auto& key : changed)
        NotificationCenter::defaultCenter().post(kDidChangeNotification, {}, Dictionary{{"key", key}});
    return true;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) registered_.set(key, value);
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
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
    {
        std::lock_guard lock(mutex_);
        if (value.isNull() || value.isObject()) user_.erase(key);
        else user_.set(key, value);
        save();
    }
    NotificationCenter::defaultCenter().post(kDidChangeNotification, {}, Dictionary{{"key", key}});
}

Dictionary UserDefaults::persistentDomain() const {
    std::lock_guard lock(mutex_);
    return user_;
}

} // namespace orva
