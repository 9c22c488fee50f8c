// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where tests find the shared real-world data and a scratch folder.
#include <filesystem>
#include <string>
#include <vector>

namespace kestrum::test {

// ../shared beside the checkout; empty path when it is absent (the suite
// must still pass on a bare clone, so callers GTEST_SKIP() then).
std::filesystem::path shared_dir();
// Every *.igc in shared/flights, sorted; empty when the folder is absent.
std::vector<std::filesystem::path> shared_flights();
std::string read_file(const std::filesystem::path& p);

// A fresh empty folder under the system temp folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
private:
    std::filesystem::path path_;
};

}  // namespace kestrum::test
