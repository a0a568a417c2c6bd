// The page's bindings: each key takes the type the station reads it with, and a
// wrong type is refused with a message that names the key and what it takes.
#include <gtest/gtest.h>

#include "app/SettingsKeys.h"
#include "ui/PreferenceCatalogue.h"

namespace orva {
namespace {

using nlohmann::json;

// Each case pairs a key with the JSON the page sends. Whole-number keys take 42.0 as 42 but refuse
// 4.5, "42" and true. Null gives an empty Value, not a refusal. Real-number keys widen 3 to 3.0.
// Lists and dictionaries are refused if any element has the wrong type. Dates take an ISO-8601 UTC
// string with or without milliseconds, and refuse a bare time or month 13.
TEST(PreferenceCatalogueTest, ConvertsOrRefusesByType) {
    struct Case {
        std::string key;
        json given;
        std::optional<Value> expected;  // nothing: refused
    };
    const std::vector<Case> cases = {
        {keys::prefStartingNoCamera(3), 42, Value(42)},
        {keys::prefStartingNoCamera(3), 42.0, Value(42)},
        {keys::prefStartingNoCamera(3), "42", std::nullopt},
        {keys::prefStartingNoCamera(3), 4.5, std::nullopt},
        {keys::prefStartingNoCamera(3), true, std::nullopt},
        {keys::prefStartingNoCamera(3), nullptr, Value()},
        {keys::prefCameraFolderPathEnable(2), true, Value(true)},
        {keys::prefCameraFolderPathEnable(2), "YES", std::nullopt},
        {keys::prefCameraFolderPathEnable(2), 1, std::nullopt},
        {keys::prefRepeatTaskInSecs1, 2.5, Value(2.5)},
        {keys::prefRepeatTaskInSecs1, 3, Value(3.0)},
        {keys::prefRepeatTaskInSecs1, "fast", std::nullopt},
        {keys::prefDoNotPrintString, "proof", Value("proof")},
        {keys::prefDoNotPrintString, 7, std::nullopt},
        {keys::prefLookupClass1MyKeys, json::array({"A", "B"}), Value(Array{Value("A"), Value("B")})},
        {keys::prefLookupClass1MyKeys, json::array({"A", 2}), std::nullopt},
        {keys::prefSlideshowBaseNames, json{{"forweb", "frame"}}, Value(Dictionary{{"forweb", "frame"}})},
        {keys::prefSlideshowBaseNames, json{{"forweb", 1}}, std::nullopt},
        {keys::prefDailyScheduledTime2, "2026-12-12T21:30:00Z", Value(Date{std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours(21) + std::chrono::minutes(30)})},
        {keys::prefDailyScheduledTime2, "2026-12-12T21:30:00.000Z", Value(Date{std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours(21) + std::chrono::minutes(30)})},
        {keys::prefDailyScheduledTime2, "21:30", std::nullopt},
        {keys::prefDailyScheduledTime2, "2026-13-01T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        auto entry = preferenceEntry(c.key);
        ASSERT_TRUE(entry) << c.key;
        // valueFromJson answers with a variant: the converted Value when the type fits, or a
        // string giving the reason when it does not.
        auto converted = valueFromJson(*entry, c.given);
        if (c.expected) {
            ASSERT_TRUE(std::holds_alternative<Value>(converted)) << c.key << " " << c.given.dump();
            EXPECT_EQ(std::get<Value>(converted), *c.expected) << c.key << " " << c.given.dump();
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(converted)) << c.key << " " << c.given.dump();
            const auto& why = std::get<std::string>(converted);
            // The reason must quote both the key and the given value as dump() renders it, so a
            // string value appears with its quotes.
            EXPECT_NE(why.find(c.key), std::string::npos) << why;
            EXPECT_NE(why.find(c.given.dump()), std::string::npos) << why;
        }
    }
    const auto refused = std::get<std::string>(valueFromJson(*preferenceEntry(keys::prefStartingNoCamera(1)), "12"));
    // The exact wording is the key, "takes a whole number, not", then the dumped value; here "12"
    // keeps its JSON quotes.
    EXPECT_EQ(refused, "prefStartingNoCamera1 takes a whole number, not \"12\"");
}

// Keys filled in by the folder choosers and by the station have entries but are read-only. The
// indexed keys checked here resolve for any index used, 1 or 5.
TEST(PreferenceCatalogueTest, WhatTheChoosersAndTheStationWriteIsNotWritableFromThePage) {
    for (const std::string& key : {keys::prefCameraFolderPath(1), keys::prefCameraFolderPathAliasData(1),
                                  keys::prefCameraFolderPathAliasDataIsValid(1), std::string(keys::prefSittingFolderPath),
                                  std::string(keys::prefAppAllowedToRun), std::string(keys::prefDailyFolderDateFormat)})
        EXPECT_FALSE(preferenceEntry(key)->writable) << key;
    for (const std::string& key : {keys::prefCameraFolderPathEnable(5), keys::prefStartingNoCamera(5),
                                  std::string(keys::prefEnablePrintToCups), std::string(keys::prefDailyScheduledTime2)})
        EXPECT_TRUE(preferenceEntry(key)->writable) << key;
    // An unknown key gives no entry. So does a name that only resembles the indexed keys, rather
    // than a wrong or default one.
    EXPECT_FALSE(preferenceEntry("prefNoSuchKey"));
    EXPECT_FALSE(preferenceEntry("prefCameraFolder6Path"));
}

// Covers the reverse direction, from Value to the JSON shown on the page.
TEST(PreferenceCatalogueTest, ValuesAsJson) {
    const TimePoint moment = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours(3);
    // Dates go out as UTC with a Z and no fractional seconds. That matches one of the forms
    // valueFromJson accepts.
    EXPECT_EQ(jsonFromValue(Value(Date{moment})), "2026-01-02T03:00:00Z");
    // Raw data is reduced to its byte count. Three bytes give {"bytes": 3}.
    EXPECT_EQ(jsonFromValue(Value(Data{1, 2, 3})), (json{{"bytes", 3}})) << "alias records stay in the station";
    // An empty Value becomes JSON null. Nested dictionaries and arrays convert element by element.
    EXPECT_EQ(jsonFromValue(Value()), nullptr);
    EXPECT_EQ(jsonFromValue(Value(Dictionary{{"a", Array{Value(1), Value(true)}}})), (json{{"a", {1, true}}}));
}

} // namespace
} // namespace orva
