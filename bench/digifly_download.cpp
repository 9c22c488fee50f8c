// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a flight from the simulated Digifly Air (115200 baud) and
// Leonardo Pro (38400 baud), built from the IGC file named on the command
// line (default: fai.igc of the shared flights folder), and reports the time
// against the line's limit. Every 92 bytes of track memory are one request
// and one hexadecimal answer, so the turn-arounds show in the ratio; the
// requests are held for their own line time too (stop and wait).
//   bench_digifly_download [benchmark options] [FILE.igc]
#include "bench/download_util.h"
#include "sim/digifly_sim.h"

namespace {

using namespace kestrum;

void download(benchmark::State& state, bool air) {
    sim::DigiflySimConfig c;
    c.air = air;
    c.flights = bench::bench_fixes();
    if (bench::skip_without_flight(state, c.flights.empty() || c.flights.front().empty())) return;
    bench::throttled_download(state, c, sim::install_digifly_sim,
                              {.protocol = ProtocolType::DigiflyAir,
                               .parameter = air ? 1u : 0u,
                               .baud = air ? 115200u : 38400u,
                               .bothWays = true,
                               .labelled = false});
}

void BM_DigiflyAirDownload115200(benchmark::State& state) { download(state, true); }
void BM_LeonardoProDownload38400(benchmark::State& state) { download(state, false); }
BENCHMARK(BM_DigiflyAirDownload115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LeonardoProDownload38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "fai.igc"); }
