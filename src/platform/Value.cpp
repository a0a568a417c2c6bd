/*
 * Implements Value and Dictionary. A Dictionary stores entries in an insertion-ordered vector.
 * Above kScanLimit entries it also keeps an open-addressed index of positions, probed linearly and
 * at most half full; an erase rebuilds that index. Value coerces between booleans, integers, reals
 * and numeric strings with saturation, and equality treats all numeric types as comparable. Nested
 * values are rendered as old-style property-list text.
 */
#include "platform/Value.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <sstream>

namespace orva {

std::string Object::description() const {
    char buffer[64];
    // Identifies an object only by its address.
    std::snprintf(buffer, sizeof buffer, "<Object: %p>", static_cast<const void*>(this));
    return buffer;
}

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    // A key repeated in the list keeps its first position and takes its last value.
    for (const auto& entry : entries) set(entry.first, entry.second);
}

// Scans linearly while there is no index. Otherwise it probes from hash & mask until it finds the
// key or a zero slot, and it ends because the table is never more than half full.
std::optional<std::size_t> Dictionary::position(const std::string& key) const {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return std::nullopt;
    }
    // The capacity is always a power of two, at least 16, so the mask wraps slot numbers.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string>{}(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t stored = slots_[slot];
        if (stored == 0) return std::nullopt;
        if (entries_[stored - 1].first == key) return stored - 1;
    }
}

// Linear probing to the first free slot; the entry at position must not be indexed already.
void Dictionary::indexPosition(std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string>{}(entries_[position].first) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(position + 1);
}

void Dictionary::rebuildIndex() {
    slots_.clear();
    // Eight entries or fewer: no index, and position() scans.
    if (entries_.size() <= kScanLimit) return;
    // At most half full, so probes stay short.
    std::size_t capacity = 16;
    while (capacity < entries_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) indexPosition(i);
}

const Value* Dictionary::find(const std::string& key) const {
    auto at = position(key);
    return at ? &entries_[*at].second : nullptr;
}

Value* Dictionary::find(const std::string& key) {
    auto at = position(key);
    return at ? &entries_[*at].second : nullptr;
}

const Value& Dictionary::get(const std::string& key) const {
    // A shared static, so the reference returned for a missing key stays valid.
    static const Value nothing;
    const Value* found = find(key);
    return found ? *found : nothing;
}

void Dictionary::set(const std::string& key, Value value) {
    // An existing key keeps its position and only its value changes.
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(key, std::move(value));
    // While slots_ is empty every insert calls rebuildIndex, which returns early up to 8 entries.
    // The 9th entry builds 32 slots, entries 10 to 16 are indexed one by one, and the 17th (34 >
    // 32) rebuilds to 64.
    if (entries_.size() * 2 > slots_.size()) rebuildIndex();
    else indexPosition(entries_.size() - 1);
}

bool Dictionary::erase(const std::string& key) {
    auto at = position(key);
    if (!at) return false;
    // Positions after the erased entry shift down: the index is rebuilt (erasing is rare).
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*at));
    rebuildIndex();
    return true;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_) result.push_back(entry.first);
    return result;
}

bool Dictionary::operator==(const Dictionary& other) const {
    // Keys are unique and the sizes are equal, so checking each of our keys one way covers both
    // dictionaries.
    if (size() != other.size()) return false;
    for (const auto& [key, value] : entries_) {
        const Value* theirs = other.find(key);
        if (!theirs || !(*theirs == value)) return false;
    }
    return true;
}

std::shared_ptr<Object> Value::asObject() const {
    if (auto p = std::get_if<std::shared_ptr<Object>>(&storage_)) return *p;
    // A non-object value gives an empty pointer.
    return nullptr;
}

namespace {

// The nearest integer: a number out of range (or none at all) from a damaged file
// must not become an arbitrary one.
std::int64_t saturatedInteger(double value) {
    // NaN reads 0. The double 9223372036854775807.0 is exactly 2^63, so anything at or beyond the
    // limits clamps, e.g. 1e19 gives INT64_MAX. Other values truncate toward zero: 2.9 gives 2,
    // -2.9 gives -2.
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

std::optional<double> parseNumber(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n') ++begin;
    if (*begin == '\0') return std::nullopt;
    char* end = nullptr;
    double number = std::strtod(begin, &end);
    // strtod takes a leading number and ignores the rest, so "12abc" gives 12, while "abc" and
    // blank text give nullopt.
    if (end == begin) return std::nullopt;
    return number;
}

bool stringIsTrue(const std::string& text) {
    // Foundation: "YES"/"Y"/"true"/"T" in any case, or a string whose leading number is not zero.
    std::string trimmed = text;
    trimmed.erase(0, trimmed.find_first_not_of(" \t\n"));
    if (trimmed.empty()) return false;
    char first = static_cast<char>(std::toupper(static_cast<unsigned char>(trimmed[0])));
    // Only the first character is checked, in any case: "yes" and "True" are true. Failing that,
    // the leading number decides: "0.0" and "no" are false, "2x" is true.
    if (first == 'Y' || first == 'T') return true;
    auto number = parseNumber(trimmed);
    return number && *number != 0;
}

std::string formatReal(double number) {
    // A finite whole number under 1e15 prints without a fraction (3.0 gives "3"). Others use
    // %.15g: 0.1 gives "0.1", 1e20 gives "1e+20".
    if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15) {
        return std::to_string(static_cast<long long>(number));
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", number);
    return buffer;
}

std::string quoteIfNeeded(const std::string& text) {
    // Text is plain only when non-empty and made of alphanumerics, _ . / - or bytes of 0x80 and
    // up. So an empty string prints as "", and "a b" prints quoted, with quotes and backslashes
    // escaped and newlines written as \n.
    bool plain = !text.empty();
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '-' || c >= 0x80)) plain = false;
    if (plain) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

void describe(const Value& value, std::ostringstream& out, int depth) {
    // Four spaces per level: indent closes the bracket, inner prefixes items one level deeper.
    const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
    const std::string inner(static_cast<std::size_t>(depth + 1) * 4, ' ');
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out << "(null)";
            } else if constexpr (std::is_same_v<T, bool>) {
                // Booleans print as 1 or 0, as in the old-style form.
                out << (v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out << v;
            } else if constexpr (std::is_same_v<T, double>) {
                out << formatReal(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out << quoteIfNeeded(v);
            } else if constexpr (std::is_same_v<T, Date>) {
                std::time_t seconds = std::chrono::system_clock::to_time_t(v.time);
                std::tm parts{};
                // Rendered in UTC, matching the fixed +0000 suffix.
                gmtime_r(&seconds, &parts);
                out << std::put_time(&parts, "%Y-%m-%d %H:%M:%S +0000");
            } else if constexpr (std::is_same_v<T, Data>) {
                // Only the byte count is shown, never the contents.
                out << '{' << "length = " << v.size() << '}';
            } else if constexpr (std::is_same_v<T, Array>) {
                out << "(\n";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    out << inner;
                    describe(v[i], out, depth + 1);
                    out << (i + 1 < v.size() ? ",\n" : "\n");
                }
                out << indent << ')';
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                out << "{\n";
                for (const auto& [key, item] : v) {
                    out << inner << quoteIfNeeded(key) << " = ";
                    describe(item, out, depth + 1);
                    out << ";\n";
                }
                out << indent << '}';
            } else {
                // An empty object pointer prints as (null).
                out << (v ? v->description() : std::string("(null)"));
            }
        },
        value.storage());
}

} // namespace

bool Value::boolValue() const {
    if (auto b = std::get_if<bool>(&storage_)) return *b;
    if (auto i = std::get_if<std::int64_t>(&storage_)) return *i != 0;
    if (auto d = std::get_if<double>(&storage_)) return *d != 0;
    if (auto s = std::get_if<std::string>(&storage_)) return stringIsTrue(*s);
    // Null, Date, Data, Array, Dictionary and Object values all read false.
    return false;
}

std::int64_t Value::integerValue() const {
    if (auto b = std::get_if<bool>(&storage_)) return *b ? 1 : 0;
    if (auto i = std::get_if<std::int64_t>(&storage_)) return *i;
    // Reals and numeric strings go through saturatedInteger; other types read 0.
    if (auto d = std::get_if<double>(&storage_)) return saturatedInteger(*d);
    if (auto s = std::get_if<std::string>(&storage_)) {
        auto number = parseNumber(*s);
        return number ? saturatedInteger(*number) : 0;
    }
    return 0;
}

double Value::doubleValue() const {
    if (auto b = std::get_if<bool>(&storage_)) return *b ? 1.0 : 0.0;
    if (auto i = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&storage_)) return *d;
    if (auto s = std::get_if<std::string>(&storage_)) return parseNumber(*s).value_or(0.0);
    return 0.0;
}

std::optional<std::string> Value::stringValue() const {
    if (auto s = std::get_if<std::string>(&storage_)) return *s;
    // Booleans give "1" or "0" and reals use formatReal; non-scalar types give nullopt.
    if (auto b = std::get_if<bool>(&storage_)) return std::string(*b ? "1" : "0");
    if (auto i = std::get_if<std::int64_t>(&storage_)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&storage_)) return formatReal(*d);
    return std::nullopt;
}

std::string Value::description() const {
    std::ostringstream out;
    describe(*this, out, 0);
    return out.str();
}

bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        // If either side is a real, both compare as doubles, so 1 equals 1.0 and true equals 1.
        // Integers alone compare exactly, so large values are not rounded.
        if (isReal() || other.isReal()) return doubleValue() == other.doubleValue();
        return integerValue() == other.integerValue();
    }
    // Otherwise types must match: the string "1" never equals the integer 1.
    if (storage_.index() != other.storage_.index()) return false;
    // Objects are equal only when both point at the same instance.
    if (isObject()) return asObject() == other.asObject();
    return storage_ == other.storage_;
}

} // namespace orva
