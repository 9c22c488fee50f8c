// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads the log memory of the simulated MTK logger, built from the IGC
// files named on the command line (default: lunch-break.igc of the shared
// flights folder, 14142 fixes), on a pty paced to 115200 baud, and reports the time
// against the line's limit. The fixed pauses between the opening steps
// (about 1.1 s) are what lifts a small log above the ratio of 1.
//   bench_mtk_download [benchmark options] [FILE.igc...]
#include "bench/download_util.h"
#include "sim/mtk_sim.h"

namespace {

using namespace kestrum;

void BM_MtkDownload115200(benchmark::State& state) {
    sim::MtkSimConfig c;
    c.flights = bench::bench_flights(state);
    if (c.flights.empty()) return;
    bench::throttled_download(state, c, sim::install_mtk_sim,
                              {.protocol = ProtocolType::Mtk, .parameter = 115200, .baud = 115200});
}
BENCHMARK(BM_MtkDownload115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return kestrum::bench::download_main(argc, argv, "lunch-break.igc"); }
