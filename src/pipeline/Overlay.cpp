// Overlay choice: the graphics for a kind of copy ("forweb", "secondary") are
// named by a base name per kind and searched in a fixed list of folders; the
// compositor frames the photo with them.
#include <filesystem>
#include <string>
#include <vector>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tarven/TARVEN_overlay1.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultBaseName = "secondary";

// Where graphics are looked for, in this order. The user's graphics folder is
// made on every search so that the user finds where to put them.
std::vector<fs::path> graphicsSearchFolders() {
    const fs::path userGraphics = paths::documentsDir() / "Orva-VurAdovid" / "Graphics";
    std::error_code ignored;
    fs::create_directories(userGraphics, ignored);
    std::vector<fs::path> folders{userGraphics, paths::desktopDir()};
    const fs::path desktopGraphics = paths::desktopDir() / "Orva-VurAdovid" / "Graphics";
    if (files::isDirectory(desktopGraphics.string())) folders.push_back(desktopGraphics);
    folders.push_back(Bundle::main().resourceDir());
    return folders;
}

} // namespace

fs::path compositeFolder() { return paths::privateTempDir() / "VurAdovid"; }

std::optional<std::string> WatcherNSObjectNew::findResourceNamed(const std::string& name) const {
    if (name.empty()) return std::nullopt;
    for (const auto& folder : graphicsSearchFolders()) {
        const fs::path candidate = folder / name;
        if (files::exists(candidate.string())) return candidate.string();
    }
    return std::nullopt;
}

std::optional<Array> WatcherNSObjectNew::getPathsToOverlayType(const std::string& type) const {
    std::string base = kDefaultBaseName;
    if (auto names = UserDefaults::standard().dictionaryForKey(keys::prefSlideshowBaseNames)) {
        if (auto named = names->get(type).stringValue(); named && !named->empty()) base = *named;
    }
    Array found;
    for (const char* suffix : {"_LS.png", "_PRT.png"}) {
        if (auto path = findResourceNamed(base + suffix)) found.emplace_back(*path);
    }
    if (found.empty()) return std::nullopt;
    return found;
}

std::shared_ptr<TARVEN_overlay1> WatcherNSObjectNew::overlayCompositorForType(const std::string& type) const {
    const auto graphics = getPathsToOverlayType(type);
    if (!graphics) {
        platformLog("Inside %s => %s ... no overlays for type[%s]", description().c_str(), "applyOverlayToSourceItem",
                    type.c_str());
        return nullptr;
    }
    return TARVEN_overlay1::initWithObject(Value(*graphics));
}

std::optional<std::string> WatcherNSObjectNew::applyOverlayToSourceItem(const std::string& sourceItem,
                                                                        const std::string& type) const {
    platformLog("Inside %s => %s ...", description().c_str(), "applyOverlayToSourceItem");
    platformLog("Inside %s => %s ... DOING NEW TARVEN_overlay1 method...", description().c_str(),
                "applyOverlayToSourceItem");
    auto compositor = overlayCompositorForType(type);
    if (!compositor) return std::nullopt;

    std::error_code ignored;
    fs::create_directories(compositeFolder(), ignored);
    const std::string composite = (compositeFolder() / fs::path(sourceItem).filename()).string();
    // A composite left by an earlier photo of the same name must never count.
    fs::remove(composite, ignored);
    compositor->currentSubject = Value(sourceItem);
    compositor->outputPath = composite;
    compositor->compositeSubjectToOutputPathVobix();

    if (!files::isRegularFile(composite)) {
        platformLog("Inside %s => %s ...NO FINAL Composite File Found????", description().c_str(),
                    "applyOverlayToSourceItem");
        return std::nullopt;
    }
    return composite;
}

} // namespace orva
