#pragma once
// One station per account: a lock on a file in the state folder, held for the
// life of the process and given back by the kernel however the process ends
// (a kill included), so a restart right after a crash is never refused.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orva {

class InstanceLock {
public:
    struct Attempt {
        std::unique_ptr<InstanceLock> lock;  // held: keep it for the life of the process
        bool heldByAnother = false;          // another process has it
        std::optional<pid_t> holder;         // that process, when it said so in the file
        std::string error;                   // why no lock could be had at all
    };

    // Never blocks. The file and its folder are created when missing.
    [[nodiscard]] static Attempt acquire(const std::filesystem::path& file);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace orva
