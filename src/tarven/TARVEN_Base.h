#pragma once
// System information for log headers and a safe temporary file.
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

class TARVEN_Base {
public:
    // { "freePages", "freeBytes", "freeMB" } of physical memory; nothing when unknown.
    [[nodiscard]] static std::optional<Dictionary> vmStats();
    // The hardware model and the machine architecture: "ThinkCentre M75q (x86_64)".
    [[nodiscard]] static std::optional<std::string> hostModelAndArch();
    // The system, memory, processors, byte order and pointer width on two lines.
    [[nodiscard]] static std::string systemVersionInfo();
    // 80 carets, "<process> starting up", then systemVersionInfo().
    [[nodiscard]] static std::string startupInfo();
    // A new empty file (mode 0600) with a unique name in $TMPDIR (else /tmp). When
    // `descriptor` is given it receives the open descriptor (-1 on failure);
    // otherwise the descriptor is closed and only the file stays.
    [[nodiscard]] static std::optional<std::string> safeTempFile(int* descriptor = nullptr);

    enum class DirectoryKind { Desktop, Documents, Caches, ApplicationSupport, Logs, Temporary };
    // The first folder of that kind for the user, whether it exists or not.
    [[nodiscard]] static std::optional<std::string> firstFoundDirectoryType(DirectoryKind kind);

    // "NAME VERSION_ID" of /etc/os-release (PRETTY_NAME when those are missing); nothing without it.
    [[nodiscard]] static std::optional<std::string> operatingSystemVersion(const std::string& osReleaseFile =
                                                                               "/etc/os-release");

protected:
    // The shared part of safeTempFile: the failure text, or nothing on success.
    static std::optional<std::string> makeTempFile(int* descriptor, std::string& path);
};

} // namespace orva
