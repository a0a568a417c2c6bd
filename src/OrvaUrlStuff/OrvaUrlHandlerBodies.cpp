// The multipart bodies of the upload client: form fields, the XML part and the photograph.
#include <algorithm>

#include "OrvaUrlStuff/MultipartBoundary.h"
#include "OrvaUrlStuff/OrvaAdditions.h"
#include "OrvaUrlStuff/OrvaUrlHandler.h"
#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "OrvaUrlStuff/OrvaXmlWriter.h"
#include "platform/Log.h"

namespace orva {

namespace {

// Name used in every log line of this file, so the messages read as coming from the upload client.
constexpr const char* kClassName = "OrvaUrlHandler";

// Renders a body for logs and debug copies; bytes that are not valid UTF-8 show as "(null)"
// instead of failing.
std::string bodyText(const Data& body) {
    auto text = urlsupport::utf8Text(body);
    return text ? *text : std::string("(null)");
}

// A field's value as one string: strings as they are, arrays joined with ",".
std::optional<std::string> fieldText(const Value& value) {
    if (const std::string* text = value.asString()) return *text;
    if (const Array* array = value.asArray()) {
        std::string joined;
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i) joined += ",";
            joined += urlsupport::describe((*array)[i]);
        }
        return joined;
    }
    return std::nullopt;
}

// A line break inside a value could start a part of the sender's choosing
// (CR LF, "--", the boundary): each CR and LF goes out as a blank.
std::string withoutLineBreaks(std::string value, const std::string& key) {
    // Most values hold no break, so they come back untouched and nothing is logged.
    if (value.find_first_of("\r\n") == std::string::npos) return value;
    platformLog("Inside %s => %s...line breaks in Key[%s] are sent as blanks", kClassName, "buildCustomPostBodyData",
                key.c_str());
    // Each character is replaced on its own, so "a\r\nb" goes out as "a  b" with two blanks and
    // the value keeps its length.
    std::replace_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return value;
}

bool holds(const std::string& content, const std::string& text) { return content.find(text) != std::string::npos; }

} // namespace

// Values are finished first (trimmed, breaks blanked) and only then is the boundary chosen, so the
// check sees exactly the bytes that will be sent; choosing earlier could let a rewritten value
// hold the delimiter.
OrvaUrlHandler::MultipartBody OrvaUrlHandler::fieldsBody(const Dictionary& fields,
                                                         const MultipartBoundary::ContentHolds& alsoHolds) const {
    const char* operation = "buildCustomPostBodyData";
    platformLog("Inside %s => %s...param = %s", kClassName, operation, urlsupport::maskedDescription(Value(fields)).c_str());
    // Keeps the dictionary's iteration order, which becomes the order of the parts in the body.
    std::vector<std::pair<std::string, std::string>> parts;  // name, value as sent
    for (const auto& [key, value] : fields) {
        auto text = fieldText(value);
        if (!text) {
            platformLog("Inside %s => %s...Skipping Key[%s] = [%s]...", kClassName, operation, key.c_str(),
                        value.description().c_str());
            continue;
        }
        parts.emplace_back(key, withoutLineBreaks(urlsupport::trimWhitespaceAndNewlines(*text), key));
    }
    // The test answers yes when a candidate occurs in any part's name or value, or in the content
    // alsoHolds describes, so the boundary from notIn is checked against everything the body will
    // carry.
    std::string boundary = MultipartBoundary::notIn([&](const std::string& candidate) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](const auto& part) { return holds(part.first, candidate) || holds(part.second, candidate); }) ||
               (alsoHolds && alsoHolds(candidate));
    });
    Data body;
    // The body opens with one boundary line, and each appendData then writes one named part
    // delimited by the same boundary.
    OrvaAdditions::appendBoundary(body, boundary);
    for (const auto& [name, value] : parts) OrvaAdditions::appendData(body, boundary, Value(value), name);
    std::string text = bodyText(body);
    platformLog("Inside %s => %s...Done - returning postBody Data: %s", kClassName, operation,
                urlsupport::maskSecrets(text).c_str());
    urlsupport::writeDebugCopy("postBodyWithOUTImage.txt", text);
    return {std::move(body), std::move(boundary)};
}

// No photograph follows, so an empty alsoHolds leaves the boundary checked against the fields
// alone.
Data OrvaUrlHandler::buildCustomPostBodyData(const Dictionary& fields) const { return fieldsBody(fields, {}).bytes; }

OrvaUrlHandler::MultipartBody OrvaUrlHandler::xmlBody(const std::string& xml, const char* operation,
                                                      const MultipartBoundary::ContentHolds& alsoHolds) const {
    platformLog("Final Converted XML is: \n%s", urlsupport::maskSecrets(xml).c_str());
    // An empty XML string gives an empty body and an empty boundary; callers read the empty bytes
    // as failure.
    if (xml.empty()) {
        platformLog("Inside %s => %s...XML data is NIL ???", kClassName, operation);
        platformLog("Inside %s => %s...UNABLE to allocate for NSMutableData *postBody ???", kClassName, operation);
        return {};
    }
    // Only the XML text and, when given, the photograph need to stay free of the boundary, since
    // the part's name and type are fixed.
    std::string boundary = MultipartBoundary::notIn(
        [&](const std::string& candidate) { return holds(xml, candidate) || (alsoHolds && alsoHolds(candidate)); });
    Data body;
    OrvaAdditions::appendBoundary(body, boundary);
    // The whole document goes as one part named "data" with content type text/xml.
    OrvaAdditions::appendData(body, boundary, Value(urlsupport::dataFromString(xml)), std::string("data"),
                              std::string("text/xml"));
    std::string text = bodyText(body);
    platformLog("Inside %s => %s...Done - returning postBody Data: %s", kClassName, operation,
                urlsupport::maskSecrets(text).c_str());
    urlsupport::writeDebugCopy("postBodyWithXMLData.txt", text);
    return {std::move(body), std::move(boundary)};
}

std::string OrvaUrlHandler::fieldsXml(const Dictionary& fields) const {
    platformLog("Inside %s => %s...param = %s", kClassName, "buildCustomPostBodyDataAsXMLData",
                urlsupport::maskedDescription(Value(fields)).c_str());
    OrvaXmlWriter writer;
    // The items of a "userdata" array become user elements.
    writer.setMLookupArrayName(Dictionary{{"userdata", "user"}});
    writer.doStartConversion2(Dictionary{{"dictionary", fields}, {"mainXmlKeyName", kXmlRootName}});
    return writer.mString();
}

std::string OrvaUrlHandler::requestXml(const Dictionary& xmlRequest) const {
    platformLog("Inside %s => %s...param = %s", kClassName, "buildCustomPostBodyDataAsXMLData3",
                urlsupport::maskedDescription(Value(xmlRequest)).c_str());
    OrvaXmlWriter writer;
    writer.setMLookupArrayName(Dictionary{{"userdata", "user"}});
    Dictionary conversion;
    // Without "keys" the writer gets no dictionary; the root falls back to kXmlRootName when
    // mainXmlKeyName is missing or not text, and attributes pass only when they form a dictionary.
    if (const Value* keys = xmlRequest.find("keys")) conversion.set("dictionary", *keys);
    const std::string* rootName = xmlRequest.get("mainXmlKeyName").asString();
    conversion.set("mainXmlKeyName", rootName ? *rootName : std::string(kXmlRootName));
    if (const Value* attributes = xmlRequest.find("attributes"); attributes && attributes->isDictionary()) {
        conversion.set("attributes", *attributes);
    }
    writer.doStartConversion3(conversion);
    return writer.mString();
}

Data OrvaUrlHandler::buildCustomPostBodyDataAsXMLData(const Dictionary& fields) const {
    // __func__ names this method in the logs, the same name the photograph overload passes by
    // hand.
    return xmlBody(fieldsXml(fields), __func__, {}).bytes;
}

Data OrvaUrlHandler::buildCustomPostBodyDataAsXMLData3(const Dictionary& xmlRequest) const {
    return xmlBody(requestXml(xmlRequest), __func__, {}).bytes;
}

namespace {

// Both a path and a part name are needed; a failed append is only logged, so the caller still gets
// the body without the photograph.
void appendPhotograph(Data& body, const std::string& boundary, const std::optional<std::string>& imagePath,
                      const std::optional<std::string>& key, const char* operation) {
    if (imagePath && key) {
        if (!OrvaAdditions::appendImageData2(body, boundary, imagePath, key)) {
            platformLog("Inside %s => %s...Problem with Adding Image Data...", kClassName, operation);
        }
    } else {
        platformLog("Inside %s => %s...NOT Adding Image...", kClassName, operation);
    }
}

} // namespace

Data OrvaUrlHandler::buildCustomPostBodyData(const Dictionary& fields, const std::optional<std::string>& imagePath,
                                             const std::optional<std::string>& key) const {
    platformLog("Inside %s => %s...info = %s", kClassName, __func__, urlsupport::maskedDescription(Value(fields)).c_str());
    // The boundary is kept out of the file's bytes only when a key is given, because only then is
    // the photograph appended; with a path but no key, the boundary is checked against the fields
    // alone.
    MultipartBody body = fieldsBody(fields, MultipartBoundary::fileContent(key ? imagePath : std::nullopt));
    appendPhotograph(body.bytes, body.boundary, imagePath, key, __func__);
    urlsupport::writeDebugCopy("postBodyWithImage2.txt", urlsupport::textView(body.bytes));
    return std::move(body.bytes);
}

Data OrvaUrlHandler::buildCustomPostBodyDataAsXMLData(const Dictionary& fields,
                                                      const std::optional<std::string>& imagePath,
                                                      const std::optional<std::string>& key) const {
    platformLog("Inside %s => %s...info = %s", kClassName, __func__, urlsupport::maskedDescription(Value(fields)).c_str());
    MultipartBody body = xmlBody(fieldsXml(fields), "buildCustomPostBodyDataAsXMLData",
                                 MultipartBoundary::fileContent(key ? imagePath : std::nullopt));
    // An empty XML body means the XML could not be built; the photograph is then not appended and
    // the empty bytes are returned.
    if (!body.bytes.empty()) appendPhotograph(body.bytes, body.boundary, imagePath, key, __func__);
    else platformLog("Inside %s => %s...NOT Adding Image...", kClassName, __func__);
    urlsupport::writeDebugCopy("postBodyWithImageAndXml.txt", urlsupport::textView(body.bytes));
    return std::move(body.bytes);
}

} // namespace orva
