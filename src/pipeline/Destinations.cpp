// Destination folders: the folder settings, their daily sub-folders named by the
// user's date formats (the day turns at 03:00), creation on demand, and the check
// that a destination is reachable, re-mounting its volume through the alias record.
#include <filesystem>
#include <string>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/MyAliasKit.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> stringEntry(const Dictionary& dictionary, const char* key) {
    const std::string* value = dictionary.get(key).asString();
    if (!value || value->empty()) return std::nullopt;
    return *value;
}

std::optional<std::string> pathSetting(const std::string& key) {
    auto path = UserDefaults::standard().stringForKey(key);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

} // namespace

std::string computeCurrentDaysFolderString2(std::int16_t hours, std::int16_t minutes, const Clock& clock) {
    const TimePoint day = clock.now() - secondsDuration(hours * 3600.0 + minutes * 60.0);
    // A fixed file-name stamp: the same digits and calendar whatever the user's locale.
    DateFormatter formatter("yyyy-MM-dd");
    formatter.setLocale("en_US_POSIX");
    return formatter.stringFromDate(day).value_or("");
}

std::string getTodaysDateAsString(const Clock& clock) { return computeCurrentDaysFolderString2(3, 0, clock); }

std::optional<std::string> WatcherNSObjectNew::getDailyFolderName(const std::string& formatKey) const {
    const Value stored = UserDefaults::standard().objectForKey(formatKey);
    if (stored.isNull()) return std::nullopt;
    const std::string* pattern = stored.asString();
    if (!pattern) {
        platformLog("Inside %s => %s...the date format under %s is not text: %s", description().c_str(),
                    "getDailyFolderName", formatKey.c_str(), stored.description().c_str());
        return std::nullopt;
    }
    DateFormatter formatter(*pattern);
    auto name = formatter.stringFromDate(clock_->now() - secondsDuration(kDayOffsetSeconds));
    if (!name) {
        platformLog("Inside %s => %s...unable to format the date with [%s]", description().c_str(),
                    "getDailyFolderName", pattern->c_str());
        return std::nullopt;
    }
    // A folder name cannot hold "/".
    for (char& c : *name) {
        if (c == '/') c = ':';
    }
    // Neither may it climb out of the destination.
    if (*name == "." || *name == "..") {
        platformLog("Inside %s => %s...the date format [%s] gives no usable folder name [%s]", description().c_str(),
                    "getDailyFolderName", pattern->c_str(), name->c_str());
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> WatcherNSObjectNew::getDailyFolderName() const {
    return getDailyFolderName(keys::prefDailyFolderDateFormat);
}

std::optional<std::string> WatcherNSObjectNew::getDuplicateFolderPath(const std::string& pathKey,
                                                                      const std::string& formatKey) {
    auto base = pathSetting(pathKey);
    if (!base) return std::nullopt;
    // Only the day's folder is made here. Recreating a missing destination would put
    // photos on the local disk under the mount point of a server volume that is gone,
    // where the volume hides them once it is back.
    if (!files::isDirectory(*base)) {
        platformLog("Inside %s => %s...the destination folder [%s] is missing; not creating it", description().c_str(),
                    "getDuplicateFolderPath", base->c_str());
        return std::nullopt;
    }
    std::string path = *base;
    if (auto day = getDailyFolderName(formatKey); day && !day->empty()) path = (fs::path(path) / *day).string();
    std::error_code error;
    fs::create_directory(path, error);
    if (error || !files::isDirectory(path)) {
        platformLog("Inside %s => %s...unable to create the folder [%s]: %s", description().c_str(),
                    "getDuplicateFolderPath", path.c_str(),
                    error ? error.message().c_str() : "something else holds the name");
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> WatcherNSObjectNew::getDuplicateFolderPath() {
    return getDuplicateFolderPath(keys::prefDuplicateToFolder1Path, keys::prefDailyFolderDateFormat);
}

std::optional<std::string> WatcherNSObjectNew::getWebFolderPath() {
    // The web upload folder follows the primary destination's daily format.
    return getDuplicateFolderPath(keys::prefForWebUploadFolderPath, keys::prefDailyFolderDateFormat);
}

std::optional<std::string> WatcherNSObjectNew::isValidFolderPathKey(const std::string& pathKey) const {
    if (pathKey.empty()) {
        platformLog("Inside %s => %s...no destination key was passed", description().c_str(), "isValidFolderPathKey");
        return std::nullopt;
    }
    auto path = pathSetting(pathKey);
    if (!path) {
        platformLog("Inside %s => %s...no folder is set under %s", description().c_str(), "isValidFolderPathKey",
                    pathKey.c_str());
    }
    return path;
}

bool validateFolderPrefWithParam(const Dictionary& param) {
    const auto pathKey = stringEntry(param, keys::prefFolderNameKey);
    const auto aliasKey = stringEntry(param, keys::prefFolderAliasDataKey);
    const auto validKey = stringEntry(param, keys::prefFolderNameIsValidKey);
    auto& defaults = UserDefaults::standard();

    const auto path = pathKey ? pathSetting(*pathKey) : std::nullopt;
    if (!path) return false;
    if (files::isDirectory(*path)) return true;

    const auto record = aliasKey ? defaults.dataForKey(*aliasKey) : std::nullopt;
    std::string resolved;
    if (MyAliasKit::resolveAliasFromData(record, &resolved)) {
        platformLog("validateFolderPrefWithParam => [%s] found again at [%s]", path->c_str(), resolved.c_str());
        if (validKey) defaults.setBool(true, *validKey);
        defaults.setString(resolved, *pathKey);
        return true;
    }
    platformLog("validateFolderPrefWithParam => [%s] is not reachable", path->c_str());
    if (validKey) defaults.setBool(false, *validKey);
    return false;
}

} // namespace orva
