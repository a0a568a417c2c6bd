// The web and secondary stages per photo against the bare libvips operations
// they are built on, in one process and one run, on a 6000 x 4000 camera JPEG
// (EXIF orientation 6, about 10 MB) made here:
//   - web stage / thumbnail to 640: the stage's own overhead (upright turn,
//     encode, EXIF, upload info, atomic write) over a bare shrink-on-load thumbnail;
//   - web stage / decode floor: against decoding the JPEG at 1/8 with every pixel read;
//   - secondary stage (1200 px, framed by the sample overlay) / thumbnail to 1200.
// Medians of interleaved runs; then the process's peak resident memory.
//
//   build/bench/orva_bench_imaging [runs]
#include <sys/resource.h>

#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/Vips.h"

namespace {

namespace fs = std::filesystem;
using orva::Dictionary;
using orva::UserDefaults;
using orva::Value;
namespace keys = orva::keys;

// Smooth shapes under fine noise compress like a detailed photo: about 10 MB.
fs::path makePhoto(const fs::path& folder) {
    const fs::path file = folder / "DSC_0001.JPG";
    auto xyz = vips::VImage::xyz(6000, 4000);
    auto x = xyz.extract_band(0), y = xyz.extract_band(1);
    auto noise = vips::VImage::gaussnoise(6000, 4000, vips::VImage::option()->set("sigma", 14.0));
    auto r = (x * (200.0 / 6000)) + noise - 128 + 30;
    auto g = (y * (200.0 / 4000)) + noise - 128 + 30;
    auto b = ((x + y) * (120.0 / 10000)) + noise - 128 + 60;
    auto rgb = r.bandjoin({g, b}).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    rgb.jpegsave(file.c_str(), vips::VImage::option()->set("Q", 90)->set("strip", true));
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "BenchCam";
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
    exif["Exif.Photo.DateTimeOriginal"] = "2026:12:12 10:11:12";
    image->setExifData(exif);
    image->writeMetadata();
    return file;
}

// A private HOME with the stations folders, so the stages run as in the station.
void setUpHome(const fs::path& home) {
    for (const char* folder : {"tmp", "Hot", "Primary", "Secondary", "Web"}) fs::create_directories(home / folder);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".state").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".share").c_str(), 1);
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    UserDefaults::resetStandard(orva::paths::preferencesFile());
    auto& defaults = UserDefaults::standard();
    defaults.setString((home / "Hot").string(), keys::prefSittingFolderPath);
    defaults.setString((home / "Primary").string(), keys::prefDuplicateToFolder1Path);
    defaults.setString((home / "Secondary").string(), keys::prefDuplicateToFolder2Path);
    defaults.setString((home / "Web").string(), keys::prefForWebUploadFolderPath);
    defaults.setBool(true, keys::prefEnableForWebUploadFolder);
    defaults.setBool(true, keys::prefDoResizePhoto3);
    defaults.setBool(true, keys::prefEnableDuplicateToFolder2);
    defaults.setBool(true, keys::prefDoResizePhoto2);
    defaults.setInteger(1200, keys::prefResizeMaxPixels2);
    defaults.setBool(true, keys::prefDoVerifyFileRepeatedly);  // every run writes its copy again
    // The sample frames: 1200 pixels on their longer side.
    const fs::path graphics = orva::paths::documentsDir() / "Orva-VurAdovid" / "Graphics";
    fs::create_directories(graphics);
    for (const char* name : {"secondary_LS.png", "secondary_PRT.png"})
        fs::copy_file(fs::path(ORVA_SOURCE_DIR) / "resources" / "Graphics" / name, graphics / name,
                      fs::copy_options::overwrite_existing);
    defaults.setObject(Value(Dictionary{{"secondary", Value("secondary")}, {"forweb", Value("forweb")}}),
                       keys::prefSlideshowBaseNames);
}

double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (!orva::ensureVipsStarted()) return 1;
    std::string pattern = (fs::temp_directory_path() / "orva-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path home = pattern;
    setUpHome(home);
    const fs::path photo = makePhoto(home / "Hot");
    const std::string path = photo.string();
    std::printf("photo: 6000 x 4000, orientation 6, %.1f MB\n", static_cast<double>(fs::file_size(photo)) / 1e6);

    auto watcher = orva::WatcherNSObjectNew::initWithParam(
        Dictionary{{keys::prefFolderNameKey, Value(keys::prefSittingFolderPath)}});
    bool ok = true;
    std::vector<double> web, secondary, thumbnail640, thumbnail1200, floor;
    for (int i = 0; i < runs; ++i) {
        web.push_back(millisecondsOf([&] { ok = watcher->processFileForWeb(path) && ok; }));
        secondary.push_back(millisecondsOf([&] { ok = watcher->processFileForSecondaryFolder(path) && ok; }));
        thumbnail640.push_back(millisecondsOf([&] { (void)vips::VImage::thumbnail(path.c_str(), 640).copy_memory(); }));
        thumbnail1200.push_back(
            millisecondsOf([&] { (void)vips::VImage::thumbnail(path.c_str(), 1200).copy_memory(); }));
        floor.push_back(millisecondsOf([&] {
            (void)vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("shrink", 8)).avg();
        }));
    }
    if (!ok) {
        std::fprintf(stderr, "a stage failed\n");
        return 1;
    }
    const double webMs = median(web), secondaryMs = median(secondary), t640 = median(thumbnail640),
                 t1200 = median(thumbnail1200), floorMs = median(floor);
    std::printf("median of %d runs (ms): web stage %.1f, secondary stage %.1f, thumbnail 640 %.1f, "
                "thumbnail 1200 %.1f, 1/8 decode floor %.1f\n",
                runs, webMs, secondaryMs, t640, t1200, floorMs);
    std::printf("web / thumbnail 640        %.2f  (target <= 1.2)\n", webMs / t640);
    std::printf("web / decode floor         %.2f  (target <= 1.8)\n", webMs / floorMs);
    std::printf("secondary / thumbnail 1200 %.2f  (target <= 1.5)\n", secondaryMs / t1200);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS                   %.1f MB  (target < 150)\n", static_cast<double>(usage.ru_maxrss) / 1024);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
