/*
 * Asks a CUPS scheduler for one queue's state over IPP and turns the reply into a PrintQueueState,
 * whose methods judge and describe that state. askPrintQueue connects to the server that libcups
 * names and resolves an empty name to the default destination. It then requests five attributes
 * and copies each one it finds; an attribute missing from the reply keeps its default. A failure
 * at any step returns early with text in error and no queue.
 */
#include "platform/PrintQueue.h"

#include <cups/cups.h>

#include <memory>

namespace orva {

namespace {

// A scheduler that does not answer must not hold the caller for long.
constexpr int kConnectTimeoutMs = 3000;
constexpr double kAnswerTimeoutSeconds = 3.0;

// These deleters release the connection and the reply on every return path.
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

bool PrintQueueState::needsAttention() const {
    // Examples: "media-empty-error" matches the suffix and "offline-report" matches the prefix. A
    // stopped queue, or one refusing jobs, needs attention whatever its reasons.
    if (state == State::Stopped || !acceptingJobs) return true;
    for (const auto& reason : reasons)
        if (reason == "paused" || endsWith(reason, "-error") || reason.rfind("offline", 0) == 0) return true;
    return false;
}

const char* PrintQueueState::stateName(State state) {
    switch (state) {
    case State::Idle: return "idle";
    case State::Printing: return "printing";
    case State::Stopped: return "stopped";
    }
    // This is reached only for a value outside the three enumerators.
    return "unknown";
}

std::string PrintQueueState::condition() const {
    std::string text = stateName(state);
    if (!acceptingJobs) text += ", not accepting jobs";
    std::string detail;
    // Reasons are joined with commas, and the message follows a colon. Stopped with reasons
    // {"paused"} and message "paper jam" gives "stopped (paused: paper jam)"; with no reasons it
    // gives "stopped (paper jam)".
    for (const auto& reason : reasons) detail += (detail.empty() ? "" : ", ") + reason;
    if (!message.empty()) detail += (detail.empty() ? "" : ": ") + message;
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

std::string PrintQueueState::summary() const {
    // The noun agrees with the count: 1 gives "1 job waiting" and 0 gives "0 jobs waiting".
    return condition() + ", " + std::to_string(jobsWaiting) + (jobsWaiting == 1 ? " job waiting" : " jobs waiting");
}

PrintQueueAnswer askPrintQueue(const std::string& name) {
    PrintQueueAnswer answer;
    const std::string server = cupsServer();
    std::unique_ptr<http_t, HttpClose> http(
        httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr));
    if (!http) {
        answer.error = "no CUPS scheduler answers at " + server;
        return answer;
    }
    // Limits each wait for the scheduler's reply to three seconds, on top of the connect timeout
    // already given.
    httpSetTimeout(http.get(), kAnswerTimeoutSeconds, nullptr, nullptr);

    std::string queue = name;
    if (queue.empty()) {
        // A null name asks for the default destination. Only its name is kept, and the destination
        // is freed at once.
        cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
        if (!dest) {
            answer.error = "no default printer is set (lpoptions -d NAME chooses one)";
            return answer;
        }
        queue = dest->name;
        cupsFreeDests(1, dest);
    }

    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    // The queue name is escaped into the URI path /printers/NAME.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     queue.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[] = {"printer-state", "printer-state-reasons", "printer-state-message",
                                         "queued-job-count", "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    // cupsDoRequest takes the request and frees it.
    std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http.get(), request, "/"));
    // Status codes above successful-ok-conflicting-attributes count as errors, and the text comes
    // from the last libcups error.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
        answer.error = "the queue " + queue + " cannot be asked: " + cupsLastErrorString();
        return answer;
    }

    PrintQueueState state;
    state.name = queue;
    if (ipp_attribute_t* attribute = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM)) {
        switch (ippGetInteger(attribute, 0)) {
        case IPP_PSTATE_PROCESSING: state.state = PrintQueueState::State::Printing; break;
        case IPP_PSTATE_STOPPED: state.state = PrintQueueState::State::Stopped; break;
        // Any other state, idle included, maps to Idle.
        default: state.state = PrintQueueState::State::Idle; break;
        }
    }
    if (ipp_attribute_t* attribute = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(attribute); ++i) {
            const char* reason = ippGetString(attribute, i, nullptr);
            // The keyword "none" means no reason, so it is dropped and a queue with no trouble has
            // an empty list.
            if (reason && std::string(reason) != "none") state.reasons.emplace_back(reason);
        }
    }
    if (ipp_attribute_t* attribute = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT)) {
        if (const char* text = ippGetString(attribute, 0, nullptr)) state.message = text;
    }
    if (ipp_attribute_t* attribute = ippFindAttribute(response.get(), "queued-job-count", IPP_TAG_INTEGER))
        state.jobsWaiting = ippGetInteger(attribute, 0);
    if (ipp_attribute_t* attribute = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        state.acceptingJobs = ippGetBoolean(attribute, 0) != 0;
    answer.queue = std::move(state);
    return answer;
}

} // namespace orva
