/*
 * Scales a photo to a JPEG: it reads the header for the size, fits that within the longest side,
 * decodes at that size and encodes at quality 90. It then copies the photo's EXIF into the result
 * and writes it atomically.
 */
#include "tarven/TARVEN_ScaledJpeg.h"

#include "platform/Log.h"
#include "platform/Plist.h"
#include "tarven/TARVEN_ExifEdit.h"
#include "tarven/TARVEN_ImageLoad.h"

namespace orva {

namespace {
constexpr int kJpegQuality = 90;
}

ScaleOutcome writeScaledJpeg(const std::string& sourcePath, int maxSide, const std::string& outputPath) {
    const imageload::Source source{sourcePath, nullptr};
    const auto header = imageload::readHeader(source);
    if (!header) return ScaleOutcome::Undecodable;
    const auto [width, height] = imageload::fitWithin(header->width, header->height, maxSide);
    Data jpeg;
    try {
        // A decoding failure clears the image library's error buffer before the outcome is
        // reported.
        jpeg = imageload::encodeJpeg(imageload::loadScaled(source, width, height), kJpegQuality);
    } catch (const vips::VError&) {
        vips_error_clear();
        platformLog("writeScaledJpeg => [%s] does not decode", sourcePath.c_str());
        return ScaleOutcome::Undecodable;
    }
    const auto photoExif = exifedit::readExif(sourcePath);
    // When the source has no readable EXIF, the callback only marks the new size; when the rewrite
    // itself fails, the encoded JPEG is written without it.
    const auto withExif = exifedit::rewriteJpegExif(jpeg, [&](Exiv2::ExifData& exif) {
        if (photoExif) exif = *photoExif;
        exifedit::markResized(exif, width, height);
    });
    const Data& bytes = withExif ? *withExif : jpeg;
    if (!plist::writeBytesAtomically(outputPath, std::string(bytes.begin(), bytes.end()), 0644)) {
        platformLog("writeScaledJpeg => unable to write [%s]", outputPath.c_str());
        return ScaleOutcome::Unwritable;
    }
    return ScaleOutcome::Written;
}

} // namespace orva
