// Upload answers come from the network: any bytes must parse or be refused,
// never crash, hang or leave a half result.
#include <cstddef>
#include <cstdint>

#include "OrvaUrlStuff/OrvaNSXmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orva::OrvaNSXmlParser parser(orva::Data(data, data + size));
    bool ok = parser.parse();
    // A refused document leaves an error and no result; an accepted one no error.
    if (!ok && (parser.mDictionary() || !parser.parserError())) __builtin_trap();
    if (ok && parser.parserError()) __builtin_trap();
    if (parser.mDictionary()) (void)orva::Value(*parser.mDictionary()).description();
    return 0;
}
