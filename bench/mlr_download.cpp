// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a flight from the simulated MLR receiver, built from the IGC
// file named on the command line (default: fai.igc of the shared flights
// folder), on a pty paced to 38400 baud (the binary transfer's speed), and
// reports the time against the line's limit. The receiver starts its frames
// about a second after the start command, as the maker's document says.
//   bench_mlr_download [benchmark options] [FILE.igc]
#include "bench/download_util.h"
#include "sim/mlr_sim.h"

namespace {

using namespace kestrum;

void BM_MlrDownload38400(benchmark::State& state) {
    sim::MlrSimConfig c;
    for (const auto& fixes : bench::bench_fixes()) c.track.insert(c.track.end(), fixes.begin(), fixes.end());
    if (bench::skip_without_flight(state, c.track.empty())) return;
    bench::throttled_download(state, c, sim::install_mlr_sim,
                              {.protocol = ProtocolType::Mlr, .baud = 38400, .labelled = false});
}
BENCHMARK(BM_MlrDownload38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "fai.igc"); }
