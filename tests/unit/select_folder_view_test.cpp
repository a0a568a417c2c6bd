// The camera rows: bindings per camera, the enable box, the busy indicator
// following the camera's own watcher, and the lock.
#include <gtest/gtest.h>

#include <vector>

#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"
#include "ui/SelectFolderNSViewController.h"
#include "watch/WatcherNSObject.h"

namespace orva {
namespace {

// Five rows are built for cameras 1 to 5, so rows[i] belongs to camera i + 1.
class SelectFolderViewTest : public test::SandboxTest {
protected:
    // The observers are registered before the rows are built. Any start or stop a row posted while
    // being set up would therefore show up in `posted`, and the enable-box test's exact list of
    // two entries shows there is none.
    void SetUp() override {
        // The gate is closed, as at window creation: the rows' watchers start nothing.
        UserDefaults::standard().setBool(false, keys::prefAppAllowedToRun);
        // Start and stop requests go to one list as "name index", for example "WatcherDoStart 3",
        // so the order of requests is kept.
        for (const char* name : {notes::WatcherDoStart, notes::WatcherDoStop})
            NotificationCenter::defaultCenter().addObserver(owner, name, [this](const Notification& n) {
                posted.push_back(n.name + " " + std::to_string(n.info(notes::kIndex).integerValue()));
            });
        // Indices start at 1 and are passed to `setupViewForIndex` as 16-bit values.
        for (int index = 1; index <= 5; ++index) {
            rows.push_back(SelectFolderNSViewController::create(loop));
            rows.back()->setupViewForIndex(static_cast<std::int16_t>(index));
        }
    }

    // The camera is named only by the index inside the watcher record, and not by the
    // notification's object. Each row must therefore pick out its own camera from that record.
    Notification watcherNote(const char* name, int index) {
        auto record = WatcherNSObject::startRecord();
        record->set_index(static_cast<std::int16_t>(index));
        return Notification{name, Value(), Dictionary{{notes::kWatcherObj, Value(record)}}};
    }

    std::shared_ptr<int> owner = std::make_shared<int>();
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(std::make_shared<ManualClock>());
    std::vector<std::shared_ptr<SelectFolderNSViewController>> rows;
    std::vector<std::string> posted;
};

// For camera 3, every key and label carries the number 3. The validity box is display-only, since
// it is disabled, and the row's own watcher carries the same index.
TEST_F(SelectFolderViewTest, EachRowIsBoundToItsCameraAndOwnsItsWatcher) {
    const auto& row = *rows[2];
    EXPECT_EQ(row._viewIndex(), 3);
    EXPECT_EQ(row.bindings().pathField.key, "prefCameraFolder3Path");
    EXPECT_EQ(row.bindings().pathField.toolTip, "Hot Folder Path 3");
    EXPECT_EQ(row.bindings().validCheckbox.key, "prefCameraFolder3PathAliasDataIsValid");
    EXPECT_FALSE(row.bindings().validCheckbox.enabled);
    EXPECT_EQ(row.bindings().startingNumber.key, "prefStartingNoCamera3");
    EXPECT_EQ(row.bindings().enableCheckbox.key, "prefCameraFolder3PathEnable");
    EXPECT_EQ(row.bindings().enableCheckbox.title, "Enable Hot Folder 3");
    EXPECT_EQ(row.chooserMessage(), "Please Select the Camera 3 Folder");
    ASSERT_TRUE(row._watcherObj());
    EXPECT_EQ(row._watcherObj()->_index(), 3);
}

// The box acts on the stored enable preference at the moment of the click. True gives a start and
// false a stop, each tagged with camera 3, and nothing else is posted.
TEST_F(SelectFolderViewTest, TheEnableBoxPostsOneStartOrStopForItsCamera) {
    UserDefaults::standard().setBool(true, keys::prefCameraFolderPathEnable(3));
    rows[2]->ibToggleEnableButton();
    UserDefaults::standard().setBool(false, keys::prefCameraFolderPathEnable(3));
    rows[2]->ibToggleEnableButton();
    EXPECT_EQ(posted, (std::vector<std::string>{"WatcherDoStart 3", "WatcherDoStop 3"}));
}

// Trace: camera 2 starting turns rows[1] only, and camera 1 stopping leaves it turning. Camera 2
// stopping halts it. `WatcherDidStopAll` carries no record, yet it still stops camera 4's row.
TEST_F(SelectFolderViewTest, TheBusyIndicatorFollowsItsOwnCamerasWatcher) {
    auto& center = NotificationCenter::defaultCenter();
    center.post(watcherNote(notes::WatcherDidStart, 2));
    EXPECT_TRUE(rows[1]->busyIndicatorAnimating());
    EXPECT_FALSE(rows[0]->busyIndicatorAnimating());
    center.post(watcherNote(notes::WatcherDidStop, 1));
    EXPECT_TRUE(rows[1]->busyIndicatorAnimating()) << "camera 1 stopping leaves camera 2 turning";
    center.post(watcherNote(notes::WatcherDidStop, 2));
    EXPECT_FALSE(rows[1]->busyIndicatorAnimating());
    center.post(watcherNote(notes::WatcherDidStart, 4));
    center.post(notes::WatcherDidStopAll);
    EXPECT_FALSE(rows[3]->busyIndicatorAnimating());
}

// A string under `kDoEnable` is ignored and the rows stay disabled. The check of rows[4] after
// `true` shows the last row follows the same notification.
TEST_F(SelectFolderViewTest, TheLockEnablesAndDisablesTheRows) {
    auto& center = NotificationCenter::defaultCenter();
    center.post(notes::EnableView, Value(), Dictionary{{notes::kDoEnable, false}});
    EXPECT_FALSE(rows[0]->controlsEnabled());
    center.post(notes::EnableView, Value(), Dictionary{{notes::kDoEnable, "not a number"}});
    EXPECT_FALSE(rows[0]->controlsEnabled()) << "only a number changes the state";
    center.post(notes::EnableView, Value(), Dictionary{{notes::kDoEnable, true}});
    EXPECT_TRUE(rows[4]->controlsEnabled());
}

} // namespace
} // namespace orva
