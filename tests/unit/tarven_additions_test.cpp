/*
 * Tests the string, byte-dump, date and URL-escaping helpers against fixed inputs and exact
 * expected outputs. Table-driven tests loop over a case array and stream the row index or the
 * input into the failure message, so a mismatch names its row. The date test changes the process
 * time zone through TZ and tzset and restores the earlier value before it returns, so later tests
 * in the same process see the zone they started with. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "tarven/TARVEN_Additions.h"

namespace orva {
namespace {

using E = StringEncoding;

// Each row gives the input bytes, a byte limit, the encoding and the expected UTF-8 result, or
// std::nullopt where decoding must fail. Rows 0 and 1 show that a limit of 0 means "read up to the
// terminator": with limit 2 only "ab" is read, and with limit 0 all of "abc" is read.
TEST(StringWithCString, ReadsUpToTheTerminatorOrTheLimit) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::size_t limit;
        E encoding;
        std::optional<std::string> expected;
    } cases[] = {
        {{'a', 'b', 'c', 0}, 2, E::UTF8, "ab"},
        {{'a', 'b', 'c', 0}, 0, E::UTF8, "abc"},
        {{'a', 'b', 0, 'c'}, 4, E::UTF8, "ab"},
        {{'a', 'b', 'c'}, 3, E::ASCII, "abc"},  // no terminator inside the limit
        {{0xEF, 0xBB, 0xBF, 'h', 'i', 0}, 0, E::UTF8, "hi"},
        {{0xEF, 0xBB, 0xBF, 'h', 'i', 0}, 3, E::UTF8, "\xEF\xBB\xBF"},  // too short to skip the mark
        {{0xC3, 0xBC, 0}, 0, E::UTF8, "\xC3\xBC"},
        {{0xC3, 0}, 0, E::UTF8, std::nullopt},  // cut-off character
        {{0xFC, 0}, 0, E::ISOLatin1, "\xC3\xBC"},
        {{0xFC, 0}, 0, E::ASCII, std::nullopt},
        {{0}, 0, E::UTF8, ""},
        {{'a', 0, 'b', 0, 0, 0}, 0, E::UTF16LittleEndian, "ab"},
        {{0, 'a', 0, 'b', 0, 0}, 0, E::UTF16BigEndian, "ab"},
        {{0xFE, 0xFF, 0, 'a', 0, 0}, 0, E::UTF16, "a"},  // mark: big-endian
        {{0xFF, 0xFE, 'a', 0, 0, 0}, 0, E::UTF16, "a"},
        {{'a', 0, 'b', 0, 'c', 0}, 3, E::UTF16LittleEndian, "a"},  // only whole units within the limit
        {{0x3D, 0xD8, 0x00, 0xDE, 0, 0}, 0, E::UTF16LittleEndian, "\xF0\x9F\x98\x80"},
        {{0x3D, 0xD8, 'a', 0, 0, 0}, 0, E::UTF16LittleEndian, std::nullopt},  // lone surrogate
        {{'a', 0}, 1, E::UTF16LittleEndian, std::nullopt},  // limit below one unit
        {{'a', 0, 0, 0, 0, 0, 0, 0}, 0, E::UTF32LittleEndian, "a"},
        {{0, 0, 0xFE, 0xFF, 0, 0, 0, 'z', 0, 0, 0, 0}, 0, E::UTF32, "z"},
    };
    // &c - cases is the row's index within the array, so the cut-off character row reports itself
    // as case 7.
    for (const auto& c : cases) {
        EXPECT_EQ(stringWithCString(c.bytes.data(), c.limit, c.encoding), c.expected)
            << "case " << (&c - cases);
    }
    // A null pointer gives no string at all, while a lone terminator (the {0} row) gives an empty
    // string.
    EXPECT_EQ(stringWithCString(nullptr, 0, E::UTF8), std::nullopt);
}

TEST(NumericalCompare, OrdersNamesTheWayPeopleCount) {
    std::vector<std::string> names = {"IMG10.jpg", "img2.jpg", "Img1.jpg", "img03b", "b", "A", "img"};
    // The sort treats a result below zero as less-than. The expected order shows that digit runs
    // compare by value (1 < 2 < 03 < 10), that letters compare without case, and that a shorter
    // prefix ("img") sorts first.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return numericalCaseInsensitiveCompare(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "img", "Img1.jpg", "img2.jpg", "img03b", "IMG10.jpg"}));
    EXPECT_EQ(numericalCaseInsensitiveCompare("ABC", "abc"), std::strong_ordering::equal);
    // The 21-digit run is larger than any 64-bit integer, yet it still compares greater than 99.
    // This shows that long digit runs are not ordered by parsing them into a fixed-width number.
    EXPECT_EQ(numericalCaseInsensitiveCompare("x100000000000000000000", "x99"), std::strong_ordering::greater);
}

TEST(DeletingCharacters, RemovesEveryMemberOfTheSet) {
    EXPECT_EQ(stringByDeletingCharactersInSet("IMG_0012.jpg", CharacterSet::decimalDigits()), "IMG_.jpg");
    // The whitespace set also matches the two-byte character before "c". Deletion therefore works
    // per character, not per byte.
    EXPECT_EQ(stringByDeletingCharactersInSet(" a\tb\n\xC2\xA0" "c ", CharacterSet::whitespaceAndNewlines()), "abc");
    // Only the listed characters are removed; spaces and other letters stay.
    EXPECT_EQ(stringByDeletingCharactersInSet("Fotos über €", CharacterSet::withCharactersInString("ü€")),
              "Fotos ber ");
    EXPECT_EQ(stringByDeletingCharactersInSet("", CharacterSet::decimalDigits()), "");
    // Lowercasing covers letters outside ASCII as well as ASCII ones.
    EXPECT_EQ(lowercaseString("IMG_ÜBER_Ärger_ΣΑ.JPG"), "img_über_ärger_σα.jpg");
    const auto blanks = CharacterSet::whitespaceAndNewlines();
    // Trimming removes blanks only at the two ends; the inner space stays. The trailing three-byte
    // blank counts as whitespace too.
    EXPECT_EQ(stringByTrimmingCharactersInSet(" \t Test words \n\xE3\x80\x80", blanks), "Test words");
    EXPECT_EQ(stringByTrimmingCharactersInSet(" \n ", blanks), "");
}

TEST(ReplacingSubStrings, ReplacesInOrderInsideTheRangeOnly) {
    const std::size_t all = std::string::npos;
    // There are fewer replacements than search strings, so "B" has no partner and is deleted.
    // "A-B-AB" becomes "x-B-xB" after the first pass and "x--x" after the second.
    EXPECT_EQ(stringByReplacingSubStrings("A-B-AB", {"A", "B"}, {"x"}, false, {0, all}), "x--x");
    // Later replacements also see what earlier ones inserted.
    EXPECT_EQ(stringByReplacingSubStrings("a", {"a", "b"}, {"b", "c"}, false, {0, all}), "c");
    // A replacement containing its own search text does not loop.
    EXPECT_EQ(stringByReplacingSubStrings("aa", {"a"}, {"aa"}, false, {0, all}), "aaaa");
    // With the case-insensitive flag, the range {2, 2} covers "bX" at indices 2 and 3. Only the X
    // at index 3 is replaced, and the X's outside the range stay.
    EXPECT_EQ(stringByReplacingSubStrings("aXbXcX", {"x"}, {"-"}, true, {2, 2}), "aXb-cX");
    // Case-sensitive matching: "x" does not match "X", so nothing changes.
    EXPECT_EQ(stringByReplacingSubStrings("aXbXcX", {"x"}, {"-"}, false, {0, all}), "aXbXcX");
    // An empty search string matches nothing and leaves the text as it was.
    EXPECT_EQ(stringByReplacingSubStrings("abc", {""}, {"z"}, false, {0, all}), "abc");
}

TEST(HexDump, LinesOffsetsAndRepeats) {
    // 40 zeros plus the two appended bytes make 42 bytes, that is, lines of 16, 16 and 10 bytes.
    Data data(40, 0);
    data[0] = '%';
    data.insert(data.end(), {'A', 'B'});
    const std::string zeros = "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|";
    const std::string expected = "00000000  25 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |%...............|\n"
                                 "00000010  " + zeros + "\n"
                                 "00000020  00 00 00 00 00 00 00 00  41 42 " + std::string(6 * 3, ' ') + " |........AB|\n";
    EXPECT_EQ(hexdump(data, {0, data.size()}), expected);

    // 64 'A's give four identical 16-byte lines. The three after the first collapse into one "*
    // last line repeated 3 times" marker, and then the 'B' line appears at offset 00000040.
    Data repeated(64, 0x41);
    repeated.push_back(0x42);
    const std::string as = "41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|";
    EXPECT_EQ(hexdump(repeated, {0, repeated.size()}),
              "00000000  " + as + "\n* last line repeated 3 times\n00000040  42 " + std::string(7 * 3 + 1 + 8 * 3, ' ') +
                  " |B|\n");
    // When the data ends inside a run of repeated lines, the repeat marker is the dump's last line
    // and no final offset line follows.
    EXPECT_EQ(hexdump(Data(48, 0), {0, 48}), "00000000  " + zeros + "\n* last line repeated 2 times\n");
    // Offsets count from the start of the range.
    EXPECT_EQ(hexdump(repeated, {60, 100}).substr(0, 10), "00000000  ");
    // A range that starts past the end of the data gives an empty dump.
    EXPECT_EQ(hexdump(repeated, {200, 5}), "");
}

TEST(DateAdditions, LocalTimeAndPatterns) {
    const char* saved = std::getenv("TZ");
    // The TZ value is copied into a std::string because setenv may invalidate the pointer that
    // getenv returned.
    const std::optional<std::string> savedTz = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    const auto summer = std::chrono::system_clock::from_time_t(1336737787);  // 2012-05-11 12:03:07 UTC
    const auto winter = std::chrono::system_clock::from_time_t(1326283387);  // 2012-01-11 12:03:07 UTC
    // toLocalTime shifts by the zone's offset at that instant: two hours in the summer sample and
    // one hour in the winter sample.
    EXPECT_EQ(toLocalTime(summer) - summer, std::chrono::hours(2));
    EXPECT_EQ(toLocalTime(winter) - winter, std::chrono::hours(1));
    // The pattern is applied to local time, so 12:03 UTC shows as 14:03.
    EXPECT_EQ(stringWithUTSFormat(summer, "yyyy-MM-dd HH:mm"), "2012-05-11 14:03");
    // "YYYY" is the week-based year: 2012-12-31 is in week 1 of 2013.
    EXPECT_EQ(stringWithUTSFormat(std::chrono::system_clock::from_time_t(1356955200), "YYYY"), "2013");
    // TZ is restored, or removed if it was unset, and tzset is called again so that later tests
    // see the original zone.
    if (savedTz) ::setenv("TZ", savedTz->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(PercentEscapes, OnlyWhatMayNotStandInAUrlIsEscaped) {
    // URL delimiters and sub-delimiters stay literal. %, #, quote, angle and square brackets,
    // braces, bar, caret and backtick are escaped. Non-ASCII text is escaped byte by byte from its
    // UTF-8 form.
    const std::pair<std::string, std::string> cases[] = {
        {"/hot/IMG_0001.JPG", "/hot/IMG_0001.JPG"},
        {"with blank ü.jpg", "with%20blank%20%C3%BC.jpg"},
        {"a&b=c+d?e:f@g;h,i$j!k*l'(m)~n", "a&b=c+d?e:f@g;h,i$j!k*l'(m)~n"},
        {"100%#1\"<>[]{}|^`", "100%25%231%22%3C%3E%5B%5D%7B%7D%7C%5E%60"},
        {"", ""},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(stringByAddingPercentEscapes(text), escaped) << text;
}

} // namespace
} // namespace orva
