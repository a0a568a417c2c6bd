#pragma once
// Building blocks of a multipart/form-data body: the fixed boundary, its
// delimiter, form-field parts, the XML part and the photograph part. The body
// ends with a plain delimiter; the servers expect no closing "--". Each writer
// of a delimiter has a form that takes the boundary as its second argument, for
// a body whose contents hold the fixed one (see MultipartBoundary.h).
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva::OrvaAdditions {

[[nodiscard]] std::string getBoundaryString();  // "0xKhTmLbOuNdArY"

// CR LF, "--", the boundary, CR LF.
bool appendBoundary(Data& body);
bool appendBoundary(Data& body, const std::string& boundary);
// A form field: disposition line, empty line, the value (data as is, a string as
// UTF-8), delimiter. NO, with nothing appended, when the value or name is missing
// or the value is of another kind.
bool appendData(Data& body, const Value& value, const std::optional<std::string>& name);
bool appendData(Data& body, const std::string& boundary, const Value& value, const std::optional<std::string>& name);
// The XML part: disposition line with the file name "dummyfilename.xml", the
// text/xml content-type line when a data type is given, the bytes, delimiter.
bool appendData(Data& body, const Value& value, const std::optional<std::string>& name,
                const std::optional<std::string>& dataType);
bool appendData(Data& body, const std::string& boundary, const Value& value, const std::optional<std::string>& name,
                const std::optional<std::string>& dataType);
// The headers of the photograph part (disposition and content-type lines), or
// nothing when path or name is missing or the path is no regular file.
[[nodiscard]] std::optional<std::string> imagePartHeaders(const std::optional<std::string>& path,
                                                          const std::optional<std::string>& key);
// The photograph part, its content type chosen by the file's extension. NO, with
// nothing appended, when path or name is missing or the file cannot be read.
bool appendImageData2(Data& body, const std::optional<std::string>& path, const std::optional<std::string>& key);
bool appendImageData2(Data& body, const std::string& boundary, const std::optional<std::string>& path,
                      const std::optional<std::string>& key);

} // namespace orva::OrvaAdditions
