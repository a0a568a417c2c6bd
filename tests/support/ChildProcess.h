#pragma once
// A real child process for end-to-end tests: started with posix_spawn in a
// process group of its own, standard output and error captured to files, and
// waited for with bounded polls (never an unbounded wait).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orva::test {

using namespace std::chrono_literals;

struct ExitStatus {
    bool exited = false;  // ended by exit(); else by a signal
    int code = 0;         // exit code or signal number
    [[nodiscard]] bool isCleanExit() const { return exited && code == 0; }
    [[nodiscard]] std::string description() const;
};

class ChildProcess {
public:
    // Starts program with args; environment is the test's own plus the overrides.
    // Output goes to outputDir/<name>.stdout and .stderr.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& outputDir, const std::string& name,
                 const std::map<std::string, std::string>& environmentOverrides = {});
    // Kills the whole group (SIGKILL) if the child is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool isRunning();
    bool sendSignal(int signal);
    // Exit status once the child has ended, or nothing when it is still running at the deadline.
    std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout = 20s);

    [[nodiscard]] std::string standardOutput() const;
    [[nodiscard]] std::string standardError() const;
    [[nodiscard]] const std::filesystem::path& stderrFile() const { return stderrFile_; }
    [[nodiscard]] const std::filesystem::path& stdoutFile() const { return stdoutFile_; }

    // Bounded poll until the captured stderr (or stdout) holds text at least `count` times.
    bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout = 20s, std::size_t count = 1);
    bool waitForStdout(const std::string& text, std::chrono::milliseconds timeout = 20s, std::size_t count = 1);

private:
    bool waitForText(const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds timeout,
                     std::size_t count);

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    std::filesystem::path stdoutFile_;
    std::filesystem::path stderrFile_;
};

// How often text occurs in haystack.
[[nodiscard]] std::size_t countOccurrences(const std::string& haystack, const std::string& text);

// Runs a program to its end (bounded) and answers its status and output.
struct CommandResult {
    std::optional<ExitStatus> status;
    std::string out;
    std::string err;
};
CommandResult runCommand(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& outputDir,
                         const std::map<std::string, std::string>& environmentOverrides = {},
                         std::chrono::milliseconds timeout = 20s);

} // namespace orva::test
