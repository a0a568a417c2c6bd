#pragma once
// Small text helpers shared across the station.
#include <string>
#include <vector>

namespace orva {

// ASCII case-insensitive equality (paths, command words, header names).
[[nodiscard]] bool equalsIgnoringCase(const std::string& a, const std::string& b);
// The text after the last "." of a file name (not a leading one), or empty.
[[nodiscard]] std::string pathExtension(const std::string& name);
// The items joined with single blanks, as a command line is shown in a log line.
[[nodiscard]] std::string joinedWithBlanks(const std::vector<std::string>& items);

} // namespace orva
