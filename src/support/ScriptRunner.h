#pragma once
// Small outside programs (the print script, the folder reveal, the image
// helpers) are found by name in a few fixed places and run with arguments. The
// program is started directly, never through a shell, and the call waits for it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Value.h"

namespace orva {

using ScriptArguments = std::optional<std::vector<std::string>>;

// Where a script is looked for: the user's Desktop and the folder holding the
// program (the latter wins when both hold it), and only then the helper folder.
struct ScriptSearchPlaces {
    std::filesystem::path desktop;
    std::filesystem::path applicationFolder;
    std::filesystem::path helperFolder;

    [[nodiscard]] static ScriptSearchPlaces standard();
};

// An object handed as "delegate" to launchScriptWithParameters that wants the output.
class ScriptResponseDelegate {
public:
    virtual ~ScriptResponseDelegate() = default;
    virtual void processResponseFromScript(const std::string& response) = 0;
};

// The absolute path of the named script, or nothing (logged).
[[nodiscard]] std::optional<std::string> getFoundPathToItem(
    const std::string& name, const ScriptSearchPlaces& places = ScriptSearchPlaces::standard());

// Finds the script and runs it with the arguments; true when it was found and run,
// whatever its exit status.
bool runShellScriptSearch(const std::string& name, const ScriptArguments& arguments,
                          const ScriptSearchPlaces& places = ScriptSearchPlaces::standard());
bool runShellScript(const std::string& name, const ScriptArguments& arguments,
                    const ScriptSearchPlaces& places = ScriptSearchPlaces::standard());

// How long a program may run; then it and everything it started are ended.
struct ScriptTimeLimit {
    double seconds = 0;
    std::shared_ptr<Clock> clock;  // nothing: real time
};

// Runs the program and answers its standard output, or "Task failed." when it
// ended with a non-zero status, ran out of time or could not be started; nothing
// without a path.
std::optional<std::string> runThisShellScript(const std::string& programPath, const ScriptArguments& arguments,
                                              const std::optional<ScriptTimeLimit>& limit = std::nullopt);

// The same with fewer log lines: the output is answered whatever the exit status;
// nothing when there is no path or the program could not be started.
std::optional<std::string> runShellScript2(const std::string& programPath, const ScriptArguments& arguments);

// Runs the helper named by "scriptName" with "scriptParams" (one string or an
// array of strings) and hands its output to a "delegate" that wants it. False,
// with the reason logged, when the parameters are bad.
bool launchScriptWithParameters(const Value& parameters,
                                const ScriptSearchPlaces& places = ScriptSearchPlaces::standard());

// Opens an existing folder in the file browser; anything else beeps.
void revealItemInFinder(const std::string& folderPath,
                        const ScriptSearchPlaces& places = ScriptSearchPlaces::standard());

} // namespace orva
