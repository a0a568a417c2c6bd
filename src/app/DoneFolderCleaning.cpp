#include "app/DoneFolderCleaning.h"

#include <thread>

#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "tarven/TARVEN_Task.h"

namespace orva {

void removeOldFilesFromDoneFolder(const std::string& doneFolder, const std::shared_ptr<Clock>& clock) {
    platformLog("Inside removeOldFilesFromDoneFolder => %s", doneFolder.c_str());
    // Photos, videos and their sidecar files of a week ago and earlier.
    if (auto files = TARVEN_Task::removeFilesInDirectory(doneFolder, {"mov", "mp4", "jpg", "jpeg", "xml", "plist"}, 7,
                                                         std::nullopt, clock)) {
        files->waitUntilExit();
    }
    // Every hidden file, whatever its age.
    if (auto hidden = TARVEN_Task::removeFilesInDirectoryMatchingPatterns(doneFolder, {".*"}, 0, std::nullopt, clock)) {
        hidden->waitUntilExit();
    }
    // Folders of a week ago and earlier; one still holding anything stays.
    if (auto folders = TARVEN_Task::removeSubdirectoriesAtPath(doneFolder, {}, 7, std::nullopt, clock)) {
        folders->waitUntilExit();
    }
}

void AppDelegate::removeOldFilesFromDoneFolderInThread() {
    logEntry("removeOldFilesFromDoneFolderInThread");
    // The thread takes copies: it may outlive the delegate.
    std::thread([folder = paths::doneFolder().string(), clock = loop_->clock()] {
        removeOldFilesFromDoneFolder(folder, clock);
    }).detach();
}

} // namespace orva
