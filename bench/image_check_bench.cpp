// How long the whole-file check of a camera photo takes, against a full-size
// decode of the same file (the baseline), on a 24-megapixel JPEG made here.
//
//   build/bench/orva_bench_image_check [runs]
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "BestOf.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Vips.h"

using orva::bench::bestOf;

namespace {

namespace fs = std::filesystem;

// Noise compresses like a detailed photo: about 12 MB at 6000 x 4000.
fs::path makePhoto(const fs::path& folder) {
    const fs::path file = folder / "bench-24mp.jpg";
    auto noise = vips::VImage::gaussnoise(6000, 4000, vips::VImage::option()->set("sigma", 20.0));
    auto rgb = noise.bandjoin({noise, noise}).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    rgb.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 92));
    return file;
}


} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!orva::ensureVipsStarted()) return 1;
    const fs::path folder = fs::temp_directory_path() / "orva-bench";
    fs::create_directories(folder);
    const fs::path photo = makePhoto(folder);

    const double baseline = bestOf(runs, [&] {
        auto image = vips::VImage::new_from_file(
            photo.c_str(),
            vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED)->set("access", VIPS_ACCESS_SEQUENTIAL));
        (void)image.avg();
    });
    bool valid = true;
    const double check = bestOf(runs, [&] { valid = valid && orva::IsValidImageObject(photo.string()); });

    std::printf("photo: %s (%.1f MB), best of %d runs\n", photo.c_str(),
                static_cast<double>(fs::file_size(photo)) / 1e6, runs);
    std::printf("full-size decode (baseline): %8.1f ms\n", baseline);
    std::printf("IsValidImageObject:          %8.1f ms  (%s)\n", check, valid ? "valid" : "INVALID");
    std::printf("ratio check / baseline:      %8.2f\n", check / baseline);
    fs::remove_all(folder);
    return valid ? 0 : 1;
}
