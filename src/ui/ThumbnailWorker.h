#pragma once
// Makes the progress area's thumbnail off the pass thread: the pass only posts the
// path; this worker reads the photo (shrink-on-load), keeps the last few small
// JPEGs in memory and tells the pages where to fetch them. A photo that left the
// hot folder meanwhile is looked for in the Done folder's latest day folders.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace orva {

class ThumbnailWorker {
public:
    static constexpr int kSize = 320;
    static constexpr std::size_t kKept = 8;
    // Called on the worker's thread when thumbnail `id` of `imagePath` is ready.
    using Ready = std::function<void(std::uint64_t id, const std::string& imagePath)>;

    explicit ThumbnailWorker(Ready ready);
    ~ThumbnailWorker();
    ThumbnailWorker(const ThumbnailWorker&) = delete;
    ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

    // Only the newest request waits: an older one not yet begun is dropped.
    void request(const std::string& imagePath);
    [[nodiscard]] std::optional<std::string> thumbnail(std::uint64_t id) const;
    void stop();

private:
    void run();

    Ready ready_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> pending_;
    std::deque<std::pair<std::uint64_t, std::string>> kept_;
    std::uint64_t nextID_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace orva
