// Downloads a flight from the simulated IQ Basic on a pty paced to 57600
// baud and reports the time against the line's own limit: bytes on the
// wire both ways / 5760 bytes per second. The fixed waits of the protocol
// (product answers, the pause before the flight, the silence that ends it)
// are what lifts the ratio above 1.
//
//   bench_iqbasic_download [benchmark flags] [FLIGHT.igc]
// Without a file: KESTRUM_BENCH_FLIGHT, else fai.igc of the shared flights.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "bench/bench_util.h"
#include "link/session.h"
#include "protocols/modules.h"
#include "sim/iqbasic_sim.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrum;

fs::path flightFile;

class WaitingHost : public SessionHost {
public:
    void session_status(uint64_t, const std::string&) override {}
    void session_product(uint64_t, const std::string&) override {}
    void session_error(uint64_t, const std::string& text, const std::string&) override { error = text; }
    void session_question(uint64_t, const TrackQuestion&, std::shared_ptr<Answer> a) override { a->give({0}); }
    void session_ended(std::unique_ptr<SessionResult> r) override {
        std::lock_guard g(m);
        result = std::move(r);
        cv.notify_all();
    }
    std::unique_ptr<SessionResult> wait() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return result != nullptr; });
        return std::move(result);
    }
    std::string error;

private:
    std::mutex m;
    std::condition_variable cv;
    std::unique_ptr<SessionResult> result;
};

void BM_IqBasicDownload57600(benchmark::State& state) {
    const std::string igc = bench::read_all(flightFile);
    if (igc.empty()) {
        state.SkipWithError(("cannot read " + flightFile.string()).c_str());
        return;
    }
    register_protocol_modules();
    for (auto _ : state) {
        sim::Harness h;
        sim::IqBasicSimConfig c;
        c.flights = {igc};
        sim::install_iqbasic_sim(h, std::make_shared<sim::IqBasicSim>(c));
        sim::Faults f;
        f.throttleBaud = 57600;
        h.set_faults(f);
        h.start();
        WaitingHost host;
        SessionRequest r;
        r.host = &host;
        r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
        r.protocolType = static_cast<uint32_t>(ProtocolType::IqBasic);
        r.portName = h.port_path();
        const auto t0 = std::chrono::steady_clock::now();
        if (start_gps_access(std::move(r)) <= 0) {
            state.SkipWithError("session did not start");
            return;
        }
        const auto result = host.wait();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        if (result->status != 0) {
            state.SkipWithError(("download failed: " + host.error).c_str());
            return;
        }
        const double wire = static_cast<double>(h.bytes_sent() + h.received().size());
        state.counters["fixes"] = static_cast<double>(result->track.points.size());
        state.counters["wire_bytes"] = wire;
        state.counters["line_limit_s"] = wire / 5760.0;
        state.counters["ratio"] = seconds / (wire / 5760.0);
        state.SetLabel(flightFile.filename().string());
        shutdown_gps_access();
    }
}
BENCHMARK(BM_IqBasicDownload57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) flightFile = argv[1];
    else if (const char* f = std::getenv("KESTRUM_BENCH_FLIGHT")) flightFile = f;
    else flightFile = fs::path(KESTRUM_SHARED_DIR) / "flights" / "fai.igc";
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
