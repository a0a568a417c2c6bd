/*
 * Finds small helper programs by name and runs them as child processes through Task, waiting for
 * each. getFoundPathToItem looks on the Desktop and in the program's folder, where a later find
 * replaces an earlier one, and turns to the helper folder only when neither holds the name.
 * runThisShellScript and runShellScript2 differ in how they report failure.
 * launchScriptWithParameters is the dictionary-driven entry: it checks the parameters, throwing
 * BadParameter at the first problem and catching it in the same function. It keeps the name inside
 * the helper folder and hands the output to a delegate.
 */
#include "support/ScriptRunner.h"

#include <system_error>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Task.h"
#include "support/SystemBeep.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

bool somethingAt(const fs::path& path) {
    std::error_code error;
    // Any error while checking counts as absent, so an unreadable place is simply passed over.
    return fs::exists(path, error);
}

std::string describe(const ScriptArguments& arguments) {
    // A missing argument list and an empty one log the same text.
    if (!arguments || arguments->empty()) return "(no arguments)";
    std::string text;
    for (const auto& argument : *arguments) {
        if (!text.empty()) text += ' ';
        // The quoted text only goes into the log; the program receives the arguments unquoted, as
        // separate strings.
        text += shellQuote(argument);  // only for reading the log unambiguously
    }
    return text;
}

// Output for the log: a chatty program must not flood it.
std::string forLog(const std::string& output) {
    constexpr std::size_t kShown = 4096;
    // Example: 10000 bytes of output are logged as the first 4096 followed by "... (10000 bytes in
    // all)".
    if (output.size() <= kShown) return output;
    return output.substr(0, kShown) + "... (" + std::to_string(output.size()) + " bytes in all)";
}

// Standard output to a pipe; standard error and input shared with us.
TaskResult runProgram(const std::string& programPath, const ScriptArguments& arguments,
                      const std::optional<ScriptTimeLimit>& limit = std::nullopt) {
    TaskOptions options;
    // Without a limit no timeout is set and no separate process group is made. With one, the child
    // gets its own process group so everything it started can be ended with it when time runs out;
    // a null clock means real time.
    if (limit) {
        options.timeoutSeconds = limit->seconds;
        options.clock = limit->clock;
        options.ownProcessGroup = true;
    }
    options.standardOutput = TaskOptions::Stream::Capture;
    // Standard error is inherited, so once setupLogFile has redirected it the child's errors land
    // in the log file.
    options.standardError = TaskOptions::Stream::Inherit;
    options.standardInput = TaskOptions::Stream::Inherit;
    // A missing argument list runs the program with no arguments.
    return Task::run(programPath, arguments.value_or(std::vector<std::string>{}), options);
}

// Not derived from std::exception, so only the catch in launchScriptWithParameters handles it.
class BadParameter {
public:
    explicit BadParameter(std::string reason) : reason_(std::move(reason)) {}
    [[nodiscard]] const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

std::string kindName(const Value& value) {
    if (value.isNull()) return "nothing";
    // Booleans are reported as numbers too.
    if (value.isBool() || value.isInteger() || value.isReal()) return "number";
    if (value.isString()) return "string";
    if (value.isDate()) return "date";
    if (value.isData()) return "data";
    if (value.isArray()) return "array";
    if (value.isDictionary()) return "dictionary";
    return "object";
}

} // namespace

ScriptSearchPlaces ScriptSearchPlaces::standard() {
    const Bundle& bundle = Bundle::main();
    return {paths::desktopDir(), bundle.executableDir(), bundle.helperDir()};
}

std::optional<std::string> getFoundPathToItem(const std::string& name, const ScriptSearchPlaces& places) {
    if (name.empty()) {
        platformLog("getFoundPathToItem => no script name given");
        return std::nullopt;
    }
    // Example: with the script both on the Desktop and in the program's folder, the program's
    // folder path is returned.
    std::optional<fs::path> found;
    // Both places are looked at; the later find replaces the earlier.
    for (const fs::path& place : {places.desktop, places.applicationFolder}) {
        if (place.empty()) continue;
        fs::path candidate = place / name;
        if (somethingAt(candidate)) {
            found = candidate;
            platformLog("getFoundPathToItem => found [%s] at: %s", name.c_str(), candidate.c_str());
        }
    }
    // The helper folder is tried only when neither earlier place held the name.
    if (!found && !places.helperFolder.empty()) {
        fs::path candidate = places.helperFolder / name;
        if (somethingAt(candidate)) {
            found = candidate;
            platformLog("getFoundPathToItem => found [%s] among the helpers: %s", name.c_str(), candidate.c_str());
        }
    }
    if (!found) {
        platformLog("\n\nrunShellScript FAILED => UNABLE to find script named: [%s]!\n\n", name.c_str());
        return std::nullopt;
    }
    return found->string();
}

bool runShellScriptSearch(const std::string& name, const ScriptArguments& arguments,
                          const ScriptSearchPlaces& places) {
    if (name.empty()) {
        platformLog("runShellScript => no script name given");
        return false;
    }
    auto path = getFoundPathToItem(name, places);
    if (!path) return false;
    (void)runThisShellScript(*path, arguments);
    // The script's output and exit status are discarded; true only says it was found and started.
    return true;
}

bool runShellScript(const std::string& name, const ScriptArguments& arguments, const ScriptSearchPlaces& places) {
    return runShellScriptSearch(name, arguments, places);
}

std::optional<std::string> runThisShellScript(const std::string& programPath, const ScriptArguments& arguments,
                                              const std::optional<ScriptTimeLimit>& limit) {
    if (programPath.empty()) {
        platformLog("runThisShellScript => no program path given");
        return std::nullopt;
    }
    platformLog("runThisShellScript => %s %s", programPath.c_str(), describe(arguments).c_str());
    TaskResult result = runProgram(programPath, arguments, limit);
    // Non-zero exit, timeout and launch failure all map to the same fixed text, with the details
    // only in the log.
    if (!result.succeeded()) {
        platformLog("runThisShellScript Task failed. (%s: %s)", programPath.c_str(), result.description().c_str());
        return std::string("Task failed.");
    }
    // Only the log copy is shortened; the caller gets the whole output.
    platformLog("runThisShellScript Task succeeded. Output:\n%s", forLog(result.standardOutput).c_str());
    return result.standardOutput;
}

std::optional<std::string> runShellScript2(const std::string& programPath, const ScriptArguments& arguments) {
    if (programPath.empty()) {
        platformLog("runShellScript2 => no program path given");
        return std::nullopt;
    }
    TaskResult result = runProgram(programPath, arguments);
    // Output is still answered when the program ran but failed; only a failed start gives nothing.
    if (!result.launched) return std::nullopt;  // the start failure is logged by the task
    if (!result.succeeded()) {
        platformLog("runShellScript2 Task failed. (%s: %s)", programPath.c_str(), result.description().c_str());
    }
    return result.standardOutput;
}

bool launchScriptWithParameters(const Value& parameters, const ScriptSearchPlaces& places) {
    try {
        // Each check throws at its first failure, so the log names one reason even when several
        // apply.
        if (parameters.isNull()) throw BadParameter("Parameters is NIL???");
        const Dictionary* dictionary = parameters.asDictionary();
        if (!dictionary) throw BadParameter("Parameters is the wrong class type (" + kindName(parameters) + ")");
        const std::string* scriptName = dictionary->get("scriptName").asString();
        if (!scriptName || scriptName->empty()) throw BadParameter("scriptName parameter not specified.");
        // Only the program's own helpers: a name must not reach outside that folder.
        const fs::path scriptPath = places.helperFolder / *scriptName;
        // A name with a slash, "." or "..", or an empty helper folder, is refused, so the joined
        // path can only name an entry directly inside the helper folder; "../x" is reported as not
        // found.
        if (scriptName->find('/') != std::string::npos || *scriptName == "." || *scriptName == ".." ||
            places.helperFolder.empty() || !somethingAt(scriptPath)) {
            throw BadParameter("scriptName (" + *scriptName + ") NOT Found.");
        }

        std::vector<std::string> arguments;
        const Value& scriptParams = dictionary->get("scriptParams");
        // A single string becomes the only argument; in an array, non-string elements are logged
        // and skipped; a missing scriptParams runs the script with no arguments.
        if (const std::string* single = scriptParams.asString()) {
            arguments.push_back(*single);
        } else if (const Array* list = scriptParams.asArray()) {
            for (const Value& element : *list) {
                if (const std::string* text = element.asString()) {
                    arguments.push_back(*text);
                } else {
                    platformLog("launchScriptWithParameters => ignoring a script parameter of kind %s",
                                kindName(element).c_str());
                }
            }
        } else if (!scriptParams.isNull()) {
            platformLog("launchScriptWithParameters => ignoring scriptParams of unsupported kind %s",
                        kindName(scriptParams).c_str());
        }

        // No time limit is set, so the call waits for as long as the script runs.
        auto response = runThisShellScript(scriptPath.string(), arguments);
        platformLog("launchScriptWithParameters => response: %s", forLog(response.value_or("")).c_str());
        // The delegate receives whatever runThisShellScript answered, including "Task failed."; an
        // object of another class is not called.
        if (auto delegate = dictionary->get("delegate").asObjectOf<ScriptResponseDelegate>()) {
            delegate->processResponseFromScript(response.value_or(""));
        }
        // True once the script was run, whatever its exit status.
        return true;
    } catch (const BadParameter& bad) {
        platformLog("launchScriptWithParameters - Bad Parameter...: %s", bad.reason().c_str());
        return false;
    }
}

void revealItemInFinder(const std::string& folderPath, const ScriptSearchPlaces& places) {
    platformLog("Inside revealItemInFinder => %s", folderPath.c_str());
    bool qualifies = false;
    std::string path;
    if (!folderPath.empty()) {
        path = paths::expandTilde(folderPath);
        std::error_code error;
        // A missing path or a filesystem error leaves qualifies false, which leads to the beep.
        qualifies = fs::is_directory(path, error);
    }
    if (qualifies) {
        // The reveal script is found through the normal search, so a copy on the Desktop or in the
        // program's folder is used before the helper.
        runShellScript("revealInFinder.sh", std::vector<std::string>{path}, places);
    } else {
        systemBeep();
        platformLog("User Needs to Select a Valid Existing Folder...");
    }
}

} // namespace orva
