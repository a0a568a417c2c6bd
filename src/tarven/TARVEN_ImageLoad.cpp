/*
 * Decodes photos with libvips to make scaled copies. readHeader opens the image only to read its
 * size and orientation tag. loadScaled opens the image once; for JPEG it opens it again with
 * shrink-on-load, then converts to 8-bit three-band sRGB, resizes and pads to the exact size.
 * fitWithin chooses target sizes, turnedUpright and swapsSides apply the orientation, and
 * encodeJpeg produces bare JPEG bytes. Every open sets fail_on so that truncated input raises a
 * vips::VError instead of giving partial pixels.
 */
#include "tarven/TARVEN_ImageLoad.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/Vips.h"

namespace orva::imageload {

namespace {

using vips::VImage;

bool isJpeg(const Source& source) {
    const char* loader = source.bytes ? vips_foreign_find_load_buffer(source.bytes->data(), source.bytes->size())
                                      : vips_foreign_find_load(source.path.c_str());
    // A failed lookup leaves a message on the vips error stack, and this call clears it.
    if (loader == nullptr) vips_error_clear();
    // The loader name prefix matches the JPEG loaders for both files and buffers.
    return loader != nullptr && std::string_view(loader).starts_with("VipsForeignLoadJpeg");
}

VImage open(const Source& source, int shrink) {
    // "truncated" turns input that is cut short into an error when the pixels are computed.
    auto options = VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    if (shrink > 1) options->set("shrink", shrink);
    if (source.bytes) return VImage::new_from_buffer(source.bytes->data(), source.bytes->size(), "", options);
    return VImage::new_from_file(source.path.c_str(), options);
}

VImage asSrgb(VImage image) {
    // Alpha is flattened onto black before the colour conversion, so transparent areas come out
    // black.
    if (image.has_alpha()) image = image.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0}));
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.bands() != 3)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    // Drops any bands beyond the first three that remain after the conversion.
    if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
    return image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
}

} // namespace

std::optional<Header> readHeader(const Source& source) {
    // Nothing is returned when libvips cannot be started.
    if (!ensureVipsStarted()) return std::nullopt;
    try {
        VImage image = open(source, 1);
        Header header{image.width(), image.height(), 1};
        // The orientation is read only when the field exists; otherwise the header keeps 1.
        if (image.get_typeof(VIPS_META_ORIENTATION) != 0) header.orientation = image.get_int(VIPS_META_ORIENTATION);
        return header;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

VImage loadScaled(const Source& source, int width, int height) {
    if (!ensureVipsStarted()) throw vips::VError("libvips is not running");
    VImage image = open(source, 1);
    if (isJpeg(source)) {
        // The decoder itself shrinks by 2, 4 or 8: pick the most that still
        // leaves at least the wanted pixels.
        int shrink = 8;
        while (shrink > 1 && (image.width() / shrink < width || image.height() / shrink < height)) shrink /= 2;
        // For a stored 4000x3000 image wanted at 600x450, 4000/8 is 500, which is below 600, so
        // shrink goes down to 4 and the decoder delivers 1000x750.
        if (shrink > 1) image = open(source, shrink);
    }
    image = asSrgb(image);
    if (image.width() != width || image.height() != height) {
        // The two axes are scaled separately, so the target size wins even if the aspect ratio
        // changes.
        image = image.resize(static_cast<double>(width) / image.width(),
                             VImage::option()->set("vscale", static_cast<double>(height) / image.height()));
        // Rounding inside the resampler may leave a pixel more or less.
        if (image.width() != width || image.height() != height)
            image = image.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    // Bytes in memory must not be needed after this call returns.
    return source.bytes ? image.copy_memory() : image;
}

std::pair<int, int> fitWithin(int width, int height, int maxSide) {
    const int longer = std::max(width, height);
    // A non-positive `maxSide` means there is no limit.
    if (maxSide <= 0 || longer <= maxSide) return {width, height};
    // For 4000x3000 with maxSide 1000, the factor is 0.25, which gives 1000x750. Each side is kept
    // at least 1.
    const double factor = static_cast<double>(maxSide) / longer;
    return {std::max(1, static_cast<int>(std::lround(width * factor))),
            std::max(1, static_cast<int>(std::lround(height * factor)))};
}

VImage turnedUpright(const VImage& image, int orientation) {
    switch (orientation) {
    case 3: return image.rot180();
    case 6: return image.rot90();
    case 8: return image.rot270();
    // This includes the mirrored tags 2, 4, 5 and 7, which return the image unchanged.
    default: return image;
    }
}

// Quarter turns exchange width and height.
bool swapsSides(int orientation) { return orientation == 6 || orientation == 8; }

Data encodeJpeg(const VImage& image, int quality) {
    // "strip" leaves every metadata block out of the output.
    VipsBlob* blob = image.jpegsave_buffer(VImage::option()->set("Q", quality)->set("strip", true));
    std::size_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(vips_area_get_data(&blob->area, &size, nullptr, nullptr,
                                                                              nullptr));
    // The bytes are copied out before the blob's reference is released.
    Data out(bytes, bytes + size);
    vips_area_unref(&blob->area);
    return out;
}

} // namespace orva::imageload
