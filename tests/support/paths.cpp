// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace kestrum::test {

fs::path shared_dir() {
    fs::path p = KESTRUM_SHARED_DIR;
    std::error_code ec;
    if (fs::is_directory(p / "flights", ec)) return fs::canonical(p, ec);
    return {};
}

std::vector<fs::path> shared_flights() {
    std::vector<fs::path> out;
    fs::path dir = shared_dir();
    if (dir.empty()) return out;
    for (const auto& e : fs::directory_iterator(dir / "flights"))
        if (e.path().extension() == ".igc") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = fs::temp_directory_path() / ("kestrum-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(path_, ec)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace kestrum::test
