#pragma once
// The one place that opens JPEG metadata with Exiv2: reading a file's EXIF, and
// rewriting the EXIF segment of JPEG bytes in memory. The compressed pixels are
// copied as they are, so a metadata change never costs a decode or an encode.
// Exiv2's exceptions stop here: callers get an empty answer.
#include <exiv2/exiv2.hpp>

#include <functional>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva::exifedit {

// The EXIF of the image file (empty when it has none); nothing when the file
// cannot be read as an image.
[[nodiscard]] std::optional<Exiv2::ExifData> readExif(const std::string& path);
// The same for image bytes in memory.
[[nodiscard]] std::optional<Exiv2::ExifData> readExif(const Data& bytes);

// The JPEG bytes with their EXIF replaced by what `edit` makes of the current
// EXIF (an empty set when there is none, so a JPEG without EXIF gets a block).
// Nothing when the bytes are no JPEG or Exiv2 refuses them.
[[nodiscard]] std::optional<Data> rewriteJpegExif(const Data& jpeg, const std::function<void(Exiv2::ExifData&)>& edit);

// Leaves only what belongs to the picture itself: the main-image directory
// (camera make, resolution, the stored orientation) and the embedded preview
// image go, the photo's EXIF and GPS entries stay. Orientation 1, and the pixel
// size of the new picture.
void keepPictureEntriesOnly(Exiv2::ExifData& exif, int width, int height);
// A scaled copy: the new pixel size; the embedded preview, which no longer
// matches, goes. The orientation stays as it was.
void markResized(Exiv2::ExifData& exif, int width, int height);
// The same for a copy whose pixels were turned upright: orientation 1.
void markUprightWithSize(Exiv2::ExifData& exif, int width, int height);

} // namespace orva::exifedit
