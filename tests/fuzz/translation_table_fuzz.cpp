// The translation table file lies in a destination folder anybody may write to:
// whatever it holds, the reader keeps only name -> name pairs and never crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pipeline/TranslationTable.h"
#include "platform/Plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto table = orva::parseTranslationTable(bytes);
    if (!table) return 0;
    auto contents = orva::plist::parse(bytes);
    const orva::Dictionary* dictionary = contents ? contents->asDictionary() : nullptr;
    if (!dictionary && !table->empty()) __builtin_trap();
    for (const auto& [name, translated] : *table) {
        // Only string pairs, each one as the file has it.
        if (!translated.isString() || !dictionary || dictionary->get(name) != translated) __builtin_trap();
    }
    return 0;
}
