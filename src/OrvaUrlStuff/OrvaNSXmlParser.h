#pragma once
// Reads an upload server's XML answer into nested dictionaries, arrays and
// strings. Which elements become dictionaries, arrays or repeated entries is
// decided by fixed name sets, not by the document; an HTML page is refused as
// a whole. Event-driven on expat, with the tree built on a stack.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace orva {

class OrvaNSXmlParser {
public:
    struct ParseError {
        long code = 0;  // expat's error code; 35 when the parse was aborted
        std::string description;
        long line = 0;
        long column = 0;
    };

    // A container under construction is a Value holding a Dictionary (ordered,
    // indexed) or an Array; a finished one moves into its parent, never copied.

    // Answers nested deeper than this are refused: no server answer needs it,
    // and it keeps a hostile document from exhausting the stack.
    static constexpr std::size_t kMaxElementDepth = 512;

    explicit OrvaNSXmlParser(Data data);  // initWithData
    // Reads bytes owned by the caller, which must outlive parse(): large answers are not copied.
    explicit OrvaNSXmlParser(std::span<const std::uint8_t> bytes);
    ~OrvaNSXmlParser();
    OrvaNSXmlParser(const OrvaNSXmlParser&) = delete;
    OrvaNSXmlParser& operator=(const OrvaNSXmlParser&) = delete;

    // Runs the document through the callbacks; one parser parses one document.
    bool parse();

    [[nodiscard]] const std::optional<Dictionary>& mDictionary() const { return mDictionary_; }
    [[nodiscard]] const std::optional<std::string>& mCurrentStringValue() const { return mCurrentStringValue_; }
    [[nodiscard]] const std::optional<ParseError>& parserError() const { return parserError_; }

    [[nodiscard]] const std::set<std::string>& itemNeedsArray() const { return itemNeedsArray_; }
    void setItemNeedsArray(std::set<std::string> names) { itemNeedsArray_ = std::move(names); }
    [[nodiscard]] const std::set<std::string>& itemNeedsDictionary() const { return itemNeedsDictionary_; }
    void setItemNeedsDictionary(std::set<std::string> names) { itemNeedsDictionary_ = std::move(names); }
    [[nodiscard]] const std::set<std::string>& itemNeedsSpecialCare() const { return itemNeedsSpecialCare_; }
    void setItemNeedsSpecialCare(std::set<std::string> names) { itemNeedsSpecialCare_ = std::move(names); }
    [[nodiscard]] const std::optional<std::string>& rootKey() const { return rootKey_; }
    void setRootKey(std::optional<std::string> key) { rootKey_ = std::move(key); }
    [[nodiscard]] bool doVerbose() const { return doVerbose_; }
    void setDoVerbose(bool verbose) { doVerbose_ = verbose; }

    void pushOnStack(Value node);
    std::optional<Value> popFromStack();
    void addToCurNodeWithData(std::optional<std::string> text, const std::string& elementName);
    void addToParNode(std::optional<Value>& parent, Value node, const std::string& elementName);

    // Callbacks of the event parser.
    void parserDidStartDocument();
    void didStartElement(const std::string& elementName, const std::vector<std::pair<std::string, std::string>>& attributes);
    void foundCharacters(const std::string& text);
    void didEndElement(const std::string& elementName);
    void parserDidEndDocument();
    void foundComment(const std::string& comment);
    void parseErrorOccurred(const ParseError& error);
    void validationErrorOccurred(const ParseError& error);

    // Stops the parse from inside a callback; parse() then answers NO with this reason.
    void abortParsing(const std::string& reason);

    struct Expat;  // the expat side: handlers, run assembly

private:
    [[nodiscard]] bool isContainer(const std::string& lowerName) const;

    Data owned_;
    std::span<const std::uint8_t> bytes_;
    bool parsed_ = false;
    std::optional<Dictionary> mDictionary_;
    std::optional<std::string> mCurrentStringValue_;
    std::vector<Value> mStack_;  // back() is the top
    std::optional<Value> curNode_;
    std::set<std::string> itemNeedsArray_{"ids", "groupcodes"};
    std::set<std::string> itemNeedsDictionary_{"image", "response", "subdictionary", "subdictionary2", "key", "result"};
    std::set<std::string> itemNeedsSpecialCare_{"image"};
    std::optional<std::string> rootKey_{"response"};
    bool doVerbose_ = false;
    std::optional<ParseError> parserError_;
    std::unique_ptr<Expat> expat_;
};

} // namespace orva
