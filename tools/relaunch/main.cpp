// relaunch PROGRAM PID [FLAGS [ARGUMENTS...]]
//
// Waits until the process PID has ended, then becomes PROGRAM ARGUMENTS... with
// this process's environment (the one the ending program handed down). It keeps
// its process group, so whoever supervises the station keeps it in view. FLAGS is
// accepted for compatibility and has no meaning here.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Long enough for any orderly shutdown; a station that has not ended by then is
// stuck, and a second one next to it would fight over the same folders.
constexpr auto kLongestWait = std::chrono::minutes(10);

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    std::fprintf(stderr, "relaunch[%d]: ", static_cast<int>(::getpid()));
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Ended: gone, or a zombie its parent has not collected yet.
bool hasEnded(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool waitForEnd(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0 && errno == ESRCH) return true;
    while (!hasEnded(pid)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (pidfd >= 0) ::close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd ready{pidfd, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: relaunch PROGRAM PID [FLAGS [ARGUMENTS...]]\n");
        return 2;
    }
    const std::string program = argv[1];
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != '\0' || pid <= 0) {
        say("not a process id: %s", argv[2]);
        return 2;
    }
    say("waiting for process %ld to end", pid);
    if (!waitForEnd(static_cast<pid_t>(pid))) {
        say("process %ld is still running; not starting a second one", pid);
        return 1;
    }

    std::vector<char*> arguments;
    arguments.push_back(const_cast<char*>(program.c_str()));
    for (int i = 4; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    say("starting %s", program.c_str());
    ::execv(program.c_str(), arguments.data());
    const int error = errno;
    say("cannot start %s: %s", program.c_str(), std::strerror(error));
    return 127;
}
