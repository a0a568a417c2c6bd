/*
 * Exercises how the watcher picks and prepares destination folders, how stored folder records are
 * validated and remounted, and how the date-format chooser writes its settings. Every test shares
 * the WatcherFixture's manual clock, sandbox home and defaults(), so each sets only the
 * preferences it needs. The validation tests reach mounting either through shell scripts placed
 * first on PATH that log their arguments to $HOME/mount-calls, or through a command runner
 * injected into MyAliasKit. MyAliasKit's command runner and fstab path are static, so
 * ValidationTest clears them in TearDown and MountCommands resets the fstab path itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/MyAliasKit.h"
#include "support/WatcherFixture.h"
#include "ui/DateFormatChooser.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::localTime;

// Uses the fixture's watcher, clock and defaults unchanged.
class DestinationsTest : public test::WatcherFixture {};

TEST_F(DestinationsTest, TheDayTurnsAtThreeInTheMorning) {
    defaults().setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat);
    struct Case {
        TimePoint now;
        const char* day;
    };
    // Traced against a 3:00 turn: 02:59:59.99 on 2 May still counts as 1 May, 03:00:00 exactly is
    // 2 May, 00:00:01 is 1 May, and 02:00 on 1 January goes back across the year to 2023-12-31.
    for (const auto& c : {Case{localTime(2024, 5, 2, 2, 59, 59, 99), "2024-05-01"},
                          Case{localTime(2024, 5, 2, 3, 0, 0), "2024-05-02"},
                          Case{localTime(2024, 5, 2, 0, 0, 1), "2024-05-01"},
                          Case{localTime(2024, 1, 1, 2, 0, 0), "2023-12-31"}}) {
        clock->set(c.now);
        // All three entry points must agree; computeCurrentDaysFolderString2 takes the turn's hour
        // and minute as arguments.
        EXPECT_EQ(c.day, watcher->getDailyFolderName());
        EXPECT_EQ(c.day, getTodaysDateAsString(*clock));
        EXPECT_EQ(c.day, computeCurrentDaysFolderString2(3, 0, *clock));
    }
    clock->set(localTime(2024, 5, 2, 0, 20, 0));
    // The minute is part of the turn: at 00:20 a 0:00 turn already gives 2 May, while a 0:30 turn
    // still gives 1 May.
    EXPECT_EQ("2024-05-02", computeCurrentDaysFolderString2(0, 0, *clock));
    EXPECT_EQ("2024-05-01", computeCurrentDaysFolderString2(0, 30, *clock));
}

TEST_F(DestinationsTest, DailyNamesFollowTheUsersPattern) {
    clock->set(localTime(2024, 5, 1, 12, 0, 0));
    struct Case {
        const char* pattern;
        std::optional<std::string> name;
    };
    // A "/" in the result becomes ":" (05/01/2024 gives 05:01:2024), keeping one path component;
    // ".." and an unusable pattern give no name, while an empty pattern gives an empty one.
    for (const auto& c : {Case{"MM/dd/yyyy", "05:01:2024"}, Case{"'Event' d MMM", "Event 1 May"},
                          Case{"", ""}, Case{"'..'", std::nullopt}, Case{"yyyy-jj", std::nullopt}}) {
        defaults().setString(c.pattern, keys::prefDailyFolderDateFormat2);
        EXPECT_EQ(c.name, watcher->getDailyFolderName(keys::prefDailyFolderDateFormat2)) << c.pattern;
    }
    defaults().removeObjectForKey(keys::prefDailyFolderDateFormat2);
    // With the key removed there is no name at all.
    EXPECT_FALSE(watcher->getDailyFolderName(keys::prefDailyFolderDateFormat2));
}

TEST_F(DestinationsTest, FolderOfTheDayIsCreatedOnDemand) {
    clock->set(localTime(2024, 5, 1, 12, 0, 0));
    EXPECT_FALSE(watcher->getDuplicateFolderPath()) << "no folder setting";

    // With false the folder is only named in the settings, not made on disk, as the next lines
    // check; the accented name exercises non-ASCII paths.
    const auto primary = setFolder(keys::prefDuplicateToFolder1Path, "Primary Folder é", false);
    EXPECT_FALSE(watcher->getDuplicateFolderPath()) << "a missing destination is never recreated";
    EXPECT_FALSE(fs::exists(primary));
    fs::create_directories(primary);
    EXPECT_EQ(primary, watcher->getDuplicateFolderPath()) << "no daily format: the folder itself";

    defaults().setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat);
    // The day folder is made inside the existing destination on the first request.
    EXPECT_EQ(primary + "/2024-05-01", watcher->getDuplicateFolderPath());
    EXPECT_TRUE(fs::is_directory(primary + "/2024-05-01"));

    // The web folder takes the primary's format, never the secondary's.
    defaults().setString("'second' yyyy", keys::prefDailyFolderDateFormat2);
    // Default third argument, so this folder exists on disk.
    const auto web = setFolder(keys::prefForWebUploadFolderPath, "Web");
    EXPECT_EQ(web + "/2024-05-01", watcher->getWebFolderPath());

    // A file where the folder should be: nothing, and nothing is harmed.
    sandbox.writeFile("blocked", "x");
    // The setting now points at a regular file: no path comes back and the file's content must
    // survive untouched.
    defaults().setString((sandbox.home() / "blocked").string(), keys::prefDuplicateToFolder1Path);
    EXPECT_FALSE(watcher->getDuplicateFolderPath());
    EXPECT_EQ("x", test::readFile(sandbox.home() / "blocked"));
}

TEST_F(DestinationsTest, FolderKeyCheck) {
    EXPECT_FALSE(watcher->isValidFolderPathKey(""));
    // A key with no folder setting is rejected; once set, the call returns the folder's path.
    EXPECT_FALSE(watcher->isValidFolderPathKey(keys::prefDuplicateToFolder2Path));
    const auto path = setFolder(keys::prefDuplicateToFolder2Path, "Second", false);
    EXPECT_EQ(path, watcher->isValidFolderPathKey(keys::prefDuplicateToFolder2Path));
}

// --- validation and re-mounting ---

const Dictionary kPrimaryParam{{keys::prefFolderNameKey, Value(keys::prefDuplicateToFolder1Path)},
                               {keys::prefFolderAliasDataKey, Value(keys::prefDuplicateToFolder1PathAliasData)},
                               {keys::prefFolderNameIsValidKey, Value(keys::prefDuplicateToFolder1PathAliasDataIsValid)}};

// Adds helpers for mount scripts, stored records and the mount log; path_ keeps the PATH override
// alive until the fixture is destroyed.
class ValidationTest : public test::WatcherFixture {
protected:
    void TearDown() override {
        // The MyAliasKit hooks are static, so they are cleared here to keep them from leaking into
        // later tests.
        MyAliasKit::setCommandRunner({});
        MyAliasKit::setFstabPath("");
    }
    // A stand-in for a mount program, first on PATH: logs its arguments and makes the folder appear.
    void installStandIn(const std::string& program, const std::string& folderToCreate) {
        // The script appends "$*" (its arguments without the program name) as one line to the log,
        // then creates the folder the way a successful mount would.
        const auto bin = sandbox.makeDir("bin");
        const auto script = bin / program;
        std::ofstream(script) << "#!/bin/sh\n"
                                 "printf '%s\\n' \"$*\" >> \"$HOME/mount-calls\"\n"
                                 "mkdir -p '"
                              << folderToCreate << "'\n";
        ::chmod(script.c_str(), 0755);
        // The script directory goes first on PATH so it is found before any real program; emplace
        // replaces an earlier override.
        path_.emplace("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    }
    void storeRecord(const MyAliasKit::Record& record) {
        // Serialised with dataFromRecord under the alias-data key that kPrimaryParam names.
        defaults().setObject(Value(MyAliasKit::dataFromRecord(record)), keys::prefDuplicateToFolder1PathAliasData);
    }
    std::string mountCalls() {
        std::error_code error;
        // The error_code overload avoids throwing; an empty result means no mount script ran.
        return fs::exists(sandbox.home() / "mount-calls", error) ? test::readFile(sandbox.home() / "mount-calls") : "";
    }
    std::optional<test::EnvironmentScope> path_;
};

TEST_F(ValidationTest, PresentFolderAndAbsentSettingWriteNothing) {
    // No folder setting gives false; both here and with a present folder, the validity flag is
    // never written.
    EXPECT_FALSE(validateFolderPrefWithParam(kPrimaryParam));
    EXPECT_FALSE(defaults().hasKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));

    setFolder(keys::prefDuplicateToFolder1Path, "Primary");
    EXPECT_TRUE(validateFolderPrefWithParam(kPrimaryParam));
    EXPECT_FALSE(defaults().hasKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
}

TEST_F(ValidationTest, APlainFileCountsAsMissing) {
    defaults().setBool(true, keys::prefDuplicateToFolder1PathAliasDataIsValid);
    // The flag starts true, and a regular file at the path must turn it false.
    defaults().setString(sandbox.writeFile("Primary", "not a folder").string(), keys::prefDuplicateToFolder1Path);
    EXPECT_FALSE(validateFolderPrefWithParam(kPrimaryParam));
    EXPECT_FALSE(defaults().boolForKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
}

TEST_F(ValidationTest, ADesktopShareIsMountedAgainByItsRecordedSource) {
    const auto share = (sandbox.home() / "gvfs/smb-share:server=studio,share=photos").string();
    const auto folder = share + "/Event Fotos";
    installStandIn("gio", folder);
    // Record fields as used here: path, inode 1, device 2, mount point, source and file-system
    // type.
    storeRecord({folder, 1, 2, share, "smb://studio/photos", "fuse.gvfsd-fuse"});
    // The setting still names the folder's old place; the record knows the new one.
    defaults().setString(sandbox.home().string() + "/old place", keys::prefDuplicateToFolder1Path);

    EXPECT_TRUE(validateFolderPrefWithParam(kPrimaryParam));

    EXPECT_EQ("mount smb://studio/photos\n", mountCalls());
    EXPECT_EQ(folder, defaults().stringForKey(keys::prefDuplicateToFolder1Path));
    EXPECT_TRUE(defaults().boolForKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
}

TEST_F(ValidationTest, AnFstabEntryIsMountedByItsMountPoint) {
    const auto mountPoint = (sandbox.home() / "mnt/nas photos").string();
    installStandIn("mount", mountPoint + "/2024");
    // The fstab spells the space in the mount point as \040; it must be unescaped to match, and
    // then "mount" receives only the mount point.
    const auto fstab = sandbox.writeFile("fstab", "# the station's shares\n"
                                                  "nas:/export/photos " + (sandbox.home() / "mnt/nas\\040photos").string() +
                                                      " nfs defaults,user 0 0\n");
    MyAliasKit::setFstabPath(fstab.string());
    storeRecord({mountPoint + "/2024", 1, 2, mountPoint, "nas:/export/photos", "nfs"});
    defaults().setString(mountPoint + "/2024", keys::prefDuplicateToFolder1Path);

    EXPECT_TRUE(validateFolderPrefWithParam(kPrimaryParam));
    EXPECT_EQ(mountPoint + "\n", mountCalls());
}

TEST_F(ValidationTest, NoMountWhenTheVolumeIsThereOrCannotBeMounted) {
    // Logs every program with its arguments and reports success; calls must still be empty at the
    // end, so none of the three cases may mount.
    std::vector<std::vector<std::string>> calls;
    MyAliasKit::setCommandRunner([&](const std::string& program, const std::vector<std::string>& arguments) {
        calls.push_back({program});
        calls.back().insert(calls.back().end(), arguments.begin(), arguments.end());
        return true;
    });
    // Gone from a volume that is mounted (the root file system): deleted, not unmounted.
    storeRecord({"/orva-no-such-folder", 1, 2, "/", "/dev/vda", "ext4"});
    defaults().setString("/orva-no-such-folder", keys::prefDuplicateToFolder1Path);
    EXPECT_FALSE(validateFolderPrefWithParam(kPrimaryParam));
    // A source this station has no way to mount.
    storeRecord({(sandbox.home() / "mnt/x/y").string(), 1, 2, (sandbox.home() / "mnt/x").string(), "tmpfs", "tmpfs"});
    EXPECT_FALSE(validateFolderPrefWithParam(kPrimaryParam));
    // A record that is no record.
    defaults().setObject(Value(Data{'j', 'u', 'n', 'k'}), keys::prefDuplicateToFolder1PathAliasData);
    EXPECT_FALSE(validateFolderPrefWithParam(kPrimaryParam));

    EXPECT_TRUE(calls.empty());
    // After the failures the validity flag is false.
    EXPECT_FALSE(defaults().boolForKey(keys::prefDuplicateToFolder1PathAliasDataIsValid));
}

TEST(MyAliasKitTest, MountCommands) {
    using Command = std::optional<std::vector<std::string>>;
    // A missing fstab keeps the host's own entries out; it is reset at the end.
    MyAliasKit::setFstabPath("/nonexistent-fstab");
    // A desktop share mounts by its source URI; a block device uses "gio mount -d"; cifs without
    // an fstab entry, or an empty record, gives nothing.
    EXPECT_EQ(Command({"gio", "mount", "smb://h/s"}), MyAliasKit::mountCommandFor({"/p", 0, 0, "/run/g/x", "smb://h/s", "fuse.gvfsd-fuse"}));
    EXPECT_EQ(Command({"gio", "mount", "-d", "/dev/sdb1"}), MyAliasKit::mountCommandFor({"/media/u/CARD/a", 0, 0, "/media/u/CARD", "/dev/sdb1", "vfat"}));
    EXPECT_EQ(std::nullopt, MyAliasKit::mountCommandFor({"/mnt/s/a", 0, 0, "/mnt/s", "//nas/share", "cifs"}));
    EXPECT_EQ(std::nullopt, MyAliasKit::mountCommandFor({"/a", 0, 0, "", "", ""}));
    MyAliasKit::setFstabPath("");
}

TEST(MyAliasKitTest, RecordOfAFolder) {
    test::Sandbox sandbox;
    // The name carries characters a shell would expand; the record must still hold the path
    // unchanged.
    const auto folder = sandbox.makeDir("Photos \"$(x)\"");
    EXPECT_FALSE(MyAliasKit::aliasDataForPath((sandbox.home() / "missing").string()));
    EXPECT_FALSE(MyAliasKit::aliasDataForPath(""));

    const auto data = MyAliasKit::aliasDataForPath(folder.string());
    ASSERT_TRUE(data);
    const auto record = MyAliasKit::recordFromData(*data);
    ASSERT_TRUE(record);
    struct stat info {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &info));
    // The record holds the canonical path and the inode and device from stat.
    EXPECT_EQ(fs::canonical(folder).string(), record->path);
    EXPECT_EQ(static_cast<std::int64_t>(info.st_ino), record->inode);
    EXPECT_EQ(static_cast<std::int64_t>(info.st_dev), record->device);
    // rfind at position 0 is a prefix test: the path must lie under the mount point, with "/"
    // handled separately to avoid "//".
    EXPECT_EQ(0u, record->path.rfind(record->mountPoint == "/" ? "/" : record->mountPoint + "/", 0));
    EXPECT_FALSE(record->fsType.empty());

    std::string resolved;
    EXPECT_TRUE(MyAliasKit::resolveAliasFromData(data, &resolved));
    EXPECT_EQ(record->path, resolved);

    // savePath must store the same bytes that aliasDataForPath produces, under the given key in
    // the standard defaults.
    MyAliasKit::savePath(folder.string(), "someAliasData");
    EXPECT_EQ(data, UserDefaults::standard().dataForKey("someAliasData"));
}

// --- the date-format chooser ---

class DateFormatChooserTest : public test::WatcherFixture {
protected:
    void choose(const char* identifier, int tag) {
        // The stored tag is set first to match the clicked item; "datepop2" uses the second
        // group's key, and every other identifier uses the first's.
        defaults().setInteger(tag, identifier == std::string("datepop2") ? keys::prefDateFormatterTag2
                                                                          : keys::prefDateFormatterTag);
        ASSERT_TRUE(ibClickOnDateFormatter({identifier, true, tag}, *clock));
    }
    // "(none)" marks an absent key, distinct from an empty string.
    static std::string stored(const char* key) { return defaults().stringForKey(key).value_or("(none)"); }
};

TEST_F(DateFormatChooserTest, MenuTags) {
    // At 01:00 the folder day is still 1 May, yet the example must read 05-02.
    clock->set(localTime(2024, 5, 2, 1, 0, 0));  // the example shows the clock's day, not the folder day
    choose("datepop1", 0);
    // Tag 0 means no subfolder: only the example text is written, not the format key.
    EXPECT_EQ("< Not Creating SubFolder >", stored(keys::prefDailyFolderDateFormatExample));
    EXPECT_FALSE(defaults().hasKey(keys::prefDailyFolderDateFormat));

    choose("datepop1", 1);
    EXPECT_EQ("MM-dd-yyyy", stored(keys::prefDailyFolderDateFormat));
    EXPECT_EQ("Example: 05-02-2024", stored(keys::prefDailyFolderDateFormatExample));

    // Tag 2 stores the short style as its pattern, so the example reads 5/2/24.
    choose("datepop1", 2);  // the locale's short style is stored as its pattern
    EXPECT_EQ("M/d/yy", stored(keys::prefDailyFolderDateFormat));
    EXPECT_EQ("Example: 5/2/24", stored(keys::prefDailyFolderDateFormatExample));

    // An unknown tag leaves the format and keeps the user-defined flag false.
    choose("datepop1", 42);  // unknown tag: the stored format stays
    EXPECT_EQ("M/d/yy", stored(keys::prefDailyFolderDateFormat));
    EXPECT_FALSE(defaults().boolForKey(keys::prefEnableUserDefinedDateFormatter));

    // The second group is its own.
    choose("datepop2", 5);
    EXPECT_EQ("EEEE, MMMM d, y", stored(keys::prefDailyFolderDateFormat2));
    EXPECT_EQ("M/d/yy", stored(keys::prefDailyFolderDateFormat));
    // An unknown identifier is refused.
    EXPECT_FALSE(ibClickOnDateFormatter({"datepop9", true, 1}, *clock));
}

TEST_F(DateFormatChooserTest, UserDefinedFormat) {
    clock->set(localTime(2024, 5, 2, 12, 0, 0));
    defaults().setString("yyyy", keys::prefDailyFolderDateFormat);
    // Tag 6 with no user-defined setting turns the flag on but leaves the stored format.
    choose("datepop1", 6);  // no user-defined setting at all: the stored format stays
    EXPECT_EQ("yyyy", stored(keys::prefDailyFolderDateFormat));
    EXPECT_TRUE(defaults().boolForKey(keys::prefEnableUserDefinedDateFormatter));

    // Whitespace trims to empty, so the fallback yyyyMMdd is stored.
    defaults().setString("  \n ", keys::prefUserDefinedDateFormatter);
    choose("datepop1", 6);
    EXPECT_EQ("yyyyMMdd", stored(keys::prefDailyFolderDateFormat));
    EXPECT_EQ("Example: 20240502", stored(keys::prefDailyFolderDateFormatExample));

    // The apply button takes the first element of an array, trimmed.
    defaults().setObject(Value(Array{Value(" 'Gala' dd.MM "), Value("x")}), keys::prefUserDefinedDateFormatter2);
    defaults().setInteger(6, keys::prefDateFormatterTag2);
    // The apply button reads tag 6 from the stored tag key, not from the click, and takes the
    // array's first element trimmed.
    ASSERT_TRUE(ibClickOnDateFormatter({"apply2", false, 0}, *clock));
    EXPECT_EQ("'Gala' dd.MM", stored(keys::prefDailyFolderDateFormat2));
    // The quoted Gala is literal and dd.MM gives 02.05.
    EXPECT_EQ("Example: Gala 02.05", stored(keys::prefDailyFolderDateFormatExample2));
    EXPECT_TRUE(defaults().boolForKey(keys::prefEnableUserDefinedDateFormatter2));
}

} // namespace
} // namespace orva
