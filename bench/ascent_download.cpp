// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a flight from the simulated Ascent variometer, built from the
// IGC file named on the command line (default: tri.igc of the shared
// flights folder, 4514 fixes), on a pty paced to 128000 baud, and reports
// the time against the line's limit. Every 259-byte block is asked for by
// its own request, so the turn-arounds show in the ratio; "floor_ratio"
// compares with the protocol's floor: the line's limit for every request and
// block (both directions are counted) plus the waits the exchange cannot do
// without (port settling, the look for a longer product reply, the pause
// after it). Per block the client answers within a tenth of a millisecond of
// the block's last byte (strace); what the floor ratio shows beyond 1 is the
// scheduling of the two threads on a loaded machine.
//   bench_ascent_download [benchmark options] [FILE.igc]
#include "bench/download_util.h"
#include "protocols/ascent.h"
#include "sim/ascent_sim.h"

namespace {

using namespace kestrum;

void BM_AscentDownload128000(benchmark::State& state) {
    sim::AscentSimConfig c;
    c.flights = bench::bench_flights(state);
    if (c.flights.empty()) return;
    bench::throttled_download(state, c, sim::install_ascent_sim, {.protocol = ProtocolType::Ascent, .baud = 128000});
    const AscentTimings t = ascent_timings();
    bench::add_floor_ratio(state, (2 * kPortSettleMs + 50 + t.afterProductMs) / 1000.0);
}
BENCHMARK(BM_AscentDownload128000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "tri.igc"); }
