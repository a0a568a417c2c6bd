#pragma once
// Small string, data and date helpers: text out of byte buffers that may lack a
// terminator (image metadata, system strings), natural ordering of names,
// character removal, multi-replacement, hex dumps and date formatting.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace orva {

enum class StringEncoding {
    ASCII,
    UTF8,
    ISOLatin1,
    UTF16,  // host order unless a byte-order mark says otherwise
    UTF16BigEndian,
    UTF16LittleEndian,
    UTF32,  // host order unless a byte-order mark says otherwise
    UTF32BigEndian,
    UTF32LittleEndian,
};

// Text (as UTF-8) from at most `maxLength` bytes (0: up to the terminator), ending
// at the first zero code unit. A UTF-8 byte-order mark is skipped, a UTF-16 or
// UTF-32 one decides the byte order. Nothing when the bytes are not valid text in
// the encoding or the limit is smaller than one code unit.
[[nodiscard]] std::optional<std::string> stringWithCString(const void* bytes, std::size_t maxLength,
                                                           StringEncoding encoding);

// Case-insensitive, with digit runs compared by their value: "img2" before "IMG10".
[[nodiscard]] std::strong_ordering numericalCaseInsensitiveCompare(const std::string& a, const std::string& b);

// A set of characters (Unicode code points).
class CharacterSet {
public:
    explicit CharacterSet(std::function<bool(char32_t)> contains) : contains_(std::move(contains)) {}
    [[nodiscard]] static CharacterSet decimalDigits();
    [[nodiscard]] static CharacterSet whitespaceAndNewlines();
    [[nodiscard]] static CharacterSet withCharactersInString(const std::string& characters);
    [[nodiscard]] bool contains(char32_t c) const { return contains_(c); }

private:
    std::function<bool(char32_t)> contains_;
};

// A copy without any character of the set (the text is read as UTF-8).
[[nodiscard]] std::string stringByDeletingCharactersInSet(const std::string& text, const CharacterSet& set);

// Lower case by Unicode's simple case mapping ("ÜBER" -> "über").
[[nodiscard]] std::string lowercaseString(const std::string& text);

// A copy without the characters of the set at both ends.
[[nodiscard]] std::string stringByTrimmingCharactersInSet(const std::string& text, const CharacterSet& set);

struct ByteRange {
    std::size_t location = 0;
    std::size_t length = 0;
};

// Within the range (bytes of the UTF-8 text), replaces every occurrence of
// searches[i] by values[i] (empty when values is shorter), in order, each on the
// text the earlier ones left. Text outside the range is never changed.
[[nodiscard]] std::string stringByReplacingSubStrings(const std::string& text, const std::vector<std::string>& searches,
                                                      const std::vector<std::string>& values, bool caseInsensitive,
                                                      ByteRange range);

// 16 hex columns (an extra blank after the eighth) and the printable characters
// between bars; with `doublePercent` a "%" shows as "%%".
[[nodiscard]] std::string hexDumpBody(const std::uint8_t* bytes, std::size_t count, bool doublePercent);
// "%.8x  BODY\n" per 16 bytes of the range, offsets from the range start; a run of
// equal lines is written once, followed by "* last line repeated N times".
[[nodiscard]] std::string hexdump(const Data& data, ByteRange range);

// URL escaping in UTF-8: every byte outside the characters that may stand in a
// URL becomes %XX (upper-case hex); letters, digits and "-._~!$&'()*+,;=:@/?"
// stay. "#" and "%" are escaped, so the text can be read back unambiguously.
[[nodiscard]] std::string stringByAddingPercentEscapes(const std::string& text);

// The date moved by the local zone's offset from GMT at that date, so that printed
// as GMT it shows the local wall-clock time.
[[nodiscard]] TimePoint toLocalTime(TimePoint date);
// The date formatted with the Unicode pattern; nothing when the pattern cannot be used.
[[nodiscard]] std::optional<std::string> stringWithUTSFormat(TimePoint date, const std::string& pattern);

} // namespace orva
