#pragma once
// The photo road's end-to-end fixture: the station's hot folder, primary
// destination and first camera folder made ahead, photos made aside in "made"
// and dropped into a folder in one rename, and a look at every file a folder holds.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Station.h"

namespace orva::test {

class RoadTest : public StationTest {
protected:
    void SetUp() override {
        for (const char* name : {"HotFolder", "Primary", "Camera1"})
            std::filesystem::create_directories(stationFolder(name));
        made = sandbox.home() / "made";
    }
    // Moved into place in one step, so the station never sees it half written.
    void drop(const std::string& name, const std::filesystem::path& folder) const {
        std::filesystem::rename(made / name, folder / name);
    }
    // path below root -> bytes of every regular file there, hidden ones included.
    static std::map<std::string, std::string> filesBelow(const std::filesystem::path& root);
    // The names of the photos made aside, in name order (the order a camera writes them).
    [[nodiscard]] std::vector<std::string> madeInNameOrder() const;

    std::filesystem::path made;
};

} // namespace orva::test
