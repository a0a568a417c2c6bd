// The multipart bodies of the upload client: form fields, the XML part and the photograph.
#include <algorithm>

#include "OrvaUrlStuff/OrvaAdditions.h"
#include "OrvaUrlStuff/OrvaUrlHandler.h"
#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "OrvaUrlStuff/OrvaXmlWriter.h"
#include "platform/Log.h"

namespace orva {

namespace {

constexpr const char* kClassName = "OrvaUrlHandler";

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
    if (value.find_first_of("\r\n") == std::string::npos) return value;
    platformLog("Inside %s => %s...line breaks in Key[%s] are sent as blanks", kClassName, "buildCustomPostBodyData",
                key.c_str());
    std::replace_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return value;
}

} // namespace

Data OrvaUrlHandler::buildCustomPostBodyData(const Dictionary& fields) const {
    platformLog("Inside %s => %s...param = %s", kClassName, __func__, urlsupport::maskedDescription(Value(fields)).c_str());
    Data body;
    OrvaAdditions::appendBoundary(body);
    for (const auto& [key, value] : fields) {
        auto text = fieldText(value);
        if (!text) {
            platformLog("Inside %s => %s...Skipping Key[%s] = [%s]...", kClassName, __func__, key.c_str(),
                        value.description().c_str());
            continue;
        }
        OrvaAdditions::appendData(body, Value(withoutLineBreaks(urlsupport::trimWhitespaceAndNewlines(*text), key)), key);
    }
    std::string text = bodyText(body);
    platformLog("Inside %s => %s...Done - returning postBody Data: %s", kClassName, __func__,
                urlsupport::maskSecrets(text).c_str());
    urlsupport::writeDebugCopy("postBodyWithOUTImage.txt", text);
    return body;
}

Data OrvaUrlHandler::buildXmlBody(const std::string& xml, const char* operation) const {
    platformLog("Final Converted XML is: \n%s", urlsupport::maskSecrets(xml).c_str());
    Data body;
    if (xml.empty()) {
        platformLog("Inside %s => %s...XML data is NIL ???", kClassName, operation);
        platformLog("Inside %s => %s...UNABLE to allocate for NSMutableData *postBody ???", kClassName, operation);
        return body;
    }
    OrvaAdditions::appendBoundary(body);
    OrvaAdditions::appendData(body, Value(urlsupport::dataFromString(xml)), std::string("data"), std::string("text/xml"));
    std::string text = bodyText(body);
    platformLog("Inside %s => %s...Done - returning postBody Data: %s", kClassName, operation,
                urlsupport::maskSecrets(text).c_str());
    urlsupport::writeDebugCopy("postBodyWithXMLData.txt", text);
    return body;
}

Data OrvaUrlHandler::buildCustomPostBodyDataAsXMLData(const Dictionary& fields) const {
    platformLog("Inside %s => %s...param = %s", kClassName, __func__, urlsupport::maskedDescription(Value(fields)).c_str());
    OrvaXmlWriter writer;
    // The items of a "userdata" array become user elements.
    writer.setMLookupArrayName(Dictionary{{"userdata", "user"}});
    writer.doStartConversion2(Dictionary{{"dictionary", fields}, {"mainXmlKeyName", kXmlRootName}});
    std::string xml = writer.mString();
    return buildXmlBody(xml, __func__);
}

Data OrvaUrlHandler::buildCustomPostBodyDataAsXMLData3(const Dictionary& xmlRequest) const {
    platformLog("Inside %s => %s...param = %s", kClassName, __func__, urlsupport::maskedDescription(Value(xmlRequest)).c_str());
    OrvaXmlWriter writer;
    writer.setMLookupArrayName(Dictionary{{"userdata", "user"}});
    Dictionary conversion;
    if (const Value* keys = xmlRequest.find("keys")) conversion.set("dictionary", *keys);
    const std::string* rootName = xmlRequest.get("mainXmlKeyName").asString();
    conversion.set("mainXmlKeyName", rootName ? *rootName : std::string(kXmlRootName));
    if (const Value* attributes = xmlRequest.find("attributes"); attributes && attributes->isDictionary()) {
        conversion.set("attributes", *attributes);
    }
    writer.doStartConversion3(conversion);
    std::string xml = writer.mString();
    return buildXmlBody(xml, __func__);
}

namespace {

void appendPhotograph(Data& body, const std::optional<std::string>& imagePath, const std::optional<std::string>& key,
                      const char* operation) {
    if (imagePath && key) {
        if (!OrvaAdditions::appendImageData2(body, imagePath, key)) {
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
    Data body = buildCustomPostBodyData(fields);
    appendPhotograph(body, imagePath, key, __func__);
    urlsupport::writeDebugCopy("postBodyWithImage2.txt", urlsupport::textView(body));
    return body;
}

Data OrvaUrlHandler::buildCustomPostBodyDataAsXMLData(const Dictionary& fields,
                                                      const std::optional<std::string>& imagePath,
                                                      const std::optional<std::string>& key) const {
    platformLog("Inside %s => %s...info = %s", kClassName, __func__, urlsupport::maskedDescription(Value(fields)).c_str());
    Data body = buildCustomPostBodyDataAsXMLData(fields);
    if (!body.empty()) appendPhotograph(body, imagePath, key, __func__);
    else platformLog("Inside %s => %s...NOT Adding Image...", kClassName, __func__);
    urlsupport::writeDebugCopy("postBodyWithImageAndXml.txt", urlsupport::textView(body));
    return body;
}

} // namespace orva
