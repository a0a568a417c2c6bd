/*
 * Keeps a camera's journal as one plist in the config directory, for example camera3-intake.plist
 * for camera 3. The constructor loads the pending and kept entries. After that, every change
 * rewrites the whole file through save, which deletes the file once nothing is left. Each entry
 * pairs a source path with the size, modifiedNs and inode of a files::Signature. isKept and
 * pruneKept rebuild the signature from the entry to compare.
 */
#include "watch/IntakeJournal.h"

#include <algorithm>

#include "platform/Paths.h"
#include "platform/Plist.h"

namespace orva {

namespace fs = std::filesystem;

Dictionary journalEntryFor(const std::string& source, const Signature& signature) {
    // The signature fields are widened to long long to fit the integer Value.
    return Dictionary{{"source", Value(source)},
                      {"size", Value(static_cast<long long>(signature.size))},
                      {"modifiedNs", Value(static_cast<long long>(signature.modifiedNs))},
                      {"inode", Value(static_cast<long long>(signature.inode))}};
}

Signature signatureFrom(const Dictionary& entry) {
    return Signature{entry.get("size").integerValue(), entry.get("modifiedNs").integerValue(),
                     entry.get("inode").integerValue()};
}

IntakeJournal::IntakeJournal(int camera)
    : file_(paths::configDir() / ("camera" + std::to_string(camera) + "-intake.plist")) {
    auto stored = plist::readFile(file_);
    const Dictionary* root = stored ? stored->asDictionary() : nullptr;
    // A file that is missing, unreadable or not a dictionary leaves an empty journal.
    if (!root) return;
    if (const Dictionary* pending = root->get("pending").asDictionary()) pending_ = *pending;
    if (const Array* kept = root->get("kept").asArray()) {
        for (const auto& item : *kept)
            if (const Dictionary* entry = item.asDictionary()) kept_.push_back(*entry);
    }
}

bool IntakeJournal::setPending(std::optional<Dictionary> pending) {
    pending_ = std::move(pending);
    // The in-memory state changes even when the write fails; the result only reports the write.
    return save();
}

bool IntakeJournal::isKept(const std::string& source, const Signature& signature) const {
    return std::any_of(kept_.begin(), kept_.end(), [&](const Dictionary& entry) {
        const std::string* path = entry.get("source").asString();
        // Entries without a string source never match. A match needs the same path and an equal
        // signature.
        return path && *path == source && signatureFrom(entry) == signature;
    });
}

bool IntakeJournal::addKept(const std::string& source, const Signature& signature) {
    kept_.push_back(journalEntryFor(source, signature));
    return save();
}

void IntakeJournal::pruneKept() {
    const auto before = kept_.size();
    std::erase_if(kept_, [](const Dictionary& entry) {
        const std::string* path = entry.get("source").asString();
        // A source that no longer exists yields no signature, so its entry is dropped.
        auto now = path ? signatureOf(*path) : std::nullopt;
        return !now || !(*now == signatureFrom(entry));
    });
    // The file is rewritten only when something was removed; a failed write is ignored.
    if (kept_.size() != before) save();
}

bool IntakeJournal::save() {
    if (!pending_ && kept_.empty()) {
        std::error_code error;
        fs::remove(file_, error);
        // A file that was already absent gives no error, so this returns true.
        return !error;
    }
    Dictionary root;
    if (pending_) root.set("pending", Value(*pending_));
    // Kept is written even when it is empty, as long as a pending entry exists.
    Array kept(kept_.begin(), kept_.end());
    root.set("kept", Value(std::move(kept)));
    std::error_code error;
    // A failure here is not checked; it shows up through the atomic write's result.
    fs::create_directories(file_.parent_path(), error);
    return plist::writeFileAtomically(file_, Value(std::move(root)));
}

} // namespace orva
