/*
 * Reads EXIF through Exiv2 and rewrites it inside JPEG bytes in memory, and provides the edits
 * that callers pass to rewriteJpegExif. Each entry point first mutes Exiv2's logging. Both
 * readExif overloads go through readFrom, which turns a null image or any exception into nothing.
 * rewriteJpegExif reads the metadata, applies the edit, writes the metadata back through Exiv2's
 * memory io and reads out the whole buffer.
 */
#include "tarven/TARVEN_ExifEdit.h"

#include <mutex>

#include "platform/Log.h"

namespace orva::exifedit {

namespace {

// Exiv2 prints its warnings on standard error by itself; the station logs what
// matters through its own lines instead.
void quietExiv2() {
    // call_once sets the level a single time, even when several threads arrive together.
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

std::optional<Exiv2::ExifData> readFrom(const std::function<Exiv2::Image::AutoPtr()>& open) {
    quietExiv2();
    try {
        auto image = open();
        if (image.get() == nullptr) return std::nullopt;
        // A read failure throws here and ends up in the catch below.
        image->readMetadata();
        return image->exifData();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The dimensions are stored as unsigned 32-bit values.
void setSize(Exiv2::ExifData& exif, int width, int height) {
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
}

} // namespace

std::optional<Exiv2::ExifData> readExif(const std::string& path) {
    return readFrom([&] { return Exiv2::ImageFactory::open(path, false); });
}

std::optional<Exiv2::ExifData> readExif(const Data& bytes) {
    if (bytes.empty()) return std::nullopt;
    return readFrom([&] { return Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size())); });
}

std::optional<Data> rewriteJpegExif(const Data& jpeg, const std::function<void(Exiv2::ExifData&)>& edit) {
    quietExiv2();
    if (jpeg.empty()) return std::nullopt;
    try {
        auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
        // Bytes that Exiv2 recognises as some type other than JPEG are refused.
        if (image.get() == nullptr || image->imageType() != Exiv2::ImageType::jpeg) return std::nullopt;
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        edit(exif);
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // The io is opened again so that the rewritten bytes, header and pixels together, can be
        // read out.
        if (io.open() != 0) return std::nullopt;
        Data out(static_cast<std::size_t>(io.size()));
        const long read = io.read(out.data(), static_cast<long>(out.size()));
        io.close();
        // A short read gives nothing, never a truncated JPEG.
        if (read != static_cast<long>(out.size())) return std::nullopt;
        return out;
    } catch (const std::exception& error) {
        platformLog("rewriteJpegExif => the EXIF could not be written: %s", error.what());
        return std::nullopt;
    }
}

void keepPictureEntriesOnly(Exiv2::ExifData& exif, int width, int height) {
    // erase returns the next entry, so the iterator only moves on by itself for kept entries.
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        if (group == "Image" || group == "Thumbnail") it = exif.erase(it);
        else ++it;
    }
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    setSize(exif, width, height);
}

void markResized(Exiv2::ExifData& exif, int width, int height) {
    // Removes the embedded preview and its thumbnail tags before the size is set.
    Exiv2::ExifThumb(exif).erase();
    setSize(exif, width, height);
}

void markUprightWithSize(Exiv2::ExifData& exif, int width, int height) {
    markResized(exif, width, height);
    // The orientation is set after markResized, which leaves it untouched.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
}

} // namespace orva::exifedit
