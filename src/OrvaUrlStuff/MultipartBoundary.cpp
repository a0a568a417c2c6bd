/*
 * Picks a multipart boundary that the body's contents do not hold, and scans a file for a text
 * without loading it whole. notIn starts from the fixed boundary and, while the predicate finds
 * the candidate, tries the fixed boundary plus a fresh 16-character random suffix. fileContent
 * turns a path into such a predicate that calls fileHolds for each candidate, so every retry reads
 * the file again from its start.
 */
#include "OrvaUrlStuff/MultipartBoundary.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <vector>

#include "OrvaUrlStuff/OrvaAdditions.h"
#include "platform/Log.h"

namespace orva::MultipartBoundary {

namespace {

std::string randomSuffix() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // One generator per thread, seeded once from the random device, so threads share no generator
    // state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // sizeof counts the 62 characters plus the terminating null, giving 63; the last index is
    // therefore 61, and the null is never picked.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string suffix(16, ' ');
    for (char& c : suffix) c = kAlphabet[pick(generator)];
    return suffix;
}

} // namespace

std::string notIn(const ContentHolds& contentHolds) {
    const std::string fixed = OrvaAdditions::getBoundaryString();
    std::string boundary = fixed;
    while (contentHolds(boundary)) boundary = fixed + randomSuffix();
    // The log appears only when a suffix was needed; with the fixed boundary nothing is logged.
    if (boundary != fixed) {
        platformLog("MultipartBoundary: the body's contents hold the boundary [%s]; this body uses [%s]", fixed.c_str(),
                    boundary.c_str());
    }
    return boundary;
}

bool fileHolds(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    // An empty text returns false before the loop, where text.size() - 1 would otherwise wrap
    // around.
    if (!in || text.empty()) return false;
    std::vector<char> block(1 << 16);
    // The end of the previous block stays in front, so a text split between two blocks is found.
    std::string window;
    // The last read is usually short and sets the fail state, but gcount() still reports its
    // bytes, so the final partial block is searched too.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        window.append(block.data(), static_cast<std::size_t>(in.gcount()));
        if (window.find(text) != std::string::npos) return true;
        // Keeps only the last text.size() - 1 bytes. With a 17-byte text, 16 bytes carry over into
        // the next block, which is enough for a match split across blocks and one byte short of a
        // match already checked.
        window.erase(0, window.size() - std::min(window.size(), text.size() - 1));
    }
    return false;
}

ContentHolds fileContent(const std::optional<std::string>& path) {
    if (!path) return {};
    // The lambda keeps its own copy of the path, so the predicate stays valid after the caller's
    // optional is gone.
    return [file = *path](const std::string& text) { return fileHolds(file, text); };
}

} // namespace orva::MultipartBoundary
