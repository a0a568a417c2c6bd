// What the page may reach: images only inside the configured folders, the folder
// chooser only inside home and mounted volumes, whatever "..", symlinks or
// absolute paths a request holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Sandbox.h"
#include "ui/PageFolders.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// The fixture's sandbox gives each test its own home folder to build files and folders in.
class PageFoldersTest : public test::SandboxTest {};

TEST_F(PageFoldersTest, PathsNeverLeaveTheFolders) {
    const fs::path hot = sandbox.makeDir("Hot");
    const fs::path photo = sandbox.writeFile("Hot/1.JPG", "jpeg");
    sandbox.writeFile("Private/secret.JPG", "secret");
    // Both links sit inside the allowed folder but point into Private, so the check must judge the
    // resolved target, not the requested path.
    fs::create_symlink(sandbox.home() / "Private/secret.JPG", hot / "link.JPG");
    fs::create_directory_symlink(sandbox.home() / "Private", hot / "linked-folder");
    const std::vector<fs::path> folders{hot};

    struct Case {
        std::string requested;
        bool allowed;
    };
    // A request is allowed only if it resolves to an existing file inside a configured folder: "."
    // and ".." are resolved first, while a missing file, a relative path, an empty string and a
    // path carrying an embedded NUL byte are all refused.
    const std::vector<Case> cases = {
        {photo.string(), true},
        {(hot / "." / "1.JPG").string(), true},
        {(hot / ".." / "Hot" / "1.JPG").string(), true},
        {(hot / ".." / "Private" / "secret.JPG").string(), false},
        {(hot / "link.JPG").string(), false},
        {(hot / "linked-folder" / "secret.JPG").string(), false},
        {"/etc/passwd", false},
        {"Hot/1.JPG", false},  // relative: not resolved against anything of ours
        {"", false},
        {(hot / "missing.JPG").string(), false},
        {std::string(photo.string()) + std::string(1, '\0') + "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realPathInside(c.requested, folders).has_value(), c.allowed) << c.requested;
    // A folder whose name begins like the allowed one is another folder.
    sandbox.writeFile("Hot2/x.JPG", "x");
    // Containment is judged by path components, not by string prefix, so Hot2 does not count as
    // inside Hot.
    EXPECT_FALSE(realPathInside((sandbox.home() / "Hot2/x.JPG").string(), folders));
}

TEST_F(PageFoldersTest, ChooserListsFoldersOnlyAndCreatesWithinRoots) {
    const fs::path events = sandbox.makeDir("Events");
    sandbox.makeDir("Events/Wedding");
    sandbox.makeDir("Events/.hidden");
    sandbox.writeFile("Events/notes.txt", "x");
    const std::vector<fs::path> roots{sandbox.home()};

    // listFolder yields either a FolderListing or an error string; std::get throws if this call
    // fails. The listing holds subfolders only, leaving out the hidden one and the text file.
    auto listing = std::get<FolderListing>(listFolder(events.string(), roots));
    EXPECT_EQ(listing.folders, std::vector<std::string>{"Wedding"});
    // The parent is given as a canonical path, so it compares equal to the resolved home folder.
    EXPECT_EQ(listing.parent, fs::canonical(sandbox.home()).string());
    auto top = std::get<FolderListing>(listFolder(sandbox.home().string(), roots));
    EXPECT_FALSE(top.parent) << "no way up out of a root";
    EXPECT_TRUE(std::holds_alternative<std::string>(listFolder("/etc", roots)));
    // Events/../.. resolves to the sandbox home's parent, which lies outside every root.
    EXPECT_TRUE(std::holds_alternative<std::string>(listFolder((events / "../..").string(), roots)));

    // Index 0 is success; on failure, index 1 carries the message printed by the assertion.
    auto made = createFolder(events.string(), "Party 2026", roots);
    ASSERT_EQ(made.index(), 0u) << std::get<1>(made);
    EXPECT_TRUE(fs::is_directory(events / "Party 2026"));
    // Empty names, dot entries and names holding a separator are refused, so no folder can be made
    // outside the one listed.
    for (const char* bad : {"", ".", "..", "a/b", "../escape"})
        EXPECT_EQ(createFolder(events.string(), bad, roots).index(), 1u) << bad;
    EXPECT_EQ(createFolder("/tmp", "x", roots).index(), 1u);
    EXPECT_EQ(createFolder(events.string(), "Wedding", roots).index(), 1u) << "exists already";
    // Confirms that "../escape" created nothing one level up.
    EXPECT_FALSE(fs::exists(sandbox.home() / "escape"));
}

TEST_F(PageFoldersTest, MountedNetworkAndUserVolumesAreRoots) {
    // A mount table in the /proc/mounts layout; \040 is the table's escape for a space, which the
    // expected root "/mnt/event share" shows is decoded.
    const fs::path mounts = sandbox.writeFile(
        "mounts", "/dev/sda1 / ext4 rw 0 0\n"
                  "//server/photos /mnt/event\\040share cifs rw 0 0\n"
                  "server:/export /srv/nfs nfs4 rw 0 0\n"
                  "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n"
                  "proc /proc proc rw 0 0\n");
    // Home is included, as are the cifs and nfs4 shares and the user's gvfs mount, while the root
    // filesystem and /proc are left out.
    auto roots = browseRoots(mounts);
    auto has = [&](const fs::path& path) { return std::find(roots.begin(), roots.end(), path) != roots.end(); };
    EXPECT_TRUE(has(sandbox.home()));
    EXPECT_TRUE(has("/mnt/event share"));
    EXPECT_TRUE(has("/srv/nfs"));
    EXPECT_TRUE(has("/run/user/1000/gvfs"));
    EXPECT_FALSE(has("/"));
    EXPECT_FALSE(has("/proc"));
}

} // namespace
} // namespace orva
