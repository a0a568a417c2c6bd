/*
 * Tests for Task. Task starts a program by path with an argument list and no shell, and reports
 * exit status, signal, captured output or launch error in a TaskResult. It also honours a timeout,
 * environment changes and closing of other descriptors. Task::run blocks until the child ends,
 * while Task::launch returns at once and calls a handler later. shellQuote is checked by handing
 * its output to a real shell.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/Task.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::SandboxTest;

// Runs a script through /bin/sh -c, with default options unless a test passes its own.
TaskResult shell(const std::string& script, TaskOptions options = {}) {
    return Task::run("/bin/sh", {"-c", script}, options);
}

TEST(Task, ReadsBothStreamsPastThePipeBufferWithoutStalling) {
    // 300 KB to standard error first, then 300 KB to standard output: a reader that
    // drains one pipe before the other leaves the child blocked forever.
    TaskOptions options;
    // Standard error is captured as well as standard output.
    options.standardError = TaskOptions::Stream::Capture;
    // A reader that stalls then fails after 60 s instead of hanging the run.
    options.timeoutSeconds = 60;
    // 300000 bytes go each way, more than a pipe buffer holds. exit 4 is a normal exit that still
    // does not count as success.
    auto result = shell("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; exit 4",
                        options);
    ASSERT_TRUE(result.launched);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exitedNormally);
    EXPECT_EQ(result.terminationStatus, 4);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.standardOutput, std::string(300000, 'o'));
    EXPECT_EQ(result.standardError, std::string(300000, 'e'));
}

TEST(Task, ArgumentsArriveVerbatimWithoutAShell) {
    const std::vector<std::string> hostile = {"two words", "it's \"quoted\"", "$(touch /tmp/orva-pwned)",
                                              "`id`; rm -rf ~", "Fotos über €", "-n", "", "*"};
    // The first argument is the format, so a later "-n" is plain data, "" prints an empty line and
    // "*" is not expanded. Each argument comes back as one line.
    auto result = Task::run("/usr/bin/printf", [&] {
        std::vector<std::string> args{"%s\\n"};
        args.insert(args.end(), hostile.begin(), hostile.end());
        return args;
    }());
    ASSERT_TRUE(result.succeeded()) << result.description();
    std::string expected;
    for (const auto& text : hostile) expected += text + "\n";
    EXPECT_EQ(result.standardOutput, expected);
}

class TaskStartFailure : public SandboxTest {};

TEST_F(TaskStartFailure, AProgramThatCannotStartIsAFailedTaskAndNothingMore) {
    const fs::path notExecutable = sandbox.writeFile("plain.sh", "#!/bin/sh\necho hi\n");
    // Executable bits are set, but the bytes are no format the loader knows, which gives ENOEXEC.
    const fs::path noFormat = sandbox.writeFile("garbage", "\x01\x02 not a program\n");
    fs::permissions(noFormat, fs::perms::owner_all);
    const fs::path folder = sandbox.makeDir("folder");

    struct Case {
        std::string program;
        int error;
    } cases[] = {
        {(sandbox.home() / "missing").string(), ENOENT},
        {notExecutable.string(), EACCES},
        {noFormat.string(), ENOEXEC},
        {folder.string(), EACCES},
    };
    // A missing file gives ENOENT, while a file without execute permission and a folder both give
    // EACCES.
    for (const auto& c : cases) {
        auto result = Task::run(c.program, {"x"});
        EXPECT_FALSE(result.launched) << c.program;
        EXPECT_FALSE(result.succeeded()) << c.program;
        EXPECT_EQ(result.launchError, c.error) << c.program;
        // The description names the failure with "could not start".
        EXPECT_NE(result.description().find("could not start"), std::string::npos);
    }

    // The asynchronous start reports the same through its handler.
    std::promise<TaskResult> reported;
    // With the missing program again, launched() is false and the handler still runs with the same
    // errno.
    auto task = Task::launch(cases[0].program, {}, {}, [&](const TaskResult& r) { reported.set_value(r); });
    EXPECT_FALSE(task->launched());
    auto future = reported.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get().launchError, ENOENT);
}

TEST(Task, ReportsSignalsAndTimeouts) {
    // The shell kills itself. That is not a normal exit, and terminationStatus holds the signal
    // number instead of an exit code.
    auto killed = shell("kill -9 $$");
    ASSERT_TRUE(killed.launched);
    EXPECT_FALSE(killed.exitedNormally);
    EXPECT_EQ(killed.terminationStatus, SIGKILL);

    TaskOptions options;
    // 0.1 s for a 60 s sleep, so the timeout must end it. The description is then exactly "timed
    // out".
    options.timeoutSeconds = 0.1;
    auto slow = Task::run("/bin/sleep", {"60"}, options);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.succeeded());
    EXPECT_EQ(slow.description(), "timed out");
}

TEST(Task, EndsWhenTheChildEndsEvenIfAGrandchildKeepsTheOutputPipe) {
    // The background sleep keeps the output pipe open, yet the run returns when the shell exits
    // rather than after 60 s. The first line is the sleep's pid, which is killed afterwards so it
    // does not linger.
    auto result = shell("sleep 60 & echo $!; echo done");
    ASSERT_TRUE(result.succeeded()) << result.description();
    const auto lines = result.standardOutput;
    const pid_t grandchild = std::stoi(lines.substr(0, lines.find('\n')));
    EXPECT_NE(lines.find("done\n"), std::string::npos);
    ::kill(grandchild, SIGKILL);
}

TEST(Task, PassesTheEnvironmentWithChanges) {
    ::setenv("ORVA_TASK_KEEP", "kept", 1);
    ::setenv("ORVA_TASK_DROP", "dropped", 1);
    TaskOptions options;
    // A nullopt value removes the variable; other entries add or replace one.
    options.environmentChanges = {{"ORVA_TASK_NEW", "n e w"}, {"ORVA_TASK_DROP", std::nullopt}};
    // "${ORVA_TASK_DROP-unset}" prints "unset" only when the variable is absent, not when it is
    // empty.
    auto result = shell("printf '%s|%s|%s' \"$ORVA_TASK_KEEP\" \"${ORVA_TASK_DROP-unset}\" \"$ORVA_TASK_NEW\"", options);
    EXPECT_EQ(result.standardOutput, "kept|unset|n e w");

    TaskOptions replaced;
    // A full environment replaces the inherited one, so env prints just this entry.
    replaced.environment = std::vector<std::string>{"ONLY=this"};
    auto alone = Task::run("/usr/bin/env", {}, replaced);
    EXPECT_EQ(alone.standardOutput, "ONLY=this\n");
    ::unsetenv("ORVA_TASK_KEEP");
    ::unsetenv("ORVA_TASK_DROP");
}

TEST(Task, ChildrenGetNoneOfOurOtherDescriptors) {
    int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Descriptors 0 to 2 are the standard streams, so a new one is at least 3.
    ASSERT_GE(leaky, 3);
    // $$ is the child shell, so this checks the descriptor in the child's own table.
    auto result = shell("if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo open; else echo closed; fi");
    ::close(leaky);
    EXPECT_EQ(result.standardOutput, "closed\n");
}

TEST(Task, LaunchReturnsAtOnceAndCallsTheHandlerWhenDone) {
    std::promise<TaskResult> reported;
    auto task = Task::launch("/bin/sleep", {"60"}, {}, [&](const TaskResult& r) { reported.set_value(r); });
    ASSERT_TRUE(task->launched());
    EXPECT_GT(task->processIdentifier(), 0);
    EXPECT_TRUE(task->isRunning());
    // terminate sends SIGTERM, as the status below shows. waitUntilExit blocks until the child is
    // reaped.
    task->terminate();
    auto result = task->waitUntilExit();
    EXPECT_FALSE(task->isRunning());
    EXPECT_FALSE(result.exitedNormally);
    EXPECT_EQ(result.terminationStatus, SIGTERM);
    auto handled = reported.get_future();
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The handler got the same result, matched here by pid.
    EXPECT_EQ(handled.get().processIdentifier, task->processIdentifier());
    EXPECT_TRUE(result.launched);
}

TEST(ShellQuote, TheShellGivesBackExactlyTheText) {
    const std::string cases[] = {"",
                                 "plain",
                                 "two  blanks",
                                 "it's",
                                 "'",
                                 "''''",
                                 "\"double\"",
                                 "$(touch /tmp/orva-pwned)",
                                 "`id`",
                                 "a;b|c&d>e<f",
                                 "$HOME ${X} \\n \\",
                                 "new\nline\ttab",
                                 "Fotos über € 日本",
                                 "-rf",
                                 "*?[a]"};
    for (const auto& text : cases) {
        // printf %s takes the quoted text as a plain argument. The output equals the text only if
        // the shell gives it back unchanged, the empty string included.
        auto result = Task::run("/bin/sh", {"-c", "printf %s " + shellQuote(text)});
        EXPECT_TRUE(result.succeeded()) << text;
        EXPECT_EQ(result.standardOutput, text);
    }
    EXPECT_FALSE(fs::exists("/tmp/orva-pwned"));
}

} // namespace
} // namespace orva
