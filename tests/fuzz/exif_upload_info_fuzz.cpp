// Web copies travel (cards, mail, servers) and come back as any bytes at all:
// reading the upload info out of them answers or refuses, never crashes or hangs.
// What is read is a property list that can be written into a photo again.
#include <exiv2/exiv2.hpp>

#include <cstddef>
#include <cstdint>

#include "platform/Plist.h"
#include "tarven/TARVEN_XMLinEXIF.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);  // its warnings about broken files are only noise here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto info = orva::TARVEN_XMLinEXIF::propertyListObjectForJpegData(orva::Data(data, data + size));
    if (info && orva::plist::toXml(*info).empty()) __builtin_trap();
    return 0;
}
