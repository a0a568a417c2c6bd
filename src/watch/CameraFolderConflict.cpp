/*
 * Checks a camera folder against the hot folder, both duplicate folders, the web upload folder and
 * the Done folder, in that order. Every path is first made comparable, with links and ".."
 * resolved, and an unset or empty folder is skipped. The first folder that is the camera folder,
 * contains it, or lies inside it (the hot folder excepted) is returned, with its label, its path
 * as stored and the relation.
 */
#include "watch/CameraFolderConflict.h"

#include <algorithm>
#include <filesystem>

#include "app/SettingsKeys.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "ui/OrvaNSView.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// Links and ".." resolved, no trailing separator.
fs::path comparable(const std::string& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    // When resolving fails, only the lexical form is compared, so links are then left unresolved.
    if (error) result = fs::path(path).lexically_normal();
    // "/a/b/" becomes "/a/b"; the root "/" has no relative path and stays as it is.
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
}

bool isWithin(const fs::path& inner, const fs::path& outer) {
    // Compares whole path elements, so "/photos2" is not within "/photos"; an inner path shorter
    // than the outer one never matches to the outer end.
    auto [outerEnd, innerAt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    (void)innerAt;
    return outerEnd == outer.end();
}

} // namespace

std::optional<CameraFolderConflict> cameraFolderConflict(const std::string& cameraPath) {
    const fs::path camera = comparable(cameraPath);
    struct Other {
        std::string label;
        std::optional<std::string> path;
        bool mayLieInsideCamera;  // the hot folder may: the sweep never enters it
    };
    auto& defaults = UserDefaults::standard();
    const Other others[] = {
        {OrvaNSView::labelForPathKey(keys::prefSittingFolderPath), defaults.stringForKey(keys::prefSittingFolderPath), true},
        {OrvaNSView::labelForPathKey(keys::prefDuplicateToFolder1Path),
         defaults.stringForKey(keys::prefDuplicateToFolder1Path), false},
        {OrvaNSView::labelForPathKey(keys::prefDuplicateToFolder2Path),
         defaults.stringForKey(keys::prefDuplicateToFolder2Path), false},
        {OrvaNSView::labelForPathKey(keys::prefForWebUploadFolderPath),
         defaults.stringForKey(keys::prefForWebUploadFolderPath), false},
        {"Done Folder", paths::doneFolder().string(), false},
    };
    for (const auto& other : others) {
        if (!other.path || other.path->empty()) continue;
        const fs::path folder = comparable(*other.path);
        std::string relation;
        if (folder == camera) relation = "is";
        else if (isWithin(camera, folder)) relation = "lies inside";
        else if (!other.mayLieInsideCamera && isWithin(folder, camera)) relation = "holds";
        // Only the first clash is reported; folders later in the list are not examined.
        if (!relation.empty()) return CameraFolderConflict{other.label, *other.path, relation};
    }
    return std::nullopt;
}

} // namespace orva
