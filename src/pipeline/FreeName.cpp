/*
 * Builds names from a taken name by putting a suffix before the extension and shortening the stem,
 * at a UTF-8 character boundary, so the whole stays within kLongestFileName bytes. isFreeNameOf
 * checks a candidate by rebuilding it with nameWithSuffix and comparing.
 */
#include "pipeline/FreeName.h"

#include <algorithm>
#include <cctype>

#include "platform/Text.h"

namespace orva {

std::string nameWithSuffix(const std::string& name, const std::string& suffix) {
    const std::string extension = pathExtension(name);
    const std::string tail = suffix + (extension.empty() ? "" : "." + extension);
    std::string stem = stemOf(name);
    // With tail "_2.JPG" (6 bytes) room is 249; a tail of 255 bytes or more leaves room 0 and
    // drops the stem entirely.
    const std::size_t room = kLongestFileName > tail.size() ? kLongestFileName - tail.size() : 0;
    if (stem.size() > room) {
        // stem[cut] is the first byte dropped; if it continues a character, stepping back lands on
        // that character's lead byte.
        std::size_t cut = room;
        // Back to the first byte of a character: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + tail;
}

bool isFreeNameOf(const std::string& candidate, const std::string& name) {
    const std::string stem = stemOf(candidate);
    const auto underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == stem.size()) return false;
    const std::string digits = stem.substr(underscore + 1);
    // Nine digits at most, so std::stoi cannot overflow an int.
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    // "IMG_0007_2.JPG" for "IMG_0007.JPG": digits "2", rebuilt name equal, true; "_1" fails the
    // number test.
    return std::stoi(digits) >= 2 && nameWithSuffix(name, "_" + digits) == candidate;
}

} // namespace orva
