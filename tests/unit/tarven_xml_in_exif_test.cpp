/*
 * Checks that TARVEN_XMLinEXIF stores a property-list object as XML inside a JPEG's EXIF and reads
 * it back, from data or from a path, while the other EXIF tags and the entropy-coded scan stay as
 * they were. Exiv2 reads the tags independently of the code being checked, and scanOf cuts out the
 * scan so two files can be compared byte for byte. Further cases cover both accepted
 * character-code prefixes, inputs that must yield nothing, the orientation code table and
 * getImageRotation.
 */
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <fstream>

#include "platform/Paths.h"
#include "platform/Plist.h"
#include "support/Jpeg.h"
#include "support/Sandbox.h"
#include "tarven/TARVEN_ImageRotation.h"
#include "tarven/TARVEN_XMLinEXIF.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// Loads a whole file as raw bytes, so the functions that take Data can be fed a file's content.
Data bytesOf(const fs::path& path) {
    const std::string text = readFile(path);
    return Data(text.begin(), text.end());
}

// The entropy-coded picture: everything from the start-of-scan marker on.
Data scanOf(const Data& jpeg) {
    // Returns the first 0xFF 0xDA pair and everything after it, or an empty result when there is
    // no such pair.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return Data(jpeg.begin() + static_cast<long>(i), jpeg.end());
    return {};
}

std::string exifText(const Data& jpeg, const char* key) {
    // Parses the JPEG from memory with Exiv2; an absent key yields an empty string, so an empty
    // tag and a missing one compare alike.
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    image->readMetadata();
    auto found = image->exifData().findKey(Exiv2::ExifKey(key));
    return found == image->exifData().end() ? "" : found->toString();
}

// The sample payload is a dictionary nested under uploadInfo, with the path kept in its escaped
// form as plain text, so the round trip must return it unchanged.
const Dictionary kUploadInfo{{"uploadInfo", Value(Dictionary{{"OriginalPath", Value("/hot/with%20blank%C3%BC.JPG")},
                                                             {"Version", Value("1.0.2hf")},
                                                             {"f", Value("kx5")}})}};

class XmlInExifTest : public test::SandboxTest {};

TEST_F(XmlInExifTest, EmbeddedPropertyListReadsBackAndTheRestOfThePhotoStaysAsItWas) {
    const fs::path photo = sandbox.home() / "photo.jpg";
    test::writePhoto(photo, 320, 200, 6);
    const Data original = bytesOf(photo);

    // Embeds into a new buffer, so original stays untouched for the scan comparison below.
    const auto embedded = TARVEN_XMLinEXIF::jpegDataWithPropertyListObject(Value(kUploadInfo), original);
    ASSERT_TRUE(embedded);
    const auto back = TARVEN_XMLinEXIF::propertyListObjectForJpegData(*embedded);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Value(kUploadInfo));
    // These values are the ones writePhoto puts in; they must survive the rewrite of the EXIF
    // block.
    EXPECT_EQ(exifText(*embedded, "Exif.Photo.DateTimeOriginal"), "2026:12:12 10:11:12");
    EXPECT_EQ(exifText(*embedded, "Exif.Image.Make"), "TestCam");
    EXPECT_EQ(exifText(*embedded, "Exif.Image.Orientation"), "6");
    EXPECT_EQ(scanOf(*embedded), scanOf(original)) << "the pixels were encoded again";
    // Without this, two empty scans would make the equality above pass vacuously.
    EXPECT_FALSE(scanOf(original).empty());

    // The last XML is kept privately for inspection.
    const fs::path copy = paths::privateTempDir() / "xmlDataAsString.txt";
    EXPECT_EQ(readFile(copy), plist::toXml(Value(kUploadInfo)));
    // Masking with perms::all drops the special bits, so this asserts that only the owner can read
    // and write the copy (0600).
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(XmlInExifTest, AJpegWithoutExifGetsABlockAndNonAsciiTextSurvives) {
    const fs::path bare = sandbox.home() / "bare.jpg";
    test::writeJpeg(bare, 40, 30);
    // Exiv2 clears every metadata block and writes the file back, so the embed must create an EXIF
    // block from nothing; the assertion confirms that Make is gone first.
    auto stripped = Exiv2::ImageFactory::open(bare.string());
    stripped->clearMetadata();
    stripped->writeMetadata();
    ASSERT_EQ(exifText(bytesOf(bare), "Exif.Image.Make"), "");

    const Value object(Dictionary{{"name", Value("Grüße, 東京")}, {"n", Value(7)}});
    // Passes the path rather than the bytes, which exercises the overload that reads the file
    // itself.
    const auto embedded = TARVEN_XMLinEXIF::jpegDataWithPropertyListObject(object, bare.string());
    ASSERT_TRUE(embedded);
    EXPECT_EQ(TARVEN_XMLinEXIF::propertyListObjectForJpegData(*embedded), object);
}

TEST_F(XmlInExifTest, ReadingAcceptsTheAsciiAndTheUnicodeCharacterCode) {
    const std::string xml = plist::toXml(Value(kUploadInfo));
    for (const char* charset : {"charset=Ascii ", "charset=Unicode "}) {
        // substr(8, 3) skips the eight characters of "charset=" and takes the next three, so the
        // files are named Asc.jpg and Uni.jpg.
        const fs::path photo = sandbox.home() / (std::string(charset).substr(8, 3) + ".jpg");
        // The prefix and the XML are stored together as the photo's text, so reading must strip
        // either prefix before parsing.
        test::writePhoto(photo, 32, 24, 1, charset + xml);
        EXPECT_EQ(TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(photo.string()), Value(kUploadInfo)) << charset;
    }
}

TEST_F(XmlInExifTest, WhatCarriesNoPropertyListGivesNothing) {
    const fs::path plain = sandbox.home() / "plain.jpg";
    test::writePhoto(plain, 32, 24, 1);
    const fs::path notXml = sandbox.home() / "notxml.jpg";
    test::writePhoto(notXml, 32, 24, 1, "charset=Ascii just a caption");
    const fs::path text = sandbox.writeFile("text.jpg", "this is not a picture");
    const fs::path cut = sandbox.home() / "cut.jpg";
    test::writeTruncatedJpeg(cut);

    // Each of these must give an empty result: no text at all, text that is not XML, a file that
    // is not a JPEG, a truncated JPEG and a file that does not exist.
    for (const fs::path& path : {plain, notXml, text, cut, sandbox.home() / "missing.jpg"})
        EXPECT_FALSE(TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(path.string())) << path;
    EXPECT_FALSE(TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(""));
    // Only a start-of-image marker and a lone 0xFF, too short to hold any segment.
    EXPECT_FALSE(TARVEN_XMLinEXIF::propertyListObjectForJpegData(Data{0xFF, 0xD8, 0xFF}));
    EXPECT_FALSE(TARVEN_XMLinEXIF::jpegDataWithPropertyListObject(Value(kUploadInfo), bytesOf(text)));
    // An empty Value has nothing to serialise, so embedding fails even into a valid photo.
    EXPECT_FALSE(TARVEN_XMLinEXIF::jpegDataWithPropertyListObject(Value(), bytesOf(plain)));
    EXPECT_FALSE(TARVEN_XMLinEXIF::jpegDataWithPropertyListObject(Value(kUploadInfo), Data{}));
}

TEST(OrientationCode, FollowsTheTableAndGivesZeroOutsideIt) {
    // Tags 1 to 8 map to the codes listed; 0, 9, -1 and the largest int16_t fall outside the table
    // and give 0.
    const std::pair<std::int16_t, std::int16_t> cases[] = {
        {1, 0},   {2, 0x2000}, {3, 180}, {4, 0x3000}, {5, 0x310E}, {6, 90},
        {7, 0x305A}, {8, 270}, {0, 0},   {9, 0},      {-1, 0},     {0x7FFF, 0}};
    for (const auto& [tag, code] : cases) EXPECT_EQ(convertOrientationTagAsDegrees(tag), code) << tag;
    // The degrees alone, mirror flags dropped: tags 2, 4, 5, 7 turn by 0, 0, 270, 90.
    const std::pair<std::int16_t, int> degrees[] = {{2, 0}, {4, 0}, {5, 270}, {7, 90}};
    for (const auto& [tag, turn] : degrees)
        EXPECT_EQ(convertOrientationTagAsDegrees(tag) & kOrientationDegreesMask, turn) << tag;
}

TEST_F(XmlInExifTest, ImageRotationReadsTheTagOrOneOrZero) {
    for (int tag = 1; tag <= 8; ++tag) {
        const fs::path photo = sandbox.home() / ("o" + std::to_string(tag) + ".jpg");
        test::writePhoto(photo, 16, 8, tag);
        EXPECT_EQ(getImageRotation(photo.string()), tag);
    }
    const fs::path none = sandbox.home() / "none.jpg";
    test::writePhoto(none, 16, 8, 0);
    // A photo written with tag 0 carries no orientation, and getImageRotation reports that as 1,
    // upright.
    EXPECT_EQ(getImageRotation(none.string()), 1) << "no tag";
    const fs::path odd = sandbox.home() / "odd.jpg";
    test::writePhoto(odd, 16, 8, 9);
    // A stored 9 lies outside 1 to 8, so it reads as 0, and so do a missing file and a file of
    // plain text.
    EXPECT_EQ(getImageRotation(odd.string()), 0) << "out of range";
    EXPECT_EQ(getImageRotation((sandbox.home() / "missing.jpg").string()), 0);
    EXPECT_EQ(getImageRotation(sandbox.writeFile("t.jpg", "text").string()), 0);
    // This relies on o6.jpg, written by the loop above, and on the sandbox home being the folder
    // that ~ expands to.
    EXPECT_EQ(getImageRotation("~/o6.jpg"), 6) << "a leading ~ is the home folder";
}

} // namespace
} // namespace orva
