/*
 * Runs a streaming GET of /api/events on a background thread that appends every chunk to text_
 * under mutex_; count() and waitFor() search that growing text, and the destructor sets closing_,
 * stops the client and joins the thread.
 */
#include "support/EventStream.h"

#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace orva::test {

EventStream::EventStream(const std::string& host, int port) : client_(host, port) {
    reader_ = std::thread([this] {
        client_.Get("/api/events", [this](const char* data, std::size_t length) {
            std::lock_guard lock(mutex_);
            text_.append(data, length);
            // Returning false makes cpp-httplib abort the stream.
            return !closing_;
        });
        // Set whenever Get returns, whether the server ended the stream or the destructor stopped
        // it.
        ended_ = true;
    });
}

EventStream::~EventStream() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    client_.stop();
    reader_.join();
}

bool EventStream::waitFor(const std::string& piece) {
    return waitUntil([&] { return count(piece) > 0; });
}

std::size_t EventStream::count(const std::string& piece) {
    std::lock_guard lock(mutex_);
    return countOccurrences(text_, piece);
}

} // namespace orva::test
