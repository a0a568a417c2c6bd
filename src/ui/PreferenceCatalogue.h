#pragma once
// The preference keys the page may read and write, with the type each is read
// with, and the conversion between preference values and the page's JSON. A value
// of the wrong type is refused with a message an operator can act on.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Value.h"

namespace orva {

enum class PreferenceType { Boolean, Integer, Real, Text, DateTime, Bytes, TextList, TextTable, Table };

struct PreferenceEntry {
    std::string key;
    PreferenceType type;
    // False for what the station itself or a chooser writes (paths, validity, alias
    // records, the run gate, display texts): the page shows them, never sets them.
    bool writable;
};

// Every key of the catalogue, camera keys for cameras 1 to 5 included.
[[nodiscard]] const std::vector<PreferenceEntry>& preferenceCatalogue();
[[nodiscard]] std::optional<PreferenceEntry> preferenceEntry(const std::string& key);

// A stored value as JSON: dates as ISO 8601 UTC text, data as its length only
// ({"bytes": n}: alias records are not the page's business), a missing value as null.
[[nodiscard]] nlohmann::json jsonFromValue(const Value& value);

// The JSON as a value of the entry's type; null removes the key. The error text
// names the key, the type it takes and what it got.
using ConvertedValue = std::variant<Value, std::string>;
[[nodiscard]] ConvertedValue valueFromJson(const PreferenceEntry& entry, const nlohmann::json& json);

} // namespace orva
