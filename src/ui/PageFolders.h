#pragma once
// The folders the page may reach. Images are served only from the station's
// configured folders (cameras, hot folder, destinations, web upload, Done); the
// folder chooser browses only the user's home and mounted volumes. Every check
// resolves the real path first, so "..", symlinks and absolute paths cannot lead
// out of them.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orva {

// The real path of `requested` when it names something inside one of `folders`
// (each taken by its real path), else nothing.
[[nodiscard]] std::optional<std::filesystem::path> realPathInside(const std::string& requested,
                                                                  const std::vector<std::filesystem::path>& folders);

// The configured folders whose images the page shows.
[[nodiscard]] std::vector<std::filesystem::path> servedImageFolders();

// Where the folder chooser may go: home, /media, /mnt, /run/media, and network or
// user (FUSE) mounts listed in `mountsFile`.
[[nodiscard]] std::vector<std::filesystem::path> browseRoots(const std::filesystem::path& mountsFile = "/proc/self/mounts");

struct FolderListing {
    std::string path;
    std::optional<std::string> parent;  // nothing at the top of a root
    std::vector<std::string> folders;   // names, sorted; hidden ones left out
};
// The sub-folders of a browsable folder, or why not.
[[nodiscard]] std::variant<FolderListing, std::string> listFolder(const std::string& requested,
                                                                  const std::vector<std::filesystem::path>& roots);
// Creates `name` inside a browsable folder; the new folder's path, or why not.
[[nodiscard]] std::variant<std::string, std::string> createFolder(const std::string& parent, const std::string& name,
                                                                  const std::vector<std::filesystem::path>& roots);

} // namespace orva
