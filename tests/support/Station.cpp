/*
 * Runs the station and its notify tool from the build tree inside a sandbox: it makes the demo
 * folders named by the factory defaults, starts the station on a given bus or on an unreachable
 * one, posts and listens for notifications with orva-notify, and reads or writes the preferences
 * file. Every child's output goes under test-output in the sandbox home.
 */
#include "support/Station.h"

#include <sstream>

#include "platform/Paths.h"
#include "platform/Plist.h"

namespace orva::test {

namespace fs = std::filesystem;

fs::path stationExecutable() { return fs::path(ORVA_BUILD_DIR) / "bin" / "orva-vuradovid"; }
fs::path notifyToolExecutable() { return fs::path(ORVA_BUILD_DIR) / "bin" / "orva-notify"; }

namespace {
fs::path outputDir(const Sandbox& sandbox) { return sandbox.home() / "test-output"; }
} // namespace

void createDemoFolders(const Sandbox& sandbox) {
    auto defaults = plist::readFile(fs::path(ORVA_SOURCE_DIR) / "resources" / "FactoryDefault.plist");
    if (!defaults || !defaults->asDictionary()) throw std::runtime_error("no factory defaults to read");
    for (const auto& [key, value] : *defaults->asDictionary()) {
        const std::string* text = value.asString();
        // Only string values of keys containing "Path" that start with "~/OrvaVurAdovid/" are
        // made; substr(2) drops "~/", so "~/OrvaVurAdovid/X" becomes home/OrvaVurAdovid/X.
        if (key.find("Path") == std::string::npos || !text || text->rfind("~/OrvaVurAdovid/", 0) != 0) continue;
        fs::create_directories(sandbox.home() / text->substr(2));
    }
}

std::unique_ptr<ChildProcess> startStation(const Sandbox& sandbox, const DbusSession* bus,
                                           const std::vector<std::string>& args) {
    std::map<std::string, std::string> environment;
    if (bus) environment = bus->environment();
    // No bus at all: an address nobody listens on, so the user's own bus is never reached.
    else environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (sandbox.home() / "no-bus-here").string();
    return std::make_unique<ChildProcess>(stationExecutable(), args, outputDir(sandbox), "orva-vuradovid",
                                          environment);
}

CommandResult postNotification(const Sandbox& sandbox, const DbusSession& bus, const std::string& name,
                               const std::vector<std::string>& pairs, const std::optional<std::string>& object) {
    // The argument order is post, the name, the optional --object value, then the pairs exactly as
    // given.
    std::vector<std::string> args{"post", name};
    if (object) {
        args.push_back("--object");
        args.push_back(*object);
    }
    args.insert(args.end(), pairs.begin(), pairs.end());
    return runCommand(notifyToolExecutable(), args, outputDir(sandbox), bus.environment());
}

CommandResult sendCommand(const Sandbox& sandbox, const DbusSession& bus, const std::string& message,
                          const std::string& sender, const std::optional<std::string>& senderAppInfoJson) {
    std::vector<std::string> pairs{"senderApp=" + sender, "notificationMessage=" + message};
    // This pair uses ":=" where the others use "=", and carries the JSON text unchanged.
    if (senderAppInfoJson) pairs.push_back("senderAppInfo:=" + *senderAppInfoJson);
    // Always posted under the name myNotification, with no object.
    return postNotification(sandbox, bus, "myNotification", pairs);
}

NotificationListener::NotificationListener(const Sandbox& sandbox, const DbusSession& bus,
                                           const std::vector<std::string>& names) {
    std::vector<std::string> args{"listen"};
    args.insert(args.end(), names.begin(), names.end());
    process_ = std::make_unique<ChildProcess>(notifyToolExecutable(), args, outputDir(sandbox), "orva-notify-listen",
                                              bus.environment());
    // The tool says so on standard error once its match rule is in place.
    if (!process_->waitForStderr("Listening", 20s))
        throw std::runtime_error("orva-notify listen did not start: " + process_->standardError());
}

bool NotificationListener::waitForLine(const std::string& text, std::chrono::milliseconds timeout,
                                       std::size_t count) {
    // The timeout and count go straight to the child's standard-output wait.
    return process_->waitForStdout(text, timeout, count);
}

std::vector<std::string> NotificationListener::lines() const {
    std::vector<std::string> result;
    std::istringstream in(process_->standardOutput());
    // Empty lines are dropped.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) result.push_back(line);
    return result;
}

Dictionary StationTest::preferences() const {
    auto contents = plist::readFile(paths::preferencesFile());
    // A missing or non-dictionary file gives an empty dictionary, so a test can read before
    // anything was written.
    return contents && contents->asDictionary() ? *contents->asDictionary() : Dictionary{};
}

void StationTest::writePreferences(const Dictionary& values) const {
    // A fresh sandbox may not have the preferences folder yet.
    std::filesystem::create_directories(paths::preferencesFile().parent_path());
    // ASSERT_TRUE in a void helper only returns from this function on failure; the calling test
    // goes on unless it checks for fatal failures.
    ASSERT_TRUE(plist::writeFileAtomically(paths::preferencesFile(), Value(values)));
}

} // namespace orva::test
