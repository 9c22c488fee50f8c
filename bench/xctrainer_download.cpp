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
    for (const auto& f : bench::bench_files()) c.flights.push_back(bench::read_all(f));
    if (c.flights.empty()) {
        state.SkipWithError("no flight: name an IGC file or provide the shared flights folder");
        return;
    }
    for (auto _ : state) {
        sim::Harness h;
        auto instrument = std::make_shared<sim::XcTrainerSim>(c);
        sim::install_xctrainer_sim(h, instrument);
        sim::Faults f;
        f.throttleBaud = 57600;
        h.set_faults(f);
        h.start();
        bench::measure_download(
            state, h, 57600,
            [mxp](SessionRequest& r) {
                r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
                r.protocolType = static_cast<uint32_t>(mxp ? ProtocolType::XcTrainerMxp : ProtocolType::XcTrainer);
            },
            [&](const std::string& status) {
                if (status == "Waiting for data") instrument->send_track(h);
            });
    }
}

void BM_XcTrainerTextLog57600(benchmark::State& state) { download(state, false); }
void BM_XcTrainerMxpLog57600(benchmark::State& state) { download(state, true); }
BENCHMARK(BM_XcTrainerTextLog57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_XcTrainerMxpLog57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kestrum::bench::take_file_arguments(argc, argv, "tri.igc");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
