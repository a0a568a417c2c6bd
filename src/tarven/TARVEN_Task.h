#pragma once
// Process utilities: starting a tool with a logged command line, and find
// requests (files or folders by name pattern and age, with a command run on what
// was found). A find request is built as the argument list of find(1) and that
// list is carried out in process: find here cannot test birth times.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Task.h"

namespace orva {

// One find request running on a thread of its own.
class FindRequest final : public Object {
public:
    [[nodiscard]] const std::vector<std::string>& arguments() const { return arguments_; }
    [[nodiscard]] int requestNumber() const { return number_; }
    // Blocks until the request is done; answers its exit status (0, or 1 after any error).
    int waitUntilExit();
    // What the expression matched, in the order found (filled once done).
    [[nodiscard]] std::vector<std::string> matches();
    [[nodiscard]] std::string description() const override;

private:
    friend class TARVEN_Task;
    FindRequest(std::vector<std::string> arguments, int number) : arguments_(std::move(arguments)), number_(number) {}

    std::vector<std::string> arguments_;
    int number_;
    std::mutex mutex_;
    std::condition_variable doneCondition_;
    bool done_ = false;
    int status_ = 0;
    std::vector<std::string> matches_;
};

class TARVEN_Task {
public:
    static constexpr const char* kFindPath = "/usr/bin/find";

    using CompletionHandler = std::function<void(const TaskResult&)>;
    // Logs "starting task PATH ARGS", starts the tool, logs "started task PATH [PID]"
    // and returns at once; the handler runs when the tool has ended.
    static std::shared_ptr<Task> launchToolAtPath(const std::string& toolPath, const std::vector<std::string>& arguments,
                                                  CompletionHandler handler = {});

    // The find(1) arguments of a request; empty when the path is empty. Trailing "/"
    // are removed; the file type is one of f d b c l p s (anything else is left out).
    [[nodiscard]] static std::vector<std::string> findArguments(std::string path,
                                                                const std::optional<std::string>& fileType,
                                                                const std::optional<std::vector<std::string>>& patterns,
                                                                std::optional<unsigned> daysOld,
                                                                std::optional<unsigned> maxDepth,
                                                                const std::optional<std::string>& command);

    // Builds the request, logs it, carries it out on its own thread and returns at
    // once (nothing for an empty path). "N days ago" is read on `clock`.
    static std::shared_ptr<FindRequest> findAtPath(const std::string& path, const std::optional<std::string>& fileType,
                                                   const std::optional<std::vector<std::string>>& patterns,
                                                   std::optional<unsigned> daysOld, std::optional<unsigned> maxDepth,
                                                   const std::optional<std::string>& command,
                                                   std::shared_ptr<Clock> clock = Clock::shared());

    // Files with these extensions (no dots; none: every file) and this age, removed with "rm".
    static std::shared_ptr<FindRequest> removeFilesInDirectory(const std::string& path,
                                                               const std::vector<std::string>& extensions,
                                                               std::optional<unsigned> daysOld,
                                                               std::optional<unsigned> maxDepth = std::nullopt,
                                                               std::shared_ptr<Clock> clock = Clock::shared());
    static std::shared_ptr<FindRequest> removeFilesInDirectoryMatchingPatterns(
        const std::string& path, const std::vector<std::string>& patterns, std::optional<unsigned> daysOld,
        std::optional<unsigned> maxDepth = std::nullopt, std::shared_ptr<Clock> clock = Clock::shared());
    // Folders of this age, removed with "rmdir": only empty ones go.
    static std::shared_ptr<FindRequest> removeSubdirectoriesAtPath(const std::string& path,
                                                                   const std::vector<std::string>& patterns,
                                                                   std::optional<unsigned> daysOld,
                                                                   std::optional<unsigned> maxDepth = std::nullopt,
                                                                   std::shared_ptr<Clock> clock = Clock::shared());
};

// Carries out a find(1) argument list of the kind findArguments builds: -H, the
// start path, then -type, -name/-iname, -newerBt "N day(s) ago", -not/!, -and/-a,
// -or/-o, ( ), -mindepth, -maxdepth and "-exec CMD ... {} +". "rm" and "rmdir"
// are done in process with their usual meaning (rmdir leaves a folder that still
// holds anything, and takes folders deepest first); other commands are started
// with the found paths. Answers the exit status; `matches` receives what matched.
int runFindArguments(const std::vector<std::string>& arguments, const Clock& clock,
                     std::vector<std::string>* matches = nullptr);

} // namespace orva
