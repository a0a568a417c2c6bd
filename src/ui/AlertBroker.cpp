#include "ui/AlertBroker.h"

#include <algorithm>
#include <cctype>

#include "app/NotificationNames.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace orva {

namespace {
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
    if (buttons.empty()) buttons.emplace_back("OK");
    auto pending = std::make_shared<Pending>();
    pending->alert.messageText = messageText;
    pending->alert.informativeText = informativeText;
    pending->alert.buttons = std::move(buttons);
    {
        std::lock_guard lock(mutex_);
        pending->alert.alertID = nextID_++;
        if (stopped_) {
            platformLog("Alert #%llu \"%s\" answered \"%s\" at once: the program is quitting",
                        static_cast<unsigned long long>(pending->alert.alertID), messageText.c_str(),
                        pending->alert.buttons.front().c_str());
            return 0;
        }
        pending_[pending->alert.alertID] = pending;
    }
    const Alert alert = pending->alert;
    platformLog("Alert #%llu waiting for an answer: \"%s\" - \"%s\" buttons: %s",
                static_cast<unsigned long long>(alert.alertID), alert.messageText.c_str(),
                alert.informativeText.c_str(), joined(alert.buttons).c_str());
    changed_.notify_all();
    notifyListeners(alert, std::nullopt);

    int answer = 0;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pending->answer.has_value(); });
        answer = *pending->answer;
        pending_.erase(alert.alertID);
    }
    platformLog("Alert #%llu answered \"%s\"", static_cast<unsigned long long>(alert.alertID),
                alert.buttons[static_cast<std::size_t>(answer)].c_str());
    notifyListeners(alert, answer);
    return answer;
}

bool AlertBroker::answer(std::uint64_t alertID, int buttonIndex) {
    {
        std::lock_guard lock(mutex_);
        auto found = pending_.find(alertID);
        if (found == pending_.end() || found->second->answer) return false;
        if (buttonIndex < 0 || static_cast<std::size_t>(buttonIndex) >= found->second->alert.buttons.size())
            return false;
        found->second->answer = buttonIndex;
    }
    changed_.notify_all();
    return true;
}

bool AlertBroker::answer(std::uint64_t alertID, const std::string& buttonTitle) {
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
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& [id, pending] : pending_)
            if (!pending->answer) pending->answer = 0;
    }
    changed_.notify_all();
}

std::vector<Alert> AlertBroker::pendingAlerts() const {
    std::lock_guard lock(mutex_);
    std::vector<Alert> alerts;
    for (const auto& [id, pending] : pending_)
        if (!pending->answer) alerts.push_back(pending->alert);
    return alerts;
}

std::optional<Alert> AlertBroker::waitForPendingAlert(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Alert> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& [id, pending] : pending_) {
            if (!pending->answer) {
                found = pending->alert;
                return true;
            }
        }
        return false;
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
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(listenersMutex_);
        for (const auto& [token, listener] : listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) (*listener)(alert, answer);
}

void AlertBroker::connectTo(DistributedNotificationCenter& center) {
    addListener([&center](const Alert& alert, std::optional<int> answer) {
        if (answer) return;
        center.postNotificationName(notes::OrvaAlert, {}, alert.asDictionary());
    });
    center.addObserver(
        notes::OrvaAlertAnswer,
        [this](const Notification& notification) {
            const Value& id = notification.info("alertID");
            const Value& button = notification.info("button");
            if (!id.isNumber() && !id.isString()) return;
            std::uint64_t alertID = static_cast<std::uint64_t>(id.integerValue());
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
