/*
 * Decodes the octal escapes that the kernel writes into mount-table fields, so "/mnt/my\040disk"
 * becomes "/mnt/my disk".
 */
#include "platform/MountTable.h"

namespace orva {

std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            // A backslash that is not followed by three octal digits is copied as it stands.
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

} // namespace orva
