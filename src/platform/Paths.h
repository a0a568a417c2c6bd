#pragma once
// Where the station keeps its files. Every path derives from HOME and the XDG
// variables (read at each call), so a test can run the program in a sandbox HOME.
#include <filesystem>
#include <string>

namespace orva::paths {

[[nodiscard]] std::filesystem::path home();
// A leading "~" or "~/" becomes the home folder; other paths come back unchanged.
[[nodiscard]] std::string expandTilde(const std::string& path);
[[nodiscard]] std::filesystem::path configDir();      // preferences
[[nodiscard]] std::filesystem::path preferencesFile();
[[nodiscard]] std::filesystem::path logsDir();        // the log folder
// The station's own state: the lock that keeps one station per account.
[[nodiscard]] std::filesystem::path instanceLockFile();
[[nodiscard]] std::filesystem::path stationRoot();    // ~/OrvaVurAdovid
[[nodiscard]] std::filesystem::path doneFolder();
[[nodiscard]] std::filesystem::path desktopDir();
[[nodiscard]] std::filesystem::path documentsDir();
// Private per-user temporary folder, created mode 0700 on first use.
[[nodiscard]] std::filesystem::path privateTempDir();

} // namespace orva::paths
