/*
 * Turns an upload answer's XML bytes into a Dictionary tree, with expat driving NSXMLParser-style
 * callbacks. The nested Expat type adapts expat's C callbacks: it assembles text runs, counts
 * depth, and stops the parser on entity declarations or on nesting that is too deep. Elements
 * named in itemNeedsArray_ or itemNeedsDictionary_ become an Array or Dictionary held in curNode_,
 * with enclosing containers kept on mStack_. Every other element leaves its last trimmed text as
 * an entry of the current container. parse() runs once per object. On success,
 * parserDidEndDocument moves the result into mDictionary_; on failure, parserError_ holds the
 * reason.
 */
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

// Expat's side. NSXMLParser-style text runs are assembled here: contiguous
// literal text is one run, and each entity or character reference is a run of
// its own (the upload answers' ampersand rule depends on that).
struct OrvaNSXmlParser::Expat {
    // The Expat object lives in the owner's expat_, so the owner outlives every callback that
    // reaches it.
    OrvaNSXmlParser& owner;
    XML_Parser parser = nullptr;
    // Holds literal text until an element boundary, a comment, a reference or the end of the
    // document hands it over.
    std::string pendingRun;
    bool inCdata = false;
    // Once set, every handler ignores later events; the first stop reason is kept.
    bool aborted = false;
    std::string abortReason;
    // Counts the currently open elements, checked against kMaxElementDepth.
    std::size_t depth = 0;

    explicit Expat(OrvaNSXmlParser& o) : owner(o) {
        // The parser is null when creation fails; parse() checks for that before using it.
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
        // Any declaration stops the parse at once, so no declared entity is ever expanded.
        XML_SetEntityDeclHandler(parser, onEntityDecl);
    }
    ~Expat() {
        if (parser) XML_ParserFree(parser);
    }

    void flushRun() {
        if (pendingRun.empty()) return;
        std::string run;
        // The swap empties pendingRun before the callback runs, so the same text can never be
        // handed over twice.
        run.swap(pendingRun);
        owner.foundCharacters(run);
    }

    void stop(const std::string& reason) {
        if (aborted) return;
        aborted = true;
        abortReason = reason;
        // A non-resumable stop makes the running XML_Parse return an error, which parse() then
        // reports with abortReason.
        XML_StopParser(parser, XML_FALSE);
    }

    // Whether the text at the parser's position begins with "&", that is with an
    // entity or character reference. In UTF-16 the "&" is a whole code unit, so a
    // character that merely shares its low byte (U+0126, U+2626) is not one.
    bool startsWithReference() const {
        // The index counts from the start of the whole input across all slices, so it indexes
        // bytes_ directly.
        XML_Index index = XML_GetCurrentByteIndex(parser);
        const auto& data = owner.bytes_;
        if (index < 0 || static_cast<std::size_t>(index) >= data.size()) return false;
        auto at = static_cast<std::size_t>(index);
        // Past the end this yields 0xFF, so a check at the last byte cannot read beyond the
        // buffer.
        auto byteAt = [&](std::size_t i) { return i < data.size() ? data[i] : 0xFF; };
        switch (encoding()) {
        case Encoding::Utf16LittleEndian: return byteAt(at) == '&' && byteAt(at + 1) == 0;
        case Encoding::Utf16BigEndian: return byteAt(at) == 0 && byteAt(at + 1) == '&';
        // For UTF-8 and other single-byte encodings, that one byte decides.
        default: return data[at] == '&';
        }
    }

    enum class Encoding { Bytes, Utf16LittleEndian, Utf16BigEndian };
    // UTF-16 shows in the first two bytes: a byte-order mark or the "<" of the document.
    Encoding encoding() const {
        const auto& data = owner.bytes_;
        if (data.size() < 2) return Encoding::Bytes;
        // Either a byte-order mark of FF FE, or a document that starts with "<" followed by a zero
        // byte.
        if ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == '<' && data[1] == 0)) return Encoding::Utf16LittleEndian;
        if ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0 && data[1] == '<')) return Encoding::Utf16BigEndian;
        return Encoding::Bytes;
    }

    static void onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<Expat*>(user);
        if (self->aborted) return;
        self->flushRun();
        // Depth is raised before the check, so the first element past the limit is refused. Its
        // end event never comes, because the parser has stopped.
        if (++self->depth > kMaxElementDepth) {
            platformLog("Inside %s => %s...XML nested deeper than %zu levels: refused", kClassName, "didStartElement",
                        kMaxElementDepth);
            self->stop("XML nested deeper than " + std::to_string(kMaxElementDepth) + " levels");
            return;
        }
        std::vector<std::pair<std::string, std::string>> pairs;
        // Expat passes the attributes as a null-terminated list of name and value pairs.
        for (const XML_Char** attribute = attributes; attribute && attribute[0]; attribute += 2) {
            pairs.emplace_back(attribute[0], attribute[1] ? attribute[1] : "");
        }
        self->owner.didStartElement(name, pairs);
    }

    static void onEnd(void* user, const XML_Char* name) {
        auto* self = static_cast<Expat*>(user);
        if (self->aborted) return;
        self->flushRun();
        // The guard keeps depth from wrapping below zero.
        if (self->depth > 0) --self->depth;
        self->owner.didEndElement(name);
    }

    static void onCharacters(void* user, const XML_Char* text, int length) {
        auto* self = static_cast<Expat*>(user);
        if (self->aborted || length <= 0) return;
        // Inside CDATA an "&" is literal text, so it joins the run. Outside CDATA, AT&amp;T
        // arrives as "AT", "&" and "T": "AT" is flushed, "&" goes alone, and "T" waits for the
        // next flush.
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

    // CDATA boundaries do not flush, so the text around a CDATA section and its contents form one
    // run.
    static void onCdataStart(void* user) { static_cast<Expat*>(user)->inCdata = true; }
    static void onCdataEnd(void* user) { static_cast<Expat*>(user)->inCdata = false; }

    static void onEntityDecl(void* user, const XML_Char* entityName, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* self = static_cast<Expat*>(user);
        platformLog("Inside %s => %s...entity declaration [%s] refused", kClassName, "parse", entityName ? entityName : "");
        self->stop("entity declarations are not accepted");
    }
};

OrvaNSXmlParser::OrvaNSXmlParser(Data data) : owned_(std::move(data)), bytes_(owned_) {
    // The empty dictionary at the bottom of the stack becomes the parent of the first top-level
    // container when that container closes, and so collects the document.
    mStack_.emplace_back(Dictionary{});
}

// Nothing is copied, so the viewed bytes must stay alive while parse() runs; startsWithReference
// also reads them.
OrvaNSXmlParser::OrvaNSXmlParser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    mStack_.emplace_back(Dictionary{});
}

OrvaNSXmlParser::~OrvaNSXmlParser() = default;

// Both sets are looked up with lowercased names.
bool OrvaNSXmlParser::isContainer(const std::string& lowerName) const {
    return itemNeedsArray_.count(lowerName) || itemNeedsDictionary_.count(lowerName);
}

bool OrvaNSXmlParser::parse() {
    // A second call returns false and leaves the first call's result and error as they were.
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
        // Slices are 16 MiB and only the last is marked final. A 40 MiB input goes as 16, 16 and 8
        // MiB; an empty input still makes one final call of length 0.
        std::size_t length = std::min(kSlice, bytes_.size() - offset);
        bool last = offset + length == bytes_.size();
        status = XML_Parse(expat_->parser, reinterpret_cast<const char*>(bytes_.data() + offset),
                           static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
        offset += length;
    } while (status == XML_STATUS_OK && offset < bytes_.size());

    if (status != XML_STATUS_OK) {
        ParseError error;
        error.code = XML_GetErrorCode(expat_->parser);
        error.line = static_cast<long>(XML_GetCurrentLineNumber(expat_->parser));
        error.column = static_cast<long>(XML_GetCurrentColumnNumber(expat_->parser));
        // A stop from a handler surfaces as expat's abort error, and the handler's own reason
        // replaces expat's text.
        std::string reason = expat_->aborted ? expat_->abortReason
                                             : std::string(XML_ErrorString(static_cast<XML_Error>(error.code)));
        error.description = "XML parse error " + std::to_string(error.code) + " at line " + std::to_string(error.line) +
                            ", column " + std::to_string(error.column) + ": " + reason;
        parseErrorOccurred(error);
        return false;
    }
    // Hands over any text run still pending before the document is finished.
    expat_->flushRun();
    parserDidEndDocument();
    return true;
}

void OrvaNSXmlParser::abortParsing(const std::string& reason) {
    if (expat_) expat_->stop(reason);
}

void OrvaNSXmlParser::pushOnStack(Value node) { mStack_.push_back(std::move(node)); }

std::optional<Value> OrvaNSXmlParser::popFromStack() {
    if (mStack_.empty()) return std::nullopt;
    Value top = std::move(mStack_.back());
    mStack_.pop_back();
    return top;
}

void OrvaNSXmlParser::parserDidStartDocument() {
    if (doVerbose_) platformLog("Inside %s => %s...", kClassName, __func__);
}

void OrvaNSXmlParser::didStartElement(const std::string& elementName,
                                      const std::vector<std::pair<std::string, std::string>>& attributes) {
    if (doVerbose_) platformLog("Inside %s => %s...elementName = %s", kClassName, __func__, elementName.c_str());
    // Element names are matched without regard to case.
    std::string lower = urlsupport::lowercase(elementName);
    if (lower == "html") {
        platformLog("2011-09-16 This Parser NOT DESIGNED to parse HTML doc....");
        abortParsing("an HTML document is not an upload answer");
        return;
    }
    std::optional<Value> node;
    // A name present in both sets becomes an array.
    if (itemNeedsArray_.count(lower)) {
        node = Value(Array{});
    } else if (itemNeedsDictionary_.count(lower)) {
        Dictionary entries;
        // Only dictionary containers keep attributes, as string entries; arrays and leaf elements
        // drop them.
        for (const auto& [name, value] : attributes) entries.set(name, value);
        node = Value(std::move(entries));
    }
    if (node) {
        // The open container waits on the stack and becomes current again when the new one closes.
        if (curNode_) pushOnStack(std::move(*curNode_));
        curNode_ = std::move(node);
    }
}

void OrvaNSXmlParser::foundCharacters(const std::string& text) {
    if (doVerbose_) platformLog("Inside %s => %s...string = [%s]", kClassName, __func__, text.c_str());
    std::string trimmed = urlsupport::trimWhitespaceAndNewlines(text);
    // Only non-empty trimmed text replaces the stored value, so whitespace between tags never
    // clears it, and the last run wins: AT&amp;T leaves "T".
    if (!trimmed.empty()) mCurrentStringValue_ = std::move(trimmed);
}

void OrvaNSXmlParser::didEndElement(const std::string& elementName) {
    if (doVerbose_) platformLog("Inside %s => %s...elementName = %s", kClassName, __func__, elementName.c_str());
    // The pending text is stored trimmed and never empty (foundCharacters), so it is clean as it is.
    std::optional<std::string> clean = std::move(mCurrentStringValue_);
    // A moved-from optional still holds a value, so the reset is needed to keep this text from
    // reaching the next element.
    mCurrentStringValue_.reset();
    if (isContainer(urlsupport::lowercase(elementName))) {
        // A container's own text is stored under "value".
        if (clean) addToCurNodeWithData(std::move(clean), "value");
        std::optional<Value> finished = std::move(curNode_);
        std::optional<Value> parent = popFromStack();
        // The finished container goes into its parent under the element name, and the parent
        // becomes current again. With an empty stack there is no parent, the container is dropped,
        // and curNode_ is left empty.
        if (finished) addToParNode(parent, std::move(*finished), elementName);
        curNode_ = std::move(parent);
    } else {
        // A leaf becomes an entry of the current container. Nothing happens when it has no text or
        // when no container is open, so text before the first container is lost.
        addToCurNodeWithData(std::move(clean), elementName);
    }
}

void OrvaNSXmlParser::addToCurNodeWithData(std::optional<std::string> text, const std::string& elementName) {
    if (!text) return;
    if (curNode_) {
        // An array keeps the texts in order and drops the element names.
        if (Array* array = curNode_->asArray()) array->emplace_back(std::move(*text));
        else if (Dictionary* dictionary = curNode_->asDictionary()) dictionary->set(elementName, std::move(*text));
    }
    mCurrentStringValue_.reset();
}

void OrvaNSXmlParser::addToParNode(std::optional<Value>& parent, Value node, const std::string& elementName) {
    if (!parent) return;
    if (Array* array = parent->asArray()) {
        array->push_back(std::move(node));
        return;
    }
    Dictionary* dictionary = parent->asDictionary();
    if (!dictionary) return;
    // Special-care names gather every occurrence into an array under their name, so two image
    // elements give a two-item array. Other names are set once per occurrence.
    if (itemNeedsSpecialCare_.count(urlsupport::lowercase(elementName))) {
        Value* existing = dictionary->find(elementName);
        if (!existing) {
            dictionary->set(elementName, Array{std::move(node)});
            return;
        }
        if (Array* gathered = existing->asArray()) {
            gathered->push_back(std::move(node));
            return;
        }
        // An entry already present under that name that is not an array, such as a leaf's text,
        // keeps its place, and the container is left out.
        platformLog("Inside %s => %s...entry [%s] is neither absent nor an array: element dropped", kClassName,
                    __func__, elementName.c_str());
        return;
    }
    dictionary->set(elementName, std::move(node));
}

void OrvaNSXmlParser::parserDidEndDocument() {
    if (doVerbose_) platformLog("Inside %s => %s...", kClassName, __func__);
    // mDictionary_ stays empty when no document dictionary was built.
    mDictionary_.reset();
    if (!curNode_) return;
    Dictionary* document = curNode_->asDictionary();
    if (!document) return;
    // When rootKey_ names a dictionary entry of the document, its contents become the result; in
    // every other case the whole document does.
    Value* root = rootKey_ ? document->find(*rootKey_) : nullptr;
    if (Dictionary* content = root ? root->asDictionary() : nullptr) {
        mDictionary_ = std::move(*content);
        return;
    }
    mDictionary_ = std::move(*document);
}

void OrvaNSXmlParser::foundComment(const std::string& comment) {
    const std::string line(42, '=');
    platformLog("%s", line.c_str());
    platformLog("%s", comment.c_str());
    platformLog("%s", line.c_str());
}

void OrvaNSXmlParser::parseErrorOccurred(const ParseError& error) {
    // mDictionary_ is not filled on this path, since parserDidEndDocument is reached only after a
    // successful parse.
    parserError_ = error;
    mCurrentStringValue_.reset();
    if (doVerbose_) platformLog("Inside %s => %s...%s", kClassName, __func__, error.description.c_str());
}

// This only logs, and only when verbose; it changes neither the result nor parserError_.
void OrvaNSXmlParser::validationErrorOccurred(const ParseError& error) {
    if (doVerbose_) platformLog("Inside %s => %s...%s", kClassName, __func__, error.description.c_str());
}

} // namespace orva
