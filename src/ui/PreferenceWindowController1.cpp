/*
 * Builds the preference window's rows and turns the page's actions into notifications or
 * callbacks. awakeFromNib reads the window title, creates the progress view, then the five camera
 * rows, then the four folder rows, and finally posts EnableView with doEnable false. Each folder
 * row gets a parameter dictionary from folderParam naming its path, alias, validity and enable
 * keys. The lock, stop-all and quit actions post to the default notification centre, which the
 * rows observe. The hot folder row, kept at the front of folderRows_, takes the sitting-folder
 * chooser and reveal actions, while relaunch and show run callbacks set by the owner.
 */
#include "ui/PreferenceWindowController1.h"

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "ui/OrvaNSView.h"
#include "ui/OrvaProgressView.h"
#include "ui/SelectFolderNSViewController.h"
#include "ui/SwitchToController.h"

namespace orva {

namespace {
// The alias and validity keys are built from the path key with the same suffixes the catalogue
// uses; createWatcher is set only when true and is otherwise absent.
Dictionary folderParam(const char* pathKey, const std::string& enableKey, const char* panelMessage,
                       bool createWatcher) {
    const std::string path = pathKey;
    Dictionary param{{keys::prefFolderNameKey, path},
                     {keys::prefFolderAliasDataKey, path + "AliasData"},
                     {keys::prefFolderNameIsValidKey, path + "AliasDataIsValid"},
                     {keys::prefEnableOptionKey, enableKey},
                     {keys::prefChangePanelMesgKey, panelMessage}};
    if (createWatcher) param.set(keys::createWatcher, true);
    return param;
}
} // namespace

PreferenceWindowController1::PreferenceWindowController1(std::string nibName, AlertBroker& alerts,
                                                         std::shared_ptr<RunLoop> mainLoop)
    : nibName_(std::move(nibName)), alerts_(alerts), mainLoop_(std::move(mainLoop)) {}

// The constructor is private, so instances come only from here, owned by a shared_ptr, which
// shared_from_this in awakeFromNib and ibClickedOnLockIcon requires.
std::shared_ptr<PreferenceWindowController1> PreferenceWindowController1::initWithWindowNibName(
    const std::string& nibName, AlertBroker& alerts, std::shared_ptr<RunLoop> mainLoop) {
    return std::shared_ptr<PreferenceWindowController1>(
        new PreferenceWindowController1(nibName, alerts, std::move(mainLoop)));
}

// Of the four folder rows, only the hot folder's parameters ask for a watcher.
Dictionary PreferenceWindowController1::hotFolderParam() {
    return folderParam(keys::prefSittingFolderPath, keys::prefEnableSittingFolder,
                       "Please Select the Destination Orva Hot Folder", true);
}

Dictionary PreferenceWindowController1::primaryFolderParam() {
    return folderParam(keys::prefDuplicateToFolder1Path, keys::prefEnableDuplicateToFolder1,
                       "Please Select the Primary Destination Folder", false);
}

Dictionary PreferenceWindowController1::secondaryFolderParam() {
    return folderParam(keys::prefDuplicateToFolder2Path, keys::prefEnableDuplicateToFolder2,
                       "Please Select the Secondary Destination Folder", false);
}

Dictionary PreferenceWindowController1::webUploadFolderParam() {
    return folderParam(keys::prefForWebUploadFolderPath, keys::prefEnableForWebUploadFolder,
                       "Please Select the Web Upload Folder", false);
}

// buildFolderRows puts the hot folder first; before awakeFromNib the list is empty and this
// answers null.
std::shared_ptr<OrvaNSView> PreferenceWindowController1::hotFolderRow() const {
    return folderRows_.empty() ? nullptr : folderRows_.front();
}

void PreferenceWindowController1::awakeFromNib() {
    platformLog("Inside %s => %s...", description().c_str(), "awakeFromNib");
    // 1. The window title.
    if (auto info = Bundle::main().objectForInfoDictionaryKey("CFBundleGetInfoString").stringValue())
        windowTitle_ = *info;
    // The progress area first, so it hears the rows and watchers from their start.
    progressView_ = OrvaProgressView::create();
    progressView_->awakeFromNib();
    // 2.-3. The rows.
    buildCameraRows();
    buildFolderRows();
    // 4. The window opens locked.
    NotificationCenter::defaultCenter().post(notes::EnableView, Value(shared_from_this()),
                                             Dictionary{{notes::kDoEnable, false}});
}

void PreferenceWindowController1::buildCameraRows() {
    // The camera rows (SelectFolderNSViewController from "SelectFolderNSView", _viewIndex 1 to 5,
    // each sent setupViewForIndex, which creates and starts its camera watcher) are made here.
    constexpr int wanted = keys::kCameraCount;
    // Indices start at 1 so that each row's index matches the camera number its keys are built
    // with.
    for (int index = 1; index <= wanted; ++index) {
        auto row = SelectFolderNSViewController::create(mainLoop_);
        _myArrayOfViews.push_back(row);
        row->setupViewForIndex(static_cast<std::int16_t>(index));
    }
    if (static_cast<int>(_myArrayOfViews.size()) < wanted) {
        platformLog("%s => %s...BAD - Only created %i out of %i SelectFolderNSViews", description().c_str(),
                    "awakeFromNib", static_cast<int>(_myArrayOfViews.size()), wanted);
    }
}

void PreferenceWindowController1::buildFolderRows() {
    // The hot folder first: its row creates the processing watcher, which must
    // exist before the automatic poll.
    const std::vector<std::pair<std::string, Dictionary>> rows = {
        {"HotFolder", hotFolderParam()},
        {"PrimaryDestination", primaryFolderParam()},
        {"SecondaryDestination", secondaryFolderParam()},
        {"WebUpload", webUploadFolderParam()},
    };
    // Each row is stored before its setup, so folderRows_ keeps the order of the table above.
    for (const auto& [name, param] : rows) {
        auto row = OrvaNSView::create(name, alerts_, mainLoop_);
        folderRows_.push_back(row);
        row->setupWithParam(param);
    }
}

std::optional<std::string> PreferenceWindowController1::ibClickedOnLockIcon(LockState state) {
    // Nothing is posted for the mixed state, and nullopt tells the page to play no sound.
    if (state == LockState::Mixed) {
        platformLog("ibClickedOnLockIcon => NSMixedState");
        return std::nullopt;
    }
    // On posts doEnable true, Off posts false; the answer names the matching lock sound.
    const bool open = state == LockState::On;
    NotificationCenter::defaultCenter().post(notes::EnableView, Value(shared_from_this()),
                                             Dictionary{{notes::kDoEnable, open}});
    return std::string(open ? "lockOpening" : "lockClosing");
}

std::string PreferenceWindowController1::ibStopAllWatcher() {
    // From the initial false, the first click stores true, posts WatcherDoStopAll and answers
    // "Turn On"; the next click reverses each step.
    const bool on = !stopAllSwitchOn_.load();
    stopAllSwitchOn_ = on;
    platformLog("Inside %s => %s...%s", description().c_str(), "ibStopAllWatcher", on ? "stop all" : "start all");
    NotificationCenter::defaultCenter().post(on ? notes::WatcherDoStopAll : notes::WatcherDoStartAll);
    return allWatchersButtonTitle();
}

std::string PreferenceWindowController1::allWatchersButtonTitle() const {
    return stopAllSwitchOn_ ? "Turn On" : "Turn Off";
}

void PreferenceWindowController1::ibDoSpecialQuit() {
    platformLog("Inside %s => %s...", description().c_str(), "ibDoSpecialQuit");
    // Only posts; whatever asks about deleting images is done by the observer of this
    // notification.
    NotificationCenter::defaultCenter().post(notes::doSpecialTerminateNotification);
}

void PreferenceWindowController1::ibRelaunchApp() {
    platformLog("Inside %s => %s...", description().c_str(), "ibRelaunchApp");
    // Does nothing when the application has set no relaunch action.
    if (relaunchAction_) relaunchAction_();
}

void PreferenceWindowController1::ibHandleSwitchToOrvaCommand() {
    platformLog("Inside %s => %s...", description().c_str(), "ibHandleSwitchToOrvaCommand");
    switchToController();
}

// False when no hot folder row exists yet (before awakeFromNib) or when the row itself answers
// false for the path.
bool PreferenceWindowController1::ibSelectSittingFolder(const std::string& chosenPath) {
    auto row = hotFolderRow();
    return row && row->openPanelDidEndNew(chosenPath);
}

void PreferenceWindowController1::ibRevealInFinder() const {
    if (auto row = hotFolderRow()) row->ibRevealInFinder();
}

void PreferenceWindowController1::showWindow() {
    platformLog("Inside %s => %s...", description().c_str(), "showWindow");
    // Does nothing when the owner has set no show action.
    if (showAction_) showAction_();
}

} // namespace orva
