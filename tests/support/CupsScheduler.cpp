/*
 * Runs a private CUPS scheduler inside a test folder and points libcups and the command-line tools
 * at its socket. start checks that the tools and root are available, prepares folders owned by lp,
 * writes two config files and spawns cupsd. It then polls lpstat until the scheduler reports
 * running, and creates a raw queue that prints into a file and is made the default. Any failure
 * returns null, with the reason placed in why. CUPS_SERVER is process-wide state: start overrides
 * it, and the destructor restores the earlier value or removes it.
 */
#include "support/CupsScheduler.h"

#include <cups/cups.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/WaitUntil.h"

namespace orva::test {

namespace fs = std::filesystem;

namespace {

// Looks only in these fixed folders, in this order, and takes the first executable match; PATH is
// not consulted.
std::optional<fs::path> findProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The scheduler's files must be reachable by the user it runs filters as.
void openUpTo(const fs::path& folder) {
    // Walks up to the root and adds execute permission for group and others. For /tmp/x/cups it
    // changes /tmp/x/cups, then /tmp/x, then /tmp, and stops at "/", which has no relative path.
    // Errors are ignored one folder at a time, so a folder that cannot be changed does not stop
    // the rest.
    for (fs::path path = folder; path.has_relative_path(); path = path.parent_path()) {
        std::error_code error;
        fs::permissions(path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add, error);
    }
}

} // namespace

std::unique_ptr<CupsScheduler> CupsScheduler::start(const fs::path& folder, const std::string& queue, std::string& why) {
    auto cupsd = findProgram("cupsd");
    auto lpadmin = findProgram("lpadmin");
    if (!cupsd || !lpadmin) {
        why = "cupsd or lpadmin is not installed (packages cups-daemon, cups-client)";
        return nullptr;
    }
    // cupsd drops to User lp for its helpers and refuses to run them as root.
    struct passwd* lp = getpwnam("lp");
    if (geteuid() != 0 || !lp) {
        why = "a private cupsd needs root and the user lp here";
        return nullptr;
    }
    fs::create_directories(folder);
    for (const char* sub : {"spool", "cache", "state", "tmp", "log"}) {
        fs::create_directories(folder / sub);
        // A failed chown returns null and leaves the folders already created in place.
        if (chown((folder / sub).c_str(), lp->pw_uid, lp->pw_gid) != 0) {
            why = "cannot hand the scheduler's folders to lp";
            return nullptr;
        }
    }
    openUpTo(folder);
    const fs::path socket = folder / "cups.sock";
    std::ofstream(folder / "cups-files.conf")
        << "User lp\nGroup lp\nFileDevice Yes\nServerRoot " << folder.string() << "\nRequestRoot "
        << (folder / "spool").string() << "\nCacheDir " << (folder / "cache").string() << "\nStateDir "
        << (folder / "state").string() << "\nTempDir " << (folder / "tmp").string() << "\nAccessLog "
        << (folder / "log/access_log").string() << "\nErrorLog " << (folder / "log/error_log").string()
        << "\nPageLog " << (folder / "log/page_log").string() << "\n";
    // cupsd listens only on a Unix socket inside the folder, not on a network port.
    std::ofstream(folder / "cupsd.conf") << "Listen " << socket.string()
                                         << "\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";

    std::unique_ptr<CupsScheduler> scheduler(new CupsScheduler(folder, socket));
    // Saved so the destructor can put back the caller's setting.
    if (const char* previous = std::getenv("CUPS_SERVER")) scheduler->previousServer_ = previous;
    setenv("CUPS_SERVER", socket.c_str(), 1);
    cupsSetServer(nullptr);  // libcups reads CUPS_SERVER again
    // -f keeps cupsd in the foreground, so the ChildProcess tracks the scheduler itself rather
    // than a copy of it that has forked away.
    scheduler->daemon_ = std::make_unique<ChildProcess>(
        *cupsd,
        std::vector<std::string>{"-f", "-c", (folder / "cupsd.conf").string(), "-s",
                                 (folder / "cups-files.conf").string()},
        folder, "cupsd");
    const bool up = waitUntil(
        [&] {
            // lpstat -r prints "scheduler is running" once the socket answers.
            auto answer = scheduler->run("lpstat", {"-r"});
            return answer.status && answer.status->isCleanExit() &&
                   answer.out.find("scheduler is running") != std::string::npos;
        },
        20s);
    if (!up) {
        // Returning null destroys the scheduler, and its destructor kills cupsd and restores
        // CUPS_SERVER.
        why = "the private cupsd did not come up: " + scheduler->daemon_->standardError();
        return nullptr;
    }
    const fs::path printed = folder / "printed";
    std::ofstream(printed).flush();
    // -E enables the queue and lets it accept jobs; -m raw passes jobs through without filtering.
    auto made = scheduler->run("lpadmin", {"-p", queue, "-E", "-v", "file://" + printed.string(), "-m", "raw"});
    auto chosen = scheduler->run("lpadmin", {"-d", queue});
    if (!made.status || !made.status->isCleanExit() || !chosen.status || !chosen.status->isCleanExit()) {
        why = "lpadmin could not make the queue: " + made.err + chosen.err;
        return nullptr;
    }
    return scheduler;
}

CupsScheduler::~CupsScheduler() {
    // The daemon is stopped first, while CUPS_SERVER still names its socket, and the variable is
    // restored afterwards.
    daemon_.reset();  // killed with its process group
    if (previousServer_) setenv("CUPS_SERVER", previousServer_->c_str(), 1);
    else unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

CommandResult CupsScheduler::run(const std::string& tool, const std::vector<std::string>& args) const {
    auto program = findProgram(tool);
    // An empty status stands for a missing tool, with the reason placed in err.
    if (!program) return CommandResult{std::nullopt, {}, tool + " is not installed"};
    // CUPS_SERVER is passed to the tool explicitly as well, so it reaches this scheduler's socket.
    return runCommand(*program, args, folder_, {{"CUPS_SERVER", socket_.string()}});
}

} // namespace orva::test
