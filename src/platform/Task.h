#pragma once
// Child processes: a program started with posix_spawn, its arguments handed over
// as they are (never through a shell), its output read through pipes while it
// runs so that neither pipe can fill up and stall it. A program that cannot be
// started is an ordinary failed task: logged, never fatal.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Value.h"

namespace orva {

struct TaskOptions {
    enum class Stream {
        Inherit,  // the child shares ours
        Capture,  // read into the result
        Null,     // /dev/null
    };
    Stream standardInput = Stream::Inherit;  // Capture reads as Null
    Stream standardOutput = Stream::Capture;
    Stream standardError = Stream::Inherit;

    // The whole environment as "NAME=value" entries; nothing: this process's own.
    std::optional<std::vector<std::string>> environment;
    // Applied on top: a value sets the variable, nothing removes it.
    std::map<std::string, std::optional<std::string>> environmentChanges;

    // Killed (SIGKILL) when still running after this many seconds, measured on
    // `clock` when one is given (tests move it by hand), else on a steady clock.
    std::optional<double> timeoutSeconds;
    std::shared_ptr<Clock> clock;
    // The child leads a process group of its own, and a time-out ends the whole
    // group: what a script started in the background goes with it.
    bool ownProcessGroup = false;
    // Empty: the current folder.
    std::string workingDirectory;
    // Descriptors beyond 0, 1 and 2 are always closed in the child: a helper must
    // not keep our sockets or inotify descriptors alive after we are gone.
};

struct TaskResult {
    bool launched = false;
    int launchError = 0;  // errno of the failed start
    pid_t processIdentifier = -1;
    bool exitedNormally = false;  // ended by exit(); else by a signal
    int terminationStatus = -1;   // exit code, or the signal number
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;

    [[nodiscard]] bool succeeded() const {
        return launched && exitedNormally && terminationStatus == 0 && !timedOut;
    }
    // "exit status 0", "signal 9", "timed out", "could not start: No such file or directory"
    [[nodiscard]] std::string description() const;
};

class Task final : public Object, public std::enable_shared_from_this<Task> {
public:
    using CompletionHandler = std::function<void(const TaskResult&)>;

    // Runs the program to its end and answers what happened, with the captured output.
    [[nodiscard]] static TaskResult run(const std::string& program, const std::vector<std::string>& arguments,
                                        const TaskOptions& options = {});

    // Starts the program and returns at once. A thread of the task waits for it and
    // then calls the handler there (also when the program could not start).
    static std::shared_ptr<Task> launch(const std::string& program, const std::vector<std::string>& arguments,
                                        const TaskOptions& options = {}, CompletionHandler completion = {});

    [[nodiscard]] const std::string& launchPath() const { return program_; }
    [[nodiscard]] const std::vector<std::string>& arguments() const { return arguments_; }
    // -1 when the program could not start.
    [[nodiscard]] pid_t processIdentifier() const { return pid_; }
    [[nodiscard]] bool launched() const { return pid_ > 0; }
    [[nodiscard]] bool isRunning() const;
    // Blocks until the program has ended and its handler has run.
    TaskResult waitUntilExit();
    // SIGTERM to a running program.
    void terminate();
    [[nodiscard]] std::string description() const override;

private:
    Task(std::string program, std::vector<std::string> arguments);

    std::string program_;
    std::vector<std::string> arguments_;
    pid_t pid_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable finishedCondition_;
    std::optional<TaskResult> result_;
};

// Quotes text for a POSIX shell command line: the shell gives back exactly the
// text, whatever blanks, quotes, "$()" or non-ASCII bytes it holds.
[[nodiscard]] std::string shellQuote(const std::string& text);

} // namespace orva
