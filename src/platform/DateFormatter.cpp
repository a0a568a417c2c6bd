/*
 * Formats and parses dates with ICU, building a new SimpleDateFormat on every call from the stored
 * pattern, locale and zone, so the setters only store strings. An empty locale falls back to
 * LC_ALL, LC_TIME or LANG. An empty zone falls back to TZ, then the /etc/localtime link, then
 * /etc/timezone, then UTC. When TZ holds something ICU cannot name, a fixed-offset zone taken from
 * the C library's localtime at the instant in question stands in. A pattern ICU rejects comes back
 * as an empty optional.
 */
#include "platform/DateFormatter.h"

#include <unistd.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace orva {

namespace {

icu::UnicodeString toUnicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" are ICU's en_US_POSIX.
std::string localeFromPosix(std::string id) {
    // Example: "de_DE.UTF-8@euro" is cut at the '.' to "de_DE"; "C.UTF-8" becomes "C" and so
    // en_US_POSIX.
    auto cut = id.find_first_of(".@");
    if (cut != std::string::npos) id.erase(cut);
    if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
    return id;
}

bool icuKnowsZone(const std::string& id) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(id)));
    if (!zone) return false;
    icu::UnicodeString found;
    zone->getID(found);
    // ICU answers an unknown name with the Etc/Unknown zone rather than null, so the id read back
    // is what tells a real zone apart.
    return found != icu::UnicodeString("Etc/Unknown");
}

// The Olson name in a zoneinfo path ("/usr/share/zoneinfo/Europe/Berlin" -> "Europe/Berlin").
std::optional<std::string> zoneFromPath(const std::string& path) {
    const std::string marker = "zoneinfo/";
    auto at = path.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    std::string id = path.substr(at + marker.size());
    // posix/ and right/ are variants of the same zone names.
    for (const char* prefix : {"posix/", "right/"}) {
        // Only a leading posix/ or right/ is stripped: "right/Europe/Berlin" gives
        // "Europe/Berlin", and a bare "posix/" leaves nothing.
        if (id.rfind(prefix, 0) == 0) id.erase(0, std::string(prefix).size());
    }
    return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

std::optional<std::string> systemZoneId() {
    char target[4096];
    // readlink does not NUL-terminate, so one byte is kept free for the terminator.
    ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
        target[length] = '\0';
        if (auto id = zoneFromPath(target); id && icuKnowsZone(*id)) return id;
    }
    // Reached when /etc/localtime is missing, is not a link, or names an unknown zone; trailing
    // whitespace and the newline are trimmed.
    std::ifstream in("/etc/timezone");
    std::string line;
    if (std::getline(in, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (!line.empty() && icuKnowsZone(line)) return line;
    }
    // No local zone configured: the C library counts in UTC, so do we.
    return std::string("UTC");
}

// A zone ICU cannot name (a POSIX rule string in TZ): the C library's offset at that
// instant, so the wall-clock fields still match what the rest of the system shows.
icu::TimeZone* libcZoneAt(TimePoint when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // tm_gmtoff is in seconds east of UTC and ICU wants milliseconds, so UTC+5:30 gives 19800 ->
    // 19800000. The offset is fixed, so it holds for that instant only.
    return new icu::SimpleTimeZone(static_cast<int32_t>(parts.tm_gmtoff * 1000),
                                   toUnicode(parts.tm_zone ? parts.tm_zone : "UTC"));
}

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style) {
    switch (style) {
    case DateFormatter::Style::Short: return icu::DateFormat::kShort;
    case DateFormatter::Style::Medium: return icu::DateFormat::kMedium;
    case DateFormatter::Style::Long: return icu::DateFormat::kLong;
    case DateFormatter::Style::Full: return icu::DateFormat::kFull;
    case DateFormatter::Style::None: break;
    }
    return icu::DateFormat::kNone;
}

} // namespace

DateFormatter::DateFormatter() = default;
DateFormatter::DateFormatter(const std::string& pattern) : pattern_(pattern) {}
DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

void DateFormatter::setDateFormat(const std::string& pattern) { pattern_ = pattern; }
void DateFormatter::setLocale(const std::string& localeId) { localeId_ = localeId; }
void DateFormatter::setTimeZone(const std::string& zoneId) { zoneId_ = zoneId; }

// The pattern is resolved now against the current locale, so a later setLocale does not change it;
// set the locale first.
void DateFormatter::setDateStyle(Style style) {
    pattern_ = patternForDateStyle(style, localeId_);
}

std::string DateFormatter::environmentLocaleId() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        std::string value = environment(name);
        if (!value.empty()) return localeFromPosix(value);
    }
    return "en_US_POSIX";
}

std::optional<std::string> DateFormatter::localTimeZoneId() {
    // An unset TZ defers to the system files, an empty TZ means UTC, a leading ':' is dropped, and
    // an absolute path is reduced to its zoneinfo name. Anything ICU cannot name gives nothing,
    // and makeFormat then uses the C library's offset.
    const char* tz = std::getenv("TZ");
    if (!tz) return systemZoneId();
    std::string value = tz;
    if (value.empty()) return std::string("UTC");
    if (value[0] == ':') value.erase(0, 1);
    if (value.empty()) return systemZoneId();
    if (value[0] == '/') {
        auto id = zoneFromPath(value);
        if (id && icuKnowsZone(*id)) return id;
        return std::nullopt;
    }
    if (icuKnowsZone(value)) return value;
    return std::nullopt;
}

std::string DateFormatter::patternForDateStyle(Style style, const std::string& localeId) {
    if (style == Style::None) return "";
    const icu::Locale locale(localeId.empty() ? environmentLocaleId().c_str() : localeId.c_str());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icuStyle(style), locale));
    // Only a SimpleDateFormat exposes its pattern; any other subclass gives an empty pattern,
    // which later formats to "".
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (!simple) return "";
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return toUtf8(pattern);
}

namespace {

std::unique_ptr<icu::SimpleDateFormat> makeFormat(const std::string& pattern, const std::string& localeId,
                                                  const std::string& zoneId, TimePoint when) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeId.empty() ? DateFormatter::environmentLocaleId().c_str() : localeId.c_str());
    auto format = std::make_unique<icu::SimpleDateFormat>(toUnicode(pattern), locale, status);
    if (U_FAILURE(status)) return nullptr;
    // An explicit zone id goes to ICU without the icuKnowsZone check; only an empty one is looked
    // up from the environment.
    std::optional<std::string> zone = zoneId.empty() ? DateFormatter::localTimeZoneId() : std::optional(zoneId);
    if (zone) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(toUnicode(*zone)));
    } else {
        format->adoptTimeZone(libcZoneAt(when));
    }
    return format;
}

UDate toUDate(TimePoint when) {
    // UDate is milliseconds since the epoch as a double; going through microseconds keeps the
    // fraction, so 1500 µs becomes 1.5.
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count()) /
           1000.0;
}

} // namespace

std::optional<std::string> DateFormatter::stringFromDate(TimePoint when) const {
    if (pattern_.empty()) return std::string();
    auto format = makeFormat(pattern_, localeId_, zoneId_, when);
    if (!format) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    format->format(toUDate(when), out, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return toUtf8(out);
}

std::optional<TimePoint> DateFormatter::dateFromString(const std::string& text) const {
    if (pattern_.empty()) return std::nullopt;
    // Parsing takes the fallback offset at the current time, so a TZ rule string yields today's
    // offset whatever date the text holds.
    auto format = makeFormat(pattern_, localeId_, zoneId_, std::chrono::system_clock::now());
    if (!format) return std::nullopt;
    // Strict parsing: text that does not fit the pattern, or a field out of range such as month
    // 13, fails instead of rolling over.
    format->setLenient(false);
    UErrorCode status = U_ZERO_ERROR;
    UDate parsed = format->parse(toUnicode(text), status);
    if (U_FAILURE(status)) return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::microseconds(static_cast<long long>(parsed * 1000.0))));
}

} // namespace orva
