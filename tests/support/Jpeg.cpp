/*
 * Makes test images with libvips, and EXIF for photos with Exiv2; every writer first initialises
 * vips for the process and creates the parent folders. meanColour reads any image back and
 * averages a region, so a test can check where colours ended up in a copy the station made.
 * writeTruncatedJpeg builds on writeJpeg and then cuts the file short.
 */
#include "support/Jpeg.h"

#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "support/Sandbox.h"

namespace orva::test {

namespace fs = std::filesystem;

namespace {
void initVips() {
    // call_once runs VIPS_INIT a single time even when writers are called from several threads; if
    // the lambda throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("orva-tests") != 0) throw std::runtime_error("vips could not start");
    });
}
} // namespace

void writeJpeg(const fs::path& path, int width, int height) {
    initVips();
    fs::create_directories(path.parent_path());
    // black() is multiband; a real photo is sRGB.
    vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3));
    // Adding a three-element vector adds each value to its own band, so every pixel gets the same
    // colour; the sum is cast back to 8-bit samples and tagged sRGB before saving.
    image = (image + std::vector<double>{180, 120, 60})
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 85));
}

void writeNoisyJpeg(const fs::path& path, int width, int height) {
    initVips();
    fs::create_directories(path.parent_path());
    vips::VImage noise = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 80));
    // The three bands are the same noise, plain, turned 180 degrees and mirrored, so the bands
    // differ pixel by pixel; with Q 95 the file stays close to its raw size.
    vips::VImage image = vips::VImage::bandjoin({noise, noise.rot180(), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 95));
}

void writeTruncatedJpeg(const fs::path& path, int width, int height) {
    writeJpeg(path, width, height);
    // The contents are read only to learn the size; halving uses integer division, so a 3001-byte
    // file keeps its first 1500 bytes and loses the JPEG end-of-image marker.
    std::string bytes = readFile(path);
    fs::resize_file(path, bytes.size() / 2);
}

} // namespace orva::test

namespace orva::test {

void writePhoto(const fs::path& path, int width, int height, int orientation, const std::string& userComment) {
    initVips();
    fs::create_directories(path.parent_path());
    // Adding 128 to every band gives mid grey; the red block is width/2 by height/2 at the origin,
    // so for 64x48 it covers columns 0..31 and rows 0..23.
    vips::VImage grey = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 128;
    vips::VImage red = vips::VImage::black(width / 2, height / 2, vips::VImage::option()->set("bands", 3)) +
                       std::vector<double>{220, 20, 20};
    vips::VImage image = grey.insert(red, 0, 0)
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // strip leaves out the metadata vips would write, so the EXIF set below is the only EXIF in
    // the file.
    image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90)->set("strip", true));

    auto file = Exiv2::ImageFactory::open(path.string());
    file->readMetadata();
    // A fresh ExifData replaces whatever readMetadata found instead of merging with it.
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "TestCam";
    exif["Exif.Photo.DateTimeOriginal"] = "2026:12:12 10:11:12";
    // Zero leaves the tag out; any other value is stored as a 16-bit short without being checked
    // against a range.
    if (orientation != 0) exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    if (!userComment.empty()) exif["Exif.Photo.UserComment"] = userComment;
    file->setExifData(exif);
    file->writeMetadata();
}

void writeGraphic(const fs::path& path, int width, int height, Window window, bool withAlpha) {
    initVips();
    fs::create_directories(path.parent_path());
    vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 4)) +
                         std::vector<double>{20, 30, 200, 255};
    // The window is inclusive, so left 10 and right 19 give 10 columns; a black four-band block
    // has alpha 0, which makes the inserted window fully transparent.
    if (window.left <= window.right) {
        vips::VImage hole = vips::VImage::black(window.right - window.left + 1, window.bottom - window.top + 1,
                                                vips::VImage::option()->set("bands", 4));
        image = image.insert(hole, window.left, window.top);
    }
    image = image.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Without alpha only the first three bands are kept, so the window shows as opaque black.
    if (!withAlpha) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    image.pngsave(path.c_str());
}

Rgb meanColour(const fs::path& path, double left, double top, double width, double height) {
    initVips();
    vips::VImage image = vips::VImage::new_from_file(path.c_str());
    // Fractions become pixels by truncation, so left 0.5 on a 64-wide image gives x 32; width and
    // height are at least one pixel, so a tiny fraction still reads something.
    const int x = static_cast<int>(left * image.width());
    const int y = static_cast<int>(top * image.height());
    const int w = std::max(1, static_cast<int>(width * image.width()));
    const int h = std::max(1, static_cast<int>(height * image.height()));
    vips::VImage region = image.extract_area(x, y, w, h);
    // Bands 0, 1 and 2 are read as R, G and B, each averaged over the extracted region.
    return Rgb{region.extract_band(0).avg(), region.extract_band(1).avg(), region.extract_band(2).avg()};
}

} // namespace orva::test
