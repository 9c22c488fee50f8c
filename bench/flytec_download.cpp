// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a flight from the simulated Flytec instrument on a pty paced to
// 57600 baud, and reports the time against the line's own limit: bytes on
// the wire / 5760 bytes per second. A ratio of 1 would be a protocol without
// any overhead; the fixed pauses of the protocol (product data, track list
// end, track end) are what lifts it above.
//
//   bench_flytec_download [benchmark flags] [FLIGHT.igc]
// Without a file: KESTRUM_BENCH_FLIGHT, else the largest of the shared flights.
#include "bench/download_util.h"
#include "sim/flytec_sim.h"

namespace {

using namespace kestrum;

void BM_FlytecDownload57600(benchmark::State& state) {
    const auto flights = bench::bench_flights(state);
    if (flights.empty()) return;
    sim::FlytecSimConfig c;
    c.flights = {flights.front()};
    bench::throttled_download(state, c, sim::install_flytec_sim, {.protocol = ProtocolType::Flytec, .baud = 57600});
}
BENCHMARK(BM_FlytecDownload57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, ""); }
