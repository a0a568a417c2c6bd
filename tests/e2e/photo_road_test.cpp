// The photo road with the real program: camera folder -> hot folder (numbered)
// -> primary copy in the day's folder -> original in the Done folder's day
// folder; files still being written, files that never complete, a primary
// destination that goes away, hostile names, and kills at random moments.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <vips/vips8>

#include "platform/DateFormatter.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "tarven/TARVEN_XMLinEXIF.h"
#include "support/WaitUntil.h"
#include "support/Jpeg.h"
#include "support/RoadTest.h"
#include "support/Station.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrimaryDayFormat = "yyyyMMdd";

class PhotoRoadTest : public RoadTest {
protected:
    // Short delays so that the road is travelled in seconds, and camera 1 at 17.
    void configure(Dictionary extra = {}) const {
        Dictionary values{{"prefDelayAfterStartup", 0.3},
                          {"prefRepeatTaskInSecs1", 0.3},
                          {"prefDelayBeforeReadingFile", 0.5},
                          {"prefStartingNoCamera1", 17},
                          {"prefDailyFolderDateFormat", kPrimaryDayFormat}};
        for (const auto& [key, value] : extra) values.set(key, value);
        writePreferences(values);
    }
    // Waits until the Done folder holds one photo, and checks it is this one, whole.
    void expectTheOnlyPhotoDone(const ChildProcess& station, const std::string& photo) const {
        const fs::path done = stationFolder("DoneFolder");
        ASSERT_TRUE(waitUntil([&] { return filesBelow(done).size() == 1; }, 30s)) << station.standardError();
        EXPECT_EQ(filesBelow(done).begin()->second, photo);
    }

    // A distinct photo (its size makes its bytes differ), written where the test
    // wants it later, so that its arrival in a folder is one rename.
    std::string makePhoto(const std::string& name, int variant) {
        writeJpeg(made / name, 40 + variant, 30 + variant % 7);
        return readFile(made / name);
    }
    // Dates a made photo this far ahead of the station's clock, as a camera whose
    // clock runs ahead (and a copy that keeps its dates) leaves it.
    void dateAhead(const std::string& name, std::chrono::hours ahead) const {
        const auto when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() + ahead);
        const struct timespec times[2] = {{0, UTIME_OMIT}, {when.time_since_epoch().count(), 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, (made / name).c_str(), times, 0));
    }

    // The day's folder names (the day turns at 03:00), at the moment of asking.
    static std::string dayName(const char* pattern, bool posix) {
        DateFormatter formatter(pattern);
        if (posix) formatter.setLocale("en_US_POSIX");
        return formatter.stringFromDate(std::chrono::system_clock::now() - std::chrono::hours(3)).value_or("?");
    }

    // Starts the station, then drops the photos made (in name order) into camera
    // folder 1 in `rounds` groups; a random (seeded) while after each group the
    // program is killed and started again, so kills fall on every step of the
    // road. Answers the station left running.
    std::unique_ptr<ChildProcess> dropWithKills(int rounds, unsigned seed) {
        const std::vector<std::string> waiting = madeInNameOrder();
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> lifetimeMs(300, 2500);
        auto station = start();
        EXPECT_TRUE(station->waitForStderr("=> applicationDidFinishLaunching...")) << station->standardError();
        const std::size_t perRound = waiting.size() / static_cast<std::size_t>(rounds);
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < perRound; ++i) drop(waiting[round * perRound + i], stationFolder("Camera1"));
            std::this_thread::sleep_for(std::chrono::milliseconds(lifetimeMs(random)));
            EXPECT_TRUE(station->sendSignal(SIGKILL));
            EXPECT_TRUE(station->waitForExit());
            station = start();
        }
        return station;
    }
};

struct NamingCase {
    const char* label;
    bool translate;
    bool numbered;
};

class PhotoRoadNamingTest : public PhotoRoadTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(PhotoRoadNamingTest, ThreeCameraPhotosTravelTheWholeRoad) {
    const NamingCase& naming = GetParam();
    configure(Dictionary{{"prefDoTranslateOriginalName", naming.translate}, {"prefDoForSolvik", naming.numbered}});
    std::map<std::string, std::string> photos;  // hot-folder name -> bytes
    photos["17.JPG"] = makePhoto("A.jpg", 1);
    photos["18.JPG"] = makePhoto("B.jpg", 2);
    photos["19.JPG"] = makePhoto("C.jpg", 3);

    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    for (const char* name : {"A.jpg", "B.jpg", "C.jpg"}) drop(name, stationFolder("Camera1"));

    const fs::path doneDay = stationFolder("DoneFolder") / dayName("yyyy-MM-dd", true);
    ASSERT_TRUE(waitUntil([&] { return filesBelow(doneDay).size() == 3; }, 60s)) << station->standardError();
    EXPECT_EQ(filesBelow(doneDay), photos) << "the originals keep their hot-folder names";
    EXPECT_TRUE(fs::is_empty(stationFolder("Camera1")));
    EXPECT_TRUE(filesBelow(stationFolder("HotFolder")).empty());

    // The primary copies, in the day's folder of the format in force, named by the mode.
    const auto primary = filesBelow(stationFolder("Primary"));
    const std::string day = dayName(kPrimaryDayFormat, false);
    std::map<std::string, std::string> copies;
    for (const auto& [path, bytes] : primary)
        if (fs::path(path).extension() != ".plist") copies[path] = bytes;
    ASSERT_EQ(copies.size(), 3u) << ::testing::PrintToString(primary);
    for (const auto& [hotName, bytes] : photos) {
        const std::string stem = fs::path(hotName).stem().string();
        std::string expected = day + "/" + hotName;
        if (naming.numbered) expected = day + "/" + stem + "_0001.JPG";
        bool found = false;
        for (const auto& [path, copy] : copies) {
            const bool named = naming.translate && !naming.numbered
                                   ? path.rfind(day + "/", 0) == 0 && path.size() > hotName.size() + 1 &&
                                         path.compare(path.size() - hotName.size() - 1, std::string::npos,
                                                      "_" + hotName) == 0
                                   : path == expected;
            if (named) {
                found = true;
                EXPECT_EQ(copy, bytes) << path;
            }
        }
        EXPECT_TRUE(found) << hotName << " has no copy among " << ::testing::PrintToString(copies);
    }

    quit(*station);
    auto again = start();
    ASSERT_TRUE(again->waitForStderr("=> pollAllPaths...")) << again->standardError();
    ASSERT_TRUE(again->waitForStderr("handleWatcherDoPollFolderNotification")) << again->standardError();
    EXPECT_EQ(preferences().get("prefStartingNoCamera1").integerValue(), 20);
    quit(*again);
}

INSTANTIATE_TEST_SUITE_P(Naming, PhotoRoadNamingTest,
                         ::testing::Values(NamingCase{"plain", false, false}, NamingCase{"renamed", true, false},
                                           NamingCase{"numbered", true, true}),
                         [](const auto& param) { return std::string(param.param.label); });

// The same roads with every watched folder rescanned on a timer, the way folders
// on a file server are watched.
class PhotoRoadWatchTest : public PhotoRoadTest, public ::testing::WithParamInterface<bool> {
protected:
    void configureWatching() const { configure({{"prefWatchByPolling", GetParam()}, {"prefWatchPollInterval", 0.5}}); }
};
INSTANTIATE_TEST_SUITE_P(Watching, PhotoRoadWatchTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Polling" : "Inotify"; });

TEST_P(PhotoRoadWatchTest, AFileIsTakenOnlyWhenCompleteAndATruncatedOneNever) {
    configureWatching();
    const std::string slow = makePhoto("slow.jpg", 30);
    writeTruncatedJpeg(made / "cut.jpg", 90, 60);
    const std::string cut = readFile(made / "cut.jpg");

    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    drop("cut.jpg", stationFolder("Camera1"));

    // Six pieces, half a second apart: three seconds of writing.
    const fs::path target = stationFolder("Camera1") / "slow.jpg";
    {
        std::ofstream out(target, std::ios::binary);
        const std::size_t piece = slow.size() / 6 + 1;
        for (std::size_t offset = 0; offset < slow.size(); offset += piece) {
            out.write(slow.data() + offset, static_cast<std::streamsize>(std::min(piece, slow.size() - offset)));
            out.flush();
            std::this_thread::sleep_for(500ms);
            // Once the last piece is written the photo is complete and may rightly go.
            if (offset + piece >= slow.size()) break;
            EXPECT_TRUE(fs::exists(target)) << "taken while still being written";
            EXPECT_TRUE(filesBelow(stationFolder("HotFolder")).empty()) << "taken while still being written";
        }
    }

    expectTheOnlyPhotoDone(*station, slow);
    // The cut file waited through every sweep since, and nothing downstream saw it.
    ASSERT_TRUE(station->waitForStderr("doPeriodicTaskInThread...Done", 20s, 3));
    EXPECT_EQ(readFile(stationFolder("Camera1") / "cut.jpg"), cut);
    EXPECT_EQ(filesBelow(stationFolder("HotFolder")).size(), 0u);
    EXPECT_EQ(filesBelow(stationFolder("DoneFolder")).size(), 1u);
    for (const auto& [path, bytes] : filesBelow(stationFolder("Primary"))) EXPECT_NE(bytes, cut) << path;
    EXPECT_EQ(preferences().get("prefStartingNoCamera1").integerValue(), 18);

    quit(*station);
}

// Kills at random (seeded) moments while fifty photos travel; after each kill the
// program is started again. In the end every photo has exactly one complete
// primary copy and its original in the Done folder: with folders watched by events
// or by polling, and when the camera's clock runs two hours ahead of the station's.
struct KillCase {
    bool polling;
    int cameraHoursAhead;
};
class PhotoRoadKillTest : public PhotoRoadTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(PhotoRoadKillTest, KillsAtRandomMomentsNeitherLoseNorDoubleAPhoto) {
    configure(Dictionary{{"prefWatchByPolling", GetParam().polling}, {"prefWatchPollInterval", 0.5}});
    constexpr int kPhotos = 50;
    std::set<std::string> originals;
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = "DSC_" + std::to_string(1000 + i) + ".JPG";
        originals.insert(makePhoto(name, i));
        dateAhead(name, std::chrono::hours(GetParam().cameraHoursAhead));
    }
    ASSERT_EQ(originals.size(), static_cast<std::size_t>(kPhotos)) << "every photo has bytes of its own";

    // Five photos arrive, then a kill; ten times over.
    auto station = dropWithKills(10, 20261212);
    const fs::path done = stationFolder("DoneFolder");
    ASSERT_TRUE(waitUntil(
        [&] { return filesBelow(done).size() >= kPhotos && filesBelow(stationFolder("HotFolder")).empty(); }, 120s))
        << station->standardError();

    auto contentsOf = [](const std::map<std::string, std::string>& files) {
        std::multiset<std::string> contents;
        for (const auto& [path, bytes] : files)
            if (fs::path(path).extension() != ".plist") contents.insert(bytes);
        return contents;
    };
    const std::multiset<std::string> expected(originals.begin(), originals.end());
    EXPECT_TRUE(contentsOf(filesBelow(done)) == expected) << "Done: " << filesBelow(done).size() << " files";
    EXPECT_TRUE(contentsOf(filesBelow(stationFolder("Primary"))) == expected)
        << "Primary: " << filesBelow(stationFolder("Primary")).size() << " files";
    EXPECT_TRUE(fs::is_empty(stationFolder("Camera1")));
    EXPECT_GE(preferences().get("prefStartingNoCamera1").integerValue(), 17 + kPhotos);

    quit(*station);
}

INSTANTIATE_TEST_SUITE_P(Kills, PhotoRoadKillTest,
                         ::testing::Values(KillCase{false, 0}, KillCase{true, 0}, KillCase{false, 2}),
                         [](const auto& param) {
                             return std::string(param.param.polling ? "Polling" : "Inotify") +
                                    (param.param.cameraHoursAhead ? "CameraClock2HoursAhead" : "InStep");
                         });

// Photos dated hours ahead of the station (a camera clock set ahead) travel as
// soon as they have rested by the station's clock, from a camera folder and
// straight from the hot folder alike.
TEST_F(PhotoRoadTest, PhotosDatedAheadOfTheStationTravelAtOnce) {
    configure();
    const std::string fromCamera = makePhoto("camera.jpg", 1);
    const std::string fromHot = makePhoto("hot.jpg", 2);
    dateAhead("camera.jpg", std::chrono::hours(2));
    dateAhead("hot.jpg", std::chrono::hours(2));

    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    drop("camera.jpg", stationFolder("Camera1"));
    drop("hot.jpg", stationFolder("HotFolder"));

    const fs::path doneDay = stationFolder("DoneFolder") / dayName("yyyy-MM-dd", true);
    ASSERT_TRUE(waitUntil([&] { return filesBelow(doneDay).size() == 2; }, 30s)) << station->standardError();
    EXPECT_EQ(filesBelow(doneDay), (std::map<std::string, std::string>{{"17.JPG", fromCamera}, {"hot.jpg", fromHot}}));

    quit(*station);
}

// A writer that pauses longer than the settle delay in the hot folder itself (a
// copy over the network): the half file is never copied nor moved; the whole one is.
TEST_F(PhotoRoadTest, AHotFolderFileWrittenWithPausesIsTakenOnlyWhenWhole) {
    configure();
    const std::string photo = makePhoto("slow.jpg", 3);
    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();

    const fs::path target = stationFolder("HotFolder") / "slow.jpg";
    std::ofstream out(target, std::ios::binary);
    out.write(photo.data(), static_cast<std::streamsize>(photo.size() / 2));
    out.flush();
    // Three passes while half of it waits, well past the settle delay.
    const std::size_t passes = countOccurrences(station->standardError(), "doPeriodicTaskInThread...Done");
    ASSERT_TRUE(station->waitForStderr("doPeriodicTaskInThread...Done", 20s, passes + 3));
    ASSERT_TRUE(station->waitForStderr("does not decode whole")) << station->standardError();
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(filesBelow(stationFolder("Primary")).empty());
    EXPECT_TRUE(filesBelow(stationFolder("DoneFolder")).empty());

    out.write(photo.data() + photo.size() / 2, static_cast<std::streamsize>(photo.size() - photo.size() / 2));
    out.close();
    expectTheOnlyPhotoDone(*station, photo);
    EXPECT_EQ(readFile(stationFolder("Primary") / dayName(kPrimaryDayFormat, false) / "slow.jpg"), photo);

    quit(*station);
}

// A counter that went back: today's primary folder already holds 17.JPG, another
// photo. The new 17.JPG takes a free name, the old copy stays, the table says so.
TEST_F(PhotoRoadTest, ANameTakenInTodaysPrimaryFolderGivesAFreeName) {
    configure();
    const fs::path day = stationFolder("Primary") / dayName(kPrimaryDayFormat, false);
    writeJpeg(day / "17.JPG", 20, 20);
    const std::string earlier = readFile(day / "17.JPG");
    const std::string photo = makePhoto("A.jpg", 4);

    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    drop("A.jpg", stationFolder("Camera1"));

    expectTheOnlyPhotoDone(*station, photo);
    EXPECT_EQ(readFile(day / "17.JPG"), earlier);
    EXPECT_EQ(readFile(day / "17_2.JPG"), photo);
    auto table = plist::readFile(day / (dayName(kPrimaryDayFormat, false) + ".plist"));
    ASSERT_TRUE(table && table->asDictionary());
    EXPECT_EQ(table->asDictionary()->get("17.JPG"), Value("17_2.JPG"));

    quit(*station);
}

// Finished photos leave the queue: once they have travelled, a pass walks
// nothing and its round of the timer writes one line to the log.
TEST_F(PhotoRoadTest, FinishedPhotosLeaveTheQueueAndAnIdlePassLogsOneLine) {
    configure();
    for (int i = 1; i <= 3; ++i) makePhoto("IMG_" + std::to_string(i) + ".JPG", i);
    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    for (int i = 1; i <= 3; ++i) drop("IMG_" + std::to_string(i) + ".JPG", stationFolder("HotFolder"));
    const fs::path done = stationFolder("DoneFolder");
    ASSERT_TRUE(waitUntil([&] { return filesBelow(done).size() == 3; }, 30s)) << station->standardError();

    // The Done folder's cleaning, once a launch, is no part of a pass: let it finish first.
    ASSERT_TRUE(station->waitForStderr("/usr/bin/find [3] did complete")) << station->standardError();
    const std::string passDone = "doPeriodicTaskInThread...Done\n";
    const std::size_t passes = countOccurrences(station->standardError(), passDone);
    ASSERT_TRUE(station->waitForStderr(passDone, 20s, passes + 3));
    const std::string log = station->standardError();
    const auto last = log.rfind(passDone);
    const auto before = log.rfind(passDone, last - 1);
    ASSERT_NE(before, std::string::npos);
    const std::string round = log.substr(before + passDone.size(), last + passDone.size() - before - passDone.size());
    EXPECT_EQ(std::count(round.begin(), round.end(), '\n'), 1) << round;
    EXPECT_EQ(round.find("IMG_"), std::string::npos) << round;

    quit(*station);
}

// The Done folder's day folder is made with the user's umask (never open to every
// account), and one planted as a link elsewhere is refused: the photo waits.
TEST_F(PhotoRoadTest, TheDoneDayFolderIsPrivateAndAPlantedLinkIsRefused) {
    configure();
    const mode_t savedMask = ::umask(022);
    const fs::path doneDay = stationFolder("DoneFolder") / dayName("yyyy-MM-dd", true);
    const fs::path trap = sandbox.makeDir("trap");
    fs::create_directories(doneDay.parent_path());
    fs::create_directory_symlink(trap, doneDay);
    const std::string photo = makePhoto("IMG_5.JPG", 5);

    auto station = start();
    ::umask(savedMask);
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    drop("IMG_5.JPG", stationFolder("HotFolder"));
    ASSERT_TRUE(station->waitForStderr("a symbolic link stands where the folder belongs", 30s))
        << station->standardError();
    EXPECT_EQ(readFile(stationFolder("HotFolder") / "IMG_5.JPG"), photo);
    EXPECT_TRUE(fs::is_empty(trap));

    fs::remove(doneDay);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(doneDay / "IMG_5.JPG"); }, 30s)) << station->standardError();
    EXPECT_EQ(fs::status(doneDay).permissions(), fs::perms(0755));
    EXPECT_EQ(readFile(doneDay / "IMG_5.JPG"), photo);

    quit(*station);
}

// A missing primary destination raises one alert and the passes go on meanwhile;
// once the folder is back the photo travels, answered or not.
TEST_F(PhotoRoadTest, AServerProblemAlertNeitherStopsThePassesNorRepeats) {
    configure();
    const std::string photo = makePhoto("IMG_1.JPG", 6);
    const std::string second = makePhoto("IMG_2.JPG", 7);
    NotificationListener alerts(sandbox, bus, {"OrvaAlert"});
    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();

    const fs::path away = sandbox.home() / "Primary.away";
    fs::rename(stationFolder("Primary"), away);
    drop("IMG_1.JPG", stationFolder("HotFolder"));
    drop("IMG_2.JPG", stationFolder("HotFolder"));
    ASSERT_TRUE(alerts.waitForLine("SERVER PROBLEM?", 30s)) << station->standardError();
    const std::size_t passes = countOccurrences(station->standardError(), "doPeriodicTaskInThread...Done");
    ASSERT_TRUE(station->waitForStderr("doPeriodicTaskInThread...Done", 20s, passes + 3))
        << "the passes go on while the alert waits";
    std::size_t raised = 0;
    for (const auto& line : alerts.lines()) raised += line.find("SERVER PROBLEM?") != std::string::npos ? 1 : 0;
    EXPECT_EQ(raised, 1u);

    fs::rename(away, stationFolder("Primary"));
    const fs::path done = stationFolder("DoneFolder");
    ASSERT_TRUE(waitUntil([&] { return filesBelow(done).size() == 2; }, 30s)) << station->standardError();
    EXPECT_EQ(readFile(stationFolder("Primary") / dayName(kPrimaryDayFormat, false) / "IMG_2.JPG"), second);

    quit(*station);
}

TEST_F(PhotoRoadTest, APrimaryDestinationThatGoesAwayKeepsTheOriginalUntilItIsBack) {
    configure();
    const std::string photo = makePhoto("IMG_1.JPG", 5);
    NotificationListener alerts(sandbox, bus, {"OrvaAlert"});
    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();

    const fs::path away = sandbox.home() / "Primary.away";
    fs::rename(stationFolder("Primary"), away);
    drop("IMG_1.JPG", stationFolder("HotFolder"));
    ASSERT_TRUE(alerts.waitForLine("SERVER PROBLEM?", 30s)) << station->standardError();
    EXPECT_NE(alerts.lines().back().find("Unable To Mount the Primary Destination Path at:"), std::string::npos);
    EXPECT_EQ(readFile(stationFolder("HotFolder") / "IMG_1.JPG"), photo);
    EXPECT_FALSE(fs::exists(stationFolder("Primary"))) << "never recreated on the local disk";

    // The volume comes back; the alert is closed; the next pass copies the photo.
    fs::rename(away, stationFolder("Primary"));
    const std::string line = alerts.lines().back();
    const auto idAt = line.find("\"alertID\":");
    ASSERT_NE(idAt, std::string::npos) << line;
    const std::string id = line.substr(idAt + 10, line.find_first_of(",}", idAt) - idAt - 10);
    ASSERT_TRUE(postNotification(sandbox, bus, "OrvaAlertAnswer", {"alertID:=" + id, "button=Close"}).status);

    expectTheOnlyPhotoDone(*station, photo);
    EXPECT_EQ(readFile(stationFolder("Primary") / dayName(kPrimaryDayFormat, false) / "IMG_1.JPG"), photo);

    quit(*station);
}

// A hot folder that is not there at start (a volume not mounted yet): the station
// starts all the same, watches the folder once it is back, and the photos that
// waited for it (one in the camera folder) and a photo dropped later go the whole road.
TEST_F(PhotoRoadTest, AHotFolderMissingAtStartIsWatchedOnceItIsBack) {
    configure();
    const std::string fromCamera = makePhoto("A.jpg", 1);
    const std::string dropped = makePhoto("IMG_7.JPG", 7);
    createDemoFolders(sandbox);
    const fs::path away = sandbox.home() / "HotFolder.away";
    fs::rename(stationFolder("HotFolder"), away);

    // Not start(): that would make the demo folders again, the hot folder among them.
    auto station = startStation(sandbox, &bus);
    ASSERT_TRUE(station->waitForStderr("FAILED to MOUNT Volume Path for:\n[Hot Folder]")) << station->standardError();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << "start-up waited for the alert:\n"
                                                              << station->standardError();
    ASSERT_TRUE(station->waitForStderr("the folder is missing; looking for it")) << station->standardError();
    drop("A.jpg", stationFolder("Camera1"));
    ASSERT_TRUE(station->waitForStderr("the hot folder is missing: nothing is copied")) << station->standardError();

    fs::rename(away, stationFolder("HotFolder"));
    ASSERT_TRUE(station->waitForStderr("the folder is back: " + stationFolder("HotFolder").string()))
        << station->standardError();
    drop("IMG_7.JPG", stationFolder("HotFolder"));

    const fs::path done = stationFolder("DoneFolder");
    ASSERT_TRUE(waitUntil([&] { return filesBelow(done).size() == 2; }, 30s)) << station->standardError();
    std::set<std::string> arrived;
    for (const auto& [path, bytes] : filesBelow(done)) arrived.insert(bytes);
    EXPECT_EQ(arrived, (std::set<std::string>{fromCamera, dropped}));
    EXPECT_TRUE(preferences().get("prefSittingFolderPathAliasDataIsValid").boolValue());
    EXPECT_TRUE(fs::is_empty(stationFolder("Camera1")));

    quit(*station);
}

TEST_F(PhotoRoadTest, HostileAndBrokenInputGoesThroughOrIsRefused) {
    configure();
    const std::vector<std::string> goodNames = {"with blank.jpg", "it's \"quoted\".jpg", "$(touch pwned).jpg",
                                                "`touch pwned2`; ünïcødé.jpg"};
    std::set<std::string> good;
    for (std::size_t i = 0; i < goodNames.size(); ++i) good.insert(makePhoto(goodNames[i], static_cast<int>(i)));
    const std::string hotName = "hot $(touch pwned3) ñ.jpg";
    const std::string hotPhoto = makePhoto(hotName, 9);

    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    const fs::path camera = stationFolder("Camera1");
    std::ofstream(camera / "zero.jpg").close();
    std::ofstream(camera / "text.jpg") << "this is not a picture";
    fs::create_directories(camera / "x.jpg");
    fs::create_directories(stationFolder("HotFolder") / "dir.jpg");
    for (const auto& name : goodNames) drop(name, camera);
    drop(hotName, stationFolder("HotFolder"));

    const fs::path done = stationFolder("DoneFolder");
    ASSERT_TRUE(waitUntil([&] { return filesBelow(done).size() == good.size() + 1; }, 60s))
        << station->standardError();
    std::set<std::string> arrived;
    for (const auto& [path, bytes] : filesBelow(done)) arrived.insert(bytes);
    good.insert(hotPhoto);
    EXPECT_EQ(arrived, good);
    EXPECT_TRUE(fs::exists(done / dayName("yyyy-MM-dd", true) / hotName)) << "a hot-folder name is kept as it is";
    EXPECT_TRUE(fs::exists(stationFolder("Primary") / dayName(kPrimaryDayFormat, false) / hotName));
    // The secondary and web copies of the demo configuration carry the name too,
    // and the web copy's upload info names the photo, escaped.
    EXPECT_TRUE(fs::exists(stationFolder("Secondary") / dayName("yyyy-MM-dd", false) / hotName));
    const fs::path webCopy = stationFolder("WebUpload") / dayName(kPrimaryDayFormat, false) / hotName;
    const auto info = TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(webCopy.string());
    ASSERT_TRUE(info && info->asDictionary()) << webCopy;
    EXPECT_EQ(info->asDictionary()->get("uploadInfo").asDictionary()->get("OriginalPath"),
              Value((stationFolder("HotFolder") / "hot%20$(touch%20pwned3)%20%C3%B1.jpg").string()));

    // The refused ones wait where they are; nothing ever ran through a shell.
    ASSERT_TRUE(station->waitForStderr("doPeriodicTaskInThread...Done", 20s, 3));
    EXPECT_TRUE(fs::exists(camera / "zero.jpg"));
    EXPECT_EQ(readFile(camera / "text.jpg"), "this is not a picture");
    EXPECT_TRUE(fs::is_directory(camera / "x.jpg"));
    EXPECT_TRUE(fs::is_directory(stationFolder("HotFolder") / "dir.jpg"));
    for (const char* trap : {"pwned", "pwned2", "pwned3"}) {
        for (const auto& entry : fs::recursive_directory_iterator(sandbox.home()))
            EXPECT_NE(entry.path().filename(), trap) << entry.path();
    }

    quit(*station);
}

// The imaging stages with the real program: every photo leaves the hot folder
// with all four of its copies.
class ImagingRoadTest : public PhotoRoadTest {
protected:
    void SetUp() override {
        PhotoRoadTest::SetUp();
        for (const char* name : {"Secondary", "WebUpload"}) fs::create_directories(stationFolder(name));
    }
    // Every stage on: secondary copies at 300 pixels or framed by a landscape
    // "secondary" graphic, web copies at 640 pixels (there are no "forweb" graphics).
    void configureAllStages() const {
        configure(Dictionary{{"prefEnableDuplicateToFolder2", true},
                             {"prefDoResizePhoto2", true},
                             {"prefResizeMaxPixels2", 300},
                             {"prefEnableForWebUploadFolder", true},
                             {"prefDoResizePhoto3", true},
                             {"prefSlideshowBaseNames",
                              Value(Dictionary{{"secondary", Value("secondary")}, {"forweb", Value("forweb")}})}});
        writeGraphic(sandbox.home() / "Documents" / "Orva-VurAdovid" / "Graphics" / "secondary_LS.png", 500, 400,
                     Window{40, 40, 459, 319});
    }
    // A camera photo of its own bytes: landscape, or portrait by orientation 6.
    std::string makeCameraPhoto(const std::string& name, int variant) {
        writePhoto(made / name, 1200 + variant, 800, variant % 2 == 0 ? 1 : 6);
        return readFile(made / name);
    }
    static vips::VImage decoded(const fs::path& path) {
        // Every pixel, failing on a cut-off file.
        auto image = vips::VImage::new_from_file(path.c_str(),
                                                 vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        (void)image.avg();
        return image;
    }
    // name -> path of the copies below a folder, plists aside.
    static std::map<std::string, fs::path> copiesBelow(const fs::path& root) {
        std::map<std::string, fs::path> found;
        for (const auto& [relative, bytes] : filesBelow(root))
            if (fs::path(relative).extension() != ".plist") found[fs::path(relative).filename().string()] = root / relative;
        return found;
    }
};

TEST_F(ImagingRoadTest, ABurstOfTwentyGetsEveryCopyAndBrokenFilesStayPut) {
    configureAllStages();
    constexpr int kPhotos = 20;
    std::map<std::string, std::string> photos;  // hot-folder name -> bytes
    for (int i = 0; i < kPhotos; ++i)
        photos[std::to_string(17 + i) + ".JPG"] = makeCameraPhoto("DSC_" + std::to_string(100 + i) + ".JPG", i);
    writeTruncatedJpeg(made / "cut.jpg", 900, 600);
    std::ofstream(made / "text.jpg") << "this is not a picture";

    auto station = start();
    ASSERT_TRUE(station->waitForStderr("=> pollAllPaths...")) << station->standardError();
    // Dropped in name order: the camera numbers photos in the order it finds them,
    // so a later name dropped first could take an earlier number.
    for (const std::string& name : madeInNameOrder()) {
        drop(name, name.rfind("DSC_", 0) == 0 ? stationFolder("Camera1") : stationFolder("HotFolder"));
    }

    const fs::path done = stationFolder("DoneFolder");
    ASSERT_TRUE(waitUntil([&] { return copiesBelow(done).size() == kPhotos; }, 120s)) << station->standardError();
    ASSERT_TRUE(station->waitForStderr("does not decode whole", 20s)) << station->standardError();

    const auto primary = copiesBelow(stationFolder("Primary"));
    const auto secondary = copiesBelow(stationFolder("Secondary"));
    const auto web = copiesBelow(stationFolder("WebUpload"));
    EXPECT_EQ(primary.size(), static_cast<std::size_t>(kPhotos));
    EXPECT_EQ(secondary.size(), static_cast<std::size_t>(kPhotos));
    EXPECT_EQ(web.size(), static_cast<std::size_t>(kPhotos));
    for (const auto& [name, bytes] : photos) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(primary.count(name) && secondary.count(name) && web.count(name));
        EXPECT_EQ(readFile(primary.at(name)), bytes);
        EXPECT_EQ(readFile(copiesBelow(done).at(name)), bytes);
        const bool portrait = (std::stoi(name) - 17) % 2 == 1;
        // Secondary: landscape photos framed (the graphic's size), portrait ones
        // scaled as stored (the orientation tag travels with them).
        const vips::VImage second = decoded(secondary.at(name));
        EXPECT_EQ(second.width(), portrait ? 300 : 500);
        EXPECT_EQ(second.height() <= 300, portrait) << second.height();
        // Web: 640 on the longer side, upright (the red corner at the top left
        // or, turned a quarter clockwise, at the top right), with its upload info.
        const vips::VImage third = decoded(web.at(name));
        EXPECT_EQ(portrait ? third.height() : third.width(), 640);
        EXPECT_LT(portrait ? third.width() : third.height(), 640);
        EXPECT_TRUE(meanColour(web.at(name), portrait ? 0.6 : 0.1, 0.1, 0.3, 0.3).isRed());
        const auto info = TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(web.at(name).string());
        ASSERT_TRUE(info && info->asDictionary());
        EXPECT_EQ(info->asDictionary()->get("uploadInfo").asDictionary()->get("OriginalPath"),
                  Value((stationFolder("HotFolder") / name).string()));
    }
    // The broken files wait in the hot folder, copied nowhere.
    EXPECT_TRUE(fs::exists(stationFolder("HotFolder") / "cut.jpg"));
    EXPECT_EQ(readFile(stationFolder("HotFolder") / "text.jpg"), "this is not a picture");
    for (const auto& copies : {primary, secondary, web, copiesBelow(done)})
        for (const char* broken : {"cut.jpg", "text.jpg"}) EXPECT_EQ(copies.count(broken), 0u) << broken;

    quit(*station);
}

// Kills at random (seeded) moments while thirty photos go through every stage;
// afterwards each photo has each of its copies exactly once, each complete.
TEST_F(ImagingRoadTest, KillsDuringEveryStageNeitherLoseNorDoubleACopy) {
    configureAllStages();
    constexpr int kPhotos = 30;
    for (int i = 0; i < kPhotos; ++i) makeCameraPhoto("DSC_" + std::to_string(1000 + i) + ".JPG", i);
    // Five photos arrive, then a kill; six times over.
    auto station = dropWithKills(6, 20261213);
    const fs::path done = stationFolder("DoneFolder");
    ASSERT_TRUE(waitUntil(
        [&] { return copiesBelow(done).size() >= kPhotos && filesBelow(stationFolder("HotFolder")).empty(); }, 180s))
        << station->standardError();

    const auto names = [](const std::map<std::string, fs::path>& copies) {
        std::set<std::string> found;
        for (const auto& [name, path] : copies) found.insert(name);
        return found;
    };
    const auto originals = copiesBelow(done);
    EXPECT_EQ(originals.size(), static_cast<std::size_t>(kPhotos));
    for (const char* folder : {"Primary", "Secondary", "WebUpload"}) {
        SCOPED_TRACE(folder);
        // Every file below the folder, hidden ones included, is one of the copies.
        std::size_t files = 0;
        for (const auto& [relative, bytes] : filesBelow(stationFolder(folder)))
            files += fs::path(relative).extension() != ".plist";
        const auto copies = copiesBelow(stationFolder(folder));
        EXPECT_EQ(files, static_cast<std::size_t>(kPhotos));
        EXPECT_EQ(names(copies), names(originals));
        for (const auto& [name, path] : copies) EXPECT_NO_THROW((void)decoded(path)) << name;
    }
    for (const auto& [name, path] : copiesBelow(stationFolder("Primary")))
        EXPECT_EQ(readFile(path), readFile(originals.at(name))) << name;
    for (const auto& [name, path] : copiesBelow(stationFolder("WebUpload")))
        EXPECT_TRUE(TARVEN_XMLinEXIF::propertyListObjectForJpegAtPath(path.string())) << name;

    quit(*station);
}

} // namespace
} // namespace orva::test
