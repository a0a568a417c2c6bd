/*
 * Starts a private dbus-daemon through runCommand, takes the bus address and the daemon's pid from
 * its output, and sends that pid SIGTERM when the object is destroyed; environment() passes the
 * address on to children.
 */
#include "support/DbusSession.h"

#include <signal.h>

#include <sstream>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace orva::test {

DbusSession::DbusSession(const std::filesystem::path& outputDir) {
    // --fork: the first process prints the address and the daemon's pid, then ends.
    CommandResult result = runCommand("/usr/bin/dbus-daemon",
                                      {"--session", "--print-address=1", "--print-pid=1", "--fork", "--nosyslog"},
                                      outputDir, {}, std::chrono::seconds(20));
    if (!result.status || !result.status->isCleanExit())
        throw std::runtime_error("dbus-daemon did not start: " + result.err);
    std::istringstream lines(result.out);
    std::string pidLine;
    // The first output line is taken as the address and the second as the pid; either one missing
    // throws.
    std::getline(lines, address_);
    std::getline(lines, pidLine);
    if (address_.empty() || pidLine.empty()) throw std::runtime_error("dbus-daemon printed no address: " + result.out);
    pid_ = static_cast<pid_t>(std::stol(pidLine));
}

DbusSession::~DbusSession() {
    // Only a parsed pid above zero is signalled, and the daemon is not waited for afterwards.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

std::map<std::string, std::string> DbusSession::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

} // namespace orva::test
