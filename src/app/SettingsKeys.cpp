/*
 * Builds the per-camera preference key names by putting the camera number into fixed text. Each
 * longer key extends a shorter one.
 */
#include "app/SettingsKeys.h"

namespace orva::keys {

// Camera 3 gives "prefCameraFolder3Path". Any int is formatted, with no range check.
std::string prefCameraFolderPath(int camera) { return "prefCameraFolder" + std::to_string(camera) + "Path"; }
std::string prefCameraFolderPathEnable(int camera) { return prefCameraFolderPath(camera) + "Enable"; }
std::string prefCameraFolderPathAliasData(int camera) { return prefCameraFolderPath(camera) + "AliasData"; }
std::string prefCameraFolderPathAliasDataIsValid(int camera) { return prefCameraFolderPathAliasData(camera) + "IsValid"; }
std::string prefStartingNoCamera(int camera) { return "prefStartingNoCamera" + std::to_string(camera); }

} // namespace orva::keys
