#pragma once
// The progress area's logic: follows "UpdateProgressWindowNotification" and keeps
// what the area shows (status text, busy indicator, image). Until a page shows it,
// every status text also goes to the log, so an operator reading the log sees what
// the station is doing.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

namespace orva {

class OrvaProgressView final : public Object, public std::enable_shared_from_this<OrvaProgressView> {
public:
    struct State {
        std::string text;
        bool animating = false;
        std::string imagePath;
    };

    static std::shared_ptr<OrvaProgressView> create();
    ~OrvaProgressView() override;

    // Observes the progress notification and posts "Just Initialized...".
    void awakeFromNib();
    // Sets each element present in the notification; the others stay as they are.
    void handleNotification_UpdateProgressWindow(const Notification& notification);

    [[nodiscard]] State state() const;
    [[nodiscard]] std::string description() const override { return "<OrvaProgressView>"; }

private:
    OrvaProgressView() = default;

    mutable std::mutex mutex_;
    State state_;
};

} // namespace orva
