/*
 * Gives the road fixture a snapshot of every regular file under a folder, keyed by its path
 * relative to that folder, and the sorted names of the files in made.
 */
#include "support/RoadTest.h"

#include <algorithm>

#include "support/Sandbox.h"

namespace orva::test {

std::map<std::string, std::string> RoadTest::filesBelow(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> found;
    std::error_code error;
    // The error_code form means a missing root or a failing step ends the walk and returns what
    // was gathered so far instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file()) found[it->path().lexically_relative(root).string()] = readFile(it->path());
    }
    return found;
}

std::vector<std::string> RoadTest::madeInNameOrder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(made)) names.push_back(entry.path().filename().string());
    // Plain byte order, so "IMG_10" sorts before "IMG_9".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace orva::test
