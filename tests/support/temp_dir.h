/*
 * Ties a folder's life to a `TempDir` object and declares helpers for whole files at any path.
 */
#pragma once
// A fresh temporary folder for one test, removed afterwards.
#include <filesystem>
#include <string>

namespace velmor::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    // Not copyable, since two owners would both remove the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, const std::string& bytes);

}  // namespace velmor::test
