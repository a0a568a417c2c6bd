/*
 * Keeps one camera's next number in its own plist file under the config directory, as a dictionary
 * whose "next" entry holds it. saneValue is the single check used for reading the file, for
 * writing it and for the preference. record writes atomically and remembers the last value it
 * wrote, under a mutex, to skip repeat writes. reconcile decides between the preference and the
 * record, logging why when it overrides the preference.
 */
#include "watch/CameraCounter.h"

#include <cmath>
#include <string>

#include "app/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

namespace orva {

namespace {
constexpr const char* kNextKey = "next";
}

// Camera 2, for example, keeps its number in "camera2-counter.plist".
CameraCounter::CameraCounter(int camera)
    : camera_(camera), file_(paths::configDir() / ("camera" + std::to_string(camera) + "-counter.plist")) {}

std::optional<std::int64_t> CameraCounter::saneValue(const Value& value) {
    if (value.isInteger()) {
        const std::int64_t number = value.integerValue();
        if (number >= 0 && number <= kLargest) return number;
        return std::nullopt;
    }
    if (value.isReal()) {
        const double number = value.doubleValue();
        // 12.0 gives 12; 3.5, -1.0, infinity and NaN give nothing.
        if (std::isfinite(number) && number >= 0 && number <= static_cast<double>(kLargest) &&
            number == std::floor(number))
            return static_cast<std::int64_t>(number);
        return std::nullopt;
    }
    if (const std::string* text = value.asString()) {
        // Digits only, and few enough of them that the number cannot overflow.
        if (text->empty() || text->size() > 16 || text->find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const std::int64_t number = std::stoll(*text);
        if (number <= kLargest) return number;
    }
    return std::nullopt;
}

std::optional<std::int64_t> CameraCounter::recorded() const {
    auto stored = plist::readFile(file_);
    const Dictionary* root = stored ? stored->asDictionary() : nullptr;
    if (!root) return std::nullopt;
    return saneValue(root->get(kNextKey));
}

bool CameraCounter::record(std::int64_t next) {
    // A negative or too large number is refused before the file is touched.
    if (!saneValue(Value(static_cast<long long>(next)))) return false;
    std::lock_guard lock(mutex_);
    // lastWritten_ lives only in memory, so the first record after a start always writes.
    if (lastWritten_ == next) return true;
    std::error_code error;
    // A failure here is not reported on its own; it shows up as the failed write below.
    std::filesystem::create_directories(file_.parent_path(), error);
    if (!plist::writeFileAtomically(file_, Value(Dictionary{{kNextKey, Value(static_cast<long long>(next))}}))) {
        platformLog("Camera %i: could not write its counter record %s", camera_, file_.c_str());
        return false;
    }
    lastWritten_ = next;
    return true;
}

std::int64_t CameraCounter::reconcile(const Value& preference) const {
    const std::string key = keys::prefStartingNoCamera(camera_);
    const auto kept = recorded();
    const auto stored = saneValue(preference);
    // An unset preference is not absurd: it falls through to the comparison.
    if (!stored && !preference.isNull()) {
        platformLog("Camera %i: %s = %s is not a usable number; going on at %lld from the camera's own record",
                    camera_, key.c_str(), preference.description().c_str(), static_cast<long long>(kept.value_or(0)));
        return kept.value_or(0);
    }
    // Preference 10 with record 25 gives 25; preference 30 with record 25 gives 30; neither set
    // gives 0.
    if (kept && (!stored || *kept > *stored)) {
        platformLog("Camera %i: %s = %lld is behind the camera's own record; going on at %lld", camera_, key.c_str(),
                    static_cast<long long>(stored.value_or(0)), static_cast<long long>(*kept));
        return *kept;
    }
    return stored.value_or(0);
}

} // namespace orva
