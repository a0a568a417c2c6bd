#pragma once
// A photo scaled so that its longer side is at most N pixels (never enlarged),
// decoded with shrink-on-load and encoded once, keeping the photo's EXIF.
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva {

enum class ScaleOutcome { Written, Undecodable, Unwritable };

// Writes the scaled copy atomically to `outputPath` (mode 0644: copies made
// from it take its mode), with the
// photo's EXIF and its stored orientation: the pixels are not turned.
ScaleOutcome writeScaledJpeg(const std::string& sourcePath, int maxSide, const std::string& outputPath);

} // namespace orva
