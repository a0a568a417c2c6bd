/*
 * ASCII case-insensitive comparison, splitting of a file name at its last dot, printf-style
 * formatting into a std::string, and joining with blanks.
 */
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace orva {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // Sizes are compared first; bytes go through unsigned char so values above 127 are valid
    // tolower arguments.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string pathExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    // A dot at position 0 marks a hidden name: ".profile" has no extension, while "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string stemOf(const std::string& name) {
    const std::string extension = pathExtension(name);
    // "archive." has an empty extension but ends in a dot, which is dropped, giving "archive";
    // ".profile" is returned whole.
    return extension.empty() && (name.empty() || name.back() != '.') ? name
                                                                       : name.substr(0, name.size() - extension.size() - 1);
}

std::string stringWithFormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, on a copy, because a va_list can be walked once; the second
    // writes length + 1 bytes, the terminator landing in the string's own closing slot.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Both an encoding error (negative) and empty output give an empty string.
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string stringWithFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = stringWithFormatV(format, args);
    va_end(args);
    return text;
}

std::string joinedWithBlanks(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ' ';
        text += item;
    }
    return text;
}

} // namespace orva
