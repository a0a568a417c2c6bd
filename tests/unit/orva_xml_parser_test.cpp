// The answer parser: the tree its name sets make, the refusal of HTML, and
// hostile documents that must neither crash nor hang it.
#include <gtest/gtest.h>

#include <string>

#include "OrvaUrlStuff/OrvaNSXmlParser.h"

namespace orva {
namespace {

// Outcome gathers everything one parse reports: the parse() return value, the dictionary the
// parser built, and its error, so each test can check all three together.
struct Outcome {
    bool ok;
    // Empty when the parse fails, and also after a successful parse that yields no tree, as with a
    // data root holding only a leaf.
    std::optional<Dictionary> result;
    std::optional<OrvaNSXmlParser::ParseError> error;
};

// parseText copies the string's bytes into Data, sets the root key, runs one parse, and reads back
// the dictionary and the error. The default root key "response" unwraps a top-level response
// element so that its children become the top-level entries; passing std::nullopt keeps the root
// element as the single outer key.
Outcome parseText(const std::string& xml, std::optional<std::string> rootKey = std::string("response")) {
    OrvaNSXmlParser parser(Data(xml.begin(), xml.end()));
    parser.setRootKey(std::move(rootKey));
    bool ok = parser.parse();
    return {ok, parser.mDictionary(), parser.parserError()};
}

TEST(OrvaNSXmlParserTest, WorkedExample) {
    auto outcome = parseText(
        "<?xml version=\"1.0\"?>\n<response status=\"ok\">\n  <result>1</result>\n  <message>Done</message>\n"
        "  <ids><id>5</id><id>6</id></ids>\n</response>\n");
    ASSERT_TRUE(outcome.ok);
    ASSERT_TRUE(outcome.result);
    // Wrapping both sides in Value compares the whole tree, including nested dictionaries and
    // arrays. Here result holds text, so its text goes under "value"; message stays a plain
    // string; the two id children of ids collapse into an array of strings.
    EXPECT_EQ(Value(*outcome.result), Value(Dictionary{{"status", "ok"},
                                                       {"result", Dictionary{{"value", "1"}}},
                                                       {"message", "Done"},
                                                       {"ids", Array{"5", "6"}}}));
    // Entries keep document order.
    EXPECT_EQ(outcome.result->keys(), (std::vector<std::string>{"status", "result", "message", "ids"}));
}

// Each case gives a label, the input XML and the expected dictionary. An expected value of nullopt
// means the parse must still succeed but must produce no dictionary.
TEST(OrvaNSXmlParserTest, ShapesFromTheNameSets) {
    struct Case {
        const char* name;
        std::string xml;
        std::optional<Dictionary> expected;
    };
    const std::vector<Case> cases = {
        {"two images gathered", "<response><image a=\"1\"/><image a=\"2\"/></response>",
         Dictionary{{"image", Array{Dictionary{{"a", "1"}}, Dictionary{{"a", "2"}}}}}},
        {"one image still an array", "<response><image><w>3</w></image></response>",
         Dictionary{{"image", Array{Dictionary{{"w", "3"}}}}}},
        {"empty response", "<response/>", Dictionary{}},
        {"blank text stores nothing", "<response><message>  \n\t </message></response>", Dictionary{}},
        {"text after an entity wins", "<response><message>Ann &amp; Bob</message></response>",
         Dictionary{{"message", "Bob"}}},
        {"entity last", "<response><message>Ann &amp;</message></response>", Dictionary{{"message", "&"}}},
        {"text over lines is one run", "<response><message>line one\nline two</message></response>",
         Dictionary{{"message", "line one\nline two"}}},
        {"cdata is text", "<response><message><![CDATA[a & b]]></message></response>",
         Dictionary{{"message", "a & b"}}},
        {"container with children and text", "<response><result><code>5</code> tail </result></response>",
         Dictionary{{"result", Dictionary{{"code", "5"}, {"value", "tail"}}}}},
        {"upper-case containers keep their case", "<RESPONSE><Ids><ID>1</ID></Ids><RESULT>x</RESULT></RESPONSE>",
         Dictionary{{"RESPONSE", Dictionary{{"Ids", Array{"1"}}, {"RESULT", Dictionary{{"value", "x"}}}}}}},
        {"leaf attributes lost, child replaces attribute",
         "<response><id type=\"n\">7</id><result code=\"a\" kind=\"k\"><code>b</code></result></response>",
         Dictionary{{"id", "7"}, {"result", Dictionary{{"code", "b"}, {"kind", "k"}}}}},
        {"repeated leaf: last wins", "<response><message>a</message><message>b</message></response>",
         Dictionary{{"message", "b"}}},
        {"root leaf gives nothing", "<data><status>OK</status></data>", std::nullopt},
        {"data root with result", "<data><result><x>1</x></result></data>",
         Dictionary{{"result", Dictionary{{"x", "1"}}}}},
    };
    // Every case is parsed with the default "response" root key, and the case name is streamed
    // into each failure message so that a failing row can be identified.
    for (const auto& c : cases) {
        auto outcome = parseText(c.xml);
        EXPECT_TRUE(outcome.ok) << c.name;
        // This check is fatal so that the later dereference of outcome.result never runs on an
        // empty optional when the expectation and the result disagree.
        ASSERT_EQ(outcome.result.has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_EQ(Value(*outcome.result), Value(*c.expected)) << c.name;
        }
    }
    // The upper-case root is not the lower-case root key, so it stays wrapped (checked above);
    // without a root key the response element itself is kept.
    auto unwrapped = parseText("<response><status>OK</status></response>", std::nullopt);
    // Without a root key the tree comes back as {"response": {...}}, one level deeper than the
    // same input parsed with the default key.
    ASSERT_TRUE(unwrapped.result);
    EXPECT_EQ(Value(*unwrapped.result), Value(Dictionary{{"response", Dictionary{{"status", "OK"}}}}));
}

// An answer with a great many distinct names under one element parses in
// linear time (it took minutes when every name was looked up by scanning) and
// keeps every name in document order; a repeated name still replaces in place.
TEST(OrvaNSXmlParserTest, WideAnswerKeepsEveryNameInOrder) {
    // Two hundred thousand distinct child names make a cost that grows with the square of the
    // count plainly visible, while the test still runs quickly at linear cost.
    constexpr int kNames = 200000;
    std::string xml = "<response>";
    for (int i = 0; i < kNames; ++i) xml += "<n" + std::to_string(i) + ">" + std::to_string(i) + "</n" + std::to_string(i) + ">";
    xml += "<n7>again</n7><status>OK</status></response>";
    auto outcome = parseText(xml);
    ASSERT_TRUE(outcome.ok);
    // The size is kNames + 1 rather than kNames + 2 because the second n7 replaces the first and
    // only status adds a new key.
    ASSERT_EQ(outcome.result->size(), static_cast<std::size_t>(kNames) + 1);
    auto keys = outcome.result->keys();
    EXPECT_EQ(keys.front(), "n0");
    // The last generated name is still at index kNames - 1, so the repeated n7 kept its original
    // position and was not moved to the end.
    EXPECT_EQ(keys[kNames - 1], "n" + std::to_string(kNames - 1));
    EXPECT_EQ(keys.back(), "status");
    EXPECT_EQ(outcome.result->get("n7"), Value("again"));
    EXPECT_EQ(outcome.result->get("n123456"), Value("123456"));
}

// UTF-16 answers: only a real "&" starts a reference. A character that merely
// shares its low byte (U+2626) must not be split off as a text run of its own.
TEST(OrvaNSXmlParserTest, Utf16TextRunsSplitOnlyAtReferences) {
    // The message holds a reference, then U+2626, then text across a newline. U+2626 splits into
    // the bytes 0x26 and 0x26, the same low byte as "&", so misreading single bytes would start a
    // new run there.
    const std::u16string text = u"<response><message>&amp;\u2626x\ny</message></response>";
    for (bool littleEndian : {true, false}) {
        Data bytes;
        for (char16_t unit : text) {
            // Each 16-bit unit is split into its two bytes and written low-first or high-first,
            // giving the same text in both byte orders with no byte order mark.
            auto low = static_cast<std::uint8_t>(unit & 0xFF), high = static_cast<std::uint8_t>(unit >> 8);
            bytes.push_back(littleEndian ? low : high);
            bytes.push_back(littleEndian ? high : low);
        }
        OrvaNSXmlParser parser(bytes);
        ASSERT_TRUE(parser.parse()) << littleEndian;
        ASSERT_TRUE(parser.mDictionary());
        // Only the run after &amp; survives, because the last text run replaces the earlier ones.
        // Getting the whole remainder proves U+2626, "x", the newline and "y" formed one run.
        EXPECT_EQ(parser.mDictionary()->get("message"), Value("\u2626x\ny")) << littleEndian;
    }
}

TEST(OrvaNSXmlParserTest, RefusesHtmlAndMalformedDocuments) {
    // The inputs are an HTML page, an HTML element inside a valid response, an unclosed root, a
    // mismatched close tag, empty input, plain text and an undefined entity reference. Each must
    // fail with a non-empty description.
    const std::vector<std::string> refused = {
        "<!DOCTYPE html><html><body><p>Internal error</p></body></html>",
        "<response><status>OK</status><HTML/></response>",
        "<response><status>OK</status>",
        "<response><status>OK</response>",
        "",
        "plain text answer",
        "<response><m>&undefined;</m></response>",
    };
    for (const auto& xml : refused) {
        auto outcome = parseText(xml);
        EXPECT_FALSE(outcome.ok) << xml;
        EXPECT_FALSE(outcome.result) << xml;
        ASSERT_TRUE(outcome.error) << xml;
        EXPECT_FALSE(outcome.error->description.empty());
    }
    // The HTML page is refused with a message that names HTML, not a generic syntax error.
    EXPECT_NE(parseText(refused[0]).error->description.find("HTML"), std::string::npos);

    // A parser instance is single-use: after one successful parse, a second call to parse()
    // returns false.
    OrvaNSXmlParser once(Data{'<', 'a', '/', '>'});
    EXPECT_TRUE(once.parse());
    EXPECT_FALSE(once.parse()) << "one parser parses one document";
}

TEST(OrvaNSXmlParserTest, HostileDocumentsAreRefusedOrBounded) {
    // Deep nesting: well-formed documents one level past the limit are refused,
    // at the limit they parse; far deeper ones cannot exhaust the stack.
    auto nestedResults = [](std::size_t depth) {
        std::string xml;
        for (std::size_t i = 0; i < depth; ++i) xml += "<result>";
        for (std::size_t i = 0; i < depth; ++i) xml += "</result>";
        return xml;
    };
    // No root key is given, so the outermost result element stays as the top key and its
    // dictionary shows that the full depth was built.
    auto atLimit = parseText(nestedResults(OrvaNSXmlParser::kMaxElementDepth), std::nullopt);
    EXPECT_TRUE(atLimit.ok);
    ASSERT_TRUE(atLimit.result);
    EXPECT_TRUE(atLimit.result->get("result").isDictionary());
    // Both one level past kMaxElementDepth and 200000 levels fail with the same "nested deeper"
    // message, so very deep input is rejected by the limit rather than by the stack running out.
    for (std::size_t depth : {OrvaNSXmlParser::kMaxElementDepth + 1, std::size_t{200000}}) {
        auto nested = parseText(nestedResults(depth));
        EXPECT_FALSE(nested.ok) << depth;
        EXPECT_FALSE(nested.result) << depth;
        ASSERT_TRUE(nested.error) << depth;
        EXPECT_NE(nested.error->description.find("nested deeper"), std::string::npos) << nested.error->description;
    }

    // Huge text is kept whole.
    std::string big(8u << 20, 'x');
    auto huge = parseText("<response><message>" + big + "</message></response>");
    ASSERT_TRUE(huge.ok);
    EXPECT_EQ(huge.result->get("message").asString()->size(), big.size());

    // Entity declarations (billion laughs, external files) are refused outright.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
        "]><response><message>&lol9;</message></response>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
        "<response><message>&xxe;</message></response>";
    // Each document declares entities inside a DOCTYPE. Both must fail and leave no dictionary,
    // whether the entities expand internally or point to an external file.
    for (const auto& xml : {laughs, external}) {
        auto outcome = parseText(xml);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.result);
    }
}

} // namespace
} // namespace orva
