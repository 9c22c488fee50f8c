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

// The source folder: from CMake (a compiler cache may make __FILE__ relative
// to the build folder, and the benchmarks run from anywhere).
inline std::filesystem::path source_dir() {
#ifdef KESTRUM_SOURCE_DIR
    return KESTRUM_SOURCE_DIR;
#else
    return std::filesystem::path(__FILE__).parent_path().parent_path();
#endif
}

}  // namespace kestrum::bench
