// Key sets per upload site and the GET / POST requests built from them.
#include <algorithm>
#include <filesystem>

#include "OrvaUrlStuff/OrvaAdditions.h"
#include "OrvaUrlStuff/OrvaUrlHandler.h"
#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "app/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "tarven/TARVEN_Additions.h"

namespace orva {

namespace {

constexpr const char* kClassName = "OrvaUrlHandler";

// A configured server address with the endpoint's path; empty when unset.
std::string endpoint(const char* key, const char* path) {
    std::string base = urlsupport::trimWhitespaceAndNewlines(UserDefaults::standard().stringForKey(key).value_or(""));
    if (base.empty()) return {};
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

// Site settings live under "edQuillonInfo"; anything other than a dictionary there counts as none.
const Dictionary* siteInfoOf(const Dictionary& job) { return job.get("edQuillonInfo").asDictionary(); }

// Identifiers may arrive as numbers; the form carries text.
Value asFieldValue(const Value& value) {
    // A number becomes its text, or an empty string when stringValue gives nothing; every other
    // value, null included, passes unchanged, so later presence checks still see a missing
    // identifier.
    if (value.isNumber()) return Value(value.stringValue().value_or(""));
    return value;
}

// Only null counts as missing; an empty string or empty array is present.
bool present(const Value& value) { return !value.isNull(); }

bool hasAccount(const Dictionary& job, const char* operation, bool needsEvent) {
    // The account fields must be strings, not just present; the event name is checked only when
    // needsEvent is set.
    bool ok = job.get("edUser").isString() && job.get("edPasswd").isString() &&
              (!needsEvent || job.get("edEventName").isString());
    if (!ok) {
        platformLog("Inside %s => %s...edUser, edPasswd%s are REQUIRED but missing??????", kClassName, operation,
                    needsEvent ? " and edEventName" : "");
    }
    return ok;
}

} // namespace

std::optional<std::string> OrvaUrlHandler::photographTooLarge(const std::string& path) {
    auto& defaults = UserDefaults::standard();
    // Without the preference the limit is 50 MB.
    const std::int64_t megabytes =
        defaults.hasKey(keys::prefUploadMaxImageMegabytes) ? defaults.integerForKey(keys::prefUploadMaxImageMegabytes) : 50;
    // Megabytes are decimal: 50 gives 50,000,000 bytes, so a 50,000,001-byte file is refused; a
    // negative preference is clamped to 0, making every non-empty file too large.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::max<std::int64_t>(megabytes, 0)) * 1000000u;
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    // A file whose size cannot be read is not reported as too large here.
    if (error || size <= limit) return std::nullopt;
    std::string reason = "Image too large to upload: [" + path + "] has " + std::to_string(size) +
                         " bytes, the limit is " + std::to_string(megabytes) + " MB...";
    platformLog("Inside %s => %s...%s", kClassName, __func__, reason.c_str());
    return reason;
}

// The API address gets its "/" only when configured; an empty answer lets
// addKeysForNoerrEmailUpload fall back to the key-services address.
std::string OrvaUrlHandler::getPrefZyqURL() { return endpoint(keys::prefUploadApiServerURL, "/"); }
std::string OrvaUrlHandler::keyServicesIndexURL() { return endpoint(keys::prefUploadKeyServicesServerURL, "/index.php"); }
std::string OrvaUrlHandler::uploadServerIndexURL() { return endpoint(keys::prefUploadServerURL, "/index.php"); }
std::string OrvaUrlHandler::uploadServerXmlURL() { return endpoint(keys::prefUploadXmlServerURL, "/upload/"); }

std::optional<Dictionary> OrvaUrlHandler::addKeysForKX5Site(const Dictionary& job) const {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // The site info is copied so the references below stay valid for the whole method; a job
    // without it acts like one with an empty site.
    Dictionary site = siteInfoOf(job) ? *siteInfoOf(job) : Dictionary{};
    const Value& fuseAction = site.get("prefCustomFuseAction");
    const Value& emails = site.get("emails");
    const Value& customerId = site.get("prefCustomerIdKey");
    const Value& email = site.get("email");
    const Value& code = site.get("code");
    const Value& account = site.get("account");

    // Addresses gather "emails" (an array, or a single string) and then "email": emails ["a"] and
    // email "b" give ["a","b"]; with neither the list is empty but still set.
    Array addresses;
    if (const Array* list = emails.asArray()) addresses = *list;
    else if (emails.isString()) addresses.push_back(emails);
    if (present(email)) addresses.push_back(email);

    if (!present(customerId)) {
        platformLog("Inside %s => %s...customerId is REQUIRED but is NIL??????", kClassName, __func__);
        return std::nullopt;
    }
    // The site's account and code take precedence over the job's edUser and edPasswd, so a job
    // without its own account can still upload through the site's.
    Value user = present(account) ? account : job.get("edUser");
    Value password = present(code) ? code : job.get("edPasswd");
    if (!present(user) || !present(password)) {
        platformLog("Inside %s => %s...edUser and edPasswd are REQUIRED but missing??????", kClassName, __func__);
        return std::nullopt;
    }

    // A missing prefCustomFuseAction leaves a null "fuseaction"; the query builder and fieldsBody
    // skip values that are neither text nor arrays, so that key is simply not sent.
    Dictionary fields{{"fuseaction", fuseAction}, {"account", user}, {"code", password}};
    // The event is added only when the job names one, unlike the email key set, which requires it.
    if (const Value* event = job.find("edEventName"); event && present(*event)) fields.set("event", *event);
    fields.set("ids", asFieldValue(customerId));
    fields.set("emails", addresses);

    Dictionary request = job;
    request.set("keys", fields);
    // The key-services address may be empty; the request builders then refuse the request.
    request.set("baseUrl", keyServicesIndexURL());
    return request;
}

std::optional<Dictionary> OrvaUrlHandler::addKeysForNoerrEmailUpload(const Dictionary& job) const {
    platformLog("Inside %s => %s...", kClassName, __func__);
    Dictionary site = siteInfoOf(job) ? *siteInfoOf(job) : Dictionary{};
    const Value& emails = site.get("emails");
    const Value& customerId = site.get("prefCustomerIdKey");
    const Value& email = site.get("email");
    // Either address form is enough, but the customer identifier is required; only the job's
    // account is consulted here, not the site's.
    if ((!present(emails) && !present(email)) || !present(customerId)) {
        platformLog("Inside %s => %s...Emails and CustomerID REQUIRED... customerId=[%s] and emails=[%s]", kClassName,
                    __func__, customerId.description().c_str(), emails.description().c_str());
        return std::nullopt;
    }
    if (!hasAccount(job, __func__, true)) return std::nullopt;

    Dictionary fields{
        {"fuseaction", "customapps.noerr"},
        {"photographer", job.get("edUser")},
        {"password", job.get("edPasswd")},
        {"event", job.get("edEventName")},
        {"client", asFieldValue(customerId)},
        {"emails", present(emails) ? emails : email},
    };
    // The API server address is used when configured, otherwise the key-services address.
    std::string baseUrl = getPrefZyqURL();
    if (baseUrl.empty()) baseUrl = keyServicesIndexURL();

    Dictionary request = job;
    request.set("keys", fields);
    // Tells buildURLRequestPostForm to send the form without requiring or attaching a photograph.
    request.set("doNotUploadImage", true);
    request.set("baseUrl", baseUrl);
    return request;
}

std::optional<Dictionary> OrvaUrlHandler::addKeysForTransitSite(const Dictionary& job) const {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // Both identifiers come from the job's "uploadInfo"; a missing or non-dictionary uploadInfo
    // fails on the group code first.
    const Dictionary* uploadInfo = job.get("uploadInfo").asDictionary();
    Value groupCode = uploadInfo ? uploadInfo->get("groupCode") : Value();
    Value ticketNumber = uploadInfo ? uploadInfo->get("ticketNumber") : Value();
    if (!present(groupCode)) {
        platformLog("Inside %s => %s...groupcode is REQUIRED but is NIL??????", kClassName, __func__);
        return std::nullopt;
    }
    if (!present(ticketNumber)) {
        platformLog("Inside %s => %s...ticketnumber is REQUIRED but is NIL??????", kClassName, __func__);
        return std::nullopt;
    }
    // This site needs no event name.
    if (!hasAccount(job, __func__, false)) return std::nullopt;

    Dictionary fields{
        {"fuseaction", "transit.upload"},
        {"username", job.get("edUser")},
        {"password", job.get("edPasswd")},
        {"groupcode", asFieldValue(groupCode)},
        {"ticketnumber", asFieldValue(ticketNumber)},
    };
    Dictionary request = job;
    request.set("keys", fields);
    request.set("baseUrl", uploadServerIndexURL());
    return request;
}

// Always answers nothing, so no upload request is built for this site type.
std::optional<Dictionary> OrvaUrlHandler::addKeysForNormalKX5Site(const Dictionary&) const {
    platformLog("Inside %s => %s...this site has no key set: nothing is uploaded", kClassName, __func__);
    return std::nullopt;
}

std::optional<Dictionary> OrvaUrlHandler::addKeysForNormalZYQ4Site(const Dictionary&) const {
    platformLog("Inside %s => %s...this site has no key set: nothing is uploaded", kClassName, __func__);
    return std::nullopt;
}

// Fixed test account and event, whatever the job holds; only the job's other entries are kept,
// with the upload-server address.
std::optional<Dictionary> OrvaUrlHandler::addKeysForZyq4SiteTest(const Dictionary& job) const {
    platformLog("Inside %s => %s...", kClassName, __func__);
    Dictionary request = job;
    request.set("keys", Dictionary{{"fuseaction", "upload.upload"},
                                   {"username", "orvatest"},
                                   {"password", "orvatest"},
                                   {"event", "Orva Test Event"}});
    request.set("baseUrl", uploadServerIndexURL());
    return request;
}

std::optional<Dictionary> OrvaUrlHandler::addKeysForTransitUploadTest(const Dictionary& job) const {
    platformLog("Inside %s => %s...", kClassName, __func__);
    Dictionary request = job;
    request.set("keys", Dictionary{{"fuseaction", "transit.upload"},
                                   {"username", "orvatest"},
                                   {"password", "orvatest"},
                                   {"groupcode", "TESTGROUP"},
                                   {"ticketnumber", "0000"}});
    request.set("baseUrl", uploadServerIndexURL());
    return request;
}

// Works on the request in place and returns it; the key set's address is replaced by the XML
// endpoint whatever it was.
Dictionary& OrvaUrlHandler::translateKeysForXML(Dictionary& request) const {
    platformLog("Inside %s => %s...", kClassName, __func__);
    request.set("doXmlMethod", true);
    request.set("baseUrl", uploadServerXmlURL());

    const Dictionary* oldKeys = request.get("keys").asDictionary();
    Dictionary fields = oldKeys ? *oldKeys : Dictionary{};
    fields.set("keypw", "b7d41c3e");
    fields.set("metadata", "Orva-HttpUploader xml");

    const Dictionary* uploadInfo = request.get("uploadInfo").asDictionary();
    Value groupCode = uploadInfo ? asFieldValue(uploadInfo->get("groupCode")) : Value();
    Value ticketNumber = uploadInfo ? asFieldValue(uploadInfo->get("ticketNumber")) : Value();
    // The group code fills both "groupcode" and "code"; without it the "client" field becomes the
    // code, and with neither no code is set.
    if (present(groupCode)) {
        fields.set("groupcode", groupCode);
        fields.set("code", groupCode);
    } else if (const Value* client = fields.find("client")) {
        fields.set("code", *client);
    }
    if (present(ticketNumber)) fields.set("ticketnumber", ticketNumber);
    // These copies happen before the erase below removes password and client; moving the erase
    // earlier would lose them.
    if (const Value* password = fields.find("password")) fields.set("locationid", *password);
    if (const Value* emails = fields.find("emails")) fields.set("email", *emails);
    // Example: transit keys with groupCode 12 and ticketNumber 34 end as groupcode "12", code
    // "12", ticketnumber "34", locationid from the password, userdata {user: {groupcode "12",
    // ticketnumber "34"}} and the two fixed fields, with fuseaction, username and password gone.
    if (present(groupCode) || present(ticketNumber)) {
        Dictionary user;
        if (present(groupCode)) user.set("groupcode", groupCode);
        if (present(ticketNumber)) user.set("ticketnumber", ticketNumber);
        fields.set("userdata", Dictionary{{"user", user}});
    }
    for (const char* gone : {"event", "fuseaction", "ids", "password", "username", "client"}) fields.erase(gone);
    request.set("keys", fields);
    return request;
}

std::optional<std::string> OrvaUrlHandler::buildCustomURLString(const Dictionary& request) const {
    platformLog("Inside %s => %s...", kClassName, __func__);
    const std::string* baseUrl = request.get("baseUrl").asString();
    // A missing or empty address (an unset preference) means no URL, so buildURLRequestString
    // returns nothing.
    if (!baseUrl || baseUrl->empty()) {
        platformLog("Inside %s => %s...no baseUrl: no server address is configured for this upload", kClassName,
                    __func__);
        return std::nullopt;
    }
    std::string query;
    if (const Dictionary* fields = request.get("keys").asDictionary()) {
        // Parameters follow the dictionary's iteration order; keys are written as they are, and
        // only values are trimmed and escaped.
        for (const auto& [key, value] : *fields) {
            std::optional<std::string> text;
            if (const std::string* s = value.asString()) {
                text = *s;
            } else if (const Array* array = value.asArray()) {
                std::string joined;
                // Items are joined with "," before escaping, so ["a","b"] is escaped as the single
                // value "a,b".
                for (std::size_t i = 0; i < array->size(); ++i) joined += (i ? "," : "") + urlsupport::describe((*array)[i]);
                text = joined;
            } else {
                platformLog("Inside %s => %s...Skipping Key[%s] = [%s]...", kClassName, __func__, key.c_str(),
                            value.description().c_str());
                continue;
            }
            if (!query.empty()) query += "&";
            query += key + "=" + stringByAddingPercentEscapes(urlsupport::trimWhitespaceAndNewlines(*text));
        }
    }
    // With no usable keys the address is sent without a "?".
    std::string url = query.empty() ? *baseUrl : *baseUrl + "?" + query;
    platformLog("Inside %s => %s...url string = [%s]", kClassName, __func__, urlsupport::maskSecrets(url).c_str());
    return url;
}

std::optional<UrlRequest> OrvaUrlHandler::makeRequest(const std::string& url) const {
    // A string the platform cannot parse as a URL gives no request.
    auto request = UrlRequest::requestWithURL(url);
    if (!request) {
        platformLog("Inside %s => %s...not a valid URL: [%s]", kClassName, __func__, url.c_str());
        return std::nullopt;
    }
    // Cached answers are ignored and each request times out after getURLRequestTimeout, 60
    // seconds.
    request->cachePolicy = UrlRequest::ReloadIgnoringLocalCacheData;
    request->timeoutInterval = getURLRequestTimeout();
    return request;
}

std::optional<UrlRequest> OrvaUrlHandler::buildURLRequestString(const Dictionary& request) const {
    auto url = buildCustomURLString(request);
    if (!url) return std::nullopt;
    auto urlRequest = makeRequest(*url);
    if (urlRequest) urlRequest->httpMethod = "GET";
    return urlRequest;
}

namespace {

// fields points into the request dictionary and is valid only while that dictionary lives.
struct PostInputs {
    bool doNotUploadImage = false;
    std::string baseUrl;
    std::optional<std::string> photoPath;
    const Dictionary* fields = nullptr;
    bool doXmlMethod = false;
};

// Sends the photograph part from the file as the transfer goes: the part's
// headers end the body bytes, the file follows, then the delimiter.
void attachPhotograph(UrlRequest& request, const std::string& boundary, const std::string& path,
                      const char* operation) {
    std::error_code error;
    // The size is read up front so the transfer knows how many file bytes to stream; the file
    // itself is not loaded into memory.
    const auto size = std::filesystem::file_size(path, error);
    auto headers = OrvaAdditions::imagePartHeaders(path, std::string(OrvaUrlHandler::kImageFieldName));
    // On failure nothing is added, so the request carries only the field parts.
    if (!headers || error) {
        platformLog("Inside %s => %s...Problem with Adding Image Data...", kClassName, operation);
        return;
    }
    // The part headers end httpBody, the file's bytes are sent from httpBodyFile, and the closing
    // boundary in httpBodyTail follows them.
    request.httpBody.insert(request.httpBody.end(), headers->begin(), headers->end());
    request.httpBodyFile = UrlRequest::BodyFile{path, size};
    OrvaAdditions::appendBoundary(request.httpBodyTail, boundary);
}

// The body with its boundary named in the header, then the photograph when there is one; NO without a body.
bool attachBody(UrlRequest& request, Data body, const std::string& boundary,
                const std::optional<std::string>& imagePath, const char* operation) {
    // An empty body, such as XML that could not be built, fails the whole request.
    if (body.empty()) {
        platformLog("Inside %s => %s...postBody returned NIL?????", kClassName, operation);
        return false;
    }
    // The header names the same boundary the body was built with, so the receiver can split the
    // parts.
    request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
    request.httpBody = std::move(body);
    if (imagePath) attachPhotograph(request, boundary, *imagePath, operation);
    platformLog("Inside %s => %s...Done - returning NSMutableURLRequest: %s", kClassName, operation,
                request.description().c_str());
    return true;
}

PostInputs readPostInputs(const Dictionary& request) {
    PostInputs inputs;
    inputs.doNotUploadImage = request.get("doNotUploadImage").boolValue();
    if (const std::string* base = request.get("baseUrl").asString()) inputs.baseUrl = *base;
    // An empty file name counts as no photograph.
    if (const std::string* path = request.get("edFileName").asString(); path && !path->empty()) inputs.photoPath = *path;
    inputs.fields = request.get("keys").asDictionary();
    const Value& xml = request.get("doXmlMethod");
    inputs.doXmlMethod = xml.isNumber() && xml.boolValue();  // only a boolean number counts
    return inputs;
}

} // namespace

std::optional<UrlRequest> OrvaUrlHandler::buildURLRequestPostForm(const Dictionary& request) const {
    platformLog("Inside %s => %s...param=%s", kClassName, __func__, urlsupport::maskedDescription(Value(request)).c_str());
    PostInputs inputs = readPostInputs(request);
    // A photograph is required unless the request sets doNotUploadImage, as the email key set
    // does.
    if (inputs.baseUrl.empty() || !inputs.fields || (!inputs.photoPath && !inputs.doNotUploadImage)) {
        platformLog("Inside %s => %s...baseUrl, keys and a photograph (unless doNotUploadImage) are REQUIRED...",
                    kClassName, __func__);
        return std::nullopt;
    }
    auto urlRequest = makeRequest(inputs.baseUrl);
    if (!urlRequest) return std::nullopt;
    urlRequest->httpMethod = "POST";
    // The XML method carries no photograph.
    std::optional<std::string> imagePath =
        inputs.doNotUploadImage || inputs.doXmlMethod ? std::nullopt : inputs.photoPath;
    // A photograph over the size limit fails the request rather than sending the fields alone.
    if (imagePath && photographTooLarge(*imagePath)) return std::nullopt;
    // The XML body is built from the whole request (its keys, root name and attributes), the form
    // body from the keys only, with a boundary also kept out of the photograph's bytes.
    MultipartBody body = inputs.doXmlMethod
                             ? xmlBody(requestXml(request), "buildCustomPostBodyDataAsXMLData3", {})
                             : fieldsBody(*inputs.fields, MultipartBoundary::fileContent(imagePath));
    if (!attachBody(*urlRequest, std::move(body.bytes), body.boundary, imagePath, __func__)) return std::nullopt;
    return urlRequest;
}

std::optional<UrlRequest> OrvaUrlHandler::buildURLRequestPostFormNew(const Dictionary& request) const {
    platformLog("Inside %s => %s...param=%s", kClassName, __func__, urlsupport::maskedDescription(Value(request)).c_str());
    PostInputs inputs = readPostInputs(request);
    // Unlike buildURLRequestPostForm, a photograph path is required even when doNotUploadImage is
    // set; the flag then only keeps the file out of the body.
    if (inputs.baseUrl.empty() || !inputs.fields || !inputs.photoPath) {
        platformLog("Inside %s => %s...baseUrl, keys and a photograph are REQUIRED...", kClassName, __func__);
        return std::nullopt;
    }
    auto urlRequest = makeRequest(inputs.baseUrl);
    if (!urlRequest) return std::nullopt;
    urlRequest->httpMethod = "POST";
    std::optional<std::string> imagePath = inputs.doNotUploadImage ? std::nullopt : inputs.photoPath;
    if (imagePath && photographTooLarge(*imagePath)) return std::nullopt;
    // This builder always sends form fields; it has no XML branch.
    MultipartBody body = fieldsBody(*inputs.fields, MultipartBoundary::fileContent(imagePath));
    if (!attachBody(*urlRequest, std::move(body.bytes), body.boundary, imagePath, __func__)) return std::nullopt;
    return urlRequest;
}

} // namespace orva
