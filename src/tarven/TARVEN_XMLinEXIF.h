#pragma once
// A property list stored as XML text in a JPEG's EXIF user comment, and read
// back. The upload info of every web copy travels this way. Embedding only
// rewrites the JPEG's metadata segments: the compressed pixels are never touched.
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

class TARVEN_XMLinEXIF {
public:
    // The JPEG with the object's XML in its user comment; every other EXIF field
    // stays, and a JPEG without an EXIF block gets one. Nothing when the object
    // has no property-list form or the bytes are no JPEG.
    [[nodiscard]] static std::optional<Data> jpegDataWithPropertyListObject(const Value& object, const Data& jpegData);
    // The same for the JPEG file at the path; nothing for an empty path.
    [[nodiscard]] static std::optional<Data> jpegDataWithPropertyListObject(const Value& object,
                                                                            const std::string& jpegPath);

    // The embedded object. The comment may carry the ASCII or the Unicode
    // character code. Nothing when the bytes are no JPEG, carry no comment, or the
    // comment is no property list. Safe on any bytes at all.
    [[nodiscard]] static std::optional<Value> propertyListObjectForJpegData(const Data& jpegData);
    [[nodiscard]] static std::optional<Value> propertyListObjectForJpegAtPath(const std::string& jpegPath);
};

} // namespace orva
