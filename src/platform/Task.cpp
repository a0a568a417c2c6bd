/*
 * Starts child processes with posix_spawn and gathers their output and exit status. spawnChild
 * turns the options into file actions and spawn attributes (stream wiring, working folder, closing
 * of every descriptor from 3 up, default signal state, an optional process group) and hands back
 * the parent's read ends in a RunningChild. collect then polls those pipes, and a pidfd where the
 * kernel gives one, until waitpid reaps the child, enforcing the time-out on the way. Task::run
 * does both on the calling thread; Task::launch spawns at once, then runs collect and the
 * completion handler on a detached thread, stores the result under the task's mutex and wakes
 * waitUntilExit.
 */
#include "platform/Task.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Log.h"
#include "platform/Text.h"

// The process's own environment block; buildEnvironment copies it when the options carry no
// environment of their own.
extern char** environ;

namespace orva {

namespace {

using Stream = TaskOptions::Stream;
using SteadyClock = std::chrono::steady_clock;

// A descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    // The source is left at -1, so exactly one Fd ever closes a given descriptor.
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this check a self-move would close the descriptor it is about to keep.
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Hands the descriptor out unclosed; from then on the caller owns it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Both ends are created close-on-exec, so the parent's ends never leak into this or any other
// child; the child reaches the write end only through the dup2 action, and dup2 does not copy the
// close-on-exec flag to the new descriptor.
struct Pipe {
    Fd read;
    Fd write;
    bool open() {
        int fds[2];
        // On failure errno holds the reason and both members keep what they held before.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = Fd(fds[0]);
        write = Fd(fds[1]);
        return true;
    }
};

// Owns the action list, so each early return in spawnChild destroys it.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Owns the attributes for the same reason as FileActions.
class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Starts from the explicit environment or a copy of environ, then applies each change in name
// order: every entry starting with "NAME=" is removed and, if a value is given, one new entry
// appended. Example: changes {HOME: nothing, PATH: "/bin"} on ["PATH=/usr/bin", "HOME=/root"] give
// ["PATH=/bin"].
std::vector<std::string> buildEnvironment(const TaskOptions& options) {
    std::vector<std::string> entries;
    if (options.environment) {
        entries = *options.environment;
    } else {
        for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : options.environmentChanges) {
        const std::string prefix = name + "=";
        // The prefix includes the "=", so changing PATH leaves "PATHX=..." alone.
        std::erase_if(entries, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
        if (value) entries.push_back(prefix + *value);
    }
    return entries;
}

// The pointers aim into the strings' own buffers, so they are valid only while that vector lives
// unchanged; the final null ends the list as argv and envp require.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The parent's ends of the capture pipes of one running child.
struct RunningChild {
    pid_t pid = -1;
    Fd out;
    Fd err;
};

// Starts the child; answers 0 or the errno of the failure.
int spawnChild(const std::string& program, const std::vector<std::string>& arguments, const TaskOptions& options,
               RunningChild& child) {
    FileActions actions;
    Pipe outPipe;
    Pipe errPipe;

    // Adds the file action for one standard stream: nothing for Inherit, /dev/null opened
    // read-only for input and write-only for output for Null, the same /dev/null for a captured
    // input, and for a captured 1 or 2 a new pipe whose write end is dup2'ed onto the target.
    // Answers 0 or an errno.
    auto wire = [&](Stream stream, int target, Pipe& pipe) -> int {
        switch (stream) {
        case Stream::Inherit:
            return 0;
        case Stream::Null:
            return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                      target == 0 ? O_RDONLY : O_WRONLY, 0);
        case Stream::Capture:
            if (target == 0) {
                return ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
            }
            if (!pipe.open()) return errno;
            return ::posix_spawn_file_actions_adddup2(actions.get(), pipe.write.get(), target);
        }
        return 0;
    };
    // Standard input never gets a pipe; this one only fills wire's parameter and is never opened.
    Pipe unusedInput;
    if (int error = wire(options.standardInput, 0, unusedInput)) return error;
    if (int error = wire(options.standardOutput, 1, outPipe)) return error;
    if (int error = wire(options.standardError, 2, errPipe)) return error;
    // The change of folder happens in the child only; this process keeps its own current folder.
    if (!options.workingDirectory.empty()) {
        if (int error = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory.c_str())) {
            return error;
        }
    }
    // File actions run in the order added, so this comes after the dup2 actions: 0, 1 and 2
    // survive while the pipe ends and all other inherited descriptors close.
    if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) return error;

    // The child starts with default signal handling and nothing blocked, whatever
    // this process has set up for itself.
    SpawnAttributes attributes;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    // The signal mask and default set above take effect only with these flags.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        ::posix_spawnattr_setpgroup(attributes.get(), 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(attributes.get(), flags);

    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    // argv[0] is the program path itself, followed by the arguments unchanged.
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    auto argv = pointersTo(argvStrings);
    auto environmentStrings = buildEnvironment(options);
    auto envp = pointersTo(environmentStrings);

    pid_t pid = -1;
    // The program is taken as a path with no PATH search; on failure posix_spawn answers the error
    // number and no child exists.
    int error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    if (error != 0) return error;
    child.pid = pid;
    // Only a captured stream has an open read end; for Inherit or Null these stay invalid and
    // collect skips them.
    child.out = std::move(outPipe.read);
    child.err = std::move(errPipe.read);
    // Our copies of the write ends close here, so end of file arrives when the child is done.
    return 0;
}

// readAvailable drains until EAGAIN; a blocking descriptor would stall collect on one pipe while
// the other fills or the deadline passes.
void setNonBlocking(const Fd& fd) {
    if (!fd.valid()) return;
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// Reads what is there now; closes the descriptor at end of file or on error.
void readAvailable(Fd& fd, std::string& into) {
    char buffer[65536];
    while (fd.valid()) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        // A read of 0 (end of file) or any other error falls through to reset, which also ends the
        // loop.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        fd.reset();
    }
}

// A status that is neither an exit nor a signal leaves the result's defaults in place.
void recordStatus(int status, TaskResult& result) {
    if (WIFEXITED(status)) {
        result.exitedNormally = true;
        result.terminationStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitedNormally = false;
        result.terminationStatus = WTERMSIG(status);
    }
}

// Reads both pipes while the child runs and reaps it. The output ends when the
// child has ended: a grandchild that keeps a pipe open (a browser started by a
// script, say) must not hold us up.
void collect(RunningChild& child, const TaskOptions& options, TaskResult& result) {
    setNonBlocking(child.out);
    setNonBlocking(child.err);
    // The pidfd becomes readable when the child ends, so poll can wait without a time limit; if
    // pidfd_open fails it answers -1, the Fd is invalid and the loop falls back to 50 ms rounds.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    std::optional<SteadyClock::time_point> deadline;
    std::optional<TimePoint> clockDeadline;
    if (options.timeoutSeconds) {
        // A negative time-out is clamped to 0, which kills the child at the first check.
        const double seconds = std::max(0.0, *options.timeoutSeconds);
        if (options.clock) {
            clockDeadline = options.clock->now() + secondsDuration(seconds);
        } else {
            deadline = SteadyClock::now() +
                       std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
        }
    }
    // False when no time-out was asked for.
    auto expired = [&] {
        if (deadline) return SteadyClock::now() >= *deadline;
        return clockDeadline && options.clock->now() >= *clockDeadline;
    };

    int status = 0;
    bool reaped = false;
    while (!reaped) {
        pollfd fds[3];
        nfds_t count = 0;
        // The set is rebuilt each round because a pipe closed by readAvailable must drop out;
        // there are at most three entries.
        if (child.out.valid()) fds[count++] = {child.out.get(), POLLIN, 0};
        if (child.err.valid()) fds[count++] = {child.err.get(), POLLIN, 0};
        if (pidfd.valid()) fds[count++] = {pidfd.get(), POLLIN, 0};

        int waitMillis = pidfd.valid() ? -1 : 50;  // without a pidfd, look at the child now and then
        if (deadline && !result.timedOut) {
            // The +1 rounds up after truncation: 1234.6 ms left gives 1234 + 1 = 1235, so poll
            // wakes just after the deadline rather than just before it. With a pidfd the wait
            // becomes that figure capped at 2^30 ms; without one it is the smaller of 50 and that
            // figure.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
            left = std::max<long long>(0, left + 1);
            waitMillis = waitMillis < 0 ? static_cast<int>(std::min<long long>(left, 1 << 30))
                                        : std::min(waitMillis, static_cast<int>(left));
        }
        // A clock of our own gives no wake-up: look at it now and then.
        if (clockDeadline && !result.timedOut) waitMillis = waitMillis < 0 ? 50 : std::min(waitMillis, 50);
        int ready = ::poll(fds, count, waitMillis);
        // EINTR simply starts another round.
        if (ready < 0 && errno != EINTR) {
            // Should not happen; fall back to a blocking wait rather than spin.
            pidfd.reset();
        }
        readAvailable(child.out, result.standardOutput);
        readAvailable(child.err, result.standardError);

        pid_t waited = ::waitpid(child.pid, &status, WNOHANG);
        // WNOHANG answers 0 while the child still runs. ECHILD means the child can no longer be
        // waited for; reaped stays false, so recordStatus is skipped and the result keeps its
        // default status.
        if (waited == child.pid || (waited < 0 && errno == ECHILD)) {
            reaped = waited == child.pid;
            if (!reaped) status = 0;
            break;
        }
        // timedOut is set before the kill so the kill happens once and later rounds no longer
        // shorten the wait.
        if (!result.timedOut && expired()) {
            result.timedOut = true;
            ::kill(options.ownProcessGroup ? -child.pid : child.pid, SIGKILL);
        }
        // Only when there is no pidfd, both pipes are closed and no deadline exists; the blocking
        // waitpid is retried on EINTR.
        if (!pidfd.valid() && !child.out.valid() && !child.err.valid() && !deadline && !clockDeadline) {
            // Nothing left to read and no deadline: simply wait.
            while ((waited = ::waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
            }
            reaped = waited == child.pid;
            break;
        }
    }
    // What the child wrote before it ended is still in the pipes.
    readAvailable(child.out, result.standardOutput);
    readAvailable(child.err, result.standardError);
    // Closing now, with a grandchild perhaps still writing, is what lets collect return; such a
    // writer then gets SIGPIPE or EPIPE.
    child.out.reset();
    child.err.reset();
    if (reaped) recordStatus(status, result);
}

// A result with launched false and the errno, logged with the program and its arguments joined by
// blanks.
TaskResult failedStart(int error, const std::string& program, const std::vector<std::string>& arguments) {
    TaskResult result;
    result.launchError = error;
    platformLog("Task could not start %s %s: %s", program.c_str(), joinedWithBlanks(arguments).c_str(),
                std::strerror(error));
    return result;
}

} // namespace

std::string TaskResult::description() const {
    if (!launched) return std::string("could not start: ") + std::strerror(launchError);
    // Checked before the exit status, so a child killed for its time-out reads "timed out" rather
    // than "signal 9".
    if (timedOut) return "timed out";
    if (exitedNormally) return "exit status " + std::to_string(terminationStatus);
    return "signal " + std::to_string(terminationStatus);
}

Task::Task(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

// Blocks the caller until the child is reaped; a failed spawn answers at once with no child
// started.
TaskResult Task::run(const std::string& program, const std::vector<std::string>& arguments,
                     const TaskOptions& options) {
    RunningChild child;
    if (int error = spawnChild(program, arguments, options, child)) return failedStart(error, program, arguments);
    TaskResult result;
    result.launched = true;
    result.processIdentifier = child.pid;
    collect(child, options, result);
    return result;
}

std::shared_ptr<Task> Task::launch(const std::string& program, const std::vector<std::string>& arguments,
                                   const TaskOptions& options, CompletionHandler completion) {
    // Built with new because the constructor is private; the child state is shared so the thread
    // can own it after launch returns.
    std::shared_ptr<Task> task(new Task(program, arguments));
    auto child = std::make_shared<RunningChild>();
    TaskResult startFailure;
    bool started = false;
    if (int error = spawnChild(program, arguments, options, *child)) {
        startFailure = failedStart(error, program, arguments);
    } else {
        // pid_ is written only here, before the thread exists.
        task->pid_ = child->pid;
        started = true;
    }
    // The thread holds the Task, so it lives until the handler has run and the result is stored
    // even when the caller drops it; the options are copied in.
    std::thread([task, child, started, startFailure, options, completion = std::move(completion)]() mutable {
        TaskResult result = startFailure;
        if (started) {
            result.launched = true;
            result.processIdentifier = child->pid;
            collect(*child, options, result);
        }
        // The handler runs before result_ is stored, so waitUntilExit returns only after it;
        // exceptions are caught and logged so the result is stored all the same.
        if (completion) {
            try {
                completion(result);
            } catch (const std::exception& error) {
                platformLog("Task completion handler of %s failed: %s", task->program_.c_str(), error.what());
            } catch (...) {
                platformLog("Task completion handler of %s failed", task->program_.c_str());
            }
        }
        {
            std::lock_guard lock(task->mutex_);
            task->result_ = std::move(result);
        }
        // Called after the lock is given back, so woken waiters can take it at once.
        task->finishedCondition_.notify_all();
    }).detach();
    return task;
}

bool Task::isRunning() const {
    std::lock_guard lock(mutex_);
    // Still true while the completion handler runs, since result_ is stored after it.
    return pid_ > 0 && !result_;
}

TaskResult Task::waitUntilExit() {
    std::unique_lock lock(mutex_);
    // Every launched Task stores a result, a failed start included, so this wait always ends.
    finishedCondition_.wait(lock, [&] { return result_.has_value(); });
    return *result_;
}

void Task::terminate() {
    std::lock_guard lock(mutex_);
    // Only while not yet reaped: afterwards the id may belong to someone else.
    if (pid_ > 0 && !result_) ::kill(pid_, SIGTERM);
}

// Shows -1 as the id when the program could not start.
std::string Task::description() const { return "<Task " + program_ + " [" + std::to_string(pid_) + "]>"; }

// Wraps the text in single quotes and turns each quote into '\'' (close, escaped quote, reopen).
// Example: it's becomes 'it'\''s'; empty text becomes ''.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

} // namespace orva
