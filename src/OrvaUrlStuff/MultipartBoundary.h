#pragma once
// Choosing the boundary of a multipart body. The servers know the fixed one, so
// it stays unless a part's bytes hold it: a part that held it could be read as
// ending there, with the rest taken for parts of the sender's choosing.
#include <functional>
#include <optional>
#include <string>

namespace orva::MultipartBoundary {

// Whether the bytes that will go into a body hold the text.
using ContentHolds = std::function<bool(const std::string& text)>;

// The fixed boundary, or, when the contents hold it, the fixed boundary with a
// random suffix that they do not hold.
[[nodiscard]] std::string notIn(const ContentHolds& contentHolds);
// Whether the file's bytes hold the text; read in blocks, never whole. A file
// that cannot be read holds nothing (sending it fails on its own).
[[nodiscard]] bool fileHolds(const std::string& path, const std::string& text);
// The file at the path as a content that the boundary must avoid; nothing without a path.
[[nodiscard]] ContentHolds fileContent(const std::optional<std::string>& path);

} // namespace orva::MultipartBoundary
