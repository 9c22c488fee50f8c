// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a flight from the simulated IQ Basic on a pty paced to 57600
// baud and reports the time against the line's own limit: bytes on the
// wire both ways / 5760 bytes per second. The fixed waits of the protocol
// (product answers, the pause before the flight, the silence that ends it)
// are what lifts the ratio above 1.
//
//   bench_iqbasic_download [benchmark flags] [FLIGHT.igc]
// Without a file: KESTRUM_BENCH_FLIGHT, else fai.igc of the shared flights.
#include "bench/download_util.h"
#include "sim/iqbasic_sim.h"

namespace {

using namespace kestrum;

void BM_IqBasicDownload57600(benchmark::State& state) {
    const auto flights = bench::bench_flights(state);
    if (flights.empty()) return;
    sim::IqBasicSimConfig c;
    c.flights = {flights.front()};
    bench::throttled_download(state, c, sim::install_iqbasic_sim, {.protocol = ProtocolType::IqBasic, .baud = 57600});
}
BENCHMARK(BM_IqBasicDownload57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "fai.igc"); }
