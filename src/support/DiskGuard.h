#pragma once
// The disk guard: before a photo is copied anywhere, every disk the station
// writes to (the hot folder's, each enabled destination's, the Done folder's)
// must keep a reserve free after the copy. A disk short of room raises one
// alert naming it and holds intake back; a check that finds room again for the
// largest copy refused takes the alert away. Intake goes on by itself once
// space is freed, as every check looks at the disk afresh.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orva {

struct DiskSpace {
    std::uint64_t available = 0;  // bytes an unprivileged writer may still use
    std::uint64_t total = 0;
    std::string mountPoint;       // where the disk is mounted, to name it
    std::string source;           // what is mounted there (device, share, "tmpfs")
};

// The disk holding path (or its nearest existing parent); nothing when none can be asked.
[[nodiscard]] std::optional<DiskSpace> diskSpaceOf(const std::string& path);

// "1.5 GB", "300 MB", "12 KB": sizes as an operator reads them.
[[nodiscard]] std::string readableSize(std::uint64_t bytes);

class DiskGuard {
public:
    using SpaceProbe = std::function<std::optional<DiskSpace>(const std::string& path)>;

    static DiskGuard& shared();
    explicit DiskGuard(SpaceProbe probe = diskSpaceOf);

    // The bytes kept free on a disk of this size: the smaller of the reserve
    // preferences (megabytes, percent), so a small disk is not declared full at once.
    [[nodiscard]] static std::uint64_t reserveFor(std::uint64_t total);

    // Whether `bytes` more fit on the disk of every folder with its reserve kept.
    // `who` names the caller in the log. Answers true for a folder whose disk
    // cannot be asked (a missing volume is another check's business).
    [[nodiscard]] bool roomFor(const std::vector<std::string>& folders, std::uint64_t bytes, const std::string& who);

    // roomFor the folders a photo from sourcePath is written to with the current
    // preferences, for the photo's size.
    [[nodiscard]] bool roomForPhoto(const std::string& sourcePath, const std::string& who);

    // The disks short of room at the last check, by mount point.
    [[nodiscard]] std::vector<std::string> fullDisks() const;

private:
    struct Shortage {
        std::uint64_t alertID = 0;
        std::uint64_t needed = 0;  // the largest copy refused since: room for it ends the shortage
    };
    void raise(const DiskSpace& disk, std::uint64_t bytes, std::uint64_t reserve);
    void clear(const DiskSpace& disk, std::uint64_t room);

    SpaceProbe probe_;
    mutable std::mutex mutex_;
    std::map<std::string, Shortage> shortages_;  // by mount point
};

// The folders the station writes a photo into with the current preferences:
// the hot folder and each enabled destination, and the Done folder when
// originals move there.
[[nodiscard]] std::vector<std::string> stationOutputFolders();

} // namespace orva
