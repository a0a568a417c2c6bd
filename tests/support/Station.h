#pragma once
// The real program and its command-line peer, run inside the test's sandbox HOME
// on a private session bus.
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Value.h"
#include "support/ChildProcess.h"
#include "support/DbusSession.h"
#include "support/Sandbox.h"

namespace orva::test {

[[nodiscard]] std::filesystem::path stationExecutable();     // <build>/bin/orva-vuradovid
[[nodiscard]] std::filesystem::path notifyToolExecutable();  // <build>/bin/orva-notify

// Creates the folders of the shipped factory defaults under the sandbox HOME,
// as ./run.sh does for a real user.
void createDemoFolders(const Sandbox& sandbox);

// Starts the station; its standard error (the log) is captured. Without a bus the
// program runs with no session bus at all.
[[nodiscard]] std::unique_ptr<ChildProcess> startStation(const Sandbox& sandbox, const DbusSession* bus,
                                                         const std::vector<std::string>& args = {});

// Posts one distributed notification through orva-notify. `pairs` are
// "KEY=VALUE" (string) or "KEY:=JSON" arguments. Answers the tool's exit status.
CommandResult postNotification(const Sandbox& sandbox, const DbusSession& bus, const std::string& name,
                               const std::vector<std::string>& pairs = {},
                               const std::optional<std::string>& object = std::nullopt);

// The command every controlling application sends: "myNotification" from the
// accepted sender with this command word (and optional "senderAppInfo:=JSON").
CommandResult sendCommand(const Sandbox& sandbox, const DbusSession& bus, const std::string& message,
                          const std::string& sender = "Orva-X Velmora",
                          const std::optional<std::string>& senderAppInfoJson = std::nullopt);

// `orva-notify listen NAMES...` running in the background; started and ready
// (subscribed) when the constructor returns.
class NotificationListener {
public:
    NotificationListener(const Sandbox& sandbox, const DbusSession& bus, const std::vector<std::string>& names = {});
    // Bounded wait until `count` received lines contain text.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout = 20s, std::size_t count = 1);
    // The JSON lines received so far.
    [[nodiscard]] std::vector<std::string> lines() const;
    ChildProcess& process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
};

// Fixture: a sandbox HOME and a private bus per test.
class StationTest : public ::testing::Test {
protected:
    StationTest() : sandbox(), bus(sandbox.home() / "test-output") {}
    // Starts the station on the demo folders (created first, as ./run.sh does).
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {}) {
        createDemoFolders(sandbox);
        return startStation(sandbox, &bus, args);
    }
    [[nodiscard]] std::filesystem::path stationFolder(const std::string& name) const {
        return sandbox.home() / "OrvaVurAdovid" / name;
    }
    // The user's preferences file of the sandbox, as the station wrote it.
    [[nodiscard]] Dictionary preferences() const;
    // Replaces the user's preferences file (before a start).
    void writePreferences(const Dictionary& values) const;
    // Asks the station to quit and waits until it has.
    static void quit(ChildProcess& station) {
        ASSERT_TRUE(station.sendSignal(SIGTERM));
        ASSERT_TRUE(station.waitForExit());
    }

    Sandbox sandbox;
    DbusSession bus;
};

} // namespace orva::test
