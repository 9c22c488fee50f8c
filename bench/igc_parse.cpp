// SPDX-License-Identifier: GPL-3.0-or-later
// IGC reader throughput, next to npm's igc-parser on the same files in the
// same run:
//   build/bench_igc_parse [seconds per parser, default 3] [flight.igc | folder ...]
// The files given (a folder: every *.igc in it, not descending), else every
// flight of ../shared/flights. Prints MB/s of each and their ratio.
// igc-parser is skipped (with a note) when node or
// tools/node_modules/igc-parser is absent.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "trackfiles/igc_read.h"

namespace fs = std::filesystem;

namespace {

using kestrum::bench::read_all;
using kestrum::bench::source_dir;

// Every *.igc (any case of the extension) directly in `dir`, sorted.
std::vector<fs::path> igc_files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".igc" && e.is_regular_file(ec)) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double minSeconds = 3.0;
    std::vector<fs::path> files;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const double v = std::strtod(argv[i], &end);
        if (end && *end == '\0' && v > 0) {
            minSeconds = v;
            continue;
        }
        named = true;
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            const std::vector<fs::path> in = igc_files_in(argv[i]);
            if (in.empty()) std::fprintf(stderr, "no .igc files in %s\n", argv[i]);
            files.insert(files.end(), in.begin(), in.end());
        } else if (fs::is_regular_file(argv[i], ec)) {
            files.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
    }
    if (!named) {
        const fs::path flightsDir = fs::path(KESTRUM_SHARED_DIR) / "flights";
        files = igc_files_in(flightsDir);
        if (files.empty()) {
            std::printf("no flights given and none in %s\n", flightsDir.c_str());
            return 0;
        }
    }
    if (files.empty()) return 1;
    std::vector<std::string> texts;
    size_t bytes = 0;
    for (const fs::path& f : files) {
        texts.push_back(read_all(f));
        bytes += texts.back().size();
    }

    size_t fixes = 0;
    for (const std::string& t : texts) {
        kestrum::IgcParsed p;
        const int n = kestrum::igc_parse(t, p);
        if (n > 0) fixes += static_cast<size_t>(n);
    }
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    size_t rounds = 0;
    double secs = 0;
    do {
        for (const std::string& t : texts) {
            kestrum::IgcParsed p;
            kestrum::igc_parse(t, p);
        }
        ++rounds;
        secs = std::chrono::duration<double>(clock::now() - start).count();
    } while (secs < minSeconds);
    const double ours = static_cast<double>(bytes * rounds) / secs / 1e6;
    std::printf("%zu files, %.1f MB, %zu fixes\n", files.size(), bytes / 1e6, fixes);
    std::printf("Kestrum igc_parse   %8.1f MB/s\n", ours);

    const fs::path src = source_dir();
    const fs::path parser = src / "tools/node_modules/igc-parser";
    if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(parser / "package.json")) {
        std::printf("igc-parser          (node or tools/node_modules/igc-parser absent: run scripts/deps.sh)\n");
        return 0;
    }
    std::string cmd = "node '" + (src / "bench/igc_parse.js").string() + "' '" + parser.string() + "' " +
                      std::to_string(minSeconds);
    for (const fs::path& f : files) cmd += " '" + f.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    double peerBytes = 0, peerSecs = 0, peerFixes = 0;
    const bool ok = p && std::fscanf(p, "%lf %lf %lf", &peerBytes, &peerSecs, &peerFixes) == 3;
    if (p) ::pclose(p);
    if (!ok || peerSecs <= 0) {
        std::printf("igc-parser          (failed to run)\n");
        return 1;
    }
    const double peer = peerBytes / peerSecs / 1e6;
    std::printf("igc-parser (node)   %8.1f MB/s  (%.0f fixes)\n", peer, peerFixes);
    std::printf("ratio               %8.1f x\n", ours / peer);
    return 0;
}
