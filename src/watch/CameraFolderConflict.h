#pragma once
// A camera folder must not be a folder the station itself writes into (the hot
// folder, a destination, the Done folder) nor lie inside the hot folder: its
// photos would come back into it and be numbered again, for ever.
#include <optional>
#include <string>

namespace orva {

struct CameraFolderConflict {
    std::string otherLabel;  // "Hot Folder", "Primary Destination Folder", ...
    std::string otherPath;
    std::string relation;    // "is", "lies inside", "holds"
};

// The first folder the camera folder clashes with, or nothing.
[[nodiscard]] std::optional<CameraFolderConflict> cameraFolderConflict(const std::string& cameraPath);

} // namespace orva
