#pragma once
// Each camera's next number, kept in a small file of its own beside the intake
// journal. A preferences file that is lost, set aside as corrupt or given an
// absurd value by hand never sends a camera back to names the day already used.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/Value.h"

namespace orva {

class CameraCounter {
public:
    // Beyond this a number stored as a real loses whole units.
    static constexpr std::int64_t kLargest = std::int64_t{1} << 53;

    explicit CameraCounter(int camera);

    // The value as a counter: a whole number from 0 to 2^53, stored as an integer,
    // a real or a text of digits. Nothing for anything else (negative, too large,
    // a fraction, not a number).
    [[nodiscard]] static std::optional<std::int64_t> saneValue(const Value& value);

    // The recorded next number; nothing when there is no readable record.
    [[nodiscard]] std::optional<std::int64_t> recorded() const;
    // Keeps the next number (written only when it changed).
    bool record(std::int64_t next);

    // The number to go on with, given the preference's value: the higher of a sane
    // preference and the record. An absurd preference is logged and replaced by
    // the record (0 when there is none).
    [[nodiscard]] std::int64_t reconcile(const Value& preference) const;

private:
    int camera_;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::optional<std::int64_t> lastWritten_;
};

} // namespace orva
