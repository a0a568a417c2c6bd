/*
 * Computes the station's folders from HOME, the XDG variables and the user-dirs file on every
 * call, with nothing cached. home falls back from HOME to the password database and then to "/".
 * The XDG helpers accept a variable only when it holds an absolute path, so a relative
 * XDG_CONFIG_HOME is ignored. privateTempDir tries TMPDIR and then /tmp for a folder that belongs
 * to this user.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace orva::paths {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path xdgOr(const char* variable, const fs::path& fallback) {
    std::string value = environment(variable);
    return value.empty() || value[0] != '/' ? fallback : fs::path(value);
}

// Reads one entry of ~/.config/user-dirs.dirs, e.g. XDG_DESKTOP_DIR="$HOME/Desktop".
fs::path userDir(const std::string& key, const char* fallbackName) {
    std::ifstream in(configDir().parent_path() / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // Only a line that starts with exactly the key and "=" is considered. The first such line
        // whose value is $HOME-relative or absolute wins, and any other value is skipped.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // "$HOME/Desktop" drops six characters and keeps "Desktop". A bare "$HOME" drops five and
        // yields the home folder itself.
        if (value.rfind("$HOME", 0) == 0) return home() / value.substr(value.size() > 5 ? 6 : 5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return home() / fallbackName;
}

} // namespace

fs::path home() {
    std::string value = environment("HOME");
    if (!value.empty()) return value;
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir;
    return "/";
}

std::string expandTilde(const std::string& path) {
    if (path == "~") return home().string();
    if (path.rfind("~/", 0) == 0) return (home() / path.substr(2)).string();
    return path;
}

fs::path configDir() { return xdgOr("XDG_CONFIG_HOME", home() / ".config") / "OrvaVurAdovid"; }
fs::path preferencesFile() { return configDir() / "preferences.plist"; }
fs::path logsDir() { return xdgOr("XDG_STATE_HOME", home() / ".local" / "state") / "Orva"; }
fs::path instanceLockFile() {
    return xdgOr("XDG_STATE_HOME", home() / ".local" / "state") / "OrvaVurAdovid" / "orva-vuradovid.lock";
}
fs::path stationRoot() { return home() / "OrvaVurAdovid"; }
fs::path doneFolder() { return stationRoot() / "DoneFolder"; }
fs::path desktopDir() { return userDir("XDG_DESKTOP_DIR", "Desktop"); }
fs::path documentsDir() { return userDir("XDG_DOCUMENTS_DIR", "Documents"); }

fs::path privateTempDir() {
    const std::string base = environment("TMPDIR");
    const std::string name = "orva-" + std::to_string(getuid());
    // A TMPDIR that is gone or unwritable must not stop the station: /tmp then.
    for (const fs::path& root : {fs::path(base.empty() ? "/tmp" : base), fs::path("/tmp")}) {
        const fs::path dir = root / name;
        // An existing folder is accepted here and checked by lstat below. Any other mkdir failure
        // moves on to the next root.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) continue;
        struct stat info {};
        // Refuse a folder someone else planted there.
        if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) continue;
        ::chmod(dir.c_str(), 0700);
        return dir;
    }
    // When both roots are refused, the library's temporary folder is returned without the
    // ownership check, or /tmp if even that cannot be found.
    std::error_code ignored;
    const fs::path fallback = fs::temp_directory_path(ignored);
    return fallback.empty() ? fs::path("/tmp") : fallback;
}

} // namespace orva::paths
