// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the outside programs the airspace tests check against.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/paths.h"
#include "tests/support/shell.h"

namespace kestrum::test {

// tools/node_modules of the checkout (npm packages of the outside checks).
inline std::filesystem::path node_modules() {
    return std::filesystem::path(KESTRUM_SOURCE_DIR) / "tools" / "node_modules";
}

inline std::filesystem::path shared_airspace() {
    const std::filesystem::path d = shared_dir();
    std::error_code ec;
    if (d.empty() || !std::filesystem::is_directory(d / "airspace", ec)) return {};
    return d / "airspace";
}

}  // namespace kestrum::test
