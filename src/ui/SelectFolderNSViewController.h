#pragma once
// One camera row of the preference window: its controls are bound to camera N's
// keys, it owns camera N's watcher for the life of the window, and it shows
// whether that watcher runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

class WatcherNSObject;

class SelectFolderNSViewController final : public Object,
                                           public std::enable_shared_from_this<SelectFolderNSViewController> {
public:
    // A control bound to a preference ("values.<key>" of the defaults controller).
    struct Binding {
        std::string key;
        std::string toolTip;
        std::string title;
        bool enabled = true;  // a display-only control is never enabled for the user
    };
    struct Bindings {
        Binding pathField;       // prefCameraFolder%iPath
        Binding validCheckbox;   // prefCameraFolder%iPathAliasDataIsValid (display only)
        Binding startingNumber;  // prefStartingNoCamera%i
        Binding enableCheckbox;  // prefCameraFolder%iPathEnable, "Enable Hot Folder %i"
    };

    // The loop stands for the main thread of the watcher the row creates.
    static std::shared_ptr<SelectFolderNSViewController> create(std::shared_ptr<RunLoop> mainLoop = RunLoop::main());
    ~SelectFolderNSViewController() override;

    // Binds the controls to camera N's keys, then creates and starts camera N's watcher.
    void setupViewForIndex(std::int16_t index);
    // The enable box was clicked: start or stop this camera by its new state.
    void ibToggleEnableButton();
    // The folder chooser ended with OK on this path: path, validity and alias record stored.
    void selectCameraFolder(const std::string& chosenPath);
    void ibRevealInFinder();

    void handleWatcherStartedNotification(const Notification& notification);
    void handleWatcherStoppedNotification(const Notification& notification);
    void handleWatcherStoppedAllNotification(const Notification& notification);
    void handleEnableViewNotification(const Notification& notification);

    [[nodiscard]] std::int16_t _viewIndex() const { return viewIndex_; }
    [[nodiscard]] std::shared_ptr<WatcherNSObject> _watcherObj() const { return watcherObj_; }
    [[nodiscard]] const Bindings& bindings() const { return bindings_; }
    // The busy indicator turns while the camera's folder watcher runs.
    [[nodiscard]] bool busyIndicatorAnimating() const { return busy_.load(); }
    // The lock state: controls (except display-only ones) follow "EnableView".
    [[nodiscard]] bool controlsEnabled() const { return controlsEnabled_.load(); }
    // "Please Select the Camera %i Folder": the chooser's message for this row.
    [[nodiscard]] std::string chooserMessage() const;
    [[nodiscard]] std::string description() const override;

private:
    explicit SelectFolderNSViewController(std::shared_ptr<RunLoop> mainLoop);
    // Whether a notification's "watcherObj" is a watcher of this row's camera.
    [[nodiscard]] bool isForThisCamera(const Notification& notification) const;

    std::shared_ptr<RunLoop> mainLoop_;
    std::int16_t viewIndex_ = 0;
    Bindings bindings_;
    std::shared_ptr<WatcherNSObject> watcherObj_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> controlsEnabled_{true};
    bool observersRegistered_ = false;
};

} // namespace orva
