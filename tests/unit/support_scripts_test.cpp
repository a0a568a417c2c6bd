/*
 * Tests how scripts are found by name, run and answered, and runs the shipped scripts against
 * programs the fixture puts first on PATH. A name is looked for in three places: the application
 * folder, then the Desktop, then the helper folder. Each argument reaches the script as a separate
 * argument, unchanged. The output or a failure value comes back through `runThisShellScript` and
 * `runShellScript2`, and `launchScriptWithParameters` only runs helper-folder scripts.
 * `revealItemInFinder` runs its script only for an existing folder and otherwise posts a system
 * beep.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/NotificationNames.h"
#include "platform/NotificationCenter.h"
#include "support/ScriptRunner.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// Each test gets a sandbox with three empty search places and a scratch folder.
class ScriptRunnerTest : public test::SandboxTest {
protected:
    // `places` is made from three empty folders in the sandbox, and every recorder script appends
    // its lines to calls.log in the sandbox home.
    ScriptRunnerTest()
        : places{sandbox.makeDir("Desktop"), sandbox.makeDir("app"), sandbox.makeDir("helpers")},
          log(sandbox.home() / "calls.log") {}

    // `writeFile` takes a path relative to the sandbox home, hence `fs::relative`. The mode 0744
    // lets the owner run the script.
    fs::path script(const fs::path& folder, const std::string& name, const std::string& body) const {
        fs::path path = folder / name;
        sandbox.writeFile(fs::relative(path, sandbox.home()).string(), "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return path;
    }
    // A script that appends each argument as a line to the call log, tagged with its place.
    fs::path recorder(const fs::path& folder, const std::string& name, const std::string& tag) const {
        // Each argument becomes one line "tag:argument" in the call log. The log path is written
        // single-quoted into the script body.
        return script(folder, name,
                      "for a in \"$@\"; do printf '" + tag + ":%s\\n' \"$a\" >> '" + log.string() + "'; done\n");
    }

    ScriptSearchPlaces places;
    fs::path log;
};

// Each case uses a fresh name (s0.sh, s1.sh, …), so scripts left from earlier cases cannot match.
// The expected folders show the order app, then Desktop, then helpers. For example, Desktop
// together with helpers finds the Desktop copy.
TEST_F(ScriptRunnerTest, SearchOrderOfThePlaces) {
    struct Case {
        bool desktop, app, helper;
        const char* expected;  // folder name, or nullptr for not found
    } cases[] = {
        {true, false, false, "Desktop"}, {false, true, false, "app"}, {true, true, false, "app"},
        {false, false, true, "helpers"}, {true, false, true, "Desktop"}, {true, true, true, "app"},
        {false, false, false, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "s" + std::to_string(n++) + ".sh";
        if (c.desktop) script(places.desktop, name, "");
        if (c.app) script(places.applicationFolder, name, "");
        if (c.helper) script(places.helperFolder, name, "");
        auto found = getFoundPathToItem(name, places);
        if (c.expected) {
            ASSERT_TRUE(found) << name;
            EXPECT_EQ(fs::path(*found).parent_path().filename(), c.expected) << name;
        } else {
            EXPECT_FALSE(found);
            // A name found nowhere also makes `runShellScript` return false.
            EXPECT_FALSE(runShellScript(name, std::nullopt, places));
        }
    }
    // An empty name is never found.
    EXPECT_FALSE(getFoundPathToItem("", places));
}

// Each argument must come back exactly, one per line. "$(touch pwned)" must create no file in
// either the home or the working folder. "-n" must arrive as data.
TEST_F(ScriptRunnerTest, HostileArgumentsReachTheScriptUnchanged) {
    recorder(places.helperFolder, "printToCups.sh", "helper");
    const std::vector<std::string> hostile = {"/photos/two words.jpg", "/photos/it's \"x\".jpg",
                                              "/photos/$(touch pwned).jpg", "/photos/über €.jpg", "-n"};
    ASSERT_TRUE(runShellScript("printToCups.sh", hostile, places));
    std::string expected;
    for (const auto& a : hostile) expected += "helper:" + a + "\n";
    EXPECT_EQ(readFile(log), expected);
    EXPECT_FALSE(fs::exists(sandbox.home() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// `runThisShellScript` returns all 200000 bytes of output. On exit status 3 it returns "Task
// failed.", while `runShellScript2` returns the "partial" output written before the exit.
TEST_F(ScriptRunnerTest, OutputStatusAndStartFailures) {
    // More than a pipe buffer of output comes back whole.
    auto big = script(places.helperFolder, "big.sh", "head -c 200000 /dev/zero | tr '\\0' x\n");
    auto output = runThisShellScript(big.string(), std::nullopt);
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, std::string(200000, 'x'));

    auto failing = script(places.helperFolder, "fail.sh", "echo partial; exit 3\n");
    EXPECT_EQ(runThisShellScript(failing.string(), std::nullopt), "Task failed.");
    EXPECT_EQ(runShellScript2(failing.string(), std::nullopt), "partial\n");

    // Found but not startable: a failed run, and the caller carries on.
    auto notExecutable = sandbox.writeFile("helpers/plain.sh", "#!/bin/sh\necho never\n");
    EXPECT_EQ(runThisShellScript(notExecutable.string(), std::nullopt), "Task failed.");
    EXPECT_EQ(runShellScript2(notExecutable.string(), std::nullopt), std::nullopt);
    EXPECT_TRUE(runShellScript("plain.sh", std::nullopt, places));

    // An empty path gives `nullopt` from both runners.
    EXPECT_EQ(runThisShellScript("", std::nullopt), std::nullopt);
    EXPECT_EQ(runShellScript2("", std::nullopt), std::nullopt);
}

// Collects each response the launcher hands back, in order.
struct RecordingDelegate final : Object, ScriptResponseDelegate {
    void processResponseFromScript(const std::string& response) override { responses.push_back(response); }
    std::vector<std::string> responses;
};

// The rejected cases are: no value, a bare string, no scriptName, a missing script, a script only
// on the Desktop, and a "../" path out of the helper folder. None of them may run the Desktop
// script, so "ran" must not exist.
TEST_F(ScriptRunnerTest, LaunchScriptWithParameters) {
    script(places.helperFolder, "resize.sh", "printf '[%s]' \"$@\"\n");
    // A script of that name elsewhere is not a helper.
    script(places.desktop, "desktopOnly.sh", "touch '" + (sandbox.home() / "ran").string() + "'\n");
    const Value bad[] = {
        Value(),
        Value("resize.sh"),
        Value(Dictionary{{"scriptParams", "x"}}),
        Value(Dictionary{{"scriptName", "missing.sh"}}),
        Value(Dictionary{{"scriptName", "desktopOnly.sh"}}),
        Value(Dictionary{{"scriptName", "../Desktop/desktopOnly.sh"}}),
    };
    for (const auto& parameters : bad) {
        EXPECT_FALSE(launchScriptWithParameters(parameters, places)) << parameters.description();
    }
    EXPECT_FALSE(fs::exists(sandbox.home() / "ran"));

    // A string parameter is one argument, giving "[one string with blanks]". In an array, each
    // string is one argument and the number is dropped. A call without a delegate still returns
    // true, and only the two delegated calls answer.
    auto delegate = std::make_shared<RecordingDelegate>();
    EXPECT_TRUE(launchScriptWithParameters(
        Dictionary{{"scriptName", "resize.sh"}, {"scriptParams", "one string with blanks"}, {"delegate", delegate}},
        places));
    EXPECT_TRUE(launchScriptWithParameters(
        Dictionary{{"scriptName", "resize.sh"}, {"scriptParams", Array{"a b", 7, "c"}}, {"delegate", delegate}},
        places));
    EXPECT_TRUE(launchScriptWithParameters(Dictionary{{"scriptName", "resize.sh"}, {"scriptParams", 42}}, places));
    ASSERT_EQ(delegate->responses.size(), 2u);
    EXPECT_EQ(delegate->responses[0], "[one string with blanks]");
    EXPECT_EQ(delegate->responses[1], "[a b][c]");  // the number is not a string and is left out
}

// Only the existing folder runs the reveal script: once by its full path, and once as "~/…"
// expanded to the same path. The file, the missing path and the empty path each beep, 3 in all.
TEST_F(ScriptRunnerTest, RevealRunsTheScriptOnlyForAnExistingFolder) {
    recorder(places.helperFolder, "revealInFinder.sh", "reveal");
    int beeps = 0;
    auto owner = std::make_shared<int>(0);
    NotificationCenter::defaultCenter().addObserver(owner, notes::SystemBeep, [&](const Notification&) { ++beeps; });

    const fs::path folder = sandbox.makeDir("Hot Folder's $(x)");
    const fs::path file = sandbox.writeFile("file.jpg", "x");
    revealItemInFinder(folder.string(), places);
    revealItemInFinder(file.string(), places);
    revealItemInFinder((sandbox.home() / "nowhere").string(), places);
    revealItemInFinder("", places);
    revealItemInFinder("~/Hot Folder's $(x)", places);

    EXPECT_EQ(readFile(log), "reveal:" + folder.string() + "\nreveal:" + folder.string() + "\n");
    EXPECT_EQ(beeps, 3);
}

// The shipped scripts, with stand-ins for lp and xdg-open first on PATH.
class ShippedScriptsTest : public ScriptRunnerTest {
protected:
    // The PATH is saved before the constructor changes it, so the destructor can put it back. An
    // unset PATH is saved as empty.
    ShippedScriptsTest() : savedPath(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const fs::path bin = sandbox.makeDir("bin");
        fs::path lp = bin / "lp";
        // The fixture's lp logs each argument with an "lp:" tag and prints a request line of the
        // kind the print script reads the job id from.
        sandbox.writeFile("bin/lp", "#!/bin/sh\nfor a in \"$@\"; do printf 'lp:%s\\n' \"$a\" >> '" + log.string() +
                                        "'; done\necho \"request id is Front_Desk-42 (1 file(s))\"\n");
        fs::permissions(lp, fs::perms::owner_all);
        recorder(bin, "xdg-open", "open");
        ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
        // The helper folder now points at the scripts in the source tree, so the scripts that ship
        // are the ones tested.
        places.helperFolder = fs::path(ORVA_SOURCE_DIR) / "resources" / "scripts";
    }
    // The PATH is put back so other tests do not find the fixture's bin first.
    ~ShippedScriptsTest() override { ::setenv("PATH", savedPath.c_str(), 1); }

    std::string savedPath;
};

// For one existing file, the print script passes only that path to lp and answers "Front_Desk-42",
// taken from lp's request line.
TEST_F(ShippedScriptsTest, PrintScriptSubmitsTheOneFileAndAnswersTheJobId) {
    const fs::path photo = sandbox.writeFile("Primary/it's a $(test) über.jpg", "jpeg");
    auto path = getFoundPathToItem("printToCups.sh", places);
    ASSERT_TRUE(path);
    EXPECT_EQ(runThisShellScript(*path, std::vector<std::string>{photo.string()}), "Front_Desk-42\n");
    EXPECT_EQ(readFile(log), "lp:" + photo.string() + "\n");

    // No such file, or no argument: lp is never asked.
    fs::remove(log);
    // A missing file or no argument gives "Task failed." and leaves no call log, so lp never ran.
    EXPECT_EQ(runThisShellScript(*path, std::vector<std::string>{(sandbox.home() / "gone.jpg").string()}),
              "Task failed.");
    EXPECT_EQ(runThisShellScript(*path, std::nullopt), "Task failed.");
    EXPECT_FALSE(fs::exists(log));
}

// The reveal script hands the folder to xdg-open in the background. The log is polled for at most
// 400 × 10 ms = 4 s until a full line appears.
TEST_F(ShippedScriptsTest, RevealScriptOpensTheFolder) {
    const fs::path folder = sandbox.makeDir("Done Folder");
    revealItemInFinder(folder.string(), places);
    // xdg-open runs in the background: wait for its line with a deadline.
    // (the file may exist a moment before its line is in it).
    for (int i = 0; i < 400 && readFile(log).find('\n') == std::string::npos; ++i) ::usleep(10000);
    EXPECT_EQ(readFile(log), "open:" + folder.string() + "\n");
}

} // namespace
} // namespace orva
