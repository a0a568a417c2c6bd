/*
 * Turns a property list, given as bytes or read from a file, into a dictionary of its
 * string-valued entries. Both readers hand the parsed root to translationTableOf, so a parse
 * failure gives nothing, while a root that is no dictionary gives an empty table.
 */
#include "pipeline/TranslationTable.h"

#include "platform/Plist.h"

namespace orva {

Dictionary translationTableOf(const Value& contents) {
    Dictionary table;
    if (const Dictionary* dictionary = contents.asDictionary()) {
        for (const auto& [key, entry] : *dictionary) {
            if (const std::string* text = entry.asString()) table.set(key, Value(*text));
        }
    }
    return table;
}

std::optional<Dictionary> parseTranslationTable(const std::string& bytes) {
    auto contents = plist::parse(bytes);
    if (!contents) return std::nullopt;
    return translationTableOf(*contents);
}

std::optional<Dictionary> readTranslationTable(const std::filesystem::path& file) {
    auto contents = plist::readFile(file);
    if (!contents) return std::nullopt;
    return translationTableOf(*contents);
}

} // namespace orva
