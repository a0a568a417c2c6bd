// The folder event watcher: request checks, the start announcement, change
// messages on the watch thread, dropped events, stopping from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/NotificationNames.h"
#include "platform/NotificationCenter.h"
#include "support/WaitUntil.h"
#include "support/Sandbox.h"
#include "watch/WatcherNSObject.h"
#include "watch/watcher.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::waitUntil;

// A received notification and the thread it was delivered on.
struct Seen {
    Notification notification;
    std::thread::id thread;
};

// Records "WatcherDidStart" and "WatcherItemChanged" as they arrive, with the thread.
class Recorder {
public:
    // Messages arrive on the watch thread while tests read on their own, so seen_ is guarded by
    // mutex_.
    Recorder() {
        for (const char* name : {notes::WatcherDidStart, notes::WatcherItemChanged})
            NotificationCenter::defaultCenter().addObserver(owner_, name, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                seen_.push_back({n, std::this_thread::get_id()});
            });
    }
    // Returns copies of the matching entries in arrival order. It takes the lock, so it can run
    // while the watch thread appends.
    std::vector<Seen> named(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<Seen> result;
        for (const auto& item : seen_)
            if (item.notification.name == name) result.push_back(item);
        return result;
    }

private:
    std::shared_ptr<int> owner_ = std::make_shared<int>(0);
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

// The recorder registers when the fixture is built, before the test body runs.
class FolderEventWatcherTest : public test::SandboxTest {
protected:
    Recorder recorder;
};

TEST_F(FolderEventWatcherTest, BadRequestsEndTheThreadWithoutAnnouncement) {
    const fs::path folder = sandbox.makeDir("Hot");
    const fs::path file = sandbox.writeFile("plain.jpg", "x");
    struct Case {
        const char* name;
        Value request;
        const char* logLine;
    };
    // Each bad request is paired with the stderr line it must log: no value, a string, each
    // missing key, a missing folder, a plain file.
    const Case cases[] = {
        {"no request", Value(), "param is NIL"},
        {"not a dictionary", Value("path"), "param is not NSDictionary class = NSString"},
        {"no pathToWatch", Value(Dictionary{{"watchPath", "prefSittingFolderPath"}}), "pathToWatch is NIL"},
        {"no watchPath", Value(Dictionary{{"pathToWatch", folder.string()}}), "watchPath is NIL"},
        {"missing folder",
         Value(Dictionary{{"pathToWatch", (sandbox.home() / "gone").string()}, {"watchPath", "k"}}),
         "FAILED to install the watcher - folder does NOT exists?"},
        {"plain file", Value(Dictionary{{"pathToWatch", file.string()}, {"watchPath", "k"}}),
         "FAILED to install the watcher - folder does NOT exists?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // Returns at once: there is nothing to run.
        doSetupWatchFolderInThreadNew(c.request, "<owner>");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    }
    // None of the six requests produced an announcement.
    EXPECT_TRUE(recorder.named(notes::WatcherDidStart).empty());
}

// A running watcher on a folder whose name has blanks and non-ASCII characters:
// the announcement's entries, a change in a sub-folder reported on the watch
// thread naming the watched folder as given, and a stop from another thread.
TEST_F(FolderEventWatcherTest, RunsReportsChangesOnItsThreadAndStopsFromOutside) {
    struct Case {
        const char* name;
        std::optional<int> index;
        std::vector<std::string> keys;
    };
    // Without an index the announcement has two keys; with index 3 it also has index and timer.
    // Keys are compared as an ordered list.
    const Case cases[] = {
        {"processing watcher (no index)", std::nullopt, {"CFRunLoopRef", "watcherObj"}},
        {"camera 3", 3, {"CFRunLoopRef", "watcherObj", "index", "timer"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // makeDir creates "Unter Ordner" inside, parent_path yields the watched folder, and round
        // keeps the two cases' folders apart.
        const std::string folder = sandbox.makeDir("Hot Földer " + std::to_string(++round) + "/Unter Ordner")
                                       .parent_path()
                                       .string();
        Dictionary request{{"pathToWatch", folder}, {"watchPath", "prefSittingFolderPath"}};
        if (c.index) request.set("index", *c.index);

        const std::size_t startsBefore = recorder.named(notes::WatcherDidStart).size();
        testing::internal::CaptureStderr();
        // The request is copied into the thread, which keeps it for as long as the watcher runs.
        std::thread watchThread([request] { doSetupWatchFolderInThreadNew(Value(request), "<owner>"); });
        // Compares with startsBefore because the first case's announcement is still recorded.
        ASSERT_TRUE(waitUntil([&] { return recorder.named(notes::WatcherDidStart).size() > startsBefore; }));
        const Seen started = recorder.named(notes::WatcherDidStart).back();
        EXPECT_EQ(started.thread, watchThread.get_id());
        EXPECT_FALSE(started.notification.object.isObject());
        ASSERT_TRUE(started.notification.userInfo);
        EXPECT_EQ(started.notification.userInfo->keys(), c.keys);

        auto loop = started.notification.info("CFRunLoopRef").asObjectOf<RunLoop>();
        auto carrier = started.notification.info("watcherObj").asObjectOf<WatcherNSObject>();
        ASSERT_TRUE(loop && carrier);
        // Without an index the carrier reports 0.
        EXPECT_EQ(carrier->_index(), c.index.value_or(0));
        EXPECT_EQ(carrier->_whichPath(), "prefSittingFolderPath");
        EXPECT_EQ(carrier->_CFRunLoopRef(), loop);
        ASSERT_TRUE(carrier->_streamRef());
        ASSERT_TRUE(carrier->_CFRunLoopTimerRef());
        EXPECT_TRUE(carrier->_CFRunLoopTimerRef()->repeats());
        // The timer repeats every 3.0 s.
        EXPECT_EQ(carrier->_CFRunLoopTimerRef()->interval(), 3.0);

        const std::size_t changesBefore = recorder.named(notes::WatcherItemChanged).size();
        // The file goes into the sub-folder, but the message names the watched folder exactly as
        // it was given.
        std::ofstream(fs::path(folder) / "Unter Ordner" / "IMG 1 é.JPG") << "x";
        ASSERT_TRUE(waitUntil([&] { return recorder.named(notes::WatcherItemChanged).size() > changesBefore; }));
        const Seen changed = recorder.named(notes::WatcherItemChanged).back();
        EXPECT_EQ(changed.thread, watchThread.get_id());
        ASSERT_TRUE(changed.notification.userInfo);
        EXPECT_EQ(changed.notification.userInfo->keys(), std::vector<std::string>{"watchPath"});
        EXPECT_EQ(changed.notification.info("watchPath"), Value(folder));

        // A queue overflow on the live watcher: told on standard output, then the same message.
        testing::internal::CaptureStdout();
        const std::size_t changesBeforeOverflow = recorder.named(notes::WatcherItemChanged).size();
        // Injected on the stream the running watcher owns, so the overflow goes through the real
        // callback path.
        carrier->_streamRef()->injectQueueOverflowForTesting();
        const bool overflowReported =
            waitUntil([&] { return recorder.named(notes::WatcherItemChanged).size() > changesBeforeOverflow; });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(overflowReported);
        EXPECT_NE(out.find("REALLY BAD NEWS! The kernel dropped events.\nForcing a full rescan.\n"),
                  std::string::npos);
        EXPECT_EQ(recorder.named(notes::WatcherItemChanged).back().notification.info("watchPath"), Value(folder));

        // Stopping the loop from the test thread lets doSetupWatchFolderInThreadNew return, so
        // join can finish.
        loop->stop();
        watchThread.join();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Done With CFRunLoopRun inside doInstallTheWatcher... "
                           "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"),
                  std::string::npos);
        EXPECT_FALSE(carrier->_streamRef()->isStarted()) << "the stream outlived its run loop";
        EXPECT_FALSE(carrier->_CFRunLoopTimerRef()->isValid());
    }
}

TEST_F(FolderEventWatcherTest, EveryEventIsOneMessageAndDroppedEventsAreToldOnStandardOutput) {
    // Only needed as an argument for the callback: never started, and its path is unused.
    auto stream = FileSystemEventStream::create({"/unused"}, [](auto&, const auto&) {});
    // A plain change, a kernel drop, a user drop and MustScanSubDirs alone. Only the two drops
    // print lines, as the expected output shows.
    const std::vector<FileSystemEvent> events = {
        {"/Hot/a", FileSystemEvent::None, 1},
        {"/Hot", FileSystemEvent::KernelDropped | FileSystemEvent::MustScanSubDirs, 2},
        {"/Hot", FileSystemEvent::UserDropped, 3},
        {"/Hot/b", FileSystemEvent::MustScanSubDirs, 4},
    };
    testing::internal::CaptureStdout();
    // Called directly on the test thread with four events and the watch path "/Hot Földer".
    fsevents_callback(*stream, "/Hot Földer", events.size(), events);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "REALLY BAD NEWS! The kernel dropped events.\nForcing a full rescan.\n"
              "BAD NEWS! We dropped events.\nForcing a full rescan.\n");
    const auto changed = recorder.named(notes::WatcherItemChanged);
    ASSERT_EQ(changed.size(), 4u);
    // Each message names the watch path given to the callback, not the event's own path.
    for (const auto& seen : changed) EXPECT_EQ(seen.notification.info("watchPath"), Value("/Hot Földer"));
}

} // namespace
} // namespace orva
