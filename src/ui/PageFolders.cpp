/*
 * Resolves requested paths to their real locations and accepts them only when they fall inside a
 * given list of folders, and builds two such lists: the configured image folders and the folder
 * chooser's roots. listFolder and createFolder both pass the requested folder through
 * realPathInside against the roots before touching the disk, and listFolder checks the parent the
 * same way. A folder in a list that does not exist fails to resolve and is skipped. Results that
 * can fail come back as a variant holding either the value or a reason to show on the page.
 */
#include "ui/PageFolders.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/SettingsKeys.h"
#include "platform/MountTable.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// fs::canonical resolves "..", "." and every symlink, and it fails when the path does not exist,
// so a missing path yields nothing rather than a guess.
std::optional<fs::path> realPath(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

// Compares whole path components, not characters: with folder "/home/a", "/home/a/x" is inside but
// "/home/ab" is not, and a path shorter than the folder stops the match before the folder's end.
bool isInside(const fs::path& path, const fs::path& folder) {
    auto [folderEnd, pathAt] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end();
}


// Any type starting with "fuse" counts, as do the listed network filesystem types; local disk
// types do not.
bool isVolumeType(const std::string& type) {
    static const char* const network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "afpfs", "sshfs", "davfs"};
    if (type.rfind("fuse", 0) == 0) return true;
    return std::any_of(std::begin(network), std::end(network), [&](const char* name) { return type == name; });
}

} // namespace

// A NUL would cut the name short at the system call, so such a request is refused outright. Each
// folder is resolved again on every call, so a folder that cannot be resolved is passed over.
std::optional<fs::path> realPathInside(const std::string& requested, const std::vector<fs::path>& folders) {
    if (requested.empty() || requested.find('\0') != std::string::npos) return std::nullopt;
    auto real = realPath(requested);
    if (!real) return std::nullopt;
    for (const auto& folder : folders) {
        auto realFolder = realPath(folder);
        if (realFolder && isInside(*real, *realFolder)) return real;
    }
    return std::nullopt;
}

// Keys whose value is missing or empty add nothing. The Done folder is always appended last,
// whatever the preferences say.
std::vector<fs::path> servedImageFolders() {
    auto& defaults = UserDefaults::standard();
    std::vector<fs::path> folders;
    auto add = [&](const std::string& key) {
        if (auto path = defaults.stringForKey(key); path && !path->empty()) folders.emplace_back(*path);
    };
    for (int camera = 1; camera <= keys::kCameraCount; ++camera) add(keys::prefCameraFolderPath(camera));
    for (const char* key : {keys::prefSittingFolderPath, keys::prefDuplicateToFolder1Path,
                            keys::prefDuplicateToFolder2Path, keys::prefForWebUploadFolderPath})
        add(key);
    folders.push_back(paths::doneFolder());
    return folders;
}

// Each mounts line is "source mountPoint type ..." split on whitespace; lines with fewer than
// three fields are skipped. When the file cannot be opened only the four fixed roots come back,
// and fixed roots that do not exist fail later in realPathInside.
std::vector<fs::path> browseRoots(const fs::path& mountsFile) {
    std::vector<fs::path> roots{paths::home(), "/media", "/mnt", "/run/media"};
    std::ifstream mounts(mountsFile);
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source, mountPoint, type;
        if (fields >> source >> mountPoint >> type && isVolumeType(type))
            roots.emplace_back(unescapeMountField(mountPoint));
    }
    return roots;
}

std::variant<FolderListing, std::string> listFolder(const std::string& requested, const std::vector<fs::path>& roots) {
    auto folder = realPathInside(requested, roots);
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error))
        return "\"" + requested + "\" is not a folder in your home or on a mounted volume";
    FolderListing listing;
    listing.path = folder->string();
    // The parent is offered only when it also resolves inside a root, so the chooser cannot climb
    // above the roots.
    if (folder->has_parent_path() && realPathInside(folder->parent_path().string(), roots))
        listing.parent = folder->parent_path().string();
    // Iteration stops at the first error, which is then reported below instead of returning a
    // partial listing.
    for (fs::directory_iterator it(*folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code kindError;
        // Names starting with a dot are hidden. is_directory follows symlinks, so a link to a
        // folder is listed, and opening it goes through realPathInside again.
        if (!name.empty() && name.front() != '.' && it->is_directory(kindError)) listing.folders.push_back(name);
    }
    if (error) return "cannot list \"" + listing.path + "\": " + error.message();
    std::sort(listing.folders.begin(), listing.folders.end());
    return listing;
}

// Both alternatives are strings, so each return picks its index explicitly: 0 holds the new
// folder's path, 1 the reason it failed.
std::variant<std::string, std::string> createFolder(const std::string& parent, const std::string& name,
                                                    const std::vector<fs::path>& roots) {
    // The name must be one plain component: no slash, no "." or "..", so the new folder lands
    // directly in the checked parent.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::variant<std::string, std::string>(std::in_place_index<1>, "\"" + name + "\" is not a folder name");
    auto folder = realPathInside(parent, roots);
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error))
        return std::variant<std::string, std::string>(
            std::in_place_index<1>, "\"" + parent + "\" is not a folder in your home or on a mounted volume");
    const fs::path created = *folder / name;
    // create_directory returns false with no error when the folder exists already, which gives the
    // second message.
    if (!fs::create_directory(created, error))
        return std::variant<std::string, std::string>(
            std::in_place_index<1>, "cannot create \"" + created.string() + "\": " +
                                        (error ? error.message() : std::string("it exists already")));
    return std::variant<std::string, std::string>(std::in_place_index<0>, created.string());
}

} // namespace orva
