/*
 * Handles a click on one of the two date-format groups, each a set of five preference keys. A
 * formatter starts from the group's stored format, is changed according to the clicked pop-up tag
 * or the apply button, and is then written back along with an example made from the clock's
 * current time.
 */
#include "ui/DateFormatChooser.h"

#include "app/SettingsKeys.h"
#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace orva {

namespace {

struct FormatGroup {
    const char* format;
    const char* example;
    const char* tag;
    const char* userDefined;
    const char* userDefinedEnabled;
};

// The first group's preference keys.
const FormatGroup kGroup1{keys::prefDailyFolderDateFormat, keys::prefDailyFolderDateFormatExample,
                          keys::prefDateFormatterTag, keys::prefUserDefinedDateFormatter,
                          keys::prefEnableUserDefinedDateFormatter};
// The second group; apply buttons without a suffix belong to the first group.
const FormatGroup kGroup2{keys::prefDailyFolderDateFormat2, keys::prefDailyFolderDateFormatExample2,
                          keys::prefDateFormatterTag2, keys::prefUserDefinedDateFormatter2,
                          keys::prefEnableUserDefinedDateFormatter2};

const FormatGroup* groupFor(const std::string& identifier) {
    if (identifier == "datepop1" || identifier == "apply" || identifier == "apply1") return &kGroup1;
    if (identifier == "datepop2" || identifier == "apply2") return &kGroup2;
    return nullptr;
}

// Strips leading and trailing whitespace, e.g. "  yy  " gives "yy"; a string of only whitespace
// gives an empty string.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The user's own format (a string, or an array whose first element is one);
// "yyyyMMdd" when it is empty. Nothing changes when there is no such setting.
void applyUserDefinedFormat(DateFormatter& formatter, const FormatGroup& group) {
    const Value stored = UserDefaults::standard().objectForKey(group.userDefined);
    if (stored.isNull()) return;
    std::string pattern = "yyyyMMdd";
    std::string text;
    if (const Array* array = stored.asArray()) {
        // A first element that is not a string leaves the text empty, so the pattern falls back to
        // "yyyyMMdd".
        if (!array->empty()) text = array->front().stringValue().value_or("");
    } else if (const std::string* string = stored.asString()) {
        text = *string;
    }
    text = trimmed(text);
    if (!text.empty()) pattern = text;
    formatter.setDateFormat(pattern);
}

// Writes the example first, then the format, both taken from the same formatter.
void storeFormat(const FormatGroup& group, const DateFormatter& formatter, TimePoint now) {
    auto& defaults = UserDefaults::standard();
    defaults.setString("Example: " + formatter.stringFromDate(now).value_or(""), group.example);
    defaults.setString(formatter.dateFormat(), group.format);
}

} // namespace

bool ibClickOnDateFormatter(const DateFormatChooserSender& sender, const Clock& clock) {
    const FormatGroup* group = groupFor(sender.identifier);
    if (!group) {
        platformLog("ibClickOnDateFormatter => no date format group for [%s]", sender.identifier.c_str());
        return false;
    }
    auto& defaults = UserDefaults::standard();
    // The example shows today's name as the clock says, without the 03:00 offset.
    const TimePoint now = clock.now();
    // Starting from the stored format is what lets tag 0, unknown tags and an absent user format
    // leave the format unchanged.
    DateFormatter formatter(defaults.stringForKey(group->format).value_or(""));

    if (sender.isPopUpButton) {
        // The tag is narrowed to 16 bits first. Any narrowed value outside 0 to 6 keeps the stored
        // format.
        const auto tag = static_cast<std::int16_t>(sender.selectedTag);
        switch (tag) {
        case 0: break;
        case 1: formatter.setDateFormat("MM-dd-yyyy"); break;
        case 2: formatter.setDateStyle(DateFormatter::Style::Short); break;
        case 3: formatter.setDateStyle(DateFormatter::Style::Medium); break;
        case 4: formatter.setDateStyle(DateFormatter::Style::Long); break;
        case 5: formatter.setDateStyle(DateFormatter::Style::Full); break;
        case 6: applyUserDefinedFormat(formatter, *group); break;
        default: break;  // the stored format stays
        }
        // Tag 0 stores a placeholder example and removes the format key, so no daily sub-folder
        // format remains.
        if (tag == 0) {
            defaults.setString("< Not Creating SubFolder >", group->example);
            defaults.removeObjectForKey(group->format);
        } else {
            storeFormat(*group, formatter, now);
        }
    } else {
        // The apply button always uses the user-defined format, or the stored one if there is no
        // such setting, and refreshes the example.
        applyUserDefinedFormat(formatter, *group);
        storeFormat(*group, formatter, now);
    }
    // Reads the group's stored tag preference, not the sender's tag, and turns the user-defined
    // flag on only when it is 6.
    defaults.setBool(defaults.integerForKey(group->tag) == 6, group->userDefinedEnabled);
    return true;
}

} // namespace orva
