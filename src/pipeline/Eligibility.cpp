// Readiness and eligibility: a hot-folder file is read only once it has rested
// the settle delay, and a file whose destination copy exists is not copied again.
#include <chrono>
#include <filesystem>
#include <string>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// Follows a symbolic link: the dates are those of the file the path names. No
// birth date where the file system keeps none, or reports an epoch for "none".
struct FileTimes {
    std::optional<TimePoint> birth;
    TimePoint modification;
};
std::optional<FileTimes> readFileTimes(const std::string& path) {
    auto dates = files::fileDates(path);
    if (!dates) return std::nullopt;
    FileTimes times{std::nullopt, dates->modification};
    if (dates->hasBirthDate && !isUnrecordedDate(dates->creation)) times.birth = dates->creation;
    return times;
}

std::string describe(std::optional<TimePoint> date) {
    return date ? Value(Date{*date}).description() : std::string("(null)");
}

std::string lastPathComponent(const std::string& path) { return fs::path(path).filename().string(); }

bool existsAsAnything(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

std::optional<TimePoint> WatcherNSObjectNew::getCreationDate(const std::string& path) const {
    auto times = readFileTimes(path);
    if (!times) return std::nullopt;
    // Where no birth date is kept (or the file system reports an epoch for
    // "none"), the modification date stands for it.
    if (!times->birth) return times->modification;
    return times->birth;
}

std::optional<TimePoint> WatcherNSObjectNew::getModificationDate(const std::string& path) const {
    auto times = readFileTimes(path);
    if (!times) return std::nullopt;
    return times->modification;
}

std::optional<TimePoint> WatcherNSObjectNew::getCreationDateWithOverride(const std::string& path) const {
    auto date = getCreationDate(path);
    if (!date) return std::nullopt;
    const TimePoint now = clock_->now();
    if (UserDefaults::standard().boolForKey(keys::prefOverrideNewerSourceFileDate) && now < *date) return now;
    return date;
}

std::optional<TimePoint> WatcherNSObjectNew::getModificationDateWithOverride(const std::string& path) const {
    auto date = getModificationDate(path);
    if (!date) return std::nullopt;
    const TimePoint now = clock_->now();
    if (UserDefaults::standard().boolForKey(keys::prefOverrideNewerSourceFileDate) && now < *date) return now;
    return date;
}

bool WatcherNSObjectNew::isReadyToRead(const std::string& sourcePath) {
    const double delay = static_cast<double>(UserDefaults::standard().floatForKey(keys::prefDelayBeforeReadingFile));
    // A file still being written keeps moving its dates: it must rest the delay
    // after its last write, and then decode whole, or a writer that pauses longer
    // than the delay would have half a photo read.
    const TimePoint now = clock_->now();
    const auto restedAt = readiness_.restedAt(sourcePath, delay, now);
    if (!restedAt) {
        platformLog("Inside %s => %s...NOT ready, missing or not a plain file: %s", description().c_str(),
                    "isReadyToRead", sourcePath.c_str());
        return false;
    }
    if (now < *restedAt) {
        platformLog("Inside %s => %s...NOT ready yet: now = %s, threshold = %s (%s)", description().c_str(),
                    "isReadyToRead", describe(now).c_str(), describe(*restedAt).c_str(), sourcePath.c_str());
        return false;
    }
    if (!readiness_.isWhole(sourcePath)) {
        platformLog("Inside %s => %s...NOT ready, does not decode whole (still being written?): %s",
                    description().c_str(), "isReadyToRead", sourcePath.c_str());
        return false;
    }
    return true;
}

bool WatcherNSObjectNew::isValidFileToProcess(const std::string& sourcePath) {
    if (!isReadyToRead(sourcePath)) return false;

    auto& defaults = UserDefaults::standard();
    const std::string name = lastPathComponent(sourcePath);
    auto primary = defaults.stringForKey(keys::prefDuplicateToFolder1Path);
    // No primary folder: no copy can exist there yet. The same holds while the
    // folder is missing (a volume that went away), and the naming below would
    // create the day's folder on the local disk in its place; the primary stage
    // finds the folder again or reports it.
    if (!primary || primary->empty() || !files::isDirectory(*primary)) return true;

    fs::path folder = *primary;
    if (auto daily = getDailyFolderName()) folder /= *daily;
    fs::path candidate = folder / name;
    if (auto translated = getTranslatedFileName(sourcePath)) candidate = folder / *translated;
    if (defaults.boolForKey(keys::prefDoForSolvik)) {
        // The numbered name: the copy's own once it exists, else the next free number.
        auto numbered = getUniqueSolvikNameForItem(name, folder.string());
        if (!numbered) return true;
        candidate = *numbered;
    }

    if (!existsAsAnything(candidate.string())) return true;
    std::error_code compareError;
    if (!files::isRegularFile(candidate.string()) || !files::sameContents(candidate.string(), sourcePath, compareError)) {
        if (!compareError) {
            // Not this photo's copy: the primary stage gives this one a free name.
            platformLog("Inside %s => %s...[%s] holds another photo than %s", description().c_str(),
                        "isValidFileToProcess", candidate.c_str(), name.c_str());
            return true;
        }
        platformLog("Inside %s => %s...unable to compare [%s] with %s: %s", description().c_str(),
                    "isValidFileToProcess", candidate.c_str(), name.c_str(), compareError.message().c_str());
        return false;
    }

    platformLog("Inside %s => %s...Already processed: %s", description().c_str(), "isValidFileToProcess",
                name.c_str());
    if (!defaults.boolForKey(keys::prefDoVerifyFileRepeatedly)) return false;

    auto sourceDate = getModificationDateWithOverride(sourcePath);
    auto copyDate = getModificationDateWithOverride(candidate.string());
    if (!sourceDate || !copyDate) return false;
    return *sourceDate >= *copyDate;
}

bool WatcherNSObjectNew::isValidFileToProcess(const std::string& sourcePath, const std::string& destFolderPathKey) {
    if (!isValidFolderPathKey(destFolderPathKey)) return false;
    if (!isReadyToRead(sourcePath)) return false;

    auto candidate = formPathToImageInsideDuplicateFolder(destFolderPathKey, sourcePath);
    if (!candidate) return false;
    if (!existsAsAnything(*candidate)) return true;

    platformLog("Inside %s => %s...Already processed for %s: %s", description().c_str(), "isValidFileToProcess",
                destFolderPathKey.c_str(), lastPathComponent(sourcePath).c_str());
    if (!UserDefaults::standard().boolForKey(keys::prefDoVerifyFileRepeatedly)) return false;

    auto sourceDate = getModificationDateWithOverride(sourcePath);
    auto copyDate = getModificationDateWithOverride(*candidate);
    if (!sourceDate || !copyDate) return false;
    return *sourceDate > *copyDate;
}

bool WatcherNSObjectNew::primaryCopyIsInPlace(const std::string& sourcePath) {
    if (!isReadyToRead(sourcePath)) return false;
    auto copy = formPathToImageInsideMainImagesFolder(sourcePath);
    if (!copy) return false;
    std::error_code error;
    if (!fs::is_regular_file(*copy, error)) return false;
    std::error_code compareError;
    if (!files::sameContents(sourcePath, *copy, compareError)) {
        platformLog("Inside %s => %s...%s: %s", description().c_str(), "primaryCopyIsInPlace",
                    compareError ? compareError.message().c_str() : "a different file already holds the name",
                    copy->c_str());
        return false;
    }
    return true;
}

} // namespace orva
