/*
 * Checks DateFormatter against fixed expectations: a table of pattern, locale and local wall-clock
 * fields must format to an exact string, and single tests cover unusable patterns, the locale's
 * style patterns, how the locale and the time zone are read from the environment, and parsing back
 * what was written. Every EnvironmentScope sets a variable (or, with nullptr, clears it) for its
 * own scope, so the formatter and the test's localTime helper see the same TZ and locale
 * variables. The expectations are on optional results: an unusable input gives no value, while an
 * empty pattern gives an empty string.
 */
#include "platform/DateFormatter.h"

#include <gtest/gtest.h>

#include "support/TimeZone.h"

namespace orva {
namespace {

using test::EnvironmentScope;
using test::localTime;

// One table row: the pattern, the locale id, the wall-clock fields handed to localTime (hundredths
// feeds the SS field) and the exact expected text.
struct PatternCase {
    const char* pattern;
    const char* locale;
    int year, month, day, hour, minute, second, hundredths;
    const char* expected;
};

// Holds no state; each PatternCase listed below runs FormatsExactlyAsWritten once.
class DateFormatterPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(DateFormatterPatterns, FormatsExactlyAsWritten) {
    // Fixing TZ makes localTime and the formatter agree on the wall clock, so a zone mismatch
    // would show as a shifted hour.
    EnvironmentScope zone("TZ", "Europe/Berlin");
    const auto& c = GetParam();
    DateFormatter formatter(c.pattern);
    formatter.setLocale(c.locale);
    EXPECT_EQ(c.expected, formatter.stringFromDate(localTime(c.year, c.month, c.day, c.hour, c.minute, c.second,
                                                              c.hundredths)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DateFormatterPatterns,
    ::testing::Values(
        // "YYYY" is the week-based year: the last days of December may belong to the next one.
        PatternCase{"YYYYMMddHHmmss", "en_US_POSIX", 2024, 12, 30, 9, 5, 1, 0, "20251230090501"},
        PatternCase{"yyyyMMddHHmmss", "en_US_POSIX", 2024, 12, 30, 9, 5, 1, 0, "20241230090501"},
        PatternCase{"YYYY-MM-dd", "en_US_POSIX", 2021, 1, 2, 12, 0, 0, 0, "2021-01-02"},
        // Week rules are the locale's: in Germany 2021-01-02 still lies in the last week of 2020.
        PatternCase{"YYYY-MM-dd", "de_DE", 2021, 1, 2, 12, 0, 0, 0, "2020-01-02"},
        PatternCase{"YYYY", "de_DE", 2024, 12, 29, 12, 0, 0, 0, "2024"},
        // Minute, 12-hour hour and hundredths, in that order.
        PatternCase{"yyMMddmmhhSS", "en_US_POSIX", 2024, 5, 1, 14, 7, 33, 45, "240501070245"},
        PatternCase{"MM/dd/yyyy", "en_US_POSIX", 2024, 5, 1, 2, 59, 0, 0, "05/01/2024"},
        PatternCase{"'Event' EEEE d. MMMM", "de_DE", 2024, 5, 1, 12, 0, 0, 0, "Event Mittwoch 1. Mai"},
        PatternCase{"", "en_US_POSIX", 2024, 5, 1, 12, 0, 0, 0, ""}));

TEST(DateFormatter, UnusablePatternGivesNothing) {
    DateFormatter formatter("yyyy-jj");
    // "jj" is not a usable field, so stringFromDate returns no value at all.
    EXPECT_FALSE(formatter.stringFromDate(std::chrono::system_clock::now()));
}

TEST(DateFormatter, DateStylesAreTheLocalesPatterns) {
    EXPECT_EQ("M/d/yy", DateFormatter::patternForDateStyle(DateFormatter::Style::Short, "en_US"));
    EXPECT_EQ("dd.MM.yy", DateFormatter::patternForDateStyle(DateFormatter::Style::Short, "de_DE"));
    EXPECT_EQ("d. MMMM y", DateFormatter::patternForDateStyle(DateFormatter::Style::Long, "de_DE"));
    EXPECT_EQ("", DateFormatter::patternForDateStyle(DateFormatter::Style::None, "de_DE"));

    // LC_ALL is cleared so that LC_TIME decides the locale of a default-constructed formatter;
    // German medium style is dd.MM.y.
    EnvironmentScope all("LC_ALL", nullptr);
    EnvironmentScope time("LC_TIME", "de_DE.UTF-8");
    DateFormatter formatter;
    formatter.setDateStyle(DateFormatter::Style::Medium);
    EXPECT_EQ("dd.MM.y", formatter.dateFormat());
}

// Expected precedence is LC_ALL, then LC_TIME, then LANG; the codeset and "@" modifier are
// dropped, and "C" maps to en_US_POSIX.
TEST(DateFormatter, LocaleComesFromTheEnvironment) {
    EnvironmentScope lang("LANG", "en_GB.UTF-8");
    {
        EnvironmentScope all("LC_ALL", nullptr);
        EnvironmentScope time("LC_TIME", "de_DE.UTF-8@euro");
        EXPECT_EQ("de_DE", DateFormatter::environmentLocaleId());
    }
    {
        EnvironmentScope all("LC_ALL", "C");
        EXPECT_EQ("en_US_POSIX", DateFormatter::environmentLocaleId());
    }
    {
        EnvironmentScope all("LC_ALL", nullptr);
        EnvironmentScope time("LC_TIME", nullptr);
        EXPECT_EQ("en_GB", DateFormatter::environmentLocaleId());
    }
}

// The four TZ spellings (a zone name, a leading colon, an absolute zoneinfo path and a POSIX rule
// string) must all give the same Berlin hours.
TEST(DateFormatter, TimeZoneFromTzInEveryForm) {
    // 12:00 UTC on 1 July is 14:00 in Berlin (summer time) and 13:00 on 1 January.
    const auto summer = std::chrono::system_clock::from_time_t(1719835200);
    const auto winter = std::chrono::system_clock::from_time_t(1704110400);
    DateFormatter formatter("HH");
    formatter.setLocale("en_US_POSIX");
    for (const char* tz : {"Europe/Berlin", ":Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin",
                           "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        EnvironmentScope zone("TZ", tz);
        EXPECT_EQ("14", formatter.stringFromDate(summer)) << tz;
        EXPECT_EQ("13", formatter.stringFromDate(winter)) << tz;
    }
    {
        EnvironmentScope zone("TZ", ":Europe/Berlin");
        // The id is reported without the leading colon.
        EXPECT_EQ("Europe/Berlin", DateFormatter::localTimeZoneId());
    }
    {
        EnvironmentScope zone("TZ", "");
        // An empty TZ is expected to mean UTC, hence the raw 12.
        EXPECT_EQ("12", formatter.stringFromDate(summer));
    }
    {
        EnvironmentScope zone("TZ", nullptr);
        // With TZ unset there must still be some zone id.
        EXPECT_TRUE(DateFormatter::localTimeZoneId());
    }
}

TEST(DateFormatter, ParsesWhatItWrites) {
    EnvironmentScope zone("TZ", "Europe/Berlin");
    DateFormatter formatter("yyyy-MM-dd HH:mm:ss");
    formatter.setLocale("en_US_POSIX");
    const auto when = localTime(2024, 5, 1, 14, 7, 33);
    // The pattern has no fraction field and localTime gets none, so the round trip compares equal
    // exactly.
    EXPECT_EQ(when, formatter.dateFromString(*formatter.stringFromDate(when)));
    EXPECT_FALSE(formatter.dateFromString("not a date"));
}

} // namespace
} // namespace orva
