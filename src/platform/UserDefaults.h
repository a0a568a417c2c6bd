#pragma once
// The preferences store: a registered domain (factory defaults, never written)
// under a persistent user domain, an XML property list rewritten atomically on
// every change. Reads follow Foundation: a missing key reads NO, nothing, 0.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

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

    // Takes in what another program (an editor, a script) wrote into the file since
    // this store last read or wrote it, and posts the change notice for each key
    // that changed. False when the file is as this store left it.
    bool reloadIfChangedOnDisk();

    // The user's own values, without the registered ones.
    [[nodiscard]] Dictionary persistentDomain() const;
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    void load();
    void save();
    // Size and modification time of the file as this store last saw it.
    struct FileStamp {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified{};
        bool operator==(const FileStamp&) const = default;
    };
    [[nodiscard]] std::optional<FileStamp> currentStamp() const;
    std::optional<FileStamp> seen_;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Dictionary registered_;
    Dictionary user_;
};

} // namespace orva
