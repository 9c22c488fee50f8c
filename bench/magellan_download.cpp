// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads the track log of the simulated Magellan receiver, built from
// the IGC files named on the command line (default: marcourt.igc of the
// shared flights folder, 221 fixes: the line is slow), on a pty paced to 9600 baud, and reports the
// time against the line's limit. The silence that ends a transfer when the
// receiver sends no end sentence is not part of it: the simulator sends one.
//   bench_magellan_download [benchmark options] [FILE.igc...]
#include "bench/download_util.h"
#include "sim/magellan_sim.h"

namespace {

using namespace kestrum;

void BM_MagellanDownload9600(benchmark::State& state) {
    sim::MagellanSimConfig c;
    c.flights = bench::bench_flights(state);
    if (c.flights.empty()) return;
    bench::throttled_download(state, c, sim::install_magellan_sim, {.protocol = ProtocolType::Magellan, .baud = 9600});
}
BENCHMARK(BM_MagellanDownload9600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "marcourt.igc"); }
