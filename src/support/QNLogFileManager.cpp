/*
 * Keeps the program's log on disk. setupLogFile builds a per-day file name from the bundle's
 * executable name and a day string that turns over at 03:00, points standard error at that file
 * and writes a banner. The delete methods prune files in the log folder by name prefix and
 * modification age. The name, version, date formatter and current log handle all live in
 * sharedLogState() behind its mutex. So setupLogFile must run before debug writes anything, and
 * getApplicationName must have stored a name before deletion can pick a default base name.
 */
#include "support/QNLogFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "tarven/TARVEN_Log.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultAgeSeconds = 259200.0;  // 3 days

// Compares byte by byte with std::tolower, so only single-byte letters fold: "ORVA_x.log" starts
// with "orva", but an accented letter must match exactly. An empty prefix matches everything,
// which is why deleteOldLogsWithOptions stops on an empty base name.
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// A missing key and a value that is not a string both give the empty string, which the callers
// treat as "try the next source".
std::string infoString(const char* key) {
    const Value value = Bundle::main().objectForInfoDictionaryKey(key);
    const std::string* text = value.asString();
    return text ? *text : std::string();
}

} // namespace

// Every method is static, so the returned object carries nothing; two calls give two unrelated
// instances.
std::shared_ptr<QNLogFileManager> QNLogFileManager::defaultManager() { return std::make_shared<QNLogFileManager>(); }

std::string QNLogFileManager::getApplicationName() {
    std::string name = infoString("CFBundleExecutable");
    if (name.empty()) name = infoString("CFBundleDisplayName");
    if (name.empty()) name = TARVEN_Log::kDefaultLogBaseName;
    fs::path asPath(name);
    // Only a trailing extension is cut, and only when something remains before it: "Orva.bin"
    // becomes "Orva".
    if (asPath.has_extension() && asPath.stem() != "") name = asPath.stem().string();
    // Storing the name is a side effect callers rely on: currentLogFilePath and the default base
    // name for deletion both read it from the shared state.
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    state.applicationName = name;
    return name;
}

std::string QNLogFileManager::getCopyrightInfo() {
    std::string version = infoString("CFBundleShortVersionString");
    // The fallback text is stored and printed in the banner like a real version, so the banner
    // line always has a right-hand side.
    if (version.empty()) version = "Unable to Get Copyright Info (no CFBundleShortVersionString in Info.plist)";
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    state.copyrightVersion = version;
    return version;
}

std::optional<std::string> QNLogFileManager::hostModelAndArch() { return TARVEN_Base::hostModelAndArch(); }

std::string QNLogFileManager::logDateString() {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    // The formatter is shared state that setupLogFile replaces, hence the lock; a failed format
    // gives an empty string rather than nothing.
    return state.dateFormatter.stringFromDate(Clock::shared()->now()).value_or("");
}

// Only reads: the folder is not created here, so before setupLogFile has made it this answers
// nothing.
std::optional<std::string> QNLogFileManager::currentLogFilePath() {
    const fs::path folder = paths::logsDir();
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    std::string base;
    {
        auto& state = sharedLogState();
        std::lock_guard lock(state.mutex);
        base = state.applicationName;
    }
    // Before getApplicationName has run the shared name is empty, and the default base name keeps
    // the file name well formed.
    if (base.empty()) base = TARVEN_Log::kDefaultLogBaseName;
    // The day changes at 03:00, as it does for the daily folders.
    const std::string day = computeCurrentDaysFolderString2(3, 0, *Clock::shared());
    // The file name is the base, an underscore, the day string, a dot and the log extension,
    // inside the log folder.
    return (folder / (base + "_" + day + "." + TARVEN_Log::kLogExtension)).string();
}

bool QNLogFileManager::setupLogFile() {
    {
        auto& state = sharedLogState();
        std::lock_guard lock(state.mutex);
        // Set first because the banner lines, debug and logDateString all format through this
        // formatter.
        state.dateFormatter = DateFormatter("[YYYY/MM/dd HH:mm:ss.SSS Z]");
    }
    const std::string copyright = getCopyrightInfo();
    // Must run before currentLogFilePath, which builds the file name from the name stored by this
    // call.
    const std::string applicationName = getApplicationName();

    const fs::path folder = paths::logsDir();
    std::error_code error;
    fs::create_directories(folder, error);
    // A failed creation is only logged; if the folder is still missing, currentLogFilePath answers
    // nothing and standard error is left where it was.
    if (error) {
        platformLog("createDirectoryAtPath returned error: %s", error.message().c_str());
    } else {
        ::chmod(folder.c_str(), 0700);
    }
    auto path = currentLogFilePath();
    // No folder means no redirection; the answer is true either way.
    if (!path) return true;

    bool redirected = false;
    // O_CLOEXEC covers only this temporary descriptor; the copy dup2 puts on standard error does
    // not carry the flag, so child processes started later write their standard error into the
    // same log.
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Text already buffered for standard error goes to its old destination before the
        // descriptor is replaced.
        std::fflush(stderr);
        redirected = ::dup2(fd, STDERR_FILENO) >= 0;
        ::close(fd);
    }
    {
        auto& state = sharedLogState();
        std::lock_guard lock(state.mutex);
        // A handle opened and owned earlier is closed; standard error itself is never marked as
        // owned, so it is never closed here.
        if (state.logFileHandle && state.ownsLogFileHandle) std::fclose(state.logFileHandle);
        // When the open or dup2 failed the handle becomes null, and debug then writes nothing.
        state.logFileHandle = redirected ? stderr : nullptr;
        state.ownsLogFileHandle = false;
    }

    const std::string rule(59, '=');
    platformLogLine(rule);
    platformLogLine(hostModelAndArch().value_or(""));
    if (auto system = TARVEN_Base::operatingSystemVersion()) {
        platformLogLine("OS: v" + *system);
    } else {
        platformLogLine("failed to get the OS version from /etc/os-release???");
    }
    platformLogLine(applicationName + " => " + copyright);
    platformLogLine(rule);
    return true;
}

// The stdio buffer is flushed and the line then goes out in one raw write, so it lands after
// anything already buffered; holding the shared mutex keeps lines from concurrent debug calls
// whole.
void QNLogFileManager::debug(const std::string& message) {
    auto& state = sharedLogState();
    std::lock_guard lock(state.mutex);
    if (!state.logFileHandle) return;
    const std::string line =
        "D " + state.dateFormatter.stringFromDate(Clock::shared()->now()).value_or("") + " " + message + "\n";
    std::fflush(state.logFileHandle);
    [[maybe_unused]] auto written = ::write(::fileno(state.logFileHandle), line.data(), line.size());
}

// Missing or non-boolean flags read as false, so by default files go to the Trash and only the top
// level of the folder is scanned.
void QNLogFileManager::deleteOldLogsWithOptions(const Dictionary& options) {
    const bool deleteSubDirectory = options.get("deleteSubDirectory").boolValue();
    const bool deleteImmediately = options.get("deleteImmediately").boolValue();
    std::string source = paths::logsDir().string();
    // An empty sourcePath is ignored like a missing one; a given path has a leading tilde
    // expanded.
    if (const std::string* given = options.get("sourcePath").asString(); given && !given->empty()) {
        source = paths::expandTilde(*given);
    }
    std::string baseName;
    if (const std::string* given = options.get("baseName").asString()) {
        baseName = *given;
    } else {
        auto& state = sharedLogState();
        std::lock_guard lock(state.mutex);
        baseName = state.applicationName;
    }
    // With no name nothing is deleted, since an empty prefix would match every file in the folder.
    if (baseName.empty()) return;
    TimePoint beforeDate = Clock::shared()->now() - secondsDuration(kDefaultAgeSeconds);
    // A "beforeDate" that is not a date is ignored and the default cut-off stays.
    if (const Date* given = options.get("beforeDate").asDate()) beforeDate = given->time;

    // Collect first, then delete: removing while iterating upsets the iterator.
    std::vector<std::string> candidates;
    std::error_code error;
    if (deleteSubDirectory) {
        // If opening or advancing the iterator fails, collecting stops there; entries already
        // collected are still processed.
        fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            candidates.push_back(it->path().string());
        }
    } else {
        fs::directory_iterator it(source, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            candidates.push_back(it->path().string());
        }
    }
    for (const auto& candidate : candidates) deleteItem(candidate, beforeDate, baseName, deleteImmediately);
}

void QNLogFileManager::deleteOldLogsOlderThanDays(std::int64_t days) {
    // Called for its side effect: it refreshes the shared name that deleteOldLogsWithOptions uses
    // as base name, since no "baseName" option is passed.
    getApplicationName();  // the base name of the log files
    // A negative count would put the cut-off in the future; a century is plenty.
    const double age = 86400.0 * static_cast<double>(std::clamp<std::int64_t>(days, 0, 36500));
    const TimePoint cutOff = Clock::shared()->now() - secondsDuration(age);
    platformLog("Checking for Old Log Files to Delete...");
    deleteOldLogsWithOptions(
        Dictionary{{"deleteSubDirectory", true}, {"deleteImmediately", true}, {"beforeDate", Date{cutOff}}});
    platformLog("Checking for Old Log Files to Delete...Done.");
}

void QNLogFileManager::deleteItem(const std::string& path, TimePoint beforeDate, const std::string& baseName,
                                  bool deleteImmediately) {
    const std::string item = paths::expandTilde(path);
    std::error_code error;
    // symlink_status looks at a link itself, not its target, so a link to a log file is seen as a
    // link and skipped below.
    const fs::file_status status = fs::symlink_status(item, error);
    if (error || !fs::exists(status)) {
        platformLog("testDirectory=> curItem does NOT exist: %s\n", item.c_str());
        return;
    }
    // Only plain files: folders, links, sockets and the like are never removed.
    if (!fs::is_regular_file(status)) return;
    const std::string name = fs::path(item).filename().string();
    // A prefix match: base "Orva" also takes "OrvaHelper.log".
    if (!startsWithIgnoringCase(name, baseName)) return;
    if (!itemIsEarlierThan(item, beforeDate)) return;

    if (deleteImmediately) {
        platformLog("Item DELETED: [%s]", name.c_str());
        // Errors from removal and from moving to the Trash are not reported; the log line is
        // written before the attempt.
        fs::remove(item, error);
    } else {
        platformLog("Item Moved To Trash: [%s]", name.c_str());
        (void)files::moveToTrash(item, Clock::shared()->now());
    }
}

} // namespace orva
