#include "support/FileUtilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/Files.h"
#include "platform/Log.h"

namespace orva {

namespace fs = std::filesystem;

bool setPermissionInC(const char* path, mode_t mode) {
    struct stat info {};
    if (!path || ::stat(path, &info) != 0) {
        std::printf("\nsetPermission => Unable to get info on itemPath = [%s]!!!\n", path ? path : "(null)");
        std::fflush(stdout);
        return false;
    }
    const mode_t newMode = (info.st_mode & 07000) | (mode & 0777);
    const int result = ::chmod(path, newMode);
    if (result != 0) {
        const int code = errno;
        std::printf("setPermission => chmod newFolderMode FAILED with errorCode = [%i] = [0x%04x]\n", code,
                    static_cast<unsigned>(code));
        std::fflush(stdout);
        return false;
    }
    return true;
}

// Paths are bytes here: the string goes to the system as it is.
bool setPermission(const std::string& path, mode_t mode) { return setPermissionInC(path.c_str(), mode); }

bool createDirectoryIfMissing(const std::string& path) {
    platformLog("createDirectoryIfMissing => %s", path.c_str());
    if (path.empty()) return false;
    if (files::isDirectory(path)) {
        setPermission(path, 0777);
        return true;
    }
    // Parent first, each created folder opened to 0777 whatever the umask says.
    fs::path built;
    for (const auto& part : fs::path(path).lexically_normal()) {
        built /= part;
        if (part.empty() || built == built.root_path()) continue;
        if (::mkdir(built.c_str(), 0777) == 0) {
            ::chmod(built.c_str(), 0777);
            continue;
        }
        if (errno == EEXIST && files::isDirectory(built.string())) continue;
        platformLog("createDirectoryIfMissing => unable to create [%s]: %s", built.c_str(),
                    errno == EEXIST ? "a file is in the way" : std::strerror(errno));
        return false;
    }
    return files::isDirectory(path);
}

void moveFileToUserTrash(const std::string& path, const Clock& clock) {
    std::error_code error;
    fs::path standardized = fs::absolute(path, error).lexically_normal();
    if (!standardized.has_filename()) standardized = standardized.parent_path();
    const fs::path parent = standardized.parent_path();
    // Deletable: the folder that holds it may be written to by us (and, when sticky, it is ours).
    struct stat parentInfo {}, itemInfo {};
    bool deletable = !error && ::lstat(standardized.c_str(), &itemInfo) == 0 &&
                     ::access(parent.c_str(), W_OK | X_OK) == 0 && ::stat(parent.c_str(), &parentInfo) == 0;
    if (deletable && (parentInfo.st_mode & S_ISVTX) && ::geteuid() != 0 && itemInfo.st_uid != ::geteuid() &&
        parentInfo.st_uid != ::geteuid()) {
        deletable = false;
    }
    if (!deletable) {
        platformLog("moveFileToUserTrash => item is not deletable: %s", path.c_str());
        return;
    }
    std::string trashed;
    if (auto moveError = files::moveToTrash(standardized.string(), clock.now(), &trashed)) {
        platformLog("moveFileToUserTrash => the move to the Trash did not succeed for [%s] (%s): %s",
                    standardized.c_str(), (files::userTrashDir() / "files" / standardized.filename()).c_str(),
                    moveError.message().c_str());
    }
}

} // namespace orva
