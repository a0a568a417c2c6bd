#pragma once
// The camera intake's journal, one small file per camera beside the preferences:
// the delivery in flight, so a sweep after a kill can finish it, and the sources
// that were delivered but could not be removed from the camera folder (a
// read-only card), so they are not taken again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Value.h"

namespace orva {

// What a source file was when it was copied: a different file under the same
// name (a camera reusing DSC_0001.JPG) is a new photo.
using files::Signature;
using files::signatureOf;
// A journal entry: the source path with its signature.
[[nodiscard]] Dictionary journalEntryFor(const std::string& source, const Signature& signature);
[[nodiscard]] Signature signatureFrom(const Dictionary& entry);

class IntakeJournal {
public:
    explicit IntakeJournal(int camera);

    // The delivery in flight (at most one: sweeps of one camera never overlap).
    [[nodiscard]] const std::optional<Dictionary>& pending() const { return pending_; }
    // Stored before the answer comes back; false when it could not be written.
    bool setPending(std::optional<Dictionary> pending);

    [[nodiscard]] bool isKept(const std::string& source, const Signature& signature) const;
    bool addKept(const std::string& source, const Signature& signature);
    // Forgets kept sources that are gone or have changed since.
    void pruneKept();

private:
    bool save();

    std::filesystem::path file_;
    std::optional<Dictionary> pending_;
    std::vector<Dictionary> kept_;
};

} // namespace orva
