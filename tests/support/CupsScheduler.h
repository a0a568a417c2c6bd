#pragma once
// A private CUPS scheduler for one test: cupsd with its own server root under
// the given folder, listening on a socket there, with a file-backed queue that
// is the default destination. Every CUPS client of the test process (and every
// child started afterwards) is pointed at it through CUPS_SERVER.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace orva::test {

class CupsScheduler {
public:
    // Nothing (with the reason in `why`) where no scheduler can run here.
    static std::unique_ptr<CupsScheduler> start(const std::filesystem::path& folder, const std::string& queue,
                                                std::string& why);
    ~CupsScheduler();
    CupsScheduler(const CupsScheduler&) = delete;
    CupsScheduler& operator=(const CupsScheduler&) = delete;

    [[nodiscard]] const std::filesystem::path& socket() const { return socket_; }
    // Runs a CUPS command-line tool (lp, cupsdisable, ...) against this scheduler.
    CommandResult run(const std::string& tool, const std::vector<std::string>& args) const;

private:
    CupsScheduler(std::filesystem::path folder, std::filesystem::path socket)
        : folder_(std::move(folder)), socket_(std::move(socket)) {}

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::optional<std::string> previousServer_;
    std::unique_ptr<ChildProcess> daemon_;
};

} // namespace orva::test
