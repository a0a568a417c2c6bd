// The preference page of the real station: who may reach it, what files it may
// serve, and whether open pages slow the pass down.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "support/EventStream.h"
#include "support/Jpeg.h"
#include "support/Station.h"
#include "support/WaitUntil.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

// An address of this machine that is not loopback, for a request "from another machine".
std::optional<std::string> nonLoopbackAddress() {
    // When the interface list cannot be read this answers nullopt, so the test skips the request
    // from another machine instead of failing it.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    // The `!found` in the loop condition stops at the first match. Entries with no address, or
    // whose family is not IPv4, are skipped.
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    // Reached on every path once getifaddrs has succeeded, whether or not an address was found.
    freeifaddrs(list);
    return found;
}

// Each test writes fast preferences through startWith, starts the station, and learns the page's
// port from pagePort before making HTTP requests.
class PageTest : public StationTest {
protected:
    std::unique_ptr<ChildProcess> startWith(Dictionary values) {
        // With port 0 in the preferences the test cannot know the page's port in advance, so
        // pagePort reads the announced one from standard error.
        Dictionary quick{{"prefPageServerPort", 0},
                         {"prefDelayAfterStartup", 0.3},
                         {"prefRepeatTaskInSecs1", 0.3},
                         {"prefDelayBeforeReadingFile", 0.0},
                         {"prefEnableDuplicateToFolder2", false},
                         {"prefEnableForWebUploadFolder", false}};
        // The caller's values are set after the quick defaults, so they win. For example,
        // {"prefDelayAfterStartup", 1000.0} replaces 0.3.
        for (const auto& [key, value] : values) quick.set(key, value);
        // Written before start(), so the station launched next finds these values.
        writePreferences(quick);
        return start();
    }
    // The port of the page the station announced.
    static int pagePort(ChildProcess& station) {
        // EXPECT rather than ASSERT, because this helper returns an int. If the line never
        // appears, the regex below finds nothing and 0 comes back, which the callers'
        // ASSERT_GT(port, 0) rejects.
        EXPECT_TRUE(station.waitForStderr("Preference page at ")) << station.standardError();
        std::smatch match;
        const std::string log = station.standardError();
        if (!std::regex_search(log, match, std::regex(R"(Preference page at http://[^:]+:(\d+)/)"))) return 0;
        return std::stoi(match[1]);
    }
};

TEST_F(PageTest, AnotherAddressNeedsTheTokenAndChangesMustComeFromThePageItself) {
    {
        // Kept in its own block, so this refused station is quit and destroyed before the second
        // one starts on the same preferences.
        auto refused = startWith({{"prefPageServerAddress", "0.0.0.0"}});
        ASSERT_TRUE(refused->waitForStderr("Preference page NOT started")) << refused->standardError();
        EXPECT_TRUE(refused->waitForStderr("prefPageServerAccessToken"));
        quit(*refused);
    }
    auto station = startWith({{"prefPageServerAddress", "0.0.0.0"}, {"prefPageServerAccessToken", "s3cret"}});
    const int port = pagePort(*station);
    ASSERT_GT(port, 0);

    // The loopback client is the station's own screen: it sends no token, yet is expected to get
    // 200.
    httplib::Client local("127.0.0.1", port);
    auto own = local.Get("/api/state");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200) << "the station's own screen needs no token";

    const auto outside = nonLoopbackAddress();
    if (outside) {
        // Connecting to this machine's own non-loopback address gives the request a non-loopback
        // peer, and that stands in for another machine.
        httplib::Client remote(*outside, port);
        auto bare = remote.Get("/api/state");
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->status, 403);
        auto wrong = remote.Get("/api/state", httplib::Headers{{"X-Orva-Token", "guess"}});
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->status, 403);
        auto withToken = remote.Get("/api/state", httplib::Headers{{"X-Orva-Token", "s3cret"}});
        ASSERT_TRUE(withToken);
        EXPECT_EQ(withToken->status, 200);
        // Opening the page with ?token= leaves a cookie that carries its streams and images.
        auto opened = remote.Get("/?token=s3cret");
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->status, 200);
        EXPECT_NE(opened->get_header_value("Set-Cookie").find("orva_token=s3cret"), std::string::npos);
        // Only the cookie is sent here, no header and no query, so the 200 shows that the cookie
        // from the page alone is accepted.
        auto byCookie = remote.Get("/api/status", httplib::Headers{{"Cookie", "orva_token=s3cret"}});
        ASSERT_TRUE(byCookie);
        EXPECT_EQ(byCookie->status, 200);
        EXPECT_TRUE(station->waitForStderr("refused GET /api/state from " + *outside));
    } else {
        std::printf("No address but loopback here: the request from another machine is not tried\n");
    }

    // A change from another site's page is refused and changes nothing.
    const std::string key = "/api/defaults/prefStartingNoCamera2";
    // This value of 99 must not stick. The check that it did not comes after quit, where the value
    // read back must be 5.
    auto foreign = local.Put(key.c_str(), httplib::Headers{{"Origin", "http://evil.example"}}, R"({"value":99})",
                             "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    // The Origin here names the page's own scheme, host and port, so this PUT counts as coming
    // from the page itself.
    auto mine = local.Put(key.c_str(), httplib::Headers{{"Origin", "http://127.0.0.1:" + std::to_string(port)}},
                          R"({"value":5})", "application/json");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->status, 200);
    quit(*station);
    // Read only after quit, so the station has stopped before its preferences file is read.
    EXPECT_EQ(preferences().get("prefStartingNoCamera2").integerValue(), 5);
}

TEST_F(PageTest, FilesAndImagesNeverComeFromOutsideTheirFolders) {
    fs::create_directories(stationFolder("HotFolder"));
    writeJpeg(stationFolder("HotFolder") / "in.jpg", 800, 600);
    writeJpeg(sandbox.home() / "Private" / "secret.jpg", 64, 48);
    // link.jpg sits inside the hot folder but points at a photo outside it. It must still be
    // refused with 404.
    fs::create_symlink(sandbox.home() / "Private" / "secret.jpg", stationFolder("HotFolder") / "link.jpg");
    // Hold the photo in the hot folder: no pass takes it.
    auto station = startWith({{"prefEnableSittingFolder", false}, {"prefDelayAfterStartup", 1000.0}});
    const int port = pagePort(*station);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // Answers the HTTP status, or -1 when no response arrived at all.
    auto image = [&](const std::string& path) {
        // The path is percent-encoded so that its slashes and dots reach the server inside the
        // query.
        auto answer = client.Get(("/api/image?size=100&path=" + httplib::detail::encode_query_param(path)).c_str());
        return answer ? answer->status : -1;
    };
    auto served = client.Get(("/api/image?size=100&path=" +
                               httplib::detail::encode_query_param((stationFolder("HotFolder") / "in.jpg").string())).c_str());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/jpeg");
    // The 800 by 600 photo is requested at size=100, so a body under 20000 bytes shows a scaled
    // copy was sent.
    EXPECT_LT(served->body.size(), 20000u) << "a downsized copy, not the photo";

    // The path starts inside the hot folder, but its ".." parts climb out of it.
    EXPECT_EQ(image((stationFolder("HotFolder") / ".." / ".." / "Private" / "secret.jpg").string()), 404);
    EXPECT_EQ(image((stationFolder("HotFolder") / "link.jpg").string()), 404);
    EXPECT_EQ(image((sandbox.home() / "Private" / "secret.jpg").string()), 404);
    EXPECT_EQ(image("/etc/passwd"), 404);
    // A relative path is refused even though it names a file that does exist.
    EXPECT_EQ(image("HotFolder/in.jpg"), 404);
    for (const char* route : {"/..%2f..%2fresources%2fFactoryDefault.plist", "/sounds/..%2fFactoryDefault.plist",
                              "/../CMakeLists.txt", "/sounds/../../CMakeLists.txt", "/%2e%2e/CMakeLists.txt",
                              "/api/thumbnails/999"}) {
        auto answer = client.Get(route);
        // Any of three outcomes is accepted: no response, 404, or 400.
        EXPECT_TRUE(!answer || answer->status == 404 || answer->status == 400) << route << " " << answer->status;
    }
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>"), std::string::npos);
    quit(*station);
}

// Reports, never asserts, the time of a burst of 20 photos with no page open and
// with 20 pages following it live; the pages must still see every photo.
TEST_F(PageTest, TwentyOpenPagesDoNotHoldUpTheBurst) {
    constexpr int kPhotos = 20;
    const fs::path made = sandbox.home() / "made";
    // The names are P0..P19 in round 0 and P100..P119 in round 1, each round in its own folder. A
    // burst is then only renames, and P119 is the last photo the pages must report.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kPhotos; ++i)
            writeJpeg(made / std::to_string(round) / ("P" + std::to_string(round * 100 + i) + ".JPG"), 640, 480);
    for (const char* name : {"HotFolder", "Primary"}) fs::create_directories(stationFolder(name));
    auto station = startWith({});
    const int port = pagePort(*station);
    ASSERT_GT(port, 0);
    // Waiting for the first poll keeps the startup delay out of the timing of round 0.
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths..."));

    const fs::path done = stationFolder("DoneFolder");
    // Counts regular files at any depth. An error ends the walk with the count so far, so a Done
    // folder that does not exist yet gives 0.
    auto doneCount = [&] {
        std::size_t count = 0;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(done, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error))
            if (it->is_regular_file()) ++count;
        return count;
    };
    auto burst = [&](int round) {
        const auto began = std::chrono::steady_clock::now();
        for (const auto& photo : fs::directory_iterator(made / std::to_string(round)))
            fs::rename(photo.path(), stationFolder("HotFolder") / photo.path().filename());
        // The count is cumulative because round 0's originals stay in the Done folder: round 0
        // ends at 20 and round 1 at 40.
        EXPECT_TRUE(waitUntil([&] { return doneCount() == static_cast<std::size_t>((round + 1) * kPhotos); }, 120s))
            << station->standardError();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };

    const double withoutPages = burst(0);
    std::vector<std::unique_ptr<EventStream>> pages;
    for (int i = 0; i < 20; ++i) pages.push_back(std::make_unique<EventStream>("127.0.0.1", port));
    // Every stream must report ": connected" before the second burst starts, so all 20 pages are
    // live for the whole timed round.
    for (auto& page : pages) ASSERT_TRUE(page->waitFor(": connected"));
    const double withPages = burst(1);
    for (auto& page : pages) EXPECT_TRUE(page->waitFor("Processing Image = P119.JPG")) << "every page saw the last photo";

    // Only printed and recorded as properties. No bound is asserted on either time or on their
    // ratio.
    std::printf("Burst of %d photos: %.2f s with no page open, %.2f s with 20 pages open (ratio %.2f)\n", kPhotos,
                withoutPages, withPages, withPages / withoutPages);
    RecordProperty("burst_seconds_no_pages", std::to_string(withoutPages));
    RecordProperty("burst_seconds_20_pages", std::to_string(withPages));
    // The streams are closed before SIGTERM. waitForExit then gives the station 10 seconds to
    // exit.
    pages.clear();
    ASSERT_TRUE(station->sendSignal(SIGTERM));
    EXPECT_TRUE(station->waitForExit(10s)) << "quit waited on the pages";
}

} // namespace
} // namespace orva::test
