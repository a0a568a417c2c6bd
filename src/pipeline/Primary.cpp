// The primary destination copy and the disposal of originals.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/SettingsKeys.h"
#include "pipeline/FreeName.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/FileUtilities.h"
#include "ui/AlertBroker.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string lastPathComponent(const std::string& path) { return fs::path(path).filename().string(); }

const Dictionary& primaryFolderParam() {
    static const Dictionary param{{keys::prefFolderNameKey, Value(keys::prefDuplicateToFolder1Path)},
                                  {keys::prefFolderAliasDataKey, Value(keys::prefDuplicateToFolder1PathAliasData)},
                                  {keys::prefFolderNameIsValidKey,
                                   Value(keys::prefDuplicateToFolder1PathAliasDataIsValid)}};
    return param;
}

// Whether the file at `copy` holds the same bytes as the source.
bool holdsCopyOf(const std::string& copy, const std::string& source) {
    std::error_code error;
    return files::isRegularFile(copy) && files::sameContents(copy, source, error);
}

// A regular file at `copy` not newer than the source: re-verification writes it again.
bool isOlderCopy(const std::string& copy, const std::string& source) {
    const auto copyDates = files::fileDates(copy);
    const auto sourceDates = files::fileDates(source);
    return copyDates && sourceDates && copyDates->isRegularFile && copyDates->modification <= sourceDates->modification;
}

// Copies to the first name of natural_2, natural_3, ... that is free or already
// holds this very photo (a copy made before a kill); `copy` receives the path.
std::error_code copyUnderFreeName(const std::string& source, const std::string& natural,
                                  const std::optional<files::Signature>& expected, std::string& copy) {
    const fs::path folder = fs::path(natural).parent_path();
    const std::string name = fs::path(natural).filename().string();
    std::error_code error = std::make_error_code(std::errc::file_exists);
    for (int number = 2; number <= 999; ++number) {
        copy = (folder / nameWithSuffix(name, "_" + std::to_string(number))).string();
        error = files::copyFile(source, copy, expected);
        if (error.value() != EEXIST || holdsCopyOf(copy, source)) return error.value() == EEXIST ? std::error_code{} : error;
    }
    return error;
}

bool numberedNaming() {
    auto& defaults = UserDefaults::standard();
    return defaults.boolForKey(keys::prefDoTranslateOriginalName) && defaults.boolForKey(keys::prefDoForSolvik);
}

} // namespace

std::optional<std::string> WatcherNSObjectNew::formPathToImageInsideMainImagesFolder(const std::string& sourcePath) {
    const auto folder = getDuplicateFolderPath(keys::prefDuplicateToFolder1Path, keys::prefDailyFolderDateFormat);
    if (!folder) return std::nullopt;
    if (!UserDefaults::standard().boolForKey(keys::prefDoTranslateOriginalName)) {
        // Its own name, or the free name its copy took beside another photo.
        return (fs::path(*folder) / getTranslatedFileName(sourcePath).value_or(lastPathComponent(sourcePath))).string();
    }
    auto translated = getTranslatedFileName(sourcePath);
    if (UserDefaults::standard().boolForKey(keys::prefDoForSolvik)) {
        translated = getUniqueSolvikNameForItem(sourcePath, *folder);
    }
    if (!translated) return std::nullopt;
    return (fs::path(*folder) / lastPathComponent(*translated)).string();
}

std::optional<std::string> WatcherNSObjectNew::formPathToImageInsideDuplicateFolder(const std::string& pathKey,
                                                                                    const std::string& sourcePath) {
    const auto base = isValidFolderPathKey(pathKey);
    if (!base) return std::nullopt;
    const std::string formatKey = lowercase(pathKey) == lowercase(keys::prefDuplicateToFolder2Path)
                                      ? keys::prefDailyFolderDateFormat2
                                      : keys::prefDailyFolderDateFormat;
    fs::path folder = *base;
    if (auto day = getDailyFolderName(formatKey); day && !day->empty()) folder /= *day;
    const std::string name = lastPathComponent(sourcePath);
    if (numberedNaming()) {
        // The numbered name is a pattern until the primary copy took a number; the
        // copy here carries that number too, or else the original name, so that
        // two files of one customer never meet under the pattern's literal name.
        return (folder / recordedName(name).value_or(name)).string();
    }
    if (auto translated = getTranslatedFileName(sourcePath)) return (folder / *translated).string();
    return (folder / name).string();
}

bool WatcherNSObjectNew::processFileForMainImagesFolder(const std::string& sourcePath, std::string* copiedTo) {
    auto& defaults = UserDefaults::standard();
    if (!defaults.boolForKey(keys::prefEnableDuplicateToFolder1)) {
        platformLog("Inside %s => %s...skipped by preference", description().c_str(), "processFileForMainImagesFolder");
        return true;
    }
    if (!validateFolderPrefWithParam(primaryFolderParam())) {
        const std::string path = defaults.stringForKey(keys::prefDuplicateToFolder1Path).value_or("(null)");
        platformLog("Inside %s => %s...problem mounting the primary destination [%s]", description().c_str(),
                    "processFileForMainImagesFolder", path.c_str());
        raiseServerProblemAlert(keys::prefDuplicateToFolder1Path,
                                "Unable To Mount the Primary Destination Path at:\n" + path);
        return false;
    }
    withdrawServerProblemAlert(keys::prefDuplicateToFolder1Path);
    const auto dest = formPathToImageInsideMainImagesFolder(sourcePath);
    if (!dest) {
        platformLog("Inside %s => %s...unable to form the destination path for [%s]", description().c_str(),
                    "processFileForMainImagesFolder", sourcePath.c_str());
        return false;
    }
    // A copy of the very file that was judged complete, or none at all.
    const auto expected = readiness_.wholeSignature(sourcePath);
    const std::string name = lastPathComponent(sourcePath);
    std::error_code error = writeCopy(sourcePath, *dest, expected);
    std::string copy = *dest;
    if (error.value() == EEXIST && !holdsCopyOf(*dest, sourcePath)) {
        // Another photo holds the name in the day's folder (a counter that went
        // back, a second IMG_0001.JPG later in the day): a free name, never over it.
        const std::string natural = defaults.boolForKey(keys::prefDoTranslateOriginalName)
                                        ? lastPathComponent(*dest)
                                        : name;
        error = copyUnderFreeName(sourcePath, (fs::path(*dest).parent_path() / natural).string(), expected, copy);
        if (!error) {
            platformLog("Inside %s => %s...[%s] holds another photo: %s copied as [%s]", description().c_str(),
                        "processFileForMainImagesFolder", dest->c_str(), name.c_str(), copy.c_str());
            recordTranslation(name, lastPathComponent(copy));
        }
    }
    if (!copyWasPlaced(error, sourcePath, copy, "processFileForMainImagesFolder")) return false;
    // The number the copy took is the file's name from now on (print step, next pass).
    if (numberedNaming()) recordTranslation(name, lastPathComponent(copy));
    if (copiedTo) *copiedTo = copy;
    return true;
}

std::error_code WatcherNSObjectNew::writeCopy(const std::string& from, const std::string& dest,
                                              const std::optional<files::Signature>& expected) {
    // Written again in one rename: the old copy stays whole until the new one replaces it.
    if (UserDefaults::standard().boolForKey(keys::prefDoVerifyFileRepeatedly) && isOlderCopy(dest, from))
        return files::replaceFile(from, dest, expected);
    return files::copyFile(from, dest, expected);
}

bool WatcherNSObjectNew::copyWasPlaced(const std::error_code& error, const std::string& from, const std::string& dest,
                                       const char* stage) {
    if (error.value() == EAGAIN) {
        platformLog("Inside %s => %s...[%s] changed while it was copied: no copy kept, tried again next pass",
                    description().c_str(), stage, from.c_str());
        return false;
    }
    if (error && error.value() != EEXIST) {
        platformLog("Inside %s => %s...copy of [%s] to [%s] failed: %s", description().c_str(), stage, from.c_str(),
                    dest.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool WatcherNSObjectNew::placeCopy(const std::string& from, const std::string& dest, const char* stage) {
    const auto error = writeCopy(from, dest, std::nullopt);
    if (error.value() == EEXIST && !files::isRegularFile(dest)) {
        // A folder (or anything but a file) under the photo's name is no copy of it.
        platformLog("Inside %s => %s...something that is not a file holds [%s]", description().c_str(), stage,
                    dest.c_str());
        return false;
    }
    return copyWasPlaced(error, from, dest, stage);
    return true;
}

void WatcherNSObjectNew::raiseServerProblemAlert(const std::string& destinationKey, const std::string& informativeText) {
    // One alert per destination until it is answered, not one per photo and pass;
    // and the pass goes on meanwhile (the photo waits in the hot folder).
    {
        std::lock_guard lock(openAlertsMutex_);
        if (!openServerAlerts_.emplace(destinationKey, informativeText).second) {
            platformLog("Inside %s => %s...the SERVER PROBLEM? alert still waits for an answer",
                        description().c_str(), "raiseServerProblemAlert");
            return;
        }
    }
    startBackgroundThread("raiseServerProblemAlert", [self = shared_from_this(), destinationKey, informativeText] {
        AlertBroker::shared().runModalAlert("SERVER PROBLEM?", informativeText, {"Close"});
        std::lock_guard lock(self->openAlertsMutex_);
        self->openServerAlerts_.erase(destinationKey);
    });
}

void WatcherNSObjectNew::withdrawServerProblemAlert(const std::string& destinationKey) {
    std::string informativeText;
    {
        std::lock_guard lock(openAlertsMutex_);
        const auto open = openServerAlerts_.find(destinationKey);
        if (open == openServerAlerts_.end()) return;
        informativeText = open->second;
    }
    // The destination is back: nobody needs to be asked about it any more.
    auto& broker = AlertBroker::shared();
    for (const auto& alert : broker.pendingAlerts()) {
        if (alert.messageText != "SERVER PROBLEM?" || alert.informativeText != informativeText) continue;
        platformLog("Inside %s => %s...%s is reachable again: its SERVER PROBLEM? alert is closed",
                    description().c_str(), "withdrawServerProblemAlert", destinationKey.c_str());
        (void)broker.answer(alert.alertID, 0);
    }
}

std::string WatcherNSObjectNew::currentTempDateStamp() const {
    DateFormatter formatter("yyMMddmmhhSS");
    formatter.setLocale("en_US_POSIX");
    std::string stamp = formatter.stringFromDate(clock_->now()).value_or("");
    std::erase(stamp, '.');
    return stamp;
}

bool WatcherNSObjectNew::doMoveOriginalToDoneFolder(const std::string& sourcePath, std::string* movedTo) {
    if (!UserDefaults::standard().boolForKey(keys::prefMoveOriginalToDoneFolder)) {
        platformLog("Inside %s => %s...skipped by preference", description().c_str(), "doMoveOriginalToDoneFolder");
        return true;
    }
    const fs::path folder = paths::doneFolder() / getTodaysDateAsString(*clock_);
    if (!createDirectoryIfMissing(folder.string())) return false;

    const std::string name = lastPathComponent(sourcePath);
    std::string dest = (folder / name).string();
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0 || fs::exists(fs::symlink_status(dest, error))) {
            // Never over an earlier original of the same name: a stamped name instead,
            // its stem shortened where the stamp would make the name too long.
            std::string suffix = "_" + currentTempDateStamp();
            if (attempt > 1) suffix += "_" + std::to_string(attempt);
            dest = (folder / nameWithSuffix(name, suffix)).string();
            platformLog("Inside %s => %s...name taken, moving to [%s]", description().c_str(),
                        "doMoveOriginalToDoneFolder", dest.c_str());
        }
        error = files::moveFile(sourcePath, dest);
        if (error.value() != EEXIST) break;
    }
    if (error) {
        platformLog("Inside %s => %s...move of [%s] to [%s] failed: %s", description().c_str(),
                    "doMoveOriginalToDoneFolder", sourcePath.c_str(), dest.c_str(), error.message().c_str());
        return false;
    }
    if (movedTo) *movedTo = dest;
    return true;
}

bool WatcherNSObjectNew::doRemoveOriginal(const std::string& sourcePath) {
    if (!UserDefaults::standard().boolForKey(keys::prefRemoveOriginal)) {
        platformLog("Inside %s => %s...skipped by preference", description().c_str(), "doRemoveOriginal");
        return true;
    }
    if (::unlink(sourcePath.c_str()) != 0) {
        platformLog("Inside %s => %s...unable to delete [%s]: %s", description().c_str(), "doRemoveOriginal",
                    sourcePath.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void WatcherNSObjectNew::removeAllOriginals() {
    platformLog("Inside %s => %s...", description().c_str(), "removeAllOriginals");
    const auto folder = hotFolderPath();
    if (!folder) return;

    std::error_code error;
    fs::directory_iterator it(*folder, error);
    if (error) {
        platformLog("removeAllOriginals => unable to list [%s]: %s", folder->c_str(), error.message().c_str());
        return;
    }
    int count = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            platformLog("removeAllOriginals => listing [%s] stopped: %s", folder->c_str(), error.message().c_str());
            break;
        }
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (lowercase(it->path().extension().string()) != ".jpg") continue;
        // Only plain files (or links): a folder that happens to be named x.jpg is never wiped.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) {
            ++count;
        } else {
            platformLog("removeAllOriginals => unable to delete [%s]: %s", it->path().c_str(), std::strerror(errno));
        }
    }
    const std::string text = count == 0
                                 ? "Total of " + std::to_string(count) + " Images Deleted From:\n" + *folder
                                 : "Total of " + std::to_string(count) + " Images Deleted From the Folder:\n\"" +
                                       *folder + "\"";
    platformLog("Inside %s => %s...%s", description().c_str(), "removeAllOriginals", text.c_str());
    AlertBroker::shared().runModalAlert("DONE Deleting Images.", text, {"OK"});
}

} // namespace orva
