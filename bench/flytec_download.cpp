// Downloads the largest flight of the shared flights folder (or the file in
// KESTRUM_BENCH_FLIGHT) from the simulated Flytec instrument on a pty paced
// to 57600 baud, and reports the time against the line's own limit: bytes on
// the wire / 5760 bytes per second. A ratio of 1 would be a protocol without
// any overhead; the fixed pauses of the protocol (product data, track list
// end, track end) are what lifts it above.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "link/session.h"
#include "protocols/flytec.h"
#include "protocols/modules.h"
#include "sim/flytec_sim.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrum;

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

fs::path flight_path() {
    if (const char* f = std::getenv("KESTRUM_BENCH_FLIGHT")) return f;
    fs::path best;
    std::error_code ec;
    uintmax_t size = 0;
    for (const auto& e : fs::directory_iterator(fs::path(KESTRUM_SHARED_DIR) / "flights", ec))
        if (e.path().extension() == ".igc" && e.file_size() > size) size = e.file_size(), best = e.path();
    return best;
}

void BM_FlytecDownload57600(benchmark::State& state) {
    const fs::path path = flight_path();
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        state.SkipWithError("no flight: shared flights folder absent");
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    register_protocol_modules();
    for (auto _ : state) {
        sim::Harness h;
        sim::FlytecSimConfig c;
        c.flights = {text.str()};
        sim::install_flytec_sim(h, std::make_shared<sim::FlytecSim>(c));
        sim::Faults f;
        f.throttleBaud = 57600;
        h.set_faults(f);
        h.start();
        WaitingHost host;
        SessionRequest r;
        r.host = &host;
        r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
        r.protocolType = static_cast<uint32_t>(ProtocolType::Flytec);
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
        state.SetLabel(path.filename().string());
        shutdown_gps_access();
    }
}
BENCHMARK(BM_FlytecDownload57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
