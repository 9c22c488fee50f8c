// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Outside programs run through the shell, for the tests that check the
// program's files against independent readers and writers.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrum::test {

inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `cmd` through the shell and returns what it printed; `rc` gets the
// exit status (-1 when it could not start or died of a signal).
inline std::string run_capture(const std::string& cmd, int& rc) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) {
        rc = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int st = pclose(f);
    rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A path as one shell word.
inline std::string shell_quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace kestrum::test
