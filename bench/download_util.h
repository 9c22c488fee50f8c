#pragma once
// What the throttled download benchmarks share: a host that waits for the
// session's end, the flights to use (the files named on the command line,
// else the shared flights folder's largest or a named one), and the ratio
// of the download's time to the line's own limit (bytes on the wire at 10
// bits a byte). A ratio of 1 is a protocol without any overhead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "link/session.h"
#include "protocols/modules.h"
#include "sim/harness.h"

namespace kestrum::bench {

class WaitingHost : public SessionHost {
public:
    void session_status(uint64_t, const std::string& text) override {
        if (onStatus) onStatus(text);
    }
    void session_product(uint64_t, const std::string&) override {}
    void session_error(uint64_t, const std::string& text, const std::string&) override { error = text; }
    void session_question(uint64_t, const TrackQuestion&, std::shared_ptr<Answer> a) override {
        std::vector<int> all;
        for (int i = 0; i < 255; ++i) all.push_back(i);
        a->give(all);
    }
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
    // Called on the worker thread for each status text (instruments that
    // send on their own start when the module listens).
    std::function<void(const std::string&)> onStatus;

private:
    std::mutex m;
    std::condition_variable cv;
    std::unique_ptr<SessionResult> result;
};

// Files named after the benchmark options (benchmark::Initialize removes
// its own); none: `fallback` from the shared flights folder ("" = largest).
inline std::vector<std::filesystem::path>& bench_files() {
    static std::vector<std::filesystem::path> files;
    return files;
}
inline void take_file_arguments(int argc, char** argv, const std::string& fallback) {
    for (int i = 1; i < argc; ++i) bench_files().push_back(argv[i]);
    if (!bench_files().empty()) return;
    const std::filesystem::path dir = std::filesystem::path(KESTRUM_SHARED_DIR) / "flights";
    std::error_code ec;
    if (!fallback.empty()) {
        if (std::filesystem::exists(dir / fallback, ec)) bench_files().push_back(dir / fallback);
        return;
    }
    std::filesystem::path best;
    uintmax_t size = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".igc" && e.file_size() > size) size = e.file_size(), best = e.path();
    if (!best.empty()) bench_files().push_back(best);
}

// Runs one session against `h` (already serving, throttled to `baud`) and
// records time, wire bytes and the ratio. `request` fills the access and
// protocol types and the parameter.
inline void measure_download(benchmark::State& state, sim::Harness& h, uint32_t baud,
                             const std::function<void(SessionRequest&)>& request,
                             std::function<void(const std::string&)> onStatus = {}) {
    register_protocol_modules();
    WaitingHost host;
    host.onStatus = std::move(onStatus);
    SessionRequest r;
    r.host = &host;
    r.portName = h.port_path();
    request(r);
    const auto t0 = std::chrono::steady_clock::now();
    if (start_gps_access(std::move(r)) <= 0) {
        state.SkipWithError("session did not start");
        return;
    }
    const auto result = host.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    shutdown_gps_access();
    if (result->status != 0) {
        state.SkipWithError(("download failed: " + host.error).c_str());
        return;
    }
    const double wire = static_cast<double>(h.bytes_sent() + h.received().size());
    const double limit = wire / (baud / 10.0);
    state.counters["points"] = static_cast<double>(result->track.points.size() + result->waypoints.size());
    state.counters["wire_bytes"] = wire;
    state.counters["line_limit_s"] = limit;
    state.counters["ratio"] = seconds / limit;
}

}  // namespace kestrum::bench
