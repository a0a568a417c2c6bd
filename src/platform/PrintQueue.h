#pragma once
// The state of a CUPS print queue, asked from the scheduler through libcups
// (CUPS_SERVER, ~/.cups/client.conf and lpoptions choose the server and the
// default queue, as they do for lp).
#include <optional>
#include <string>
#include <vector>

namespace orva {

struct PrintQueueState {
    enum class State { Idle, Printing, Stopped };

    std::string name;
    State state = State::Idle;
    std::vector<std::string> reasons;  // IPP keywords such as "paused", "media-empty-error"; "none" left out
    std::string message;               // the scheduler's text, e.g. the reason given to cupsdisable
    int jobsWaiting = 0;
    bool acceptingJobs = true;

    // Needs an operator: stopped, paused, refusing jobs or reporting an error.
    [[nodiscard]] bool needsAttention() const;
    // "stopped (paused: paper jam)": the state without the jobs waiting.
    [[nodiscard]] std::string condition() const;
    // "stopped (paused: paper jam), 3 jobs waiting"
    [[nodiscard]] std::string summary() const;
    [[nodiscard]] static const char* stateName(State state);
    bool operator==(const PrintQueueState&) const = default;
};

// The queue of this name, or the default queue for an empty name. An error
// (no scheduler, no such queue, no default) comes back as text.
struct PrintQueueAnswer {
    std::optional<PrintQueueState> queue;
    std::string error;
};
[[nodiscard]] PrintQueueAnswer askPrintQueue(const std::string& name = {});

} // namespace orva
