// The preferences file is read at every start, and a damaged or foreign one must
// be refused or read, never crash the station. What is read must survive being
// written back: the station rewrites the file on every change.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Plist.h"
#include "platform/Value.h"

namespace {

// Every typed getter a preference read may use.
void readEveryWay(const orva::Value& value) {
    (void)value.boolValue();
    (void)value.integerValue();
    (void)value.doubleValue();
    (void)value.stringValue();
    (void)value.description();
    if (const orva::Array* array = value.asArray())
        for (const auto& element : *array) readEveryWay(element);
    if (const orva::Dictionary* dictionary = value.asDictionary())
        for (const auto& [key, element] : *dictionary) readEveryWay(element);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = orva::plist::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!value || !value->isDictionary()) return 0;
    readEveryWay(*value);
    const std::string written = orva::plist::toXml(*value);
    if (written.empty()) __builtin_trap();
    // Written back and read again, the file holds the same preferences.
    auto again = orva::plist::parse(written);
    if (!again || !again->isDictionary()) __builtin_trap();
    if (orva::plist::toXml(*again) != written) __builtin_trap();
    return 0;
}
