// SPDX-License-Identifier: GPL-3.0-or-later
// Sessions driven end to end: a small test routine sits in the dispatch
// table in place of a protocol and talks to a simulated instrument over a
// real pseudo-terminal.
#include "link/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "link/debug_log.h"
#include "sim/harness.h"
#include "tests/link/test_host.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::RecordingHost;

constexpr uint32_t kRead = static_cast<uint32_t>(AccessType::ReadTrackLog);
constexpr uint32_t kCol = static_cast<uint32_t>(ProtocolType::LogIt);
constexpr char kCaption[] = "Read GPS track log";

// Reads "P,<lat>,<lon>" lines until "END"; `parameter` is the announced count.
int test_read_track(AccessDataBlock& s) {
    if (open_serial_port(s, 57600, false) < 0) return -1;
    report_product(s, "Test instrument");
    if (serial_write_text(s, "$SEND\r\n") < 0) {
        report_error(s, "E202 serial port write error", kCaption);
        return -1;
    }
    std::string line;
    int quietSlices = 0;
    uint8_t buf[256];
    for (;;) {
        if (s.aborted()) return s.fail("Transfer aborted");
        const int n = serial_read(s, buf, sizeof buf);
        if (n < 0) {
            report_error(s, "E203 serial port read error", kCaption);
            return -1;
        }
        quietSlices = n == 0 ? quietSlices + 1 : 0;
        if (quietSlices > 40) {
            report_error(s, "E500 Timeout while waiting for data", kCaption);
            return -1;
        }
        debug_log().append_raw(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        for (int i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                line.push_back(static_cast<char>(buf[i]));
                continue;
            }
            if (line.rfind("END", 0) == 0) {
                s.sourceKind = kSourceLogIt;
                s.timeValid = 1;
                s.manufacturerText = "Test";
                return 0;
            }
            TrackPoint p;
            if (std::sscanf(line.c_str(), "P,%d,%d", &p.latitude, &p.longitude) == 2) {
                s.points.push_back(p);
                report_status(s, format_progress("Track position % of %", static_cast<uint32_t>(s.points.size()),
                                                 s.parameter));
            }
            line.clear();
        }
    }
}

// An instrument that sends `count` points at 9600 baud after "$SEND"
// (latitudes base + 100, base + 200, ...).
void serve_points(sim::Harness& h, int count, int base = 0) {
    h.on("$SEND", [count, base](sim::Harness& hh, std::string_view) {
        for (int i = 1; i <= count; ++i)
            hh.send("P," + std::to_string(base + i * 100) + "," + std::to_string(-i) + "\r\n");
        hh.send("END\r\n");
    });
    sim::Faults f;
    f.throttleBaud = 9600;
    h.set_faults(f);
    h.start();
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { old_ = set_session_routine(kRead, kCol, &test_read_track); }
    void TearDown() override {
        shutdown_gps_access();
        set_session_routine(kRead, kCol, old_);
    }
    SessionRequest request(const std::string& port, uint32_t count) {
        SessionRequest r;
        r.host = &host;
        r.accessType = kRead;
        r.protocolType = kCol;
        r.parameter = count;
        r.completion = Completion::TrackLog;
        r.portName = port;
        r.openAttempts = 3;
        r.retryWaitMs = 20;
        r.settleMs = 5;
        return r;
    }
    RecordingHost host;
    SessionRoutine old_ = nullptr;
};

TEST_F(SessionTest, DownloadCompletesWithProgressAndResult) {
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    serve_points(h, 5);
    debug_log().append_text("left over from an earlier transfer");
    const int64_t id = start_gps_access(request(h.port_path(), 5));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(host.wait_ended());
    const SessionResult& r = host.result();
    EXPECT_EQ(r.id, static_cast<uint64_t>(id));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.completion, Completion::TrackLog);
    ASSERT_EQ(r.track.points.size(), 5u);
    EXPECT_EQ(r.track.points[4].latitude, 500);
    EXPECT_EQ(r.track.points[4].longitude, -5);
    EXPECT_EQ(r.track.sourceKind, kSourceLogIt);
    EXPECT_EQ(r.track.protocolType, kCol);
    EXPECT_EQ(r.portName, h.port_path());
    EXPECT_EQ(host.products(), std::vector<std::string>{"Test instrument"});
    const auto st = host.statuses();
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.front(), "Track position 1 of 5");
    EXPECT_EQ(st.back(), "Track position 5 of 5");
    EXPECT_TRUE(host.errors().empty());
    // The log was cleared at the start and holds this transfer only.
    const std::string log = debug_log().contents();
    EXPECT_EQ(log.rfind("$SEND\r\nP,100,-1\r\n", 0), 0u) << log;
    EXPECT_EQ(h.requests(), std::vector<std::string>{"$SEND\r\n"});
    EXPECT_FALSE(gps_access_running());
}

TEST_F(SessionTest, SecondStartIsRefusedAndLeavesTheFirstUntouched) {
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    serve_points(h, 30);
    const int64_t first = start_gps_access(request(h.port_path(), 30));
    ASSERT_GT(first, 0);
    ASSERT_TRUE(host.wait_status("Track position 1 of 30"));
    RecordingHost other;
    SessionRequest second = request(h.port_path(), 30);
    second.host = &other;
    EXPECT_EQ(start_gps_access(std::move(second)), -1);
    ASSERT_EQ(other.errors().size(), 1u);
    EXPECT_EQ(other.errors()[0].text, "Port/USB is being used");
    EXPECT_EQ(other.errors()[0].caption, "GPS access");
    EXPECT_EQ(current_session_id(), static_cast<uint64_t>(first));
    ASSERT_TRUE(host.wait_ended());
    EXPECT_EQ(host.result().status, 0);
    EXPECT_EQ(host.result().track.points.size(), 30u);
    EXPECT_EQ(other.ended(), 0u);
}

// Two ports, two hosts: both sessions run at once, each reports to its own
// host and writes its own debug log; a third name for a port in use (a
// link, as /dev/serial/by-id has) is refused; aborting one host's session
// leaves the other's alone.
TEST_F(SessionTest, SessionsOnTwoPortsRunAtOnceAndStayApart) {
    sim::Harness slow, quick;
    ASSERT_TRUE(slow.ok() && quick.ok());
    serve_points(slow, 400, 1000000);
    serve_points(quick, 30);
    RecordingHost other;
    auto ownLog = std::make_shared<DebugLog>();
    SessionRequest a = request(slow.port_path(), 400);
    a.host = &other;
    a.debugLog = ownLog;
    ASSERT_GT(start_gps_access(std::move(a)), 0);
    ASSERT_GT(start_gps_access(request(quick.port_path(), 30)), 0);
    ASSERT_TRUE(other.wait_status("Track position 1 of 400"));
    ASSERT_TRUE(host.wait_status("Track position 1 of 30"));
    EXPECT_EQ(gps_access_count(), 2u);
    EXPECT_TRUE(gps_port_in_use(slow.port_path(), kCol));

    test::TempDir dir;
    const std::filesystem::path link = dir / "by-id-link";
    std::filesystem::create_symlink(slow.port_path(), link);
    RecordingHost third;
    SessionRequest c = request(link.string(), 1);
    c.host = &third;
    EXPECT_EQ(start_gps_access(std::move(c)), -1);
    ASSERT_EQ(third.errors().size(), 1u);
    EXPECT_EQ(third.errors()[0].text, "Port/USB is being used");

    EXPECT_EQ(abort_gps_access(other), 0);
    ASSERT_TRUE(other.wait_ended());
    EXPECT_TRUE(other.result().aborted);
    ASSERT_TRUE(host.wait_ended());
    EXPECT_FALSE(host.result().aborted);
    EXPECT_EQ(host.result().status, 0);
    EXPECT_EQ(host.result().track.points.size(), 30u);
    for (const auto& st : host.statuses()) EXPECT_EQ(st.find("of 400"), std::string::npos) << st;
    EXPECT_EQ(other.ended(), 1u);
    EXPECT_EQ(third.ended(), 0u);

    const std::string mine = debug_log().contents();
    const std::string theirs = ownLog->contents();
    EXPECT_NE(mine.find("P,3000,-30\r\nEND"), std::string::npos) << mine;
    EXPECT_EQ(mine.find("P,1000100"), std::string::npos);
    EXPECT_EQ(theirs.rfind("$SEND\r\nP,1000100,-1\r\n", 0), 0u) << theirs;
    EXPECT_EQ(theirs.find("\nEND"), std::string::npos);
}

TEST_F(SessionTest, AbortDuringTransferStopsTheModuleAndMarksTheResult) {
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    serve_points(h, 400);  // several seconds at 9600 baud
    ASSERT_GT(start_gps_access(request(h.port_path(), 400)), 0);
    ASSERT_TRUE(host.wait_status("Track position 3 of 400"));
    EXPECT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended());
    const SessionResult& r = host.result();
    EXPECT_TRUE(r.aborted);
    EXPECT_LT(r.status, 0);
    EXPECT_LT(r.track.points.size(), 400u);
    const auto st = host.statuses();
    EXPECT_NE(std::find(st.begin(), st.end(), "Aborting transfer"), st.end());
    EXPECT_EQ(st.back(), "Transfer aborted");
    // Nothing running any more: a second abort is refused.
    EXPECT_EQ(abort_gps_access(host), -1);
    ASSERT_EQ(host.errors().size(), 1u);
    EXPECT_EQ(host.errors()[0].text, "Port not in use");
    EXPECT_EQ(host.errors()[0].caption, "Abort GPS access");
}

TEST_F(SessionTest, OpenRetriesCountDownThenFail) {
    ASSERT_GT(start_gps_access(request("/nonexistent/ttyUSB7", 1)), 0);
    ASSERT_TRUE(host.wait_ended());
    // The status field ends with the outcome, not the last count.
    EXPECT_EQ(host.statuses(),
              (std::vector<std::string>{"Connecting to GPS (3)", "Connecting to GPS (2)", "Connecting to GPS (1)",
                                        "Could not open /nonexistent/ttyUSB7"}));
    ASSERT_EQ(host.errors().size(), 1u);
    // The message, then the port and what to do.
    EXPECT_EQ(host.errors()[0].text,
              "Could not open serial port (sure it's the right one ?)\n\n/nonexistent/ttyUSB7 does not exist: is the "
              "instrument plugged in and switched on? Choose the instrument's port in Misc > Instrument port.");
    EXPECT_EQ(host.errors()[0].caption, "Connecting to GPS on /nonexistent/ttyUSB7");
    EXPECT_LT(host.result().status, 0);
}

TEST_F(SessionTest, PortHeldElsewhereIsRetriedAndANonTerminalFailsToInitialise) {
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    SerialPort holder;
    ASSERT_EQ(holder.open(h.port_path()), 0);
    ASSERT_GT(start_gps_access(request(h.port_path(), 1)), 0);
    ASSERT_TRUE(host.wait_ended());
    ASSERT_EQ(host.errors().size(), 1u);
    EXPECT_EQ(host.errors()[0].text, "Could not open serial port (sure it's the right one ?)\n\n" + h.port_path() +
                                         " is used by another program. Close that program and try again.");

    ASSERT_GT(start_gps_access(request("/dev/null", 1)), 0);
    ASSERT_TRUE(host.wait_ended(2));
    ASSERT_EQ(host.errors().size(), 2u);
    EXPECT_EQ(host.errors()[1].text, "Error while initialising port");
    EXPECT_EQ(host.errors()[1].caption, "Connecting to GPS on /dev/null");
}

TEST_F(SessionTest, AbortWhileRetryingTheOpenEndsAtOnce) {
    SessionRequest r = request("/nonexistent/ttyUSB7", 1);
    r.openAttempts = 0;  // the default 30, a second apart
    r.retryWaitMs = kOpenRetryWaitMs;
    ASSERT_GT(start_gps_access(std::move(r)), 0);
    ASSERT_TRUE(host.wait_status("Connecting to GPS (30)"));
    EXPECT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended());
    const auto st = host.statuses();
    EXPECT_EQ(st.back(), "Transfer aborted");
    EXPECT_LE(st.size(), 4u);  // no further countdown after the abort
    EXPECT_TRUE(host.errors().empty());
}

int throwing_routine(AccessDataBlock&) { throw std::runtime_error("module bug"); }
int silent_routine(AccessDataBlock&) { return 0; }

TEST_F(SessionTest, RefusalsAndRoutinesThatMisbehaveStillEndOnce) {
    struct Refusal { uint32_t access, protocol; const char* text; };
    const Refusal refusals[] = {
        {10, 0, "Bad access type"},
        {0, 21, "Bad protocol type"},
        {0, kCol, "Unsupported access function"},  // no waypoint read for LogIt
    };
    const SessionRoutine savedCell = set_session_routine(0, kCol, nullptr);
    for (const Refusal& c : refusals) {
        RecordingHost h;
        SessionRequest r = request("/dev/null", 0);
        r.host = &h;
        r.accessType = c.access;
        r.protocolType = c.protocol;
        EXPECT_EQ(start_gps_access(std::move(r)), -1);
        ASSERT_EQ(h.errors().size(), 1u);
        EXPECT_EQ(h.errors()[0].text, c.text);
        EXPECT_EQ(h.errors()[0].caption, "GPS access");
        EXPECT_FALSE(gps_access_running());
    }
    set_session_routine(0, kCol, savedCell);

    set_session_routine(kRead, kCol, &throwing_routine);
    ASSERT_GT(start_gps_access(request("/dev/null", 0)), 0);
    ASSERT_TRUE(host.wait_ended());
    EXPECT_EQ(host.result(0).status, -1);
    set_session_routine(kRead, kCol, &silent_routine);
    ASSERT_GT(start_gps_access(request("/dev/null", 0)), 0);
    ASSERT_TRUE(host.wait_ended(2));
    EXPECT_EQ(host.result(1).status, 0);
    EXPECT_NE(host.result(0).id, host.result(1).id);
    EXPECT_EQ(host.ended(), 2u);
}

TEST(FormatProgress, ReplacesEachPlaceholderWithTheNextNumber) {
    struct Case { const char* tmpl; uint32_t a, b, c, d; const char* out; };
    const Case cases[] = {
        {"Track position % (%m %s)", 12, 3, 20, 0, "Track position 12 (3m 20s)"},
        {"% track positions read (%.% secs)", 150, 4, 567, 0, "150 track positions read (4.567 secs)"},
        {"Connecting to GPS (%)", 0, 0, 0, 0, "Connecting to GPS (0)"},
        {"%,%,%,%,%", 1, 2, 3, 4, "1,2,3,4,4"},
        {"Progress %/?", 4294967295u, 0, 0, 0, "Progress 4294967295/?"},
        {"no numbers", 1, 2, 3, 4, "no numbers"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_progress(c.tmpl, c.a, c.b, c.c, c.d), c.out) << c.tmpl;
}

}  // namespace
}  // namespace kestrum
