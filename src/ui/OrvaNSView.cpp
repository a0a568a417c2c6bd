/*
 * Drives one folder-setting row from a parameter dictionary whose entries name the preference keys
 * it uses. setupWithParam binds the path, validity and enable keys and tracks the validity key
 * through preference change notifications. It shows an unanswered alert for an unusable enabled
 * folder and may start the single processing watcher. The folder actions later read and write
 * those same named keys. Rows must be made through create, because setup uses shared_from_this.
 */
#include "ui/OrvaNSView.h"

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/MyAliasKit.h"
#include "support/ScriptRunner.h"
#include "support/SystemBeep.h"
#include "ui/AlertBroker.h"

namespace orva {

OrvaNSView::OrvaNSView(std::string name, AlertBroker& alerts, std::shared_ptr<RunLoop> mainLoop)
    : name_(std::move(name)), alerts_(alerts), mainLoop_(std::move(mainLoop)) {}

std::shared_ptr<OrvaNSView> OrvaNSView::create(std::string name, AlertBroker& alerts,
                                               std::shared_ptr<RunLoop> mainLoop) {
    // Plain `new` allows the private constructor. The shared_ptr owner makes shared_from_this in
    // setupWithParam valid.
    return std::shared_ptr<OrvaNSView>(new OrvaNSView(std::move(name), alerts, std::move(mainLoop)));
}

OrvaNSView::~OrvaNSView() {
    // Removes the validity observer.
    if (validityObserver_) NotificationCenter::defaultCenter().removeObserver(*validityObserver_);
}

std::optional<std::string> OrvaNSView::entry(const char* key) const {
    const std::string* value = param_.get(key).asString();
    // An empty string counts as absent, like a missing or non-string entry.
    if (!value || value->empty()) return std::nullopt;
    return *value;
}

// Maps the key name, not the path, to a label. A key it does not recognise gets "Undefined
// Folder", and no key gets "Undefined Path".
std::string OrvaNSView::labelForPathKey(const std::optional<std::string>& pathKey) {
    if (!pathKey) return "Undefined Path";
    if (*pathKey == keys::prefSittingFolderPath) return "Hot Folder";
    if (*pathKey == keys::prefDuplicateToFolder1Path) return "Primary Destination Folder";
    if (*pathKey == keys::prefDuplicateToFolder2Path) return "Secondary Destination Folder";
    if (*pathKey == keys::prefForWebUploadFolderPath) return "Web Upload Folder";
    return "Undefined Folder";
}

void OrvaNSView::setupWithParam(const std::optional<Dictionary>& param) {
    platformLog("Inside %s => %s...", description().c_str(), "setupWithParam");
    auto& defaults = UserDefaults::standard();
    // 1. The row's own copy.
    param_ = param.value_or(Dictionary{});

    // 2. Bind the controls to the keys the dictionary names.
    const auto pathKey = entry(keys::prefFolderNameKey);
    const auto validKey = entry(keys::prefFolderNameIsValidKey);
    const auto enableKey = entry(keys::prefEnableOptionKey);
    bindings_ = Bindings{pathKey, validKey, enableKey};
    if (validKey) {
        validShown_ = defaults.boolForKey(*validKey);
        // Setting up again replaces the previous observer instead of adding a second one.
        if (validityObserver_) NotificationCenter::defaultCenter().removeObserver(*validityObserver_);
        // The observer holds only a weak pointer, so it does not keep the row alive, and it does
        // nothing after the row is gone.
        std::weak_ptr<OrvaNSView> weak = shared_from_this();
        validityObserver_ = NotificationCenter::defaultCenter().addObserver(
            shared_from_this(), UserDefaults::kDidChangeNotification,
            [weak, key = *validKey](const Notification& notification) {
                auto self = weak.lock();
                // Preference changes for any other key are ignored.
                if (!self || notification.info("key") != Value(key)) return;
                self->validShown_ = UserDefaults::standard().boolForKey(key);
            });
    }

    // 3. A folder that cannot be reached is shown once, when the row is set up. The
    // row goes on at once: the station must not wait for someone to close it.
    if (!validateFolderPrefWithParam(param_) && enableKey && defaults.boolForKey(*enableKey)) {
        const std::string label = labelForPathKey(pathKey);
        const auto storedPath = pathKey ? defaults.stringForKey(*pathKey) : std::nullopt;
        const std::string informative =
            storedPath && !storedPath->empty()
                ? "Unable to mount the path at:\n\"" + *storedPath +
                      "\"\n\nPlease Check That the Physical Mac is Powered Up and on the same Network.\nOR\nPlease to "
                      "make sure path does still exist.\n\n"
                : "\n\nPlease Select the " + label + "...\n\n";
        alerts_.showAlert("FAILED to MOUNT Volume Path for:\n[" + label + "]", informative, {"Close"});
    }

    // 4. The hot folder's row owns the processing watcher.
    if (param_.get(keys::createWatcher).boolValue() && !watcherObj_) {
        watcherObj_ = WatcherNSObjectNew::initWithParam(param_, mainLoop_->clock());
        // The run loop is handed to the watcher before its observers and watch are set up.
        watcherObj_->setMainRunLoop(mainLoop_);
        watcherObj_->setupObservers();
        watcherObj_->setupWatcher();
    }
}

void OrvaNSView::ibClearSelectedFolder() {
    platformLog("Inside %s => %s...", description().c_str(), "ibClearSelectedFolder");
    auto& defaults = UserDefaults::standard();
    // Clears the path and alias and marks the folder invalid, for whichever of these keys the row
    // names.
    if (auto key = entry(keys::prefFolderNameKey)) defaults.removeObjectForKey(*key);
    if (auto key = entry(keys::prefFolderNameIsValidKey)) defaults.setBool(false, *key);
    if (auto key = entry(keys::prefFolderAliasDataKey)) defaults.removeObjectForKey(*key);
}

std::optional<std::string> OrvaNSView::ibChangeFolderButton() const {
    auto message = entry(keys::prefChangePanelMesgKey);
    // All four keys must be present. openPanelDidEndNew relies on this check before it
    // dereferences their entries.
    if (!message || !entry(keys::prefFolderNameKey) || !entry(keys::prefFolderAliasDataKey) ||
        !entry(keys::prefFolderNameIsValidKey)) {
        platformLog("Inside %s => %s...the row's parameters name no chooser", description().c_str(),
                    "ibChangeFolderButton");
        systemBeep();
        return std::nullopt;
    }
    return message;
}

bool OrvaNSView::openPanelDidEndNew(const std::string& chosenPath) {
    platformLog("Inside %s => %s...%s", description().c_str(), "openPanelDidEndNew", chosenPath.c_str());
    // An empty choice or a row without the four keys changes nothing. In the second case the check
    // also beeps.
    if (chosenPath.empty() || !ibChangeFolderButton()) return false;
    auto& defaults = UserDefaults::standard();
    defaults.setString(chosenPath, *entry(keys::prefFolderNameKey));
    defaults.setBool(true, *entry(keys::prefFolderNameIsValidKey));
    MyAliasKit::savePath(chosenPath, *entry(keys::prefFolderAliasDataKey));
    return true;
}

void OrvaNSView::ibToggleEnableButton() {
    platformLog("Inside %s => %s...", description().c_str(), "ibToggleEnableButton");
    // Starting again reads the enable key: on, it watches; off, it only stops.
    if (watcherObj_) watcherObj_->setupWatcher();
}

// Uses the path key bound at the last setup. With no binding or no stored path, an empty string is
// passed.
void OrvaNSView::ibRevealInFinder() const {
    // The key the path field is bound to names the folder.
    const auto pathKey = bindings_.pathField;
    revealItemInFinder(pathKey ? UserDefaults::standard().stringForKey(*pathKey).value_or("") : "");
}

} // namespace orva
