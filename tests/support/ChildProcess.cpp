/*
 * Starts a test's child program with posix_spawn, captures its standard output and error in files,
 * and tracks its end by polling. The constructor builds the environment and argument arrays and
 * spawns the child into a new process group. isRunning reaps the child with a non-blocking waitpid
 * and caches the result in status_. waitForExit, waitForText, sendSignal and the destructor all go
 * through isRunning, so a child that has been reaped is never waited for or signalled again.
 * runCommand covers the whole life of one child: start it, wait for it within a bound, then read
 * its output.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/Sandbox.h"

// The POSIX global that holds this process's own environment; the constructor copies it into the
// child's.
extern char** environ;

namespace orva::test {

namespace fs = std::filesystem;

std::string ExitStatus::description() const {
    return exited ? "exit status " + std::to_string(code) : "killed by signal " + std::to_string(code);
}

// Counts matches that do not overlap, because each search resumes after the previous match: "aa"
// in "aaaa" gives 2, not 3. An empty text answers 0, since searching for it would match at the
// same position forever.
std::size_t countOccurrences(const std::string& haystack, const std::string& text) {
    if (text.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size()))
        ++count;
    return count;
}

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args, const fs::path& outputDir,
                           const std::string& name, const std::map<std::string, std::string>& environmentOverrides) {
    // Shared by every child, so two starts with the same name get separate files, cupsd-1 and
    // cupsd-2, instead of truncating each other's output.
    static std::atomic<int> serial{0};
    fs::create_directories(outputDir);
    std::string stem = name + "-" + std::to_string(++serial);
    stdoutFile_ = outputDir / (stem + ".stdout");
    stderrFile_ = outputDir / (stem + ".stderr");

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // The key is everything before the first '='. An inherited variable that is also
        // overridden is dropped here, so the child sees only one definition of it.
        std::string key = text.substr(0, text.find('='));
        if (!environmentOverrides.count(key)) environment.push_back(text);
    }
    for (const auto& [key, value] : environmentOverrides) environment.push_back(key + "=" + value);
    std::vector<char*> envp;
    // These pointers point into the strings of environment and argvStorage, which must stay alive
    // and unchanged until posix_spawn returns. Both arrays end in nullptr, as exec requires.
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argvStorage{program.string()};
    argvStorage.insert(argvStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argvStorage) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads input gets end of file instead of
    // waiting on the test's terminal. O_TRUNC clears any output left by an earlier run under the
    // same stem.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so a failed test can stop the program and whatever it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The dispositions of these signals are reset to default and the signal mask is cleared, so
    // the child stops on SIGTERM, SIGINT and SIGPIPE even when the test process ignores or blocks
    // them.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Each attribute set above takes effect only when its flag is set here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int result = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn reports failure by returning an error number, not through errno, which is why
    // strerror is given result.
    if (result != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(result));
    }
}

ChildProcess::~ChildProcess() {
    // A pid that is not positive means no child was started, so there is nothing to stop.
    if (pid_ <= 0) return;
    // Only a child still running is stopped, with its whole group. One that ended
    // may have left a daemon behind on purpose (dbus-daemon --fork does), which
    // must live on.
    if (isRunning()) {
        ::kill(-pid_, SIGKILL);
        // A negative pid sends SIGKILL to the whole group. The blocking waitpid then reaps the
        // child, so no zombie is left behind; SIGKILL cannot be caught, so this wait ends.
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
}

bool ChildProcess::isRunning() {
    // Once the child is reaped its pid may be reused by another process, so it is not queried
    // again.
    if (status_) return false;
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, pid_ once it has ended, and -1 on
    // error. An error counts as not running but leaves status_ empty.
    pid_t result = ::waitpid(pid_, &raw, WNOHANG);
    if (result == pid_) {
        // An exit(3) gives {true, 3}; a SIGKILL gives {false, 9}, which description turns into
        // "killed by signal 9".
        status_ = ExitStatus{WIFEXITED(raw), WIFEXITED(raw) ? WEXITSTATUS(raw) : WTERMSIG(raw)};
        return false;
    }
    return result == 0;
}

bool ChildProcess::sendSignal(int signal) { return isRunning() && ::kill(pid_, signal) == 0; }

std::optional<ExitStatus> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // The deadline is checked only between sleeps, so the wait can overrun the timeout by up
        // to one 10 ms poll.
        std::this_thread::sleep_for(10ms);
    }
    // This is empty when waitpid failed, the same answer a timeout gives.
    return status_;
}

std::string ChildProcess::standardOutput() const { return readFile(stdoutFile_); }
std::string ChildProcess::standardError() const { return readFile(stderrFile_); }

bool ChildProcess::waitForText(const fs::path& file, const std::string& text, std::chrono::milliseconds timeout,
                               std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The first check comes before any sleep, so text that is already present returns true
        // even with a zero timeout.
        if (countOccurrences(readFile(file), text) >= count) return true;
        // A child that has ended writes nothing more: one last look, then give up.
        bool running = isRunning();
        // Output written between the first read and the child's exit is caught by this last read.
        if (!running) return countOccurrences(readFile(file), text) >= count;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool ChildProcess::waitForStderr(const std::string& text, std::chrono::milliseconds timeout, std::size_t count) {
    return waitForText(stderrFile_, text, timeout, count);
}

bool ChildProcess::waitForStdout(const std::string& text, std::chrono::milliseconds timeout, std::size_t count) {
    return waitForText(stdoutFile_, text, timeout, count);
}

CommandResult runCommand(const fs::path& program, const std::vector<std::string>& args, const fs::path& outputDir,
                         const std::map<std::string, std::string>& environmentOverrides,
                         std::chrono::milliseconds timeout) {
    // Named after the program file, e.g. lpstat-3.stdout. Output is read even after a timeout, and
    // the child's destructor kills it when the function returns.
    ChildProcess child(program, args, outputDir, program.filename().string(), environmentOverrides);
    CommandResult result;
    result.status = child.waitForExit(timeout);
    result.out = child.standardOutput();
    result.err = child.standardError();
    return result;
}

} // namespace orva::test
