#pragma once
// A photo's EXIF orientation and the clockwise turn it asks for.
#include <cstdint>
#include <string>

namespace orva {

// The EXIF orientation tag of the image file: 1 for an image without one, 0 for
// a file that is no image or a value outside 1 to 8. A leading "~" is the home folder.
[[nodiscard]] std::int16_t getImageRotation(const std::string& path);

// The orientation code of a tag: the low 12 bits are the clockwise degrees
// (0, 90, 180, 270); 0x2000 marks every mirrored tag, 0x1000 also tags 4, 5 and 7.
[[nodiscard]] std::int16_t convertOrientationTagAsDegrees(std::int16_t tag);

// Mask of the degrees in an orientation code.
inline constexpr std::int16_t kOrientationDegreesMask = 0x0FFF;

} // namespace orva
