#pragma once
// The translation table file: each original name with the name it was given, a
// property-list dictionary. libplist hands back whatever a file holds, so only
// string pairs count; anything else in the file is left out.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

[[nodiscard]] Dictionary translationTableOf(const Value& contents);
// The table in these bytes or this file; nothing when they are no property list.
[[nodiscard]] std::optional<Dictionary> parseTranslationTable(const std::string& bytes);
[[nodiscard]] std::optional<Dictionary> readTranslationTable(const std::filesystem::path& file);

} // namespace orva
