/*
 * Makes thumbnails on a thread of its own: request overwrites the single pending path and wakes
 * the worker, and run takes that path, finds where the photo now is, checks that it lies in a
 * served folder, encodes it and stores the JPEG under a new id. Ids grow from 1, and only the last
 * kKept thumbnails stay, so thumbnail answers nothing for older ids. The ready_ callback then
 * tells the caller which id belongs to which path. stop, also called by the destructor, ends the
 * loop and joins the thread.
 */
#include "ui/ThumbnailWorker.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/ImageThumbnail.h"
#include "platform/Paths.h"
#include "ui/PageFolders.h"

namespace orva {

namespace fs = std::filesystem;

namespace {
// Where the photo is now: where the pass saw it, else in the Done folder's newest day folders.
std::optional<std::string> currentPlace(const std::string& imagePath) {
    // One error code serves every step; a failed listing just leaves fewer day folders to look in.
    std::error_code error;
    if (fs::is_regular_file(imagePath, error)) return imagePath;
    std::vector<fs::path> days;
    for (fs::directory_iterator it(paths::doneFolder(), error), end; !error && it != end; it.increment(error))
        days.push_back(it->path());
    // Sorted from the greatest name down, so the first two entries are the two highest-named
    // folders.
    std::sort(days.rbegin(), days.rend());
    const auto name = fs::path(imagePath).filename();
    for (std::size_t i = 0; i < days.size() && i < 2; ++i)
        if (fs::is_regular_file(days[i] / name, error)) return (days[i] / name).string();
    return std::nullopt;
}
} // namespace

// thread_ is the last member, so every other member is built before run starts on the new thread.
ThumbnailWorker::ThumbnailWorker(Ready ready) : ready_(std::move(ready)), thread_([this] { run(); }) {}

ThumbnailWorker::~ThumbnailWorker() { stop(); }

void ThumbnailWorker::request(const std::string& imagePath) {
    {
        std::lock_guard lock(mutex_);
        pending_ = imagePath;
    }
    wake_.notify_one();
}

std::optional<std::string> ThumbnailWorker::thumbnail(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [keptID, jpeg] : kept_)
        if (keptID == id) return jpeg;
    return std::nullopt;
}

void ThumbnailWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // joinable is false after the first join, so the destructor's stop after an explicit stop does
    // nothing more.
    if (thread_.joinable()) thread_.join();
}

void ThumbnailWorker::run() {
    for (;;) {
        std::string imagePath;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
            // A stop wins over a waiting request, which is then dropped.
            if (stopping_) return;
            imagePath = std::move(*pending_);
            pending_.reset();
        }
        // Only from the configured folders, whoever asked.
        auto place = currentPlace(imagePath);
        if (!place || !realPathInside(*place, servedImageFolders())) continue;
        auto jpeg = jpegThumbnail(*place, kSize);
        if (!jpeg) continue;
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = nextID_++;
            kept_.emplace_back(id, std::move(*jpeg));
            if (kept_.size() > kKept) kept_.pop_front();
        }
        // Called after the lock is released, so the callback may call thumbnail without
        // deadlocking on the same mutex.
        ready_(id, imagePath);
    }
}

} // namespace orva
