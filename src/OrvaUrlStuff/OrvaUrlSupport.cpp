/*
 * Gives the upload client byte-level text helpers: a strict UTF-8 decoder, sequenceLength, backs
 * trimming, validation and lossy conversion. The case-folding helpers work byte by byte with
 * std::tolower, so only ASCII letters fold. Secret masking takes two paths: masked walks a Value
 * tree for log descriptions, while maskSecrets rewrites raw text around each name in
 * kSecretFieldNames. writeDebugCopy passes text through maskSecrets and writes it only after
 * setDebugCopiesEnabled(true), and only into a folder owned by the current user that has no group
 * or other permission bits.
 */
#include "OrvaUrlStuff/OrvaUrlSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cctype>

#include "platform/Paths.h"
#include "platform/Plist.h"

namespace orva::urlsupport {

namespace {

// Decodes one UTF-8 sequence at `i`; answers its length, or 0 when it is invalid.
std::size_t sequenceLength(std::string_view text, std::size_t i, char32_t& codePoint) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is treated as invalid rather than read past the
    // end.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Example: the bytes 0xC3 0xA9 give length 2 and code point (0x03 << 6) | 0x29 = 0xE9.
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogate halves, so each code point has
    // only one accepted encoding. For example, 0xC0 0x80 decodes to 0, which is below the 0x80
    // minimum.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

// Covers the ASCII blanks and line ends plus the Unicode space separators; U+2000 through U+200A
// are caught by the range in the default branch.
bool isSpaceOrNewline(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

} // namespace

std::string trimWhitespaceAndNewlines(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last kept byte
    bool seenContent = false;
    // Tracks the first and last non-space sequences in a single pass. For example, the bytes 20 20
    // 61 C2 A0 give begin 2 and end 3, because C2 A0 decodes to U+00A0 and is trimmed.
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t length = sequenceLength(text, i, c);
        if (length == 0) {  // an invalid byte is content, never trimmed
            length = 1;
            c = 0xFFFD;
        }
        if (!isSpaceOrNewline(c)) {
            if (!seenContent) begin = i;
            seenContent = true;
            end = i + length;
        }
        i += length;
    }
    // Input that is empty or made only of spaces yields an empty string.
    return seenContent ? text.substr(begin, end - begin) : std::string();
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The size test is only a shortcut: byte-wise tolower keeps lengths, so strings of unequal
    // size can never match.
    return a.size() == b.size() && lowercase(a) == lowercase(b);
}

bool containsIgnoringCase(const std::string& haystack, const std::string& needle) {
    return lowercase(haystack).find(lowercase(needle)) != std::string::npos;
}

bool isValidUtf8(const Data& bytes) {
    const std::string_view text = textView(bytes);
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t length = sequenceLength(text, i, c);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Compares in place with std::search and a folding predicate instead of lowercasing a copy, so a
// large answer is never duplicated.
bool containsIgnoringCase(const Data& bytes, const std::string& needle) {
    const std::string_view text = textView(bytes);
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), same) != text.end();
}

std::optional<std::string> utf8Text(const Data& bytes) {
    if (!isValidUtf8(bytes)) return std::nullopt;
    return std::string(textView(bytes));
}

// Each rejected byte is replaced on its own, and decoding resumes at the next byte. So E2 82 41
// gives two replacement characters followed by "A".
std::string utf8TextLossy(const Data& bytes) {
    std::string text(bytes.begin(), bytes.end());
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t length = sequenceLength(text, i, c);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        result.append(text, i, length);
        i += length;
    }
    return result;
}

std::string describe(const Value& value) {
    // Strings come back as they are, without the quoting a description might add.
    if (const std::string* text = value.asString()) return *text;
    return value.description();
}

namespace {

// Lower case; matched without regard to case.
constexpr const char* kSecretFieldNames[] = {"edpasswd", "password", "passwd", "code", "locationid", "keypw"};

} // namespace

bool isSecretFieldName(const std::string& name) {
    const std::string lower = lowercase(name);
    // Matches whole names after lowercasing: "Password" is secret, but "password2" and
    // "userPassword" are not.
    return std::any_of(std::begin(kSecretFieldNames), std::end(kSecretFieldNames),
                       [&](const char* secret) { return lower == secret; });
}

namespace {

constexpr const char* kMask = "********";

// Builds a new tree. Any value under a secret key becomes the mask whatever its type, even a
// nested dictionary; every other value is copied with its own secrets masked in turn.
Value masked(const Value& value) {
    if (const Dictionary* dictionary = value.asDictionary()) {
        Dictionary copy;
        for (const auto& [key, item] : *dictionary) copy.set(key, isSecretFieldName(key) ? Value(kMask) : masked(item));
        return copy;
    }
    if (const Array* array = value.asArray()) {
        Array copy;
        for (const auto& item : *array) copy.push_back(masked(item));
        return copy;
    }
    return value;
}

// Replaces what stands between every `opening` and the next `closing` (or the end).
// `opening` is in lower case and matched without regard to case.
void maskBetween(std::string& text, const std::string& opening, const std::string& closing) {
    // Searches a lowercased copy. Lowercasing keeps the byte length, so positions found in
    // haystack index text directly.
    const std::string haystack = lowercase(text);
    std::string result;
    std::size_t copied = 0;
    for (std::size_t at = haystack.find(opening); at != std::string::npos; at = haystack.find(opening, at + 1)) {
        std::size_t start = at + opening.size();
        // Skips an opening found inside a stretch that has already been masked.
        if (start < copied) continue;
        std::size_t end = haystack.find(closing, start);
        // With no closing after the opening, the mask runs to the end of the text.
        if (end == std::string::npos) end = text.size();
        // Example: for "a?Password=x&b" with opening "?password=" and closing "&", at is 1, start
        // is 11 and end is 12, giving "a?Password=********&b".
        result.append(text, copied, start - copied).append(kMask);
        copied = end;
    }
    text = result + text.substr(copied);
}

} // namespace

std::string maskedDescription(const Value& value) { return masked(value).description(); }

std::string maskSecrets(std::string text) {
    for (const char* key : kSecretFieldNames) {
        // Four shapes are checked for each name: a multipart part's body up to the next boundary
        // line, an XML element's text up to any closing tag, and a query parameter in first or
        // later position.
        maskBetween(text, "name=\"" + std::string(key) + "\"\r\n\r\n", "\r\n--");
        maskBetween(text, "<" + std::string(key) + ">", "</");
        maskBetween(text, "?" + std::string(key) + "=", "&");
        maskBetween(text, "&" + std::string(key) + "=", "&");
    }
    return text;
}

namespace {
// Atomic so the switch can be flipped on one thread while writeDebugCopy reads it on another
// without a data race.
std::atomic<bool> debugCopiesEnabled{false};
} // namespace

void setDebugCopiesEnabled(bool enabled) { debugCopiesEnabled = enabled; }

void writeDebugCopy(const std::string& fileName, std::string_view bytes) {
    if (!debugCopiesEnabled) return;
    // A stat failure, another owner, or any group or other permission bit means no copy is
    // written. The write's own result is discarded.
    auto folder = paths::privateTempDir();
    struct stat info {};
    // Only a folder no one else can read; never the shared temporary folder.
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) return;
    (void)plist::writeBytesAtomically(folder / fileName, maskSecrets(std::string(bytes)), 0600);
}

} // namespace orva::urlsupport
