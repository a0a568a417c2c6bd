#pragma once
// Log files on disk: the per-day log file that takes over standard error (its
// day changes at 03:00), its start banner, and the deletion of old log files.
// It shares its state with TARVEN_Log.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

class QNLogFileManager {
public:
    // A new instance on every call; the class keeps no instance data.
    static std::shared_ptr<QNLogFileManager> defaultManager();

    // The executable name of the Info.plist (else its display name, else
    // "OrvaLogFile") without extension; also the base name of the log files.
    static std::string getApplicationName();
    // The version of the Info.plist, shown in the start banner.
    static std::string getCopyrightInfo();
    [[nodiscard]] static std::optional<std::string> hostModelAndArch();
    [[nodiscard]] static std::string logDateString();

    // Creates the log folder, points standard error at today's log file
    // (NAME_yyyy-MM-dd.log) and writes the start banner. Always true.
    static bool setupLogFile();
    // The path setupLogFile uses now, or nothing when the log folder is missing.
    [[nodiscard]] static std::optional<std::string> currentLogFilePath();
    // "D [date] message" into the log file when one is open; otherwise nothing.
    static void debug(const std::string& message);

    // Options: "deleteSubDirectory" (NO), "deleteImmediately" (NO: to the Trash),
    // "sourcePath" (the log folder), "baseName" (the application name), "beforeDate"
    // (now minus 3 days). Regular files whose names begin with the base name (any
    // case) and whose modification date is earlier are removed; nothing else is touched.
    static void deleteOldLogsWithOptions(const Dictionary& options);
    // At start-up: every file at any depth of the log folder named after the
    // application and older than that many days is deleted outright.
    static void deleteOldLogsOlderThanDays(std::int64_t days);
    static void deleteItem(const std::string& path, TimePoint beforeDate, const std::string& baseName,
                           bool deleteImmediately);
};

} // namespace orva
