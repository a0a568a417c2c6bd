#pragma once
// Alerts without a window system: an alert is held here until someone answers
// it. A caller either waits for the answer, as a modal alert would
// (runModalAlert), or goes on and is told the answer later (showAlert): the
// station must not stand still while nobody is there to answer. Answers come
// through this interface: the preference page, the distributed command peer
// ("OrvaAlertAnswer") and tests.
// At shutdown every waiting alert is answered with its default (first) button,
// which is always the harmless choice.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace orva {

class DistributedNotificationCenter;

struct Alert {
    std::uint64_t alertID = 0;
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // the first is the default button
    [[nodiscard]] Dictionary asDictionary() const;
};

class AlertBroker {
public:
    using Listener = std::function<void(const Alert& alert, std::optional<int> answer)>;
    using Completion = std::function<void(int answer)>;
    using Token = std::uint64_t;

    static AlertBroker& shared();
    AlertBroker() = default;
    AlertBroker(const AlertBroker&) = delete;
    AlertBroker& operator=(const AlertBroker&) = delete;

    // Holds the alert and blocks until it is answered; answers the index of the
    // chosen button (0 = the default). An alert without buttons gets "OK".
    int runModalAlert(const std::string& messageText, const std::string& informativeText,
                      std::vector<std::string> buttons);
    // Holds the alert and returns at once with its id; `completion` (if any) runs
    // with the chosen button's index on the thread that answers it.
    std::uint64_t showAlert(const std::string& messageText, const std::string& informativeText,
                            std::vector<std::string> buttons, Completion completion = {});
    // Whether the alert still waits for its answer.
    [[nodiscard]] bool isPending(std::uint64_t alertID) const;
    // The condition a shown alert told of has passed (a disk has room again, a
    // printer was resumed): it is answered with its default button.
    void withdrawAlert(std::uint64_t alertID) { (void)answer(alertID, 0); }

    // False when no such alert waits or the button does not exist.
    bool answer(std::uint64_t alertID, int buttonIndex);
    // The button by its title, compared case-insensitively.
    bool answer(std::uint64_t alertID, const std::string& buttonTitle);
    // Answers every waiting alert, and every later one at once, with its default
    // button: the program is going away and nobody is left to ask.
    void answerAllWithDefaultAndStop();

    [[nodiscard]] std::vector<Alert> pendingAlerts() const;
    // Bounded wait for an alert to be pending (tests, peers).
    std::optional<Alert> waitForPendingAlert(std::chrono::milliseconds timeout);

    // Told of every alert when it appears (answer empty) and when it is answered.
    Token addListener(Listener listener);
    void removeListener(Token token);

    // Announces alerts as "OrvaAlert" distributed notifications (and their end as
    // "OrvaAlertClosed") and takes answers
    // from "OrvaAlertAnswer" { "alertID" = number, "button" = title or index },
    // heard on the bus thread so that an alert blocking the main thread can be answered.
    void connectTo(DistributedNotificationCenter& center);

private:
    struct Pending {
        Alert alert;
        Completion completion;
    };
    // Logs the answer, tells the listeners and the caller.
    void finish(const Pending& pending, int answer);
    void notifyListeners(const Alert& alert, std::optional<int> answer);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
    std::uint64_t nextID_ = 1;
    bool stopped_ = false;
    std::mutex listenersMutex_;
    std::map<Token, std::shared_ptr<Listener>> listeners_;
    Token nextToken_ = 1;
};

} // namespace orva
