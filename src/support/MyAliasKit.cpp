/*
 * Finds a folder again after its volume went away. recordForPath canonicalizes the path, stats it
 * for device and inode, and picks the innermost entry of /proc/self/mountinfo to note the mount
 * point, source and file-system type; a share under the desktop's gvfs fuse mount gets its own
 * folder as mount point and a URI as source. dataFromRecord and recordFromData turn the record
 * into an XML property list and back. resolveAliasFromData uses the record: when the folder is
 * missing and its volume is not mounted, mountCommandFor picks a command, runCommand runs it, and
 * the folder is checked again. The runner and fstab overrides live in function statics behind one
 * mutex.
 */
#include "support/MyAliasKit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MountTable.h"
#include "platform/Plist.h"
#include "platform/Task.h"
#include "platform/UserDefaults.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// A record's dictionary must contain this key, with value 1, or recordFromData rejects it.
constexpr const char* kRecordVersionKey = "OrvaAliasRecord";
// Limits how long one mount command may run before Task gives up on it.
constexpr double kMountTimeoutSeconds = 60.0;

// Guards both overrides below; any code that reads or writes them takes this lock first.
std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
// An empty runner here means runCommand uses runMountCommand.
MyAliasKit::CommandRunner& runnerOverride() {
    static MyAliasKit::CommandRunner runner;
    return runner;
}
// An empty path here means /etc/fstab is read.
std::string& fstabOverride() {
    static std::string path;
    return path;
}


struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// In mountinfo lines, the mount point is the fifth field and the file-system type and source
// follow the lone "-" separator. Lines too short for these are skipped. The mount point and source
// are unescaped, and the type is kept as written.
std::vector<MountEntry> currentMounts() {
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        std::string part;
        while (fields >> part) parts.push_back(part);
        auto dash = std::find(parts.begin(), parts.end(), "-");
        if (parts.size() < 5 || dash == parts.end() || std::distance(dash, parts.end()) < 3) continue;
        mounts.push_back({unescapeMountField(parts[4]), *(dash + 1), unescapeMountField(*(dash + 2))});
    }
    return mounts;
}

// Matches whole path components only, so "/mnt/a/x" lies within "/mnt/a" but "/mnt/ab" does not;
// "/" holds every path.
bool isWithin(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// "smb-share:server=host,share=photos,user=anna" -> "smb://anna@host/photos"
std::optional<std::string> uriForDesktopMount(const std::string& name) {
    auto colon = name.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string kind = name.substr(0, colon);
    std::map<std::string, std::string> values;
    std::istringstream list(name.substr(colon + 1));
    std::string item;
    while (std::getline(list, item, ',')) {
        auto equals = item.find('=');
        if (equals != std::string::npos) values[item.substr(0, equals)] = item.substr(equals + 1);
    }
    const std::string host = values["host"].empty() ? values["server"] : values["host"];
    if (host.empty()) return std::nullopt;
    const std::string user = values["user"].empty() ? "" : values["user"] + "@";
    const std::string port = values["port"].empty() ? "" : ":" + values["port"];
    if (kind == "smb-share") return "smb://" + user + host + port + "/" + values["share"];
    if (kind == "afp-volume") return "afp://" + user + host + port + "/" + values["volume"];
    if (kind == "sftp" || kind == "ftp" || kind == "ftps") return kind + "://" + user + host + port + "/";
    if (kind == "dav") {
        return std::string(values["ssl"] == "true" ? "davs" : "dav") + "://" + user + host + port + values["prefix"];
    }
    if (kind == "nfs") return "nfs://" + host + port + values["prefix"];
    return std::nullopt;
}

// Network mounts made by the desktop show up with a file-system type starting "fuse.gvfsd".
bool isDesktopMount(const std::string& fsType) { return fsType.rfind("fuse.gvfsd", 0) == 0; }

// A name containing a slash is used as given. Otherwise each PATH folder is tried in turn, an
// empty entry meaning the current directory. When PATH is unset or empty, a short default list is
// searched. A directory with the right name does not count.
std::optional<std::string> findOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* pathVariable = std::getenv("PATH");
    std::istringstream folders(pathVariable && *pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0 && !files::isDirectory(candidate)) return candidate;
    }
    return std::nullopt;
}

// A missing program, a failure and a timeout all return false. On failure the captured standard
// error is logged so the reason can be seen.
bool runMountCommand(const std::string& program, const std::vector<std::string>& arguments) {
    auto executable = findOnPath(program);
    if (!executable) {
        platformLog("MyAliasKit => %s is not installed, cannot mount", program.c_str());
        return false;
    }
    TaskOptions options;
    options.standardInput = TaskOptions::Stream::Null;  // never wait for a password prompt
    options.standardOutput = TaskOptions::Stream::Capture;
    options.standardError = TaskOptions::Stream::Capture;
    options.timeoutSeconds = kMountTimeoutSeconds;
    const TaskResult result = Task::run(*executable, arguments, options);
    if (!result.succeeded()) {
        platformLog("MyAliasKit => %s failed (%s): %s", executable->c_str(), result.description().c_str(),
                    result.standardError.c_str());
    }
    return result.succeeded();
}

// The runner is copied under the lock and called after it is released, so a mount that can take up
// to a minute does not block setCommandRunner or setFstabPath. The command must hold at least the
// program name; mountCommandFor always gives two or more words.
bool runCommand(const std::vector<std::string>& command) {
    MyAliasKit::CommandRunner runner;
    {
        std::lock_guard lock(settingsMutex());
        runner = runnerOverride();
    }
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    return runner ? runner(command.front(), arguments) : runMountCommand(command.front(), arguments);
}

// Only the second field of each line is compared, after the same unescaping used for mount table
// fields. Blank lines and lines starting with "#" are skipped.
bool fstabHasMountPoint(const std::string& mountPoint) {
    std::string path;
    {
        std::lock_guard lock(settingsMutex());
        path = fstabOverride().empty() ? "/etc/fstab" : fstabOverride();
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, point;
        if (!(fields >> source >> point) || source.empty() || source[0] == '#') continue;
        if (unescapeMountField(point) == mountPoint) return true;
    }
    return false;
}

// Whether the record's volume is there: its mount point is mounted (a desktop
// network mount shows as its own folder below the gvfs mount).
bool volumeIsMounted(const MyAliasKit::Record& record) {
    // All desktop shares sit under one fuse mount, so a share counts as mounted when its own
    // folder exists. Any other volume needs an exact mount-point match.
    if (isDesktopMount(record.fsType)) return files::isDirectory(record.mountPoint);
    for (const auto& mount : currentMounts()) {
        if (mount.mountPoint == record.mountPoint) return true;
    }
    return false;
}

} // namespace

std::optional<MyAliasKit::Record> MyAliasKit::recordForPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code error;
    // Canonicalizing resolves links and relative parts, so the stored path, device and inode are
    // those of the real folder.
    const fs::path canonical = fs::canonical(path, error);
    if (error) return std::nullopt;
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0) return std::nullopt;
    Record record;
    record.path = canonical.string();
    record.device = static_cast<std::int64_t>(info.st_dev);
    record.inode = static_cast<std::int64_t>(info.st_ino);
    // The innermost mount that holds the path (the last one listed wins on a tie).
    const MountEntry* best = nullptr;
    const auto mounts = currentMounts();
    for (const auto& mount : mounts) {
        if (!isWithin(record.path, mount.mountPoint)) continue;
        // The >= lets a later entry of equal length replace an earlier one, so a mount stacked on
        // top of another wins.
        if (!best || mount.mountPoint.size() >= best->mountPoint.size()) best = &mount;
    }
    if (best) {
        record.mountPoint = best->mountPoint;
        record.mountSource = best->source;
        record.fsType = best->fsType;
        if (isDesktopMount(best->fsType) && record.path.size() > best->mountPoint.size() + 1) {
            // One fuse mount holds every desktop network share, one folder each.
            const std::string rest = record.path.substr(best->mountPoint.size() + 1);
            const std::string share = rest.substr(0, rest.find('/'));
            record.mountPoint = best->mountPoint + "/" + share;
            if (auto uri = uriForDesktopMount(share)) record.mountSource = *uri;
        }
    }
    return record;
}

Data MyAliasKit::dataFromRecord(const Record& record) {
    Dictionary dictionary{{kRecordVersionKey, Value(1)},
                          {"path", Value(record.path)},
                          {"device", Value(static_cast<long long>(record.device))},
                          {"inode", Value(static_cast<long long>(record.inode))},
                          {"mountPoint", Value(record.mountPoint)},
                          {"mountSource", Value(record.mountSource)},
                          {"fsType", Value(record.fsType)}};
    const std::string xml = plist::toXml(Value(dictionary));
    return Data(xml.begin(), xml.end());
}

std::optional<MyAliasKit::Record> MyAliasKit::recordFromData(const Data& data) {
    auto parsed = plist::parse(std::string(data.begin(), data.end()));
    const Dictionary* dictionary = parsed ? parsed->asDictionary() : nullptr;
    // libplist is lenient: check the shape ourselves.
    if (!dictionary || !dictionary->contains(kRecordVersionKey)) return std::nullopt;
    const std::string* path = dictionary->get("path").asString();
    // A record is usable only with an absolute path; empty or relative paths are refused. Missing
    // text fields become empty strings.
    if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
    Record record;
    record.path = *path;
    record.device = dictionary->get("device").integerValue();
    record.inode = dictionary->get("inode").integerValue();
    record.mountPoint = dictionary->get("mountPoint").stringValue().value_or("");
    record.mountSource = dictionary->get("mountSource").stringValue().value_or("");
    record.fsType = dictionary->get("fsType").stringValue().value_or("");
    return record;
}

std::optional<Data> MyAliasKit::aliasDataForPath(const std::string& path) {
    if (path.empty() || !files::exists(path)) return std::nullopt;
    auto record = recordForPath(path);
    if (!record) return std::nullopt;
    return dataFromRecord(*record);
}

// The checks run in order. A URI source always goes to gio, even when fstab lists the mount point.
// An fstab entry comes next, then a device node under /dev/. A record with an empty source or
// mount point, or any other kind of source, gives nothing.
std::optional<std::vector<std::string>> MyAliasKit::mountCommandFor(const Record& record) {
    if (record.mountSource.empty() || record.mountPoint.empty()) return std::nullopt;
    if (record.mountSource.find("://") != std::string::npos) {
        return std::vector<std::string>{"gio", "mount", record.mountSource};
    }
    if (fstabHasMountPoint(record.mountPoint)) return std::vector<std::string>{"mount", record.mountPoint};
    // A removable drive the desktop mounted: ask it to mount the device again.
    if (record.mountSource.rfind("/dev/", 0) == 0) {
        return std::vector<std::string>{"gio", "mount", "-d", record.mountSource};
    }
    return std::nullopt;
}

bool MyAliasKit::resolveAliasFromData(const std::optional<Data>& data, std::string* resolvedPath,
                                      std::optional<Data>* changedData) {
    if (!data || data->empty()) return false;
    auto record = recordFromData(*data);
    if (!record) {
        platformLog("MyAliasKit => resolveAliasFromData: the alias record cannot be read");
        return false;
    }
    // A folder that is present needs no mounting and goes straight on to the identity check.
    if (!files::isDirectory(record->path)) {
        // The volume is there but the folder is not, so mounting again cannot bring it back.
        if (volumeIsMounted(*record)) {
            platformLog("MyAliasKit => resolveAliasFromData: [%s] is gone from its mounted volume [%s]",
                        record->path.c_str(), record->mountPoint.c_str());
            return false;
        }
        auto command = mountCommandFor(*record);
        if (!command) {
            platformLog("MyAliasKit => resolveAliasFromData: no way to mount [%s] (%s) for [%s]",
                        record->mountSource.c_str(), record->fsType.c_str(), record->path.c_str());
            return false;
        }
        std::string line;
        // The command is quoted word by word only for the log; runCommand passes the words as
        // separate arguments.
        for (const auto& part : *command) line += (line.empty() ? "" : " ") + shellQuote(part);
        platformLog("MyAliasKit => mounting: %s", line.c_str());
        const bool mounted = runCommand(*command);
        // Whether the folder now exists decides the result, not the mount program's exit status,
        // which is only logged.
        if (!files::isDirectory(record->path)) {
            platformLog("MyAliasKit => resolveAliasFromData: [%s] still missing after mounting (%s)",
                        record->path.c_str(), mounted ? "mount succeeded" : "mount failed");
            return false;
        }
    }
    // changedData is written only when the device, inode, mount point or mount source differ.
    // Otherwise it keeps whatever the caller put there.
    if (changedData) {
        auto fresh = recordForPath(record->path);
        if (fresh && (fresh->device != record->device || fresh->inode != record->inode ||
                      fresh->mountPoint != record->mountPoint || fresh->mountSource != record->mountSource)) {
            // Keep the way to mount it: a share mounted again may show another device number.
            if (fresh->mountSource.empty()) fresh->mountSource = record->mountSource;
            *changedData = dataFromRecord(*fresh);
        }
    }
    // The recorded path is returned, not a fresh canonical one.
    if (resolvedPath) *resolvedPath = record->path;
    return true;
}

void MyAliasKit::savePath(const std::string& path, const std::string& key) {
    auto data = aliasDataForPath(path);
    // On failure the preference under the key is left as it was.
    if (!data) {
        platformLog("MyAliasKit => savePath: no alias record could be made for [%s]", path.c_str());
        return;
    }
    UserDefaults::standard().setObject(Value(*data), key);
}

void MyAliasKit::setCommandRunner(CommandRunner runner) {
    std::lock_guard lock(settingsMutex());
    runnerOverride() = std::move(runner);
}

void MyAliasKit::setFstabPath(const std::string& path) {
    std::lock_guard lock(settingsMutex());
    fstabOverride() = path;
}

} // namespace orva
