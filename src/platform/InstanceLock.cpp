#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orva {

namespace {
std::optional<pid_t> readHolder(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return std::nullopt;
    try {
        const long pid = std::stol(text);
        if (pid > 0) return static_cast<pid_t>(pid);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}
} // namespace

InstanceLock::Attempt InstanceLock::acquire(const std::filesystem::path& file) {
    Attempt attempt;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // Close-on-exec: a child (the print script, the relaunch tool) must never hold it.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        attempt.error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return attempt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        if (cause == EWOULDBLOCK) {
            attempt.heldByAnother = true;
            attempt.holder = readHolder(fd);
        } else {
            attempt.error = "cannot lock " + file.string() + ": " + std::strerror(cause);
        }
        ::close(fd);
        return attempt;
    }
    // Who holds it, for the one that is turned away. Should the write fail, the
    // lock holds all the same; only that message is poorer.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    attempt.lock.reset(new InstanceLock(fd));
    return attempt;
}

InstanceLock::~InstanceLock() { ::close(fd_); }

} // namespace orva
