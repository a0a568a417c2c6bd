#include "support/FileUtilities.h"

#include <fcntl.h>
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
    // The item itself, never what a symbolic link points at: a link planted in a
    // shared folder must not make us open up someone else's file.
    if (!path || ::lstat(path, &info) != 0) {
        std::printf("\nsetPermission => Unable to get info on itemPath = [%s]!!!\n", path ? path : "(null)");
        std::fflush(stdout);
        return false;
    }
    const mode_t newMode = (info.st_mode & 07000) | (mode & 0777);
    const int result = S_ISLNK(info.st_mode) ? -1 : ::fchmodat(AT_FDCWD, path, newMode, AT_SYMLINK_NOFOLLOW);
    if (result != 0) {
        const int code = S_ISLNK(info.st_mode) ? ELOOP : errno;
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
    // The folder itself must be a folder, not a link to one: originals moved into a
    // folder someone else planted would land wherever that link points.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        platformLog("createDirectoryIfMissing => refused [%s]: %s", path.c_str(),
                    S_ISLNK(info.st_mode) ? "a symbolic link stands where the folder belongs" : "a file is in the way");
        return false;
    }
    // Parent first. The user's umask decides the mode, and never more than 0755:
    // the originals inside must not be writable by every account on the machine.
    fs::path built;
    for (const auto& part : fs::path(path).lexically_normal()) {
        built /= part;
        if (part.empty() || built == built.root_path()) continue;
        if (::mkdir(built.c_str(), 0755) == 0) continue;
        if (errno == EEXIST && files::isDirectory(built.string())) continue;
        platformLog("createDirectoryIfMissing => unable to create [%s]: %s", built.c_str(),
                    errno == EEXIST ? "a file is in the way" : std::strerror(errno));
        return false;
    }
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
