#pragma once
// The station's health at a glance: running watchers, photos done today,
// photos waiting in the hot folder, the free space of the fullest disk it
// writes to, the printer's state and the last alert. Asked over the bus with
// "OrvaStatusRequest" (orva-notify status) and answered with "OrvaStatus".
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Value.h"

namespace orva {

class DistributedNotificationCenter;

struct StationStatus {
    std::vector<std::string> watchers;
    long long photosToday = 0;
    long long waiting = 0;
    std::string diskFree;   // "12 GB free on /" or "full: /mnt/photos"
    bool diskFull = false;
    std::string printer;    // "printing off", "Photo: idle, 0 jobs waiting", or why it cannot be asked
    bool printerNeedsAttention = false;
    long long printsToday = 0;
    std::string lastError;  // the last alert raised, with its time; "none"

    [[nodiscard]] Dictionary asDictionary() const;
    // "watchers 6 | today 42 | waiting 3 | disk 12 GB free on / | printer Photo: idle, 0 jobs waiting (17 today) | last error none"
    [[nodiscard]] std::string line() const;
    // Healthy: watchers run, no disk full, the printer (when on) needs nobody.
    [[nodiscard]] bool healthy() const;
};

// Collects the status now.
[[nodiscard]] StationStatus currentStationStatus(const Clock& clock = *Clock::shared());

// Remembers the last alert and answers "OrvaStatusRequest" on the bus thread, so
// that a station blocked in a modal alert still tells how it is.
void answerStatusRequests(DistributedNotificationCenter& center);

} // namespace orva
