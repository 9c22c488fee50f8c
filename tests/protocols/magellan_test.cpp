// SPDX-License-Identifier: GPL-3.0-or-later
// The Magellan module end to end against the simulated receiver on a
// pseudo-terminal, with gpsbabel's Magellan serial client as the outside
// judge of the simulator (downloads and uploads).
#include "protocols/magellan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "protocols/modules.h"
#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"
#include "sim/magellan_sim.h"
#include "tests/protocols/gpx_points.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3;
constexpr int64_t kUnixToGarmin = 631065600;

class Magellan : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        MagellanTimings t;
        t.productAttemptMs = 400;
        t.silenceMs = 300;
        t.waypointPauseMs = 2;
        set_magellan_timings(t);
    }
    void TearDown() override {
        InstrumentTest::TearDown();
        set_magellan_timings(MagellanTimings{});
    }
    std::shared_ptr<sim::MagellanSim> start(sim::MagellanSimConfig c, sim::Faults f = {}) {
        if (c.waypoints.empty()) c.waypoints = sim::magellan_sample_waypoints();
        return serve(std::make_shared<sim::MagellanSim>(std::move(c)), sim::install_magellan_sim, f);
    }
    SessionResult& run(uint32_t access, std::vector<Waypoint> upload = {}, std::function<void()> during = {}) {
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::Magellan));
        r.waypoints = std::move(upload);
        return InstrumentTest::run(std::move(r), during);
    }
};

TEST_F(Magellan, RealFlightAgreesWithTheFileAndWithGpsbabel) {
    if (test::shared_flights().empty()) GTEST_SKIP() << "shared flights folder absent";
    sim::MagellanSimConfig c;
    c.flights = {test::read_file(test::shared_dir() / "flights" / "tri.igc")};
    c.handshakeOn = true;  // left so by another program: switched off first
    start(c);
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    const auto fixes = sim::igc_fixes(c.flights[0]);
    const auto& pts = r.track.points;
    ASSERT_EQ(pts.size(), fixes.size());
    for (size_t i = 0; i < fixes.size(); ++i) {
        ASSERT_NEAR(semicircles_to_degrees(pts[i].latitude), fixes[i].lat, 1e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(pts[i].longitude), fixes[i].lon, 1e-7) << i;
        ASSERT_EQ(pts[i].gpsHeight, fixes[i].gpsAlt * 10) << i;
        ASSERT_EQ(int64_t(pts[i].time.seconds), fixes[i].unixTime - kUnixToGarmin) << i;
        ASSERT_EQ(pts[i].flags, i == 0 ? kSegmentStart : 0u) << i;
    }
    EXPECT_EQ(r.track.sourceKind, kSourceMagellan);
    EXPECT_EQ(r.track.manufacturerText, "Magellan");
    EXPECT_EQ(r.track.productText, "MAGELLAN SPORTRAK, SW 2.05");
    EXPECT_EQ(r.track.productLine, "Magellan: 30");
    const auto req = h().requests();
    ASSERT_GE(req.size(), 4u);
    EXPECT_EQ(req[0], "$PMGNCMD,HANDOFF*3E\r\n");
    EXPECT_EQ(req[1], "$PMGNCMD,VERSION*28\r\n");
    EXPECT_EQ(req[2], "$PMGNCMD,STOP*6A\r\n");  // whatever an earlier download left running
    EXPECT_EQ(req[3], "$PMGNCMD,TRACK,2*23\r\n");

    if (!test::have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed";
    test::TempDir tmp;
    std::string err;
    ASSERT_EQ(test::run_gpsbabel({"-t", "-i", "magellan", "-f", h().port_path(), "-o", "gpx", "-F",
                                  (tmp / "t.gpx").string()},
                                 tmp.path(), &err),
              0)
        << err;
    const auto theirs = test::gpx_points(test::read_file(tmp / "t.gpx"), "trkpt");
    ASSERT_EQ(theirs.size(), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        ASSERT_NEAR(semicircles_to_degrees(pts[i].latitude), theirs[i].lat, 1e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(pts[i].longitude), theirs[i].lon, 1e-7) << i;
        ASSERT_NEAR(pts[i].gpsHeight, theirs[i].ele * 10, 0.5) << i;
        ASSERT_EQ(int64_t(pts[i].time.seconds) + kUnixToGarmin, theirs[i].unixTime) << i;
    }
}

// Waypoints both ways, with gpsbabel on the other side of each: what
// gpsbabel uploads we read, what we upload gpsbabel reads.
TEST_F(Magellan, WaypointsRoundTripWithGpsbabel) {
    const auto receiver = start({});
    SessionResult& r = run(kReadWaypoints);
    ASSERT_EQ(r.status, 0) << last_error();
    ASSERT_EQ(r.waypoints.size(), 3u);
    EXPECT_EQ(r.waypoints[0].id, "URTHAL");
    EXPECT_EQ(r.waypoints[0].comment, "Urthaler Hof");
    EXPECT_EQ(r.waypoints[0].height, 620);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[0].latitude), 47 + 43.564 / 60, 1e-7);
    EXPECT_EQ(r.waypoints[2].id, "BASS-1");
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[2].longitude), -(11 + 47.065 / 60), 1e-7);

    std::vector<Waypoint> mine(2);
    mine[0].id = "LAND";
    mine[0].comment = "Landing, big field";  // the comma must not split the sentence
    mine[0].height = 512;
    mine[0].latitude = static_cast<int32_t>(std::lround(46.25 / 180 * 2147483648.0));
    mine[0].longitude = static_cast<int32_t>(std::lround(-7.125 / 180 * 2147483648.0));
    mine[1].id = "LOW";
    mine[1].height = -20;  // sent as 0
    SessionResult& up = run(kWriteWaypoints, mine);
    ASSERT_EQ(up.status, 0) << last_error();
    // The receiver may still be taking the last sentence when the session ends.
    ASSERT_TRUE(host.wait_until([&] { return receiver->waypoints().size() == 5; }));
    const auto stored = receiver->waypoints();
    EXPECT_EQ(stored[3], "PMGNWPL,4615.000,N,00707.500,W,0512,M,LAND,Landing  big field");
    EXPECT_EQ(stored[4], "PMGNWPL,0000.000,N,00000.000,E,0000,M,LOW,");
    EXPECT_TRUE(host.wait_until([&] { return h().requests().back() == "$PMGNCMD,END*3D\r\n"; }));

    if (!test::have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed";
    test::TempDir tmp;
    std::string err;
    ASSERT_EQ(test::run_gpsbabel({"-w", "-i", "magellan", "-f", h().port_path(), "-o", "gpx", "-F",
                                  (tmp / "w.gpx").string()},
                                 tmp.path(), &err),
              0)
        << err;
    const auto theirs = test::gpx_points(test::read_file(tmp / "w.gpx"), "wpt");
    ASSERT_EQ(theirs.size(), 5u);
    EXPECT_EQ(theirs[3].name, "LAND");
    EXPECT_NEAR(theirs[3].lat, 46.25, 1e-7);
    EXPECT_NEAR(theirs[3].lon, -7.125, 1e-7);
    EXPECT_NEAR(theirs[3].ele, 512, 1e-9);

    // gpsbabel's upload (with its handshake) lands where we read it.
    const std::string gpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="45.5" lon="6.75"><ele>2100</ele><name>col</name><cmt>Col du test</cmt></wpt>
</gpx>
)";
    {
        std::ofstream(tmp / "up.gpx") << gpx;
    }
    ASSERT_EQ(test::run_gpsbabel({"-w", "-i", "gpx", "-f", (tmp / "up.gpx").string(), "-o", "magellan", "-F",
                                  h().port_path()},
                                 tmp.path(), &err),
              0)
        << err;
    SessionResult& again = run(kReadWaypoints);
    ASSERT_EQ(again.status, 0) << last_error();
    ASSERT_EQ(again.waypoints.size(), 6u);
    EXPECT_EQ(again.waypoints[5].id, "COL");
    EXPECT_EQ(again.waypoints[5].comment, "Col du test");
    EXPECT_EQ(again.waypoints[5].height, 2100);
    EXPECT_NEAR(semicircles_to_degrees(again.waypoints[5].latitude), 45.5, 1e-7);
}

TEST(MagellanSentences, FieldRules) {
    struct TrackCase {
        const char* fields;
        int code;
        int32_t gpsHeight;
        int hour, minute, second;
    };
    const TrackCase tracks[] = {
        {"4630.000,N,00800.000,E,01000,F,120000.5,A,,150624", 0, 3048, 12, 0, 1},
        {"4630.000,N,00800.000,E,01000,M,235959.49,A,,150624", 0, 10000, 23, 59, 59},
        {"4630.000,N,00800.000,E,01000,M,120000,V,,150624", 1, 0, 0, 0, 0},
        {"9000.000,N,00800.000,E,01000,M,120000,A,,150624", 3, 0, 0, 0, 0},
        {"4630.000,N,18000.000,E,01000,M,120000,A,,150624", 8, 0, 0, 0, 0},
        {"4630.000,X,00800.000,E,01000,M,120000,A,,150624", 5, 0, 0, 0, 0},
        {"4630.000,N,00800.000,E,01000,K,120000,A,,150624", 14, 0, 0, 0, 0},
        {"4630.000,N,00800.000,E,01000,M,126000,A,,150624", 16, 0, 0, 0, 0},
        {"4630.000,N,00800.000,E,01000,M,120000,A,,1506245", 21, 0, 0, 0, 0},
        {"4630.000,N,00800.000,E,01000,M,120000,A", 18, 0, 0, 0, 0},
    };
    for (const TrackCase& k : tracks) {
        TrackPoint p;
        ASSERT_EQ(magellan_track_point(k.fields, p), k.code) << k.fields;
        if (k.code != 0) continue;
        EXPECT_EQ(p.gpsHeight, k.gpsHeight) << k.fields;
        const CalendarTime c = garmin_time_to_calendar(p.time);
        EXPECT_EQ(c.hour * 3600 + c.minute * 60 + c.second, k.hour * 3600 + k.minute * 60 + k.second) << k.fields;
        EXPECT_EQ(c.day, 15);
        EXPECT_EQ(c.year, 2024);
    }
    Waypoint w;
    ASSERT_EQ(magellan_waypoint("4630.000,S,00800.000,W,1000,F, ab-1 x,Hut (old)*,a", w), 0);
    EXPECT_EQ(w.id, "AB-1");
    EXPECT_EQ(w.comment, "Hut -old--");
    EXPECT_EQ(w.height, 305);
    EXPECT_LT(w.latitude, 0);
    EXPECT_LT(w.longitude, 0);
    EXPECT_EQ(magellan_waypoint("4630.000,N,00800.000,E,1000,M,A_B,x", w), 16);

    // The byte parser: a good sentence, then its faults.
    const auto feed_all = [](std::string_view text) {
        MagellanSentenceParser p;
        int last = MagellanSentenceParser::kMore;
        for (char c : text) {
            last = p.feed(static_cast<uint8_t>(c));
            if (last != MagellanSentenceParser::kMore) return last;
        }
        return last;
    };
    EXPECT_EQ(feed_all("$PMGNCMD,END*3D\r\n"), MagellanSentenceParser::kComplete);
    EXPECT_EQ(feed_all("$PMGNCMD,END*3d\r\n"), MagellanSentenceParser::kComplete);
    EXPECT_EQ(feed_all("$PMGNCMD,END*3G\r\n"), 2);
    EXPECT_EQ(feed_all("$PMGNCMD,END*3E\r\n"), 3);
    EXPECT_EQ(feed_all("$PMGNCMD,END*3D\n"), 3);
    EXPECT_EQ(feed_all("$PMGNCMD,END*3D\r\r"), 4);
}

TEST_F(Magellan, OldFirmwareWithoutTrackTimesIsRefused) {
    struct Case {
        int model;
        const char* version;
        std::string error;
    };
    const Case cases[] = {
        {24, "3.13", "E200 Model does not support time in track log | Read GPS track log"},
        {24, "3.14", ""},
        {30, "2.00", "E200 Model does not support date in track log | Read GPS track log"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        test::PtyInstrument x;
        sim::MagellanSimConfig c;
        c.model = k.model;
        c.version = k.version;
        c.flights = {sim::flytec_generated_flight(2024, 6, 15, 11, 30, 0, 20)};
        x.serve(std::make_shared<sim::MagellanSim>(c), sim::install_magellan_sim);
        SessionResult& res = x.run(x.request(kReadTrack, static_cast<uint32_t>(ProtocolType::Magellan)));
        const auto errors = x.host.errors();
        if (k.error.empty()) {
            EXPECT_EQ(res.status, 0);
            EXPECT_EQ(res.track.points.size(), 20u);
        } else {
            EXPECT_LT(res.status, 0);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back().text + " | " + errors.back().caption, k.error);
        }
    }
}

// Faults: the message and nothing delivered, never a hang. A receiver ends
// every transfer with its end sentence: a silence before it is an
// incomplete transfer, never a shorter flight. Whatever ends a transfer
// early tells the receiver to stop.
TEST_F(Magellan, FaultsAndSilences) {
    struct Case {
        const char* what;
        std::function<void(sim::MagellanSimConfig&, sim::Faults&)> set;
        std::string error;  // "" = success
        size_t points;
    };
    const Case cases[] = {
        {"no end sentence: the silence is an incomplete transfer",
         [](sim::MagellanSimConfig& c, sim::Faults&) { c.noEnd = true; },
         "Transfer incomplete: 300 fixes to 11:34:59 UTC, the receiver fell silent before the end of its track log. "
         "Download again. | Read GPS track log",
         0},
        {"points without a fix are skipped", [](sim::MagellanSimConfig& c, sim::Faults&) { c.noFixEvery = 3; }, "", 200},
        {"feet", [](sim::MagellanSimConfig& c, sim::Faults&) { c.feet = true; }, "", 300},
        {"silent after 100 points", [](sim::MagellanSimConfig& c, sim::Faults&) { c.silentAt = 60 + 100 * 62; },
         "Transfer incomplete: 98 fixes to 11:31:37 UTC, the receiver fell silent before the end of its track log. "
         "Download again. | Read GPS track log",
         0},
        {"corrupt byte in the first track sentence (after the 40 of the version)",
         [](sim::MagellanSimConfig&, sim::Faults& f) { f.corruptByteAt = 50; },
         "E206 Format error 3 | Read GPS track log", 0},
        {"silent receiver", [](sim::MagellanSimConfig&, sim::Faults& f) { f.silent = true; },
         "No valid response from GPS | Get GPS product data", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::PtyInstrument x;
        sim::MagellanSimConfig c;
        c.flights = {sim::flytec_generated_flight(2024, 6, 15, 11, 30, 0, 300)};
        sim::Faults f;
        k.set(c, f);
        x.serve(std::make_shared<sim::MagellanSim>(c), sim::install_magellan_sim, f);
        SessionResult& res = x.run(x.request(kReadTrack, static_cast<uint32_t>(ProtocolType::Magellan)));
        const auto errors = x.host.errors();
        if (k.error.empty()) {
            ASSERT_EQ(res.status, 0) << (errors.empty() ? "" : errors.back().text);
            if (k.points) {
                EXPECT_EQ(res.track.points.size(), k.points);
            } else {
                EXPECT_GT(res.track.points.size(), 50u);
            }
            if (c.feet) {  // whole feet on the wire: within 2 dm of the metres logged
                const auto fixes = sim::igc_fixes(c.flights[0]);
                for (size_t i = 0; i < res.track.points.size(); ++i)
                    ASSERT_NEAR(res.track.points[i].gpsHeight, fixes[i].gpsAlt * 10, 2.1) << i;
            }
        } else {
            EXPECT_LT(res.status, 0);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back().text + " | " + errors.back().caption, k.error);
            EXPECT_TRUE(res.track.points.empty());
            // Told to stop once the track was asked for (handshake off,
            // version, stop, track, stop).
            if (!f.silent) {
                EXPECT_TRUE(x.h().wait_for_requests(5, 2000));
                EXPECT_EQ(x.h().requests().back(), "$PMGNCMD,STOP*6A\r\n");
            }
        }
    }
}

TEST_F(Magellan, AbortStopsTheReceiver) {
    sim::MagellanSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 6, 15, 11, 30, 0, 3000)};
    sim::Faults f;
    f.throttleBaud = 9600;
    start(c, f);
    SessionResult& r = run(kReadTrack, {}, [&] {
        ASSERT_TRUE(host.wait_status("10 points received"));
        abort_gps_access(host);
    });
    EXPECT_LT(r.status, 0);
    EXPECT_TRUE(host.errors().empty());
    EXPECT_TRUE(host.wait_status("Transfer aborted"));
    EXPECT_TRUE(host.wait_until([&] { return h().requests().back() == "$PMGNCMD,STOP*6A\r\n"; }));
}

// A transfer an earlier download left running (the program was killed, a
// cable pulled) is stopped before the next request: the next download holds
// the flight once, in time order, and not two interleaved streams.
TEST_F(Magellan, TransferLeftRunningIsStoppedBeforeTheNextDownload) {
    sim::MagellanSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 6, 15, 11, 30, 0, 300)};
    sim::Faults f;
    f.throttleBaud = 38400;  // the old stream takes about 5 s
    start(c, f);
    ASSERT_TRUE(test::leave_transfer_running(h(), "$PMGNCMD,TRACK,2*23\r\n", 1500));
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    const auto fixes = sim::igc_fixes(c.flights[0]);
    ASSERT_EQ(r.track.points.size(), fixes.size());
    for (size_t i = 0; i < fixes.size(); ++i)
        ASSERT_EQ(int64_t(r.track.points[i].time.seconds), fixes[i].unixTime - kUnixToGarmin) << i;
}

}  // namespace
}  // namespace kestrum
