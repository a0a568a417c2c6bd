/*
 * Finds the running program's own path once, from the /proc/self/exe link, and derives every
 * directory from it. The constructor loads Info.plist from the resource directory into a
 * dictionary that key lookups then read.
 */
#include "platform/Bundle.h"

#include "platform/Plist.h"

namespace orva {

namespace fs = std::filesystem;

const Bundle& Bundle::main() {
    static const Bundle bundle([] {
        std::error_code error;
        fs::path self = fs::read_symlink("/proc/self/exe", error);
        // When the link cannot be read, a name in the working directory stands in, so resources
        // are looked for under <cwd>/../share/orva-vuradovid.
        return error ? fs::current_path() / "orva-vuradovid" : self;
    }());
    return bundle;
}

Bundle::Bundle(fs::path executablePath) : executablePath_(std::move(executablePath)) {
    if (auto info = plist::readFile(resourceDir() / "Info.plist"); info && info->isDictionary()) {
        info_ = *info->asDictionary();
    }
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    fs::path candidate = resourceDir() / (type.empty() ? name : name + "." + type);
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate;
    return std::nullopt;
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const { return info_.get(key); }

} // namespace orva
