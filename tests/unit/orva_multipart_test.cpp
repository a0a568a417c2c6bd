// Multipart bodies byte for byte: field parts, the XML part, the photograph part.
#include <gtest/gtest.h>

#include <filesystem>

#include "OrvaUrlStuff/OrvaAdditions.h"
#include "OrvaUrlStuff/OrvaUrlHandler.h"
#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "platform/Paths.h"
#include "support/LoopbackHttpServer.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

// Every body begins with this delimiter and every part ends with it. No closing "--" is ever
// written.
const std::string kDelimiter = "\r\n--0xKhTmLbOuNdArY\r\n";

std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

// One form-data field part, including the delimiter that ends it.
std::string fieldPart(const std::string& name, const std::string& value) {
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + kDelimiter;
}

class OrvaMultipartTest : public test::SandboxTest {
protected:
    NotificationCenter center;
    // The handler gets a notification center of its own rather than the default one.
    std::shared_ptr<OrvaUrlHandler> handler = OrvaUrlHandler::create(std::make_shared<RunLoop>(), center);
};

TEST_F(OrvaMultipartTest, WorkedExampleFieldsAndPhotograph) {
    // The explicit length keeps the embedded NUL. The bytes contain CRLF and "--", which shows
    // that file bytes go out raw.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string("JFIF\0binary\r\n--data", 19) + "\xFF\xD9";
    auto photo = sandbox.writeFile("tmp/IMG_0001.JPG", jpeg);
    Data body = handler->buildCustomPostBodyData(Dictionary{{"eventid", "42"}, {"name", " Ann "}}, photo.string(),
                                                 std::string("image"));
    // Parts follow the dictionary's order, and " Ann " is trimmed to "Ann". The photo part ends
    // with a Content-Type line and a blank line before its bytes.
    EXPECT_EQ(text(body), kDelimiter + fieldPart("eventid", "42") + fieldPart("name", "Ann") +
                              "Content-Disposition: form-data; name=\"image\"; filename=\"IMG_0001.JPG\"\r\n"
                              "Content-Type: image/jpeg\r\n\r\n" +
                              jpeg + kDelimiter);
}

TEST_F(OrvaMultipartTest, FieldValues) {
    Data body = handler->buildCustomPostBodyData(Dictionary{
        {"list", Array{"a", "b", "c"}}, {"padded", "  x\n"}, {"blank", " \t"}, {"number", 7}, {"dict", Dictionary{}}});
    // An array is joined with commas and a string is trimmed, so whitespace-only text becomes an
    // empty field. Number and dictionary values are dropped.
    EXPECT_EQ(text(body), kDelimiter + fieldPart("list", "a,b,c") + fieldPart("padded", "x") + fieldPart("blank", ""));

    // An empty dictionary gives only the opening delimiter.
    EXPECT_EQ(text(handler->buildCustomPostBodyData(Dictionary{})), kDelimiter);

    // A line break inside a value would let it start a part of its own; this
    // value also holds the fixed boundary, so the body is delimited by another.
    const std::string injected = "U\r\n--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"admin\"\r\n\r\nyes";
    std::string sent = text(handler->buildCustomPostBodyData(Dictionary{{"username", injected}}));
    // Reads back the boundary the body uses: it starts after the leading "\r\n--" (four
    // characters) and runs to the next CRLF.
    const std::string boundary = sent.substr(4, sent.find("\r\n", 4) - 4);
    EXPECT_NE(boundary, "0xKhTmLbOuNdArY");
    const std::string delimiter = "\r\n--" + boundary + "\r\n";
    // Each CR and each LF becomes a space, so the fixed boundary text remains in the value but no
    // longer delimits anything.
    EXPECT_EQ(sent, delimiter + "Content-Disposition: form-data; name=\"username\"\r\n\r\n"
                                "U  --0xKhTmLbOuNdArY  Content-Disposition: form-data; name=\"admin\"    yes" +
                        delimiter);
}

TEST_F(OrvaMultipartTest, PhotographContentTypeByExtension) {
    struct Case {
        const char* file;
        const char* line;
    };
    // The extension check ignores case: PNG becomes image/png and mov becomes video/quicktime.
    // Anything else, tiff or no extension, falls back to image/jpeg.
    for (const Case& c : {Case{"photo.PNG", "Content-Type: image/png\r\n\r\n"},
                          Case{"clip.mov", "Content-Type: video/quicktime\r\n\r\n"},
                          Case{"noextension", "Content-Type: image/jpeg\r\n\r\n"},
                          Case{"shot.tiff", "Content-Type: image/jpeg\r\n\r\n"}}) {
        auto path = sandbox.writeFile(std::string("tmp/") + c.file, "BYTES");
        Data body;
        // Only the part and its ending delimiter are appended, with no leading delimiter.
        ASSERT_TRUE(OrvaAdditions::appendImageData2(body, path.string(), std::string("imgfile"))) << c.file;
        EXPECT_EQ(text(body), std::string("Content-Disposition: form-data; name=\"imgfile\"; filename=\"") + c.file +
                                  "\"\r\n" + c.line + "BYTES" + kDelimiter);
    }
}

TEST_F(OrvaMultipartTest, PhotographThatCannotBeAddedLeavesNoPart) {
    Data body;
    // A missing file, a directory or no path at all each return false and leave the body
    // untouched.
    EXPECT_FALSE(OrvaAdditions::appendImageData2(body, std::string("/no/such/IMG.jpg"), std::string("imgfile")));
    // A folder is no photograph: nothing goes out as an empty file part.
    EXPECT_FALSE(OrvaAdditions::appendImageData2(body, sandbox.makeDir("tmp/IMG.jpg").string(), std::string("imgfile")));
    EXPECT_FALSE(OrvaAdditions::appendImageData2(body, std::nullopt, std::string("imgfile")));
    EXPECT_TRUE(body.empty());

    Data withMissing = handler->buildCustomPostBodyData(Dictionary{{"a", "1"}}, std::string("/no/such/IMG.jpg"),
                                                        std::string("imgfile"));
    // A photo that cannot be added is simply left out, and the field parts still go out.
    EXPECT_EQ(text(withMissing), kDelimiter + fieldPart("a", "1"));
}

TEST_F(OrvaMultipartTest, FileNameCannotBreakTheHeader) {
    auto path = sandbox.writeFile("tmp/a\"b.jpg", "X");
    Data body;
    ASSERT_TRUE(OrvaAdditions::appendImageData2(body, path.string(), std::string("imgfile")));
    // The quote in the file name is percent-encoded as %22.
    EXPECT_NE(text(body).find("filename=\"a%22b.jpg\"\r\n"), std::string::npos);
}

TEST_F(OrvaMultipartTest, AppendDataRefusesMissingOrUnsupportedValues) {
    Data body;
    // A missing value, a missing name or a number value each return false and append nothing.
    EXPECT_FALSE(OrvaAdditions::appendData(body, Value(), std::string("a")));
    EXPECT_FALSE(OrvaAdditions::appendData(body, Value("x"), std::nullopt));
    EXPECT_FALSE(OrvaAdditions::appendData(body, Value(3), std::string("a")));
    EXPECT_FALSE(OrvaAdditions::appendData(body, Value(), std::string("data"), std::string("text/xml")));
    EXPECT_TRUE(body.empty());

    ASSERT_TRUE(OrvaAdditions::appendData(body, Value(Data{'<', 'x', '/', '>'}), std::string("data"), std::nullopt));
    // Data under "data" becomes an XML file part with a fixed file name. Without a content type,
    // no Content-Type line is written.
    EXPECT_EQ(text(body), "Content-Disposition: form-data; name=\"data\"; filename=\"dummyfilename.xml\"\r\n\r\n<x/>" +
                              kDelimiter);
}

TEST_F(OrvaMultipartTest, XmlPartCarriesTheWriterDocument) {
    Data body = handler->buildCustomPostBodyDataAsXMLData(
        Dictionary{{"ids", "ID1"}, {"userdata", Array{Dictionary{{"email", "E1"}, {"name", "N1"}}}}});
    // The dictionary becomes a printstation document indented with tabs, and each dictionary in
    // the userdata array becomes a user element.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<printstation>\n\t<ids>ID1</ids>\n"
        "\t<userdata>\n\t\t<user>\n\t\t\t<email>E1</email>\n\t\t\t<name>N1</name>\n\t\t</user>\n\t</userdata>\n"
        "</printstation>\n";
    const std::string xmlPart = "Content-Disposition: form-data; name=\"data\"; filename=\"dummyfilename.xml\"\r\n"
                                "Content-Type: text/xml\r\n\r\n" + document + kDelimiter;
    EXPECT_EQ(text(body), kDelimiter + xmlPart);

    auto photo = sandbox.writeFile("tmp/p.jpg", "JPEG");
    Data withPhoto = handler->buildCustomPostBodyDataAsXMLData(
        Dictionary{{"ids", "ID1"}, {"userdata", Array{Dictionary{{"email", "E1"}, {"name", "N1"}}}}}, photo.string(),
        std::string("imgfile"));
    EXPECT_EQ(text(withPhoto), kDelimiter + xmlPart +
                                   "Content-Disposition: form-data; name=\"imgfile\"; filename=\"p.jpg\"\r\n"
                                   "Content-Type: image/jpeg\r\n\r\nJPEG" + kDelimiter);

    // Here "keys" provides the child elements and "attributes" provides the root attributes, which
    // are written unquoted (version=2).
    Data rooted = handler->buildCustomPostBodyDataAsXMLData3(
        Dictionary{{"keys", Dictionary{{"a", "1"}}}, {"attributes", Dictionary{{"version", "2"}}}});
    EXPECT_NE(text(rooted).find("\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                "<printstation version=2>\n\t<a>1</a>\n</printstation>\n"),
              std::string::npos);
}

TEST_F(OrvaMultipartTest, NoClosingDelimiterAndCopiesOnlyInPrivateFolder) {
    std::vector<std::string> rootCopies = {"/postBodyWithOUTImage.txt", "/postBodyWithImage2.txt",
                                           "/postBodyWithXMLData.txt"};
    std::vector<bool> existedBefore;
    // Records which root-level copies already existed, so only files this test could have created
    // are checked afterwards.
    for (const auto& file : rootCopies) existedBefore.push_back(std::filesystem::exists(file));

    auto photo = sandbox.writeFile("tmp/p.jpg", "JPEG");
    handler->setFDoVerbose(true);  // debugging copies are kept only in verbose mode
    std::string field = text(handler->buildCustomPostBodyData(Dictionary{{"password", "s3cret"}}, photo.string(),
                                                              std::string("imgfile")));
    std::string xml = text(handler->buildCustomPostBodyDataAsXMLData(Dictionary{{"password", "s3cret"}}));
    // Neither body carries a closing boundary.
    for (const auto& body : {field, xml}) EXPECT_EQ(body.find("0xKhTmLbOuNdArY--"), std::string::npos);

    auto folder = paths::privateTempDir();
    handler->setFDoVerbose(false);
    // The copies hold the bodies with their passwords masked.
    EXPECT_EQ(test::readFile(folder / "postBodyWithImage2.txt"), urlsupport::maskSecrets(field));
    EXPECT_EQ(test::readFile(folder / "postBodyWithXMLData.txt"), urlsupport::maskSecrets(xml));
    for (const char* copy : {"postBodyWithOUTImage.txt", "postBodyWithImage2.txt", "postBodyWithXMLData.txt"}) {
        EXPECT_EQ(test::readFile(folder / copy).find("s3cret"), std::string::npos) << copy;
    }
    // A root-level copy that did not exist before must still be absent.
    for (std::size_t i = 0; i < rootCopies.size(); ++i) {
        if (!existedBefore[i]) {
            EXPECT_FALSE(std::filesystem::exists(rootCopies[i])) << rootCopies[i];
        }
    }
}

} // namespace
} // namespace orva
