#include "OrvaUrlStuff/OrvaNSXmlParser.h"

#include <expat.h>

#include <algorithm>
#include <climits>

#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "platform/Log.h"

namespace orva {

namespace {
constexpr const char* kClassName = "OrvaNSXmlParser";
} // namespace

OrvaNSXmlParser::Slot* OrvaNSXmlParser::Node::find(const std::string& key) {
    for (auto& [name, slot] : entries)
        if (name == key) return &slot;
    return nullptr;
}

void OrvaNSXmlParser::Node::set(const std::string& key, Slot slot) {
    if (Slot* existing = find(key)) {
        *existing = std::move(slot);
        return;
    }
    entries.emplace_back(key, std::move(slot));
}

namespace {
Value slotValue(const OrvaNSXmlParser::Slot& slot) {
    if (const auto* text = std::get_if<std::string>(&slot)) return Value(*text);
    const auto& node = std::get<OrvaNSXmlParser::NodePtr>(slot);
    return node ? node->toValue() : Value();
}
} // namespace

Value OrvaNSXmlParser::Node::toValue() const {
    if (isArray) {
        Array array;
        array.reserve(items.size());
        for (const auto& item : items) array.push_back(slotValue(item));
        return Value(std::move(array));
    }
    Dictionary dictionary;
    for (const auto& [key, slot] : entries) dictionary.set(key, slotValue(slot));
    return Value(std::move(dictionary));
}

// Expat's side. NSXMLParser-style text runs are assembled here: contiguous
// literal text is one run, and each entity or character reference is a run of
// its own (the upload answers' ampersand rule depends on that).
struct OrvaNSXmlParser::Expat {
    OrvaNSXmlParser& owner;
    XML_Parser parser = nullptr;
    std::string pendingRun;
    bool inCdata = false;
    bool aborted = false;
    std::string abortReason;
    std::size_t depth = 0;

    explicit Expat(OrvaNSXmlParser& o) : owner(o) {
        parser = XML_ParserCreate(nullptr);  // no namespace processing
        if (!parser) return;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, onStart, onEnd);
        XML_SetCharacterDataHandler(parser, onCharacters);
        XML_SetCommentHandler(parser, onComment);
        XML_SetCdataSectionHandler(parser, onCdataStart, onCdataEnd);
        // No external entities are ever read, and no entity may be declared: an
        // answer needs neither, and declarations are how entity bombs are built.
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetEntityDeclHandler(parser, onEntityDecl);
    }
    ~Expat() {
        if (parser) XML_ParserFree(parser);
    }

    void flushRun() {
        if (pendingRun.empty()) return;
        std::string run;
        run.swap(pendingRun);
        owner.foundCharacters(run);
    }

    void stop(const std::string& reason) {
        if (aborted) return;
        aborted = true;
        abortReason = reason;
        XML_StopParser(parser, XML_FALSE);
    }

    bool startsWithReference() const {
        XML_Index index = XML_GetCurrentByteIndex(parser);
        const Data& data = owner.data_;
        if (index < 0 || static_cast<std::size_t>(index) >= data.size()) return false;
        auto at = static_cast<std::size_t>(index);
        if (data[at] == '&') return true;
        // UTF-16 big-endian input: the '&' is the second byte of its unit.
        return data[at] == 0 && at + 1 < data.size() && data[at + 1] == '&';
    }

    static void onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<Expat*>(user);
        if (self->aborted) return;
        self->flushRun();
        if (++self->depth > kMaxElementDepth) {
            platformLog("Inside %s => %s...XML nested deeper than %zu levels: refused", kClassName, "didStartElement",
                        kMaxElementDepth);
            self->stop("XML nested deeper than " + std::to_string(kMaxElementDepth) + " levels");
            return;
        }
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const XML_Char** attribute = attributes; attribute && attribute[0]; attribute += 2) {
            pairs.emplace_back(attribute[0], attribute[1] ? attribute[1] : "");
        }
        self->owner.didStartElement(name, pairs);
    }

    static void onEnd(void* user, const XML_Char* name) {
        auto* self = static_cast<Expat*>(user);
        if (self->aborted) return;
        self->flushRun();
        if (self->depth > 0) --self->depth;
        self->owner.didEndElement(name);
    }

    static void onCharacters(void* user, const XML_Char* text, int length) {
        auto* self = static_cast<Expat*>(user);
        if (self->aborted || length <= 0) return;
        if (!self->inCdata && self->startsWithReference()) {
            self->flushRun();
            self->owner.foundCharacters(std::string(text, static_cast<std::size_t>(length)));
            return;
        }
        self->pendingRun.append(text, static_cast<std::size_t>(length));
    }

    static void onComment(void* user, const XML_Char* text) {
        auto* self = static_cast<Expat*>(user);
        if (self->aborted) return;
        self->flushRun();
        self->owner.foundComment(text ? text : "");
    }

    static void onCdataStart(void* user) { static_cast<Expat*>(user)->inCdata = true; }
    static void onCdataEnd(void* user) { static_cast<Expat*>(user)->inCdata = false; }

    static void onEntityDecl(void* user, const XML_Char* entityName, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* self = static_cast<Expat*>(user);
        platformLog("Inside %s => %s...entity declaration [%s] refused", kClassName, "parse", entityName ? entityName : "");
        self->stop("entity declarations are not accepted");
    }
};

OrvaNSXmlParser::OrvaNSXmlParser(Data data) : data_(std::move(data)) {
    mStack_.push_back(std::make_shared<Node>());
}

OrvaNSXmlParser::~OrvaNSXmlParser() = default;

bool OrvaNSXmlParser::isContainer(const std::string& lowerName) const {
    return itemNeedsArray_.count(lowerName) || itemNeedsDictionary_.count(lowerName);
}

bool OrvaNSXmlParser::parse() {
    if (parsed_) return false;
    parsed_ = true;
    expat_ = std::make_unique<Expat>(*this);
    if (!expat_->parser) {
        parseErrorOccurred(ParseError{XML_ERROR_NO_MEMORY, "cannot create the XML parser", 0, 0});
        return false;
    }
    parserDidStartDocument();

    // expat takes int lengths; feed large documents in slices.
    constexpr std::size_t kSlice = 1u << 24;
    XML_Status status = XML_STATUS_OK;
    std::size_t offset = 0;
    do {
        std::size_t length = std::min(kSlice, data_.size() - offset);
        bool last = offset + length == data_.size();
        status = XML_Parse(expat_->parser, reinterpret_cast<const char*>(data_.data() + offset),
                           static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
        offset += length;
    } while (status == XML_STATUS_OK && offset < data_.size());

    if (status != XML_STATUS_OK) {
        ParseError error;
        error.code = XML_GetErrorCode(expat_->parser);
        error.line = static_cast<long>(XML_GetCurrentLineNumber(expat_->parser));
        error.column = static_cast<long>(XML_GetCurrentColumnNumber(expat_->parser));
        std::string reason = expat_->aborted ? expat_->abortReason
                                             : std::string(XML_ErrorString(static_cast<XML_Error>(error.code)));
        error.description = "XML parse error " + std::to_string(error.code) + " at line " + std::to_string(error.line) +
                            ", column " + std::to_string(error.column) + ": " + reason;
        parseErrorOccurred(error);
        return false;
    }
    expat_->flushRun();
    parserDidEndDocument();
    return true;
}

void OrvaNSXmlParser::abortParsing(const std::string& reason) {
    if (expat_) expat_->stop(reason);
}

void OrvaNSXmlParser::pushOnStack(NodePtr node) { mStack_.push_back(std::move(node)); }

OrvaNSXmlParser::NodePtr OrvaNSXmlParser::popFromStack() {
    if (mStack_.empty()) return nullptr;
    NodePtr top = std::move(mStack_.back());
    mStack_.pop_back();
    return top;
}

void OrvaNSXmlParser::parserDidStartDocument() {
    if (doVerbose_) platformLog("Inside %s => %s...", kClassName, __func__);
}

void OrvaNSXmlParser::didStartElement(const std::string& elementName,
                                      const std::vector<std::pair<std::string, std::string>>& attributes) {
    if (doVerbose_) platformLog("Inside %s => %s...elementName = %s", kClassName, __func__, elementName.c_str());
    std::string lower = urlsupport::lowercase(elementName);
    if (lower == "html") {
        platformLog("2011-09-16 This Parser NOT DESIGNED to parse HTML doc....");
        abortParsing("an HTML document is not an upload answer");
        return;
    }
    NodePtr node;
    if (itemNeedsArray_.count(lower)) {
        node = std::make_shared<Node>();
        node->isArray = true;
    } else if (itemNeedsDictionary_.count(lower)) {
        node = std::make_shared<Node>();
        for (const auto& [name, value] : attributes) node->set(name, value);
    }
    if (node) {
        if (curNode_) pushOnStack(curNode_);
        curNode_ = node;
    }
}

void OrvaNSXmlParser::foundCharacters(const std::string& text) {
    if (doVerbose_) platformLog("Inside %s => %s...string = [%s]", kClassName, __func__, text.c_str());
    std::string trimmed = urlsupport::trimWhitespaceAndNewlines(text);
    if (!trimmed.empty()) mCurrentStringValue_ = std::move(trimmed);
}

void OrvaNSXmlParser::didEndElement(const std::string& elementName) {
    if (doVerbose_) platformLog("Inside %s => %s...elementName = %s", kClassName, __func__, elementName.c_str());
    std::optional<std::string> clean;
    if (mCurrentStringValue_) {
        std::string trimmed = urlsupport::trimWhitespaceAndNewlines(*mCurrentStringValue_);
        if (!trimmed.empty()) clean = std::move(trimmed);
    }
    if (isContainer(urlsupport::lowercase(elementName))) {
        if (clean) addToCurNodeWithData(clean, "value");
        NodePtr finished = curNode_;
        NodePtr parent = popFromStack();
        addToParNode(parent, finished, elementName);
        curNode_ = parent;
    } else {
        addToCurNodeWithData(clean, elementName);
    }
}

void OrvaNSXmlParser::addToCurNodeWithData(const std::optional<std::string>& text, const std::string& elementName) {
    if (!text) return;
    if (curNode_) {
        if (curNode_->isArray) curNode_->items.emplace_back(*text);
        else curNode_->set(elementName, *text);
    }
    mCurrentStringValue_.reset();
}

void OrvaNSXmlParser::addToParNode(const NodePtr& parent, const NodePtr& node, const std::string& elementName) {
    if (!parent || !node) return;
    if (parent->isArray) {
        parent->items.emplace_back(node);
        return;
    }
    if (itemNeedsSpecialCare_.count(urlsupport::lowercase(elementName))) {
        Slot* existing = parent->find(elementName);
        if (!existing) {
            auto gathered = std::make_shared<Node>();
            gathered->isArray = true;
            gathered->items.emplace_back(node);
            parent->set(elementName, gathered);
            return;
        }
        if (auto* entry = std::get_if<NodePtr>(existing); entry && *entry && (*entry)->isArray) {
            (*entry)->items.emplace_back(node);
            return;
        }
        platformLog("Inside %s => %s...entry [%s] is neither absent nor an array: element dropped", kClassName,
                    __func__, elementName.c_str());
        return;
    }
    parent->set(elementName, node);
}

void OrvaNSXmlParser::parserDidEndDocument() {
    if (doVerbose_) platformLog("Inside %s => %s...", kClassName, __func__);
    mDictionary_.reset();
    if (!curNode_ || curNode_->isArray) return;
    if (rootKey_) {
        if (Slot* entry = curNode_->find(*rootKey_)) {
            if (auto* node = std::get_if<NodePtr>(entry); node && *node && !(*node)->isArray) {
                mDictionary_ = *(*node)->toValue().asDictionary();
                return;
            }
        }
    }
    mDictionary_ = *curNode_->toValue().asDictionary();
}

void OrvaNSXmlParser::foundComment(const std::string& comment) {
    const std::string line(42, '=');
    platformLog("%s", line.c_str());
    platformLog("%s", comment.c_str());
    platformLog("%s", line.c_str());
}

void OrvaNSXmlParser::parseErrorOccurred(const ParseError& error) {
    parserError_ = error;
    mCurrentStringValue_.reset();
    if (doVerbose_) platformLog("Inside %s => %s...%s", kClassName, __func__, error.description.c_str());
}

void OrvaNSXmlParser::validationErrorOccurred(const ParseError& error) {
    if (doVerbose_) platformLog("Inside %s => %s...%s", kClassName, __func__, error.description.c_str());
}

} // namespace orva
