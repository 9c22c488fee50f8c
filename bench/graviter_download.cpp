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
    for (const auto& f : bench::bench_files()) c.flights.push_back({sim::igc_sim_fixes(bench::read_all(f)), true});
    if (c.flights.empty()) {
        state.SkipWithError("no flight: name an IGC file or provide the shared flights folder");
        return;
    }
    const double fixedS = (2 * kPortSettleMs + graviter_timings().commandPauseMs) / 1000.0;
    for (auto _ : state) {
        sim::Harness h;
        sim::install_graviter_sim(h, std::make_shared<sim::GraviterSim>(c));
        sim::Faults f;
        f.throttleBaud = 38400;
        h.set_faults(f);
        h.start();
        bench::measure_download(state, h, 38400, [](SessionRequest& r) {
            r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
            r.protocolType = static_cast<uint32_t>(ProtocolType::Graviter);
        });
        const double limit = state.counters["line_limit_s"];
        if (limit > 0) state.counters["floor_ratio"] = state.counters["ratio"] * limit / (limit + fixedS);
    }
}
BENCHMARK(BM_GraviterDownload38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kestrum::bench::take_file_arguments(argc, argv, "tri.igc");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
