#pragma once
// When a photo file may be read: it has rested the settle delay since its last
// write, and the whole file decodes. Both the camera intake and the processing
// watcher ask here, so a file counts as complete by one rule everywhere.
//
// A file's own dates decide while they are not in the future. A camera clock set
// ahead (or a card copy that keeps such dates) stamps dates the station's clock
// has not reached yet; such a file is judged by the station's own clock instead:
// the kernel's record of its last change, or, where that is in the future too
// (a server with a clock ahead), the moment this station first saw the file as
// it is now.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/Clock.h"
#include "platform/Files.h"

namespace orva {

class FileReadiness {
public:
    // The moment the file counts as rested for `delaySeconds`, judged at `now` by
    // the station's clock; nothing when the path is not a regular file (a folder,
    // a symbolic link, gone).
    [[nodiscard]] std::optional<TimePoint> restedAt(const std::string& path, double delaySeconds, TimePoint now);

    // Whether the whole file decodes as an image. A file that decoded is not
    // decoded again until it changes.
    [[nodiscard]] bool isWhole(const std::string& path);
    // The file as it was when it last decoded whole (what a copy must be of).
    [[nodiscard]] std::optional<files::Signature> wholeSignature(const std::string& path) const;

    // Forgets every file not named here (files that left their folder).
    void keepOnly(const std::set<std::string>& paths);

private:
    struct Seen {
        files::Signature signature;
        TimePoint change;
        TimePoint since;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Seen> firstSeen_;
    std::map<std::string, files::Signature> whole_;
};

} // namespace orva
