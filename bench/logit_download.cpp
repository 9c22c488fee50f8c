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
    for (const auto& f : bench::bench_files()) {
        const auto fixes = sim::igc_sim_fixes(bench::read_all(f));
        c.track.insert(c.track.end(), fixes.begin(), fixes.end());
    }
    if (c.track.empty()) {
        state.SkipWithError("no flight: name an IGC file or provide the shared flights folder");
        return;
    }
    const LogItTimings t = logit_timings();
    const double fixedS = (2 * kPortSettleMs + 2 * t.afterEndMs + t.startPauseMs + 2 * kReconfigureWaitMs +
                           c.startDelayMs + t.startPauseMs) / 1000.0;
    for (auto _ : state) {
        sim::Harness h;
        sim::install_logit_sim(h, std::make_shared<sim::LogItSim>(c));
        sim::Faults f;
        f.throttleBaud = 57600;
        h.set_faults(f);
        h.start();
        bench::measure_download(state, h, 57600, [](SessionRequest& r) {
            r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
            r.protocolType = static_cast<uint32_t>(ProtocolType::LogIt);
            r.parameter = 57600;
        });
        const double limit = state.counters["line_limit_s"];
        if (limit > 0) state.counters["floor_ratio"] = state.counters["ratio"] * limit / (limit + fixedS);
    }
}
BENCHMARK(BM_LogItDownload57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kestrum::bench::take_file_arguments(argc, argv, "tri.igc");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
