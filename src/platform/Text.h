#pragma once
// Small text helpers shared across the station.
#include <cstdarg>
#include <string>
#include <vector>

namespace orva {

// ASCII case-insensitive equality (paths, command words, header names).
[[nodiscard]] bool equalsIgnoringCase(const std::string& a, const std::string& b);
// The text after the last "." of a file name (not a leading one), or empty.
[[nodiscard]] std::string pathExtension(const std::string& name);
// The name without its extension and the dot before it.
[[nodiscard]] std::string stemOf(const std::string& name);
// printf-style formatting into a string.
[[nodiscard]] std::string stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] std::string stringWithFormatV(const char* format, va_list args);
// The items joined with single blanks, as a command line is shown in a log line.
[[nodiscard]] std::string joinedWithBlanks(const std::vector<std::string>& items);

} // namespace orva
