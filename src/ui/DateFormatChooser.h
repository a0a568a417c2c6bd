#pragma once
// The date-format chooser of a folder-setting row: turns the chosen menu item (or
// the apply button of the user-defined format) into the daily sub-folder format
// of its group, with an example of today's name, all in the preferences.
//   group "datepop1" (primary and web): senders "datepop1", "apply", "apply1"
//   group "datepop2" (secondary):       senders "datepop2", "apply2"
// Menu tags: 0 no sub-folder, 1 "MM-dd-yyyy", 2-5 the locale's short, medium,
// long and full date styles, 6 the user-defined format.
#include <cstdint>
#include <string>

#include "platform/Clock.h"

namespace orva {

struct DateFormatChooserSender {
    std::string identifier;
    // A pop-up menu (its selected item's tag applies) or else an apply button.
    bool isPopUpButton = false;
    std::int64_t selectedTag = 0;
};

// False when the identifier names no group (nothing is changed then).
bool ibClickOnDateFormatter(const DateFormatChooserSender& sender, const Clock& clock = *Clock::shared());

} // namespace orva
