#pragma once
// Fields of the kernel's mount table (/proc/self/mounts, mountinfo).
#include <string>

namespace orva {

// Mount tables write blanks, tabs, newlines and backslashes as octal escapes (\040).
[[nodiscard]] std::string unescapeMountField(const std::string& field);

} // namespace orva
