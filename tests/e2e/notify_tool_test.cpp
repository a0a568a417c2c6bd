// orva-notify against a private bus: what `post` sends is what `listen` prints.
#include <signal.h>

#include <nlohmann/json.hpp>

#include "support/Station.h"

namespace orva::test {
namespace {

using Json = nlohmann::json;

TEST_F(StationTest, NotifyToolPostsWhatListenersPrint) {
    // onlyB subscribes to name B alone, while everything has no filter and prints every
    // notification as one JSON line.
    NotificationListener onlyB(sandbox, bus, {"B"});
    NotificationListener everything(sandbox, bus);

    // key=value gives a string, split at the first '=' ("eq=a=b" gives "a=b", "empty=" gives ""),
    // and key:=value is parsed as JSON. The last argument becomes the notification's object.
    auto posted = postNotification(sandbox, bus, "A",
                                   {"plain=Orva-X Velmora", "empty=", "eq=a=b", "n:=42", "f:=2.5", "yes:=true",
                                    "info:={\"NSApplicationPath\":\"/opt/x\",\"list\":[1,\"two\",[]]}"},
                                   "the object");
    ASSERT_TRUE(posted.status && posted.status->isCleanExit()) << posted.err;
    posted = postNotification(sandbox, bus, "B");
    ASSERT_TRUE(posted.status && posted.status->isCleanExit()) << posted.err;

    // B is posted after A, so once B reaches a listener the test expects both lines to be there.
    ASSERT_TRUE(everything.waitForLine("\"name\":\"B\""));
    ASSERT_TRUE(onlyB.waitForLine("\"name\":\"B\""));
    auto lines = everything.lines();
    ASSERT_EQ(lines.size(), 2u);
    Json a = Json::parse(lines[0]);
    EXPECT_EQ(a["name"], "A");
    EXPECT_EQ(a["object"], "the object");
    EXPECT_EQ(a["userInfo"], Json::parse(R"({"plain":"Orva-X Velmora","empty":"","eq":"a=b","n":42,"f":2.5,
        "yes":true,"info":{"NSApplicationPath":"/opt/x","list":[1,"two",[]]}})"));
    Json b = Json::parse(lines[1]);
    // A post with no object and no pairs prints a null object and an empty userInfo.
    EXPECT_EQ(b["object"], nullptr);
    EXPECT_EQ(b["userInfo"], Json::object());
    EXPECT_EQ(onlyB.lines().size(), 1u) << "a listener for B does not print A";

    // The listener ends cleanly when interrupted.
    ASSERT_TRUE(onlyB.process().sendSignal(SIGINT));
    auto status = onlyB.process().waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isCleanExit()) << status->description();
}

TEST_F(StationTest, NotifyToolRefusesBadArgumentsAndAMissingBus) {
    // Each case must exit with code 2: no command, no name, a pair with no '=', an empty key, bad
    // JSON, --object with no value, and an unknown command.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"post"}, {"post", "A", "novalue"}, {"post", "A", "=x"}, {"post", "A", "k:={bad"},
             {"post", "A", "--object"}, {"shout", "A"}}) {
        auto result = runCommand(notifyToolExecutable(), args, sandbox.home() / "out", bus.environment());
        ASSERT_TRUE(result.status);
        EXPECT_EQ(result.status->code, 2) << ::testing::PrintToString(args) << result.err;
    }
    // The bus address names a socket that does not exist. Failing to connect gives code 1, not the
    // usage code 2.
    auto result = runCommand(notifyToolExecutable(), {"post", "A", "k=v"}, sandbox.home() / "out",
                             {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.home() / "none").string()}});
    ASSERT_TRUE(result.status);
    EXPECT_EQ(result.status->code, 1);
    EXPECT_NE(result.err.find("no D-Bus session bus"), std::string::npos) << result.err;
}

} // namespace
} // namespace orva::test
