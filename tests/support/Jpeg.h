#pragma once
// Real JPEG files for tests, made with libvips.
#include <filesystem>

namespace orva::test {

// A small complete sRGB JPEG of the given size (a flat colour). Parents are created.
void writeJpeg(const std::filesystem::path& path, int width = 64, int height = 48);
// A JPEG cut off after half its bytes, as a camera still writing it leaves it.
void writeTruncatedJpeg(const std::filesystem::path& path, int width = 64, int height = 48);

} // namespace orva::test
