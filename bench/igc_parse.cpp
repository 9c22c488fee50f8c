// IGC reader throughput on the shared real flights, next to npm's igc-parser
// on the same files in the same run:
//   build/bench_igc_parse [seconds per parser, default 3]
// Prints MB/s of each and their ratio. igc-parser is skipped (with a note)
// when node or tools/node_modules/igc-parser is absent.
#include <algorithm>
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

}  // namespace

int main(int argc, char** argv) {
    const double minSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const fs::path flightsDir = fs::path(KESTRUM_SHARED_DIR) / "flights";
    std::vector<fs::path> files;
    if (fs::is_directory(flightsDir))
        for (const auto& e : fs::directory_iterator(flightsDir))
            if (e.path().extension() == ".igc") files.push_back(e.path());
    if (files.empty()) {
        std::printf("no flights in %s\n", flightsDir.c_str());
        return 0;
    }
    std::sort(files.begin(), files.end());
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
