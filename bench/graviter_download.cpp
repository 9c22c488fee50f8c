// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads the memory of the simulated Graviter (the flights named on the
// command line, oldest first; default: tri.igc of the shared flights
// folder) on a pty paced to its 38400 baud and reports the time against
// the line's limit. The dump is the whole memory (129,380 bytes on the
// line) whatever it holds; "floor_ratio" compares with the line's limit
// plus the waits the exchange cannot do without (port settling, the pause
// before the dump request).
//   bench_graviter_download [benchmark options] [FILE.igc...]
#include "bench/download_util.h"
#include "protocols/graviter.h"
#include "sim/graviter_sim.h"
#include "sim/igc_fixes.h"

namespace {

using namespace kestrum;

void BM_GraviterDownload38400(benchmark::State& state) {
    sim::GraviterSimConfig c;
    for (auto& fixes : bench::bench_fixes()) c.flights.push_back({std::move(fixes), true});
    if (bench::skip_without_flight(state, c.flights.empty())) return;
    bench::throttled_download(state, c, sim::install_graviter_sim,
                              {.protocol = ProtocolType::Graviter, .baud = 38400, .labelled = false});
    bench::add_floor_ratio(state, (2 * kPortSettleMs + graviter_timings().commandPauseMs) / 1000.0);
}
BENCHMARK(BM_GraviterDownload38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "tri.igc"); }
