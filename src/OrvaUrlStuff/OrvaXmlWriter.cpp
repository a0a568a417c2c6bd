/*
 * Serialises Value trees into XML text kept in mString_ by recursive descent. Each
 * doStartConversion variant restarts the buffer with the XML declaration and writes one root
 * element. processEachObject sends each child to a string element, to convertDictionaryToXml or to
 * convertArrayToXml, and those call back into processEachObject for their contents. indentCount_
 * is the shared depth: it rises before children are written and falls before the closing tag, so
 * each line gets one tab per level. Variants 2 and 3 also hand the finished text to
 * writeDebugCopy.
 */
#include "OrvaUrlStuff/OrvaXmlWriter.h"

#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "platform/Log.h"
#include "platform/Plist.h"

namespace orva {

namespace {
constexpr const char* kClassName = "OrvaXmlWriter";
} // namespace

// Items of an array stored under "userdataxx" are written as <user> elements; arrays under other
// keys get item0, item1 and so on.
OrvaXmlWriter::OrvaXmlWriter() { mLookupArrayName_.set("userdataxx", "user"); }

void OrvaXmlWriter::startDocument() {
    // Assigning rather than appending drops any earlier document, so one writer can be reused.
    mString_ = XmlVersion1_0Header;
    mString_ += "\n";
}

void OrvaXmlWriter::writeDocumentCopy() const { urlsupport::writeDebugCopy("xmlFile.xml", mString_); }

bool OrvaXmlWriter::doStartConversion(const Dictionary& dictionary) {
    startDocument();
    convertDictionaryToXml(dictionary, std::string(mainXmlKeyName));
    return true;
}

bool OrvaXmlWriter::doStartConversion2(const Dictionary& request) {
    startDocument();
    const Dictionary* content = request.get("dictionary").asDictionary();
    const std::string* name = request.get("mainXmlKeyName").asString();
    // A missing "dictionary" writes an empty root. A missing "mainXmlKeyName" leaves only the
    // declaration, because convertDictionaryToXml writes nothing without a name.
    convertDictionaryToXml(content ? *content : Dictionary{}, name ? std::optional<std::string>(*name) : std::nullopt);
    writeDocumentCopy();
    return true;
}

bool OrvaXmlWriter::doStartConversion3(const Dictionary& request) {
    startDocument();
    convertDictionaryToXml3(request);
    writeDocumentCopy();
    return true;
}

bool OrvaXmlWriter::processEachObject(const Value& value, const std::string& name) {
    // A null value writes nothing, not even indentation, and is the only case that returns false;
    // the callers here ignore the result.
    if (value.isNull()) {
        platformLog("Inside %s => %s...obj is NIL ???", kClassName, __func__);
        return false;
    }
    putTabsWithIndexCount(indentCount_);
    if (const std::string* text = value.asString()) {
        mString_ += "<" + name + ">" + *text + "</" + name + ">\n";
    } else if (const Dictionary* dictionary = value.asDictionary()) {
        convertDictionaryToXml(*dictionary, name);
    } else if (const Array* array = value.asArray(); array && !array->empty()) {
        convertArrayToXml(*array, name);
    }
    // Anything else writes no element; the tabs above stay in front of the next line.
    return true;
}

void OrvaXmlWriter::writeContentAndClose(const Dictionary& dictionary, const std::string& name) {
    // Children are written one level deeper, and the closing tag goes back to the parent's depth.
    // For example, a root at depth 0 gets one tab before each child and none before its closing
    // tag.
    ++indentCount_;
    for (const auto& [key, value] : dictionary) processEachObject(value, key);
    --indentCount_;
    putTabsWithIndexCount(indentCount_);
    mString_ += "</" + name + ">\n";
}

bool OrvaXmlWriter::convertDictionaryToXml(const Dictionary& dictionary, const std::optional<std::string>& name) {
    if (!name) return true;
    mString_ += "<" + *name + ">\n";
    writeContentAndClose(dictionary, *name);
    return true;
}

bool OrvaXmlWriter::convertArrayToXml(const Array& array, const std::optional<std::string>& name) {
    if (!name) return true;
    const std::string* itemName = mLookupArrayName_.get(*name).asString();
    mString_ += "<" + *name + ">\n";
    ++indentCount_;
    int counter = 0;
    for (const Value& item : array) {
        // For example, items under "userdataxx" become <user>, while items of an array named
        // "photos" become <item0>, <item1>, and so on.
        processEachObject(item, itemName ? *itemName : "item" + std::to_string(counter));
        ++counter;
    }
    --indentCount_;
    putTabsWithIndexCount(indentCount_);
    mString_ += "</" + *name + ">\n";
    return true;
}

bool OrvaXmlWriter::convertDictionaryToXml3(const Dictionary& request) {
    const Dictionary* content = request.get("dictionary").asDictionary();
    // Without a content dictionary, nothing past the declaration is written and false is returned.
    // A missing name also writes nothing, but returns true.
    if (!content) {
        platformLog("Inside %s => %s...NO keys Passed...", kClassName, __func__);
        return false;
    }
    const std::string* name = request.get("mainXmlKeyName").asString();
    if (!name) {
        platformLog("Inside %s => %s...NO keyName set...", kClassName, __func__);
        return true;
    }
    if (const Dictionary* attributes = request.get("attributes").asDictionary()) {
        std::string text;
        for (const auto& [key, value] : *attributes) {
            if (!text.empty()) text += " ";
            // Pairs are joined by single spaces as key=text, with no quotes added. So {"version":
            // "2"} under name "printstation" gives <printstation version=2>.
            text += key + "=" + urlsupport::describe(value);
        }
        mString_ += "<" + *name + " " + text + ">\n";
    } else {
        mString_ += "<" + *name + ">\n";
    }
    writeContentAndClose(*content, *name);
    return true;
}

bool OrvaXmlWriter::putTabsWithIndexCount(int count) {
    // A zero or negative count writes nothing.
    if (count > 0) mString_.append(static_cast<std::size_t>(count), '\t');
    return true;
}

bool OrvaXmlWriter::createDummyInfo() {
    mDictionary_ = Dictionary{
        {"ids", "ID1"},
        {"event", "Sample Event"},
        {"userdataxx", Array{Dictionary{{"email", "first@example.com"}, {"name", "First"}},
                             Dictionary{{"email", "second@example.com"}, {"name", "Second"}}}},
        {"count", 3},
    };
    return true;
}

bool OrvaXmlWriter::doTest() {
    createDummyInfo();
    // doStartConversion only fills mString_ and leaves no debugging copy, so the sample dictionary
    // is saved as a property list instead.
    doStartConversion(mDictionary_);
    urlsupport::writeDebugCopy("testDictionary2.plist", plist::toXml(Value(mDictionary_)));
    return true;
}

bool OrvaXmlWriter::doTest2() {
    createDummyInfo();
    doStartConversion3(Dictionary{{"mainXmlKeyName", "printstation"},
                                  {"dictionary", mDictionary_},
                                  {"attributes", Dictionary{{"version", "2"}}}});
    urlsupport::writeDebugCopy("testDictionary2.plist", plist::toXml(Value(mDictionary_)));
    return true;
}

} // namespace orva
