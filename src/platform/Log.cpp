/*
 * Formats log lines and writes them to standard error. platformLog renders a printf-style format
 * into text and passes it to platformLogLine, which adds the local time to the millisecond, the
 * program's short name, the process id and the kernel thread id.
 */
#include "platform/Log.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/Text.h"

namespace orva {

void platformLogLine(const std::string& message) {
    static std::mutex writeMutex;
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the second come from the same instant as the seconds, so the two
    // parts of the stamp agree.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    // Only the write is serialised, so lines from different threads never interleave. Stamping
    // happens before the lock, so two lines can appear slightly out of time order.
    std::lock_guard lock(writeMutex);
    std::fprintf(stderr, "%s.%03lld %s[%d:%ld] %s\n", stamp, static_cast<long long>(millis),
                 program_invocation_short_name, static_cast<int>(getpid()),
                 static_cast<long>(syscall(SYS_gettid)), message.c_str());
    std::fflush(stderr);
}

void platformLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = stringWithFormatV(format, args);
    va_end(args);
    platformLogLine(message);
}

} // namespace orva
