#pragma once
// The installed shape of the program: <prefix>/bin/<program>, resources in
// <prefix>/share/orva-vuradovid/, helper programs in <prefix>/libexec/orva-vuradovid/.
// The build tree has the same shape, so the program runs uninstalled.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

class Bundle {
public:
    static const Bundle& main();
    explicit Bundle(std::filesystem::path executablePath);

    [[nodiscard]] const std::filesystem::path& executablePath() const { return executablePath_; }
    [[nodiscard]] std::filesystem::path executableDir() const { return executablePath_.parent_path(); }
    [[nodiscard]] std::filesystem::path prefix() const { return executableDir().parent_path(); }
    [[nodiscard]] std::filesystem::path resourceDir() const { return prefix() / "share" / "orva-vuradovid"; }
    [[nodiscard]] std::filesystem::path helperDir() const { return prefix() / "libexec" / "orva-vuradovid"; }
    // The preference page's files (web/ of the sources).
    [[nodiscard]] std::filesystem::path pageDir() const { return prefix() / "share" / "orva-vuradovid-page"; }

    // "FactoryDefault" + "plist" -> the resource file, when it exists.
    [[nodiscard]] std::optional<std::filesystem::path> pathForResource(const std::string& name,
                                                                       const std::string& type) const;
    // Info.plist of the resources: CFBundleName, CFBundleShortVersionString, ...
    [[nodiscard]] Value objectForInfoDictionaryKey(const std::string& key) const;

private:
    std::filesystem::path executablePath_;
    Dictionary info_;
};

} // namespace orva
