#pragma once
// Real JPEG files for tests, made with libvips.
#include <filesystem>
#include <string>

namespace orva::test {

// A small complete sRGB JPEG of the given size (a flat colour). Parents are created.
void writeJpeg(const std::filesystem::path& path, int width = 64, int height = 48);
// A JPEG of random pixels: it hardly compresses, so its size (about a byte and a
// half per pixel) is known ahead, for tests that fill a disk.
void writeNoisyJpeg(const std::filesystem::path& path, int width, int height);
// A JPEG cut off after half its bytes, as a camera still writing it leaves it.
void writeTruncatedJpeg(const std::filesystem::path& path, int width = 64, int height = 48);

// A photo of the given stored size, grey with its stored top-left quarter red,
// carrying EXIF: the orientation tag (0: none), DateTimeOriginal
// "2026:12:12 10:11:12", the camera make "TestCam" and the EXIF comment the
// caller gives (none when empty). Which way a copy was turned shows by where the
// red quarter ended up. Parents are created.
void writePhoto(const std::filesystem::path& path, int width, int height, int orientation,
                const std::string& userComment = "");

// A PNG overlay graphic: opaque blue with a fully transparent window over the
// columns left..right and rows top..bottom (inclusive, counted from the top).
// No window when left > right; no alpha channel at all when withAlpha is false.
struct Window {
    int left, top, right, bottom;
};
void writeGraphic(const std::filesystem::path& path, int width, int height, Window window, bool withAlpha = true);

// The mean colour (R, G, B) of a region given as fractions of the image's width
// and height, read from any image file.
struct Rgb {
    double r, g, b;
    [[nodiscard]] bool isRed() const { return r > 150 && g < 90 && b < 90; }
    [[nodiscard]] bool isBlue() const { return b > 150 && r < 90 && g < 90; }
    [[nodiscard]] bool isGrey() const { return r > 90 && r < 170 && g > 90 && g < 170 && b > 90 && b < 170; }
};
[[nodiscard]] Rgb meanColour(const std::filesystem::path& path, double left, double top, double width,
                             double height);

} // namespace orva::test
