/*
 * Tests the overlay compositor, which finds the transparent window of each overlay graphic, picks
 * a graphic whose window matches the photo's upright shape, scales the photo to cover that window
 * beneath the graphic, and writes the result with adjusted EXIF. Support helpers draw graphics
 * with a given window and optional alpha, and photos with a given size and EXIF orientation, in
 * the sandbox. The fixture's composite() builds a compositor from the graphic list, sets the
 * subject and output path, deletes any earlier output and runs the full write path. Results are
 * checked by loading the output through vips, sampling mean colours at fractional positions and
 * reading EXIF through Exiv2.
 */
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include "platform/Vips.h"
#include "support/Jpeg.h"
#include "support/Sandbox.h"
#include "tarven/TARVEN_overlay1.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::Window;

vips::VImage load(const fs::path& path) { return vips::VImage::new_from_file(path.c_str()); }

class OverlayTest : public test::SandboxTest {
protected:
    // vips must be started before any image is loaded. EXPECT reports a failure without aborting
    // the constructor.
    OverlayTest() { EXPECT_TRUE(ensureVipsStarted()); }
    fs::path graphic(const std::string& name, int width, int height, Window window, bool withAlpha = true) {
        const fs::path path = sandbox.home() / name;
        test::writeGraphic(path, width, height, window, withAlpha);
        return path;
    }
    fs::path photo(const std::string& name, int width, int height, int orientation) {
        const fs::path path = sandbox.home() / name;
        test::writePhoto(path, width, height, orientation);
        return path;
    }
    // The composite of the photo into the graphics, written to out.jpg.
    fs::path composite(const Array& graphics, const fs::path& subject) {
        auto compositor = TARVEN_overlay1::initWithObject(Value(graphics));
        compositor->currentSubject = Value(subject.string());
        compositor->outputPath = (sandbox.home() / "out.jpg").string();
        // Earlier output is removed so that existence checks reflect only this run.
        fs::remove(compositor->outputPath);
        compositor->compositeSubjectToOutputPathVobix();
        return compositor->outputPath;
    }
};

TEST_F(OverlayTest, AlphaWindowOfTheWorkedExample) {
    // The transparent window spans columns 100-899 and rows 100-599 of a 1000 × 800 image.
    const vips::VImage image = load(graphic("frame.png", 1000, 800, Window{100, 100, 899, 599}));
    struct Case {
        bool normalized;
        bool flipped;
        std::optional<double> grow;
        Rect expected;
    } cases[] = {
        {false, false, std::nullopt, Rect{100, 201, 799, 499}},
        {false, false, 3.0, Rect{97, 198, 805, 505}},
        {false, true, std::nullopt, Rect{100, 100, 799, 499}},
        {true, false, std::nullopt, Rect{0.1, 201.0 / 800, 0.799, 499.0 / 800}},
    };
    for (const auto& c : cases) {
        const Rect r = TARVEN_overlay1::alphaFrame(image, c.normalized, 0, c.flipped, c.grow);
        EXPECT_NEAR(r.x, c.expected.x, 1e-9);
        EXPECT_NEAR(r.y, c.expected.y, 1e-9);
        EXPECT_NEAR(r.width, c.expected.width, 1e-9);
        EXPECT_NEAR(r.height, c.expected.height, 1e-9);
    }
    // An ignored border of 150 pixels trims the scanned area, and its first row and column.
    const Rect trimmed = TARVEN_overlay1::alphaFrame(image, false, 150, true, std::nullopt);
    // The scanned columns run from 151 to 849, giving a width of 849-151 = 698; rows run from 151
    // to 599, giving a height of 599-151 = 448.
    EXPECT_EQ(trimmed, (Rect{151, 151, 849 - 151, 599 - 151}));
}

TEST_F(OverlayTest, GraphicsWithoutWindowOrAlphaAreFiledByTheirDegenerateWindows) {
    const vips::VImage noAlpha = load(graphic("noalpha.png", 300, 200, Window{10, 10, 100, 100}, false));
    // Without an alpha channel no window is found, and the grow amount is not applied to the empty
    // Rect.
    EXPECT_EQ(TARVEN_overlay1::alphaFrame(noAlpha, false, 0, false, 3.0), Rect{});
    EXPECT_TRUE(TARVEN_overlay1::initWithObject(Value(graphic("n2.png", 100, 300, Window{1, 0, 0, 0}, false)))
                    ->hasLandscapeGraphic())
        << "no alpha: the zero window counts as landscape, whatever the graphic's shape";

    const vips::VImage opaque = load(graphic("opaque.png", 300, 200, Window{1, 0, 0, 0}));
    // With no transparent pixel, the result starts at the image size and has the negated size as
    // its width and height.
    EXPECT_EQ(TARVEN_overlay1::alphaFrame(opaque, false, 0, false, std::nullopt), (Rect{300, 200, -300, -200}));
    // Fully opaque: landscape exactly when the width is at most the height.
    EXPECT_TRUE(TARVEN_overlay1::initWithObject(Value(graphic("tall.png", 200, 300, Window{1, 0, 0, 0})))
                    ->hasLandscapeGraphic());
    EXPECT_TRUE(TARVEN_overlay1::initWithObject(Value(graphic("wide.png", 300, 200, Window{1, 0, 0, 0})))
                    ->hasPortraitGraphic());

    // The window's shape decides, not the graphic's: two landscape windows leave no portrait graphic.
    auto two = TARVEN_overlay1::initWithObject(Value(Array{Value(graphic("a.png", 400, 600, Window{50, 250, 349, 349}).string()),
                                                           Value(graphic("b.png", 600, 400, Window{50, 50, 549, 349}).string()),
                                                           Value((sandbox.home() / "missing.png").string())}));
    EXPECT_TRUE(two->hasLandscapeGraphic());
    EXPECT_FALSE(two->hasPortraitGraphic());
    // The second replaced the first: a landscape photo gets the 600 x 400 canvas.
    const fs::path out = composite(Array{Value((sandbox.home() / "a.png").string()),
                                         Value((sandbox.home() / "b.png").string())},
                                   photo("land.jpg", 300, 200, 1));
    EXPECT_EQ(load(out).width(), 600);
}

TEST_F(OverlayTest, APhotoIsTurnedUprightAndCoversTheWindowUnderTheGraphic) {
    const fs::path portraitFrame = graphic("prt.png", 600, 800, Window{100, 100, 499, 699});
    const fs::path landscapeFrame = graphic("ls.png", 800, 600, Window{100, 100, 699, 499});
    const Array frames{Value(portraitFrame.string()), Value(landscapeFrame.string())};
    // Where the stored top-left (red) quarter shows once upright, by orientation;
    // 5 and 7 are drawn as stored and count as landscape.
    struct Case {
        int orientation;
        int canvasWidth;
        bool redAtRight;
        bool redAtBottom;
    } cases[] = {{1, 800, false, false}, {3, 800, true, true}, {6, 600, true, false},
                 {8, 600, false, true},  {5, 800, false, false}, {7, 800, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const fs::path out = composite(frames, photo("p" + std::to_string(c.orientation) + ".jpg", 3000, 2000,
                                                     c.orientation));
        const vips::VImage image = load(out);
        ASSERT_EQ(image.width(), c.canvasWidth);
        ASSERT_EQ(image.height(), c.canvasWidth == 800 ? 600 : 800);
        // The window's four quarters, sampled near their centres.
        for (int right = 0; right < 2; ++right) {
            for (int bottom = 0; bottom < 2; ++bottom) {
                const double width = image.width(), height = image.height();
                // Each quarter is sampled at 25% or 75% across the window, which is inset 100
                // pixels on every side; 0.02 is subtracted to centre the 0.04-wide sample. For
                // width 800 and right = 1: (100 + 600 × 0.75) / 800 - 0.02 = 0.6675.
                const double left = (100 + (width - 200) * (0.25 + 0.5 * right)) / width - 0.02;
                const double top = (100 + (height - 200) * (0.25 + 0.5 * bottom)) / height - 0.02;
                const auto colour = test::meanColour(out, left, top, 0.04, 0.04);
                // Exactly one quarter should show the red corner; the other three should show the
                // grey rest of the photo.
                const bool red = right == c.redAtRight && bottom == c.redAtBottom;
                EXPECT_TRUE(red ? colour.isRed() : colour.isGrey())
                    << "quarter " << right << bottom << ": " << colour.r << "," << colour.g << "," << colour.b;
            }
        }
        // The top-left corner lies outside the window, so it shows the graphic's own opaque blue.
        EXPECT_TRUE(test::meanColour(out, 0.01, 0.01, 0.05, 0.05).isBlue()) << "the graphic's opaque edge";
    }
}

TEST_F(OverlayTest, AWideWindowTakesThePhotoAtItsWidthCentredVertically) {
    // Window columns 100-899, rows 300-499: the 3:2 photo spills far above and below.
    const fs::path out = composite(Array{Value(graphic("wide.png", 1000, 800, Window{100, 300, 899, 499}).string())},
                                   photo("p.jpg", 600, 400, 1));
    EXPECT_TRUE(test::meanColour(out, 0.25, 0.40, 0.05, 0.05).isRed());   // upper half of the window, left
    EXPECT_TRUE(test::meanColour(out, 0.70, 0.40, 0.05, 0.05).isGrey());  // upper half, right
    EXPECT_TRUE(test::meanColour(out, 0.25, 0.56, 0.05, 0.05).isGrey());  // lower half
    EXPECT_TRUE(test::meanColour(out, 0.25, 0.30, 0.05, 0.03).isBlue()) << "the spill-over stays under the graphic";
}

TEST_F(OverlayTest, TheCompositeKeepsThePhotosExifButNotItsMainImageEntries) {
    const fs::path out = composite(Array{Value(graphic("f.png", 800, 600, Window{100, 100, 699, 499}).string())},
                                   photo("p.jpg", 3000, 2000, 3));
    auto image = Exiv2::ImageFactory::open(out.string());
    image->readMetadata();
    const auto& exif = image->exifData();
    auto text = [&](const char* key) {
        auto found = exif.findKey(Exiv2::ExifKey(key));
        return found == exif.end() ? std::string("(none)") : found->toString();
    };
    // Once the photo is turned upright, Orientation is reset to 1 and the Make entry is dropped.
    // The capture time is kept, and PixelXDimension reports the 800-pixel canvas.
    EXPECT_EQ(text("Exif.Image.Orientation"), "1");
    EXPECT_EQ(text("Exif.Image.Make"), "(none)");
    EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), "2026:12:12 10:11:12");
    EXPECT_EQ(text("Exif.Photo.PixelXDimension"), "800");
}

TEST_F(OverlayTest, NoCompositeForAPhotoThatDoesNotDecodeOrHasNoGraphicOfItsShape) {
    const Array landscapeOnly{Value(graphic("f.png", 800, 600, Window{100, 100, 699, 499}).string())};
    const fs::path cut = sandbox.home() / "cut.jpg";
    test::writeTruncatedJpeg(cut, 900, 600);
    const fs::path text = sandbox.writeFile("text.jpg", "this is not a picture");
    // The three subjects are a truncated JPEG, text that is not an image, and a portrait photo
    // when only a landscape graphic exists. None of them leaves an output file.
    for (const fs::path& subject : {cut, text, photo("portrait.jpg", 200, 300, 1)}) {
        EXPECT_FALSE(fs::exists(composite(landscapeOnly, subject))) << subject;
    }
    auto compositor = TARVEN_overlay1::initWithObject(Value(landscapeOnly));
    compositor->currentSubject = Value(cut.string());
    // compositeSubject returns either an image or an error, and it does not write any file.
    const auto result = compositor->compositeSubject();
    EXPECT_FALSE(result.image);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description, "Could not generate CGImage from object \"" + cut.string() + "\"");
    compositor->currentSubject = Value((sandbox.home() / "portrait.jpg").string());
    // The portrait photo decodes but finds no portrait graphic, which is reported as a missing
    // overlay image.
    EXPECT_EQ(compositor->compositeSubject().error->description,
              "You are required to have already set an overlay image but none seems to be set.");
}

} // namespace
} // namespace orva
