#pragma once
// Property-list documents (XML or binary in, Apple XML 1.0 out) through libplist.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva::plist {

// Nothing when the bytes are not a property list. libplist is lenient, so
// callers still check the shape they need.
[[nodiscard]] std::optional<Value> parse(const std::string& bytes);
[[nodiscard]] std::optional<Value> readFile(const std::filesystem::path& path);

// Values that have no property-list form (objects, nulls) are left out.
[[nodiscard]] std::string toXml(const Value& value);
// Temp file beside the target, fsync, rename: readers see the old or the new file, never half.
bool writeFileAtomically(const std::filesystem::path& path, const Value& value);
// The file gets the permission bits `mode` (0600 for anything private).
bool writeBytesAtomically(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644);

} // namespace orva::plist
