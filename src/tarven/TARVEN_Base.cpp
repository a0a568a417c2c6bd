/*
 * Collects host facts for a startup log header and creates uniquely named temporary files.
 * systemVersionInfo puts together the os-release name from operatingSystemVersion, the kernel from
 * uname, physical memory from sysconf, free memory from vmStats and the model from
 * hostModelAndArch into one formatted string, and startupInfo puts a caret rule and the process
 * name in front of it. safeTempFile calls makeTempFile, logs its failure text and returns only a
 * path. firstFoundDirectoryType maps each kind to a path helper or to an XDG variable. The calls
 * keep no shared state.
 */
#include "tarven/TARVEN_Base.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace orva {

namespace {

// Only the first line is read, and a missing or unreadable file gives an empty string. Callers
// take that empty string to mean that nothing was found.
std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // Device-tree strings end in a NUL byte.
    while (!line.empty() && (line.back() == '\0' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// Strips one matching pair of quotes, so "\"Ubuntu\"" becomes "Ubuntu". A single quote, or a
// mismatched pair such as 'x", stays as it is.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// An unset or relative value falls back to the home folder plus `fallback`. With XDG_CACHE_HOME
// unset, the result is "<home>/.cache".
std::string xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    return (paths::home() / fallback).string();
}

} // namespace

std::optional<Dictionary> TARVEN_Base::vmStats() {
    long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports an error as a non-positive size, and 4096 stands in so the byte count can
    // still be worked out.
    if (pageSize <= 0) pageSize = 4096;
    long freePages = ::sysconf(_SC_AVPHYS_PAGES);
    // A negative result means sysconf cannot report available pages, so no statistics are
    // returned.
    if (freePages < 0) return std::nullopt;
    const auto pages = static_cast<std::uint32_t>(freePages);
    // The product is taken in 64 bits. For example, 262144 pages times 4096 is 1073741824 bytes,
    // which shifts to 1024 MB.
    const std::int64_t bytes = static_cast<std::int64_t>(pages) * pageSize;
    return Dictionary{{"freePages", static_cast<long long>(pages)},
                      {"freeBytes", static_cast<long long>(bytes)},
                      {"freeMB", static_cast<long long>(bytes >> 20)}};
}

std::optional<std::string> TARVEN_Base::hostModelAndArch() {
    // The DMI product name is tried first, then the device-tree model, then a fixed text. Only a
    // uname failure gives nothing.
    std::string model = firstLineOf("/sys/devices/virtual/dmi/id/product_name");
    if (model.empty()) model = firstLineOf("/proc/device-tree/model");
    if (model.empty()) model = "unknown model";
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    return model + " (" + names.machine + ")";
}

std::optional<std::string> TARVEN_Base::operatingSystemVersion(const std::string& osReleaseFile) {
    std::ifstream in(osReleaseFile);
    if (!in) return std::nullopt;
    std::string line, name, version, pretty;
    while (std::getline(in, line)) {
        auto equals = line.find('=');
        // Lines without "=" are skipped. A key that appears twice keeps its last value.
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::string value = unquoted(line.substr(equals + 1));
        if (key == "NAME") name = value;
        if (key == "VERSION_ID") version = value;
        if (key == "PRETTY_NAME") pretty = value;
    }
    // NAME="Fedora Linux" with VERSION_ID=40 gives "Fedora Linux 40". Without both of these keys,
    // PRETTY_NAME wins over NAME alone.
    if (!name.empty() && !version.empty()) return name + " " + version;
    if (!pretty.empty()) return pretty;
    if (!name.empty()) return name;
    return std::nullopt;
}

std::string TARVEN_Base::systemVersionInfo() {
    utsname names{};
    std::string kernel = ::uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : "Linux";
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // The value is 0 when sysconf cannot report the page count or the page size.
    const unsigned long long physicalMB =
        pages > 0 && pageSize > 0 ? (static_cast<unsigned long long>(pages) * pageSize) >> 20 : 0;
    long long freeMB = 0;
    // Free memory shows as 0 when vmStats has no answer.
    if (auto stats = vmStats()) freeMB = stats->get("freeMB").integerValue();
    const char* byteOrder = std::endian::native == std::endian::little ? "LittleEndian"
                            : std::endian::native == std::endian::big  ? "BigEndian"
                                                                       : "Unknown";
    char buffer[512];
    // snprintf cuts text longer than the 512-byte buffer instead of writing past it.
    std::snprintf(buffer, sizeof buffer, "%s (%s);\n%lluMB (%lldMB free); %u CPU; %s (%d-bit); %s",
                  operatingSystemVersion().value_or("unknown system").c_str(), kernel.c_str(), physicalMB, freeMB,
                  std::thread::hardware_concurrency(), byteOrder, static_cast<int>(sizeof(void*) * 8),
                  hostModelAndArch().value_or("").c_str());
    return buffer;
}

std::string TARVEN_Base::startupInfo() {
    return std::string(80, '^') + "\n" + program_invocation_short_name + " starting up\n" + systemVersionInfo();
}

std::optional<std::string> TARVEN_Base::makeTempFile(int* descriptor, std::string& path) {
    const char* folder = std::getenv("TMPDIR");
    // TMPDIR counts only when it is set and non-empty. Trailing slashes are trimmed but a lone "/"
    // stays, so "/var/tmp//" gives "/var/tmp/XXXXXXXXXXXXXXXX".
    std::string base = folder && *folder ? folder : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    path = base + "/XXXXXXXXXXXXXXXX";
    // mkostemp replaces the X's in place, so it needs a writable, NUL-terminated copy. `path`
    // still holds the template, and that template is what the failure text shows.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // O_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before snprintf and strerror can change it.
        const int error = errno;
        if (descriptor) *descriptor = -1;
        char text[512];
        std::snprintf(text, sizeof text, "ERROR: failed to create temporary file %s (Error %d: %s)", path.c_str(),
                      error, std::strerror(error));
        return std::string(text);
    }
    // Only on success does `path` take the generated name.
    path.assign(name.data());
    if (descriptor) {
        *descriptor = fd;
    } else {
        ::close(fd);
    }
    return std::nullopt;
}

std::optional<std::string> TARVEN_Base::safeTempFile(int* descriptor) {
    std::string path;
    // makeTempFile returns failure text, which is logged here. The caller sees no path.
    if (auto failure = makeTempFile(descriptor, path)) {
        platformLogLine(*failure);
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> TARVEN_Base::firstFoundDirectoryType(DirectoryKind kind) {
    switch (kind) {
    case DirectoryKind::Desktop:
        return paths::desktopDir().string();
    case DirectoryKind::Documents:
        return paths::documentsDir().string();
    case DirectoryKind::Caches:
        return xdgFolder("XDG_CACHE_HOME", ".cache");
    case DirectoryKind::ApplicationSupport:
        return xdgFolder("XDG_DATA_HOME", ".local/share");
    case DirectoryKind::Logs:
        return paths::logsDir().string();
    case DirectoryKind::Temporary:
        return paths::privateTempDir().string();
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

} // namespace orva
