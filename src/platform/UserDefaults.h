#pragma once
// The preferences store: a registered domain (factory defaults, never written)
// under a persistent user domain, an XML property list rewritten atomically on
// every change. Reads follow Foundation: a missing key reads NO, nothing, 0.
// The file may be edited by hand while the station runs: an outside change is
// taken in (the keys it changed take its values, the rest stays) before the
// next write, and at once when the file is followed on a run loop. A path value
// ("...Path" keys) that starts with "~" means the home folder, wherever it comes from.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

class FileSystemEventStream;

class UserDefaults {
public:
    // Posted on the local centre after every change; user info "key" = the changed key.
    static constexpr const char* kDidChangeNotification = "NSUserDefaultsDidChangeNotification";

    explicit UserDefaults(std::filesystem::path file);

    // The process-wide store on the user's preferences file (created on first use).
    static UserDefaults& standard();
    // Points the process-wide store at another file (tests) and reloads it.
    static void resetStandard(const std::filesystem::path& file);

    void registerDefaults(const Dictionary& defaults);

    [[nodiscard]] Value objectForKey(const std::string& key) const;
    [[nodiscard]] bool hasKey(const std::string& key) const { return !objectForKey(key).isNull(); }
    [[nodiscard]] bool boolForKey(const std::string& key) const { return objectForKey(key).boolValue(); }
    [[nodiscard]] std::int64_t integerForKey(const std::string& key) const;
    [[nodiscard]] double doubleForKey(const std::string& key) const;
    [[nodiscard]] float floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }
    // Strings as they are, numbers as text (Foundation's stringForKey).
    [[nodiscard]] std::optional<std::string> stringForKey(const std::string& key) const;
    [[nodiscard]] std::optional<Array> arrayForKey(const std::string& key) const;
    [[nodiscard]] std::optional<Dictionary> dictionaryForKey(const std::string& key) const;
    [[nodiscard]] std::optional<Data> dataForKey(const std::string& key) const;
    [[nodiscard]] std::optional<Date> dateForKey(const std::string& key) const;

    // A null value removes the key.
    void setObject(const Value& value, const std::string& key);
    void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
    void setInteger(std::int64_t value, const std::string& key) { setObject(Value(static_cast<long long>(value)), key); }
    void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
    void setString(const std::string& value, const std::string& key) { setObject(Value(value), key); }
    void removeObjectForKey(const std::string& key) { setObject(Value(), key); }

    // The user's own values, without the registered ones.
    [[nodiscard]] Dictionary persistentDomain() const;
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    // Takes in what another program (an editor, a script) changed in the file
    // since this store last read or wrote it: the keys it changed take its values
    // and are announced. False when nothing changed.
    bool reloadIfChangedOnDisk();
    // Follows the file from now on: outside changes are taken in on the loop's thread.
    void watchFile(const std::shared_ptr<RunLoop>& loop);

    // The value as stored: a leading "~" of a path value becomes the home folder.
    [[nodiscard]] static Value expandedValue(const std::string& key, const Value& value);

private:
    // What tells one version of the file from another.
    struct FileStamp {
        std::uint64_t inode = 0, size = 0;
        std::int64_t modifiedNs = 0, changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    [[nodiscard]] std::optional<FileStamp> stampOfFile() const;
    void load();
    // Under the lock: merges an outside change into the user's values; answers the
    // keys it changed. An unreadable file is left alone, or, when `beforeWriting`,
    // kept aside so that the write does not destroy it.
    std::vector<std::string> takeInOutsideChanges(bool beforeWriting);
    void keepDamagedFileAside();
    void save();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Dictionary registered_;
    Dictionary user_;
    // The file as it was last read or written, to tell an outside change from ours.
    Dictionary synced_;
    std::optional<FileStamp> syncedStamp_;
    std::shared_ptr<FileSystemEventStream> fileWatch_;
};

} // namespace orva
