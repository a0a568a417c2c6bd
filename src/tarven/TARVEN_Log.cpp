/*
 * Keeps one process-wide state behind a recursive mutex; every public operation locks it and runs
 * the one-time setup first. A line is formatted by level and goes to standard error when mirroring
 * is on. It then goes to the pending text until setLogFile opens a file, and after that straight
 * to the file's descriptor. setLogFile first rolls an oversized file into a capped "_old"
 * companion, and it can point standard error at the same file. A notification for each line is
 * posted only after the lock is released.
 */
#include "tarven/TARVEN_Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "app/NotificationNames.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tarven/TARVEN_Additions.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// Log files hold everything the program logs, upload bodies included: owner only.
constexpr mode_t kLogFileMode = 0600;


// Loops because write may accept only part of the buffer; an interrupted call is retried, and a
// zero or failed write returns false with the rest unwritten.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Drops at least `count` bytes from the front, never splitting a UTF-8 character.
void dropFront(std::string& text, std::size_t count) {
    // Continuation bytes have the form 10xxxxxx, so the cut moves forward past them: if count 3
    // lands on the second byte of a two-byte character, 4 bytes go.
    count = std::min(count, text.size());
    while (count < text.size() && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) ++count;
    text.erase(0, count);
}

// Expands a leading tilde, normalises lexically and strips trailing slashes but keeps a lone "/":
// "logs/./app.log/" becomes "logs/app.log".
std::string standardized(const std::string& path) {
    std::string expanded = paths::expandTilde(path);
    std::string normal = fs::path(expanded).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Points standard error at the file (appending). Standard error stays as it was on failure.
bool redirectStandardError(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return false;
    // Flushing first sends bytes already buffered for standard error to its old target; after
    // dup2, descriptor 2 holds its own reference, so the temporary descriptor can be closed.
    std::fflush(stderr);
    bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return ok;
}

void initializeLocked(TARVEN_LogState& state) {
    if (state.initialised) return;
    state.initialised = true;
    state.dateFormatter = DateFormatter("[YYYY/MM/dd HH:mm:ss.SSS Z]");
    state.applicationName = program_invocation_short_name;
    state.logString = std::string();
    state.logFilePath.reset();
    state.shouldNotifyForUpdates = false;
    state.shouldLogToStdErr = false;
    state.shouldLogAppName = false;
}

std::string dateStringLocked(const TARVEN_LogState& state) {
    return state.dateFormatter.stringFromDate(Clock::shared()->now()).value_or("");
}

struct LevelNames {
    std::string word;
    const char* letter;
};

// The word heads standard-error lines and the letter heads file lines; level 1 and every unlisted
// level fall to the DEBUG case, which also carries the application name.
LevelNames levelNames(int level, const std::string& applicationName) {
    switch (level) {
    case 0:
        return {"INFO", "I"};
    case 2:
        return {"DEBUG2: " + applicationName, "D2"};
    case 3:
        return {"ERROR", "E"};
    case 4:
        return {"WARN", "W"};
    default:
        return {"DEBUG: " + applicationName, "D"};
    }
}

} // namespace

// A function-local static, constructed thread-safely by whichever operation calls first.
TARVEN_LogState& sharedLogState() {
    static TARVEN_LogState state;
    return state;
}

void TARVEN_Log::initialize() {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    initializeLocked(state);
}

// Works in three phases: it records the standardized path under the lock, rolls the file without
// holding the lock, then locks again to open the file. Passing no path clears the recorded path
// and returns false without closing a file that is already open.
bool TARVEN_Log::setLogFile(const std::optional<std::string>& path) {
    auto& state = sharedLogState();
    {
        std::lock_guard lock(state.mutex);
        initializeLocked(state);
        if (path) {
            state.logFilePath = standardized(*path);
        } else {
            state.logFilePath.reset();
        }
    }
    if (path) rollLogFileIfNecessary(*path);

    std::string failure;
    {
        std::lock_guard lock(state.mutex);
        // A second call while a file is open still records the path and may roll it, but it opens
        // nothing.
        if (state.logFileHandle || !path) return false;
        const std::string file = paths::expandTilde(*path);
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
        FILE* stream = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
        if (!stream) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            failure = stringWithFormat("Failed to open log file at %s; error %d \"%s\"", path->c_str(), error,
                                std::strerror(error));
        } else {
            ::fchmod(fd, kLogFileMode);
            std::setvbuf(stream, nullptr, _IONBF, 0);
            // The pending text is written first so that earlier lines stay ahead of later ones;
            // clearing it afterwards sends every later line straight to the file.
            if (state.logString && !state.logString->empty()) writeAll(fd, *state.logString);
            state.logString.reset();
            state.logFileHandle = stream;
            state.ownsLogFileHandle = true;
            // With mirroring off, anything written to standard error is appended to the same file.
            if (!state.shouldLogToStdErr) redirectStandardError(file);
            return true;
        }
    }
    // Logged after the lock is released; with no file open, this reaches only the standard-error
    // mirror or the pending text.
    debug(failure);
    return false;
}

void TARVEN_Log::rollLogFileIfNecessary(const std::string& path) { rollLogFile(path, std::nullopt, kRollSize); }

void TARVEN_Log::rollLogFile(const std::string& path, const std::optional<std::string>& targetPath,
                             std::uint64_t size) {
    const std::string file = paths::expandTilde(path);
    std::error_code error;
    // A file that is missing, or smaller than the threshold, is left alone; setLogFile passes 1
    // MiB.
    const auto currentSize = fs::file_size(file, error);
    if (error || currentSize < size) return;

    debug("Rolling log file.");
    std::string target;
    if (targetPath) {
        target = paths::expandTilde(*targetPath);
    } else {
        fs::path p(file);
        // The target keeps the extension: "/x/app.log" gives "/x/app_old.log", and a file without
        // an extension gets "_old.log".
        std::string extension = p.has_extension() ? p.extension().string().substr(1) : kLogExtension;
        target = (p.parent_path() / p.stem()).string() + "_old." + extension;
    }

    auto readAll = [](const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    // A missing target reads as empty, so the first roll only copies the file; later rolls put the
    // current lines after the older ones.
    std::string combined = readAll(target) + readAll(file);
    if (combined.size() > kOldLogCap) {
        // Keep the newest 10 MiB, starting at a line start.
        const std::size_t start = combined.size() - kOldLogCap - 1;
        const std::size_t newline = combined.find('\n', start);
        combined.erase(0, newline == std::string::npos ? combined.size() : newline + 1);
    }

    bool written = false;
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (out) {
            out << combined;
            out.flush();
            written = static_cast<bool>(out);
        }
    }
    if (!written) {
        // The lines stay in the current file rather than being lost.
        debug("Error writing old log file to " + target);
        return;
    }
    debug("Rolled previous log file into " + target);
    ::chmod(target.c_str(), kLogFileMode);

    // The file is truncated only after the target was written, and without O_CREAT, so a file
    // removed meanwhile is not recreated.
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        debug("Starting new log file at " + file);
    }
}

void TARVEN_Log::setShouldNotifyForLogUpdates(bool flag) {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    initializeLocked(state);
    state.shouldNotifyForUpdates = flag;
}

void TARVEN_Log::setShouldLogToStdErr(bool flag) {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    initializeLocked(state);
    state.shouldLogToStdErr = flag;
}

void TARVEN_Log::setShouldLogAppName(bool flag) {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    initializeLocked(state);
    state.shouldLogAppName = flag;
}

void TARVEN_Log::setApplicationName(const std::string& name) {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    initializeLocked(state);
    state.applicationName = name;
}

std::string TARVEN_Log::logDateString() {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    initializeLocked(state);
    return dateStringLocked(state);
}

void TARVEN_Log::logLevel(int level, const std::string& message) {
    auto& state = sharedLogState();
    std::optional<Notification> update;
    {
        std::lock_guard lock(state.mutex);
        initializeLocked(state);
        // With neither mirroring nor an open file the line is dropped, so the pending text grows
        // only while mirroring is on and no file has been opened.
        if (!state.shouldLogToStdErr && !state.logFileHandle) return;

        const LevelNames names = levelNames(level, state.applicationName);
        if (state.shouldLogToStdErr) {
            std::string line = names.word + ": " + message + "\n";
            std::fflush(stderr);
            writeAll(STDERR_FILENO, line);
        }
        if (!state.logString && !state.logFileHandle) return;

        const std::string appPart = state.shouldLogAppName ? " " + state.applicationName + ":" : "";
        const std::string line = std::string(names.letter) + " " + dateStringLocked(state) + appPart + " " + message + "\n";
        if (state.logString) {
            std::string& pending = *state.logString;
            // Example: with 1,000,500 characters pending and a 50,000-character line, 10,000 are
            // shed, leaving 990,500. The line brings this to 1,040,500, which is over 1,010,000,
            // so the front is cut back to 1,000,000 (a few bytes fewer at a UTF-8 boundary).
            if (pending.size() > kPendingLimit) dropFront(pending, kPendingShed);
            pending += line;
            // A run of very long lines must not outgrow the shedding.
            if (pending.size() > kPendingLimit + kPendingShed) dropFront(pending, pending.size() - kPendingLimit);
        } else if (state.logFileHandle) {
            writeAll(::fileno(state.logFileHandle), line);
        }
        if (state.shouldNotifyForUpdates) {
            // Carries the standardized file path, or an empty value, and the formatted file line.
            update = Notification{notes::TARVEN_LogFileDidUpdate,
                                  state.logFilePath ? Value(*state.logFilePath) : Value(),
                                  Dictionary{{notes::TARVEN_LogFileAddedString, line}}};
        }
    }
    // Outside the lock: an observer may well log itself.
    if (update) NotificationCenter::defaultCenter().post(*update);
}

void TARVEN_Log::debug(const std::string& message) {
    // Each piece becomes its own prefixed line, and a trailing newline yields a final empty line:
    // "a\nb\n" logs "a", "b" and "".
    if (message.find('\n') == std::string::npos) {
        logLevel(1, message);
        return;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = message.find('\n', start);
        logLevel(1, message.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void TARVEN_Log::err(const std::string& message) { logLevel(3, message); }

void TARVEN_Log::setSeenSignal(int signal) {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    initializeLocked(state);
    state.seenSignal = signal;
}

// Logs first, then reads the signal under the lock, so setSeenSignal(15) makes the exit status 15.
// fflush(nullptr) flushes every stdio stream because _Exit does not.
void TARVEN_Log::fatal(const std::string& message) {
    logLevel(3, message);
    int status = 1;
    {
        auto& state = sharedLogState();
        std::lock_guard lock(state.mutex);
        if (state.seenSignal != 0) status = state.seenSignal;
    }
    std::fflush(nullptr);
    // _Exit: other threads may be in the middle of anything; no destructors run under them.
    std::_Exit(status);
}

std::string hexDumpLine(const std::uint8_t* bytes, std::size_t count, std::size_t offset, bool doublePercent) {
    // The offset is eight zero-padded hex digits followed by two blanks: offset 32 gives "00000020
    // ".
    return stringWithFormat("%.8zx  ", offset) + hexDumpBody(bytes, count, doublePercent);
}

void TARVEN_Log::logData(const Data& data) {
    // Example: 40 bytes give three lines, at offsets 0, 16 and 32, holding 16, 16 and 8 bytes.
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        const std::size_t count = std::min<std::size_t>(16, data.size() - offset);
        debug(hexDumpLine(data.data() + offset, count, offset, true));
    }
}

bool TARVEN_Log::validateEmailAddress(const std::string& address) {
    debug(stringWithFormat("Passed emailAddress=[%s] with length=[%i]...", address.c_str(), static_cast<int>(address.size())));
    // RFC 5322 addresses, lower case.
    static const std::regex pattern(
        R"RX((?:[a-z0-9!#$%\&'*+/=?\^_`{|}~-]+(?:\.[a-z0-9!#$%\&'*+/=?\^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))RX",
        std::regex::ECMAScript | std::regex::optimize);
    // The pattern lists only lower-case letters, so the address is lowered first. regex_match
    // needs the whole string to match, and the static pattern is compiled once.
    std::string lower = address;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::regex_match(lower, pattern);
}

std::optional<std::string> TARVEN_Log::safeTempFile(int* descriptor) {
    std::string path;
    // A returned message means failure; the path is used only when no message comes back.
    if (auto failure = makeTempFile(descriptor, path)) {
        debug(*failure);
        return std::nullopt;
    }
    return path;
}

void TARVEN_Log::resetForTesting() {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    // Only an owned handle is closed. The fields below are the ones initializeLocked never
    // touches, and clearing initialised lets it reset the rest, the pending text and the file path
    // included.
    if (state.logFileHandle && state.ownsLogFileHandle) std::fclose(state.logFileHandle);
    state.logFileHandle = nullptr;
    state.ownsLogFileHandle = false;
    state.initialised = false;
    state.seenSignal = 0;
    state.copyrightVersion.clear();
    initializeLocked(state);
}

} // namespace orva
