// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers the benchmark programs share.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrum::bench {

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The source folder (compilers get absolute source paths from CMake).
inline std::filesystem::path source_dir() { return std::filesystem::path(__FILE__).parent_path().parent_path(); }

}  // namespace kestrum::bench
