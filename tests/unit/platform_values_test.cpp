// Values, property-list files and the preferences store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "platform/NotificationCenter.h"
#include "platform/Plist.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace orva {
namespace {

using test::SandboxTest;

TEST(ValueTest, FoundationCoercions) {
    struct Case {
        Value value;
        bool asBool;
        std::int64_t asInteger;
    };
    // "YES", "yes" and "true" are true but give integer 0. Numeric strings give their number and
    // its truth, so "0" is false and "-3" is true. Blanks around a number are skipped. Doubles are
    // cut toward zero, so 2.9 gives 2. Null and an Array are false and 0.
    const Case cases[] = {
        {Value("YES"), true, 0},   {Value("yes"), true, 0},  {Value("1"), true, 1},    {Value("0"), false, 0},
        {Value("NO"), false, 0},   {Value("42"), true, 42},  {Value(" 7 "), true, 7},  {Value("abc"), false, 0},
        {Value(2.9), true, 2},     {Value(true), true, 1},   {Value(), false, 0},      {Value(Array{}), false, 0},
        {Value("true"), true, 0},  {Value("-3"), true, -3},
        // Out of range or no number at all, from a damaged file: the nearest integer, never garbage.
        {Value(1e300), true, INT64_MAX}, {Value(-1e300), true, INT64_MIN}, {Value("1e300"), true, INT64_MAX},
        {Value(std::nan("")), true, 0},  {Value("-1e300"), true, INT64_MIN},
    };
    // Out-of-range values saturate to INT64_MAX or INT64_MIN, and NaN gives 0 while still counting
    // as true.
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.boolValue(), c.asBool) << c.value.description();
        EXPECT_EQ(c.value.integerValue(), c.asInteger) << c.value.description();
    }
    EXPECT_DOUBLE_EQ(Value("12.5").doubleValue(), 12.5);
    // An integer converts to its decimal text, but Data has no string form, so stringValue comes
    // back empty.
    EXPECT_EQ(Value(3).stringValue(), "3");
    EXPECT_FALSE(Value(Data{1}).stringValue());
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    Dictionary d{{"b", 1}, {"a", 2}};
    // set on a new key appends. On an existing key it replaces the value in place, so the order
    // stays b, a, c.
    d.set("c", 3);
    d.set("b", 9);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(d.get("b").integerValue(), 9);
    EXPECT_TRUE(d.get("missing").isNull());
    // Equality ignores order: the same pairs in another order compare equal.
    EXPECT_EQ(d, (Dictionary{{"a", 2}, {"c", 3}, {"b", 9}}));
}

// Past the size where keys are found through the index: order, replacement,
// erasure and copies must agree with a plain ordered list at every size.
TEST(ValueTest, LargeDictionaryKeepsOrderThroughSetsErasesAndCopies) {
    Dictionary d;
    std::vector<std::string> order;
    for (int i = 0; i < 5000; ++i) {
        // 7919 shares no factor with 5000, so i * 7919 % 5000 visits each of 0..4999 once. For
        // example, i = 1 gives k2919 and i = 2 gives k838.
        std::string key = "k" + std::to_string((i * 7919) % 5000);
        d.set(key, i);
        order.push_back(key);
    }
    // Replacing k17 keeps its position, so the order list is unchanged.
    d.set("k17", "replaced");
    ASSERT_EQ(d.keys(), order);
    for (const char* gone : {"k0", "k2500", "k4999", "nothing"}) {
        // erase reports whether the key was there: true for the three present keys, false for
        // "nothing".
        EXPECT_EQ(d.erase(gone), std::string(gone) != "nothing");
        std::erase(order, std::string(gone));
    }
    Dictionary copy = d;
    // A re-added key goes to the end even though it existed before. 5000 keys, less 3 erased, plus
    // k0, makes 4998.
    copy.set("k0", "back at the end");
    order.push_back("k0");
    EXPECT_EQ(copy.keys(), order);
    EXPECT_EQ(copy.get("k17"), Value("replaced"));
    EXPECT_EQ(copy.size(), 4998u);
    // Samples every 97th key through contains.
    for (std::size_t i = 0; i < order.size(); i += 97) EXPECT_TRUE(copy.contains(order[i])) << order[i];
    EXPECT_FALSE(d.contains("k0")) << "the copy is independent";
    EXPECT_FALSE(copy.contains("k2500"));
    copy.erase("k0");
    // With k0 gone again, the copy holds the same pairs as d.
    EXPECT_EQ(copy, d);
}

TEST(PlistTest, RoundTripsEveryTypeThroughXml) {
    auto date = Date{std::chrono::system_clock::from_time_t(1700000000)};
    Dictionary original{{"bool", true},
                        {"int", -5},
                        {"real", 2.5},
                        {"text", "blanks and ümlauts & <tags>"},
                        {"date", date},
                        {"data", Data{0, 1, 255}},
                        {"array", Array{1, "two"}},
                        {"nested", Dictionary{{"k", "v"}}}};
    // Every value kind, written to XML and read back, must equal the original.
    auto parsed = plist::parse(plist::toXml(Value(original)));
    ASSERT_TRUE(parsed && parsed->isDictionary());
    EXPECT_EQ(*parsed->asDictionary(), original);
    // Text that is not a property list gives an empty result, not an exception.
    EXPECT_FALSE(plist::parse("this is not a property list <"));
}

// A property list from outside (a preferences file, a translation table, an
// answer from a server) may hold NUL bytes in keys and strings. The reader never
// aborts on them: a list that holds one is refused.
TEST(PlistTest, NulBytesInKeysAndStringsNeverAbortTheReader) {
    // Refused must fail to parse, Read must give the expected dictionary, and Either accepts both
    // outcomes.
    enum class Outcome { Refused, Read, Either };
    struct Case {
        const char* label;
        std::string bytes;
        Outcome outcome;
        Dictionary expected;
    };
    // Lengths are given explicitly so that embedded NUL bytes are kept; a string built from the
    // literal alone stops at the first NUL.
    const std::string binaryKey("bplist00\xd1\x01\x02\x53\x61\x00\x62\x10\x01\x08\x0b\x0f\x00\x00\x00\x00\x00\x00"
                                "\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                "\x00\x00\x00\x00\x00\x00\x11",
                                52);
    const std::string binaryString("bplist00\xd1\x01\x02\x51\x6b\x53\x61\x00\x62\x08\x0b\x0d\x00\x00\x00\x00\x00"
                                   "\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00"
                                   "\x00\x00\x00\x00\x00\x00\x00\x11",
                                   52);
    // Found by fuzzing: a UTF-16 key with a NUL character.
    const std::string utf16Key(
        "bplist00\xd1\x01\x02\x6b\x65\x79\x00\x00\x31\x2e\xb6\xaf\xb8\xa0\xef\xed\xcd\xd2\x32\x36\x31\x32"
        "\x31\x32\x5f\x49\x4d\x47\x5f\x31\x2e\x4a\x50\x47\x08\x0b\x15\x00\x00\x00\x00\x00\x00\x01\x01\x00"
        "\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2a",
        77);
    // The XML cases also carry explicit lengths, so the NUL inside them reaches the parser.
    const Case cases[] = {
        {"XML string", std::string("<plist><dict><key>k</key><string>a\0b</string></dict></plist>", 60),
         Outcome::Refused, {}},
        {"XML key", std::string("<plist><dict><key>a\0b</key><string>v</string></dict></plist>", 60),
         Outcome::Refused, {}},
        {"XML character reference", "<plist><dict><key>a&#0;b</key><string>c&#x0;d</string></dict></plist>",
         Outcome::Either, {}},
        {"binary key", binaryKey, Outcome::Read, Dictionary{{"a", 1}}},
        {"binary UTF-16 key", utf16Key, Outcome::Refused, {}},
        {"binary string", binaryString, Outcome::Either, {}},
    };
    for (const auto& c : cases) {
        auto parsed = plist::parse(c.bytes);
        if (c.outcome == Outcome::Refused) {
            EXPECT_FALSE(parsed) << c.label;
        }
        if (c.outcome == Outcome::Read) {
            ASSERT_TRUE(parsed && parsed->isDictionary()) << c.label;
            EXPECT_EQ(*parsed->asDictionary(), c.expected) << c.label;
        }
        // Whatever parses, under any outcome, must survive an XML round trip unchanged.
        if (parsed) {
            EXPECT_EQ(plist::parse(plist::toXml(*parsed)), parsed) << c.label;
        }
    }
}

TEST_F(SandboxTest, PreferencesLayRegisteredUnderUserValuesAndSurviveReopen) {
    auto& defaults = UserDefaults::standard();
    // Registered values answer only where no user value exists.
    defaults.registerDefaults({{"prefA", 1}, {"prefB", "factory"}});
    EXPECT_EQ(defaults.integerForKey("prefA"), 1);
    // An unknown key reads as false and as an empty string.
    EXPECT_FALSE(defaults.boolForKey("prefMissing"));
    EXPECT_FALSE(defaults.stringForKey("prefMissing"));

    defaults.setString("user", "prefB");
    defaults.setBool(true, "prefC");
    EXPECT_EQ(defaults.stringForKey("prefB"), "user");

    // A second store on the same file sees the written user values.
    UserDefaults reopened(defaults.file());
    EXPECT_EQ(reopened.stringForKey("prefB"), "user");
    EXPECT_TRUE(reopened.boolForKey("prefC"));
    // hasKey on the reopened store is false for a key that only has a registered value.
    EXPECT_FALSE(reopened.hasKey("prefA")) << "registered values are never written";

    defaults.removeObjectForKey("prefB");
    // Removing the user value uncovers the registered one again.
    EXPECT_EQ(defaults.stringForKey("prefB"), "factory");
}

TEST_F(SandboxTest, CorruptPreferencesAreKeptAsideAndDefaultsApply) {
    auto file = sandbox.writeFile(".config/OrvaVurAdovid/preferences.plist", "<<<garbage");
    UserDefaults defaults(file);
    defaults.registerDefaults({{"prefA", "factory"}});
    EXPECT_EQ(defaults.stringForKey("prefA"), "factory");
    int asideCount = 0;
    // The bad file is kept beside the original under a name starting with
    // "preferences.plist.corrupt-", its bytes unchanged. Exactly one such copy is made.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("preferences.plist.corrupt-")) {
            ++asideCount;
            EXPECT_EQ(test::readFile(entry.path()), "<<<garbage");
        }
    EXPECT_EQ(asideCount, 1);
}

// A hand edit while the station runs: the keys it changed take its values (and
// are announced), the station's own next change is kept beside them, nothing is
// written over; "~" in a path value means the home folder.
TEST_F(SandboxTest, OutsideEditsAreTakenInNotOverwritten) {
    UserDefaults store(sandbox.home() / "prefs" / "preferences.plist");
    store.setInteger(17, "prefStartingNoCamera1");
    store.setString("kept", "prefB");
    store.setString("gone", "prefGone");

    // The file is rewritten behind the store's back, from the store's own domain, with one value
    // changed, one key removed and one added.
    Dictionary edited = store.persistentDomain();
    edited.set("prefStartingNoCamera1", 40);
    edited.erase("prefGone");
    edited.set("prefCameraFolder2Path", "~/Cards/Two");
    ASSERT_TRUE(plist::writeFileAtomically(store.file(), Value(edited)));

    std::vector<std::string> changed;
    auto token = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::kDidChangeNotification, [&](const Notification& n) { changed.push_back(*n.info("key").asString()); });
    // The store's next writes take in the outside edit. The edited values are kept and prefC and
    // prefSittingFolderPath are added beside them.
    store.setBool(true, "prefC");
    // A path value of "~" alone is stored as the home folder, and "~/Cards/Two" from the edit
    // becomes home plus "/Cards/Two".
    store.setString("~", "prefSittingFolderPath");
    NotificationCenter::defaultCenter().removeObserver(token);

    const std::string home = sandbox.home().string();
    auto expectMerged = [&](const UserDefaults& values) {
        EXPECT_EQ(values.integerForKey("prefStartingNoCamera1"), 40);
        EXPECT_FALSE(values.hasKey("prefGone"));
        EXPECT_EQ(values.stringForKey("prefB"), "kept");
        EXPECT_TRUE(values.boolForKey("prefC"));
        EXPECT_EQ(values.stringForKey("prefCameraFolder2Path"), home + "/Cards/Two");
        EXPECT_EQ(values.stringForKey("prefSittingFolderPath"), home);
    };
    {
        SCOPED_TRACE("in the running store");
        expectMerged(store);
    }
    {
        SCOPED_TRACE("in the file");
        // A fresh store read from the file must agree, so the merge was also written out.
        expectMerged(UserDefaults(store.file()));
    }
    // Sorted, since the test fixes which keys are announced but not their order. prefB, unchanged
    // on both sides, is not among them.
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"prefC", "prefCameraFolder2Path", "prefGone",
                                                 "prefSittingFolderPath", "prefStartingNoCamera1"}));
}

// Followed on a run loop, an edit is taken in as soon as it is made.
TEST_F(SandboxTest, AFollowedFileIsTakenInWhenItChanges) {
    UserDefaults store(sandbox.home() / "prefs" / "preferences.plist");
    store.setInteger(17, "prefStartingNoCamera1");
    auto loop = std::make_shared<RunLoop>();
    std::thread loopThread([loop] { loop->run(); });
    // File events are serviced by the loop already running on its own thread.
    store.watchFile(loop);
    Dictionary edited = store.persistentDomain();
    edited.set("prefStartingNoCamera1", 41);
    ASSERT_TRUE(plist::writeFileAtomically(store.file(), Value(edited)));
    // Polled from this thread. The loop is stopped and joined before the check, so a failure still
    // ends the thread.
    const bool takenIn = test::waitUntil([&] { return store.integerForKey("prefStartingNoCamera1") == 41; });
    loop->stop();
    loopThread.join();
    EXPECT_TRUE(takenIn);
}

TEST_F(SandboxTest, EveryChangeIsAnnounced) {
    std::vector<std::string> changed;
    auto token = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::kDidChangeNotification,
        [&](const Notification& n) { changed.push_back(*n.info("key").asString()); });
    UserDefaults::standard().setInteger(5, "prefX");
    // Removing a key is announced just like setting it, once each.
    UserDefaults::standard().removeObjectForKey("prefX");
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(changed, (std::vector<std::string>{"prefX", "prefX"}));
}

TEST_F(SandboxTest, AnEditOfTheFileByAnotherProgramIsTakenInAndAnnounced) {
    auto& defaults = UserDefaults::standard();
    defaults.setInteger(1, "prefKept");
    defaults.setInteger(2, "prefChanged");
    defaults.setInteger(3, "prefRemoved");
    // Writes made by this store leave nothing to reload.
    EXPECT_FALSE(defaults.reloadIfChangedOnDisk()) << "our own writes are no news";

    // Another program rewrites the file (a larger one, so the stamp differs even
    // within the file system's time resolution).
    {
        // A second store on the same file acts as the other program, and its scope ends before the
        // reload.
        UserDefaults other(defaults.file());
        other.setInteger(20, "prefChanged");
        other.removeObjectForKey("prefRemoved");
        other.setString("a longer value than before", "prefAdded");
    }
    std::vector<std::string> changed;
    auto token = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::kDidChangeNotification,
        [&](const Notification& n) { changed.push_back(*n.info("key").asString()); });
    // Added, changed and removed keys are each announced once; prefKept, unchanged, is not.
    EXPECT_TRUE(defaults.reloadIfChangedOnDisk());
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"prefAdded", "prefChanged", "prefRemoved"}));
    EXPECT_EQ(defaults.integerForKey("prefChanged"), 20);
    EXPECT_FALSE(defaults.hasKey("prefRemoved"));

    // A broken write is left for later, the values stay.
    changed.clear();
    { std::ofstream(defaults.file()) << "<<<half written"; }
    // A file that does not parse is not taken in: the reload returns false, the values stay and
    // nothing is announced.
    EXPECT_FALSE(defaults.reloadIfChangedOnDisk());
    EXPECT_EQ(defaults.integerForKey("prefChanged"), 20);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(changed.empty());
}

} // namespace
} // namespace orva
