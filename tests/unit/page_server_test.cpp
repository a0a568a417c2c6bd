// The page server in process: the next free port, bindings over HTTP pushed to
// every open page, alerts answered once, and a stop that never waits on open pages.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/EventStream.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"
#include "ui/AlertBroker.h"
#include "ui/PageServer.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Each test has its own alert broker and run loop, handed to every server it starts.
class PageServerTest : public test::SandboxTest {
protected:
    // With the default of 0 the server picks the port itself; tests read the port actually taken
    // from port().
    std::shared_ptr<PageServer> startServer(int port = 0) {
        PageServer::Settings settings;
        settings.port = port;
        // The page and sounds folders are made empty inside the sandbox.
        settings.pageDir = sandbox.makeDir("page");
        settings.soundsDir = sandbox.makeDir("sounds");
        auto server = PageServer::create(settings, alerts, loop);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(server->start());
        return server;
    }
    AlertBroker alerts;
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
};

TEST_F(PageServerTest, TakesTheNextPortWhenTheConfiguredOneIsTaken) {
    auto first = startServer(0);
    auto second = startServer(first->port());
    // The second server, asked for the port the first one holds, moves on to a higher port.
    EXPECT_GT(second->port(), first->port());
    EXPECT_EQ(second->url(), "http://127.0.0.1:" + std::to_string(second->port()) + "/");
}

// A stop that comes before the listening loop has begun must still end it (the
// station quits while it starts up); run in a worker so that a hang fails the test.
TEST_F(PageServerTest, AStopRightAfterTheStartEndsTheServer) {
    // The shared_ptr keeps the promise alive for the detached thread even after the test has
    // stopped waiting.
    auto done = std::make_shared<std::promise<void>>();
    auto stops = done->get_future();
    // Detached so that a hung stop cannot block the test at a join; the 30 s wait below turns a
    // hang into a failure.
    std::thread([this, done] {
        // Fifty quick start and stop pairs make it likely that at least one stop arrives before
        // the listening loop has begun.
        for (int round = 0; round < 50; ++round) startServer()->stop();
        done->set_value();
    }).detach();
    ASSERT_EQ(stops.wait_for(30s), std::future_status::ready) << "a stop was lost: the server never ends";
}

TEST_F(PageServerTest, BindingsAreCheckedStoredAndPushedToEveryPage) {
    auto server = startServer();
    // Each EventStream connects as an open page; ": connected" is the first line the server sends
    // on a new stream.
    test::EventStream pageA("127.0.0.1", server->port()), pageB("127.0.0.1", server->port());
    ASSERT_TRUE(pageA.waitFor(": connected"));
    ASSERT_TRUE(pageB.waitFor(": connected"));
    httplib::Client client("127.0.0.1", server->port());
    const std::string path = "/api/defaults/" + keys::prefStartingNoCamera(3);

    // A JSON string where a whole number is needed: the request gets a 400 naming the rule, and
    // nothing is stored under the key.
    auto refused = client.Put(path.c_str(), R"({"value":"12"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("takes a whole number"), std::string::npos) << refused->body;
    EXPECT_FALSE(UserDefaults::standard().hasKey(keys::prefStartingNoCamera(3)));

    auto stored = client.Put(path.c_str(), R"({"value":12})", "application/json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200);
    EXPECT_EQ(UserDefaults::standard().integerForKey(keys::prefStartingNoCamera(3)), 12);
    // A change the station makes itself reaches the pages too.
    UserDefaults::standard().setBool(true, keys::prefEnablePrintToCups);
    for (auto* page : {&pageA, &pageB}) {
        // Both changes reach both pages as key and value events, with the number and the boolean
        // kept as JSON types.
        EXPECT_TRUE(page->waitFor(R"({"key":"prefStartingNoCamera3","value":12})"));
        EXPECT_TRUE(page->waitFor(R"({"key":"prefEnablePrintToCups","value":true})"));
    }
    // The hot folder path is refused with 403, so it cannot be written over HTTP; an unknown key
    // gets 404.
    auto readOnly = client.Put("/api/defaults/prefSittingFolderPath", R"({"value":"/etc"})", "application/json");
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(readOnly->status, 403);
    auto unknown = client.Get("/api/defaults/prefNoSuchKey");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(PageServerTest, FirstAnswerWinsAndEveryPageClosesTheAlert) {
    auto server = startServer();
    test::EventStream pageA("127.0.0.1", server->port()), pageB("127.0.0.1", server->port());
    ASSERT_TRUE(pageA.waitFor(": connected") && pageB.waitFor(": connected"));
    // runModalAlert blocks until the alert is answered, so it runs on its own thread;
    // waitForPendingAlert then supplies the alert's ID.
    auto asked = std::async(std::launch::async, [&] { return alerts.runModalAlert("SERVER PROBLEM?", "gone", {"Close", "Other"}); });
    auto alert = alerts.waitForPendingAlert(10s);
    ASSERT_TRUE(alert);
    for (auto* page : {&pageA, &pageB}) EXPECT_TRUE(page->waitFor("SERVER PROBLEM?"));

    httplib::Client client("127.0.0.1", server->port());
    const std::string answer = "/api/alerts/" + std::to_string(alert->alertID) + "/answer";
    auto first = client.Post(answer.c_str(), R"({"button":1})", "application/json");
    // The second answer arrives after the first has closed the alert, so it gets 409, and the
    // asker receives button 1.
    auto second = client.Post(answer.c_str(), R"({"button":0})", "application/json");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(second->status, 409);
    EXPECT_EQ(asked.get(), 1);
    // Every page is told which alert closed and with which answer.
    const std::string closed = R"("alertID":)" + std::to_string(alert->alertID) + R"(,"answer":1)";
    for (auto* page : {&pageA, &pageB}) EXPECT_TRUE(page->waitFor(closed));
}

TEST_F(PageServerTest, StopNeverWaitsOnOpenPages) {
    auto server = startServer();
    std::vector<std::unique_ptr<test::EventStream>> pages;
    for (int i = 0; i < 20; ++i) pages.push_back(std::make_unique<test::EventStream>("127.0.0.1", server->port()));
    for (auto& page : pages) ASSERT_TRUE(page->waitFor(": connected"));
    // With 20 streams open the server still answers everything else.
    httplib::Client client("127.0.0.1", server->port());
    auto state = client.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);

    // Stop runs on another thread so that a hang fails after 10 s instead of blocking; afterwards
    // every stream must see its end.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "an open page held the server up";
    for (auto& page : pages) EXPECT_TRUE(test::waitUntil([&] { return page->ended(); }));
}

} // namespace
} // namespace orva
