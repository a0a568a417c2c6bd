// The XML writer: exact documents, including its plain ways (no escaping, tabs
// left by values that write nothing), and where its debugging copy goes.
#include <gtest/gtest.h>

#include <filesystem>

#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "OrvaUrlStuff/OrvaXmlWriter.h"
#include "platform/Paths.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

// Every expected document starts with this line; in the "no root name" case it is the whole
// output, so the declaration is written even when no root element follows it.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// Content shared by both conversions of the worked example: one text value under "ids" and an
// array under "userdata" holding a single dictionary.
Dictionary workedExampleContent() {
    return Dictionary{{"ids", "ID1"}, {"userdata", Array{Dictionary{{"email", "E1"}, {"name", "N1"}}}}};
}

class OrvaXmlWriterTest : public test::SandboxTest {};

TEST_F(OrvaXmlWriterTest, WorkedExampleWithLookupAndAttributes) {
    OrvaXmlWriter writer;
    // The lookup maps the array key "userdata" to the element name "user", so the array's one item
    // is written as <user>, where the "items without lookup" case gets <item0>, <item1>.
    writer.setMLookupArrayName(Dictionary{{"userdata", "user"}});
    // doStartConversion2 takes the root name and the content; doStartConversion3 also reads
    // "attributes" and writes them inside the root tag.
    ASSERT_TRUE(writer.doStartConversion2(
        Dictionary{{"mainXmlKeyName", "printstation"}, {"dictionary", workedExampleContent()}}));
    const std::string body =
        "\t<ids>ID1</ids>\n"
        "\t<userdata>\n"
        "\t\t<user>\n"
        "\t\t\t<email>E1</email>\n"
        "\t\t\t<name>N1</name>\n"
        "\t\t</user>\n"
        "\t</userdata>\n"
        "</printstation>\n";
    // Each level adds one tab: children of the root get one, the array's item gets two, and the
    // item's fields get three.
    EXPECT_EQ(writer.mString(), kDeclaration + "<printstation>\n" + body);

    // The same writer serves the next conversion: its depth came back to 0.
    ASSERT_TRUE(writer.doStartConversion3(Dictionary{{"mainXmlKeyName", "printstation"},
                                                     {"dictionary", workedExampleContent()},
                                                     {"attributes", Dictionary{{"version", "2"}}}}));
    // The attribute value is written bare, as version=2, with no quotes around it.
    EXPECT_EQ(writer.mString(), kDeclaration + "<printstation version=2>\n" + body);
}

TEST_F(OrvaXmlWriterTest, DocumentsForEdgeCases) {
    struct Case {
        const char* name;
        Dictionary request;
        std::string expected;
    };
    // The expected strings show the writer's plain behaviour: text is copied without escaping,
    // numbers write no element but leave their tabs for the next line, an empty array writes only
    // tabs, and nested arrays number their items at each level.
    const std::vector<Case> cases = {
        {"empty content", Dictionary{{"mainXmlKeyName", "r"}, {"dictionary", Dictionary{}}},
         kDeclaration + "<r>\n</r>\n"},
        {"no root name", Dictionary{{"dictionary", Dictionary{{"a", "x"}}}}, kDeclaration},
        {"text unescaped", Dictionary{{"mainXmlKeyName", "r"}, {"dictionary", Dictionary{{"a", "Tom & <Jerry>"}}}},
         kDeclaration + "<r>\n\t<a>Tom & <Jerry></a>\n</r>\n"},
        {"number leaves its tabs",
         Dictionary{{"mainXmlKeyName", "r"}, {"dictionary", Dictionary{{"n", 5}, {"b", "x"}, {"d", 1.5}}}},
         kDeclaration + "<r>\n\t\t<b>x</b>\n\t</r>\n"},
        {"items without lookup",
         Dictionary{{"mainXmlKeyName", "r"}, {"dictionary", Dictionary{{"list", Array{"a", "b"}}}}},
         kDeclaration + "<r>\n\t<list>\n\t\t<item0>a</item0>\n\t\t<item1>b</item1>\n\t</list>\n</r>\n"},
        {"empty array writes only tabs",
         Dictionary{{"mainXmlKeyName", "r"}, {"dictionary", Dictionary{{"list", Array{}}, {"b", "x"}}}},
         kDeclaration + "<r>\n\t\t<b>x</b>\n</r>\n"},
        {"nested arrays", Dictionary{{"mainXmlKeyName", "r"}, {"dictionary", Dictionary{{"l", Array{Array{"a"}}}}}},
         kDeclaration + "<r>\n\t<l>\n\t\t<item0>\n\t\t\t<item0>a</item0>\n\t\t</item0>\n\t</l>\n</r>\n"},
    };
    for (const auto& c : cases) {
        OrvaXmlWriter writer;
        // The result is not checked because the "no root name" case is compared only by the text
        // it leaves behind.
        writer.doStartConversion2(c.request);
        EXPECT_EQ(writer.mString(), c.expected) << c.name;
    }
}

TEST_F(OrvaXmlWriterTest, RootWithAttributesAndRefusals) {
    OrvaXmlWriter writer;
    writer.doStartConversion3(Dictionary{{"mainXmlKeyName", "root"},
                                         {"dictionary", Dictionary{}},
                                         {"attributes", Dictionary{{"a", "1"}, {"b", "two"}}}});
    // Each attribute is written as name=value, with single spaces between them and before the
    // first.
    EXPECT_EQ(writer.mString(), kDeclaration + "<root a=1 b=two>\n</root>\n");

    // Attributes present but empty still give the blank after the name.
    writer.doStartConversion3(
        Dictionary{{"mainXmlKeyName", "root"}, {"dictionary", Dictionary{}}, {"attributes", Dictionary{}}});
    EXPECT_EQ(writer.mString(), kDeclaration + "<root >\n</root>\n");

    // Clearing the text first lets the final checks show that none of the three calls below
    // appends anything.
    writer.setMString("");
    // Without "dictionary" the conversion is refused; without "mainXmlKeyName" it still reports
    // success, yet writes nothing.
    EXPECT_FALSE(writer.convertDictionaryToXml3(Dictionary{{"mainXmlKeyName", "root"}}));
    EXPECT_TRUE(writer.convertDictionaryToXml3(Dictionary{{"dictionary", Dictionary{{"a", "x"}}}}));
    // An empty Value is refused, and the depth it would have used stays at 0.
    EXPECT_FALSE(writer.processEachObject(Value(), "x"));
    EXPECT_EQ(writer.mString(), "");
    EXPECT_EQ(writer.indentCount(), 0);
}

TEST_F(OrvaXmlWriterTest, DebuggingCopyStaysInThePrivateTemporaryFolder) {
    // Recorded first so that the last check only applies when no file of that name stood at the
    // filesystem root before the test.
    const bool rootCopyBefore = std::filesystem::exists("/xmlFile.xml");
    OrvaXmlWriter writer;
    // The debugging copy is expected in the private temporary folder under the name xmlFile.xml.
    auto copy = paths::privateTempDir() / "xmlFile.xml";
    writer.doStartConversion2(Dictionary{{"mainXmlKeyName", "r"}, {"dictionary", Dictionary{{"code", "secret"}}}});
    EXPECT_FALSE(std::filesystem::exists(copy)) << "no debugging copy unless they are switched on";
    // Copies are switched off again straight after this conversion, so later tests do not write
    // one.
    urlsupport::setDebugCopiesEnabled(true);
    writer.doStartConversion2(Dictionary{{"mainXmlKeyName", "r"}, {"dictionary", Dictionary{{"code", "secret"}}}});
    urlsupport::setDebugCopiesEnabled(false);
    ASSERT_TRUE(std::filesystem::exists(copy));
    // The copy is the finished document with maskSecrets applied, and the value "secret" must not
    // survive that masking.
    EXPECT_EQ(test::readFile(copy), urlsupport::maskSecrets(writer.mString()));
    EXPECT_EQ(test::readFile(copy).find("secret"), std::string::npos);
    auto permissions = std::filesystem::status(copy).permissions();
    // Neither the group nor others may hold any permission on the copy; only the owner's bits may
    // be set.
    EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    if (!rootCopyBefore) {
        EXPECT_FALSE(std::filesystem::exists("/xmlFile.xml"));
    }
}

} // namespace
} // namespace orva
