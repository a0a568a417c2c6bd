#pragma once
// Dates as text through ICU: Unicode date-format patterns taken exactly as written
// ("YYYY" is the week-based year, "SS" hundredths), the locale's date styles, the
// user's locale from the environment and the local time zone from TZ or /etc/localtime.
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

class DateFormatter {
public:
    enum class Style { None, Short, Medium, Long, Full };

    // Current locale and local time zone, no pattern yet (formats to "").
    DateFormatter();
    explicit DateFormatter(const std::string& pattern);
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;

    void setDateFormat(const std::string& pattern);
    [[nodiscard]] const std::string& dateFormat() const { return pattern_; }
    // The locale's pattern for that date style (no time part) becomes the pattern.
    void setDateStyle(Style style);

    // An ICU locale id ("de_DE") or a POSIX one ("de_DE.UTF-8"); empty means the environment's.
    void setLocale(const std::string& localeId);
    // An Olson id ("Europe/Berlin"); empty means the local zone.
    void setTimeZone(const std::string& zoneId);

    // Nothing when the pattern cannot be used.
    [[nodiscard]] std::optional<std::string> stringFromDate(TimePoint when) const;
    [[nodiscard]] std::optional<TimePoint> dateFromString(const std::string& text) const;

    // The locale of the environment for dates: LC_ALL, LC_TIME, then LANG ("C" reads en_US_POSIX).
    [[nodiscard]] static std::string environmentLocaleId();
    // The local Olson zone id, or nothing when TZ holds something other than a zone name.
    [[nodiscard]] static std::optional<std::string> localTimeZoneId();
    [[nodiscard]] static std::string patternForDateStyle(Style style, const std::string& localeId = "");

private:
    std::string pattern_;
    std::string localeId_;
    std::string zoneId_;
};

} // namespace orva
