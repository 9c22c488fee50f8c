// SPDX-License-Identifier: GPL-3.0-or-later
// Receives the track log of the simulated XC Trainer, built from the IGC
// file named on the command line (default: tri.igc of the shared flights
// folder, 4514 fixes), on a pty paced to 57600 baud, as the text log and as
// the MXP log, and reports the time against the line's limit. The
// instrument starts sending when the module says "Waiting for data".
//   bench_xctrainer_download [benchmark options] [FILE.igc]
#include "bench/download_util.h"
#include "sim/xctrainer_sim.h"

namespace {

using namespace kestrum;

void download(benchmark::State& state, bool mxp) {
    sim::XcTrainerSimConfig c;
    c.mxp = mxp;
    c.flights = bench::bench_flights(state);
    if (c.flights.empty()) return;
    // The pilot starts the transfer on the instrument once the program listens.
    bench::throttled_download(
        state, c, sim::install_xctrainer_sim,
        {.protocol = mxp ? ProtocolType::XcTrainerMxp : ProtocolType::XcTrainer, .baud = 57600},
        [](const std::string& status, sim::XcTrainerSim& instrument, sim::Harness& h) {
            if (status == "Waiting for data") instrument.send_track(h);
        });
}

void BM_XcTrainerTextLog57600(benchmark::State& state) { download(state, false); }
void BM_XcTrainerMxpLog57600(benchmark::State& state) { download(state, true); }
BENCHMARK(BM_XcTrainerTextLog57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_XcTrainerMxpLog57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "tri.igc"); }
