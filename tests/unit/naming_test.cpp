/*
 * Checks how the watcher names the photos it copies. With translation on, a new name is the
 * current time plus one second, prefixed to the original name, and minting it moves the clock on
 * by a second, so no two names share a stamp. Each original name is remembered in a table, and
 * that table is written as a plist in the primary folder when one is set. A relaunched watcher
 * reads the table back. Numbered naming fills a bracket token with the first free number in a
 * target folder, and prefix lookup maps file-name prefixes to stored values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pipeline/LookUpClass1.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "support/WatcherFixture.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::localTime;
using test::readFile;

class NamingTest : public test::WatcherFixture {
protected:
    // A new watcher with the same dictionary and clock has none of the old one's memory, so it has
    // to rebuild names from the table file.
    std::shared_ptr<WatcherNSObjectNew> relaunchedWatcher() {
        return WatcherNSObjectNew::initWithParam(watcher->_param(), clock);
    }
};

TEST_F(NamingTest, RenamingOffKeepsTheName) {
    // Numbered naming on its own does nothing while translation is off. The name comes back as
    // given, quotes, dollar sign and accent included.
    defaults().setBool(true, keys::prefDoForSolvik);  // numbered naming alone changes nothing
    const std::string source = "/hot/IMG 0007 \"$(x)\" é.jpg";
    EXPECT_EQ("IMG 0007 \"$(x)\" é.jpg", watcher->getTranslatedFileName(source));
    EXPECT_EQ("IMG 0007 \"$(x)\" é.jpg", watcher->getTranslatedFileNameSolvik(source));
    // An empty path gives no name.
    EXPECT_FALSE(watcher->getTranslatedFileName(""));
}

TEST_F(NamingTest, PlainTranslationStampsOnceAndRemembersAcrossARelaunch) {
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    defaults().setString("yyyy-MM-dd", keys::prefDailyFolderDateFormat);
    const auto primary = setFolder(keys::prefDuplicateToFolder1Path, "Primary");
    clock->set(localTime(2024, 5, 1, 14, 7, 32));

    // The clock is set to 14:07:32. The first new name is stamped 14:07:33 and the second
    // 14:07:34, one second later each time.
    EXPECT_EQ("20240501140733_IMG_0007.jpg", watcher->getTranslatedFileName("/hot/IMG_0007.jpg"));
    EXPECT_EQ("20240501140734_IMG_0008.jpg", watcher->getTranslatedFileName("/hot/IMG_0008.jpg"));
    const auto before = clock->now();
    // The table is keyed by file name alone, so the same name from another folder gets its stored
    // name back without a wait.
    EXPECT_EQ("20240501140733_IMG_0007.jpg", watcher->getTranslatedFileName("/other/IMG_0007.jpg"));
    EXPECT_EQ(before, clock->now()) << "a known name costs no wait";

    // With the date format yyyy-MM-dd, the table sits in a daily folder inside the primary folder
    // and is named after the same date.
    const auto tableFile = primary + "/2024-05-01/2024-05-01.plist";
    EXPECT_EQ(tableFile, watcher->formPathToPlistFile());
    auto table = plist::readFile(tableFile);
    ASSERT_TRUE(table && table->asDictionary());
    // The second name is already in the file, so each new name is written out as it is minted.
    EXPECT_EQ(Value("20240501140734_IMG_0008.jpg"), table->asDictionary()->get("IMG_0008.jpg"));

    auto relaunched = relaunchedWatcher();
    EXPECT_EQ("20240501140733_IMG_0007.jpg", relaunched->getTranslatedFileName("/hot/IMG_0007.jpg"));
    EXPECT_EQ(before, clock->now());
}

TEST_F(NamingTest, TableFileNamesAndTheWeekYear) {
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    // No primary folder: the table lives in memory only.
    EXPECT_FALSE(watcher->formPathToPlistFile());
    clock->set(localTime(2024, 12, 30, 9, 0, 0));
    // 30 December 2024 is stamped with year 2025: the year comes from the week-based calendar, and
    // that Monday starts week 1 of 2025.
    EXPECT_EQ("20251230090001_a.jpg", watcher->getTranslatedFileName("/hot/a.jpg"));
    // No plist may exist anywhere under the sandbox home except the preferences file.
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.home())) {
        EXPECT_TRUE(entry.path().extension() != ".plist" || entry.path() == paths::preferencesFile()) << entry.path();
    }

    const auto primary = setFolder(keys::prefDuplicateToFolder1Path, "Primary");
    // With no daily folder format set, the table is named "(null).plist" and sits directly in the
    // primary folder.
    EXPECT_EQ(primary + "/(null).plist", watcher->formPathToPlistFile());
}

TEST_F(NamingTest, AnUnreadableTableFileIsSetAsideAndStartsAfresh) {
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    const auto primary = setFolder(keys::prefDuplicateToFolder1Path, "Primary");
    // Truncated XML that cannot be read as a plist.
    const std::string broken = "<plist><dict><key>a.jpg</key>";
    sandbox.writeFile("Primary/(null).plist", broken);
    clock->set(localTime(2024, 5, 1, 14, 7, 32));
    EXPECT_EQ("20240501140733_a.jpg", watcher->getTranslatedFileName("/hot/a.jpg"));
    auto table = plist::readFile(primary + "/(null).plist");
    ASSERT_TRUE(table && table->asDictionary());
    EXPECT_EQ(Value("20240501140733_a.jpg"), table->asDictionary()->get("a.jpg"));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(primary))
        if (entry.path().filename().string().starts_with("(null).plist.unreadable-")) kept.push_back(readFile(entry.path()));
    EXPECT_EQ(std::vector<std::string>{broken}, kept);
}

// The primary folder is away when the first name of the day is minted: the table
// lives in memory meanwhile, and once the folder is back its file is read (its
// names win) before anything is written there.
TEST_F(NamingTest, ATableFileMetAfterAnOutageIsReadNeverWrittenOver) {
    defaults().setBool(true, keys::prefDoTranslateOriginalName);
    const auto primary = setFolder(keys::prefDuplicateToFolder1Path, "Primary");
    plist::writeFileAtomically(primary + "/(null).plist",
                               Value(Dictionary{{"early.jpg", Value("20240501080000_early.jpg")}}));
    clock->set(localTime(2024, 5, 1, 14, 7, 32));
    // Renaming the folder away makes the primary path unreachable while the first name is minted.
    fs::rename(primary, primary + ".away");
    EXPECT_EQ("20240501140733_a.jpg", watcher->getTranslatedFileName("/hot/a.jpg"));

    fs::rename(primary + ".away", primary);
    // Once the folder is back, the file is read before any write, so the name it holds wins over
    // minting a new one.
    EXPECT_EQ("20240501080000_early.jpg", watcher->getTranslatedFileName("/hot/early.jpg"));
    // The clock advanced while "a" was minted during the outage, so "b" gets 14:07:34.
    EXPECT_EQ("20240501140734_b.jpg", watcher->getTranslatedFileName("/hot/b.jpg"));
    auto table = plist::readFile(primary + "/(null).plist");
    ASSERT_TRUE(table && table->asDictionary());
    EXPECT_EQ(Value("20240501080000_early.jpg"), table->asDictionary()->get("early.jpg"));
    EXPECT_EQ(Value("20240501140733_a.jpg"), table->asDictionary()->get("a.jpg"));
    EXPECT_EQ(Value("20240501140734_b.jpg"), table->asDictionary()->get("b.jpg"));
}

class NumberedNamingTest : public NamingTest {
protected:
    // Turns on both translation and numbered naming, and creates the Primary folder used as the
    // target folder for numbers.
    void SetUp() override {
        defaults().setBool(true, keys::prefDoTranslateOriginalName);
        defaults().setBool(true, keys::prefDoForSolvik);
        folder = sandbox.makeDir("Primary").string();
    }
    // Creates a file whose content is its own name.
    void touch(const std::string& name) { std::ofstream(folder + "/" + name) << name; }
    std::string folder;
};

TEST_F(NumberedNamingTest, PatternsAndTokens) {
    touch("CUST42_01.jpg");
    touch("CUST42_02.jpg");
    touch("CUST42_1.jpg");
    struct Case {
        const char* pattern;
        std::optional<std::string> name;
    };
    // The folder already holds _01, _02 and _1. The prefix "CUST42_" comes from the source name up
    // to its first underscore. Outer whitespace is trimmed, an empty pattern acts as four digits,
    // and printf signs stay literal. In "[N]x[NN]" only [N] is filled, and a pattern with no token
    // finds nothing.
    for (const auto& c : {Case{"[NN]", "CUST42_03.jpg"}, Case{" [nnn]\n", "CUST42_001.jpg"}, Case{"", "CUST42_0001.jpg"},
                          Case{"[N]", "CUST42_2.jpg"}, Case{"[NN]-[nn]", "CUST42_01-01.jpg"},
                          Case{"[N]x[NN]", "CUST42_1x[NN].jpg"}, Case{"%d%s[NN]", "CUST42_%d%s01.jpg"},
                          Case{"plain", std::nullopt}}) {
        defaults().setString(c.pattern, keys::prefSolvikNumberFormat);
        auto found = watcher->getUniqueSolvikNameForItem("/hot/CUST42_IMG_0007.jpg", folder);
        EXPECT_EQ(c.name ? std::optional(folder + "/" + *c.name) : std::nullopt, found) << c.pattern;
    }
    defaults().setString("[NNNN]", keys::prefSolvikNumberFormat);
    // Without a target folder, the token stays unfilled. A name without an underscore keeps its
    // whole stem as the prefix, and the extension keeps its case.
    EXPECT_EQ("CUST42_[NNNN].jpg", watcher->getTranslatedFileNameSolvik("/hot/CUST42_IMG_0007.jpg"));
    EXPECT_EQ("NOUNDERSCORE_[NNNN].JPG", watcher->getTranslatedFileNameSolvik("/hot/NOUNDERSCORE.JPG"));
}

TEST_F(NumberedNamingTest, WiderNumbersAndTheLastOne) {
    defaults().setString("[NN]", keys::prefSolvikNumberFormat);
    for (int n = 1; n <= 99; ++n) touch("C_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".jpg");
    // C_01 to C_99 are all taken, so [NN] widens to three digits: 100.
    EXPECT_EQ(folder + "/C_100.jpg", watcher->getUniqueSolvikNameForItem("C_x.jpg", folder));

    defaults().setString("[N]", keys::prefSolvikNumberFormat);
    // Creates 10000 empty files, D_1 through D_10000.
    for (int n = 1; n <= 10000; ++n) {
        const auto name = folder + "/D_" + std::to_string(n) + ".jpg";
        std::ofstream{name};
    }
    EXPECT_FALSE(watcher->getUniqueSolvikNameForItem("D_x.jpg", folder)) << "all 10000 numbers taken";
}

TEST_F(NumberedNamingTest, TheCopysNumberIsAnsweredOnceTheCopyExists) {
    setFolder(keys::prefSittingFolderPath, "Hot");
    setFolder(keys::prefDuplicateToFolder1Path, "Primary");
    const auto source = sandbox.writeFile("Hot/CUST42_IMG_0007.jpg", "photo").string();
    const auto other = sandbox.writeFile("Hot/CUST42_IMG_0008.jpg", "other photo").string();

    const auto first = watcher->getUniqueSolvikNameForItem(source, folder);
    ASSERT_EQ(folder + "/CUST42_0001.jpg", first);
    // copyFile returns nothing when the copy succeeds.
    ASSERT_FALSE(files::copyFile(source, *first));
    // By path or by name: the copy that exists is the file's.
    EXPECT_EQ(first, watcher->getUniqueSolvikNameForItem(source, folder));
    EXPECT_EQ(first, watcher->getUniqueSolvikNameForItem("CUST42_IMG_0007.jpg", folder));
    // Also after a relaunch, from the table file.
    EXPECT_EQ(first, relaunchedWatcher()->getUniqueSolvikNameForItem("CUST42_IMG_0007.jpg", folder));

    // Another file that was told 0002 but whose copy never came: 0002 is free again,
    // and once a different photo holds it, the first file is not fooled into it.
    ASSERT_EQ(folder + "/CUST42_0002.jpg", watcher->getUniqueSolvikNameForItem(other, folder));
    std::ofstream(folder + "/CUST42_0002.jpg") << "someone else";
    // The file now at 0002 is not this photo's copy, so the photo moves on to 0003.
    EXPECT_EQ(folder + "/CUST42_0003.jpg", watcher->getUniqueSolvikNameForItem(other, folder));
}

TEST_F(NamingTest, PrefixLookup) {
    // Rows are checked by prefix in the order stored, so "AB" answers before " ABC ". The empty
    // key matches nothing, and the key "X" maps to a value of only whitespace.
    LookUpClass1::storeRows({{"AB", "first"}, {" ABC ", "second"}, {"", "never"}, {"X", " \n"}});
    EXPECT_EQ("first", watcher->lookupTranslatedValue("ABC_1.jpg"));
    EXPECT_EQ("first", watcher->lookupTranslatedValue("AB.jpg"));
    // Matching is case-sensitive.
    EXPECT_FALSE(watcher->lookupTranslatedValue("abc_1.jpg"));
    EXPECT_FALSE(watcher->lookupTranslatedValue("X_1.jpg")) << "a value that trims to nothing";
    EXPECT_FALSE(watcher->lookupTranslatedValue("Z.jpg"));

    // This stores a one-element value list next to four keys, so the two lists no longer match in
    // length.
    defaults().setObject(Value(Array{Value("AB")}), keys::prefLookupClass1MyValues);
    EXPECT_FALSE(watcher->lookupTranslatedValue("ABC_1.jpg")) << "keys and values of different lengths";

    const auto rows = LookUpClass1::rowsFromDefaults();
    // Rows are rebuilt only as far as both lists reach: one row.
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("AB", rows[0].myKey());
    LookUpClass1 fresh;
    // A default-made row has placeholder key and value texts.
    EXPECT_EQ("newKey", fresh.myKey());
    EXPECT_EQ("newValue", fresh.myValue());
}

} // namespace
} // namespace orva
