// The inotify event stream: sub-folders, trees that appear whole, coalescing,
// overflow, the polling fallback, exact paths. Delivery runs on a loop with a
// manual clock; only the kernel's events are waited for, with a deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/FileSystemEventStream.h"
#include "support/WaitUntil.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::waitUntil;

// Writes one byte, so the file both appears and changes; the temporary stream closes at the end of
// the statement, so the write is finished before touch returns.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Each test gets a fresh "Hot Folder" in the sandbox, a clock that moves only when the test
// advances it, and a run loop driven by that clock. Every delivery is recorded in batches, in
// order.
class FileEventStreamTest : public test::SandboxTest {
protected:
    void SetUp() override {
        root = (sandbox.home() / "Hot Folder").string();
        fs::create_directories(root);
    }
    void TearDown() override {
        if (stream) stream->invalidate();
    }

    // The callback only appends, so one delivery is one element of batches and tests count
    // deliveries with batches.size(). Tests call runPending on their own thread and then read
    // batches, so no lock guards it.
    void open(std::vector<std::string> paths, FileSystemEventStream::Options options = {}) {
        stream = FileSystemEventStream::create(
            std::move(paths),
            [this](FileSystemEventStream&, const std::vector<FileSystemEvent>& events) {
                batches.push_back(events);
            },
            options);
        stream->scheduleWithRunLoop(loop);
        // A fatal assertion inside a void helper returns only from open; the calling test keeps
        // running after a failed start.
        ASSERT_TRUE(stream->start());
    }

    // Waits for the kernel's events to reach the stream, then lets the latency pass.
    void deliverPending() {
        // One second is enough for the latency: EventsWaitOutTheLatencyUnlessFlushed sees nothing
        // after 500 ms and a delivery after 1000 ms.
        ASSERT_TRUE(waitUntil([&] { return stream->hasPendingEvents(); })) << "no event arrived";
        clock->advance(1s);
        loop->runPending();
    }

    // Delivers batch after batch until this path has been named (the kernel may
    // report a burst in several reads).
    bool deliverUntilDelivered(const std::string& path) {
        // waitUntil reruns this lambda until it returns true or its deadline passes. Each pass
        // delivers whatever has arrived, so a path named in a later kernel read is still found.
        return waitUntil([&] {
            if (stream->hasPendingEvents()) {
                clock->advance(1s);
                loop->runPending();
            }
            return delivered(path);
        });
    }

    // Flattens every batch in delivery order and keeps duplicates.
    std::vector<std::string> deliveredPaths() const {
        std::vector<std::string> paths;
        for (const auto& batch : batches)
            for (const auto& event : batch) paths.push_back(event.path);
        return paths;
    }

    bool delivered(const std::string& path) const {
        auto paths = deliveredPaths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }

    // Declared before loop because members are initialised in declaration order and loop's
    // constructor takes clock. Members are destroyed in reverse order, so stream goes before loop.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<FileSystemEventStream> stream;
    std::vector<std::vector<FileSystemEvent>> batches;
    std::string root;
};

TEST_F(FileEventStreamTest, EventsWaitOutTheLatencyUnlessFlushed) {
    open({root});
    touch(fs::path(root) / "a.jpg");
    ASSERT_TRUE(waitUntil([&] { return stream->hasPendingEvents(); }));
    clock->advance(500ms);
    loop->runPending();
    EXPECT_TRUE(batches.empty()) << "delivered before the latency";
    clock->advance(500ms);
    loop->runPending();
    ASSERT_EQ(batches.size(), 1u);
    // The event names the watched folder, not a.jpg, and carries no flags.
    EXPECT_EQ(batches[0][0].path, root);
    EXPECT_EQ(batches[0][0].flags, FileSystemEvent::None);

    touch(fs::path(root) / "b.jpg");
    ASSERT_TRUE(waitUntil([&] { return stream->hasPendingEvents(); }));
    // The clock does not move here; runPending alone yields the second batch after the flush.
    stream->flushAsync();
    loop->runPending();
    EXPECT_EQ(batches.size(), 2u) << "a flush delivers without waiting out the latency";
}

TEST_F(FileEventStreamTest, FileInExistingSubFolderNamesThatFolder) {
    fs::create_directories(fs::path(root) / "sub");
    open({root});
    // Because sub existed before open, the change is reported on sub rather than on root.
    touch(fs::path(root) / "sub" / "IMG_1.JPG");
    EXPECT_TRUE(deliverUntilDelivered(root + "/sub"));
}

// inotify reports only the top folder of a tree that appears at once; the stream
// must find the rest by scanning and watch it from then on.
TEST_F(FileEventStreamTest, TreeThatAppearsWholeIsScannedAndWatched) {
    struct Case {
        const char* name;
        bool movedIn;
    };
    // Each case removes and recreates root and reopens the stream, so the second case starts
    // without watches or batches left over from the first.
    for (const Case& c : {Case{"created", false}, Case{"moved in", true}}) {
        SCOPED_TRACE(c.name);
        batches.clear();
        if (stream) stream->invalidate();
        fs::remove_all(root);
        fs::create_directories(root);
        open({root});
        const std::string top = c.movedIn ? "moved" : "made";
        const fs::path deep = fs::path(root) / top / "b" / "c";
        if (c.movedIn) {
            // The tree is built outside root, so no event for b or c can arrive before the rename.
            // It then enters the watched folder in a single move.
            const fs::path outside = sandbox.home() / "outside";
            fs::create_directories(outside / "b" / "c");
            touch(outside / "b" / "c" / "IMG_1.JPG");
            fs::rename(outside, fs::path(root) / top);
        } else {
            fs::create_directories(deep);
            touch(deep / "IMG_1.JPG");
        }
        EXPECT_TRUE(deliverUntilDelivered(deep.string())) << "the new tree was not scanned";
        // root is named as well, for the top folder that appeared in it.
        EXPECT_TRUE(delivered(root));

        batches.clear();
        // A second file after the first delivery shows that deep now has a watch of its own, not
        // only a one-time scan.
        touch(deep / "IMG_2.JPG");
        EXPECT_TRUE(deliverUntilDelivered(deep.string())) << "the new tree is not watched";
    }
}

TEST_F(FileEventStreamTest, BurstOfAThousandFilesIsCoalescedPerFolder) {
    open({root});
    for (int i = 0; i < 1000; ++i) touch(fs::path(root) / ("IMG_" + std::to_string(i) + ".JPG"));
    deliverPending();
    // Whatever arrived after the first delivery comes in later ones.
    while (waitUntil([&] { return stream->hasPendingEvents(); }, 300ms)) {
        clock->advance(1s);
        loop->runPending();
    }
    ASSERT_FALSE(batches.empty());
    for (const auto& batch : batches) {
        // Each delivery holds exactly one event, for root, however many of the thousand files it
        // covered. None is marked KernelDropped, so the burst did not overflow the queue.
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(batch[0].path, root);
        EXPECT_EQ(batch[0].flags & FileSystemEvent::KernelDropped, 0u);
    }
}

TEST_F(FileEventStreamTest, QueueOverflowIsReportedAsKernelDroppedOnTheRoot) {
    open({root});
    // Simulates an overflow without flooding the kernel queue.
    stream->injectQueueOverflowForTesting();
    deliverPending();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].path, root);
    EXPECT_TRUE(batches[0][0].flags & FileSystemEvent::KernelDropped);
    EXPECT_TRUE(batches[0][0].flags & FileSystemEvent::MustScanSubDirs);
}

TEST_F(FileEventStreamTest, RefusesWhatIsNotAnExistingFolder) {
    const fs::path file = sandbox.writeFile("plain.jpg", "x");
    for (const std::string& path : {(sandbox.home() / "missing").string(), file.string()}) {
        SCOPED_TRACE(path);
        // The stream is scheduled, so start's refusal comes from the path: one that does not
        // exist, and one that is a plain file.
        auto refused = FileSystemEventStream::create({path}, [](auto&, const auto&) {});
        refused->scheduleWithRunLoop(loop);
        EXPECT_FALSE(refused->start());
    }
    // A valid folder with no run loop scheduled also refuses to start.
    auto unscheduled = FileSystemEventStream::create({root}, [](auto&, const auto&) {});
    EXPECT_FALSE(unscheduled->start());
}

TEST_F(FileEventStreamTest, PathsWithBlanksAndNonAsciiComeBackByteForByte) {
    // A trailing blank, an umlaut and CJK characters. The delivered path must match this string
    // exactly.
    const std::string odd = root + "/Kamera Ü 東京 ";
    fs::create_directories(odd);
    open({root});
    touch(fs::path(odd) / "Bild ä.jpg");
    EXPECT_TRUE(deliverUntilDelivered(odd));
}

TEST_F(FileEventStreamTest, FoldersBeyondTheWatchLimitAreRescannedOnThePollingTimer) {
    fs::create_directories(fs::path(root) / "sub");
    testing::internal::CaptureStderr();
    FileSystemEventStream::Options options;
    // With one watch allowed, root takes it and sub falls back to the polling list.
    options.watchLimit = 1;
    options.pollInterval = 3.0;
    open({root}, options);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no more inotify watches"), std::string::npos) << log;
    EXPECT_EQ(stream->watchCount(), 1u);
    EXPECT_EQ(stream->polledFolders(), std::vector<std::string>{root + "/sub"});

    touch(fs::path(root) / "sub" / "IMG_1.JPG");
    // 2 s is still short of the 3 s interval, so nothing is delivered yet.
    clock->advance(2s);
    loop->runPending();
    EXPECT_FALSE(delivered(root + "/sub")) << "polled before its interval";
    clock->advance(1s);  // the polling timer notices the change
    loop->runPending();
    clock->advance(1s);  // and the latency passes
    loop->runPending();
    EXPECT_TRUE(delivered(root + "/sub"));
}

// The path a network folder takes, forced on a local one: each kind of change a
// rescan must see is delivered once per interval, and a quiet folder says nothing.
TEST_F(FileEventStreamTest, ForcedPollingSeesEveryChangeOfNamesSizesAndTimesOnce) {
    FileSystemEventStream::Options options;
    options.forcePolling = true;
    options.pollInterval = 2.0;
    testing::internal::CaptureStderr();
    open({root}, options);
    const std::string log = testing::internal::GetCapturedStderr();
    // The interval is logged with one decimal: 2.0 gives "2.0 s".
    EXPECT_NE(log.find("[" + root + "] is rescanned every 2.0 s"), std::string::npos) << log;
    EXPECT_EQ(stream->watchCount(), 0u);
    EXPECT_EQ(stream->polledFolders(), std::vector<std::string>{root});

    const fs::path photo = fs::path(root) / "IMG_1.JPG";
    // Clears batches first, so the result holds only this interval's paths: 2 s reaches the rescan
    // and 1 s the latency.
    auto pollOnce = [&] {
        batches.clear();
        clock->advance(2s);  // the rescan
        loop->runPending();
        clock->advance(1s);  // the latency
        loop->runPending();
        return deliveredPaths();
    };
    const std::vector<std::string> rootOnly{root};
    struct Change {
        const char* label;
        std::function<void()> make;
    };
    // "first" plus " second" is 12 bytes, as is "SECOND FIRST", so the third change keeps the size
    // and changes only the content and the time.
    const std::vector<Change> changes{
        {"a new file", [&] { std::ofstream(photo, std::ios::binary) << "first"; }},
        {"the file grows", [&] { std::ofstream(photo, std::ios::binary | std::ios::app) << " second"; }},
        {"the same size written at another time",
         [&] {
             std::ofstream(photo, std::ios::binary) << "SECOND FIRST";
             // Moving the time back an hour makes it differ from the previous one however coarse
             // the timestamps are.
             fs::last_write_time(photo, fs::last_write_time(photo) - 1h);
         }},
        {"a rename", [&] { fs::rename(photo, fs::path(root) / "IMG_2.JPG"); }},
        {"a removal", [&] { fs::remove(fs::path(root) / "IMG_2.JPG"); }},
    };
    for (const auto& change : changes) {
        change.make();
        // Each change is reported once, on root, and the next quiet interval reports nothing.
        EXPECT_EQ(pollOnce(), rootOnly) << change.label;
        EXPECT_TRUE(pollOnce().empty()) << change.label << ": reported again with nothing changed";
    }

    // A new sub-folder is polled as well, with what it holds.
    fs::create_directories(fs::path(root) / "sub");
    touch(fs::path(root) / "sub" / "IMG_3.JPG");
    // This poll's result is not checked; it only brings sub into the polled list without using a
    // watch.
    pollOnce();
    EXPECT_EQ(stream->watchCount(), 0u);
    EXPECT_EQ(stream->polledFolders().size(), 2u);
    touch(fs::path(root) / "sub" / "IMG_4.JPG");
    // Only sub changed, so only sub is named, not root.
    EXPECT_EQ(pollOnce(), std::vector<std::string>{root + "/sub"});
}

// A watched folder on a volume that goes away and comes back.
TEST_F(FileEventStreamTest, RootThatVanishesIsReportedAndWatchedAgainWhenItReturns) {
    open({root});
    fs::remove_all(root);
    // Wait for this because root moves to the polling list only after the kernel reports the
    // removal.
    ASSERT_TRUE(waitUntil([&] { return stream->polledFolders() == std::vector<std::string>{root}; }));
    clock->advance(1s);
    loop->runPending();
    ASSERT_FALSE(batches.empty());
    EXPECT_TRUE(batches.back().back().flags & FileSystemEvent::RootChanged);

    batches.clear();
    fs::create_directories(fs::path(root) / "sub");
    // Default options here; three seconds of the clock pass, enough for the polling timer to see
    // root again.
    clock->advance(3s);  // the polling timer finds it and watches it again
    loop->runPending();
    // An empty polled list means root is back under inotify.
    EXPECT_TRUE(stream->polledFolders().empty());
    clock->advance(1s);
    loop->runPending();
    EXPECT_TRUE(delivered(root));

    batches.clear();
    touch(fs::path(root) / "sub" / "IMG_1.JPG");
    // A new file in the recreated sub is reported through the restored watch.
    EXPECT_TRUE(deliverUntilDelivered(root + "/sub"));
}

TEST_F(FileEventStreamTest, NothingIsDeliveredAfterStop) {
    open({root});
    touch(fs::path(root) / "a.jpg");
    ASSERT_TRUE(waitUntil([&] { return stream->hasPendingEvents(); }));
    // Stopped while an event is pending. Even 5 s, far beyond the latency, delivers nothing
    // afterwards.
    stream->stop();
    clock->advance(5s);
    loop->runPending();
    EXPECT_TRUE(batches.empty());
    EXPECT_FALSE(stream->isStarted());
}

} // namespace
} // namespace orva
