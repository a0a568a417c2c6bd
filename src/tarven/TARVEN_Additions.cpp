/*
 * Text helpers that keep all strings as UTF-8 in std::string and share one decoder and one
 * encoder. decodeUtf8 walks a string one code point at a time, advancing the caller's index only
 * on valid input, and appendUtf8 writes code points back. stringWithCString converts buffers in
 * one-, two- and four-byte encodings to UTF-8; CharacterSet predicates drive deletion and
 * trimming, which leave malformed bytes in place. The rest are independent utilities:
 * natural-order comparison, ordered substring replacement, hex dumps that fold repeated lines, a
 * local-time shift and percent escaping.
 */
#include "tarven/TARVEN_Additions.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>

#include <locale.h>
#include <wctype.h>

#include "platform/DateFormatter.h"

namespace orva {

namespace {

// The byte count follows the value: below 0x80 one byte, below 0x800 two, below 0x10000 three,
// otherwise four. Example: 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at `i`; nothing (and `i` unchanged) when the bytes there are not valid UTF-8.
std::optional<char32_t> decodeUtf8(const std::string& text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte gives the number of continuation bytes and its payload bits; minimum is
        // the smallest value that truly needs that many bytes.
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // The lead byte and all its continuation bytes must lie inside the string.
    if (i + extra >= text.size()) return std::nullopt;  // cut short
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogate halves. Example: C0 80
    // decodes to 0, below the two-byte minimum 0x80, so it is refused.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += extra + 1;
    return c;
}

// An empty string counts as valid.
bool isValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!decodeUtf8(text, i)) return false;
    }
    return true;
}

// Any encoding not listed, including ASCII, UTF-8 and Latin 1, reads one byte per unit.
int widthOf(StringEncoding encoding) {
    switch (encoding) {
    case StringEncoding::UTF16:
    case StringEncoding::UTF16BigEndian:
    case StringEncoding::UTF16LittleEndian:
        return 2;
    case StringEncoding::UTF32:
    case StringEncoding::UTF32BigEndian:
    case StringEncoding::UTF32LittleEndian:
        return 4;
    default:
        return 1;
    }
}

// Example: width 2 with bytes 00 41 gives 0x0041 big-endian and 0x4100 little-endian.
std::uint32_t readUnit(const std::uint8_t* p, int width, bool bigEndian) {
    std::uint32_t value = 0;
    for (int k = 0; k < width; ++k) {
        const int shift = bigEndian ? 8 * (width - 1 - k) : 8 * k;
        value |= static_cast<std::uint32_t>(p[k]) << shift;
    }
    return value;
}

std::optional<std::string> decodeWide(const std::uint8_t* p, std::size_t byteCount, int width, StringEncoding encoding) {
    // Plain UTF16 and UTF32 start from the machine's byte order; the explicit variants override
    // it, and a byte order mark may override it again below.
    bool bigEndian = std::endian::native == std::endian::big;
    if (encoding == StringEncoding::UTF16BigEndian || encoding == StringEncoding::UTF32BigEndian) bigEndian = true;
    if (encoding == StringEncoding::UTF16LittleEndian || encoding == StringEncoding::UTF32LittleEndian) bigEndian = false;
    std::size_t i = 0;
    // stringWithCString returns early on an empty text, so at least one whole unit is present
    // here.
    const std::uint32_t first = readUnit(p, width, bigEndian);
    const std::uint32_t swappedMark = width == 2 ? 0xFFFE : 0xFFFE0000;
    // A mark read in the current order is skipped; one read reversed flips the order for the rest
    // of the buffer and is skipped too.
    if (first == 0xFEFF) {
        i = width;
    } else if (first == swappedMark) {
        bigEndian = !bigEndian;
        i = width;
    }
    std::string out;
    for (; i < byteCount; i += width) {
        std::uint32_t unit = readUnit(p + i, width, bigEndian);
        // A high surrogate must be followed by a low one inside the buffer, and the extra unit is
        // consumed. Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone
        // low surrogate, or any surrogate value in four-byte text, fails the whole conversion.
        if (width == 2 && unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 2 * width > byteCount) return std::nullopt;
            const std::uint32_t low = readUnit(p + i + width, width, bigEndian);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += width;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (unit > 0x10FFFF) return std::nullopt;
        appendUtf8(out, static_cast<char32_t>(unit));
    }
    return out;
}

bool equalIgnoringAsciiCase(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The case-insensitive path folds only through std::tolower, byte by byte, so multi-byte letters
// match only exactly.
std::size_t findFrom(const std::string& text, const std::string& search, std::size_t from, bool caseInsensitive) {
    if (!caseInsensitive) return text.find(search, from);
    if (search.size() > text.size()) return std::string::npos;
    for (std::size_t i = from; i + search.size() <= text.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < search.size() && match; ++k) match = equalIgnoringAsciiCase(text[i + k], search[k]);
        if (match) return i;
    }
    return std::string::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<std::string> stringWithCString(const void* bytes, std::size_t maxLength, StringEncoding encoding) {
    if (!bytes) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // A maxLength of zero means no bound: the scan runs until it meets a terminator.
    const std::size_t limit = maxLength == 0 ? std::numeric_limits<std::size_t>::max() : maxLength;
    const int width = widthOf(encoding);
    // A bound smaller than one unit gives nothing rather than an empty string.
    if (static_cast<std::size_t>(width) > limit) return std::nullopt;

    if (width == 1) {
        std::size_t start = 0;
        // A leading UTF-8 byte order mark is dropped; it is only looked for when more than three
        // bytes are allowed.
        if (encoding == StringEncoding::UTF8 && limit > 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) start = 3;
        // The text ends at the first zero byte or at the bound, whichever comes first.
        std::size_t end = start;
        while (end < limit && p[end] != 0) ++end;
        std::string raw(reinterpret_cast<const char*>(p + start), end - start);
        switch (encoding) {
        case StringEncoding::ASCII:
            for (unsigned char c : raw) {
                if (c >= 0x80) return std::nullopt;
            }
            return raw;
        case StringEncoding::UTF8:
            if (!isValidUtf8(raw)) return std::nullopt;
            return raw;
        default: {  // ISO Latin 1: every byte is the code point of the same number
            std::string out;
            for (unsigned char c : raw) appendUtf8(out, c);
            return out;
        }
        }
    }

    std::size_t end = 0;
    // The terminator must be a whole zero unit on a unit boundary; a partial unit left before the
    // bound is not read.
    while (end + width <= limit) {
        bool zero = true;
        for (int k = 0; k < width; ++k) zero = zero && p[end + k] == 0;
        if (zero) break;
        end += width;
    }
    // An immediate terminator gives an empty string without looking for a byte order mark.
    if (end == 0) return std::string();
    return decodeWide(p, end, width, encoding);
}

// Runs of digits compare by value and other characters compare after std::tolower. Example:
// "file9" sorts before "file10" because the runs "9" and "10" have one and two significant digits.
std::strong_ordering numericalCaseInsensitiveCompare(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // Leading zeros are skipped but one digit is always kept, so "007" and "7" compare
            // equal and scanning goes on after them.
            std::size_t sigA = i, sigB = j;
            while (sigA + 1 < endA && a[sigA] == '0') ++sigA;
            while (sigB + 1 < endB && b[sigB] == '0') ++sigB;
            if (auto byLength = (endA - sigA) <=> (endB - sigB); byLength != 0) return byLength;
            if (auto byDigits = a.compare(sigA, endA - sigA, b, sigB, endB - sigB); byDigits != 0) {
                return byDigits < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
            }
            i = endA;
            j = endB;
            continue;
        }
        const auto ca = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
        const auto cb = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[j])));
        if (ca != cb) return ca <=> cb;
        ++i;
        ++j;
    }
    // When one string runs out, the one with characters left sorts later; equal remainders give
    // equal, so "a007" and "a7" are equal.
    return (a.size() - i) <=> (b.size() - j);
}

CharacterSet CharacterSet::decimalDigits() {
    return CharacterSet([](char32_t c) {
        // ASCII digits plus four further ranges of ten code points each.
        return (c >= U'0' && c <= U'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) ||
               (c >= 0x0966 && c <= 0x096F) || (c >= 0xFF10 && c <= 0xFF19);
    });
}

CharacterSet CharacterSet::whitespaceAndNewlines() {
    return CharacterSet([](char32_t c) {
        // Covers the space, tab through carriage return, and a fixed list of further Unicode
        // spaces and line separators.
        return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    });
}

CharacterSet CharacterSet::withCharactersInString(const std::string& characters) {
    std::vector<char32_t> members;
    // Bytes that do not decode are skipped, so they never become members.
    for (std::size_t i = 0; i < characters.size();) {
        if (auto c = decodeUtf8(characters, i)) {
            members.push_back(*c);
        } else {
            ++i;
        }
    }
    // Membership is a linear search over the decoded characters, which the predicate holds as its
    // own copy.
    return CharacterSet([members](char32_t c) { return std::find(members.begin(), members.end(), c) != members.end(); });
}

std::string stringByDeletingCharactersInSet(const std::string& text, const CharacterSet& set) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (auto c = decodeUtf8(text, i)) {
            // Kept characters are copied as their original bytes, not re-encoded.
            if (!set.contains(*c)) out.append(text, start, i - start);
        } else {
            out += text[i++];  // a stray byte is kept as it is
        }
    }
    return out;
}

std::string lowercaseString(const std::string& text) {
    // The case tables of the built-in UTF-8 locale, whatever the environment's locale is.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = decodeUtf8(text, i);
        if (!c) {
            // An undecodable byte is copied unchanged and the walk moves on one byte.
            out += text[i++];
            continue;
        }
        char32_t lower = *c;
        // The locale handle is made once per process; if that locale is missing it is null and
        // only ASCII letters are lowered.
        if (utf8) {
            lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(*c), utf8));
        } else if (*c < 0x80) {
            lower = static_cast<char32_t>(std::tolower(static_cast<int>(*c)));
        }
        appendUtf8(out, lower);
    }
    return out;
}

// Set members are trimmed only at the two ends; anything between the first and last kept character
// stays, set members included.
std::string stringByTrimmingCharactersInSet(const std::string& text, const CharacterSet& set) {
    std::size_t begin = std::string::npos;  // first kept character
    std::size_t end = 0;                    // just past the last kept character
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        auto c = decodeUtf8(text, i);
        if (!c) ++i;  // a stray byte is never trimmed
        if (!c || !set.contains(*c)) {
            if (begin == std::string::npos) begin = start;
            end = i;
        }
    }
    // A string made only of set members gives an empty string.
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

std::string stringByReplacingSubStrings(const std::string& text, const std::vector<std::string>& searches,
                                        const std::vector<std::string>& values, bool caseInsensitive, ByteRange range) {
    // The range is clamped to the text, so a range past the end edits nothing and the text comes
    // back unchanged.
    const std::size_t begin = std::min(range.location, text.size());
    const std::size_t length = std::min(range.length, text.size() - begin);
    std::string working = text.substr(begin, length);
    // Searches run in order over the same working text, so a later search also sees text put in by
    // an earlier replacement; a missing value deletes the matches.
    for (std::size_t index = 0; index < searches.size(); ++index) {
        const std::string& search = searches[index];
        if (search.empty()) continue;
        const std::string replacement = index < values.size() ? values[index] : std::string();
        std::size_t at = findFrom(working, search, 0, caseInsensitive);
        while (at != std::string::npos) {
            working.replace(at, search.size(), replacement);
            // Searching resumes after the inserted text, so a replacement containing its own
            // search text does not loop: "a" replaced by "aa" turns "aa" into "aaaa".
            at = findFrom(working, search, at + replacement.size(), caseInsensitive);
        }
    }
    return text.substr(0, begin) + working + text.substr(begin + length);
}

// Always sixteen columns with an extra space after the eighth, so a short last line keeps the text
// column aligned; doublePercent writes "%" as "%%" for text later used as a format string.
std::string hexDumpBody(const std::uint8_t* bytes, std::size_t count, bool doublePercent) {
    std::string body;
    char cell[4];
    for (std::size_t column = 0; column < 16; ++column) {
        if (column < count) {
            std::snprintf(cell, sizeof cell, "%.2x ", bytes[column]);
            body += cell;
        } else {
            body += "   ";
        }
        if (column == 7) body += ' ';
    }
    body += " |";
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte == '%') {
            body += doublePercent ? "%%" : "%";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            body += static_cast<char>(byte);
        } else {
            body += '.';
        }
    }
    body += "|";
    return body;
}

std::string hexdump(const Data& data, ByteRange range) {
    const std::size_t begin = std::min(range.location, data.size());
    const std::size_t end = begin + std::min(range.length, data.size() - begin);
    std::string out;
    std::string previous;
    bool havePrevious = false;
    unsigned repeats = 0;
    char head[32];
    // Identical consecutive line bodies are folded: with 48 zero bytes the first line is printed,
    // then "* last line repeated 2 times".
    auto flushRepeats = [&] {
        if (repeats == 0) return;
        out += "* last line repeated " + std::to_string(repeats) + " times\n";
        repeats = 0;
    };
    for (std::size_t offset = begin; offset < end; offset += 16) {
        const std::size_t count = std::min<std::size_t>(16, end - offset);
        std::string body = hexDumpBody(data.data() + offset, count, false);
        if (havePrevious && body == previous) {
            ++repeats;
            continue;
        }
        flushRepeats();
        // The offset shown is relative to the start of the range, in eight hex digits.
        std::snprintf(head, sizeof head, "%.8zx  ", offset - begin);
        out += head + body + "\n";
        previous = std::move(body);
        havePrevious = true;
    }
    flushRepeats();  // a run at the very end is still counted
    return out;
}

// The result is not a real instant but the wall-clock time written as if it were UTC, using the
// offset in effect at that date. Example: two hours ahead of UTC adds 7200 seconds.
TimePoint toLocalTime(TimePoint date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return date + std::chrono::seconds(parts.tm_gmtoff);
}

// A new formatter is built on each call; nothing when it cannot format the date.
std::optional<std::string> stringWithUTSFormat(TimePoint date, const std::string& pattern) {
    return DateFormatter(pattern).stringFromDate(date);
}

std::string stringByAddingPercentEscapes(const std::string& text) {
    // Letters, digits and these characters pass unchanged; every other byte, each byte of a
    // multi-byte character included, becomes %XX in upper-case hex. Example: a space becomes %20
    // and "é" becomes %C3%A9.
    static const std::string allowed = "-._~!$&'()*+,;=:@/?";
    std::string escaped;
    for (unsigned char c : text) {
        // The < 0x80 test keeps bytes that a non-C locale counts as letters escaped.
        if ((std::isalnum(c) && c < 0x80) || allowed.find(static_cast<char>(c)) != std::string::npos) {
            escaped += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            escaped += buffer;
        }
    }
    return escaped;
}

} // namespace orva
