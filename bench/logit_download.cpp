// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a track log from the simulated LogIt (the flights named on the
// command line as its one log; default: tri.igc of the shared flights
// folder, 4514 fixes) at the menu's 57600 baud, on a pty paced to that
// rate, and reports the time against the line's limit ("ratio") and against
// the protocol's own floor ("floor_ratio"): the line's limit plus the waits
// the exchange cannot do without (port settling, the identification's
// pauses, the pause and speed change around the transfer, the logger's own
// second before its first frame).
//   bench_logit_download [benchmark options] [FILE.igc...]
#include "bench/download_util.h"
#include "protocols/logit.h"
#include "sim/igc_fixes.h"
#include "sim/logit_sim.h"

namespace {

using namespace kestrum;

void BM_LogItDownload57600(benchmark::State& state) {
    sim::LogItSimConfig c;
    for (const auto& fixes : bench::bench_fixes()) c.track.insert(c.track.end(), fixes.begin(), fixes.end());
    if (bench::skip_without_flight(state, c.track.empty())) return;
    bench::throttled_download(state, c, sim::install_logit_sim,
                              {.protocol = ProtocolType::LogIt, .parameter = 57600, .baud = 57600, .labelled = false});
    const LogItTimings t = logit_timings();
    bench::add_floor_ratio(state, (2 * kPortSettleMs + 2 * t.afterEndMs + t.startPauseMs + 2 * kReconfigureWaitMs +
                                   c.startDelayMs + t.startPauseMs) / 1000.0);
}
BENCHMARK(BM_LogItDownload57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "tri.igc"); }
