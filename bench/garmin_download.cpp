// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a Garmin track log from the simulated receiver on a pty paced to
// 9600 and 115200 baud in both directions, and reports the time against the
// line's own limit. The Garmin link is stop-and-wait (every packet waits
// for the ACK of the one before), so the limit is every byte that crossed
// the line, both ways, at 10 bits a byte; a ratio of 1 is a client that
// adds nothing to the line's time.
//
//   bench_garmin_download [FILE.igc...]   the files as the receiver's tracks
//   (no files: one generated track of 30,000 points)
#include <cstdio>

#include "bench/download_util.h"
#include "sim/garmin_sim.h"

namespace {

using namespace kestrum;

std::vector<std::vector<sim::GarminSimPoint>> tracks;
std::string label;

void BM_GarminDownload(benchmark::State& state) {
    sim::GarminSimConfig c;
    c.tracks = tracks;
    c.waypoints = sim::garmin_sim_sample_waypoints();
    bench::throttled_download(state, c, sim::install_garmin_sim,
                              {.protocol = ProtocolType::GarminSerial,
                               .baud = static_cast<uint32_t>(state.range(0)),
                               .bothWays = true,
                               .settleMs = 0,
                               .label = label});
}
BENCHMARK(BM_GarminDownload)->Arg(9600)->Arg(115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        auto t = sim::garmin_sim_track_from_igc(bench::read_all(argv[i]));
        if (t.empty()) {
            std::fprintf(stderr, "%s: no fixes\n", argv[i]);
            return 2;
        }
        tracks.push_back(std::move(t));
        label += (label.empty() ? "" : "+") + std::filesystem::path(argv[i]).filename().string();
    }
    if (tracks.empty()) {
        tracks.push_back(sim::garmin_sim_generated_track(30000));
        label = "generated 30000 points";
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
