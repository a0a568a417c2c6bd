#include "support/Jpeg.h"

#include <vips/vips8>

#include <mutex>
#include <stdexcept>

#include "support/Sandbox.h"

namespace orva::test {

namespace fs = std::filesystem;

namespace {
void initVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("orva-tests") != 0) throw std::runtime_error("vips could not start");
    });
}
} // namespace

void writeJpeg(const fs::path& path, int width, int height) {
    initVips();
    fs::create_directories(path.parent_path());
    // black() is multiband; a real photo is sRGB.
    vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3));
    image = (image + std::vector<double>{180, 120, 60})
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 85));
}

void writeTruncatedJpeg(const fs::path& path, int width, int height) {
    writeJpeg(path, width, height);
    std::string bytes = readFile(path);
    fs::resize_file(path, bytes.size() / 2);
}

} // namespace orva::test
