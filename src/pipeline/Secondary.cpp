// The secondary copy: a second copy of each photo in the secondary destination,
// scaled down to a longest side and framed by the "secondary" overlay when one
// is configured.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/FileUtilities.h"
#include "tarven/TARVEN_ScaledJpeg.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultLongestSide = 640;

const Dictionary& secondaryFolderParam() {
    static const Dictionary param{{keys::prefFolderNameKey, Value(keys::prefDuplicateToFolder2Path)},
                                  {keys::prefFolderAliasDataKey, Value(keys::prefDuplicateToFolder2PathAliasData)},
                                  {keys::prefFolderNameIsValidKey,
                                   Value(keys::prefDuplicateToFolder2PathAliasDataIsValid)}};
    return param;
}

} // namespace

bool WatcherNSObjectNew::processFileForSecondaryFolder(const std::string& sourcePath) {
    auto& defaults = UserDefaults::standard();
    if (!defaults.boolForKey(keys::prefEnableDuplicateToFolder2)) {
        platformLog("Inside %s => %s...skipped by preference", description().c_str(), "processFileForSecondaryFolder");
        return true;
    }
    if (!validateFolderPrefWithParam(secondaryFolderParam())) {
        const std::string path = defaults.stringForKey(keys::prefDuplicateToFolder2Path).value_or("(null)");
        platformLog("Inside %s => %s...problem mounting the secondary destination [%s]", description().c_str(),
                    "processFileForSecondaryFolder", path.c_str());
        raiseServerProblemAlert(keys::prefDuplicateToFolder2Path, "Unable To Mount the Secondary Path at:\n" + path);
        return false;
    }
    withdrawServerProblemAlert(keys::prefDuplicateToFolder2Path);
    const auto dest = formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, sourcePath);
    if (!dest) {
        platformLog("Inside %s => %s...unable to form the destination path for [%s]", description().c_str(),
                    "processFileForSecondaryFolder", sourcePath.c_str());
        return false;
    }
    if (!createDirectoryIfMissing(fs::path(*dest).parent_path().string())) {
        platformLog("Inside %s => %s...unable to create the folder of [%s]", description().c_str(),
                    "processFileForSecondaryFolder", dest->c_str());
    }

    // The composite, made from the full-size photo, takes the place of a scaled
    // copy; so the scaled copy is only made when no overlay applies.
    std::string copySource = sourcePath;
    if (auto composite = applyOverlayToSourceItem(sourcePath, "secondary")) {
        copySource = *composite;
    } else if (defaults.boolForKey(keys::prefDoResizePhoto2)) {
        const std::int64_t setting = defaults.integerForKey(keys::prefResizeMaxPixels2);
        const int size = setting > 0 && setting < 65536 ? static_cast<int>(setting) : kDefaultLongestSide;
        const std::string scaled = (paths::privateTempDir() / "tempImageFile2.jpg").string();
        ::unlink(scaled.c_str());
        switch (writeScaledJpeg(sourcePath, size, scaled)) {
        case ScaleOutcome::Written: copySource = scaled; break;
        case ScaleOutcome::Unwritable: break;  // the unscaled photo is copied instead
        case ScaleOutcome::Undecodable:
            // Never a copy of a photo that does not decode.
            platformLog("Inside %s => %s...[%s] does not decode: no secondary copy", description().c_str(),
                        "processFileForSecondaryFolder", sourcePath.c_str());
            return false;
        }
    }

    return placeCopy(copySource, *dest, "processFileForSecondaryFolder");
}

bool WatcherNSObjectNew::secondaryCopyIsInPlace(const std::string& sourcePath) {
    if (!isReadyToRead(sourcePath)) return false;
    const auto copy = formPathToImageInsideDuplicateFolder(keys::prefDuplicateToFolder2Path, sourcePath);
    // Copies are linked into place whole: one that is there is complete.
    return copy && files::isRegularFile(*copy);
}

} // namespace orva
