/*
 * Converts between libplist node trees and Value. parse and readFile build a Value from XML or
 * binary bytes through fromNode, and toXml and the write functions go the other way through
 * toNode. PlistHandle owns a root node and frees it when it leaves scope; child nodes belong to
 * their parent and are never freed on their own. Writing goes through a temporary file that is
 * renamed over the target.
 */
#include "platform/Plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orva::plist {

namespace {

// Property-list dates count from 2001-01-01 UTC.
constexpr std::int64_t kAppleEpochOffset = 978307200;

struct PlistHandle {
    plist_t node = nullptr;
    ~PlistHandle() {
        if (node) plist_free(node);
    }
};

Value fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // toNode stores integers as unsigned, and this cast back to signed restores negatives: -1
        // is written as 2^64-1 and reads back as -1.
        return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        // plist_get_string_val aborts on a NUL inside the text; the text ends there,
        // as it does when libplist writes it.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return Value(text ? std::string(text, strnlen(text, length)) : std::string());
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Example: sec 0 with usec 500000 gives 978307200.5 seconds since 1970, which is the start
        // of 2001.
        auto since1970 = std::chrono::seconds(sec + kAppleEpochOffset) + std::chrono::microseconds(usec);
        return Value(Date{TimePoint(std::chrono::duration_cast<TimePoint::duration>(since1970))});
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // libplist hands over a malloc'd copy of the bytes, which is copied into Data and then
        // freed.
        Data data(bytes, bytes + length);
        std::free(bytes);
        return Value(std::move(data));
    }
    case PLIST_ARRAY: {
        Array array;
        uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) array.push_back(fromNode(plist_array_get_item(node, i)));
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Dictionary dictionary;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (true) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null key marks the end of the iteration. Each key returned is an owned copy and is
            // freed after use, while the item stays owned by the dictionary.
            if (!key) break;
            dictionary.set(key, fromNode(item));
            std::free(key);
        }
        std::free(it);
        return Value(std::move(dictionary));
    }
    default:
        return Value();
    }
}

plist_t toNode(const Value& value) {
    return std::visit(
        [](const auto& v) -> plist_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return plist_new_bool(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return plist_new_uint(static_cast<uint64_t>(v));
            } else if constexpr (std::is_same_v<T, double>) {
                return plist_new_real(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return plist_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, Date>) {
                auto micros = std::chrono::duration_cast<std::chrono::microseconds>(v.time.time_since_epoch()).count();
                auto seconds = micros / 1000000;
                auto rest = micros % 1000000;
                // This is floor division for instants before 1970. For -1.5 s, micros -1500000
                // gives seconds -1 and rest -500000, which is corrected to seconds -2 and rest
                // 500000 so the microseconds stay within 0..999999.
                if (rest < 0) {
                    rest += 1000000;
                    seconds -= 1;
                }
                return plist_new_date(static_cast<int32_t>(seconds - kAppleEpochOffset), static_cast<int32_t>(rest));
            } else if constexpr (std::is_same_v<T, Data>) {
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<T, Array>) {
                plist_t array = plist_new_array();
                for (const auto& item : v)
                    if (plist_t child = toNode(item)) plist_array_append_item(array, child);
                return array;
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                plist_t dict = plist_new_dict();
                for (const auto& [key, item] : v)
                    if (plist_t child = toNode(item)) plist_dict_set_item(dict, key.c_str(), child);
                return dict;
            } else {
                return nullptr;
            }
        },
        value.storage());
}

} // namespace

std::optional<Value> parse(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto size = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), size)) {
        // A binary list may hold keys with NUL bytes, on which libplist's readers
        // abort; as XML they show, so a binary list is read through its XML form.
        PlistHandle binary;
        plist_from_bin(bytes.data(), size, &binary.node);
        if (!binary.node) return std::nullopt;
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(binary.node, &xml, &length);
        std::string text(xml ? xml : "", xml ? length : 0);
        std::free(xml);
        // The XML text is not binary, so the recursive call takes the XML path once and stops
        // there.
        return text.empty() ? std::nullopt : parse(text);
    }
    // A NUL byte is never part of XML.
    if (bytes.find('\0') != std::string::npos) return std::nullopt;
    PlistHandle root;
    plist_from_memory(bytes.data(), size, &root.node);
    if (!root.node) return std::nullopt;
    return fromNode(root.node);
}

std::optional<Value> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream contents;
    contents << in.rdbuf();
    return parse(contents.str());
}

std::string toXml(const Value& value) {
    PlistHandle root;
    root.node = toNode(value);
    if (!root.node) return {};
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.node, &xml, &length);
    std::string text(xml ? xml : "", length);
    std::free(xml);
    return text;
}

bool writeBytesAtomically(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // The temporary name is hidden and lies beside the target, so the rename stays within one
    // filesystem. mkstemp replaces the XXXXXX with a unique suffix.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    // write may accept fewer bytes than asked. The loop carries on from where it stopped until
    // every byte is written or a call fails.
    for (std::size_t written = 0; ok && written < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) ok = false;
        else written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fsync(fd) == 0;
    // close runs whatever happened before, so the descriptor is always released, and a failed
    // close also fails the write.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    // Any failure removes the temporary file. The target stays untouched until the rename
    // succeeds.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool writeFileAtomically(const std::filesystem::path& path, const Value& value) {
    std::string xml = toXml(value);
    // An empty XML result, from a value with no property-list form, writes nothing and reports
    // failure. Files written here get the default mode 0644.
    return !xml.empty() && writeBytesAtomically(path, xml);
}

} // namespace orva::plist
