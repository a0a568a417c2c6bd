#pragma once
// One folder-setting row of the preference window (the hot folder or a
// destination). Its controls are bound to the preference keys named by its
// folder parameter dictionary; the hot folder's row also creates the
// processing watcher.
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

class AlertBroker;
class WatcherNSObjectNew;

class OrvaNSView final : public Object, public std::enable_shared_from_this<OrvaNSView> {
public:
    // The preference keys the row's controls are bound to ("values.<key>" of the
    // defaults controller); a control whose key is missing stays unbound.
    struct Bindings {
        std::optional<std::string> pathField;      // the folder's path
        std::optional<std::string> validCheckbox;  // path exists and is valid (display only)
        std::optional<std::string> enableCheckbox; // the folder is used
    };

    // The loop stands for the main thread of the watcher the row may create.
    static std::shared_ptr<OrvaNSView> create(std::string name, AlertBroker& alerts,
                                              std::shared_ptr<RunLoop> mainLoop = RunLoop::main());
    ~OrvaNSView() override;

    void setupWithParam(const std::optional<Dictionary>& param);
    // Forgets the chosen folder: path and alias gone, validity NO.
    void ibClearSelectedFolder();
    // The chooser's message, or nothing (with a beep) when the row's dictionary
    // lacks the message, the path, the alias or the validity key: no chooser then.
    [[nodiscard]] std::optional<std::string> ibChangeFolderButton() const;
    // The folder chooser ended with OK on this path: path, validity YES and alias
    // record stored. False (and nothing stored) when the row cannot choose.
    bool openPanelDidEndNew(const std::string& chosenPath);
    void ibRevealInFinder() const;
    // The enable box changed: the row's processing watcher (if any) watches or stops by it.
    void ibToggleEnableButton();

    [[nodiscard]] const std::string& _name() const { return name_; }
    [[nodiscard]] const Dictionary& _param() const { return param_; }
    [[nodiscard]] std::shared_ptr<WatcherNSObjectNew> _watcherObj() const { return watcherObj_; }
    [[nodiscard]] const Bindings& bindings() const { return bindings_; }
    // The validity box only shows; it is never enabled for the user.
    [[nodiscard]] bool validCheckboxEnabled() const { return false; }
    // What the validity box shows now (follows its preference).
    [[nodiscard]] bool validCheckboxState() const { return validShown_; }
    [[nodiscard]] std::string description() const override { return "<OrvaNSView " + name_ + ">"; }

    // "Hot Folder", "Primary Destination Folder", ...: the label of a folder's path key.
    [[nodiscard]] static std::string labelForPathKey(const std::optional<std::string>& pathKey);

private:
    OrvaNSView(std::string name, AlertBroker& alerts, std::shared_ptr<RunLoop> mainLoop);
    [[nodiscard]] std::optional<std::string> entry(const char* key) const;

    std::string name_;
    AlertBroker& alerts_;
    std::shared_ptr<RunLoop> mainLoop_;
    Dictionary param_;
    Bindings bindings_;
    bool validShown_ = false;
    std::optional<NotificationCenter::Token> validityObserver_;
    std::shared_ptr<WatcherNSObjectNew> watcherObj_;
};

} // namespace orva
