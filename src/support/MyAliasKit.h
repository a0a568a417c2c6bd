#pragma once
// Alias records: what is needed to find a folder again after its volume went
// away. The record is a small property list (path, device and inode, mount
// point, mount source, file-system type) kept as data beside the folder's path
// setting. Resolving checks the path, and when the folder is gone because its
// volume is not mounted, mounts the recorded source again (`gio mount URI` for
// desktop network mounts, `mount MOUNTPOINT` for entries of /etc/fstab) and checks again.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace orva {

class MyAliasKit {
public:
    // The fields of a record.
    struct Record {
        std::string path;
        std::int64_t device = 0;
        std::int64_t inode = 0;
        std::string mountPoint;
        std::string mountSource;  // "/dev/sdb1", "//server/share", "server:/export", "smb://server/share"
        std::string fsType;
    };

    // Runs a mount program (found on PATH) with its arguments; true when it succeeded.
    using CommandRunner = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

    // Nothing when the path is empty or names nothing.
    [[nodiscard]] static std::optional<Data> aliasDataForPath(const std::string& path);
    // YES when the folder is there (after a re-mount if need be). `resolvedPath` gets
    // its path; `changedData` gets a fresh record when the folder's identity changed.
    static bool resolveAliasFromData(const std::optional<Data>& data, std::string* resolvedPath,
                                     std::optional<Data>* changedData);
    static bool resolveAliasFromData(const std::optional<Data>& data, std::string* resolvedPath) {
        return resolveAliasFromData(data, resolvedPath, nullptr);
    }
    // Stores the record of the path under the key in the preferences.
    static void savePath(const std::string& path, const std::string& key);

    [[nodiscard]] static std::optional<Record> recordFromData(const Data& data);
    [[nodiscard]] static Data dataFromRecord(const Record& record);
    [[nodiscard]] static std::optional<Record> recordForPath(const std::string& path);

    // The mount command and the fstab file, replaceable (tests). An empty runner or
    // path puts back the platform's own: Task with the program looked up on PATH, /etc/fstab.
    static void setCommandRunner(CommandRunner runner);
    static void setFstabPath(const std::string& path);
    // The program to run for a record whose volume is gone, or nothing when it cannot be mounted here.
    [[nodiscard]] static std::optional<std::vector<std::string>> mountCommandFor(const Record& record);
};

} // namespace orva
