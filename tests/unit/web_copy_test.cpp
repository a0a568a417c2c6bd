/*
 * Drives the watcher's processFileForWeb, which writes a scaled, upright JPEG into a dated
 * subfolder of the web upload folder. The results are checked with libvips for size and colour and
 * with Exiv2 for tags. The fixture points the hot, primary and web folders at the sandbox, turns
 * on the web copy and resizing, and fixes the clock, so every copy lands in the same daily folder.
 * The tests cover the upload info embedded for each site tag, turning by the orientation tag, the
 * longest-side setting, a framing overlay, failures and numbered naming shared with the primary
 * copy.
 */
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include "platform/Paths.h"
#include "platform/Plist.h"
#include "support/Jpeg.h"
#include "support/WatcherFixture.h"
#include "tarven/TARVEN_XMLinEXIF.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::localTime;

std::string exifText(const fs::path& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    auto found = image->exifData().findKey(Exiv2::ExifKey(key));
    // A missing key gives the text (none), so an absent tag cannot pass for an empty one.
    return found == image->exifData().end() ? "(none)" : found->toString();
}

class WebCopyTest : public test::WatcherFixture {
protected:
    void SetUp() override {
        hot = setFolder(keys::prefSittingFolderPath, "Hot");
        primary = setFolder(keys::prefDuplicateToFolder1Path, "Primary");
        web = setFolder(keys::prefForWebUploadFolderPath, "Web");
        // The date format and the fixed clock together decide the daily folder name that webCopy
        // hard-codes; changing either makes every path check here miss.
        defaults().setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat);
        defaults().setBool(true, keys::prefEnableForWebUploadFolder);
        defaults().setBool(true, keys::prefDoResizePhoto3);
        clock->set(localTime(2024, 5, 1, 14, 7, 32));
    }
    // Writes a photo with the given size and orientation tag into the hot folder and returns its
    // path for processFileForWeb.
    std::string photo(const std::string& name, int width, int height, int orientation) {
        const std::string path = hot + "/" + name;
        test::writePhoto(path, width, height, orientation);
        return path;
    }
    fs::path webCopy(const std::string& name) const { return fs::path(web) / "2024-05-01" / name; }
    // Decodes with libvips, used here to read the output's dimensions.
    static vips::VImage load(const fs::path& path) { return vips::VImage::new_from_file(path.c_str()); }
    std::string hot, primary, web;
};

TEST_F(WebCopyTest, UploadInfoOfEachVariantWithEscapedPaths) {
    const std::string source = photo("with blank ü.jpg", 64, 48, 1);
    // The expected paths carry the name with its blank and ü percent-escaped, which is how the
    // embedded info stores them.
    const std::string escapedSource = hot + "/with%20blank%20%C3%BC.jpg";
    const std::string escapedPrimary = primary + "/2024-05-01/with%20blank%20%C3%BC.jpg";
    const Value kx5(Dictionary{{"uploadInfo", Value(Dictionary{{"OriginalPath", Value(escapedSource)},
                                                               {"Version", Value("1.0.2hf")},
                                                               {"f", Value("kx5")}})}});
    // The other form is flat, has its own Version and points at the primary copy's dated path
    // instead of the source.
    const Value zyq(Dictionary{{"Version", Value("1.2")}, {"OriginalPath", Value(escapedPrimary)}});
    struct Case {
        std::optional<int> tag;
        Value expected;
    } cases[] = {{std::nullopt, kx5}, {0, kx5}, {1, kx5}, {3, kx5}, {2, zyq}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag.value_or(-1));
        if (c.tag) defaults().setInteger(*c.tag, keys::prefUploaderSiteTag);
        else defaults().removeObjectForKey(keys::prefUploaderSiteTag);
        // Removed first, so each case reads a copy made in its own pass and not one left from the
        // previous case.
        fs::remove(webCopy("with blank ü.jpg"));
        ASSERT_TRUE(watcher->processFileForWeb(source));
        EXPECT_EQ(TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(webCopy("with blank ü.jpg").string()),
                  c.expected);
    }
    // Without a primary destination the Zyq info has no path at all.
    defaults().removeObjectForKey(keys::prefDuplicateToFolder1Path);
    // The site tag is still 2 from the last loop case, so this makes the zyq form again, now
    // without OriginalPath.
    ASSERT_TRUE(watcher->processFileForWeb(source));
    EXPECT_EQ(TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(webCopy("with blank ü.jpg").string()),
              Value(Dictionary{{"Version", Value("1.2")}}));
}

TEST_F(WebCopyTest, TurnedUprightByTheOrientationDegreesAndScaledOnce) {
    // Where the stored top-left (red) quarter ends up; mirrored tags turn by their degrees alone.
    struct Case {
        int orientation;
        bool portrait;
        bool redAtRight;
        bool redAtBottom;
    } cases[] = {{1, false, false, false}, {3, false, true, true}, {6, true, true, false}, {8, true, false, true},
                 {2, false, false, false}, {4, false, false, false}, {5, true, false, true}, {7, true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string name = "o" + std::to_string(c.orientation) + ".JPG";
        // A 3000 by 2000 photo scaled so its longest side is 640 becomes 640 by 427 (2000 × 640 /
        // 3000 = 426.7); tags 5 to 8 turn it a quarter, which swaps the sides to 427 by 640.
        ASSERT_TRUE(watcher->processFileForWeb(photo(name, 3000, 2000, c.orientation)));
        const fs::path copy = webCopy(name);
        const vips::VImage image = load(copy);
        EXPECT_EQ(image.width(), c.portrait ? 427 : 640);
        EXPECT_EQ(image.height(), c.portrait ? 640 : 427);
        // Regions are fractions of the image: 0.1 to 0.4 for the near side and 0.6 to 0.9 for the
        // far side, each well inside one quarter.
        const double left = c.redAtRight ? 0.6 : 0.1, top = c.redAtBottom ? 0.6 : 0.1;
        EXPECT_TRUE(test::meanColour(copy, left, top, 0.3, 0.3).isRed());
        // The quarter beside the red one, at the same height, must be grey, so red that lands in
        // the right row but on the wrong side still fails.
        EXPECT_TRUE(test::meanColour(copy, c.redAtRight ? 0.1 : 0.6, top, 0.3, 0.3).isGrey());
        // The pixels are upright now, so the tag is reset to 1; otherwise a viewer would turn the
        // copy a second time.
        EXPECT_EQ(exifText(copy, "Exif.Image.Orientation"), "1");
        // The other tags are carried over from the source.
        EXPECT_EQ(exifText(copy, "Exif.Photo.DateTimeOriginal"), "2026:12:12 10:11:12");
        EXPECT_EQ(exifText(copy, "Exif.Image.Make"), "TestCam");
    }
    // The working file lies in the private temporary folder, not among the user's documents.
    EXPECT_TRUE(fs::exists(paths::privateTempDir() / "tempImageFile.jpg"));
    EXPECT_FALSE(fs::exists(paths::documentsDir() / "tempImageFile.jpg"));
}

TEST_F(WebCopyTest, LongestSideSettingAndNoEnlargement) {
    struct Case {
        std::int64_t setting;
        int width, height;
        int expectedWidth;
    } cases[] = {{0, 3000, 2000, 640}, {1000, 3000, 2000, 1000}, {640, 600, 400, 600}, {0, 200, 300, 200}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        // Setting 0 falls back to 640, and 1000 scales a 3000-wide photo to 1000. With 640, a
        // 600-wide photo stays at 600; with 0, a 200 by 300 photo stays at 200, because neither is
        // ever enlarged.
        defaults().setInteger(c.setting, keys::prefResizeMaxPixels3);
        // The counter gives each case its own file, s0.jpg to s3.jpg, so an earlier copy cannot
        // mask a later one.
        const std::string name = "s" + std::to_string(i++) + ".jpg";
        ASSERT_TRUE(watcher->processFileForWeb(photo(name, c.width, c.height, 1)));
        EXPECT_EQ(load(webCopy(name)).width(), c.expectedWidth);
    }
    // Without the resize switch the copy is still scaled: the longest side holds.
    defaults().setBool(false, keys::prefDoResizePhoto3);
    defaults().setInteger(0, keys::prefResizeMaxPixels3);
    ASSERT_TRUE(watcher->processFileForWeb(photo("plain.jpg", 3000, 2000, 1)));
    // Even with the resize switch off and no setting, the 3000-wide photo comes out 640 wide.
    EXPECT_EQ(load(webCopy("plain.jpg")).width(), 640);
}

TEST_F(WebCopyTest, AForwebOverlayFramesThePhotoAlreadyUpright) {
    // The forweb entry names Border as the base, so Border_PRT.png in the Graphics folder below
    // frames portrait photos.
    defaults().setObject(Value(Dictionary{{"forweb", Value("Border")}}), keys::prefSlideshowBaseNames);
    const fs::path graphics = paths::documentsDir() / "Orva-VurAdovid" / "Graphics";
    // A 600 by 800 graphic whose window spans 100,100 to 499,699, about 400 by 600 pixels, the
    // same 2:3 shape as the turned 2000 by 3000 photo.
    test::writeGraphic(graphics / "Border_PRT.png", 600, 800, test::Window{100, 100, 499, 699});
    test::writeGraphic(graphics / "secondary_PRT.png", 800, 1200, test::Window{1, 0, 0, 0});

    // Tag 6 makes the landscape source portrait once it is turned, so the portrait graphic
    // applies.
    ASSERT_TRUE(watcher->processFileForWeb(photo("framed.jpg", 3000, 2000, 6)));
    const fs::path copy = webCopy("framed.jpg");
    const vips::VImage image = load(copy);
    // The framed result takes the graphic's 600 by 800 shape, scaled so its longest side is 640,
    // which gives 480 by 640.
    EXPECT_EQ(image.width(), 480);
    EXPECT_EQ(image.height(), 640);
    // The top-left corner lies outside the window, so it shows the graphic itself.
    EXPECT_TRUE(test::meanColour(copy, 0.01, 0.01, 0.1, 0.05).isBlue());
    // The window's upper right quarter shows the red corner: turned once, not twice.
    EXPECT_TRUE(test::meanColour(copy, 0.55, 0.25, 0.1, 0.1).isRed());
    // Grey on the window's left side at the same height confirms that the red sits only in the
    // window's right half.
    EXPECT_TRUE(test::meanColour(copy, 0.3, 0.25, 0.1, 0.1).isGrey());
    EXPECT_EQ(exifText(copy, "Exif.Image.Orientation"), "1");
    // The framed copy still carries an embedded property list.
    EXPECT_TRUE(TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(copy.string()));

    // A landscape photo has no graphic of its shape: it goes without a frame.
    ASSERT_TRUE(watcher->processFileForWeb(photo("unframed.jpg", 3000, 2000, 1)));
    // With no overlay, the landscape copy is scaled as usual to 640 wide.
    EXPECT_EQ(load(webCopy("unframed.jpg")).width(), 640);
}

TEST_F(WebCopyTest, NoCopyOfWhatDoesNotDecodeOrIsGoneAndNothingWhenSwitchedOff) {
    // A truncated 900 by 600 JPEG, a text file with a .jpg name and a file that is never written.
    test::writeTruncatedJpeg(hot + "/cut.jpg", 900, 600);
    sandbox.writeFile("Hot/text.jpg", "this is not a picture");
    for (const char* name : {"cut.jpg", "text.jpg", "gone.jpg"}) {
        EXPECT_FALSE(watcher->processFileForWeb(hot + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(webCopy(name))) << name;
    }
    defaults().setBool(false, keys::prefEnableForWebUploadFolder);
    // With the web copy switched off, processing still reports success but writes nothing.
    EXPECT_TRUE(watcher->processFileForWeb(photo("off.jpg", 64, 48, 1)));
    EXPECT_FALSE(fs::exists(webCopy("off.jpg")));
    // No web upload folder: nothing can be made.
    defaults().setBool(true, keys::prefEnableForWebUploadFolder);
    defaults().removeObjectForKey(keys::prefForWebUploadFolderPath);
    // Without a web folder path there is no destination, and that counts as failure.
    EXPECT_FALSE(watcher->processFileForWeb(photo("nofolder.jpg", 64, 48, 1)));
}

TEST_F(WebCopyTest, NumberedNamingGivesTheWebCopyThePrimaryCopysNumber) {
    // With these switches set, names are replaced by CUST_ numbers and a primary copy is made.
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    defaults().setBool(true, keys::prefDoForSolvik);
    defaults().setBool(true, keys::prefEnableDuplicateToFolder1);
    for (const char* name : {"CUST_a.JPG", "CUST_b.JPG"}) {
        const std::string source = photo(name, 64, 48, 1);
        ASSERT_TRUE(watcher->processFileForWeb(source));
        // The web copy is made before the primary copy of each file, yet it must carry the same
        // number the primary copy gets.
        ASSERT_TRUE(watcher->processFileForMainImagesFolder(source));
    }
    for (const char* number : {"CUST_0001.JPG", "CUST_0002.JPG"}) {
        EXPECT_TRUE(fs::exists(fs::path(primary) / "2024-05-01" / number)) << number;
        EXPECT_TRUE(fs::exists(webCopy(number))) << number;
    }
    // No copy may keep the bracketed pattern in its name.
    EXPECT_FALSE(fs::exists(webCopy("CUST_[NNNN].JPG")));
}

} // namespace
} // namespace orva
