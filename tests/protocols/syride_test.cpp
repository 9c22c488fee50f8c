// SPDX-License-Identifier: GPL-3.0-or-later
// The Syride module over the simulated HID device (no HID device can be
// attached here): both memory layouts, flights from real files, waypoints
// both ways, and the device's faults.
#include "protocols/syride.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "protocols/modules.h"
#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"
#include "sim/syride_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::SessionTest;

// Access codes placed in the request's access field; these four are the only operations this file
// runs.
constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3, kFlightList = 9;
// Seconds subtracted from a Unix time to get the TrackPoint time.seconds and flight-list start
// values the module reports.
constexpr int64_t kUnixToGarmin = 631065600;

// Each test gets the SessionTest harness plus shortened Syride timings, so retries and unanswered
// requests (see DeviceFaults) end in milliseconds.
class Syride : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Only the three named waits are changed; every other field keeps its SyrideTimings
        // default.
        SyrideTimings t;
        t.retryWaitMs = 20;
        t.answerMs = 200;
        t.afterProductMs = 1;
        set_syride_timings(t);
    }
    void TearDown() override {
        // Defaults are put back after the base teardown so tests run later in the same process do
        // not inherit the short waits.
        SessionTest::TearDown();
        set_syride_timings(SyrideTimings{});
    }
    // Each call gets a port name unique within the process through the counter, so a loop over
    // models or cases never reuses a port. The install handle is kept in registration until the
    // next call replaces it or the fixture ends.
    std::shared_ptr<sim::SyrideSim> device(sim::SyrideSimConfig c) {
        static std::atomic<int> n{0};
        port = "sim-syride-test-" + std::to_string(++n);
        auto d = std::make_shared<sim::SyrideSim>(std::move(c));
        registration = sim::install_syride_sim(port, d);
        return d;
    }
    // rows picks the flight rows to read (default the first) and upload is the list for a write.
    // The session gets two open attempts with the shared retry wait and settle time.
    SessionResult& run(uint32_t access, std::vector<int> rows = {0}, std::vector<Waypoint> upload = {}) {
        choose_rows(std::move(rows));
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::Syride));
        r.openAttempts = 2;
        r.retryWaitMs = kOpenRetryWaitMs;
        r.settleMs = kPortSettleMs;
        r.waypoints = std::move(upload);
        return SessionTest::run(std::move(r));
    }
    std::shared_ptr<void> registration;
};

// Compares decoded points fix by fix: positions within 1e-7 degree, GPS height in tenths (an IGC
// altitude of 512 m must read 5120), no pressure height, and only the first point flagged as a
// segment start. Times must run one second apart from the first fix, so point 3 must read
// want[0].unixTime - kUnixToGarmin + 3.
void expect_flight(const std::vector<TrackPoint>& got, const std::vector<sim::IgcFix>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_NEAR(semicircles_to_degrees(got[i].latitude), want[i].lat, 1e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(got[i].longitude), want[i].lon, 1e-7) << i;
        ASSERT_EQ(got[i].gpsHeight, want[i].gpsAlt * 10) << i;
        ASSERT_EQ(got[i].pressureHeight, 0) << i;
        ASSERT_EQ(int64_t(got[i].time.seconds), want[0].unixTime - kUnixToGarmin + int64_t(i)) << i;
        ASSERT_EQ(got[i].flags, i == 0 ? kSegmentStart : 0u) << i;
    }
}

// The same real IGC file is read through the V3 memory layout and the older one. The test is
// skipped when the shared flights folder is missing.
TEST_F(Syride, RealFlightOnBothModels) {
    if (test::shared_flights().empty()) GTEST_SKIP() << "shared flights folder absent";
    const std::string igc = test::read_file(test::shared_dir() / "flights" / "marcourt.igc");
    for (bool v3 : {true, false}) {
        SCOPED_TRACE(v3 ? "SYS-Nav V3" : "SYS-Nav");
        sim::SyrideSimConfig c;
        c.v3 = v3;
        c.flights = {igc};
        device(c);
        SessionResult& r = run(kReadTrack);
        ASSERT_EQ(r.status, 0) << last_error();
        expect_flight(r.track.points, sim::igc_fixes(igc));
        EXPECT_EQ(r.track.sourceKind, kSourceSyride);
        EXPECT_EQ(r.track.timeValid, 1u);
        EXPECT_EQ(r.track.productLine, std::string(v3 ? "SYS-Nav V3" : "SYS-Nav") + ": 123456");
        EXPECT_EQ(host.products().back(), std::string(v3 ? "SYS-Nav V3" : "SYS-Nav") + ", SNR 123456");
    }
}

// A long flight on the SYS-Nav spans two 64 KiB sectors of its chain; two
// flights are joined; the flight list comes with its times.
TEST_F(Syride, SectorChainsJoinedFlightsAndTheList) {
    // 60 fixes take 863 bytes on the device. The assertion further down checks that 5000 fixes
    // need more than 65512 bytes, so the long flight reaches the second sector of its chain.
    EXPECT_EQ(syride_flight_bytes(60), 863u);
    const std::string longFlight = sim::flytec_generated_flight(2024, 6, 15, 10, 0, 0, 5000);
    const std::string later = sim::flytec_generated_flight(2024, 6, 15, 12, 0, 0, 300);
    sim::SyrideSimConfig c;
    c.v3 = false;
    c.flights = {longFlight, later};
    ASSERT_GT(syride_flight_bytes(5000), 65512u);
    const auto d = device(c);
    SessionResult& list = run(kFlightList);
    ASSERT_EQ(list.status, 0) << last_error();
    // The flight list reports device start times minus the offset. Slot 2 holds no flight, so its
    // start reads 0.
    EXPECT_EQ(list.flightStart[0], d->flight_start(0) - kUnixToGarmin);
    EXPECT_EQ(list.flightDuration[0], 5000u);
    EXPECT_EQ(list.flightDuration[1], 300u);
    EXPECT_EQ(list.flightStart[2], 0u);
    // Reading rows 0 and 1 together gives one track of 5000 + 300 points, with the long flight
    // first.
    SessionResult& r = run(kReadTrack, {0, 1});
    ASSERT_EQ(r.status, 0) << last_error();
    auto want = sim::igc_fixes(longFlight);
    ASSERT_EQ(r.track.points.size(), 5300u);
    std::vector<TrackPoint> first(r.track.points.begin(), r.track.points.begin() + 5000);
    expect_flight(first, want);
    EXPECT_EQ(r.track.points[5000].flags, 0u);  // joined into one segment
    // The second flight's first point keeps its own start time instead of continuing the first
    // flight's clock.
    EXPECT_EQ(r.track.points[5000].time.seconds, d->flight_start(1) - kUnixToGarmin);
}

TEST_F(Syride, WaypointsReadAndAppended) {
    for (bool v3 : {true, false}) {
        SCOPED_TRACE(v3 ? "SYS-Nav V3" : "SYS-Nav");
        sim::SyrideSimConfig c;
        c.v3 = v3;
        c.flights = {};
        // 30 waypoints: the V3 list runs into its second block; one without
        // a name and one off the globe are skipped.
        for (int i = 0; i < 30; ++i) c.waypoints.push_back({"wp " + std::to_string(i), 46 + i * 0.01, 8 - i * 0.01, 1000 + i});
        // The empty name and a latitude of 95 make two entries invalid, so 30 stored waypoints
        // read back as 28.
        c.waypoints[3].name = "";
        c.waypoints[4].lat = 95;
        const auto d = device(c);
        SessionResult& r = run(kReadWaypoints);
        ASSERT_EQ(r.status, 0) << last_error();
        ASSERT_EQ(r.waypoints.size(), 28u);
        // The device name comes back as the comment, while the ID reads "WP".
        EXPECT_EQ(r.waypoints[0].id, "WP");
        EXPECT_EQ(r.waypoints[0].comment, "wp 0");
        EXPECT_EQ(r.waypoints[27].comment, "wp 29");
        EXPECT_NEAR(semicircles_to_degrees(r.waypoints[27].latitude), 46.29, 1e-7);
        EXPECT_EQ(r.waypoints[27].height, 1029);

        // Three entries to upload: one with only an ID, one with only a comment, and one with
        // neither.
        std::vector<Waypoint> mine(3);
        mine[0].id = "LAND";
        mine[0].height = -12;
        // Degrees to semicircles: -33.5 / 180 * 2^31 rounds to -399670568.
        mine[0].latitude = static_cast<int32_t>(std::lround(-33.5 / 180 * 2147483648.0));
        mine[1].comment = "Only a long comment";
        SessionResult& up = run(kWriteWaypoints, {}, mine);
        ASSERT_EQ(up.status, 0) << last_error();
        EXPECT_EQ(host.statuses().back(), "2 waypoints added");  // the third has neither ID nor comment
        const auto stored = d->stored_waypoints();
        ASSERT_EQ(stored.size(), 30u);  // 28 kept, 2 added
        EXPECT_EQ(stored[27].name, "wp 29");
        EXPECT_EQ(stored[28].name, "LAND");
        EXPECT_EQ(stored[28].altitude, -12);
        EXPECT_NEAR(stored[28].lat, -33.5, 1e-7);
        // The comment is stored cut to nine characters.
        EXPECT_EQ(stored[29].name, "Only a lo");
    }
}

// Each case changes a default configuration that holds one 200-fix flight. An empty error means
// success with all 200 points. Any other error means a negative status, exactly that message and
// no points.
TEST_F(Syride, DeviceFaults) {
    struct Case {
        const char* what;
        std::function<void(sim::SyrideSimConfig&)> set;
        std::string error;  // "" = success
    };
    const Case cases[] = {
        {"every third answer disturbed: asked again", [](sim::SyrideSimConfig& c) { c.badAnswerEvery = 3; }, ""},
        {"another product of the vendor is not ours", [](sim::SyrideSimConfig& c) { c.productId = 0x5755; },
         "No valid response from GPS: is the Syride instrument connected and switched on? | Get GPS product data"},
        {"no access to the device",
         [](sim::SyrideSimConfig& c) { c.locked = true; },
         "The Syride instrument was found but cannot be opened: install the udev rule 60-kestrum-syride.rules "
         "(scripts/deps.sh) and plug it in again | Get GPS product data"},
        {"duration a minute longer than what was recorded", [](sim::SyrideSimConfig& c) { c.shortFlight = true; },
         "Flight memory / duration inconsistency | Read GPS track log"},
        {"every answer disturbed", [](sim::SyrideSimConfig& c) { c.badAnswerEvery = 1; },
         "No valid USB response | Get GPS product data"},
        {"no flights", [](sim::SyrideSimConfig& c) { c.flights.clear(); }, "No tracklogs found | Read track list"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim::SyrideSimConfig c;
        c.flights = {sim::flytec_generated_flight(2024, 6, 15, 10, 0, 0, 200)};
        // k.set runs after the default flight is added, so the "no flights" case can clear it.
        k.set(c);
        device(c);
        SessionResult& r = run(kReadTrack);
        if (k.error.empty()) {
            EXPECT_EQ(r.status, 0) << last_error();
            EXPECT_EQ(r.track.points.size(), 200u);
        } else {
            EXPECT_LT(r.status, 0);
            EXPECT_EQ(last_error(), k.error);
            EXPECT_TRUE(r.track.points.empty());
        }
    }
}

}  // namespace
}  // namespace kestrum
