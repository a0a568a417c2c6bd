#include "platform/Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/Paths.h"

namespace orva::files {

namespace fs = std::filesystem;

namespace {

std::error_code posixError(int code) { return {code, std::generic_category()}; }
std::error_code lastError() { return posixError(errno); }

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Removes a named temporary file unless it was handed over.
struct TempName {
    std::string path;
    ~TempName() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

std::string parentOf(const std::string& path) {
    std::string parent = fs::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

TimePoint toTimePoint(const struct statx_timestamp& stamp) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                     std::chrono::nanoseconds(stamp.tv_nsec)));
}

bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

std::error_code copyData(int from, int to, off_t size) {
    // In-kernel copy first; plain read/write where the file systems cannot do it.
    off_t remaining = size;
    while (remaining > 0) {
        ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(remaining), 0);
        if (copied < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) break;
            return lastError();
        }
        if (copied == 0) break; // the file got shorter meanwhile: take what is there
        remaining -= copied;
    }
    // Whatever the kernel did not copy (or a file that grew meanwhile): read and write the rest.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (got == 0) break;
        if (!writeAll(to, buffer.data(), static_cast<std::size_t>(got))) return lastError();
    }
    return {};
}

Signature signatureFrom(const struct stat& info) {
    return Signature{static_cast<std::int64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(info.st_ino)};
}

// Gives the temporary file the source's data, permission bits and dates, then flushes it.
std::error_code fillTemp(int source, const struct stat& info, int temp) {
    if (auto error = copyData(source, temp, info.st_size)) return error;
    // Written to while it was read (a slow writer, a network copy): this copy
    // mixes two versions and is not kept.
    struct stat after {};
    if (::fstat(source, &after) != 0) return lastError();
    if (!(signatureFrom(after) == signatureFrom(info))) return posixError(EAGAIN);
    if (::fchmod(temp, info.st_mode & 07777) != 0) return lastError();
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(temp, times) != 0) return lastError();
    if (::fsync(temp) != 0) return lastError();
    return {};
}

void syncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

// Puts the named temporary file in place under `to` without replacing anything.
std::error_code placeNamedTemp(const std::string& temp, const std::string& to) {
    if (::link(temp.c_str(), to.c_str()) == 0) return {};
    const int linkError = errno;
    if (linkError == EEXIST) return posixError(EEXIST);
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS && linkError != EMLINK) {
        return posixError(linkError);
    }
    // No hard links here (FAT, some network shares): an exclusive rename instead.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return lastError();
    // Last resort where the file system offers no exclusive way: a check just before the rename.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) return posixError(EEXIST);
    if (::rename(temp.c_str(), to.c_str()) != 0) return lastError();
    return {};
}

std::error_code copyThroughNamedTemp(int source, const struct stat& info, const std::string& to,
                                     bool replace = false) {
    const std::string folder = parentOf(to);
    // Hidden, so that folder scans (which skip dot files) never take a half copy.
    std::string pattern = folder + "/." + fs::path(to).filename().string() + ".orva-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd temp(::mkostemp(name.data(), O_CLOEXEC));
    if (!temp.valid()) return lastError();
    TempName cleanup{name.data()};
    if (auto error = fillTemp(source, info, temp.get())) return error;
    if (replace) {
        if (::rename(cleanup.path.c_str(), to.c_str()) != 0) return lastError();
    } else if (auto error = placeNamedTemp(cleanup.path, to)) {
        return error;
    }
    // After a link both names point at the copy; after a rename the unlink finds nothing.
    ::unlink(cleanup.path.c_str());
    cleanup.path.clear();
    syncFolder(folder);
    return {};
}

} // namespace

std::optional<Signature> signatureOf(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return signatureFrom(info);
}

namespace {

// Opens a regular file to copy from; `info` receives its status.
std::error_code openSource(const std::string& from, const std::optional<Signature>& expected, Fd& source,
                           struct stat& info) {
    // Non-blocking so that a FIFO never hangs the open; it is refused below anyway.
    source.reset(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!source.valid()) return lastError();
    if (::fstat(source.get(), &info) != 0) return lastError();
    if (S_ISDIR(info.st_mode)) return posixError(EISDIR);
    if (!S_ISREG(info.st_mode)) return posixError(EINVAL);
    if (expected && !(signatureFrom(info) == *expected)) return posixError(EAGAIN);
    ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);
    return {};
}

} // namespace

std::error_code copyFile(const std::string& from, const std::string& to, const std::optional<Signature>& expected) {
    if (from.empty() || to.empty()) return posixError(EINVAL);
    Fd source;
    struct stat info {};
    if (auto error = openSource(from, expected, source, info)) return error;

    // Refuse early when the name is taken; the link below refuses again if it gets taken meanwhile.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) return posixError(EEXIST);

    const std::string folder = parentOf(to);
    Fd temp(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!temp.valid()) {
        // No unnamed temporary files on this file system: a hidden named one.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return copyThroughNamedTemp(source.get(), info, to);
        }
        return lastError();
    }
    if (auto error = fillTemp(source.get(), info, temp.get())) return error;
    const std::string procPath = "/proc/self/fd/" + std::to_string(temp.get());
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int linkError = errno;
        if (linkError == EEXIST) return posixError(EEXIST);
        if (::linkat(temp.get(), "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) != 0) {
            if (errno == EEXIST) return posixError(EEXIST);
            // The unnamed file cannot be given a name here: start over with a named one.
            if (::lseek(source.get(), 0, SEEK_SET) != 0) return lastError();
            return copyThroughNamedTemp(source.get(), info, to);
        }
    }
    syncFolder(folder);
    return {};
}

std::error_code replaceFile(const std::string& from, const std::string& to, const std::optional<Signature>& expected) {
    if (from.empty() || to.empty()) return posixError(EINVAL);
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return posixError(EEXIST);
    Fd source;
    struct stat info {};
    if (auto error = openSource(from, expected, source, info)) return error;
    return copyThroughNamedTemp(source.get(), info, to, true);
}

bool sameContents(const std::string& a, const std::string& b, std::error_code& error) {
    error.clear();
    Fd first(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    if (!first.valid()) {
        error = lastError();
        return false;
    }
    Fd second(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!second.valid()) {
        error = lastError();
        return false;
    }
    struct stat infoA {}, infoB {};
    if (::fstat(first.get(), &infoA) != 0 || ::fstat(second.get(), &infoB) != 0) {
        error = lastError();
        return false;
    }
    if (infoA.st_size != infoB.st_size) return false;
    std::vector<char> bufferA(1 << 16), bufferB(1 << 16);
    auto readFull = [](int fd, std::vector<char>& buffer) -> ssize_t {
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        return static_cast<ssize_t>(filled);
    };
    for (;;) {
        ssize_t gotA = readFull(first.get(), bufferA);
        ssize_t gotB = readFull(second.get(), bufferB);
        if (gotA < 0 || gotB < 0) {
            error = lastError();
            return false;
        }
        if (gotA != gotB) return false;
        if (gotA == 0) return true;
        if (std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(gotA)) != 0) return false;
    }
}

namespace {

std::error_code moveAcrossDevices(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return lastError();
    // Only single files travel between file systems; a folder or link stays where it is.
    if (!S_ISREG(info.st_mode)) return posixError(EXDEV);
    if (auto error = copyFile(from, to)) return error;
    std::error_code readError;
    if (!sameContents(from, to, readError)) {
        ::unlink(to.c_str());
        return readError ? readError : posixError(EIO);
    }
    if (::unlink(from.c_str()) != 0) {
        // The source stays; so must nothing else: one file, one place.
        std::error_code error = lastError();
        ::unlink(to.c_str());
        return error;
    }
    return {};
}

} // namespace

std::error_code moveFile(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return posixError(EINVAL);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int renameError = errno;
    if (renameError == EXDEV) return moveAcrossDevices(from, to);
    if (renameError != EINVAL && renameError != ENOSYS && renameError != EOPNOTSUPP) return posixError(renameError);
    // The file system cannot rename exclusively: link and unlink for files, check-then-rename otherwise.
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return lastError();
    if (S_ISREG(info.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) return posixError(EEXIST);
    if (::lstat(to.c_str(), &info) == 0) return posixError(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
    return {};
}

std::optional<FileDates> fileDates(const std::string& path) {
    struct statx info {};
    if (path.empty() ||
        ::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        return std::nullopt;
    }
    FileDates dates;
    dates.modification = toTimePoint(info.stx_mtime);
    // Where no birth date is kept (or it reads as the epoch), the modification date stands in.
    dates.hasBirthDate = (info.stx_mask & STATX_BTIME) != 0 && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0);
    dates.creation = dates.hasBirthDate ? toTimePoint(info.stx_btime) : dates.modification;
    dates.change = toTimePoint(info.stx_ctime);
    dates.size = info.stx_size;
    dates.isDirectory = S_ISDIR(info.stx_mode);
    dates.isRegularFile = S_ISREG(info.stx_mode);
    return dates;
}

std::optional<TimePoint> creationDate(const std::string& path) {
    auto dates = fileDates(path);
    if (!dates) return std::nullopt;
    return dates->creation;
}

std::optional<TimePoint> modificationDate(const std::string& path) {
    auto dates = fileDates(path);
    if (!dates) return std::nullopt;
    return dates->modification;
}

bool exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

fs::path userTrashDir() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::path base = dataHome && dataHome[0] == '/' ? fs::path(dataHome) : paths::home() / ".local" / "share";
    return base / "Trash";
}

namespace {

// Path= of a .trashinfo: the absolute path, percent-escaped as in a URL.
std::string escapeTrashPath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string localStamp(TimePoint when, const char* format) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

bool makeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return false;
    ::chmod(folder.c_str(), 0700);
    return fs::is_directory(folder, error);
}

// Reserves NAME in info/ by creating NAME.trashinfo exclusively, as the Trash's
// rules ask, so two programs trashing at once never pick the same name.
std::optional<std::string> reserveTrashName(const fs::path& trash, const std::string& wanted,
                                            const std::string& originalPath, TimePoint now) {
    const std::string body = "[Trash Info]\nPath=" + escapeTrashPath(originalPath) +
                             "\nDeletionDate=" + localStamp(now, "%Y-%m-%dT%H:%M:%S") + "\n";
    const std::string stamped = wanted + " " + localStamp(now, "%Y%m%d_%H%M%S");
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = attempt == 0 ? wanted : attempt == 1 ? stamped : stamped + " " + std::to_string(attempt);
        struct stat existing {};
        if (::lstat((trash / "files" / name).c_str(), &existing) == 0) continue;
        const fs::path info = trash / "info" / (name + ".trashinfo");
        Fd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        if (!writeAll(fd.get(), body.data(), body.size())) {
            fd.reset();
            ::unlink(info.c_str());
            return std::nullopt;
        }
        return name;
    }
    return std::nullopt;
}

} // namespace

std::error_code moveToTrash(const std::string& path, TimePoint now, std::string* trashedAs) {
    struct stat info {};
    if (path.empty()) return posixError(EINVAL);
    if (::lstat(path.c_str(), &info) != 0) return lastError();
    std::error_code error;
    std::string absolute = fs::absolute(path, error).lexically_normal().string();
    if (error) return error;
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    const fs::path trash = userTrashDir();
    if (!makeFolder(trash / "files") || !makeFolder(trash / "info")) return posixError(EACCES);
    const std::string name = fs::path(absolute).filename().string();
    auto reserved = reserveTrashName(trash, name, absolute, now);
    if (!reserved) return posixError(EEXIST);
    const std::string destination = (trash / "files" / *reserved).string();
    if (auto moveError = moveFile(absolute, destination)) {
        ::unlink((trash / "info" / (*reserved + ".trashinfo")).c_str());
        return moveError;
    }
    if (trashedAs) *trashedAs = destination;
    return {};
}

} // namespace orva::files
