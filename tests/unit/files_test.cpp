/*
 * Checks the file helpers and paths::privateTempDir against a sandbox home: copies and moves that
 * keep bytes, mode and nanosecond modification time, never replace an existing name and leave no
 * partial or stray files; file dates with a fallback when there is no birth date; and moving to
 * the freedesktop Trash with a .trashinfo record. makeSource gives every source a fixed mode and
 * fixed timestamps, so results can be compared exactly. The helpers return an error code that
 * tests as false on success. CrossDeviceTest repeats the move checks across two file systems and
 * skips itself where that is not possible.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Paths.h"
#include "support/Sandbox.h"
#include "support/TimeZone.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::readFile;

class FilesTest : public test::SandboxTest {
protected:
    // A file with a past modification date (to the nanosecond) and its own mode.
    std::string makeSource(const std::string& relative, const std::string& contents, mode_t mode = 0640) {
        // chmod runs after the file is written, so the mode is exact regardless of umask.
        auto path = sandbox.writeFile(relative, contents).string();
        ::chmod(path.c_str(), mode);
        // utimensat takes access time first and modification time second. Non-zero nanoseconds let
        // the tests see whether precision is lost.
        const struct timespec times[2] = {{1700000000, 123456789}, {1714572453, 987654321}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    static struct stat statOf(const std::string& path) {
        // Zero-initialised, so a failed stat yields zeros alongside the failed expectation.
        struct stat info {};
        EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
        return info;
    }
};

TEST_F(FilesTest, PrivateTempDirIsPrivateAndSurvivesAMissingTmpdir) {
    const std::string name = "orva-" + std::to_string(getuid());
    const fs::path dir = paths::privateTempDir();
    EXPECT_EQ(dir, sandbox.home() / "tmp" / name);
    // 0700 leaves the folder to its owner alone.
    EXPECT_EQ(statOf(dir.string()).st_mode & 07777, 0700u);

    // For the rest of the test, TMPDIR points to a folder that does not exist; privateTempDir must
    // not throw and falls back to /tmp.
    test::EnvironmentScope gone("TMPDIR", (sandbox.home() / "gone").c_str());
    fs::path fallback;
    EXPECT_NO_THROW(fallback = paths::privateTempDir());
    EXPECT_EQ(fallback, fs::path("/tmp") / name);
}

TEST_F(FilesTest, CopyKeepsDataModeAndModificationDate) {
    // Blanks, quotes, $() and non-ASCII letters are only bytes to the copy.
    const auto source = makeSource("in/Bild \"1\" $(touch x) é.jpg", std::string(300000, 'a') + "end", 0604);
    const auto target = sandbox.makeDir("out").string() + "/Bild \"1\" $(touch x) é.jpg";
    ::umask(022);

    // A false error code means the copy succeeded.
    ASSERT_FALSE(files::copyFile(source, target));

    EXPECT_EQ(readFile(source), readFile(target));
    const auto info = statOf(target);
    EXPECT_EQ(0604u, info.st_mode & 07777);
    EXPECT_EQ(1714572453, info.st_mtim.tv_sec);
    EXPECT_EQ(987654321, info.st_mtim.tv_nsec);
    // Nothing else is left behind in the destination folder.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(sandbox.home() / "out"), fs::directory_iterator()));
    // The name is never run by a shell, so no file x appears in home.
    EXPECT_FALSE(fs::exists(sandbox.home() / "x"));
}

TEST_F(FilesTest, CopyNeverReplacesAnExistingFile) {
    const auto source = makeSource("in/a.jpg", "new bytes");
    const auto target = sandbox.writeFile("out/a.jpg", "old").string();

    const auto error = files::copyFile(source, target);

    // The copy fails with EEXIST and the old contents stay.
    EXPECT_EQ(EEXIST, error.value());
    EXPECT_EQ("old", readFile(target));
}

TEST_F(FilesTest, CopyRefusesFoldersAndMissingSources) {
    sandbox.makeDir("in/x.jpg");
    sandbox.makeDir("out");
    // A folder as source gives EISDIR. A missing source, or a missing destination folder, gives
    // ENOENT. In every case nothing appears in out.
    EXPECT_EQ(EISDIR, files::copyFile((sandbox.home() / "in/x.jpg").string(), (sandbox.home() / "out/x.jpg").string()).value());
    EXPECT_EQ(ENOENT, files::copyFile((sandbox.home() / "in/none.jpg").string(), (sandbox.home() / "out/n.jpg").string()).value());
    EXPECT_EQ(ENOENT, files::copyFile(makeSource("in/b.jpg", "b"), (sandbox.home() / "missing/b.jpg").string()).value());
    EXPECT_TRUE(fs::is_empty(sandbox.home() / "out"));
}

TEST_F(FilesTest, CopyIsNeverSeenHalfWritten) {
    // The final name must appear with all its data: no write may ever reach it.
    const std::string data(8 << 20, 'x');
    const auto source = makeSource("in/big.jpg", data);
    const auto folder = sandbox.makeDir("out");
    // Non-blocking, so read returns -1 once the queue is drained, which ends the loop below.
    const int fd = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The watch is added before the copy, so every event in out during the copy is queued.
    ASSERT_GE(::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE), 0);

    ASSERT_FALSE(files::copyFile(source, (folder / "big.jpg").string()));

    bool sawName = false;
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
        ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0) break;
        // Events vary in length, a header plus len name bytes, so p moves by both.
        for (char* p = buffer; p < buffer + length;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            if (event->len > 0 && std::string(event->name) == "big.jpg") {
                sawName = true;
                // The final name may appear only by creation or move, so all writing has to happen
                // before the name exists.
                EXPECT_EQ(0u, event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) << "the final name was written to";
            }
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(fd);
    EXPECT_TRUE(sawName);
    EXPECT_EQ(data.size(), fs::file_size(folder / "big.jpg"));
}

TEST_F(FilesTest, MoveNeverReplacesAnExistingFile) {
    const auto source = makeSource("in/a.jpg", "new");
    const auto target = sandbox.writeFile("done/a.jpg", "old").string();

    // EEXIST leaves both files as they were.
    EXPECT_EQ(EEXIST, files::moveFile(source, target).value());
    EXPECT_EQ("old", readFile(target));
    EXPECT_EQ("new", readFile(source));

    const auto free = (sandbox.home() / "done/b.jpg").string();
    // To a free name the move succeeds and the source is gone.
    ASSERT_FALSE(files::moveFile(source, free));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ("new", readFile(free));
}

class CrossDeviceTest : public FilesTest {
protected:
    void SetUp() override {
        // mkdtemp rewrites XXXXXX in place, so pattern then holds the created path.
        char pattern[] = "/dev/shm/orva-files-XXXXXX";
        if (!fs::is_directory("/dev/shm") || !::mkdtemp(pattern)) GTEST_SKIP() << "no second file system";
        other_ = pattern;
        // The same st_dev means a move there would not cross devices, so the test would show
        // nothing.
        if (statOf(other_.string()).st_dev == statOf(sandbox.home().string()).st_dev) {
            GTEST_SKIP() << "/dev/shm is on the same file system here";
        }
    }
    void TearDown() override {
        std::error_code error;
        // The error_code overload keeps cleanup from throwing. other_ stays empty when SetUp
        // skipped before mkdtemp succeeded.
        if (!other_.empty()) fs::remove_all(other_, error);
    }
    fs::path other_;
};

TEST_F(CrossDeviceTest, MoveCopiesVerifiesThenRemovesTheSource) {
    const auto source = makeSource("in/a b.jpg", std::string(100000, 'q'), 0600);
    const auto target = (other_ / "a b.jpg").string();

    // A rename cannot cross devices, so the data must be copied. The checks show content,
    // modification time and mode arrive and the source is removed.
    ASSERT_FALSE(files::moveFile(source, target));

    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(std::string(100000, 'q'), readFile(target));
    EXPECT_EQ(1714572453, statOf(target).st_mtim.tv_sec);
    EXPECT_EQ(0600u, statOf(target).st_mode & 07777);
}

TEST_F(CrossDeviceTest, MoveOntoAnExistingNameKeepsBoth) {
    const auto source = makeSource("in/a.jpg", "mine");
    std::ofstream(other_ / "a.jpg") << "theirs";

    // The target name already exists: EEXIST, and both files keep their contents.
    EXPECT_EQ(EEXIST, files::moveFile(source, (other_ / "a.jpg").string()).value());
    EXPECT_EQ("mine", readFile(source));
    EXPECT_EQ("theirs", readFile(other_ / "a.jpg"));
}

TEST_F(FilesTest, CreationDateIsTheBirthDateElseTheModificationDate) {
    // Five seconds of margin, so a birth date taken just now still compares greater.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    const auto path = makeSource("in/a.jpg", "x"); // modification date set far in the past
    const auto dates = files::fileDates(path);
    ASSERT_TRUE(dates);
    // Matches the modification time makeSource set, to the nanosecond.
    EXPECT_EQ(std::chrono::system_clock::from_time_t(1714572453) + std::chrono::nanoseconds(987654321),
              dates->modification);
    // Where the file system reports no birth time, creation falls back to the modification date.
    if (dates->hasBirthDate) {
        EXPECT_GT(dates->creation, before);
    } else {
        EXPECT_EQ(dates->modification, dates->creation);
    }
    EXPECT_EQ(dates->creation, files::creationDate(path));
    // A path that does not exist yields an empty result.
    EXPECT_FALSE(files::creationDate((sandbox.home() / "none").string()));
}

TEST_F(FilesTest, TrashKeepsFileAndInfoAndStampsASecondSameName) {
    // With TZ fixed, now stands for 14:07:33 local time on 2024-05-01.
    test::EnvironmentScope zone("TZ", "Europe/Berlin");
    const auto now = test::localTime(2024, 5, 1, 14, 7, 33);
    const auto first = makeSource("logs/Café 1.log", "one");
    std::string trashed;

    ASSERT_FALSE(files::moveToTrash(first, now, &trashed));

    const auto trash = sandbox.home() / ".local/share/Trash";
    EXPECT_EQ((trash / "files/Café 1.log").string(), trashed);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ("one", readFile(trash / "files/Café 1.log"));
    // The path is percent-encoded: é is the two UTF-8 bytes C3 A9 and the blank is %20.
    // DeletionDate is local time without a zone.
    EXPECT_EQ("[Trash Info]\nPath=" + sandbox.home().string() + "/logs/Caf%C3%A9%201.log\n"
              "DeletionDate=2024-05-01T14:07:33\n",
              readFile(trash / "info/Café 1.log.trashinfo"));

    const auto second = makeSource("logs/Café 1.log", "two");
    ASSERT_FALSE(files::moveToTrash(second, now, &trashed));
    // The second file with the same name gets " 20240501_140733" from now appended, and the first
    // trashed file is kept.
    EXPECT_EQ((trash / "files/Café 1.log 20240501_140733").string(), trashed);
    EXPECT_EQ("two", readFile(trashed));
    EXPECT_TRUE(fs::exists(trash / "info/Café 1.log 20240501_140733.trashinfo"));
    EXPECT_EQ("one", readFile(trash / "files/Café 1.log"));
}

TEST_F(FilesTest, TrashOfAMissingFileLeavesNoInfo) {
    // A missing file gives ENOENT, and no info file is written for it.
    EXPECT_EQ(ENOENT, files::moveToTrash((sandbox.home() / "none.log").string(), std::chrono::system_clock::now()).value());
    std::error_code error;
    EXPECT_FALSE(fs::exists(sandbox.home() / ".local/share/Trash/info/none.log.trashinfo", error));
}

} // namespace
} // namespace orva
