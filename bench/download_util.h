// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the throttled download benchmarks share: a host that waits for the
// session's end, the flights to use (the files named on the command line,
// else the shared flights folder's largest or a named one), and the ratio
// of the download's time to the line's own limit (bytes on the wire at 10
// bits a byte). A ratio of 1 is a protocol without any overhead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/bench_util.h"
#include "link/serial.h"
#include "link/session.h"
#include "protocols/modules.h"
#include "sim/harness.h"
#include "sim/igc_fixes.h"

namespace kestrum::bench {

class WaitingHost : public SessionHost {
public:
    void session_status(uint64_t, const std::string& text) override {
        if (onStatus) onStatus(text);
    }
    void session_product(uint64_t, const std::string&) override {}
    void session_error(uint64_t, const std::string& text, const std::string&) override { error = text; }
    // Every flight the instrument lists.
    void session_question(uint64_t, const TrackQuestion& q, std::shared_ptr<Answer> a) override {
        std::vector<int> all;
        for (size_t i = 0; i < q.rows.size(); ++i) all.push_back(static_cast<int>(i));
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
// its own); none: the file in KESTRUM_BENCH_FLIGHT, else `fallback` from the
// shared flights folder ("" = the largest there).
inline std::vector<std::filesystem::path>& bench_files() {
    static std::vector<std::filesystem::path> files;
    return files;
}
inline void take_file_arguments(int argc, char** argv, const std::string& fallback) {
    for (int i = 1; i < argc; ++i) bench_files().push_back(argv[i]);
    if (bench_files().empty())
        if (const char* f = std::getenv("KESTRUM_BENCH_FLIGHT"); f && *f) bench_files().push_back(f);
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

// The benchmark files' contents (IGC text), one a flight; none: the
// benchmark is skipped, saying so, and the list is empty.
inline std::vector<std::string> bench_flights(benchmark::State& state) {
    std::vector<std::string> flights;
    for (const auto& f : bench_files())
        if (std::string text = read_all(f); !text.empty()) flights.push_back(std::move(text));
    if (flights.empty()) state.SkipWithError("no flight: name IGC files or provide the shared flights folder");
    return flights;
}

// The benchmark files' dated fixes, one vector a file (empty for a file
// without any), for the simulators that keep fixes rather than IGC text.
inline std::vector<std::vector<sim::SimFix>> bench_fixes() {
    std::vector<std::vector<sim::SimFix>> flights;
    for (const auto& f : bench_files()) flights.push_back(sim::igc_sim_fixes(read_all(f)));
    return flights;
}

// Skips the benchmark, saying so, when it has no flight to download;
// answers `missing`.
inline bool skip_without_flight(benchmark::State& state, bool missing) {
    if (missing) state.SkipWithError("no flight: name an IGC file or provide the shared flights folder");
    return missing;
}

// Adds "floor_ratio" to a measured download: its time against the line's
// limit plus `fixedS` seconds of waits the exchange cannot do without
// (port settling, the protocol's pauses).
inline void add_floor_ratio(benchmark::State& state, double fixedS) {
    const double limit = state.counters["line_limit_s"];
    if (limit > 0) state.counters["floor_ratio"] = state.counters["ratio"] * limit / (limit + fixedS);
}

// The benchmark files' names joined with "+", the label of a result row.
inline std::string bench_label() {
    std::string label;
    for (const auto& f : bench_files()) label += (label.empty() ? "" : "+") + f.filename().string();
    return label;
}

// How one throttled track download runs.
struct Download {
    ProtocolType protocol{};
    uint32_t parameter = 0;      // the request's parameter (speed, variant)
    uint32_t baud = 57600;       // the line's pace (and that of its limit)
    uint32_t startBaud = 0;      // the pace the line starts at, 0 = baud (instruments that change speed)
    bool bothWays = false;       // the program's bytes paced too (stop-and-wait links)
    int settleMs = kPortSettleMs;
    std::string label;           // "" = the benchmark files' names
    bool labelled = true;        // false: the rows have no label
};

// One track download per iteration from a fresh instrument built from
// `config`, put on a pty by its family's `install` and paced to the line;
// measured by measure_download. `onStatus` sees the session's status texts
// with the instrument and its pty (instruments that send on their own
// start when the module listens).
template <class Sim, class Config>
void throttled_download(
    benchmark::State& state, const Config& config, void (*install)(sim::Harness&, std::shared_ptr<Sim>),
    const Download& d,
    std::type_identity_t<std::function<void(const std::string&, Sim&, sim::Harness&)>> onStatus = {}) {
    for (auto _ : state) {
        sim::Harness h;
        auto instrument = std::make_shared<Sim>(config);
        install(h, instrument);
        sim::Faults f;
        f.throttleBaud = d.startBaud != 0 ? d.startBaud : d.baud;
        f.throttleIncoming = d.bothWays;
        h.set_faults(f);
        h.start();
        std::function<void(const std::string&)> statusSeen;
        if (onStatus) statusSeen = [&](const std::string& text) { onStatus(text, *instrument, h); };
        measure_download(
            state, h, d.baud,
            [&](SessionRequest& r) {
                r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
                r.protocolType = static_cast<uint32_t>(d.protocol);
                r.parameter = d.parameter;
                r.settleMs = d.settleMs;
            },
            statusSeen);
        if (d.labelled) state.SetLabel(d.label.empty() ? bench_label() : d.label);
    }
}

// The main() of a download benchmark: the files named after the benchmark
// options (see take_file_arguments), then every benchmark registered.
inline int download_main(int argc, char** argv, const std::string& fallback) {
    benchmark::Initialize(&argc, argv);
    take_file_arguments(argc, argv, fallback);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kestrum::bench
