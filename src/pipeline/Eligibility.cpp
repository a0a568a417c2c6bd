// Readiness and eligibility: a hot-folder file is read only once it has rested
// the settle delay, and a file whose destination copy exists is not copied again.
#include <fcntl.h>
#include <sys/stat.h>

#include <vips/vips8>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>
#include <algorithm>
#include <string>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/Vips.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// The two instants that mean "no date was recorded": the HFS and the Unix epoch.
constexpr const char* kZeroDate1904 = "1904-01-01 00:00:00 +0000";
constexpr const char* kZeroDate1970 = "1970-01-01 00:00:00 +0000";

// "yyyy-MM-dd HH:mm:ss +0000" to an instant (UTC offsets only; these are constants).
TimePoint parseZeroDate(const char* text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    using namespace std::chrono;
    const sys_days days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                        std::chrono::day{static_cast<unsigned>(day)}};
    return time_point_cast<system_clock::duration>(days + hours{hour} + minutes{minute} + seconds{second});
}

bool isZeroDate(TimePoint date) {
    return date == parseZeroDate(kZeroDate1904) || date == parseZeroDate(kZeroDate1970);
}

struct FileTimes {
    std::optional<TimePoint> birth;  // absent where the file system keeps none
    TimePoint modification;
};

TimePoint toTimePoint(const struct statx_timestamp& stamp) {
    using namespace std::chrono;
    return TimePoint{} + duration_cast<system_clock::duration>(seconds{stamp.tv_sec} + nanoseconds{stamp.tv_nsec});
}

// Follows a symbolic link: the dates are those of the file the path names.
std::optional<FileTimes> readFileTimes(const std::string& path) {
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return std::nullopt;
    FileTimes times{std::nullopt, toTimePoint(info.stx_mtime)};
    if (info.stx_mask & STATX_BTIME) times.birth = toTimePoint(info.stx_btime);
    return times;
}

std::string describe(std::optional<TimePoint> date) {
    return date ? Value(Date{*date}).description() : std::string("(null)");
}

std::string lastPathComponent(const std::string& path) { return fs::path(path).filename().string(); }

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool existsAsAnything(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Byte for byte; unreadable files are never the same.
bool sameContents(const std::string& a, const std::string& b) {
    std::error_code error;
    const auto sizeA = fs::file_size(a, error);
    if (error) return false;
    const auto sizeB = fs::file_size(b, error);
    if (error || sizeA != sizeB) return false;
    std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
    if (!inA || !inB) return false;
    std::vector<char> bufferA(1 << 16), bufferB(1 << 16);
    while (inA && inB) {
        inA.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
        inB.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
        if (inA.gcount() != inB.gcount()) return false;
        if (!std::equal(bufferA.begin(), bufferA.begin() + inA.gcount(), bufferB.begin())) return false;
    }
    return inA.eof() && inB.eof();
}

} // namespace

std::optional<TimePoint> WatcherNSObjectNew::getCreationDate(const std::string& path) const {
    auto times = readFileTimes(path);
    if (!times) return std::nullopt;
    // Where no birth date is kept (or the file system reports an epoch for
    // "none"), the modification date stands for it.
    if (!times->birth || isZeroDate(*times->birth)) return times->modification;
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

bool WatcherNSObjectNew::isReadyToRead(const std::string& sourcePath) const {
    std::error_code error;
    const auto status = fs::status(sourcePath, error);
    if (error || !fs::exists(status) || fs::is_directory(status)) {
        platformLog("Inside %s => %s...NOT ready, missing or a folder: %s", description().c_str(), "isReadyToRead",
                    sourcePath.c_str());
        return false;
    }
    const double delay = static_cast<double>(UserDefaults::standard().floatForKey(keys::prefDelayBeforeReadingFile));
    auto fileDate = getCreationDateWithOverride(sourcePath);
    // A file still being written keeps moving its modification date: it must
    // rest the delay after its last write as well, or a slow writer would have
    // its file read half-written once the delay after its creation has passed.
    auto lastWrite = getModificationDateWithOverride(sourcePath);
    if (!fileDate || !lastWrite) {
        platformLog("Inside %s => %s...NOT ready, no file date: %s", description().c_str(), "isReadyToRead",
                    sourcePath.c_str());
        return false;
    }
    const TimePoint threshold = std::max(*fileDate, *lastWrite) + secondsDuration(delay);
    const TimePoint now = clock_->now();
    if (now >= threshold) return true;
    platformLog("Inside %s => %s...NOT ready yet: now = %s, threshold = %s (%s)", description().c_str(),
                "isReadyToRead", describe(now).c_str(), describe(threshold).c_str(), sourcePath.c_str());
    return false;
}

bool WatcherNSObjectNew::isValidFileToProcess(const std::string& sourcePath) {
    if (!isReadyToRead(sourcePath)) return false;

    auto& defaults = UserDefaults::standard();
    const std::string name = lastPathComponent(sourcePath);
    auto primary = defaults.stringForKey(keys::prefDuplicateToFolder1Path);
    // No primary folder: no copy can exist there yet.
    if (!primary || primary->empty()) return true;

    fs::path folder = *primary;
    if (auto daily = getDailyFolderName()) folder /= *daily;
    fs::path candidate = folder / name;
    if (auto translated = getTranslatedFileName(sourcePath)) candidate = folder / *translated;
    // Numbered naming hands out a name that does not exist yet, so it never finds
    // an earlier copy here; asking it would only record a number that no copy
    // carries, so the question is not asked.

    if (!existsAsAnything(candidate.string())) return true;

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
    if (!sameContents(sourcePath, *copy)) {
        platformLog("Inside %s => %s...a different file already holds the name: %s", description().c_str(),
                    "primaryCopyIsInPlace", copy->c_str());
        return false;
    }
    return true;
}

bool IsValidImageObject(const std::optional<std::string>& path) {
    if (!path || path->empty()) {
        platformLog("IsValidImageObject => no path was passed");
        return false;
    }
    std::error_code error;
    if (!fs::is_regular_file(*path, error)) {
        platformLog("IsValidImageObject => NOT a valid image (not a file): %s", path->c_str());
        return false;
    }
    if (!ensureVipsStarted()) return false;
    try {
        // Truncation is an error, not a warning, and every pixel is decoded:
        // a file still being written must not count as an image.
        auto image = vips::VImage::new_from_file(
            path->c_str(),
            vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED)->set("access", VIPS_ACCESS_SEQUENTIAL));
        (void)image.avg();
        return image.width() > 0 && image.height() > 0;
    } catch (const vips::VError&) {
        vips_error_clear();
        platformLog("IsValidImageObject => NOT a valid image: %s", path->c_str());
        return false;
    }
}

bool itemIsEarlierThan(const std::string& path, TimePoint referenceDate, const std::optional<std::string>& attributeKey) {
    auto times = readFileTimes(path);
    if (!times) {
        platformLog("itemIsEarlierThan -> file may NOT exist anymore?????");
        return false;
    }
    const std::string key = attributeKey.value_or(kNSFileModificationDate);
    TimePoint date = times->modification;
    if (equalsIgnoringCase(key, kNSFileCreationDate) && times->birth && !isZeroDate(*times->birth))
        date = *times->birth;
    return date < referenceDate;
}

} // namespace orva
