/*
 * Starts libvips if needed, shrinks the image into a size-by-size box while loading it, and
 * returns it as quality-80 JPEG bytes without metadata; any vips error gives nothing.
 */
#include "platform/ImageThumbnail.h"

#include <vips/vips8>

#include "platform/Log.h"
#include "platform/Vips.h"

namespace orva {

std::optional<std::string> jpegThumbnail(const std::string& path, int size) {
    if (!ensureVipsStarted()) return std::nullopt;
    try {
        auto image = vips::VImage::thumbnail(path.c_str(), size, vips::VImage::option()->set("height", size));
        void* bytes = nullptr;
        size_t length = 0;
        image.write_to_buffer(".jpg[Q=80,strip]", &bytes, &length);
        std::string jpeg(static_cast<const char*>(bytes), length);
        // The bytes are now copied into the string, so the vips-allocated buffer is freed here.
        g_free(bytes);
        return jpeg;
    } catch (const vips::VError&) {
        // Clears vips' error buffer so this failure's text does not carry into the next one.
        vips_error_clear();
        platformLog("jpegThumbnail => cannot read %s as an image", path.c_str());
        return std::nullopt;
    }
}

} // namespace orva
