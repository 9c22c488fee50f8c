#pragma once
// Runs the outside programs the airspace tests check against.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/paths.h"

namespace kestrum::test {

inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `cmd` through the shell and returns what it printed; `rc` gets the
// exit status.
inline std::string run_capture(const std::string& cmd, int& rc) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) {
        rc = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int st = pclose(f);
    rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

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
