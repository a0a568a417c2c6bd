// The web copy: each photo, scaled to a longest side, framed by the "forweb"
// overlay when one is configured, turned upright, with its upload info in the
// EXIF user comment, in today's web upload folder. The pixels are decoded once
// with shrink-on-load and encoded once; the metadata is added afterwards
// without touching them.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <vips/vips8>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/UserDefaults.h"
#include "support/FileUtilities.h"
#include "tarven/TARVEN_Additions.h"
#include "tarven/TARVEN_ExifEdit.h"
#include "tarven/TARVEN_ImageLoad.h"
#include "tarven/TARVEN_ImageRotation.h"
#include "tarven/TARVEN_XMLinEXIF.h"
#include "tarven/TARVEN_overlay1.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultLongestSide = 640;
constexpr int kJpegQuality = 90;
constexpr std::int64_t kZyqSiteTag = 2;

enum class UploadVariant { KX5, Zyq };

Value uploadInfo(UploadVariant variant, const Dictionary& job) {
    if (variant == UploadVariant::KX5) {
        const std::string source = job.get("srcImagePath").stringValue().value_or("");
        const Dictionary info{{"OriginalPath", Value(stringByAddingPercentEscapes(source))},
                              {"Version", Value("1.0.2hf")},
                              {"f", Value("kx5")}};
        return Value(Dictionary{{"uploadInfo", Value(info)}});
    }
    Dictionary info{{"Version", Value("1.2")}};
    if (auto original = job.get("OriginalPath").stringValue()) {
        if (std::string escaped = stringByAddingPercentEscapes(*original); !escaped.empty())
            info.set("OriginalPath", Value(escaped));
    }
    return Value(info);
}

// The JPEG bytes with the photo's EXIF, now upright, and the upload info.
std::optional<Data> embedObjects(const Value& object, const Data& jpeg, const std::string& photoPath, int width,
                                 int height) {
    const auto photoExif = exifedit::readExif(photoPath);
    const auto withExif = exifedit::rewriteJpegExif(jpeg, [&](Exiv2::ExifData& exif) {
        if (photoExif) exif = *photoExif;
        exifedit::markUprightWithSize(exif, width, height);
    });
    if (!withExif) return std::nullopt;
    return TARVEN_XMLinEXIF::jpegDataWithPropertyListObject(object, *withExif);
}

// Encoded once; nothing when the photo does not decode (logged).
std::optional<Data> encodeOnce(const vips::VImage& image, const std::string& photoPath) {
    try {
        return imageload::encodeJpeg(image, kJpegQuality);
    } catch (const vips::VError&) {
        vips_error_clear();
        platformLog("Inside WatcherNSObjectNew => encodeOnce...[%s] does not decode", photoPath.c_str());
        return std::nullopt;
    }
}

// The photo scaled to the longest side and turned clockwise by the degrees.
std::optional<vips::VImage> scaledAndTurned(const std::string& photoPath, int maxSide, int degrees) {
    const imageload::Source source{photoPath, nullptr};
    const auto header = imageload::readHeader(source);
    if (!header) return std::nullopt;
    const auto [width, height] = imageload::fitWithin(header->width, header->height, maxSide);
    try {
        vips::VImage image = imageload::loadScaled(source, width, height);
        switch (degrees) {
        case 90: return image.rot90();
        case 180: return image.rot180();
        case 270: return image.rot270();
        default: return image;
        }
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

// The composite scaled to the longest side.
vips::VImage fitted(const vips::VImage& image, int maxSide) {
    const auto [width, height] = imageload::fitWithin(image.width(), image.height(), maxSide);
    if (width == image.width()) return image;
    return image.resize(static_cast<double>(width) / image.width(),
                        vips::VImage::option()->set("vscale", static_cast<double>(height) / image.height()));
}

// The finished copy replaces an earlier one under its name; it is linked in
// whole, so a reader never sees half of it.
bool placeWebCopy(const std::string& workingFile, const std::string& finalPath) {
    ::unlink(finalPath.c_str());
    const auto error = files::copyFile(workingFile, finalPath);
    if (error) {
        platformLog("placeWebCopy => [%s] could not be written: %s", finalPath.c_str(), error.message().c_str());
        return false;
    }
    return setPermission(finalPath, 0644);
}

bool numberedNaming() {
    auto& defaults = UserDefaults::standard();
    return defaults.boolForKey(keys::prefDoTranslateOriginalName) && defaults.boolForKey(keys::prefDoForSolvik);
}

} // namespace

bool WatcherNSObjectNew::processFileForWeb(const std::string& sourcePath) {
    if (!UserDefaults::standard().boolForKey(keys::prefEnableForWebUploadFolder)) {
        platformLog("Will NOT %s per pref...", "processFileForWeb");
        return true;
    }
    Dictionary job{{"srcImagePath", Value(sourcePath)}};
    if (auto original = formPathToImageInsideMainImagesFolder(sourcePath)) job.set("OriginalPath", Value(*original));
    const auto folder = getWebFolderPath();
    if (!folder) return false;
    job.set("destFolderPath", Value(*folder));
    return doProcessForUploadWithPhoto(job);
}

bool WatcherNSObjectNew::doProcessForUploadWithPhoto(const Dictionary& job) {
    if (UserDefaults::standard().integerForKey(keys::prefUploaderSiteTag) == kZyqSiteTag)
        return doProcessForUploadWithPhotoZYQ(job);
    return doProcessForUploadWithPhotoKX5(job);
}

bool WatcherNSObjectNew::doProcessForUploadWithPhotoKX5(const Dictionary& job) {
    platformLog("Inside %s => %s...param = %s", description().c_str(), "doProcessForUploadWithPhotoKX5",
                Value(job).description().c_str());
    return doProcessForUploadWithPhotoKX5new(job);
}

bool WatcherNSObjectNew::doProcessForUploadWithPhotoKX5new(const Dictionary& job) {
    return prepareWebCopy(job, "doProcessForUploadWithPhotoKX5new", uploadInfo(UploadVariant::KX5, job));
}

bool WatcherNSObjectNew::doProcessForUploadWithPhotoZYQ(const Dictionary& job) {
    return prepareWebCopy(job, "doProcessForUploadWithPhotoZYQ", uploadInfo(UploadVariant::Zyq, job));
}

std::optional<std::string> WatcherNSObjectNew::webCopyFileName(const std::string& sourcePath) {
    const std::string name = fs::path(sourcePath).filename().string();
    if (numberedNaming()) {
        // The number the primary copy took (or is about to take), as the
        // translation table records it; the pattern itself is never a name.
        // The table is a copy: keep it alive while its entry is read.
        const Dictionary table = _lookupFilenameList();
        if (const std::string* number = table.get(name).asString(); number && !number->empty())
            return *number;
        return name;
    }
    if (auto translated = getTranslatedFileName(sourcePath); translated && !translated->empty()) return translated;
    return name;
}

bool WatcherNSObjectNew::webCopyIsInPlace(const std::string& sourcePath) {
    if (!isReadyToRead(sourcePath)) return false;
    const auto folder = getWebFolderPath();
    const auto name = webCopyFileName(sourcePath);
    // Copies are linked into place whole: one that is there is complete.
    return folder && name && files::isRegularFile((fs::path(*folder) / *name).string());
}

bool WatcherNSObjectNew::prepareWebCopy(const Dictionary& job, const char* method, const Value& info) {
    platformLog("Inside %s => %s...param = %s", description().c_str(), method, Value(job).description().c_str());
    const auto folder = job.get("destFolderPath").stringValue();
    const auto source = job.get("srcImagePath").stringValue();
    if (!source) {
        platformLog("Inside %s => %s... srcImagePath is NIL...", description().c_str(), method);
        return false;
    }
    if (!files::exists(*source)) {
        platformLog("Inside %s => %s... MISSING item for srcImagePath = [%s]...", description().c_str(), method,
                    source->c_str());
        return false;
    }
    const auto name = webCopyFileName(*source);
    if (!folder || !name) return false;
    const std::string finalPath = (fs::path(*folder) / *name).string();
    const std::int64_t setting = UserDefaults::standard().integerForKey(keys::prefResizeMaxPixels3);
    const int maxSide = setting > 0 && setting < 65536 ? static_cast<int>(setting) : kDefaultLongestSide;

    // Framed: the compositor has turned the photo upright already. Otherwise the
    // photo turns by its orientation's degrees (mirroring is not undone).
    std::optional<vips::VImage> picture;
    if (auto compositor = overlayCompositorForType("forweb")) {
        compositor->currentSubject = Value(*source);
        auto composite = compositor->compositeSubject();
        if (composite.image) picture = fitted(*composite.image, maxSide);
        else platformLog("Inside %s => %s ...no composite: %s", description().c_str(), method,
                         composite.error ? composite.error->description.c_str() : "(null)");
    }
    if (!picture) {
        const int degrees = convertOrientationTagAsDegrees(getImageRotation(*source)) & kOrientationDegreesMask;
        picture = scaledAndTurned(*source, maxSide, degrees);
    }
    const auto jpeg = picture ? encodeOnce(*picture, *source) : std::nullopt;
    const auto embedded = jpeg ? embedObjects(info, *jpeg, *source, picture->width(), picture->height()) : std::nullopt;
    const std::string workingFile = (paths::privateTempDir() / "tempImageFile.jpg").string();
    if (!embedded ||
        !plist::writeBytesAtomically(workingFile, std::string(embedded->begin(), embedded->end()), 0600)) {
        platformLog("Inside %s => %s...FAILED to resize file to %d and write to path %s", description().c_str(),
                    method, maxSide, finalPath.c_str());
        return false;
    }
    platformLog("resized file to %d and wrote to path %s", maxSide, finalPath.c_str());
    return placeWebCopy(workingFile, finalPath);
}

} // namespace orva
