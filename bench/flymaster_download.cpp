// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a flight from the simulated Flymaster on a pty paced to 57600
// baud, as a memory dump (new generation) and as the F1's block stream with
// its one-byte answer per block, and reports the time against the line's
// own limit: bytes on the wire both ways / 5760 bytes per second.
//
//   bench_flymaster_download [benchmark flags] [FLIGHT.igc]
// Without a file: KESTRUM_BENCH_FLIGHT, else fai.igc of the shared flights.
#include "bench/download_util.h"
#include "protocols/flymaster.h"
#include "sim/flymaster_sim.h"

namespace {

using namespace kestrum;

void download(benchmark::State& state, bool newGeneration) {
    const auto flights = bench::bench_flights(state);
    if (flights.empty()) return;
    sim::FlymasterSimConfig c;
    c.newGeneration = newGeneration;
    if (!newGeneration) c.model = "F1";
    c.flights = {sim::igc_sim_fixes(flights.front())};
    if (c.flights[0].empty()) {
        state.SkipWithError(("no dated fixes in " + bench::bench_label()).c_str());
        return;
    }
    bench::throttled_download(
        state, c, sim::install_flymaster_sim,
        {.protocol = ProtocolType::Flymaster,
         .parameter = newGeneration ? uint32_t{kFlymasterNewGeneration} : 0u,
         .baud = 57600});
}

void BM_FlymasterDump57600(benchmark::State& state) { download(state, true); }
void BM_FlymasterBlocks57600(benchmark::State& state) { download(state, false); }
BENCHMARK(BM_FlymasterDump57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FlymasterBlocks57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "fai.igc"); }
