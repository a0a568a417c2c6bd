// The real program in a sandbox HOME on a private bus: the command channel,
// quitting by command and by signal, the one automatic poll, preferences across
// restarts and damage, and a photo dropped into the hot folder.
#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/Paths.h"
#include "platform/Plist.h"
#include "support/Jpeg.h"
#include "support/Station.h"
#include "support/WaitUntil.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

// Builds on StationTest, which supplies the sandbox, bus, start() and preferences(), and adds the
// log markers and helpers used by the tests below.
class AppTest : public StationTest {
protected:
    // The log line tests wait for when they only need the station to be up.
    static constexpr const char* kLaunched = "=> applicationDidFinishLaunching...";
    // The first poll's entry line; a refused one continues the line with "Another Polling...".
    static constexpr const char* kPolled = "=> pollAllPaths...\n";
    // The continuation logged when a poll request arrives while one is still running. Waiting for
    // it proves that the later request was handled and refused.
    static constexpr const char* kRefusedPoll = "pollAllPaths...Another Polling still in progress...";

    // Bounded wait for the preferences file to hold the key.
    bool waitForPreference(const std::string& key, std::chrono::milliseconds timeout = 20s) const {
        // Rereads the file every 20 ms and checks the deadline before each sleep; the default
        // timeout is 20 s.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!preferences().contains(key)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Checks that a quit happened in order: the process exited cleanly, WatcherDoStopAll was
    // posted before "Quit.", and the watcher's handler logged it. A failed ASSERT returns from
    // this helper only, and the test itself goes on.
    void expectOrderlyQuit(ChildProcess& station) {
        auto status = station.waitForExit();
        ASSERT_TRUE(status) << "still running:\n" << station.standardError();
        EXPECT_TRUE(status->isCleanExit()) << status->description() << "\n" << station.standardError();
        const std::string log = station.standardError();
        auto stopAll = log.find("Posting WatcherDoStopAll");
        auto watcherStopped = log.find("handleWatcherDoStopAllNotification");
        auto quit = log.find("Quit.");
        ASSERT_NE(stopAll, std::string::npos) << log;
        ASSERT_NE(quit, std::string::npos) << log;
        // Offsets in the log stand for time order, so the stop-all post must come at an earlier
        // offset than the final quit line.
        EXPECT_LT(stopAll, quit);
        EXPECT_NE(watcherStopped, std::string::npos) << "the processing watcher heard it";
    }
};

TEST_F(AppTest, StartPollingStoresTheSenderAndASecondPollIsIgnored) {
    auto station = start();
    // The station starts a poll on its own, and waiting for it makes the StartPolling below the
    // second poll.
    ASSERT_TRUE(station->waitForStderr(kPolled)) << station->standardError();  // the automatic start
    // The JSON payload is expected back as prefSenderAppInfo, with the pid still stored as a
    // number.
    auto sent = sendCommand(sandbox, bus, "StartPolling", "Orva-X Velmora",
                            R"({"NSApplicationPath":"/opt/velmora","NSApplicationProcessIdentifier":4242})");
    ASSERT_TRUE(sent.status && sent.status->isCleanExit()) << sent.err;
    ASSERT_TRUE(waitForPreference("prefSenderAppInfo"));
    EXPECT_EQ(preferences().get("prefSenderAppInfo"),
              Value(Dictionary{{"NSApplicationPath", "/opt/velmora"}, {"NSApplicationProcessIdentifier", 4242}}));
    ASSERT_TRUE(station->waitForStderr(kRefusedPoll)) << station->standardError();
    // The entry line appears only once after the second request, since the refused request only
    // adds the continuation.
    EXPECT_EQ(countOccurrences(station->standardError(), kPolled), 1u);

    ASSERT_TRUE(sendCommand(sandbox, bus, "quit").status);
    expectOrderlyQuit(*station);
}

// Two stations on one account would double photos and send counters back: the
// second one says so and leaves, touching nothing, and commands still reach the first.
TEST_F(AppTest, ASecondStationOnTheSameAccountSaysSoAndLeavesTheFirstAlone) {
    auto station = start();
    ASSERT_TRUE(station->waitForStderr(kPolled)) << station->standardError();
    // The run gate counts as open once this preference reads true. The second station must find it
    // open and leave it that way.
    auto gateOpen = [&] { return preferences().get("prefAppAllowedToRun").boolValue(); };
    ASSERT_TRUE(waitUntil(gateOpen, 20s));

    // Launched in the same sandbox and on the first station's bus, with no arguments.
    ChildProcess second(stationExecutable(), {}, sandbox.home() / "test-output", "second-station", bus.environment());
    auto status = second.waitForExit();
    ASSERT_TRUE(status) << "the second station keeps running:\n" << second.standardError();
    // Passes only on a normal exit with a non-zero code; ending by a signal fails it.
    EXPECT_TRUE(status->exited && status->code != 0) << status->description();
    // The refusal message must name the first station's pid.
    EXPECT_NE(second.standardError().find("already running for this user (pid " + std::to_string(station->pid()) + ")"),
              std::string::npos)
        << second.standardError();
    EXPECT_TRUE(gateOpen()) << "the second station closed the first one's run gate";

    // After the second station leaves, a command still reaches the first one, which refuses it as
    // a second poll.
    ASSERT_TRUE(sendCommand(sandbox, bus, "StartPolling").status);
    ASSERT_TRUE(station->waitForStderr(kRefusedPoll)) << station->standardError();
    ASSERT_TRUE(sendCommand(sandbox, bus, "quit").status);
    expectOrderlyQuit(*station);

    // Once the first is gone, a station starts again at once.
    auto again = start();
    ASSERT_TRUE(again->waitForStderr(kPolled)) << again->standardError();
    ASSERT_TRUE(sendCommand(sandbox, bus, "quit").status);
    expectOrderlyQuit(*again);
}

TEST_F(AppTest, QuitInAnyLetterCaseEndsInOrder) {
    // Each pair spells both the sender and the command word in different letter cases, and both
    // must be accepted.
    for (const auto& [sender, word] : std::vector<std::pair<std::string, std::string>>{
             {"Orva-X Velmora", "quit"}, {"orva-x VELMORA", "QUIT"}}) {
        // Labels any failure with the pair being tried.
        SCOPED_TRACE(sender + " " + word);
        auto station = start();
        ASSERT_TRUE(station->waitForStderr(kLaunched)) << station->standardError();
        auto sent = sendCommand(sandbox, bus, word, sender);
        ASSERT_TRUE(sent.status && sent.status->isCleanExit()) << sent.err;
        expectOrderlyQuit(*station);
    }
}

TEST_F(AppTest, CommandsFromAnyOtherSenderAreIgnored) {
    auto station = start();
    ASSERT_TRUE(station->waitForStderr(kLaunched)) << station->standardError();
    // An unrelated sender and one with an extra suffix are both rejected, so the sender must match
    // as a whole name.
    ASSERT_TRUE(sendCommand(sandbox, bus, "quit", "Someone Else").status);
    ASSERT_TRUE(sendCommand(sandbox, bus, "quit", "Orva-X Velmora 2").status);
    // A plain notification whose message text is quit must not end the station either.
    ASSERT_TRUE(postNotification(sandbox, bus, "myNotification", {"notificationMessage=quit"}).status);
    // The accepted sender's Configure comes after them on the bus: once it is
    // handled, so were they.
    ASSERT_TRUE(sendCommand(sandbox, bus, "Configure").status);
    // This line shows that Configure was acted on.
    ASSERT_TRUE(station->waitForStderr("=> activateIgnoringOtherApps...")) << station->standardError();
    EXPECT_TRUE(station->isRunning());
    // Four entries: the three ignored messages and Configure are each logged on entry, though only
    // Configure acts.
    EXPECT_EQ(countOccurrences(station->standardError(), "=> handleNotification..."), 4u);
    // None of the ignored quits reached terminate.
    EXPECT_EQ(countOccurrences(station->standardError(), "=> terminate..."), 0u);
    // The station is still running, so it is ended by signal and must still stop in order.
    ASSERT_TRUE(station->sendSignal(SIGTERM));
    expectOrderlyQuit(*station);
}

TEST_F(AppTest, TerminationSignalsQuitLikeTheCommand) {
    // Both signals must take the same orderly path as the quit command.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto station = start();
        ASSERT_TRUE(station->waitForStderr(kLaunched)) << station->standardError();
        ASSERT_TRUE(station->sendSignal(signal));
        expectOrderlyQuit(*station);
        // The log names which of the two signals arrived.
        EXPECT_NE(station->standardError().find(signal == SIGTERM ? "Received SIGTERM" : "Received SIGINT"),
                  std::string::npos);
    }
}

TEST_F(AppTest, PreferencesSurviveARestart) {
    {
        auto station = start();
        ASSERT_TRUE(station->waitForStderr(kLaunched)) << station->standardError();
        // The payload is stored in the first run only.
        ASSERT_TRUE(sendCommand(sandbox, bus, "StartPolling", "Orva-X Velmora", R"({"who":"velmora"})").status);
        ASSERT_TRUE(waitForPreference("prefSenderAppInfo"));
        ASSERT_TRUE(sendCommand(sandbox, bus, "quit").status);
        expectOrderlyQuit(*station);
    }
    auto station = start();
    // The second run rewrites the file at once (the run gate); what the first stored stays.
    ASSERT_TRUE(station->waitForStderr(kLaunched)) << station->standardError();
    // The second run ends by signal without another StartPolling, so any prefSenderAppInfo present
    // can only come from the first run.
    ASSERT_TRUE(station->sendSignal(SIGTERM));
    expectOrderlyQuit(*station);
    EXPECT_EQ(preferences().get("prefSenderAppInfo"), Value(Dictionary{{"who", "velmora"}}));
    // After an orderly quit, the run gate is stored as closed.
    EXPECT_EQ(preferences().get("prefAppAllowedToRun"), Value(false));
}

TEST_F(AppTest, DamagedPreferencesAreKeptAsideAndTheFactoryDefaultsApply) {
    // An unterminated plist: readable text that the parser must reject.
    const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>prefSittingFolderPath</key>";
    fs::create_directories(paths::configDir());
    std::ofstream(paths::preferencesFile()) << garbage;

    auto station = start();
    // The factory hot folder is the one scanned by the automatic start.
    const std::string hotFolder = stationFolder("HotFolder").string();
    // An intake scan of the factory hot folder shows the defaults took effect.
    ASSERT_TRUE(station->waitForStderr("addNewFilesToNSSetInThread...path = " + hotFolder))
        << station->standardError();
    // The log says the damaged file was set aside.
    EXPECT_NE(station->standardError().find("kept aside"), std::string::npos);
    ASSERT_TRUE(station->sendSignal(SIGTERM));
    expectOrderlyQuit(*station);

    std::vector<fs::path> aside;
    // A file counts as set aside when its name contains ".corrupt", and exactly one such file must
    // exist.
    for (const auto& entry : fs::directory_iterator(paths::configDir()))
        if (entry.path().filename().string().find(".corrupt") != std::string::npos) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside.front()), garbage) << "the damaged file is kept as it was";
    // The station wrote a fresh preferences file that parses as a dictionary.
    EXPECT_TRUE(plist::readFile(paths::preferencesFile()).value_or(Value()).asDictionary());
}

TEST_F(AppTest, TheUsersRemoveOriginalIsGoneAfterLaunch) {
    // prefRemoveOriginal must be dropped at launch, while the unrelated key stored beside it
    // stays.
    writePreferences(Dictionary{{"prefRemoveOriginal", true}, {"prefDaysToSaveLogs", 3}});
    auto station = start();
    ASSERT_TRUE(station->waitForStderr(kLaunched)) << station->standardError();
    EXPECT_FALSE(preferences().contains("prefRemoveOriginal"));
    EXPECT_EQ(preferences().get("prefDaysToSaveLogs"), Value(3));
    ASSERT_TRUE(station->sendSignal(SIGTERM));
    expectOrderlyQuit(*station);
}

TEST_F(AppTest, APhotoCopiedIntoTheHotFolderIsQueuedAndProcessed) {
    auto station = start();
    ASSERT_TRUE(station->waitForStderr(kPolled)) << station->standardError();
    // Waiting for the first pass to finish makes the copy below a later change, not a file that
    // was present at start.
    ASSERT_TRUE(station->waitForStderr("doPeriodicTaskInThread...Done")) << "the first pass ran";

    auto made = sandbox.home() / "made" / "IMG_0042.JPG";
    writeJpeg(made, 120, 80);
    const fs::path hotFolder = stationFolder("HotFolder");
    // The photo is made outside the hot folder and copied in, so the original stays available for
    // the byte comparison below.
    fs::copy_file(made, hotFolder / "IMG_0042.JPG");

    // The change is queued by an intake scan, and a pass timer carries it through.
    ASSERT_TRUE(station->waitForStderr("addNewFilesToNSSetInThread...path = " + hotFolder.string(), 20s, 2))
        << station->standardError();
    // A folder holds the photo when any file at any depth is named IMG_0042.JPG and has the
    // original's bytes.
    auto arrived = [&](const fs::path& root) {
        // The Done folder is made by the first original moved there.
        if (!fs::exists(root)) return false;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename() == "IMG_0042.JPG" && readFile(entry.path()) == readFile(made)) return true;
        return false;
    };
    // Waits up to 60 s, checking every 100 ms, for both copies; the EXPECTs below then show which
    // one is missing.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(arrived(stationFolder("Primary")) && arrived(stationFolder("DoneFolder"))) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(arrived(stationFolder("Primary"))) << station->standardError();
    EXPECT_TRUE(arrived(stationFolder("DoneFolder")));
    // The original has been moved out of the hot folder.
    EXPECT_FALSE(fs::exists(hotFolder / "IMG_0042.JPG"));
    // At least one pass timer was set up to carry the file through.
    EXPECT_GE(countOccurrences(station->standardError(), "=> setupTaskTimer..."), 1u);

    ASSERT_TRUE(station->sendSignal(SIGTERM));
    expectOrderlyQuit(*station);
}

TEST_F(AppTest, WithoutABusTheStationSaysSoOnceAndRunsOn) {
    createDemoFolders(sandbox);
    // Starts the station with null as the bus, so it runs without a session bus.
    auto station = startStation(sandbox, nullptr);
    ASSERT_TRUE(station->waitForStderr(kPolled)) << station->standardError();
    // The missing bus is reported exactly once, and polling still starts.
    EXPECT_EQ(countOccurrences(station->standardError(), "Distributed notifications are off"), 1u);
    ASSERT_TRUE(station->sendSignal(SIGTERM));
    expectOrderlyQuit(*station);
}

} // namespace
} // namespace orva::test
