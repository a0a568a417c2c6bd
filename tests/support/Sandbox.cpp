/*
 * Creates a unique temporary HOME, saves each environment variable it overrides and points it into
 * that folder, then reopens the preferences store; the destructor restores or unsets each saved
 * variable, removes the folder and reopens the store again.
 */
#include "support/Sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

namespace orva::test {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
    // The temporary folder is resolved before TMPDIR changes; mkdtemp fills in the six Xs in
    // place, so pattern then holds the created path.
    std::string pattern = (fs::temp_directory_path() / "orva-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    const std::map<std::string, std::string> environment = {
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_STATE_HOME", (home_ / ".local/state").string()},
        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
        {"TMPDIR", (home_ / "tmp").string()},
    };
    fs::create_directories(home_ / "tmp");
    for (const auto& [name, value] : environment) {
        const char* old = std::getenv(name.c_str());
        // nullopt marks a variable that was unset, so the destructor removes it rather than
        // setting it to an empty value.
        savedEnvironment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Reset after the variables change, so the store reopens at whatever path preferencesFile()
    // gives under the new environment.
    UserDefaults::resetStandard(paths::preferencesFile());
}

Sandbox::~Sandbox() {
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    std::error_code error;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(home_, error);
    // Reset again after restoring, so later code uses the path from the restored environment.
    UserDefaults::resetStandard(paths::preferencesFile());
}

fs::path Sandbox::makeDir(const std::string& relative) const {
    fs::path dir = home_ / relative;
    fs::create_directories(dir);
    return dir;
}

fs::path Sandbox::writeFile(const std::string& relative, const std::string& contents) const {
    fs::path file = home_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

} // namespace orva::test
