// Downloads a Garmin track log from the simulated receiver on a pty paced to
// 9600 and 115200 baud in both directions, and reports the time against the
// line's own limit. The Garmin link is stop-and-wait (every packet waits
// for the ACK of the one before), so the limit is every byte that crossed
// the line, both ways, at 10 bits a byte; a ratio of 1 is a client that
// adds nothing to the line's time.
//
//   bench_garmin_download [FILE.igc...]   the files as the receiver's tracks
//   (no files: one generated track of 30,000 points)
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "bench/bench_util.h"
#include "link/session.h"
#include "protocols/garmin.h"
#include "protocols/modules.h"
#include "sim/garmin_sim.h"

namespace {

using namespace kestrum;

std::vector<std::vector<sim::GarminSimPoint>> tracks;
std::string label;

class WaitingHost : public SessionHost {
public:
    void session_status(uint64_t, const std::string&) override {}
    void session_product(uint64_t, const std::string&) override {}
    void session_error(uint64_t, const std::string& text, const std::string&) override { error = text; }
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

void BM_GarminDownload(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    register_protocol_modules();
    for (auto _ : state) {
        sim::Harness h;
        sim::GarminSimConfig c;
        c.tracks = tracks;
        c.waypoints = sim::garmin_sim_sample_waypoints();
        sim::install_garmin_sim(h, std::make_shared<sim::GarminSim>(c));
        sim::Faults f;
        f.throttleBaud = baud;
        f.throttleIncoming = true;
        h.set_faults(f);
        h.start();
        WaitingHost host;
        SessionRequest r;
        r.host = &host;
        r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
        r.protocolType = static_cast<uint32_t>(ProtocolType::GarminSerial);
        r.portName = h.port_path();
        r.settleMs = 0;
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
        const double limit = wire * 10.0 / baud;
        state.counters["points"] = static_cast<double>(result->track.points.size());
        state.counters["wire_bytes"] = wire;
        state.counters["line_limit_s"] = limit;
        state.counters["ratio"] = seconds / limit;
        state.SetLabel(label);
        shutdown_gps_access();
    }
}
BENCHMARK(BM_GarminDownload)->Arg(9600)->Arg(115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        auto t = sim::garmin_sim_track_from_igc(bench::read_all(argv[i]));
        if (t.empty()) {
            std::fprintf(stderr, "%s: no fixes\n", argv[i]);
            return 2;
        }
        tracks.push_back(std::move(t));
        label += (label.empty() ? "" : "+") + std::filesystem::path(argv[i]).filename().string();
    }
    if (tracks.empty()) {
        tracks.push_back(sim::garmin_sim_generated_track(30000));
        label = "generated 30000 points";
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
