// SPDX-License-Identifier: GPL-3.0-or-later
// Track exchange formats: Kestrum's writers and readers on a real flight,
// beside gpsbabel converting the same file in the same run.
//   build/bench_track_formats [seconds per measurement, default 2] [flight.igc ...]
// Without flights the largest file of ../shared/flights is used. For each
// format it prints MB/s of Kestrum writing, reading, and reading + writing
// (a conversion), gpsbabel's conversion of the same file (best of 3 runs,
// its start-up included) and the ratio of the two conversions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "analysis/geodesy.h"
#include "bench/bench_util.h"
#include "trackfiles/csv_track.h"
#include "trackfiles/dat_track.h"
#include "trackfiles/gpx_track.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/magellan_track.h"
#include "trackfiles/ozi_track.h"
#include "trackfiles/write_file.h"

namespace fs = std::filesystem;
using namespace kestrum;

namespace {

using clock_type = std::chrono::steady_clock;

// Runs `f` until `seconds` passed; returns passes per second.
double rate(double seconds, const std::function<void()>& f) {
    const auto start = clock_type::now();
    size_t n = 0;
    double s = 0;
    do {
        f();
        ++n;
        s = std::chrono::duration<double>(clock_type::now() - start).count();
    } while (s < seconds);
    return static_cast<double>(n) / s;
}

// Best wall time of three runs of a shell command; -1 when it fails.
double best_run(const std::string& cmd) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const auto start = clock_type::now();
        if (std::system(cmd.c_str()) != 0) return -1;
        const double s = std::chrono::duration<double>(clock_type::now() - start).count();
        if (best < 0 || s < best) best = s;
    }
    return best;
}

// An old binary .dat track of the points in their first point's UTM zone.
std::string dat_bytes(const std::vector<TrackPoint>& pts) {
    UtmPos first;
    latlon_to_utm(geo_of(pts.front()), first);
    std::vector<uint32_t> w = {0, 0x01000000u, static_cast<uint32_t>(pts.size()),
                               0x80000000u | (static_cast<uint32_t>(first.zone) << 8) |
                                   static_cast<unsigned char>(first.letter)};
    for (const TrackPoint& p : pts) {
        UtmPos u;
        u.zone = first.zone;
        latlon_to_utm(geo_of(p), u);
        w.push_back(p.time.seconds);
        w.push_back(static_cast<uint32_t>(std::clamp(u.easting, 0.0, 1e6)));
        w.push_back(static_cast<uint32_t>(std::clamp(u.northing, 0.0, 2e7)));
        w.push_back(static_cast<uint32_t>(p.gpsHeight) & 0xFFFFFFu);
    }
    uint32_t sum = 0;
    for (uint32_t x : w) sum += x;
    w.push_back(0u - sum);
    std::string out;
    for (uint32_t x : w)
        for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((x >> s) & 0xFF);
    return out;
}

struct Format {
    const char* name;
    const char* babel;  // gpsbabel's name of it; null = gpsbabel has none
    const char* ext;
    std::function<std::string(const std::vector<TrackPoint>&)> write;  // null: read only
    std::function<int(const std::string&)> read;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const double v = std::strtod(argv[i], &end);
        if (end && *end == '\0' && v > 0) seconds = v;
        else files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        const fs::path dir = fs::path(KESTRUM_SHARED_DIR) / "flights";
        std::error_code ec;
        fs::path largest;
        if (fs::is_directory(dir, ec))
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().extension() == ".igc" && (largest.empty() || fs::file_size(e.path()) > fs::file_size(largest)))
                    largest = e.path();
        if (largest.empty()) {
            std::printf("no flight given and none in %s\n", dir.c_str());
            return 0;
        }
        files.push_back(largest);
    }
    const bool babel = std::system("command -v gpsbabel >/dev/null 2>&1") == 0;
    const fs::path tmp = fs::temp_directory_path() / ("kestrum-bench-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    const CalendarTime now = system_time_utc();

    const Format formats[] = {
        {"GPX", "gpx", ".gpx", [&](const auto& p) { return gpx_track_text(p, now, 10); },
         [](const std::string& t) { GpxSegments g; return read_gpx_segments(t, g); }},
        {"CSV", "unicsv", ".csv", [](const auto& p) { return csv_track_text(p, {}); },
         [](const std::string& t) { TrackFileRead r; return read_csv_track(t, r); }},
        {"Ozi", "ozi", ".plt", [&](const auto& p) { return ozi_track_text(p, now); },
         [](const std::string& t) { TrackFileRead r; return read_ozi_track(t, r); }},
        {"Magellan", "magellan", ".log", nullptr,
         [](const std::string& t) { TrackFileRead r; return read_magellan_track(t, r); }},
        {"DAT", nullptr, ".dat", nullptr, [](const std::string& t) { TrackFileRead r; return read_dat_track(t, r); }},
    };

    for (const fs::path& flight : files) {
        IgcParsed parsed;
        if (igc_parse(bench::read_all(flight), parsed) <= 0) {
            std::printf("%s: not a readable IGC file\n", flight.c_str());
            continue;
        }
        const std::vector<TrackPoint>& pts = parsed.points;
        std::printf("%s: %zu positions, %.1f s per measurement%s\n", flight.filename().c_str(), pts.size(), seconds,
                    babel ? "" : " (gpsbabel not installed: no comparison)");
        std::printf("%-9s %8s %10s %10s %12s %12s %7s\n", "format", "MB", "write MB/s", "read MB/s", "convert MB/s",
                    "gpsbabel", "ratio");
        for (const Format& f : formats) {
            const fs::path file = tmp / (std::string("track") + f.ext);
            std::string text;
            if (f.write) {
                text = f.write(pts);
            } else if (f.babel) {
                // gpsbabel writes the file Kestrum only reads.
                if (!babel) continue;
                const std::string cmd = "gpsbabel -t -i igc -f '" + flight.string() +
                                        "' -x track,name=GNSSALTTRK -o " + f.babel + " -F '" + file.string() + "'";
                if (std::system(cmd.c_str()) != 0) continue;
                text = bench::read_all(file);
            } else {
                text = dat_bytes(pts);
            }
            if (f.write) write_file_atomic(file, text);
            if (f.read(text) <= 0) {
                std::printf("%-9s (Kestrum cannot read its input back)\n", f.name);
                continue;
            }
            const double mb = text.size() / 1e6;
            const double writeRate = f.write ? rate(seconds, [&] { (void)f.write(pts); }) * mb : 0;
            const double readRate = rate(seconds, [&] { (void)f.read(text); }) * mb;
            const double convertRate =
                f.write ? rate(seconds, [&] { TrackFileRead r; (void)f.read(text); (void)f.write(pts); }) * mb : readRate;
            double peer = -1;
            if (babel && f.babel) {
                // The same conversion: read the format, write it again.
                const std::string out = f.write ? f.babel : "unicsv";
                const double s = best_run("gpsbabel -t -i " + std::string(f.babel) + " -f '" + file.string() +
                                          "' -o " + out + " -F /dev/null 2>/dev/null");
                if (s > 0) peer = mb / s;
            }
            char w[16] = "-", p[16] = "-", ratio[16] = "-";
            if (f.write) std::snprintf(w, sizeof w, "%.1f", writeRate);
            if (peer > 0) {
                std::snprintf(p, sizeof p, "%.1f", peer);
                std::snprintf(ratio, sizeof ratio, "%.1fx", convertRate / peer);
            }
            std::printf("%-9s %8.2f %10s %10.1f %12.1f %12s %7s\n", f.name, mb, w, readRate, convertRate, p, ratio);
        }
    }
    fs::remove_all(tmp);
    return 0;
}
