#pragma once
// The compositor: a photo drawn into the transparent window of an overlay
// graphic and the graphic drawn over it. It holds up to two graphics, one with
// a landscape-shaped window and one with a portrait-shaped window, and uses the
// one that matches the photo once turned upright. The composite has the
// graphic's pixel size and keeps the photo's EXIF (upright, orientation 1).
//
// Rectangles use a bottom-left origin, in pixels of the graphic.
#include <vips/vips8>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct CompositeError {
    std::string domain;
    int code = 0;
    std::string description;
};

class TARVEN_overlay1 : public std::enable_shared_from_this<TARVEN_overlay1> {
public:
    // One graphic (a path string or image bytes) or an array of them; graphics
    // that cannot be read are skipped.
    [[nodiscard]] static std::shared_ptr<TARVEN_overlay1> initWithObject(const Value& object);
    // Loads one graphic and files it by the shape of its window; a later graphic
    // of the same shape replaces an earlier one.
    void customInitWithObject(const Value& object);
    [[nodiscard]] static bool isLandscapeRect(const Rect& rect) { return rect.width >= rect.height; }

    // The alpha window of an image: from the outermost pixels below full
    // opacity, as differences of extreme indices; the first row and column of
    // the scanned area never count. No alpha channel: the zero rectangle.
    [[nodiscard]] static Rect alphaFrame(const vips::VImage& image, bool normalized, unsigned ignoringEdgePixels,
                                         bool flipped, std::optional<double> growPixels);

    // The current graphic's window, grown by 3 pixels on every side so the
    // photo reaches under the graphic's opaque edge.
    [[nodiscard]] Rect rectAlpha();
    [[nodiscard]] Rect rectDrawing() const;
    [[nodiscard]] bool hasLandscapeGraphic() const { return landscape_.has_value(); }
    [[nodiscard]] bool hasPortraitGraphic() const { return portrait_.has_value(); }

    // The photo: a path string or image bytes.
    Value currentSubject;
    std::string outputPath;
    std::optional<double> outputDPI;
    std::optional<double> outputQuality;  // 0.0 to 1.0; 0.9 when unset

    // The composite's pixels (8-bit sRGB) or why there are none. Blocks.
    struct Result {
        std::optional<vips::VImage> image;
        std::optional<CompositeError> error;
    };
    [[nodiscard]] Result compositeSubject();

    using CompletionHandler =
        std::function<void(const std::optional<CompositeError>&, const std::optional<std::string>&)>;
    // Composites on a worker thread and writes the JPEG; returns at once.
    void compositeSubjectToOutputPath(CompletionHandler handler);
    // The same, waiting until it is done.
    void compositeSubjectToOutputPathVobix();
    // The private temporary folder joined with the subject's file name, or
    // "compositeImage" when the subject has none.
    [[nodiscard]] std::string defaultOutputPath() const;

private:
    struct Graphic {
        vips::VImage image;  // 8-bit sRGB with alpha
        Rect window;         // its alpha window, not grown
    };
    TARVEN_overlay1() = default;
    void setImageSource(const std::optional<Graphic>& graphic);
    // Encodes, adds the photo's EXIF and writes atomically; the error text, or nothing.
    std::optional<std::string> writeComposite(const vips::VImage& image, const std::string& path);

    std::optional<Graphic> landscape_;
    std::optional<Graphic> portrait_;
    std::optional<Graphic> current_;
    std::optional<Rect> rectAlpha_;  // nothing: not yet computed for the current graphic
};

} // namespace orva
