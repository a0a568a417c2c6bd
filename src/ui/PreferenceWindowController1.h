#pragma once
// The preference window's controller: builds the camera rows and the folder
// rows (hot folder, primary, secondary, web upload) and opens locked. The
// window itself is the web page; this object is its logic.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

class AlertBroker;
class OrvaNSView;
class OrvaProgressView;
class SelectFolderNSViewController;

class PreferenceWindowController1 final : public Object,
                                          public std::enable_shared_from_this<PreferenceWindowController1> {
public:
    // The loop stands for the main thread of the watchers the rows create.
    static std::shared_ptr<PreferenceWindowController1> initWithWindowNibName(
        const std::string& nibName, AlertBroker& alerts, std::shared_ptr<RunLoop> mainLoop = RunLoop::main());

    // Builds every row, then posts "EnableView" (doEnable NO): the window opens locked.
    void awakeFromNib();
    // Brings the window (the page) forward through the action its owner gives.
    void showWindow();
    void setShowAction(std::function<void()> action) { showAction_ = std::move(action); }

    // --- window actions (the page calls them on the main thread) ---
    enum class LockState { Off, On, Mixed };
    // Opens (On) or closes (Off) every row's controls through "EnableView" and
    // answers the lock sound to play; the mixed state only logs.
    std::optional<std::string> ibClickedOnLockIcon(LockState state);
    // The start/stop-all switch was clicked: it flips and starts or stops every
    // watcher; answers its new title ("Turn Off" while they run, "Turn On" after).
    std::string ibStopAllWatcher();
    [[nodiscard]] std::string allWatchersButtonTitle() const;
    // The quit that first asks whether to delete every image.
    void ibDoSpecialQuit();
    // Quits and starts again through the relaunch action the application gives.
    void ibRelaunchApp();
    void setRelaunchAction(std::function<void()> action) { relaunchAction_ = std::move(action); }
    // Brings the controlling application forward, as far as this system allows.
    void ibHandleSwitchToOrvaCommand();
    // The hot folder's chooser ended with OK on this path.
    bool ibSelectSittingFolder(const std::string& chosenPath);
    void ibRevealInFinder() const;

    // The folder parameter dictionaries of the four folder rows.
    [[nodiscard]] static Dictionary hotFolderParam();
    [[nodiscard]] static Dictionary primaryFolderParam();
    [[nodiscard]] static Dictionary secondaryFolderParam();
    [[nodiscard]] static Dictionary webUploadFolderParam();

    // The five camera rows, _viewIndex 1 to 5.
    std::vector<std::shared_ptr<SelectFolderNSViewController>> _myArrayOfViews;

    [[nodiscard]] const std::vector<std::shared_ptr<OrvaNSView>>& folderRows() const { return folderRows_; }
    [[nodiscard]] std::shared_ptr<OrvaNSView> hotFolderRow() const;
    [[nodiscard]] const std::shared_ptr<OrvaProgressView>& progressView() const { return progressView_; }
    [[nodiscard]] const std::string& windowTitle() const { return windowTitle_; }
    [[nodiscard]] const std::string& nibName() const { return nibName_; }
    [[nodiscard]] std::string description() const override { return "<PreferenceWindowController1>"; }

private:
    PreferenceWindowController1(std::string nibName, AlertBroker& alerts, std::shared_ptr<RunLoop> mainLoop);
    // Creates the camera rows into _myArrayOfViews and sets each up for its index.
    void buildCameraRows();
    void buildFolderRows();

    std::string nibName_;
    AlertBroker& alerts_;
    std::shared_ptr<RunLoop> mainLoop_;
    std::string windowTitle_;
    std::vector<std::shared_ptr<OrvaNSView>> folderRows_;
    std::shared_ptr<OrvaProgressView> progressView_;
    std::function<void()> relaunchAction_;
    std::function<void()> showAction_;
    // The start/stop-all switch: off (titled "Turn Off") while the watchers run.
    std::atomic<bool> stopAllSwitchOn_{false};
};

} // namespace orva
