#pragma once
// The levelled log: lines with a level letter and a time stamp, kept in a pending
// text until a log file is named, then written to it; optionally mirrored to
// standard error and announced by a notification. Without a file and without
// mirroring a line goes nowhere. Every operation may be called from any thread:
// one lock serialises the lines, the pending text and the settings.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/DateFormatter.h"
#include "platform/Value.h"
#include "tarven/TARVEN_Base.h"

namespace orva {

// The process-wide state that the levelled log and the log-file manager share.
struct TARVEN_LogState {
    std::recursive_mutex mutex;
    std::optional<std::string> logFilePath;  // named by setLogFile
    FILE* logFileHandle = nullptr;           // where finished lines go
    bool ownsLogFileHandle = false;          // false when it is standard error
    DateFormatter dateFormatter{"[YYYY/MM/dd HH:mm:ss.SSS Z]"};
    std::string applicationName;
    std::optional<std::string> logString;  // pending text
    bool shouldNotifyForUpdates = false;
    bool shouldLogToStdErr = false;
    bool shouldLogAppName = false;
    int seenSignal = 0;
    std::string copyrightVersion;
    bool initialised = false;
};

// The shared state, locked by its own mutex.
TARVEN_LogState& sharedLogState();

class TARVEN_Log : public TARVEN_Base {
public:
    static constexpr const char* kDefaultLogBaseName = "OrvaLogFile";
    static constexpr const char* kLogExtension = "log";
    static constexpr std::uint64_t kRollSize = 1048576;            // 1 MiB
    static constexpr std::size_t kOldLogCap = 10485760;            // 10 MiB
    static constexpr std::size_t kPendingLimit = 1000000;          // characters of pending text
    static constexpr std::size_t kPendingShed = 10000;

    // Sets up the state once (the first call of any operation does it).
    static void initialize();

    // Names the log file, rolls it when oversized, opens it for appending and moves the
    // pending text into it. Without standard-error mirroring, standard error follows
    // into the same file. False when a file is already open or it cannot be opened.
    static bool setLogFile(const std::optional<std::string>& path);
    static void rollLogFileIfNecessary(const std::string& path);
    // When the file holds at least `size` bytes, it is appended to the target (by default
    // NAME_old.EXT), the target capped at 10 MiB from a line start, and then emptied.
    static void rollLogFile(const std::string& path, const std::optional<std::string>& targetPath, std::uint64_t size);

    static void setShouldNotifyForLogUpdates(bool flag);
    static void setShouldLogToStdErr(bool flag);
    static void setShouldLogAppName(bool flag);
    static void setApplicationName(const std::string& name);

    [[nodiscard]] static std::string logDateString();
    // Level 0 INFO, 1 (and above 4) DEBUG, 2 DEBUG2, 3 ERROR, 4 WARN.
    static void logLevel(int level, const std::string& message);
    // One level-1 line per "\n"-separated piece.
    static void debug(const std::string& message);
    static void err(const std::string& message);
    // Logs at level 3 and ends the process: with the seen signal as status, else 1.
    [[noreturn]] static void fatal(const std::string& message);
    // A hex dump, 16 bytes a line.
    static void logData(const Data& data);
    [[nodiscard]] static bool validateEmailAddress(const std::string& address);
    // The exit status fatal() uses instead of 1 (a signal seen by the program).
    static void setSeenSignal(int signal);

    // Reports a failure through debug() rather than the platform log.
    [[nodiscard]] static std::optional<std::string> safeTempFile(int* descriptor = nullptr);

    // Tests only: closes an owned log file and starts again from nothing.
    static void resetForTesting();
};

// One dump line of 16 bytes (fewer at the end): offset, hex columns, characters.
// With `doublePercent` a "%" in the character column is written "%%".
[[nodiscard]] std::string hexDumpLine(const std::uint8_t* bytes, std::size_t count, std::size_t offset,
                                      bool doublePercent);

} // namespace orva
