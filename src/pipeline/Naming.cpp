// Output naming: the name a hot-folder file carries in the destinations. Plain
// translation stamps a new name once and remembers it in the translation table
// (written through to a file in the primary's day folder); numbered naming takes
// the first free number of a bracket pattern; the prefix lookup maps name prefixes
// to values for the web copy.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/SettingsKeys.h"
#include "pipeline/FreeName.h"
#include "pipeline/LookUpClass1.h"
#include "pipeline/TranslationTable.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

constexpr int kHighestNumber = 10000;

std::string lastPathComponent(const std::string& path) { return fs::path(path).filename().string(); }

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Anything at all under that name, a dangling link included.
bool nameIsTaken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The candidate split around every occurrence of the first number token it holds.
struct NumberPattern {
    std::vector<std::string> literals;  // one more than the number of places
    int width = 0;
};

std::optional<NumberPattern> findNumberPattern(const std::string& candidate) {
    const std::string lowered = lowercase(candidate);
    for (int width = 1; width <= 4; ++width) {
        const std::string token = "[" + std::string(static_cast<std::size_t>(width), 'n') + "]";
        if (lowered.find(token) == std::string::npos) continue;
        NumberPattern pattern;
        pattern.width = width;
        std::size_t from = 0;
        for (auto at = lowered.find(token); at != std::string::npos; at = lowered.find(token, from)) {
            pattern.literals.push_back(candidate.substr(from, at - from));
            from = at + token.size();
        }
        pattern.literals.push_back(candidate.substr(from));
        return pattern;
    }
    return std::nullopt;
}

std::string withNumber(const NumberPattern& pattern, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", pattern.width, number);
    std::string out = pattern.literals.front();
    for (std::size_t i = 1; i < pattern.literals.size(); ++i) out += digits + pattern.literals[i];
    return out;
}

// Whether the file at `copy` is the copy of `source`: a copy keeps the source's size
// and modification date to the nanosecond, which no other photo shares.
bool isCopyOf(const std::string& copy, const std::string& source) {
    auto copyDates = files::fileDates(copy);
    auto sourceDates = files::fileDates(source);
    return copyDates && sourceDates && copyDates->isRegularFile && sourceDates->isRegularFile &&
           copyDates->size == sourceDates->size && copyDates->modification == sourceDates->modification;
}

} // namespace

std::optional<std::string> WatcherNSObjectNew::formPathToPlistFile() const {
    auto base = UserDefaults::standard().stringForKey(keys::prefDuplicateToFolder1Path);
    if (!base || base->empty()) return std::nullopt;
    // Asking for the day's folder creates it; nothing else of the watcher changes.
    auto folder = const_cast<WatcherNSObjectNew*>(this)->getDuplicateFolderPath();
    if (!folder) return std::nullopt;
    const auto day = getDailyFolderName();
    return (fs::path(*folder) / ((day ? *day : std::string("(null)")) + ".plist")).string();
}

void WatcherNSObjectNew::loadTranslationTable(const std::optional<std::string>& file) {
    if (!hasLookupFilenameList_) {
        lookupFilenameList_ = Dictionary();
        hasLookupFilenameList_ = true;
    }
    if (!file || tableReadFrom_ == *file) return;
    struct stat info {};
    if (::lstat(file->c_str(), &info) != 0 && errno == ENOENT) {
        // Nothing there yet: the table may create it.
        tableReadFrom_ = *file;
        return;
    }
    auto loaded = plist::readFile(*file);
    if (!loaded || !loaded->asDictionary()) {
        // Set aside, never written over: what it holds may still be read by hand.
        const std::string aside = *file + ".unreadable-" + currentTempDateStamp();
        if (auto error = files::moveFile(*file, aside)) {
            platformLog("Inside %s => %s...the translation table [%s] cannot be read nor set aside (%s): not written",
                        description().c_str(), "loadTranslationTable", file->c_str(), error.message().c_str());
            return;
        }
        platformLog("Inside %s => %s...the translation table [%s] cannot be read: set aside as [%s]",
                    description().c_str(), "loadTranslationTable", file->c_str(), aside.c_str());
        tableReadFrom_ = *file;
        return;
    }
    // The file's names were given first, and copies may exist under them: they win
    // over names minted meanwhile (while the destination was away, say).
    for (const auto& [key, value] : translationTableOf(*loaded)) lookupFilenameList_.set(key, value);
    tableReadFrom_ = *file;
}

void WatcherNSObjectNew::writeTranslationTable(const std::optional<std::string>& file) {
    if (!file) return;
    // Never over a file this table has not read: the day's names would be lost.
    if (tableReadFrom_ != *file) {
        platformLog("Inside %s => %s...[%s] has not been read: not written over", description().c_str(),
                    "writeTranslationTable", file->c_str());
        return;
    }
    if (!plist::writeFileAtomically(*file, Value(lookupFilenameList_))) {
        platformLog("Inside %s => %s...unable to write the translation table [%s]", description().c_str(),
                    "writeTranslationTable", file->c_str());
    }
}

std::optional<std::string> WatcherNSObjectNew::recordedName(const std::string& fileName) {
    const auto file = formPathToPlistFile();
    std::lock_guard guard(mutex_);
    loadTranslationTable(file);
    if (const std::string* known = lookupFilenameList_.get(fileName).asString(); known && !known->empty()) return *known;
    return std::nullopt;
}

std::optional<std::string> WatcherNSObjectNew::getTranslatedFileName(const std::string& sourcePath) {
    auto& defaults = UserDefaults::standard();
    if (defaults.boolForKey(keys::prefDoForSolvik)) return getTranslatedFileNameSolvik(sourcePath);
    const std::string name = lastPathComponent(sourcePath);
    if (name.empty()) return std::nullopt;
    if (!defaults.boolForKey(keys::prefDoTranslateOriginalName)) {
        // Its own name, unless another photo held that name in the day's folder
        // and the copy took a free one.
        if (auto known = recordedName(name); known && isFreeNameOf(*known, name)) return known;
        return name;
    }

    if (auto known = recordedName(name)) return known;

    // Outside the lock: two names minted one after the other never share a stamp.
    clock_->sleepFor(1.0);
    DateFormatter formatter("YYYYMMddHHmmss");
    formatter.setLocale("en_US_POSIX");
    const auto stamp = formatter.stringFromDate(clock_->now());
    if (!stamp) return std::nullopt;
    const std::string translated = *stamp + "_" + name;

    const auto file = formPathToPlistFile();
    std::lock_guard guard(mutex_);
    loadTranslationTable(file);
    // Another thread may have named it meanwhile: one file, one name.
    if (const std::string* known = lookupFilenameList_.get(name).asString()) return *known;
    lookupFilenameList_.set(name, Value(translated));
    writeTranslationTable(file);
    return translated;
}

std::optional<std::string> WatcherNSObjectNew::getTranslatedFileNameSolvik(const std::string& sourcePath) {
    const std::string name = lastPathComponent(sourcePath);
    if (name.empty()) return std::nullopt;
    if (!UserDefaults::standard().boolForKey(keys::prefDoTranslateOriginalName)) return name;

    const std::string base = stemOf(name);
    const std::string customer = base.substr(0, base.find('_'));
    std::string pattern = trimmed(UserDefaults::standard().stringForKey(keys::prefSolvikNumberFormat).value_or(""));
    if (pattern.empty()) pattern = "[NNNN]";
    return customer + "_" + pattern + "." + pathExtension(name);
}

void WatcherNSObjectNew::recordTranslation(const std::string& fileName, const std::string& translatedName) {
    const auto file = formPathToPlistFile();
    std::lock_guard guard(mutex_);
    loadTranslationTable(file);
    lookupFilenameList_.set(fileName, Value(translatedName));
    writeTranslationTable(file);
}

std::optional<std::string> WatcherNSObjectNew::getUniqueSolvikNameForItem(const std::string& item,
                                                                          const std::string& destPath) {
    const auto numberedName = getTranslatedFileNameSolvik(item);
    if (!numberedName) return std::nullopt;
    const std::string itemName = lastPathComponent(item);

    // Once the copy exists under the number it received, that is the file's name:
    // the print step and the next pass find the copy instead of the next free number.
    std::string source = item;
    if (!fs::path(item).is_absolute()) {
        if (auto hot = hotFolderPath()) source = (fs::path(*hot) / item).string();
    }
    const auto recorded = recordedName(itemName);
    if (recorded) {
        const std::string copy = (fs::path(destPath) / *recorded).string();
        if (isCopyOf(copy, source)) return copy;
    }

    const std::string candidate = (fs::path(destPath) / *numberedName).string();
    const auto pattern = findNumberPattern(candidate);
    if (!pattern) {
        platformLog("Inside %s => %s...no number token in [%s]", description().c_str(), "getUniqueSolvikNameForItem",
                    candidate.c_str());
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (int number = 1; number <= kHighestNumber && !found; ++number) {
        std::string path = withNumber(*pattern, number);
        if (!nameIsTaken(path)) found = std::move(path);
    }
    if (!found) {
        platformLog("Inside %s => %s...every number up to %d is taken for [%s]", description().c_str(),
                    "getUniqueSolvikNameForItem", kHighestNumber, candidate.c_str());
        return std::nullopt;
    }
    recordTranslation(itemName, lastPathComponent(*found));
    return found;
}

std::optional<std::string> WatcherNSObjectNew::lookupTranslatedValue(const std::string& fileName) {
    auto& defaults = UserDefaults::standard();
    const auto keyArray = defaults.arrayForKey(keys::prefLookupClass1MyKeys);
    const auto valueArray = defaults.arrayForKey(keys::prefLookupClass1MyValues);
    if (!keyArray || keyArray->empty()) return std::nullopt;
    if (!valueArray || valueArray->size() != keyArray->size()) return std::nullopt;
    for (std::size_t i = 0; i < keyArray->size(); ++i) {
        const std::string prefix = trimmed((*keyArray)[i].stringValue().value_or(""));
        if (prefix.empty() || fileName.rfind(prefix, 0) != 0) continue;
        const std::string value = trimmed((*valueArray)[i].stringValue().value_or(""));
        if (value.empty()) {
            platformLog("Inside %s => %s...the value for prefix [%s] is empty", description().c_str(),
                        "lookupTranslatedValue", prefix.c_str());
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

std::string LookUpClass1::description() const { return "<LookUpClass1 " + myKey_ + " = " + myValue_ + ">"; }

std::vector<LookUpClass1> LookUpClass1::rowsFromDefaults() {
    auto& defaults = UserDefaults::standard();
    const auto keyArray = defaults.arrayForKey(keys::prefLookupClass1MyKeys).value_or(Array());
    const auto valueArray = defaults.arrayForKey(keys::prefLookupClass1MyValues).value_or(Array());
    std::vector<LookUpClass1> rows;
    for (std::size_t i = 0; i < std::min(keyArray.size(), valueArray.size()); ++i) {
        rows.emplace_back(keyArray[i].stringValue().value_or(""), valueArray[i].stringValue().value_or(""));
    }
    return rows;
}

void LookUpClass1::storeRows(const std::vector<LookUpClass1>& rows) {
    Array keyArray;
    Array valueArray;
    for (const auto& row : rows) {
        keyArray.emplace_back(row.myKey());
        valueArray.emplace_back(row.myValue());
    }
    auto& defaults = UserDefaults::standard();
    defaults.setObject(Value(std::move(keyArray)), keys::prefLookupClass1MyKeys);
    defaults.setObject(Value(std::move(valueArray)), keys::prefLookupClass1MyValues);
}

} // namespace orva
