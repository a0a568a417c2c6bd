// The two small file tests of the pipeline that other parts use on their own:
// does a file decode whole as an image, and is a file older than a date.
#include <sys/stat.h>

#include <vips/vips8>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Vips.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// The two instants that mean "no date was recorded": the HFS and the Unix epoch.
constexpr const char* kZeroDate1904 = "1904-01-01 00:00:00 +0000";
constexpr const char* kZeroDate1970 = "1970-01-01 00:00:00 +0000";

// "yyyy-MM-dd HH:mm:ss +0000" to an instant (UTC only: these are the constants above).
TimePoint parseUtcDate(const char* text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    using namespace std::chrono;
    const sys_days days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                        std::chrono::day{static_cast<unsigned>(day)}};
    return time_point_cast<system_clock::duration>(days + hours{hour} + minutes{minute} + seconds{second});
}

} // namespace

bool isUnrecordedDate(TimePoint date) {
    return date == parseUtcDate(kZeroDate1904) || date == parseUtcDate(kZeroDate1970);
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
        // Truncation is an error, not a warning, and the whole stream is decoded:
        // a file still being written must not count as an image. A JPEG decodes at
        // 1/8 scale: every byte is still read, so a cut file still fails, at a
        // fraction of the cost of full pixels.
        auto options =
            vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED)->set("access", VIPS_ACCESS_SEQUENTIAL);
        const char* loader = vips_foreign_find_load(path->c_str());
        if (loader && std::string_view(loader) == "VipsForeignLoadJpegFile") options->set("shrink", 8);
        auto image = vips::VImage::new_from_file(path->c_str(), options);
        (void)image.avg();
        return image.width() > 0 && image.height() > 0;
    } catch (const vips::VError&) {
        vips_error_clear();
        platformLog("IsValidImageObject => NOT a valid image: %s", path->c_str());
        return false;
    }
}

bool itemIsEarlierThan(const std::string& path, TimePoint referenceDate, const std::optional<std::string>& attributeKey) {
    auto dates = files::fileDates(path);
    if (!dates) {
        platformLog("itemIsEarlierThan -> file may NOT exist anymore?????");
        return false;
    }
    const std::string key = attributeKey.value_or(kNSFileModificationDate);
    TimePoint date = dates->modification;
    if (equalsIgnoringCase(key, kNSFileCreationDate) && dates->hasBirthDate && !isUnrecordedDate(dates->creation))
        date = dates->creation;
    return date < referenceDate;
}

} // namespace orva
