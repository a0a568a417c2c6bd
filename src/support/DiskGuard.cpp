/*
 * Checks free space on the disks holding the station's output folders, keeping a reserve per disk
 * taken from preferences. diskSpaceOf finds an existing ancestor of a path, measures it with
 * statvfs and names its mount from the mount table. roomFor checks each disk once and raises one
 * alert per full disk. The alert is withdrawn only when a later check finds room for the largest
 * size waited for. shortages_ is shared by raise, clear and fullDisks under mutex_.
 */
#include "support/DiskGuard.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/MountTable.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "ui/AlertBroker.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// Used when the preferences hold no reserve values.
constexpr double kDefaultReserveMegabytes = 2048;
constexpr double kDefaultReservePercent = 5;


// The mount whose mount point is the longest prefix of path.
void findMount(const std::string& path, DiskSpace& disk) {
    // Fields are separated by whitespace; unescapeMountField undoes their escapes.
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    std::size_t best = 0;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source, target;
        if (!(fields >> source >> target)) continue;
        target = unescapeMountField(target);
        // "/" contains every path. Other mounts match exactly, or as a prefix followed by '/', so
        // "/mnt/a" does not claim "/mnt/ab". On a tie in length, the later line wins.
        const bool contains = path == target || target == "/" ||
                              (path.compare(0, target.size(), target) == 0 && path[target.size()] == '/');
        if (contains && target.size() >= best) {
            best = target.size();
            disk.mountPoint = target;
            disk.source = unescapeMountField(source);
        }
    }
}

double preferenceOr(const char* key, double fallback) {
    auto& defaults = UserDefaults::standard();
    // hasKey looks in both domains. A key that is present but not numeric reads 0 through
    // doubleValue, e.g. the string "abc".
    return defaults.hasKey(key) ? defaults.doubleForKey(key) : fallback;
}

} // namespace

std::optional<DiskSpace> diskSpaceOf(const std::string& path) {
    std::error_code error;
    // Resolves symlinks in the part that exists; on error the path is used as given.
    fs::path existing = fs::weakly_canonical(path, error);
    if (error) existing = path;
    // Climbs to an existing ancestor so a folder not yet created is measured on its future disk.
    // It stops at the root, whose parent is itself; a relative path may run out to empty and give
    // nullopt.
    while (!existing.empty() && !fs::exists(existing, error) && existing != existing.parent_path())
        existing = existing.parent_path();
    struct statvfs info {};
    if (existing.empty() || statvfs(existing.c_str(), &info) != 0) return std::nullopt;
    DiskSpace disk;
    // f_bavail counts blocks free for unprivileged users; times f_frsize gives bytes.
    disk.available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    disk.total = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    findMount(existing.string(), disk);
    // When no mount line matched, the measured path stands in as the mount point.
    if (disk.mountPoint.empty()) disk.mountPoint = existing.string();
    return disk;
}

std::string readableSize(std::uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Example: 1536 bytes gives 1.5 KB; 52428800 gives 50 MB, with no decimal at 10 or more. Below
    // 1024 the exact byte count is printed.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

DiskGuard& DiskGuard::shared() {
    static DiskGuard guard;
    return guard;
}

DiskGuard::DiskGuard(SpaceProbe probe) : probe_(std::move(probe)) {}

// The reserve is the smaller of a fixed size and a share of the disk. Megabytes are floored at 0
// and the percent is clamped to 0 to 100. With the defaults, a 100 GB disk keeps 2 GB (5% would be
// 5 GB), and a 20 GB disk keeps 1 GB.
std::uint64_t DiskGuard::reserveFor(std::uint64_t total) {
    const double megabytes = std::max(0.0, preferenceOr(keys::prefDiskReserveMegabytes, kDefaultReserveMegabytes));
    const double percent = std::clamp(preferenceOr(keys::prefDiskReservePercent, kDefaultReservePercent), 0.0, 100.0);
    const double byBytes = megabytes * 1024 * 1024;
    const double byShare = static_cast<double>(total) * percent / 100;
    return static_cast<std::uint64_t>(std::min(byBytes, byShare));
}

bool DiskGuard::roomFor(const std::vector<std::string>& folders, std::uint64_t bytes, const std::string& who) {
    bool allFit = true;
    std::vector<std::string> seen;
    for (const auto& folder : folders) {
        auto disk = probe_(folder);
        // A folder whose disk cannot be measured is skipped and does not block.
        if (!disk) continue;
        // Several folders on one disk are checked once, with the same byte count; the sizes are
        // not summed.
        if (std::find(seen.begin(), seen.end(), disk->mountPoint) != seen.end()) continue;
        seen.push_back(disk->mountPoint);
        const std::uint64_t reserve = reserveFor(disk->total);
        // Below the reserve nothing fits, not even an empty file.
        if (disk->available >= reserve && disk->available - reserve >= bytes) {
            // The first test guarantees available ≥ reserve, so this subtraction cannot wrap.
            clear(*disk, disk->available - reserve);
            continue;
        }
        platformLog("%s: the disk %s holding [%s] is full: %s free, %s kept free, %s needed; waiting for space",
                    who.c_str(), disk->mountPoint.c_str(), folder.c_str(), readableSize(disk->available).c_str(),
                    readableSize(reserve).c_str(), readableSize(bytes).c_str());
        // Checking goes on, so every full disk gets its own alert.
        raise(*disk, bytes, reserve);
        allFit = false;
    }
    return allFit;
}

bool DiskGuard::roomForPhoto(const std::string& sourcePath, const std::string& who) {
    struct stat info {};
    // An unreadable source counts as 0 bytes, so the disk must still be above its reserve.
    const std::uint64_t bytes = stat(sourcePath.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return roomFor(stationOutputFolders(), bytes, who);
}

std::vector<std::string> DiskGuard::fullDisks() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> disks;
    for (const auto& [mountPoint, shortage] : shortages_) disks.push_back(mountPoint);
    return disks;
}

void DiskGuard::raise(const DiskSpace& disk, std::uint64_t bytes, std::uint64_t reserve) {
    // Held across the raise, so a check that finds room meanwhile withdraws this very alert.
    std::lock_guard lock(mutex_);
    // A disk already alerted gets no second alert; only the size waited for grows to the largest
    // one seen.
    if (auto found = shortages_.find(disk.mountPoint); found != shortages_.end()) {
        found->second.needed = std::max(found->second.needed, bytes);
        return;
    }
    const std::string name = disk.source.empty() ? disk.mountPoint : disk.mountPoint + " (" + disk.source + ")";
    const std::uint64_t id = AlertBroker::shared().showAlert(
        "The disk " + name + " is full",
        "Only " + readableSize(disk.available) + " are free on " + name + "; the station keeps " +
            readableSize(reserve) + " free there and the next photo needs " + readableSize(bytes) +
            ". Camera intake and processing wait and go on by themselves once space is freed.",
        {"OK"});
    // The alert id is kept so that clear() can withdraw it.
    shortages_[disk.mountPoint] = Shortage{id, bytes};
}

void DiskGuard::clear(const DiskSpace& disk, std::uint64_t room) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = shortages_.find(disk.mountPoint);
        // A small copy that fits says nothing about the photo still waiting.
        if (found == shortages_.end() || room < found->second.needed) return;
        id = found->second.alertID;
        shortages_.erase(found);
    }
    platformLog("DiskGuard: the disk %s has room again (%s free): intake goes on", disk.mountPoint.c_str(),
                readableSize(disk.available).c_str());
    // Withdrawn after the lock is released, using the id taken while it was held.
    AlertBroker::shared().withdrawAlert(id);
}

std::vector<std::string> stationOutputFolders() {
    auto& defaults = UserDefaults::standard();
    std::vector<std::string> folders;
    auto add = [&](const char* pathKey) {
        auto path = defaults.stringForKey(pathKey);
        // Missing or empty entries are skipped; '~' is expanded to the home folder.
        if (path && !path->empty()) folders.push_back(paths::expandTilde(*path));
    };
    // The sitting folder is always checked; the others only when their enable flag reads true.
    add(keys::prefSittingFolderPath);
    if (defaults.boolForKey(keys::prefEnableDuplicateToFolder1)) add(keys::prefDuplicateToFolder1Path);
    if (defaults.boolForKey(keys::prefEnableDuplicateToFolder2)) add(keys::prefDuplicateToFolder2Path);
    if (defaults.boolForKey(keys::prefEnableForWebUploadFolder)) add(keys::prefForWebUploadFolderPath);
    if (defaults.boolForKey(keys::prefMoveOriginalToDoneFolder)) folders.push_back(paths::doneFolder().string());
    return folders;
}

} // namespace orva
