// The preference window's folder rows: bindings to the keys of their parameter
// dictionary, the missing-folder alert, the processing watcher of the hot
// folder's row, clearing; and the window that builds them.
#include <gtest/gtest.h>

#include <future>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"
#include "support/MyAliasKit.h"
#include "ui/AlertBroker.h"
#include "ui/OrvaNSView.h"
#include "ui/PreferenceWindowController1.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Each test gets its own alert broker, a run loop on a manual clock, and the standard user
// defaults; the no-dictionary test below expects those defaults to start empty.
class FolderRowTest : public test::SandboxTest {
protected:
    AlertBroker alerts;
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(std::make_shared<ManualClock>());
    UserDefaults& defaults = UserDefaults::standard();

    // Sets the row up and answers the alert it raised (if any) with "Close".
    std::optional<Alert> setUp(const std::shared_ptr<OrvaNSView>& row, const std::optional<Dictionary>& param) {
        row->setupWithParam(param);
        // Only alerts pending right after setup count. A row should raise at most one, so a second
        // alert fails the test, but the first is still answered and returned.
        const auto pending = alerts.pendingAlerts();
        if (pending.empty()) return std::nullopt;
        EXPECT_EQ(pending.size(), 1u);
        // Answering releases the alert, so nothing is left pending when a loop builds its next row
        // with the same broker.
        EXPECT_TRUE(alerts.answer(pending[0].alertID, std::string("Close")));
        return pending[0];
    }
};

// Start-up goes on while nobody answers: the rows are set up, the processing
// watcher exists, and the alerts wait on their own.
TEST_F(FolderRowTest, AMissingFolderAlertNeverHoldsTheWindowBack) {
    // Both paths lie under the sandbox home but are never created, and both rows are enabled, so
    // building the window meets two missing folders.
    defaults.setString((sandbox.home() / "gone hot").string(), keys::prefSittingFolderPath);
    defaults.setString((sandbox.home() / "gone primary").string(), keys::prefDuplicateToFolder1Path);
    for (const char* key : {keys::prefEnableSittingFolder, keys::prefEnableDuplicateToFolder1})
        defaults.setBool(true, key);
    auto window = PreferenceWindowController1::initWithWindowNibName("PreferenceWindow", alerts, loop);
    // The window is built on another thread: if building blocked until an alert was answered, this
    // thread could still see that and answer it. The wait gives it ten seconds.
    auto building = std::async(std::launch::async, [&] { window->awakeFromNib(); });
    const bool built = building.wait_for(10s) == std::future_status::ready;
    // Taken before anything is answered, so the count shows what start-up left waiting.
    const auto waiting = alerts.pendingAlerts();
    // Whatever happened, nothing may stay blocked past the test.
    alerts.answerAllWithDefaultAndStop();
    // The task captures by reference, so it must finish before the window and the fixture members
    // go away.
    building.wait();
    ASSERT_TRUE(built) << "building the window waited for an answer";
    // The alerts come in row order, hot folder first and then primary.
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].messageText, "FAILED to MOUNT Volume Path for:\n[Hot Folder]");
    EXPECT_EQ(waiting[1].messageText, "FAILED to MOUNT Volume Path for:\n[Primary Destination Folder]");
    ASSERT_NE(window->hotFolderRow(), nullptr);
    // The hot row's watcher exists although its alert was still unanswered when building returned.
    EXPECT_NE(window->hotFolderRow()->_watcherObj(), nullptr);
    EXPECT_EQ(window->folderRows().size(), 4u);
}

TEST_F(FolderRowTest, BindsTheNamedKeysAndCreatesAWatcherOnlyWhenAsked) {
    auto hot = sandbox.makeDir("Hot");
    defaults.setString(hot.string(), keys::prefSittingFolderPath);
    // The validity flag is stored true so that the row's checkbox state can be read back later.
    defaults.setBool(true, keys::prefSittingFolderPathAliasDataIsValid);
    // Primary copies are switched off first, so the later check shows that creating the watcher
    // turned them on.
    defaults.setBool(false, keys::prefEnableDuplicateToFolder1);

    Dictionary param = PreferenceWindowController1::hotFolderParam();
    // Without createWatcher, the hot folder dictionary gives a row with the same bindings but no
    // watcher.
    param.erase(keys::createWatcher);
    auto plain = OrvaNSView::create("plain", alerts, loop);
    // The hot folder exists, so setUp returns an empty optional: no alert.
    EXPECT_FALSE(setUp(plain, param));
    EXPECT_EQ(plain->bindings().pathField, keys::prefSittingFolderPath);
    EXPECT_EQ(plain->bindings().validCheckbox, keys::prefSittingFolderPathAliasDataIsValid);
    EXPECT_EQ(plain->bindings().enableCheckbox, keys::prefEnableSittingFolder);
    // The validity box cannot be clicked; its state only mirrors the stored preference.
    EXPECT_FALSE(plain->validCheckboxEnabled());
    EXPECT_TRUE(plain->validCheckboxState());
    EXPECT_EQ(plain->_watcherObj(), nullptr) << "no createWatcher, no watcher";
    // A row without a watcher leaves primary copies as they were.
    EXPECT_FALSE(defaults.boolForKey(keys::prefEnableDuplicateToFolder1));

    auto withWatcher = OrvaNSView::create("hot", alerts, loop);
    EXPECT_FALSE(setUp(withWatcher, PreferenceWindowController1::hotFolderParam()));
    ASSERT_NE(withWatcher->_watcherObj(), nullptr);
    // The watcher gets the row's whole dictionary, createWatcher included.
    EXPECT_EQ(withWatcher->_watcherObj()->_param(), PreferenceWindowController1::hotFolderParam());
    EXPECT_TRUE(defaults.boolForKey(keys::prefEnableDuplicateToFolder1)) << "a processing watcher enables primary copies";

    // The row keeps a copy: changing the caller's dictionary later changes nothing.
    param.set(keys::prefFolderNameKey, "other");
    EXPECT_EQ(plain->bindings().pathField, keys::prefSittingFolderPath);

    // The validity box follows its preference.
    defaults.setBool(false, keys::prefSittingFolderPathAliasDataIsValid);
    EXPECT_FALSE(plain->validCheckboxState());
}

// Each case stores or removes the hot folder path, enables or disables the row, and then expects
// either no alert or one alert with exact texts.
TEST_F(FolderRowTest, MissingFolderIsShownOnceWhenTheRowIsEnabled) {
    struct Case {
        const char* name;
        std::optional<std::string> storedPath;  // under the hot folder key
        bool enabled;
        std::optional<std::string> informative;  // nothing: no alert
    };
    // The path holds double quotes. The expected text wraps the path in quotes and leaves the
    // inner quotes as they are.
    const std::string gone = (sandbox.home() / "gone \"quoted\"").string();
    const std::vector<Case> cases = {
        {"missing path, enabled", gone, true,
         "Unable to mount the path at:\n\"" + gone +
             "\"\n\nPlease Check That the Physical Mac is Powered Up and on the same Network.\nOR\nPlease to make sure "
             "path does still exist.\n\n"},
        {"no path stored, enabled", std::nullopt, true, "\n\nPlease Select the Hot Folder...\n\n"},
        {"missing path, disabled", gone, false, std::nullopt},
        {"existing folder, enabled", sandbox.makeDir("here").string(), true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty Value removes the stored path; this is the "no path stored" case.
        defaults.setObject(c.storedPath ? Value(*c.storedPath) : Value(), keys::prefSittingFolderPath);
        defaults.setBool(c.enabled, keys::prefEnableSittingFolder);
        Dictionary param = PreferenceWindowController1::hotFolderParam();
        param.erase(keys::createWatcher);
        // Every case builds a fresh row named "hot". Because setUp answers the alert, nothing is
        // pending when the next case starts.
        auto shown = setUp(OrvaNSView::create("hot", alerts, loop), param);
        // An alert appears exactly when the case gives informative text: a disabled row or an
        // existing folder raises none.
        ASSERT_EQ(shown.has_value(), c.informative.has_value());
        if (!shown) continue;
        EXPECT_EQ(shown->messageText, "FAILED to MOUNT Volume Path for:\n[Hot Folder]");
        EXPECT_EQ(shown->informativeText, *c.informative);
        // Close is the only button, and it is the answer setUp gives.
        EXPECT_EQ(shown->buttons, std::vector<std::string>{"Close"});
    }
}

TEST_F(FolderRowTest, LabelsOfPathKeys) {
    EXPECT_EQ(OrvaNSView::labelForPathKey(keys::prefSittingFolderPath), "Hot Folder");
    EXPECT_EQ(OrvaNSView::labelForPathKey(keys::prefDuplicateToFolder1Path), "Primary Destination Folder");
    EXPECT_EQ(OrvaNSView::labelForPathKey(keys::prefDuplicateToFolder2Path), "Secondary Destination Folder");
    EXPECT_EQ(OrvaNSView::labelForPathKey(keys::prefForWebUploadFolderPath), "Web Upload Folder");
    // A key outside the four known path keys gives "Undefined Folder", while no key at all gives
    // "Undefined Path".
    EXPECT_EQ(OrvaNSView::labelForPathKey(std::string("prefCameraFolder1Path")), "Undefined Folder");
    EXPECT_EQ(OrvaNSView::labelForPathKey(std::nullopt), "Undefined Path");
}

TEST_F(FolderRowTest, RowWithoutADictionaryBindsNothingAndAsksNothing) {
    auto row = OrvaNSView::create("empty", alerts, loop);
    EXPECT_FALSE(setUp(row, std::nullopt));
    EXPECT_FALSE(row->bindings().pathField);
    EXPECT_FALSE(row->bindings().validCheckbox);
    EXPECT_FALSE(row->bindings().enableCheckbox);
    // The row keeps an empty dictionary rather than none.
    EXPECT_TRUE(row->_param().empty());
    EXPECT_EQ(row->_watcherObj(), nullptr);
    row->ibClearSelectedFolder();  // names no keys: touches nothing
    // The domain stays empty, so clearing stored nothing, not even the false validity flag that
    // the clearing test below expects.
    EXPECT_TRUE(defaults.persistentDomain().empty());
}

TEST_F(FolderRowTest, ClearingForgetsPathAndAliasAndMarksInvalid) {
    auto folder = sandbox.makeDir("Primary");
    defaults.setString(folder.string(), keys::prefDuplicateToFolder1Path);
    // The alias bytes are arbitrary; only their presence matters.
    defaults.setObject(Data{1, 2, 3}, keys::prefDuplicateToFolder1PathAliasData);
    defaults.setBool(true, keys::prefDuplicateToFolder1PathAliasDataIsValid);
    auto row = OrvaNSView::create("primary", alerts, loop);
    ASSERT_FALSE(setUp(row, PreferenceWindowController1::primaryFolderParam()));
    row->ibClearSelectedFolder();
    EXPECT_FALSE(defaults.hasKey(keys::prefDuplicateToFolder1Path));
    EXPECT_FALSE(defaults.hasKey(keys::prefDuplicateToFolder1PathAliasData));
    // Clearing removes the path and the alias, but it writes the validity flag as false rather
    // than removing it.
    EXPECT_TRUE(defaults.hasKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
    EXPECT_FALSE(defaults.boolForKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
    EXPECT_FALSE(row->validCheckboxState());
}

TEST_F(FolderRowTest, WindowBuildsTheFolderRowsAndOpensLocked) {
    // Each path key gets an existing folder named after the key itself, so no row raises an alert.
    for (const char* key : {keys::prefSittingFolderPath, keys::prefDuplicateToFolder1Path,
                            keys::prefDuplicateToFolder2Path, keys::prefForWebUploadFolderPath})
        defaults.setString(sandbox.makeDir(key).string(), key);
    // A throwaway shared pointer serves as the owner of the notification observers.
    auto owner = std::make_shared<int>(0);
    std::vector<Notification> enableViews;
    NotificationCenter::defaultCenter().addObserver(owner, notes::EnableView,
                                                    [&](const Notification& n) { enableViews.push_back(n); });

    auto window = PreferenceWindowController1::initWithWindowNibName("PreferenceWindow", alerts, loop);
    window->awakeFromNib();
    EXPECT_TRUE(alerts.pendingAlerts().empty());
    EXPECT_EQ(window->windowTitle(), "Orva-VurAdovid 1.0.0, an unattended event-photography station");

    const auto& rows = window->folderRows();
    ASSERT_EQ(rows.size(), 4u);
    // The rows come in a fixed order: hot, primary, secondary, web upload. A row's validity key
    // and alias key are its path key plus "AliasDataIsValid" and "AliasData".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {keys::prefSittingFolderPath, keys::prefEnableSittingFolder},
        {keys::prefDuplicateToFolder1Path, keys::prefEnableDuplicateToFolder1},
        {keys::prefDuplicateToFolder2Path, keys::prefEnableDuplicateToFolder2},
        {keys::prefForWebUploadFolderPath, keys::prefEnableForWebUploadFolder},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(rows[i]->bindings().pathField, expected[i].first);
        EXPECT_EQ(rows[i]->bindings().validCheckbox, expected[i].first + "AliasDataIsValid");
        EXPECT_EQ(rows[i]->bindings().enableCheckbox, expected[i].second);
        EXPECT_EQ(rows[i]->_param().get(keys::prefFolderAliasDataKey), Value(expected[i].first + "AliasData"));
        // Only index 0, the hot folder's row, gets a watcher.
        EXPECT_EQ(rows[i]->_watcherObj() != nullptr, i == 0) << "only the hot folder's row has a watcher";
    }
    EXPECT_EQ(window->hotFolderRow(), rows[0]);

    // Building posts one EnableView with doEnable false and the window as object, so the window
    // opens locked.
    ASSERT_EQ(enableViews.size(), 1u);
    EXPECT_EQ(enableViews[0].object.asObject(), window);
    EXPECT_EQ(enableViews[0].info(notes::kDoEnable), Value(false));

    // The lock: open and close post "EnableView" and name the sound; mixed only logs.
    using Lock = PreferenceWindowController1::LockState;
    // On returns the opening sound and posts enable true, and Off posts false. Mixed returns
    // nothing and posts nothing, so the count goes from 1 to 3.
    EXPECT_EQ(window->ibClickedOnLockIcon(Lock::On), "lockOpening");
    EXPECT_EQ(window->ibClickedOnLockIcon(Lock::Off), "lockClosing");
    EXPECT_EQ(window->ibClickedOnLockIcon(Lock::Mixed), std::nullopt);
    ASSERT_EQ(enableViews.size(), 3u);
    EXPECT_EQ(enableViews[1].info(notes::kDoEnable), Value(true));
    EXPECT_EQ(enableViews[2].info(notes::kDoEnable), Value(false));

    // The start/stop-all switch alternates, its title saying what the next click does.
    std::vector<std::string> posted;
    for (const char* name : {notes::WatcherDoStartAll, notes::WatcherDoStopAll})
        NotificationCenter::defaultCenter().addObserver(owner, name, [&](const Notification& n) { posted.push_back(n.name); });
    // The first title, "Turn Off", means the watchers count as running. The first click posts
    // StopAll and retitles to "Turn On"; the second posts StartAll.
    EXPECT_EQ(window->allWatchersButtonTitle(), "Turn Off");
    EXPECT_EQ(window->ibStopAllWatcher(), "Turn On");
    EXPECT_EQ(window->ibStopAllWatcher(), "Turn Off");
    EXPECT_EQ(posted, (std::vector<std::string>{notes::WatcherDoStopAll, notes::WatcherDoStartAll}));
}

TEST_F(FolderRowTest, ChoosingStoresPathValidityAndAliasOnlyForACompleteRow) {
    auto folder = sandbox.makeDir("Secondary");
    auto row = OrvaNSView::create("secondary", alerts, loop);
    ASSERT_FALSE(setUp(row, PreferenceWindowController1::secondaryFolderParam()));
    // The returned prompt is the open panel's message, built from the row's label.
    EXPECT_EQ(row->ibChangeFolderButton(), "Please Select the Secondary Destination Folder");
    // Ending the panel with a folder stores three things: the path, a true validity flag, and
    // alias data whose decoded record names the same path.
    ASSERT_TRUE(row->openPanelDidEndNew(folder.string()));
    EXPECT_EQ(defaults.stringForKey(keys::prefDuplicateToFolder2Path), folder.string());
    EXPECT_TRUE(defaults.boolForKey(keys::prefDuplicateToFolder2PathAliasDataIsValid));
    auto alias = defaults.dataForKey(keys::prefDuplicateToFolder2PathAliasData);
    ASSERT_TRUE(alias);
    EXPECT_EQ(MyAliasKit::recordFromData(*alias)->path, folder.string());

    // A row whose dictionary names no alias key beeps instead of choosing.
    auto owner = std::make_shared<int>(0);
    int beeps = 0;
    NotificationCenter::defaultCenter().addObserver(owner, notes::SystemBeep, [&](const Notification&) { ++beeps; });
    // This is the primary folder's dictionary without its alias key.
    Dictionary incomplete = PreferenceWindowController1::primaryFolderParam();
    incomplete.erase(keys::prefFolderAliasDataKey);
    auto partial = OrvaNSView::create("partial", alerts, loop);
    ASSERT_FALSE(setUp(partial, incomplete));
    // No prompt comes back, so no panel is opened.
    EXPECT_FALSE(partial->ibChangeFolderButton());
    EXPECT_FALSE(partial->openPanelDidEndNew(folder.string()));
    // At least one beep, because both the button and the panel end may beep.
    EXPECT_GE(beeps, 1);
    // Nothing was written under the primary path key.
    EXPECT_FALSE(defaults.hasKey(keys::prefDuplicateToFolder1Path));
}

} // namespace
} // namespace orva
