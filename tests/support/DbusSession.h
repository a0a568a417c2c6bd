#pragma once
// A private D-Bus session bus for one test: a dbus-daemon of its own, stopped
// when the object goes. Children reach it through DBUS_SESSION_BUS_ADDRESS.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace orva::test {

class DbusSession {
public:
    // Starts the daemon (output of the start-up in outputDir); throws when it cannot.
    explicit DbusSession(const std::filesystem::path& outputDir);
    ~DbusSession();
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // { "DBUS_SESSION_BUS_ADDRESS": address } for a child's environment.
    [[nodiscard]] std::map<std::string, std::string> environment() const;

private:
    std::string address_;
    pid_t pid_ = -1;
};

} // namespace orva::test
