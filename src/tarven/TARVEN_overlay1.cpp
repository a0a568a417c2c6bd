/*
 * Composites a photo beneath an overlay graphic that has a transparent window. Graphics are loaded
 * into a landscape slot and a portrait slot, each with the window found by alphaFrame.
 * compositeSubject picks the slot that matches the photo's upright shape and grows that window. It
 * then scales the photo to cover the window while keeping its proportions, places it on an RGBA
 * canvas and lays the graphic over it. writeComposite encodes a JPEG that carries the photo's
 * EXIF. compositeSubjectToOutputPath runs both steps on a detached thread, and the Vobix variant
 * blocks until they finish.
 */
#include "tarven/TARVEN_overlay1.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/Vips.h"
#include "tarven/TARVEN_ExifEdit.h"
#include "tarven/TARVEN_ImageLoad.h"

namespace orva {

namespace {

using vips::VImage;

// Pixels added on every side of the scanned window before fitting, e.g. a 100×50 window becomes
// 106×56, so the photo runs under the graphic's inner edge.
constexpr double kWindowGrowth = 3.0;
// Used when outputQuality is unset; outputQuality is otherwise a fraction scaled by 100.
constexpr int kDefaultQuality = 90;

CompositeError imageError(const std::string& description) { return CompositeError{"CGImage", -1, description}; }

// A string is a file path, and an empty one or a directory gives nothing; a Data value is copied
// into shared bytes with an empty path; any other value gives nothing.
std::optional<imageload::Source> sourceOf(const Value& object) {
    if (const std::string* path = object.asString()) {
        if (path->empty() || std::filesystem::is_directory(*path)) return std::nullopt;
        return imageload::Source{*path, nullptr};
    }
    if (const Data* bytes = object.asData()) return imageload::Source{"", std::make_shared<const Data>(*bytes)};
    return std::nullopt;
}

std::string describe(const Value& object) {
    if (const std::string* path = object.asString()) return *path;
    return object.description();
}

// A rectangle with its width and height made positive.
Rect standardized(Rect rect) {
    // E.g. {10, 0, -4, 5} becomes {6, 0, 4, 5}, covering the same area.
    if (rect.width < 0) rect = {rect.x + rect.width, rect.y, -rect.width, rect.height};
    if (rect.height < 0) rect = {rect.x, rect.y + rect.height, rect.width, -rect.height};
    return rect;
}

// Grown by the amount on every side, as a rectangle with positive sides.
Rect grown(Rect rect, double amount) {
    rect = standardized(rect);
    return {rect.x - amount, rect.y - amount, rect.width + 2 * amount, rect.height + 2 * amount};
}

// The bounding box of the rectangle turned by `angle` (a multiple of a quarter
// turn, anticlockwise in bottom-left coordinates) about the centre point.
Rect turnedAbout(const Rect& rect, double angle, double centreX, double centreY) {
    // Rounding gives exact -1, 0 or 1, so quarter turns carry no floating error, e.g. cos(π/2) ≈
    // 6e-17 becomes 0.
    const double c = std::round(std::cos(angle));
    const double s = std::round(std::sin(angle));
    // Turning all four corners and taking their extremes gives the bounding box.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (double px : {rect.x, rect.x + rect.width}) {
        for (double py : {rect.y, rect.y + rect.height}) {
            const double dx = px - centreX, dy = py - centreY;
            const double x = centreX + c * dx - s * dy;
            const double y = centreY + s * dx + c * dy;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

// The turn, in bottom-left coordinates, that brings stored pixels upright.
double rotationFor(int orientation) {
    // Only EXIF orientations 3, 6 and 8 give a turn; every other value gives 0.
    switch (orientation) {
    case 3: return M_PI;
    case 6: return -M_PI_2;
    case 8: return M_PI_2;
    default: return 0;
    }
}

// Alpha as one byte per pixel; 255 is fully opaque whatever the depth.
VImage alphaBytes(const VImage& image) {
    VImage alpha = image.extract_band(image.bands() - 1);
    if (alpha.format() == VIPS_FORMAT_UCHAR) return alpha;
    const double opaque = alpha.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
    // Full opacity maps to 255 exactly and all else is scaled below it, so the scan's test for <
    // 255 sees just the pixels that are not fully opaque.
    return (alpha >= opaque).ifthenelse(255, alpha * (254.0 / opaque)).cast(VIPS_FORMAT_UCHAR);
}

// Gives 8-bit sRGB with an opaque alpha band added when missing, so composite2 always gets four
// bands here.
VImage withAlpha(VImage image) {
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.bands() < 3)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.bands() == 3) image = image.bandjoin_const({255});
    return image;
}

} // namespace

// For an array, a later graphic of the same shape replaces an earlier one, and the loop stops once
// both slots are filled; a single value fills one slot.
std::shared_ptr<TARVEN_overlay1> TARVEN_overlay1::initWithObject(const Value& object) {
    std::shared_ptr<TARVEN_overlay1> compositor(new TARVEN_overlay1());
    if (const Array* graphics = object.asArray()) {
        for (const Value& graphic : *graphics) {
            compositor->customInitWithObject(graphic);
            if (compositor->landscape_ && compositor->portrait_) break;
        }
    } else {
        compositor->customInitWithObject(object);
    }
    return compositor;
}

void TARVEN_overlay1::customInitWithObject(const Value& object) {
    const auto source = sourceOf(object);
    // Without a usable source or a started vips, nothing is loaded and no error is logged.
    if (!source || !ensureVipsStarted()) return;
    try {
        VImage image = source->bytes ? VImage::new_from_buffer(source->bytes->data(), source->bytes->size(), "")
                                     : VImage::new_from_file(source->path.c_str());
        // The window is scanned in bottom-left coordinates, in pixels, with no border skipped and
        // no growth.
        const Rect window = alphaFrame(image, false, 0, false, std::nullopt);
        // copy_memory renders the graphic now, inside the try, so a bad file fails here rather
        // than during a later composite.
        Graphic graphic{withAlpha(image).copy_memory(), window};
        (isLandscapeRect(window) ? landscape_ : portrait_) = std::move(graphic);
    } catch (const vips::VError&) {
        vips_error_clear();
        // On failure both slots keep whatever they held.
        platformLog("TARVEN_overlay1 => the graphic could not be read: %s", describe(object).c_str());
    }
}

Rect TARVEN_overlay1::alphaFrame(const VImage& image, bool normalized, unsigned ignoringEdgePixels, bool flipped,
                                 std::optional<double> growPixels) {
    const int width = image.width();
    const int height = image.height();
    // A sizeless image answers the unit rectangle.
    if (width <= 0 || height <= 0) return Rect{0, 0, 1, 1};
    // A graphic without alpha answers the zero rectangle, which rectAlpha keeps as zero.
    if (!image.has_alpha()) return Rect{};

    std::size_t size = 0;
    auto* bytes = static_cast<std::uint8_t*>(alphaBytes(image).write_to_memory(&size));
    // The border is clamped to half of each side so the scan range never inverts.
    unsigned border = std::min<unsigned>(ignoringEdgePixels, static_cast<unsigned>(height / 2));
    border = std::min<unsigned>(border, static_cast<unsigned>(width / 2));
    const int b = static_cast<int>(border);
    int minX = width, minY = height, maxX = 0, maxY = 0;
    // Collects the bounding box of every pixel that is not fully opaque inside the border.
    for (int y = b; y < height - b; ++y) {
        const std::uint8_t* row = bytes + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = b; x < width - b; ++x) {
            // The first row and column of the scanned area never count.
            if (row[x] < 255 && x > b && y > b) {
                minX = std::min(minX, x), minY = std::min(minY, y);
                maxX = std::max(maxX, x), maxY = std::max(maxY, y);
            }
        }
    }
    // write_to_memory hands back a glib allocation, so it is released with g_free.
    g_free(bytes);

    // When no pixel qualifies, min stays at the image size and max at 0, giving negative sides
    // that grown later makes positive.
    Rect rect{static_cast<double>(minX), static_cast<double>(minY), static_cast<double>(maxX - minX),
              static_cast<double>(maxY - minY)};
    // Converts to bottom-left origin, e.g. height 100, y 10, height 20 gives y 70.
    if (!flipped) rect.y = height - rect.height - rect.y;
    if (normalized) {
        rect.x /= width, rect.width /= width;
        rect.y /= height, rect.height /= height;
    }
    return growPixels ? grown(rect, *growPixels) : rect;
}

void TARVEN_overlay1::setImageSource(const std::optional<Graphic>& graphic) {
    // A new graphic invalidates the cached grown window.
    current_ = graphic;
    rectAlpha_.reset();
}

Rect TARVEN_overlay1::rectAlpha() {
    if (!current_) return Rect{};
    // The scan's answer for the graphic as loaded; a graphic without alpha keeps
    // the zero rectangle, so no photo shows through it.
    if (!rectAlpha_ || *rectAlpha_ == Rect{})
        rectAlpha_ = current_->window == Rect{} ? Rect{} : grown(current_->window, kWindowGrowth);
    return *rectAlpha_;
}

// The canvas is the graphic's own pixel size at origin zero.
Rect TARVEN_overlay1::rectDrawing() const {
    if (!current_) return Rect{};
    return Rect{0, 0, static_cast<double>(current_->image.width()), static_cast<double>(current_->image.height())};
}

TARVEN_overlay1::Result TARVEN_overlay1::compositeSubject() {
    // Every failure to read or decode the subject reports this same error.
    const CompositeError undecodable = imageError("Could not generate CGImage from object \"" +
                                                  describe(currentSubject) + "\"");
    const auto source = sourceOf(currentSubject);
    if (!source) return Result{std::nullopt, undecodable};
    const auto header = imageload::readHeader(*source);
    if (!header) return Result{std::nullopt, undecodable};

    // Header sizes are the stored ones; the orientation tells whether the upright sides swap.
    const double w = header->width, h = header->height;
    const double angle = rotationFor(header->orientation);
    const bool quarterTurn = imageload::swapsSides(header->orientation);
    // The shape is judged upright, e.g. stored 4000×3000 with orientation 6 is 3000×4000 and
    // counts as portrait; equal sides count as landscape.
    const bool landscape = (quarterTurn ? h : w) >= (quarterTurn ? w : h);
    if (landscape && landscape_) setImageSource(landscape_);
    else if (!landscape && portrait_) setImageSource(portrait_);
    else
        return Result{std::nullopt,
                      imageError("You are required to have already set an overlay image but none seems to be set.")};

    const Rect canvas = rectDrawing();
    const double centreX = canvas.width / 2, centreY = canvas.height / 2;
    Rect window = rectAlpha();
    // The window as seen from the photo's own (stored) orientation.
    if (angle != 0) window = turnedAbout(window, -angle, centreX, centreY);
    // Cover the window, keeping the photo's proportions, centred; the longer
    // side spills over under the graphic.
    const double p = w / h;
    const double r = window.width / window.height;
    // E.g. photo 4000×3000 (p ≈ 1.33) and window 200×100 (r = 2): newHeight is 150 and y moves by
    // -25, centring the taller box.
    if (r > p) {
        const double newHeight = window.width / p;
        window.y += (window.height - newHeight) / 2;
        window.height = newHeight;
    } else {
        const double newWidth = window.height * p;
        window.x += (window.width - newWidth) / 2;
        window.width = newWidth;
    }
    // Turned back into the graphic's orientation for placement.
    const Rect drawn = angle != 0 ? turnedAbout(window, angle, centreX, centreY) : window;

    try {
        const int canvasWidth = static_cast<int>(canvas.width), canvasHeight = static_cast<int>(canvas.height);
        // A transparent black RGBA canvas remains when the photo cannot be placed, so only the
        // graphic shows.
        VImage layer = VImage::black(canvasWidth, canvasHeight, VImage::option()->set("bands", 4))
                           .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        const int drawnWidth = static_cast<int>(std::lround(drawn.width));
        const int drawnHeight = static_cast<int>(std::lround(drawn.height));
        // Rounding can give a zero side, and then the photo is left out.
        if (drawnWidth > 0 && drawnHeight > 0) {
            // The photo is loaded at its stored sides, so width and height swap for quarter turns.
            VImage photo = imageload::loadScaled(*source, quarterTurn ? drawnHeight : drawnWidth,
                                                 quarterTurn ? drawnWidth : drawnHeight);
            photo = imageload::turnedUpright(photo, header->orientation).bandjoin_const({255});
            const int left = static_cast<int>(std::lround(drawn.x));
            // Converts the bottom-left y to a top-left row for embed.
            const int top = static_cast<int>(std::lround(canvas.height - (drawn.y + drawn.height)));
            // embed pads the rest of the canvas with zeros, which is transparent.
            layer = photo.embed(left, top, canvasWidth, canvasHeight);
        }
        // The graphic goes over the photo; the result is flattened onto black and made 8-bit sRGB.
        VImage composite = layer.composite2(current_->image, VIPS_BLEND_MODE_OVER)
                               .flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0}))
                               .cast(VIPS_FORMAT_UCHAR)
                               .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        // Computed here, so a photo that fails half-way is an error of this call.
        return Result{composite.copy_memory(), std::nullopt};
    } catch (const vips::VError&) {
        vips_error_clear();
        return Result{std::nullopt, undecodable};
    }
}

std::optional<std::string> TARVEN_overlay1::writeComposite(const VImage& image, const std::string& path) {
    // E.g. 0.85 gives 85; the value is clamped to 1–100 when encoding.
    const int quality = outputQuality ? static_cast<int>(std::lround(*outputQuality * 100)) : kDefaultQuality;
    const auto subject = sourceOf(currentSubject);
    std::optional<Exiv2::ExifData> photoExif;
    // The photo's EXIF is read from the same kind of source the photo came from.
    if (subject) photoExif = subject->bytes ? exifedit::readExif(*subject->bytes) : exifedit::readExif(subject->path);
    Data jpeg;
    try {
        jpeg = imageload::encodeJpeg(image, std::clamp(quality, 1, 100));
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::string("the composite could not be encoded");
    }
    // The photo's EXIF is copied in, trimmed to picture entries for the composite's size, and
    // given the DPI when one is set; ResolutionUnit 2 means inches in EXIF.
    const auto withExif = exifedit::rewriteJpegExif(jpeg, [&](Exiv2::ExifData& exif) {
        if (photoExif) exif = *photoExif;
        exifedit::keepPictureEntriesOnly(exif, image.width(), image.height());
        if (outputDPI) {
            const Exiv2::Rational dpi{static_cast<std::int32_t>(std::lround(*outputDPI)), 1};
            exif["Exif.Image.XResolution"] = dpi;
            exif["Exif.Image.YResolution"] = dpi;
            exif["Exif.Image.ResolutionUnit"] = static_cast<std::uint16_t>(2);
        }
    });
    // When the EXIF rewrite gives nothing, the bare JPEG is written.
    const Data& bytes = withExif ? *withExif : jpeg;
    if (!plist::writeBytesAtomically(path, std::string(bytes.begin(), bytes.end()), 0644))
        return "unable to write " + path;
    return std::nullopt;
}

void TARVEN_overlay1::compositeSubjectToOutputPath(CompletionHandler handler) {
    // Holding a shared pointer keeps the compositor alive on the detached thread; shared_from_this
    // needs an owning shared_ptr, which initWithObject provides.
    auto self = shared_from_this();
    std::thread([self, handler = std::move(handler)] {
        auto result = self->compositeSubject();
        // A failed composite hands the handler the error and no path.
        if (!result.image) {
            if (handler) handler(result.error, std::nullopt);
            return;
        }
        const std::string destination = self->outputPath.empty() ? self->defaultOutputPath() : self->outputPath;
        // A failed write is only logged; the handler still receives the destination path.
        if (auto failure = self->writeComposite(*result.image, destination))
            platformLog("%s", failure->c_str());
        if (handler) handler(std::nullopt, destination);
    }).detach();
}

void TARVEN_overlay1::compositeSubjectToOutputPathVobix() {
    std::promise<void> finished;
    compositeSubjectToOutputPath([&finished](const std::optional<CompositeError>& error,
                                             const std::optional<std::string>& path) {
        if (path) platformLog("pathToComposedItem = %s", path->c_str());
        else platformLog("ERROR:%s", error ? error->description.c_str() : "(null)");
        finished.set_value();
    });
    // Each worker path calls the handler once, which is what ends this wait.
    finished.get_future().wait();
    platformLog("done with DISPATCH_TIME_FOREVER.....");
}

std::string TARVEN_overlay1::defaultOutputPath() const {
    std::string name;
    // The file name of a path subject is used; a data subject or empty name falls back to
    // "compositeImage".
    if (const std::string* path = currentSubject.asString()) name = std::filesystem::path(*path).filename().string();
    if (name.empty()) name = "compositeImage";
    return (paths::privateTempDir() / name).string();
}

} // namespace orva
