#pragma once
// A small JPEG of an image for the page, made with shrink-on-load: a 24 MP photo
// is never decoded at full size to show 320 pixels.
#include <optional>
#include <string>

namespace orva {

// The image fitted inside size x size, upright, as JPEG bytes; nothing (and
// logged) when the file cannot be read as an image.
[[nodiscard]] std::optional<std::string> jpegThumbnail(const std::string& path, int size);

} // namespace orva
