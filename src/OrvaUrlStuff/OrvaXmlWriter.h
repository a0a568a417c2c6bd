#pragma once
// Turns nested dictionaries, arrays and strings into a small tab-indented XML
// document, the "data" part of an upload. Peers parse these documents as they
// are, so the writer keeps its plain ways: names and texts go out unescaped,
// values that are neither string, dictionary nor non-empty array write nothing
// but the indentation of their line.
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

class OrvaXmlWriter {
public:
    static constexpr const char* XmlVersion1_0Header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
    static constexpr const char* mainXmlKeyName = "data";
    static constexpr const char* genericItemNameFormat = "item%i";

    OrvaXmlWriter();

    [[nodiscard]] const std::string& mString() const { return mString_; }
    void setMString(std::string text) { mString_ = std::move(text); }
    [[nodiscard]] const Dictionary& mDictionary() const { return mDictionary_; }
    void setMDictionary(Dictionary dictionary) { mDictionary_ = std::move(dictionary); }
    // Array key -> the element name every item of that array gets.
    [[nodiscard]] const Dictionary& mLookupArrayName() const { return mLookupArrayName_; }
    void setMLookupArrayName(Dictionary lookup) { mLookupArrayName_ = std::move(lookup); }
    [[nodiscard]] int indentCount() const { return indentCount_; }
    void setIndentCount(int count) { indentCount_ = count; }

    // New document: the declaration, then the dictionary as element "data".
    bool doStartConversion(const Dictionary& dictionary);
    // Request { "mainXmlKeyName", "dictionary" }; also leaves a debugging copy.
    bool doStartConversion2(const Dictionary& request);
    // As doStartConversion2, with the root's "attributes" written into its tag.
    bool doStartConversion3(const Dictionary& request);

    bool convertDictionaryToXml(const Dictionary& dictionary, const std::optional<std::string>& name);
    bool convertArrayToXml(const Array& array, const std::optional<std::string>& name);
    bool convertDictionaryToXml3(const Dictionary& request);
    bool processEachObject(const Value& value, const std::string& name);
    bool putTabsWithIndexCount(int count);

    // Sample data for trying the writer out by hand.
    bool createDummyInfo();
    bool doTest();
    bool doTest2();

private:
    void startDocument();
    void writeDocumentCopy() const;
    void writeContentAndClose(const Dictionary& dictionary, const std::string& name);

    std::string mString_;
    Dictionary mDictionary_;
    Dictionary mLookupArrayName_;
    int indentCount_ = 0;
};

} // namespace orva
