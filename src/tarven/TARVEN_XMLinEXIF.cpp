/*
 * Embeds a property list as XML text in a JPEG's EXIF user comment and reads it back. To embed,
 * the object is turned into XML and checked to decode as UTF-8. Diagnostic copies are then
 * written, a charset marker is prefixed, and the comment is handed to exifedit::rewriteJpegExif.
 * Reading goes through exifedit::readExif: it finds the user comment, strips padding and parses
 * the rest as a property list. The path overloads read the whole file and delegate to the byte
 * overloads.
 */
#include "tarven/TARVEN_XMLinEXIF.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/Paths.h"
#include "platform/Plist.h"
#include "tarven/TARVEN_Additions.h"
#include "tarven/TARVEN_ExifEdit.h"
#include "tarven/TARVEN_Log.h"

namespace orva {

namespace {

constexpr const char* kClassName = "TARVEN_XMLinEXIF";
constexpr const char* kUserComment = "Exif.Photo.UserComment";

// Each entry log reads like "Inside TARVEN_XMLinEXIF => propertyListObjectForJpegData...".
void logEntry(const char* method) { TARVEN_Log::debug(std::string("Inside ") + kClassName + " => " + method + "..."); }

// The last XML embedded, kept for whoever needs to see what went into a photo.
// Private folder, private files, each replaced whole.
void writeDiagnosticCopies(const std::string& xml) {
    const auto folder = paths::privateTempDir();
    (void)plist::writeBytesAtomically(folder / "xmlData2.dat", xml, 0600);
    (void)plist::writeBytesAtomically(folder / "xmlDataAsString.txt", xml, 0600);
    (void)plist::writeBytesAtomically(folder / "xmlDataAsString2.txt", xml, 0600);
}

// The cast matters because plain char may be signed, so a byte such as 0xC3 would be negative and
// slip through a < 0x80 test.
bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Binary mode keeps the bytes untranslated; a file that cannot be opened gives nothing, while an
// empty file gives empty Data, which the embedding overload then rejects.
std::optional<Data> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::optional<Data> TARVEN_XMLinEXIF::jpegDataWithPropertyListObject(const Value& object, const Data& jpegData) {
    logEntry("jpegDataWithPropertyListObject");
    TARVEN_Log::debug("Inside jpegDataWithPropertyListObject....");
    TARVEN_Log::debug("see if this shows up in log file...");
    // A null object or empty bytes stops before any XML or diagnostic file is produced.
    if (object.isNull() || jpegData.empty()) return std::nullopt;
    const std::string xml = plist::toXml(object);
    if (xml.empty()) {
        TARVEN_Log::debug("unable to create XML data for object:" + object.description());
        return std::nullopt;
    }
    // XML that does not decode as UTF-8 is logged as raw bytes for inspection, and nothing is
    // returned.
    if (!stringWithCString(xml.data(), xml.size(), StringEncoding::UTF8)) {
        TARVEN_Log::debug("unable to create string from XML data using [NSString stringWithCString: "
                          "encoding:NSUTF8StringEncoding]");
        TARVEN_Log::debug("raw XML data:]");
        TARVEN_Log::logData(Data(xml.begin(), xml.end()));
        return std::nullopt;
    }
    // Written only after the XML passed both checks and before the JPEG is rewritten, so the
    // copies show the attempt even when the rewrite gives nothing.
    writeDiagnosticCopies(xml);
    // Plain ASCII keeps the comment readable by every tool; anything else is
    // stored as Unicode (UCS-2), which EXIF readers turn back into the same text.
    const std::string comment = (isAscii(xml) ? "charset=Ascii " : "charset=Unicode ") + xml;
    // Only the user comment entry is assigned in the callback; the result of the rewrite is the
    // result of this call.
    return exifedit::rewriteJpegExif(jpegData, [&](Exiv2::ExifData& exif) { exif[kUserComment] = comment; });
}

std::optional<Data> TARVEN_XMLinEXIF::jpegDataWithPropertyListObject(const Value& object, const std::string& jpegPath) {
    logEntry("jpegDataWithPropertyListObject");
    if (jpegPath.empty()) return std::nullopt;
    auto bytes = readWholeFile(jpegPath);
    if (!bytes) return std::nullopt;
    return jpegDataWithPropertyListObject(object, *bytes);
}

std::optional<Value> TARVEN_XMLinEXIF::propertyListObjectForJpegData(const Data& jpegData) {
    logEntry("propertyListObjectForJpegData");
    const auto exif = exifedit::readExif(jpegData);
    if (!exif) return std::nullopt;
    // No user comment entry at all means nothing was embedded.
    const auto found = exif->findKey(Exiv2::ExifKey(kUserComment));
    if (found == exif->end()) return std::nullopt;
    // Any value type other than a comment value under this key gives nothing.
    const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&found->value());
    if (comment == nullptr) return std::nullopt;
    std::string text;
    // Decoding the stored charset can throw; that failure is reported as no object, not passed on.
    try {
        text = comment->comment();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Trailing blanks or zeros that some writers pad the field with are no part of the XML.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return std::nullopt;
    // The parse decides the final answer, so a comment that is ordinary text gives nothing.
    return plist::parse(text);
}

std::optional<Value> TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(const std::string& jpegPath) {
    logEntry("propertyListObjectForJpegAtPath");
    if (jpegPath.empty()) return std::nullopt;
    auto bytes = readWholeFile(jpegPath);
    if (!bytes) return std::nullopt;
    return propertyListObjectForJpegData(*bytes);
}

} // namespace orva
