/*
 * Holds a fixed table of preference keys, with the type each value is read and written with and
 * whether the page may set it, and converts between stored values and the page's JSON. The table
 * is built once, on the first call to preferenceCatalogue, and preferenceEntry searches it by key.
 * A caller looks up an entry, then passes it with the page's JSON to valueFromJson, which answers
 * either a Value or the refusal text. jsonFromValue goes the other way, recursing through arrays
 * and dictionaries. Dates pass as ISO 8601 UTC text through isoText and parseIsoText.
 */
#include "ui/PreferenceCatalogue.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/SettingsKeys.h"

namespace orva {

using nlohmann::json;

namespace {

using T = PreferenceType;

std::vector<PreferenceEntry> buildCatalogue() {
    std::vector<PreferenceEntry> entries;
    // Captures entries by reference and appends, so the catalogue's order is the order of the
    // calls below; preferenceEntry returns the first match, so a repeated key would resolve to its
    // earliest entry.
    auto add = [&](const std::string& key, T type, bool writable) { entries.push_back({key, type, writable}); };
    // Five entries per camera, each key built from the camera number, so this loop adds five times
    // kCameraCount entries.
    for (int camera = 1; camera <= keys::kCameraCount; ++camera) {
        add(keys::prefCameraFolderPath(camera), T::Text, false);
        add(keys::prefCameraFolderPathEnable(camera), T::Boolean, true);
        // The alias record is shown only as its length (see jsonFromValue) and can never be set
        // from JSON.
        add(keys::prefCameraFolderPathAliasData(camera), T::Bytes, false);
        add(keys::prefCameraFolderPathAliasDataIsValid(camera), T::Boolean, false);
        add(keys::prefStartingNoCamera(camera), T::Integer, true);
    }
    // Folders: paths, records and validity come from the folder chooser only.
    for (const char* path : {keys::prefSittingFolderPath, keys::prefDuplicateToFolder1Path,
                             keys::prefDuplicateToFolder2Path, keys::prefForWebUploadFolderPath}) {
        add(path, T::Text, false);
        // For a path key "X" the three entries are "X", "XAliasData" and "XAliasDataIsValid", the
        // same suffixes folderParam in the window controller gives its rows.
        add(std::string(path) + "AliasData", T::Bytes, false);
        add(std::string(path) + "AliasDataIsValid", T::Boolean, false);
    }
    for (const char* key : {keys::prefEnableSittingFolder, keys::prefEnableDuplicateToFolder1,
                            keys::prefEnableDuplicateToFolder2, keys::prefEnableForWebUploadFolder,
                            keys::prefOverrideNewerSourceFileDate, keys::prefDoVerifyFileRepeatedly,
                            keys::prefDoTranslateOriginalName, keys::prefDoForSolvik, keys::prefDoResizePhoto2,
                            keys::prefDoResizePhoto3, keys::prefMoveOriginalToDoneFolder, keys::prefEnablePrintToCups,
                            keys::prefSendNotificationToSlideshowApp})
        add(key, T::Boolean, true);
    // The date-format chooser writes these through its own action.
    for (const char* key : {keys::prefDailyFolderDateFormat, keys::prefDailyFolderDateFormat2,
                            keys::prefDailyFolderDateFormatExample, keys::prefDailyFolderDateFormatExample2})
        add(key, T::Text, false);
    // Like the format texts above, the tag and user-defined switch pairs are only read here.
    add(keys::prefDateFormatterTag, T::Integer, false);
    add(keys::prefDateFormatterTag2, T::Integer, false);
    add(keys::prefEnableUserDefinedDateFormatter, T::Boolean, false);
    add(keys::prefEnableUserDefinedDateFormatter2, T::Boolean, false);
    for (const char* key : {keys::prefUserDefinedDateFormatter, keys::prefUserDefinedDateFormatter2,
                            keys::prefSolvikNumberFormat, keys::prefDoNotPrintString, keys::prefUploadKeyServicesServerURL,
                            keys::prefUploadServerURL, keys::prefUploadXmlServerURL, keys::prefUploadApiServerURL,
                            keys::prefPageServerAddress, keys::prefPageServerAccessToken})
        add(key, T::Text, true);
    for (const char* key : {keys::prefResizeMaxPixels2, keys::prefResizeMaxPixels3, keys::prefUploaderSiteTag,
                            keys::prefDaysToSaveLogs, keys::prefPageServerPort})
        add(key, T::Integer, true);
    // Real entries take any finite JSON number, so an integer such as 5 is stored as 5.0.
    for (const char* key : {keys::prefRepeatTaskInSecs1, keys::prefDelayBeforeReadingFile, keys::prefDelayAfterStartup,
                            keys::prefWatchPollInterval, keys::prefDiskReserveMegabytes, keys::prefDiskReservePercent,
                            keys::prefPrinterCheckInterval})
        add(key, T::Real, true);
    add(keys::prefWatchByPolling, T::Boolean, true);
    // A TextList takes a JSON array of strings; a TextTable (below) takes an object whose values
    // are all strings.
    add(keys::prefLookupClass1MyKeys, T::TextList, true);
    add(keys::prefLookupClass1MyValues, T::TextList, true);
    add(keys::prefSlideshowBaseNames, T::TextTable, true);
    add(keys::prefDailyScheduledTime2, T::DateTime, true);
    // Written by the station: shown, never set from the page.
    add(keys::prefAppAllowedToRun, T::Boolean, false);
    add(keys::prefRemoveOriginal, T::Boolean, false);
    add(keys::prefNextScheduledLaunchctlTime, T::DateTime, false);
    add(keys::prefNextScheduledLaunchctlTimeDisplayString, T::Text, false);
    add(keys::prefPathToCupsScriptFile, T::Text, false);
    // Table and Bytes entries have no conversion from JSON at all, so only null, which removes the
    // key, gets past valueFromJson for them.
    add(keys::prefSenderAppInfo, T::Table, false);
    add(keys::prefPrintsPerDay, T::Table, false);
    for (const char* key : {keys::prefAppAbout, keys::prefAppHide, keys::prefAppQuit, keys::prefAppVersion})
        add(key, T::Text, false);
    return entries;
}

// Drops any fraction of a second through time_t and formats the broken-down UTC time; 32
// characters hold the 20-character result and its terminator.
std::string isoText(TimePoint when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// "2026-12-12T21:30:00Z", with optional fractions ("...:00.000Z"); UTC only.
std::optional<TimePoint> parseIsoText(const std::string& text) {
    std::tm utc{};
    int consumed = 0;
    // %n stores how many characters were read but is not counted in the result, so 6 means all six
    // date and time fields were parsed. Until the adjustment below, tm_year holds the full year
    // and tm_mon counts months from 1.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &consumed) != 6)
        return std::nullopt;
    std::string rest = text.substr(static_cast<std::size_t>(consumed));
    // A fraction is skipped with its digits and then discarded: "...:00.250Z" leaves just "Z".
    if (!rest.empty() && rest.front() == '.') {
        std::size_t digits = 1;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
        rest = rest.substr(digits);
    }
    // Anything after the seconds other than a lone "Z", such as "+01:00" or a trailing space,
    // refuses the text.
    if (rest != "Z" || utc.tm_mon < 1 || utc.tm_mon > 12 || utc.tm_mday < 1 || utc.tm_mday > 31) return std::nullopt;
    // Moves to struct tm's conventions, years since 1900 and months 0 to 11, before timegm reads
    // the fields as UTC.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

// The wording refusal puts in its message; "?" is reached only for a value outside the enum.
const char* typeName(T type) {
    switch (type) {
    case T::Boolean: return "true or false";
    case T::Integer: return "a whole number";
    case T::Real: return "a number";
    case T::Text: return "text";
    case T::DateTime: return "a date and time (ISO 8601, UTC)";
    case T::Bytes: return "data";
    case T::TextList: return "a list of texts";
    case T::TextTable: return "a table of texts";
    case T::Table: return "a table";
    }
    return "?";
}

// For an Integer entry given the string "ten", the text is the key followed by: takes a whole
// number, not "ten" (dump keeps the JSON quotes).
std::string refusal(const PreferenceEntry& entry, const json& got) {
    return entry.key + " takes " + typeName(entry.type) + ", not " + got.dump();
}

} // namespace

const std::vector<PreferenceEntry>& preferenceCatalogue() {
    // A function-local static, so the table is built once on the first call, with thread-safe
    // initialisation, and the reference stays valid for the rest of the program.
    static const std::vector<PreferenceEntry> entries = buildCatalogue();
    return entries;
}

// A linear search answering a copy of the first entry with this key; an unknown key answers
// nullopt.
std::optional<PreferenceEntry> preferenceEntry(const std::string& key) {
    for (const auto& entry : preferenceCatalogue())
        if (entry.key == key) return entry;
    return std::nullopt;
}

json jsonFromValue(const Value& value) {
    return std::visit(
        [](const auto& stored) -> json {
            using S = std::decay_t<decltype(stored)>;
            // Empty values and shared objects have no JSON form and become null.
            if constexpr (std::is_same_v<S, std::monostate> || std::is_same_v<S, std::shared_ptr<Object>>) {
                return nullptr;
            } else if constexpr (std::is_same_v<S, Date>) {
                return isoText(stored.time);
            } else if constexpr (std::is_same_v<S, Data>) {
                // Data is reported by length only: 512 stored bytes become {"bytes": 512}.
                return json{{"bytes", stored.size()}};
            } else if constexpr (std::is_same_v<S, Array>) {
                json list = json::array();
                for (const auto& item : stored) list.push_back(jsonFromValue(item));
                return list;
            } else if constexpr (std::is_same_v<S, Dictionary>) {
                json table = json::object();
                for (const auto& [key, item] : stored) table[key] = jsonFromValue(item);
                return table;
            } else {
                // Every other stored alternative goes to json's converting constructor unchanged.
                return stored;
            }
        },
        value.storage());
}

ConvertedValue valueFromJson(const PreferenceEntry& entry, const json& got) {
    // Null is checked before the type, so for every type, Bytes and Table included, it yields an
    // empty Value, which removes the key.
    if (got.is_null()) return Value();
    switch (entry.type) {
    case T::Boolean:
        if (got.is_boolean()) return Value(got.get<bool>());
        break;
    case T::Integer:
        if (got.is_number_integer()) return Value(got.get<long long>());
        // A whole-valued float is accepted: 3.0 becomes 3, while 3.5 is refused. The bound keeps
        // the value below 2^53, about 9.007e15, where a double still holds every integer exactly.
        if (got.is_number_float() && std::nearbyint(got.get<double>()) == got.get<double>() &&
            std::fabs(got.get<double>()) < 9e15)
            return Value(static_cast<long long>(got.get<double>()));
        break;
    case T::Real:
        // isfinite rejects infinities and NaN; an integer JSON value is read as a double.
        if (got.is_number() && std::isfinite(got.get<double>())) return Value(got.get<double>());
        break;
    case T::Text:
        if (got.is_string()) return Value(got.get<std::string>());
        break;
    case T::DateTime:
        if (got.is_string())
            if (auto when = parseIsoText(got.get<std::string>())) return Value(Date{*when});
        break;
    case T::TextList:
        if (got.is_array()) {
            Array items;
            for (const auto& item : got) {
                // One non-string item refuses the whole list, and the message shows the whole
                // array, not just that item.
                if (!item.is_string()) return refusal(entry, got);
                items.emplace_back(item.get<std::string>());
            }
            return Value(items);
        }
        break;
    case T::TextTable:
        if (got.is_object()) {
            Dictionary table;
            for (const auto& [key, item] : got.items()) {
                if (!item.is_string()) return refusal(entry, got);
                // Every string value is kept under its own key; any non-string value refuses the
                // whole object.
                table.set(key, Value(item.get<std::string>()));
            }
            return Value(table);
        }
        break;
    // No JSON form is accepted for these types, so every non-null value falls to the refusal.
    case T::Bytes:
    case T::Table:
        break;
    }
    // Every case that breaks ends here, so any mismatch of JSON kind and entry type answers the
    // message text.
    return refusal(entry, got);
}

} // namespace orva
