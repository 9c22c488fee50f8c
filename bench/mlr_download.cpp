// Downloads a flight from the simulated MLR receiver, built from the IGC
// file named on the command line (default: fai.igc of the shared flights
// folder), on a pty paced to 38400 baud (the binary transfer's speed), and
// reports the time against the line's limit. The receiver starts its frames
// about a second after the start command, as the maker's document says.
//   bench_mlr_download [benchmark options] [FILE.igc]
#include "bench/download_util.h"
#include "sim/mlr_sim.h"

namespace {

using namespace kestrum;

void BM_MlrDownload38400(benchmark::State& state) {
    sim::MlrSimConfig c;
    for (const auto& f : bench::bench_files()) {
        const auto fixes = sim::igc_sim_fixes(bench::read_all(f));
        c.track.insert(c.track.end(), fixes.begin(), fixes.end());
    }
    if (c.track.empty()) {
        state.SkipWithError("no flight: name an IGC file or provide the shared flights folder");
        return;
    }
    for (auto _ : state) {
        sim::Harness h;
        sim::install_mlr_sim(h, std::make_shared<sim::MlrSim>(c));
        sim::Faults f;
        f.throttleBaud = 38400;
        h.set_faults(f);
        h.start();
        bench::measure_download(state, h, 38400, [](SessionRequest& r) {
            r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
            r.protocolType = static_cast<uint32_t>(ProtocolType::Mlr);
        });
    }
}
BENCHMARK(BM_MlrDownload38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kestrum::bench::take_file_arguments(argc, argv, "fai.igc");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
