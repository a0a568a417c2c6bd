/*
 * Decides whether a hot-folder file may be read. restedAt computes when the file counts as rested,
 * and isWhole decodes it only once per signature. keepOnly prunes the per-path memory of both.
 * Both maps are shared between callers and touched only under mutex_.
 */
#include "pipeline/FileReadiness.h"

#include <sys/stat.h>

#include <algorithm>

#include "pipeline/WatcherNSObjectNew.h"

namespace orva {

namespace {

// lstat does not follow links, so a symbolic link counts as not plain.
bool isPlainFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::optional<TimePoint> FileReadiness::restedAt(const std::string& path, double delaySeconds, TimePoint now) {
    if (!isPlainFile(path)) return std::nullopt;
    const auto dates = files::fileDates(path);
    const auto signature = files::signatureOf(path);
    if (!dates || !signature) return std::nullopt;
    const auto delay = secondsDuration(std::max(delaySeconds, 0.0));

    TimePoint lastWrite = dates->modification;
    // The later of the modification and birth dates is the last write. Example: a file modified at
    // 10:00:00 and born at 10:00:05 (a copy), with a 2 s delay, rests at 10:00:07.
    if (dates->hasBirthDate && !isUnrecordedDate(dates->creation)) lastWrite = std::max(lastWrite, dates->creation);
    if (lastWrite <= now) return lastWrite + delay;

    std::lock_guard lock(mutex_);
    auto [seen, added] = firstSeen_.try_emplace(path, Seen{*signature, dates->change, now});
    // A new signature or change time restarts the first-seen moment at now.
    if (!added && (!(seen->second.signature == *signature) || seen->second.change != dates->change))
        seen->second = Seen{*signature, dates->change, now};
    const TimePoint lastChange = dates->change <= now ? dates->change : seen->second.since;
    return lastChange + delay;
}

bool FileReadiness::isWhole(const std::string& path) {
    const auto before = files::signatureOf(path);
    if (!before) return false;
    {
        std::lock_guard lock(mutex_);
        if (auto known = whole_.find(path); known != whole_.end() && known->second == *before) return true;
    }
    // The decode runs outside the lock, so other calls are not held up while it reads the file.
    if (!IsValidImageObject(path)) return false;
    // Written to while it was decoded: the next look decides.
    if (!(files::signatureOf(path) == before)) return false;
    std::lock_guard lock(mutex_);
    whole_[path] = *before;
    return true;
}

std::optional<files::Signature> FileReadiness::wholeSignature(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (auto known = whole_.find(path); known != whole_.end()) return known->second;
    return std::nullopt;
}

void FileReadiness::keepOnly(const std::set<std::string>& paths) {
    std::lock_guard lock(mutex_);
    std::erase_if(firstSeen_, [&](const auto& entry) { return !paths.contains(entry.first); });
    std::erase_if(whole_, [&](const auto& entry) { return !paths.contains(entry.first); });
}

} // namespace orva
