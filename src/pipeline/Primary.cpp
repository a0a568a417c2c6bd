// The primary destination copy and the disposal of originals.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Log.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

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
    platformLog("DONE Deleting Images. %s", text.c_str());
}

} // namespace orva
