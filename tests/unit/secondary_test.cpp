/*
 * Tests the watcher's secondary-folder stage, which puts each hot-folder photo into a dated
 * subfolder of the secondary folder. The subfolder is named with the yyyy-MM-dd format at the
 * fixture's fixed clock, so here it is 2024-05-01. A copy is scaled to a longest side or copied
 * byte for byte, or it is replaced by an overlay composite when a graphic of the photo's shape
 * exists. SetUp points the hot and secondary preferences at sandbox folders and enables copying
 * and resizing. The tests also cover kept copies, undecodable sources, a vanished folder's alert
 * and the graphic lookup order.
 */
#include <gtest/gtest.h>

#include <vips/vips8>

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "support/Jpeg.h"
#include "support/WatcherFixture.h"
#include "ui/AlertBroker.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::localTime;
using test::readFile;

class SecondaryTest : public test::WatcherFixture {
protected:
    void SetUp() override {
        hot = setFolder(keys::prefSittingFolderPath, "Hot");
        secondary = setFolder(keys::prefDuplicateToFolder2Path, "Secondary");
        defaults().setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat2);
        defaults().setBool(true, keys::prefEnableDuplicateToFolder2);
        defaults().setBool(true, keys::prefDoResizePhoto2);
        clock->set(localTime(2024, 5, 1, 14, 7, 32));
    }
    // Writes a test JPEG of the given size and stored orientation into the hot folder and returns
    // its path.
    std::string photo(const std::string& name, int width, int height, int orientation = 1) {
        const std::string path = hot + "/" + name;
        test::writePhoto(path, width, height, orientation);
        return path;
    }
    fs::path copyOf(const std::string& name) const { return fs::path(secondary) / "2024-05-01" / name; }
    static int widthOf(const fs::path& path) { return vips::VImage::new_from_file(path.c_str()).width(); }
    static fs::path userGraphics() { return paths::documentsDir() / "Orva-VurAdovid" / "Graphics"; }
    std::string hot, secondary;
};

// A setting of 0 falls back to 640, so 3000x2000 gives 640x427 (2000·640/3000 ≈ 426.7). At 1200,
// 4000x3000 gives 1200x900 and the portrait 2000x3000 gives 800x1200. A smaller 600x400 is not
// enlarged, and with resizing off the bytes are identical.
TEST_F(SecondaryTest, ScaledToTheLongestSideOrCopiedAsItIs) {
    struct Case {
        bool resize;
        std::int64_t setting;
        int width, height;
        int expectedWidth, expectedHeight;
    } cases[] = {{true, 0, 3000, 2000, 640, 427},
                 {true, 1200, 4000, 3000, 1200, 900},
                 {true, 1200, 2000, 3000, 800, 1200},
                 {true, 1200, 600, 400, 600, 400},
                 {false, 1200, 900, 600, 900, 600}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        defaults().setBool(c.resize, keys::prefDoResizePhoto2);
        defaults().setInteger(c.setting, keys::prefResizeMaxPixels2);
        const std::string name = "p" + std::to_string(i++) + ".JPG";
        const std::string source = photo(name, c.width, c.height, 6);
        ASSERT_TRUE(watcher->processFileForSecondaryFolder(source));
        const vips::VImage copy = vips::VImage::new_from_file(copyOf(name).c_str());
        EXPECT_EQ(copy.width(), c.expectedWidth);
        EXPECT_EQ(copy.height(), c.expectedHeight);
        // The stored orientation travels with the pixels, which are not turned.
        EXPECT_EQ(copy.get_int(VIPS_META_ORIENTATION), 6);
        if (!c.resize) {
            EXPECT_EQ(readFile(copyOf(name)), readFile(source));
        }
    }
    // The stage's temporary file in Documents must be gone after the copies.
    EXPECT_FALSE(fs::exists(paths::documentsDir() / "tempImageFile2.jpg"));
}

// The landscape graphic in the user Graphics folder sets the copy's size to its own 1000 px width.
// The blue corner lies outside the graphic's window.
TEST_F(SecondaryTest, ASecondaryOverlayGivesTheCompositeInsteadOfTheScaledCopy) {
    test::writeGraphic(userGraphics() / "secondary_LS.png", 1000, 700, test::Window{50, 50, 949, 599});
    defaults().setInteger(640, keys::prefResizeMaxPixels2);
    ASSERT_TRUE(watcher->processFileForSecondaryFolder(photo("IMG_0001.jpg", 4000, 3000)));
    EXPECT_EQ(widthOf(copyOf("IMG_0001.jpg")), 1000);
    EXPECT_TRUE(test::meanColour(copyOf("IMG_0001.jpg"), 0, 0, 0.04, 0.04).isBlue());
    // The composite was made under the photo's name in the composite folder.
    EXPECT_TRUE(fs::exists(compositeFolder() / "IMG_0001.jpg"));
    // A portrait photo has no graphic of its shape: the scaled copy it is.
    ASSERT_TRUE(watcher->processFileForSecondaryFolder(photo("IMG_0002.jpg", 3000, 4000)));
    // Without a portrait graphic, 3000x4000 scaled to 640 gives 480x640.
    EXPECT_EQ(widthOf(copyOf("IMG_0002.jpg")), 480);
}

// An existing copy is kept unless re-verification is on. Truncated or non-image sources return
// false and leave no copy. A disabled stage returns true without copying.
TEST_F(SecondaryTest, AnExistingCopyStaysAndAPhotoThatDoesNotDecodeGetsNone) {
    const std::string source = photo("a.jpg", 300, 200);
    sandbox.writeFile("Secondary/2024-05-01/a.jpg", "earlier copy");
    EXPECT_TRUE(watcher->processFileForSecondaryFolder(source));
    EXPECT_EQ(readFile(copyOf("a.jpg")), "earlier copy");
    // The photo's dates lie after the test's clock: they count as now.
    defaults().setBool(true, keys::prefOverrideNewerSourceFileDate);
    EXPECT_TRUE(watcher->secondaryCopyIsInPlace(source));
    EXPECT_FALSE(watcher->secondaryCopyIsInPlace(photo("b.jpg", 30, 20)));
    // Re-verification replaces it.
    defaults().setBool(true, keys::prefDoVerifyFileRepeatedly);
    EXPECT_TRUE(watcher->processFileForSecondaryFolder(source));
    EXPECT_NE(readFile(copyOf("a.jpg")), "earlier copy");

    test::writeTruncatedJpeg(hot + "/cut.jpg", 900, 600);
    sandbox.writeFile("Hot/text.jpg", "this is not a picture");
    for (const char* name : {"cut.jpg", "text.jpg"}) {
        EXPECT_FALSE(watcher->processFileForSecondaryFolder(hot + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(copyOf(name))) << name;
    }
    defaults().setBool(false, keys::prefEnableDuplicateToFolder2);
    EXPECT_TRUE(watcher->processFileForSecondaryFolder(photo("off.jpg", 30, 20)));
    EXPECT_FALSE(fs::exists(copyOf("off.jpg")));
}

// A vanished secondary folder makes the call return false. It raises one "SERVER PROBLEM?" alert
// naming the path, and the folder is not recreated.
TEST_F(SecondaryTest, AFolderThatIsGoneRaisesTheServerAlertAndKeepsThePhotoBack) {
    std::vector<std::string> alerts;
    const auto token = AlertBroker::shared().addListener([&](const Alert& alert, std::optional<int> answer) {
        if (answer) return;
        alerts.push_back(alert.messageText + " | " + alert.informativeText);
        AlertBroker::shared().answer(alert.alertID, 0);
    });
    fs::remove_all(secondary);
    EXPECT_FALSE(watcher->processFileForSecondaryFolder(photo("a.jpg", 30, 20)));
    watcher->waitForBackgroundThreads();  // the alert is raised beside the pass, which goes on
    AlertBroker::shared().removeListener(token);
    EXPECT_EQ(alerts, std::vector<std::string>{"SERVER PROBLEM? | Unable To Mount the Secondary Path at:\n" + secondary});
    EXPECT_FALSE(fs::exists(secondary)) << "never recreated on the local disk";
}

// The first search finds nothing and creates the user Graphics folder. After that, the user
// folder's landscape graphic wins over the desktop's, the portrait graphic comes from the desktop,
// and landscape comes first. A base-name entry for a type narrows the search to that name. A name
// with no graphics yields nothing, so the overlay fails.
TEST_F(SecondaryTest, GraphicsAreChosenByTypeAndBaseNameAndFoundInOrder) {
    EXPECT_FALSE(watcher->getPathsToOverlayType("forweb"));
    EXPECT_TRUE(fs::is_directory(userGraphics())) << "made on the first search";

    const fs::path desktop = paths::desktopDir();
    test::writeGraphic(desktop / "secondary_PRT.png", 30, 40, test::Window{5, 5, 20, 30});
    test::writeGraphic(desktop / "secondary_LS.png", 40, 30, test::Window{5, 5, 30, 20});
    test::writeGraphic(userGraphics() / "secondary_LS.png", 40, 30, test::Window{5, 5, 30, 20});
    test::writeGraphic(desktop / "Orva-VurAdovid" / "Graphics" / "Border_PRT.png", 30, 40, test::Window{5, 5, 20, 30});
    // Unset base names: every type looks for the "secondary" pair, landscape first.
    const Array expected{Value((userGraphics() / "secondary_LS.png").string()),
                         Value((desktop / "secondary_PRT.png").string())};
    EXPECT_EQ(watcher->getPathsToOverlayType("forweb"), expected);
    EXPECT_EQ(watcher->getPathsToOverlayType("secondary"), expected);

    defaults().setObject(Value(Dictionary{{"forweb", Value("Border")}, {"odd", Value("Missing")}}),
                         keys::prefSlideshowBaseNames);
    EXPECT_EQ(watcher->getPathsToOverlayType("forweb"),
              Array{Value((desktop / "Orva-VurAdovid" / "Graphics" / "Border_PRT.png").string())});
    EXPECT_EQ(watcher->getPathsToOverlayType("secondary"), expected) << "a type without an entry";
    EXPECT_FALSE(watcher->findResourceNamed(""));
    EXPECT_FALSE(watcher->getPathsToOverlayType("odd"));
    EXPECT_FALSE(watcher->applyOverlayToSourceItem(photo("x.jpg", 40, 30), "odd"));
}

} // namespace
} // namespace orva
