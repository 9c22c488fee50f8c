// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a flight from the simulated DSX recorder, built from the IGC
// file named on the command line (default: fai.igc of the shared flights
// folder), on a pty paced to the speed of the moment (9600 until "V4", then
// 38400), and reports the time against the line's limit at 38400. The
// track list has no end mark: its 2 s of silence is in the ratio.
//   bench_dsx_download [benchmark options] [FILE.igc]
#include "bench/download_util.h"
#include "sim/dsx_sim.h"

namespace {

using namespace kestrum;

void BM_DsxDownload38400(benchmark::State& state) {
    sim::DsxSimConfig c;
    c.flights = bench::bench_fixes();
    if (bench::skip_without_flight(state, c.flights.empty() || c.flights.front().empty())) return;
    c.throttleFollowsSpeed = true;
    bench::throttled_download(state, c, sim::install_dsx_sim,
                              {.protocol = ProtocolType::Dsx,
                               .baud = 38400,
                               .startBaud = 9600,
                               .bothWays = true,
                               .labelled = false});
}
BENCHMARK(BM_DsxDownload38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "fai.igc"); }
