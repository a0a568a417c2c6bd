#pragma once
// Waiting for something real (an inotify event, a child process, a file) with a
// deadline, polling briefly; never a fixed sleep.
#include <chrono>
#include <thread>

namespace orva::test {

template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace orva::test
