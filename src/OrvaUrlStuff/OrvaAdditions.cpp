/*
 * Appends the parts of a multipart/form-data body to a byte buffer. Every writer puts down its
 * headers, then the part's bytes, then a delimiter. Because the delimiter starts with CR LF, it
 * also ends the previous part's bytes. Each one-boundary overload forwards to the fixed boundary.
 * Field values become bytes through partBytes. A photograph part reads its whole file first and
 * gets its headers from imagePartHeaders, so a refused part appends nothing.
 */
#include "OrvaUrlStuff/OrvaAdditions.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "platform/Log.h"

namespace orva::OrvaAdditions {

namespace {

constexpr const char* kClassName = "OrvaAdditions";

void appendText(Data& body, const std::string& text) { body.insert(body.end(), text.begin(), text.end()); }

// The bytes of a value that may go into a part: data as is, strings as UTF-8.
std::optional<Data> partBytes(const Value& value, const char* operation) {
    // Data is copied unchanged; a string goes through the UTF-8 conversion.
    if (const Data* data = value.asData()) return *data;
    if (const std::string* text = value.asString()) return urlsupport::dataFromString(*text);
    // The type name is used only in the log line; every other kind of value is refused.
    std::string type = value.isNumber() ? "NSNumber" : value.isDate() ? "NSDate" : value.isArray() ? "NSArray"
                     : value.isDictionary() ? "NSDictionary" : "NSObject";
    platformLog("2012-10-12 ===>>> Inside %s => %s... data of type[%s] is UNSupported !!!", kClassName, operation,
                type.c_str());
    return std::nullopt;
}

// A quote or line break in a file name would end the header early; browsers
// escape them the same way.
std::string headerSafeFileName(const std::string& name) {
    std::string safe;
    for (char c : name) {
        // For example the file name a"b.jpg goes out as a%22b.jpg.
        if (c == '"') safe += "%22";
        else if (c == '\r') safe += "%0D";
        else if (c == '\n') safe += "%0A";
        else safe += c;
    }
    return safe;
}

std::string contentTypeLineForExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // extension() keeps the leading dot. For example IMG.PNG gives ".PNG", then "PNG", then "png"
    // after lowercasing, which selects image/png.
    if (!extension.empty()) extension.erase(0, 1);
    extension = urlsupport::lowercase(extension);
    if (extension == "png") return "Content-Type: image/png\r\n\r\n";
    if (extension == "mov") return "Content-Type: video/quicktime\r\n\r\n";
    // Each returned line ends with the empty line that closes the part's headers, so the bytes can
    // follow directly.
    return "Content-Type: image/jpeg\r\n\r\n";  // jpg, no extension, anything else
}

std::optional<Data> readRegularFile(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw; missing paths and directories both return nothing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file sets eof and fail, which are normal here; only bad() marks a
    // read that broke off.
    if (in.bad()) return std::nullopt;
    return bytes;
}

} // namespace

std::string getBoundaryString() { return "0xKhTmLbOuNdArY"; }

bool appendBoundary(Data& body) { return appendBoundary(body, getBoundaryString()); }

bool appendBoundary(Data& body, const std::string& boundary) {
    // The leading CR LF ends the previous part's bytes, so parts append no line break of their own
    // after their data.
    appendText(body, "\r\n--" + boundary + "\r\n");
    return true;
}

bool appendData(Data& body, const Value& value, const std::optional<std::string>& name) {
    return appendData(body, getBoundaryString(), value, name);
}

bool appendData(Data& body, const std::string& boundary, const Value& value, const std::optional<std::string>& name) {
    // Refusing here, before anything is written, leaves the body unchanged.
    if (value.isNull() || !name) return false;
    auto bytes = partBytes(value, "appendData:forName:");
    if (!bytes) return false;
    appendText(body, "Content-Disposition: form-data; name=\"" + *name + "\"\r\n\r\n");
    body.insert(body.end(), bytes->begin(), bytes->end());
    appendBoundary(body, boundary);
    return true;
}

bool appendData(Data& body, const Value& value, const std::optional<std::string>& name,
                const std::optional<std::string>& dataType) {
    return appendData(body, getBoundaryString(), value, name, dataType);
}

bool appendData(Data& body, const std::string& boundary, const Value& value, const std::optional<std::string>& name,
                const std::optional<std::string>& dataType) {
    if (value.isNull() || !name) return false;
    auto bytes = partBytes(value, "appendData:forName:dataType:");
    if (!bytes) return false;
    // The file name is always the same, whatever the value holds.
    appendText(body, "Content-Disposition: form-data; name=\"" + *name + "\"; filename=\"dummyfilename.xml\"\r\n");
    // Without a type the part still needs the empty line that ends its headers.
    appendText(body, dataType ? "Content-Type: text/xml\r\n\r\n" : "\r\n");
    body.insert(body.end(), bytes->begin(), bytes->end());
    appendBoundary(body, boundary);
    return true;
}

std::optional<std::string> imagePartHeaders(const std::optional<std::string>& path,
                                            const std::optional<std::string>& key) {
    std::error_code error;
    // The path is checked again as a regular file, so the headers are refused for anything
    // readRegularFile would also refuse.
    if (!path || !key || !std::filesystem::is_regular_file(*path, error)) return std::nullopt;
    std::string fileName = std::filesystem::path(*path).filename().string();
    return "Content-Disposition: form-data; name=\"" + *key + "\"; filename=\"" + headerSafeFileName(fileName) +
           "\"\r\n" + contentTypeLineForExtension(*path);
}

bool appendImageData2(Data& body, const std::optional<std::string>& path, const std::optional<std::string>& key) {
    return appendImageData2(body, getBoundaryString(), path, key);
}

bool appendImageData2(Data& body, const std::string& boundary, const std::optional<std::string>& path,
                      const std::optional<std::string>& key) {
    if (!path || !key) return false;
    // Read first: a file that cannot be read must not go out as an empty photograph.
    auto bytes = readRegularFile(*path);
    // Both are computed before either is appended, so a failure in either leaves the body
    // untouched.
    auto headers = imagePartHeaders(path, key);
    if (!bytes || !headers) {
        platformLog("Inside %s => %s...cannot read the file at [%s]", kClassName, "appendImageData2:forKey:",
                    path->c_str());
        return false;
    }
    appendText(body, *headers);
    body.insert(body.end(), bytes->begin(), bytes->end());
    appendBoundary(body, boundary);
    return true;
}

} // namespace orva::OrvaAdditions
