// SPDX-License-Identifier: GPL-3.0-or-later
// Flight statistics (filters excluded: compute_basic_statistics alone) on a
// generated 100,000-point track and on the largest shared flight, in time
// per point, next to the per-point walking windows (one distance call per
// pair per window) that the prefix sums replace:
//   build/bench_statistics [--benchmark_...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/filters.h"
#include "analysis/statistics.h"
#include "tests/analysis/b_records.h"

namespace fs = std::filesystem;
using namespace kestrum;

namespace {

// A thermalling flight: circles drifting east, 1 s fixes, climb and glide.
std::vector<TrackPoint> generated(int n) {
    std::vector<TrackPoint> pts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double a = i * 0.25;  // one circle in about 25 s
        TrackPoint& p = pts[static_cast<size_t>(i)];
        p.time.seconds = 1000000000u + static_cast<uint32_t>(i);
        p.latitude = degrees_to_semicircles(46.0 + 0.0005 * std::sin(a));
        p.longitude = degrees_to_semicircles(7.0 + 0.0007 * std::cos(a) + i * 1e-5);
        p.gpsHeight = 20000 + static_cast<int32_t>(8000 * std::sin(i / 900.0));
    }
    return pts;
}

std::vector<TrackPoint> largest_flight(std::string& name) {
    const fs::path dir = fs::path(KESTRUM_SHARED_DIR) / "flights";
    fs::path best;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".igc" && (best.empty() || e.file_size() > fs::file_size(best)))
                best = e.path();
    if (best.empty()) return {};
    std::ifstream in(best, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    name = best.filename().string();
    return test::read_b_records(s.str());
}

void per_point(benchmark::State& state, size_t n) {
    state.counters["points"] = static_cast<double>(n);
    state.counters["time_per_point"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_statistics(benchmark::State& state, const std::vector<TrackPoint>& pts) {
    if (pts.empty()) {
        state.SkipWithError("no shared flights");
        return;
    }
    FlightStatistics s;
    for (auto _ : state) {
        s.points = pts;
        compute_basic_statistics(s);
        benchmark::DoNotOptimize(s.topSpeed);
    }
    per_point(state, pts.size());
}

// The peer: the same figures from the walking window functions.
void run_walking(benchmark::State& state, const std::vector<TrackPoint>& pts) {
    if (pts.empty()) {
        state.SkipWithError("no shared flights");
        return;
    }
    for (auto _ : state) {
        double top = 0, mean = 0;
        for (int32_t i = 1; i < static_cast<int32_t>(pts.size()); ++i) {
            top = std::max(top, speed_window(pts, i, 10));
            mean = std::max(mean, speed_vario_60s(pts, i).kmh);
        }
        benchmark::DoNotOptimize(top + mean);
    }
    per_point(state, pts.size());
}

const std::vector<TrackPoint>& generated_track() {
    static const std::vector<TrackPoint> pts = generated(100000);
    return pts;
}

std::string g_flightName;
const std::vector<TrackPoint>& flight_track() {
    static const std::vector<TrackPoint> pts = largest_flight(g_flightName);
    return pts;
}

void BM_Statistics_Generated100k(benchmark::State& s) { run_statistics(s, generated_track()); }
void BM_WalkingWindows_Generated100k(benchmark::State& s) { run_walking(s, generated_track()); }
void BM_Statistics_LargestFlight(benchmark::State& s) {
    run_statistics(s, flight_track());
    s.SetLabel(g_flightName);
}
void BM_WalkingWindows_LargestFlight(benchmark::State& s) {
    run_walking(s, flight_track());
    s.SetLabel(g_flightName);
}

BENCHMARK(BM_Statistics_Generated100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkingWindows_Generated100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statistics_LargestFlight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkingWindows_LargestFlight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
