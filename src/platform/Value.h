#pragma once
// Property-list values: the variant every notification payload, preference and
// upload job is made of. Dictionaries keep their insertion order so documents
// built from them come out the same on every run, and find a key without
// scanning once they grow (a server's answer may hold 100,000 keys).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orva {

// Anything a payload may carry besides plain values (watchers, run loops, errors).
class Object {
public:
    virtual ~Object() = default;
    [[nodiscard]] virtual std::string description() const;
};

using TimePoint = std::chrono::system_clock::time_point;

struct Date {
    TimePoint time;
    bool operator==(const Date&) const = default;
};

using Data = std::vector<std::uint8_t>;

class Value;
using Array = std::vector<Value>;

class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    [[nodiscard]] const Value* find(const std::string& key) const;
    [[nodiscard]] Value* find(const std::string& key);
    [[nodiscard]] bool contains(const std::string& key) const { return find(key) != nullptr; }
    // The stored value, or a null value when the key is missing.
    [[nodiscard]] const Value& get(const std::string& key) const;
    void set(const std::string& key, Value value);
    bool erase(const std::string& key);

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const;
    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] auto begin() const { return entries_.begin(); }
    [[nodiscard]] auto end() const { return entries_.end(); }

    // Same keys with equal values, whatever the order.
    bool operator==(const Dictionary& other) const;

private:
    // Small dictionaries are scanned; past this size a hash index finds keys.
    static constexpr std::size_t kScanLimit = 8;

    [[nodiscard]] std::optional<std::size_t> position(const std::string& key) const;
    void indexPosition(std::size_t position);
    void rebuildIndex();

    std::vector<Entry> entries_;
    // Open-addressed table of positions in entries_, each stored plus one (0 marks
    // a free slot); empty while the dictionary is small enough to scan.
    std::vector<std::uint32_t> slots_;
};

class Value {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, Data,
                                 Array, Dictionary, std::shared_ptr<Object>>;

    Value() = default;
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(double d) : storage_(d) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(Date d) : storage_(d) {}
    Value(Data d) : storage_(std::move(d)) {}
    Value(Array a) : storage_(std::move(a)) {}
    Value(Dictionary d) : storage_(std::move(d)) {}
    Value(std::shared_ptr<Object> o) : storage_(std::move(o)) {}
    template <typename T>
        requires std::is_base_of_v<Object, T>
    Value(std::shared_ptr<T> o) : storage_(std::shared_ptr<Object>(std::move(o))) {}

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
    [[nodiscard]] bool isBool() const { return std::holds_alternative<bool>(storage_); }
    [[nodiscard]] bool isInteger() const { return std::holds_alternative<std::int64_t>(storage_); }
    [[nodiscard]] bool isReal() const { return std::holds_alternative<double>(storage_); }
    // A number in Foundation's sense: booleans, integers and reals.
    [[nodiscard]] bool isNumber() const { return isBool() || isInteger() || isReal(); }
    [[nodiscard]] bool isString() const { return std::holds_alternative<std::string>(storage_); }
    [[nodiscard]] bool isDate() const { return std::holds_alternative<Date>(storage_); }
    [[nodiscard]] bool isData() const { return std::holds_alternative<Data>(storage_); }
    [[nodiscard]] bool isArray() const { return std::holds_alternative<Array>(storage_); }
    [[nodiscard]] bool isDictionary() const { return std::holds_alternative<Dictionary>(storage_); }
    [[nodiscard]] bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(storage_); }

    // Typed access without coercion: null when the value has another type.
    [[nodiscard]] const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const Array* asArray() const { return std::get_if<Array>(&storage_); }
    [[nodiscard]] Array* asArray() { return std::get_if<Array>(&storage_); }
    [[nodiscard]] const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }
    [[nodiscard]] Dictionary* asDictionary() { return std::get_if<Dictionary>(&storage_); }
    [[nodiscard]] const Data* asData() const { return std::get_if<Data>(&storage_); }
    [[nodiscard]] const Date* asDate() const { return std::get_if<Date>(&storage_); }
    [[nodiscard]] std::shared_ptr<Object> asObject() const;
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> asObjectOf() const { return std::dynamic_pointer_cast<T>(asObject()); }

    // Foundation's coercions: a string "YES"/"true"/non-zero number is true,
    // a numeric string is a number; anything else reads NO / 0.
    [[nodiscard]] bool boolValue() const;
    [[nodiscard]] std::int64_t integerValue() const;
    [[nodiscard]] double doubleValue() const;
    // Strings as they are; numbers in their shortest decimal form; others empty.
    [[nodiscard]] std::optional<std::string> stringValue() const;

    // Human-readable text in the style of the old-style property-list description.
    [[nodiscard]] std::string description() const;

    [[nodiscard]] const Storage& storage() const { return storage_; }
    bool operator==(const Value& other) const;

private:
    Storage storage_;
};

// Defined once Value is complete: clang instantiates these eagerly.
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }

} // namespace orva
