/*
 * Keeps alerts waiting in an id-ordered map until one of the `answer` overloads, `withdrawAlert`
 * or shutdown takes them out, so each alert is finished at most once. `showAlert` assigns ids and
 * files alerts, and `runModalAlert` builds on it by blocking on a condition variable until the
 * completion fires. Two mutexes are used: `mutex_` guards the pending map, the id counter and the
 * stop flag, and `listenersMutex_` guards the listener map. Listeners and completions always run
 * with neither mutex held, so they may call back into the broker. `connectTo` links the listener
 * side and the answer side to a distributed notification center.
 */
#include "ui/AlertBroker.h"

#include <algorithm>
#include <cctype>

#include "app/NotificationNames.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace orva {

namespace {
// Quotes each title and separates them with commas for the log, e.g. {"OK", "Cancel"} gives "OK",
// "Cancel" with the quotes; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& buttons) {
    std::string text;
    for (const auto& button : buttons) text += (text.empty() ? "\"" : ", \"") + button + "\"";
    return text;
}
} // namespace

Dictionary Alert::asDictionary() const {
    Array titles;
    for (const auto& button : buttons) titles.emplace_back(button);
    return Dictionary{{"alertID", static_cast<long long>(alertID)},
                      {"messageText", messageText},
                      {"informativeText", informativeText},
                      {"buttons", titles}};
}

AlertBroker& AlertBroker::shared() {
    static AlertBroker broker;
    return broker;
}

int AlertBroker::runModalAlert(const std::string& messageText, const std::string& informativeText,
                               std::vector<std::string> buttons) {
    // The waiter is shared with the completion so that its mutex and answer stay valid wherever
    // the completion runs.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<int> answer;
    };
    auto waiter = std::make_shared<Waiter>();
    // If the broker is already stopped, showAlert runs this completion before returning. The wait
    // below then finds the answer already set and returns 0 at once.
    showAlert(messageText, informativeText, std::move(buttons), [waiter](int answer) {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->answer = answer;
        }
        waiter->answered.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    waiter->answered.wait(lock, [&] { return waiter->answer.has_value(); });
    return *waiter->answer;
}

// The id is taken under the lock even when stopped, so ids stay unique and increasing. A stopped
// broker never files the alert or tells listeners; it only logs and calls the completion with 0.
std::uint64_t AlertBroker::showAlert(const std::string& messageText, const std::string& informativeText,
                                     std::vector<std::string> buttons, Completion completion) {
    // Guarantees a button 0, so `front()` and the default answer 0 are always valid indices.
    if (buttons.empty()) buttons.emplace_back("OK");
    auto pending = std::make_shared<Pending>();
    pending->alert.messageText = messageText;
    pending->alert.informativeText = informativeText;
    pending->alert.buttons = std::move(buttons);
    pending->completion = std::move(completion);
    bool answeredAtOnce = false;
    {
        std::lock_guard lock(mutex_);
        pending->alert.alertID = nextID_++;
        answeredAtOnce = stopped_;
        if (!stopped_) pending_[pending->alert.alertID] = pending;
    }
    const Alert& alert = pending->alert;
    if (answeredAtOnce) {
        platformLog("Alert #%llu \"%s\" answered \"%s\" at once: the program is quitting",
                    static_cast<unsigned long long>(alert.alertID), messageText.c_str(), alert.buttons.front().c_str());
        if (pending->completion) pending->completion(0);
        return alert.alertID;
    }
    platformLog("Alert #%llu waiting for an answer: \"%s\" - \"%s\" buttons: %s",
                static_cast<unsigned long long>(alert.alertID), alert.messageText.c_str(),
                alert.informativeText.c_str(), joined(alert.buttons).c_str());
    // Wakes any waitForPendingAlert caller now that pending_ has a new entry.
    changed_.notify_all();
    notifyListeners(alert, std::nullopt);
    return alert.alertID;
}

bool AlertBroker::isPending(std::uint64_t alertID) const {
    std::lock_guard lock(mutex_);
    return pending_.contains(alertID);
}

// Runs outside `mutex_`. The answer must already be a valid index; both callers ensure this.
void AlertBroker::finish(const Pending& pending, int answer) {
    platformLog("Alert #%llu answered \"%s\"", static_cast<unsigned long long>(pending.alert.alertID),
                pending.alert.buttons[static_cast<std::size_t>(answer)].c_str());
    notifyListeners(pending.alert, answer);
    if (pending.completion) pending.completion(answer);
}

bool AlertBroker::answer(std::uint64_t alertID, int buttonIndex) {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        // Lookup and erase happen under one lock, so when two threads answer the same alert, only
        // one gets true and runs finish.
        auto found = pending_.find(alertID);
        if (found == pending_.end()) return false;
        // An out-of-range index leaves the alert pending.
        if (buttonIndex < 0 || static_cast<std::size_t>(buttonIndex) >= found->second->alert.buttons.size())
            return false;
        pending = found->second;
        pending_.erase(found);
    }
    changed_.notify_all();
    finish(*pending, buttonIndex);
    return true;
}

bool AlertBroker::answer(std::uint64_t alertID, const std::string& buttonTitle) {
    // The index is only looked up here; the alert is taken in the index overload under a second
    // lock. If it is answered in between, that call returns false. If several titles match, the
    // last one wins.
    std::optional<int> index;
    {
        std::lock_guard lock(mutex_);
        auto found = pending_.find(alertID);
        if (found == pending_.end()) return false;
        const auto& buttons = found->second->alert.buttons;
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (equalsIgnoringCase(buttons[i], buttonTitle)) index = static_cast<int>(i);
    }
    return index && answer(alertID, *index);
}

void AlertBroker::answerAllWithDefaultAndStop() {
    std::map<std::uint64_t, std::shared_ptr<Pending>> waiting;
    {
        // Setting stopped_ in the same lock as the swap means no alert can slip in between. Each
        // alert filed before this is finished, and each one shown after is answered at once.
        std::lock_guard lock(mutex_);
        stopped_ = true;
        waiting.swap(pending_);
    }
    changed_.notify_all();
    // Alerts are finished in ascending id order, each with its default button.
    for (const auto& [id, pending] : waiting) finish(*pending, 0);
}

std::vector<Alert> AlertBroker::pendingAlerts() const {
    std::lock_guard lock(mutex_);
    std::vector<Alert> alerts;
    for (const auto& [id, pending] : pending_) alerts.push_back(pending->alert);
    return alerts;
}

std::optional<Alert> AlertBroker::waitForPendingAlert(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Alert> found;
    // The predicate is checked before any waiting. On timeout with nothing pending, the result is
    // empty; otherwise it is the oldest (lowest id) pending alert.
    changed_.wait_for(lock, timeout, [&] {
        if (pending_.empty()) return false;
        found = pending_.begin()->second->alert;
        return true;
    });
    return found;
}

AlertBroker::Token AlertBroker::addListener(Listener listener) {
    std::lock_guard lock(listenersMutex_);
    Token token = nextToken_++;
    listeners_[token] = std::make_shared<Listener>(std::move(listener));
    return token;
}

void AlertBroker::removeListener(Token token) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(token);
}

void AlertBroker::notifyListeners(const Alert& alert, std::optional<int> answer) {
    // The listeners are copied under the lock and called outside it, so a listener can add or
    // remove listeners without deadlock. A listener removed during a notification may still be
    // called that once.
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(listenersMutex_);
        for (const auto& [token, listener] : listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) (*listener)(alert, answer);
}

void AlertBroker::connectTo(DistributedNotificationCenter& center) {
    // The listener holds `center` by reference, so the center must outlive this broker's
    // listeners.
    addListener([&center](const Alert& alert, std::optional<int> answer) {
        if (!answer) {
            center.postNotificationName(notes::OrvaAlert, {}, alert.asDictionary());
            return;
        }
        center.postNotificationName(notes::OrvaAlertClosed, {},
                                    Dictionary{{"alertID", static_cast<long long>(alert.alertID)},
                                               {"button", alert.buttons[static_cast<std::size_t>(*answer)]}});
    });
    center.addObserver(
        notes::OrvaAlertAnswer,
        [this](const Notification& notification) {
            const Value& id = notification.info("alertID");
            const Value& button = notification.info("button");
            // A string id is accepted too and converted by integerValue.
            if (!id.isNumber() && !id.isString()) return;
            std::uint64_t alertID = static_cast<std::uint64_t>(id.integerValue());
            // A non-empty string that does not start with a digit is taken as a title ("Close").
            // Anything else, such as "1" or the number 1, is taken as an index.
            bool taken = button.asString() && !button.asString()->empty() &&
                                 !std::isdigit(static_cast<unsigned char>(button.asString()->front()))
                             ? answer(alertID, *button.asString())
                             : answer(alertID, static_cast<int>(button.integerValue()));
            if (!taken)
                platformLog("Ignoring answer %s for alert #%llu: no such alert or button",
                            button.description().c_str(), static_cast<unsigned long long>(alertID));
        },
        DistributedNotificationCenter::Delivery::Immediately);
}

} // namespace orva
