#pragma once
// File operations that never lose a photo: a copy is never seen half-written and
// never replaces anything; a move never replaces an existing file. Errors come
// back as std::error_code with the POSIX value (EEXIST keeps its meaning).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/Value.h"

namespace orva::files {

// What a regular file is at one moment: the same name holding another file (a
// camera reusing DSC_0001.JPG), or the same file written again, differs here.
struct Signature {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t inode = 0;
    bool operator==(const Signature&) const = default;
};
// Follows a symbolic link; nothing when the path is not a regular file.
[[nodiscard]] std::optional<Signature> signatureOf(const std::string& path);

// Copies a regular file's data, permission bits and modification date to `to`.
// The data goes into an unnamed (or hidden) temporary file in the destination
// folder, is flushed to disk, and only then linked in under its name, so a reader
// sees either no file or the whole copy. When `to` exists: EEXIST, and it stays as it was.
// A source that changes while it is copied (or is no longer `expected`) gives
// EAGAIN and no copy: a copy is always of one whole version of the file.
[[nodiscard]] std::error_code copyFile(const std::string& from, const std::string& to,
                                       const std::optional<Signature>& expected = std::nullopt);

// The same copy, put in place over an existing regular file `to` in one rename:
// a reader finds the old copy or the new one, never none and never half.
[[nodiscard]] std::error_code replaceFile(const std::string& from, const std::string& to,
                                          const std::optional<Signature>& expected = std::nullopt);

// Renames `from` to `to` without ever replacing an existing `to` (EEXIST). Across
// file systems a regular file is copied as above, the copy compared with the
// source byte for byte, and only then the source removed.
[[nodiscard]] std::error_code moveFile(const std::string& from, const std::string& to);

// True when both files hold the same bytes; an error when either cannot be read.
[[nodiscard]] bool sameContents(const std::string& a, const std::string& b, std::error_code& error);

struct FileDates {
    TimePoint modification;
    // The birth date where the file system keeps one, else the modification date.
    TimePoint creation;
    bool hasBirthDate = false;
    // The last change of data or status, stamped by the kernel (this machine's
    // clock on a local disk, whatever date a copier set as the modification date).
    TimePoint change;
    std::uintmax_t size = 0;
    bool isDirectory = false;
    bool isRegularFile = false;
};
// Follows symbolic links. Nothing when the file cannot be reached.
[[nodiscard]] std::optional<FileDates> fileDates(const std::string& path);
[[nodiscard]] std::optional<TimePoint> creationDate(const std::string& path);
[[nodiscard]] std::optional<TimePoint> modificationDate(const std::string& path);

// Following links, as the file manager's "exists / is directory" question does.
[[nodiscard]] bool exists(const std::string& path);
[[nodiscard]] bool isDirectory(const std::string& path);
[[nodiscard]] bool isRegularFile(const std::string& path);

// The user's freedesktop.org Trash: $XDG_DATA_HOME/Trash (default ~/.local/share/Trash).
[[nodiscard]] std::filesystem::path userTrashDir();

// Moves a file or folder into the user's Trash: files/NAME plus info/NAME.trashinfo
// with its original path and deletion date (local time). When NAME is taken there,
// a blank and the deletion time "%Y%m%d_%H%M%S" are appended to the whole name.
// `trashedAs` receives the path inside files/.
[[nodiscard]] std::error_code moveToTrash(const std::string& path, TimePoint now, std::string* trashedAs = nullptr);

} // namespace orva::files
