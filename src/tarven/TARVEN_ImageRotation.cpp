/*
 * Reads a photo's EXIF orientation tag through the EXIF editor and turns a tag into an orientation
 * code by looking it up in a table. A file without EXIF gives 0, and EXIF without the tag gives 1.
 */
#include "tarven/TARVEN_ImageRotation.h"

#include <array>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "tarven/TARVEN_ExifEdit.h"

namespace orva {

std::int16_t getImageRotation(const std::string& path) {
    platformLog("getImageRotation...");
    const auto exif = exifedit::readExif(paths::expandTilde(path));
    if (!exif) return 0;
    std::int16_t tag = 1;
    const auto found = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (found != exif->end() && found->count() > 0) {
        const long value = found->toLong();
        // A stored value outside 1..8 is reported as 0, the same as a file without EXIF.
        tag = value < 1 || value > 8 ? 0 : static_cast<std::int16_t>(value);
    }
    platformLog("getImageRotation Done with Orientation=[%i]...", tag);
    return tag;
}

std::int16_t convertOrientationTagAsDegrees(std::int16_t tag) {
    static constexpr std::array<std::int16_t, 9> kCodes = {
        0,       // not a valid tag
        0,       // 1: upright
        0x2000,  // 2: mirrored
        180,     // 3
        0x3000,  // 4: mirrored, upside down
        0x310E,  // 5: mirrored, 270
        90,      // 6
        0x305A,  // 7: mirrored, 90
        270,     // 8
    };
    if (tag < 1 || tag > 8) return 0;
    // Index 0 is never reached after the guard, so the tag indexes the table directly: tag 6 gives
    // 90 and tag 3 gives 180.
    return kCodes[static_cast<std::size_t>(tag)];
}

} // namespace orva
