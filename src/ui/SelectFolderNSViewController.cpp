/*
 * Runs one camera row of the preference window. setupViewForIndex records the camera number, binds
 * the four controls to that camera's keys, registers once for watcher and lock notifications, and
 * creates and sets up the camera's watcher. The handlers update the atomic busy and
 * controls-enabled flags, filtering watcher notifications by the watcher's index. User actions
 * either write the chosen folder into the defaults or post a start or stop carrying the camera
 * index. The destructor removes every observer this row owns.
 */
#include "ui/SelectFolderNSViewController.h"

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/MyAliasKit.h"
#include "support/ScriptRunner.h"
#include "watch/WatcherNSObject.h"

namespace orva {

SelectFolderNSViewController::SelectFolderNSViewController(std::shared_ptr<RunLoop> mainLoop)
    : mainLoop_(std::move(mainLoop)) {}

std::shared_ptr<SelectFolderNSViewController> SelectFolderNSViewController::create(std::shared_ptr<RunLoop> mainLoop) {
    return std::shared_ptr<SelectFolderNSViewController>(new SelectFolderNSViewController(std::move(mainLoop)));
}

SelectFolderNSViewController::~SelectFolderNSViewController() {
    // Removes this row's observers so the centre stops calling handlers through the raw pointer
    // captured in setupViewForIndex.
    NotificationCenter::defaultCenter().removeObserversOwnedBy(this);
}

std::string SelectFolderNSViewController::description() const {
    return "<SelectFolderNSViewController " + std::to_string(viewIndex_) + ">";
}

std::string SelectFolderNSViewController::chooserMessage() const {
    return "Please Select the Camera " + std::to_string(viewIndex_) + " Folder";
}

void SelectFolderNSViewController::setupViewForIndex(std::int16_t index) {
    viewIndex_ = index;
    platformLog("Inside %s => %s...", description().c_str(), "setupViewForIndex");
    const int camera = index;
    const std::string number = std::to_string(camera);
    // Each binding holds key, tool tip, title and enabled; the validity box below is the only one
    // built with enabled false, as a display-only control.
    bindings_.pathField = {keys::prefCameraFolderPath(camera), "Hot Folder Path " + number, "", true};
    bindings_.validCheckbox = {keys::prefCameraFolderPathAliasDataIsValid(camera),
                               "If ON, Path Exists and is Valid. Otherwise, Path is Missing or Invalid.", "", false};
    bindings_.startingNumber = {keys::prefStartingNoCamera(camera), "", "", true};
    bindings_.enableCheckbox = {keys::prefCameraFolderPathEnable(camera), "", "Enable Hot Folder " + number, true};

    // Guards against a second registration, which would run each handler twice per notification.
    if (!observersRegistered_) {
        observersRegistered_ = true;
        auto& center = NotificationCenter::defaultCenter();
        // shared_from_this needs the row to be owned by a shared_ptr, as create ensures; it is
        // passed to the centre as the owner.
        auto self = shared_from_this();
        // The centre keeps the owner alive while it delivers, so the raw pointer is safe.
        SelectFolderNSViewController* raw = this;
        const std::pair<const char*, void (SelectFolderNSViewController::*)(const Notification&)> table[] = {
            {notes::WatcherDidStart, &SelectFolderNSViewController::handleWatcherStartedNotification},
            {notes::WatcherDidStop, &SelectFolderNSViewController::handleWatcherStoppedNotification},
            {notes::WatcherDidStopAll, &SelectFolderNSViewController::handleWatcherStoppedAllNotification},
            {notes::EnableView, &SelectFolderNSViewController::handleEnableViewNotification},
        };
        for (const auto& [name, handler] : table)
            center.addObserver(self, name, [raw, handler](const Notification& n) { (raw->*handler)(n); });
    }

    // The camera watcher lives as long as the row.
    if (!watcherObj_) {
        // The watcher takes its clock and main loop from the loop given at creation, and its
        // observers are set before setupWatcher runs.
        watcherObj_ = WatcherNSObject::init();
        watcherObj_->set_index(index);
        watcherObj_->setClock(mainLoop_->clock());
        watcherObj_->setMainRunLoop(mainLoop_);
        watcherObj_->setupObservers();
    }
    // Runs on every call, including when the watcher already existed.
    watcherObj_->setupWatcher();
}

void SelectFolderNSViewController::ibToggleEnableButton() {
    // Reads the enable state from the defaults; camera 3 enabled posts WatcherDoStart with index
    // 3, disabled posts WatcherDoStop.
    const bool enabled = UserDefaults::standard().boolForKey(keys::prefCameraFolderPathEnable(viewIndex_));
    platformLog("Inside %s => %s...enabled = %s", description().c_str(), "ibToggleEnableButton",
                enabled ? "YES" : "NO");
    NotificationCenter::defaultCenter().post(enabled ? notes::WatcherDoStart : notes::WatcherDoStop, Value(),
                                             Dictionary{{notes::kIndex, static_cast<int>(viewIndex_)}});
}

void SelectFolderNSViewController::selectCameraFolder(const std::string& chosenPath) {
    platformLog("Inside %s => %s...%s", description().c_str(), "selectCameraFolder", chosenPath.c_str());
    // An empty path stores nothing.
    if (chosenPath.empty()) return;
    auto& defaults = UserDefaults::standard();
    defaults.setString(chosenPath, keys::prefCameraFolderPath(viewIndex_));
    // The path is marked valid and its alias record saved under this camera's keys.
    defaults.setBool(true, keys::prefCameraFolderPathAliasDataIsValid(viewIndex_));
    MyAliasKit::savePath(chosenPath, keys::prefCameraFolderPathAliasData(viewIndex_));
}

void SelectFolderNSViewController::ibRevealInFinder() {
    auto path = UserDefaults::standard().stringForKey(keys::prefCameraFolderPath(viewIndex_));
    // With no stored path, an empty string is revealed.
    revealItemInFinder(path.value_or(""));
}

bool SelectFolderNSViewController::isForThisCamera(const Notification& notification) const {
    auto watcher = notification.info(notes::kWatcherObj).asObjectOf<WatcherNSObject>();
    // False when the notification carries no watcher of this type or one for another camera.
    return watcher && watcher->_index() == viewIndex_;
}

void SelectFolderNSViewController::handleWatcherStartedNotification(const Notification& notification) {
    if (isForThisCamera(notification)) busy_ = true;
}

void SelectFolderNSViewController::handleWatcherStoppedNotification(const Notification& notification) {
    if (isForThisCamera(notification)) busy_ = false;
}

// Stop-all clears the indicator whatever camera the row has.
void SelectFolderNSViewController::handleWatcherStoppedAllNotification(const Notification&) { busy_ = false; }

void SelectFolderNSViewController::handleEnableViewNotification(const Notification& notification) {
    const Value& doEnable = notification.info(notes::kDoEnable);
    // Only a numeric doEnable is read; anything else leaves the lock state unchanged.
    if (!doEnable.isNumber()) return;
    controlsEnabled_ = doEnable.boolValue();
}

} // namespace orva
