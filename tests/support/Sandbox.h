#pragma once
// A private HOME for one test: HOME, the XDG folders and TMPDIR point into a
// fresh temporary folder that is removed afterwards, and the preferences store
// is reopened there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orva::test {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    [[nodiscard]] const std::filesystem::path& home() const { return home_; }
    // Creates the folder (and parents) under HOME and returns its path.
    std::filesystem::path makeDir(const std::string& relative) const;
    // Writes text to a file under HOME (parents created) and returns its path.
    std::filesystem::path writeFile(const std::string& relative, const std::string& contents) const;

private:
    std::filesystem::path home_;
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

// gtest fixture with a sandbox per test.
class SandboxTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

[[nodiscard]] std::string readFile(const std::filesystem::path& path);

} // namespace orva::test
