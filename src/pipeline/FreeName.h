#pragma once
// Names made from a name that is taken: a suffix before the extension
// (IMG_0007_2.JPG, IMG_0007_240501070245.JPG), the stem shortened where the
// whole would exceed what a file system allows in one name.
#include <string>

namespace orva {

// The longest file name, in bytes, that Linux file systems take.
inline constexpr std::size_t kLongestFileName = 255;

// stem + suffix + "." + extension (no dot without an extension); the stem loses
// its last characters (never half a UTF-8 character) until the name fits.
[[nodiscard]] std::string nameWithSuffix(const std::string& name, const std::string& suffix);

// Whether `candidate` is `name` with a number suffix "_2", "_3", ...
[[nodiscard]] bool isFreeNameOf(const std::string& candidate, const std::string& name);

} // namespace orva
