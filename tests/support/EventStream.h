#pragma once
// An open preference page's event stream (/api/events), read on a thread of its
// own, as a browser's EventSource would; closed when the object goes.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace orva::test {

class EventStream {
public:
    EventStream(const std::string& host, int port);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Bounded wait until the stream has carried the text.
    bool waitFor(const std::string& piece);
    [[nodiscard]] std::size_t count(const std::string& piece);
    [[nodiscard]] bool ended() const { return ended_; }

private:
    httplib::Client client_;
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
    bool closing_ = false;
    std::atomic<bool> ended_{false};
};

} // namespace orva::test
