// Runs a browser test file inside the same kind of sandbox as the end-to-end
// tests: a temporary HOME with the demo folders, a private D-Bus session bus and
// a few sample JPEGs, and where it can run one, a private CUPS scheduler with a
// file-backed queue "Photo" (CUPS_SERVER points at it; ORVA_NO_CUPS says why
// there is none). The test (node's test runner) gets the paths it needs from
// the environment and starts the station itself.
//   orva_browser_session NODE ARGS...
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/CupsScheduler.h"
#include "support/DbusSession.h"
#include "support/Jpeg.h"
#include "support/Sandbox.h"
#include "support/Station.h"

extern char** environ;

int main(int argc, char** argv) {
    using namespace orva::test;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NODE ARGS...\n", argv[0]);
        return 2;
    }
    Sandbox sandbox;  // sets HOME, the XDG folders and TMPDIR for us and our children
    DbusSession bus(sandbox.home() / "test-output");
    createDemoFolders(sandbox);
    // Photos as a camera writes them: large enough that the page's thumbnail is a real downsizing.
    for (int i = 1; i <= 3; ++i) writeJpeg(sandbox.home() / "samples" / ("sample" + std::to_string(i) + ".jpg"), 1600, 1067);

    const std::vector<std::pair<const char*, std::string>> environment = {
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"ORVA_STATION", stationExecutable().string()},
        {"ORVA_NOTIFY", notifyToolExecutable().string()},
        {"ORVA_SAMPLES", (sandbox.home() / "samples").string()},
        {"ORVA_SCREENSHOTS", std::string(ORVA_BUILD_DIR) + "/screenshots"},
        {"PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD", "1"},
    };
    for (const auto& [name, value] : environment) setenv(name, value.c_str(), 1);
    std::string noCups;
    const auto cups = CupsScheduler::start(sandbox.home() / "cups", "Photo", noCups);
    if (!cups) setenv("ORVA_NO_CUPS", noCups.c_str(), 1);
    // No display: the station must not try to open a browser window of its own.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    pid_t child = -1;
    if (posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::perror("cannot start the test runner");
        return 2;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
