#pragma once
// Photos read for a smaller copy: decoded with shrink-on-load at the smallest
// scale that still covers the wanted size, then resized exactly. A file that
// is cut short or is no image fails when its pixels are computed (a vips::VError),
// never as a grey or half-drawn picture.
#include <vips/vips8>

#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva::imageload {

// A photo given as a file path or as bytes in memory.
struct Source {
    std::string path;
    std::shared_ptr<const Data> bytes;  // used when set
};

struct Header {
    int width = 0;
    int height = 0;
    int orientation = 1;  // the EXIF tag, 1 when there is none
};

// The stored pixel size and orientation, read from the header alone.
[[nodiscard]] std::optional<Header> readHeader(const Source& source);

// The stored (unturned) picture scaled to exactly width x height pixels, as
// 8-bit sRGB with three bands.
[[nodiscard]] vips::VImage loadScaled(const Source& source, int width, int height);

// The largest longer side of `width` x `height` scaled to `maxSide`, never enlarged.
[[nodiscard]] std::pair<int, int> fitWithin(int width, int height, int maxSide);

// Turns stored pixels upright by the EXIF tag: 3 half a turn, 6 a quarter turn
// clockwise, 8 a quarter turn anticlockwise; every other tag as stored.
[[nodiscard]] vips::VImage turnedUpright(const vips::VImage& image, int orientation);
[[nodiscard]] bool swapsSides(int orientation);

// JPEG bytes of the picture at the quality (1-100), without any metadata.
[[nodiscard]] Data encodeJpeg(const vips::VImage& image, int quality);

} // namespace orva::imageload
