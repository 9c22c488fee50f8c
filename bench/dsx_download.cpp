// Downloads a flight from the simulated DSX recorder, built from the IGC
// file named on the command line (default: fai.igc of the shared flights
// folder), on a pty paced to the speed of the moment (9600 until "V4", then
// 38400), and reports the time against the line's limit at 38400. The
// track list has no end mark: its 2 s of silence is in the ratio.
//   bench_dsx_download [benchmark options] [FILE.igc]
#include "bench/download_util.h"
#include "sim/dsx_sim.h"

namespace {

using namespace kestrum;

void BM_DsxDownload38400(benchmark::State& state) {
    sim::DsxSimConfig c;
    for (const auto& f : bench::bench_files()) c.flights.push_back(sim::igc_sim_fixes(bench::read_all(f)));
    if (c.flights.empty() || c.flights.front().empty()) {
        state.SkipWithError("no flight: name an IGC file or provide the shared flights folder");
        return;
    }
    c.throttleFollowsSpeed = true;
    for (auto _ : state) {
        sim::Harness h;
        sim::install_dsx_sim(h, std::make_shared<sim::DsxSim>(c));
        sim::Faults f;
        f.throttleBaud = 9600;
        f.throttleIncoming = true;
        h.set_faults(f);
        h.start();
        bench::measure_download(state, h, 38400, [](SessionRequest& r) {
            r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
            r.protocolType = static_cast<uint32_t>(ProtocolType::Dsx);
        });
    }
}
BENCHMARK(BM_DsxDownload38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kestrum::bench::take_file_arguments(argc, argv, "fai.igc");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
