// Downloads a flight from the simulated Digifly Air (115200 baud) and
// Leonardo Pro (38400 baud), built from the IGC file named on the command
// line (default: fai.igc of the shared flights folder), and reports the time
// against the line's limit. Every 92 bytes of track memory are one request
// and one hexadecimal answer, so the turn-arounds show in the ratio; the
// requests are held for their own line time too (stop and wait).
//   bench_digifly_download [benchmark options] [FILE.igc]
#include "bench/download_util.h"
#include "sim/digifly_sim.h"

namespace {

using namespace kestrum;

void download(benchmark::State& state, bool air) {
    sim::DigiflySimConfig c;
    c.air = air;
    for (const auto& f : bench::bench_files()) c.flights.push_back(sim::igc_sim_fixes(bench::read_all(f)));
    if (c.flights.empty() || c.flights.front().empty()) {
        state.SkipWithError("no flight: name an IGC file or provide the shared flights folder");
        return;
    }
    const uint32_t baud = air ? 115200 : 38400;
    for (auto _ : state) {
        sim::Harness h;
        sim::install_digifly_sim(h, std::make_shared<sim::DigiflySim>(c));
        sim::Faults f;
        f.throttleBaud = baud;
        f.throttleIncoming = true;
        h.set_faults(f);
        h.start();
        bench::measure_download(state, h, baud, [air](SessionRequest& r) {
            r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
            r.protocolType = static_cast<uint32_t>(ProtocolType::DigiflyAir);
            r.parameter = air ? 1 : 0;
        });
    }
}

void BM_DigiflyAirDownload115200(benchmark::State& state) { download(state, true); }
void BM_LeonardoProDownload38400(benchmark::State& state) { download(state, false); }
BENCHMARK(BM_DigiflyAirDownload115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LeonardoProDownload38400)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kestrum::bench::take_file_arguments(argc, argv, "fai.igc");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
