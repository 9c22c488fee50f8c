// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every instrument family's session tests share: the protocol modules
// registered, a host that records what a session reports, the simulated
// instrument serving on a pseudo-terminal, and one session run to its end
// with every wait bounded. Header only: a test folder that includes it
// links kestrum_protocols and kestrum_simlib (tests/protocols/LIBS).
//
//   class Dsx : public test::InstrumentTest {
//   protected:
//       void SetUp() override { InstrumentTest::SetUp(); set_dsx_timings(fast); }
//       void TearDown() override { InstrumentTest::TearDown(); set_dsx_timings({}); }
//   };
//   TEST_F(Dsx, ReadsAFlight) {
//       serve(std::make_shared<sim::DsxSim>(config), sim::install_dsx_sim);
//       SessionResult& r = run(request(kReadTrack, static_cast<uint32_t>(ProtocolType::Dsx)));
//       ASSERT_EQ(r.status, 0) << last_error();
//   }
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "link/session.h"
#include "protocols/modules.h"
#include "sim/harness.h"
#include "tests/link/test_host.h"

namespace kestrum::test {

// Sessions against one recording host; the last session's worker is joined
// before the host goes away.
class SessionRunner {
public:
    SessionRunner() = default;
    SessionRunner(const SessionRunner&) = delete;
    SessionRunner& operator=(const SessionRunner&) = delete;
    virtual ~SessionRunner() { shutdown_gps_access(); }

    // A request to this host on `port` with the short link settings tests
    // use (two product attempts, 50 ms between them, 5 ms to settle).
    SessionRequest request(uint32_t access, uint32_t protocol) {
        SessionRequest r;
        r.host = &host;
        r.accessType = access;
        r.protocolType = protocol;
        r.portName = port;
        r.openAttempts = 4;
        r.retryWaitMs = 50;
        r.settleMs = 5;
        return r;
    }
    // Starts the session, calls `during` while it runs, waits for its end
    // and returns what the host received for it. The wait is generous (a
    // large transfer on a loaded machine) but bounded: a session that
    // hangs fails the test.
    SessionResult& run(SessionRequest r, const std::function<void()>& during = {}) {
        const size_t before = host.ended();
        EXPECT_GT(start_gps_access(std::move(r)), 0);
        if (during) during();
        EXPECT_TRUE(host.wait_until([&] { return host.ended() > before; }, 60000)) << "session hangs";
        return host.result(before);
    }
    // Every track question of the sessions is answered with `rows`.
    void choose_rows(std::vector<int> rows) {
        host.onQuestion = [rows](const TrackQuestion&, std::shared_ptr<Answer> a) { a->give(rows); };
    }
    // The start gate of simulators that send on their own after the
    // program changed speed (programListening of the MLR family): transfer
    // n starts once the program said "Waiting for the ..." for the n-th
    // time from now on, after its speed change and flush.
    std::function<bool(int)> listening_gate() {
        const size_t base = waiting_statuses();
        return [this, base](int transfer) { return waiting_statuses() > base + static_cast<size_t>(transfer); };
    }
    // "text | caption" of the last error reported, "" when none was.
    std::string last_error() {
        const auto e = host.errors();
        return e.empty() ? "" : e.back().text + " | " + e.back().caption;
    }

    RecordingHost host;
    std::string port;  // what requests name; the pty's path, set by PtyInstrument

private:
    size_t waiting_statuses() {
        const auto statuses = host.statuses();
        return static_cast<size_t>(std::count_if(statuses.begin(), statuses.end(), [](const std::string& t) {
            return t.rfind("Waiting for the ", 0) == 0;
        }));
    }
};

// A simulated instrument on a pseudo-terminal: h() is the port the
// requests name, opened with the runner.
class PtyInstrument : public SessionRunner {
public:
    PtyInstrument() { next_port(); }
    ~PtyInstrument() override { shutdown_gps_access(); }  // before the ports close

    sim::Harness& h() { return *ports_.back(); }
    // Another pty, which h() then is: for an instrument that is new for
    // every session.
    sim::Harness& next_port() {
        ports_.push_back(std::make_unique<sim::Harness>());
        EXPECT_TRUE(ports_.back()->ok()) << "no pseudo-terminal";
        port = h().port_path();
        served_ = false;
        return h();
    }
    // `instrument` installed on h() by its family's install routine, with
    // the faults, and serving; a second instrument gets a pty of its own.
    template <class Sim>
    std::shared_ptr<Sim> serve(std::shared_ptr<Sim> instrument,
                               void (*install)(sim::Harness&, std::shared_ptr<Sim>), const sim::Faults& f = {}) {
        if (served_) next_port();
        served_ = true;
        install(h(), instrument);
        h().set_faults(f);
        h().start();
        return instrument;
    }

private:
    std::vector<std::unique_ptr<sim::Harness>> ports_;
    bool served_ = false;
};

// A gtest fixture around a runner: the modules registered before the test,
// the session joined after it (a family's TearDown calls this first, then
// restores its timings).
template <class Runner>
class SessionFixture : public ::testing::Test, public Runner {
protected:
    void SetUp() override { register_protocol_modules(); }
    void TearDown() override { shutdown_gps_access(); }
};

// An earlier download that sent `request` and went away (killed, the cable
// pulled) while the instrument answers: returns once `bytes` of the answer
// went out, with the instrument still sending the rest. False when the
// port would not open or nothing came within the guard.
inline bool leave_transfer_running(sim::Harness& h, std::string_view request, int64_t bytes) {
    const int fd = ::open(h.port_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const int64_t before = h.bytes_sent();
    const bool sent = ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    for (int i = 0; sent && i < 6000 && h.bytes_sent() - before < bytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(fd);
    return sent && h.bytes_sent() - before >= bytes;
}

// Instrument families on a serial port.
using InstrumentTest = SessionFixture<PtyInstrument>;
// Families that reach their instrument another way (Garmin USB, USB mass
// storage): the port is the test's own.
using SessionTest = SessionFixture<SessionRunner>;

}  // namespace kestrum::test
