// SPDX-License-Identifier: GPL-3.0-or-later
// The Digifly Air / Leonardo Pro memory protocol end to end against the
// simulated instrument on a pseudo-terminal (which only hears requests at
// its own speed), and its decoders.
#include "protocols/digifly.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>

#include "protocols/modules.h"
#include "protocols/nmea.h"
#include "sim/digifly_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3, kFlightList = 9;
constexpr uint32_t kDigifly = 17;
constexpr uint32_t kAir = 1, kComp = 2;

class Digifly : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        DigiflyTimings t;
        // Generous: a slow answer on a loaded machine must not become a
        // second request.
        t.productAttemptMs = 2000;
        t.afterProductMs = 1;
        t.readSilenceMs = 2000;
        t.listSilenceMs = 2000;
        t.beforeTrackMs = 1;
        set_digifly_timings(t);
        choose_rows({0});
    }
    void TearDown() override {
        InstrumentTest::TearDown();
        set_digifly_timings(DigiflyTimings{});
    }
    // The instrument keeps its memory: uploads are read back from the same one.
    std::shared_ptr<sim::DigiflySim> start(sim::DigiflySimConfig c, sim::Faults f = {}) {
        return serve(std::make_shared<sim::DigiflySim>(std::move(c)), sim::install_digifly_sim, f);
    }
    SessionRequest request(uint32_t access, uint32_t variant) {
        SessionRequest r = InstrumentTest::request(access, kDigifly);
        r.parameter = variant;
        return r;
    }
};

// What a milliminute position becomes after the instrument's float radians.
int32_t semicircles_via_float(int32_t milliminutes) {
    const float rad = static_cast<float>(milliminutes / 60000.0 * 3.14159265358979323846 / 180.0);
    return radians_to_semicircles(rad, 0).lat;
}

// A real flight across many pages (the records never straddle one), from the
// Digifly Air at 115200 and the Leonardo Pro at 38400; the list sorted
// latest first; both chosen flights joined.
TEST_F(Digifly, RealFlightBothModels) {
    const auto dir = test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared flights folder absent";
    const auto fixes = sim::igc_sim_fixes(test::read_file(dir / "flights" / "d3p.igc"));
    for (const bool air : {true, false}) {
        sim::DigiflySimConfig c;
        c.air = air;
        c.flights = {fixes, sim::sim_generated_fixes(2001, 1, 1, 10, 0, 0, 50)};
        c.firstTrackAddress = 4080;  // no record fits there: the flight starts on page 1
        auto instrument = start(c);
        SessionResult& r = run(request(kReadTrack, air ? kAir : 0));
        ASSERT_EQ(r.status, 0) << last_error();
        ASSERT_EQ(r.track.points.size(), fixes.size());
        for (size_t i = 0; i < fixes.size(); ++i) {
            ASSERT_EQ(r.track.points[i].latitude, semicircles_via_float(fixes[i].latMm)) << i;
            ASSERT_EQ(r.track.points[i].longitude, semicircles_via_float(fixes[i].lonMm)) << i;
            ASSERT_EQ(r.track.points[i].gpsHeight, fixes[i].gpsAlt * 10) << i;
            ASSERT_EQ(r.track.points[i].pressureHeight, fixes[i].pressureAlt) << i;
            ASSERT_EQ(r.track.points[i].time.seconds, static_cast<uint32_t>(fixes[i].unixTime - 631065600)) << i;
        }
        EXPECT_EQ(r.track.points[0].flags, kSegmentStart);
        EXPECT_EQ(r.track.sourceKind, kSourceDigiflyAir);
        EXPECT_EQ(r.track.hasPressureHeight, 1u);
        EXPECT_EQ(r.track.manufacturerText, air ? "DigiflyAir" : "LeonardoPro");
        EXPECT_EQ(r.track.productLine, air ? "DigiflyAir: 004711" : "LeonardoPro: 004711");
        EXPECT_EQ(host.products().back(), air ? "AIR, SN004711, SW2.14" : "LEOPRO, SN004711, SW2.14");
        EXPECT_EQ(instrument->noise(), 0);
        const auto req = h().requests();
        EXPECT_EQ(req[0], "$PDGFVID*4E\r\n");
        EXPECT_EQ(req[1], "$PDGFFLL*53\r\n");
        EXPECT_EQ(req[2], digifly_read_command(2, 1, 0, 92));
    }

    // Both flights: the older goes in front of the newer.
    sim::DigiflySimConfig c;
    c.flights = {sim::sim_generated_fixes(2024, 6, 15, 10, 0, 0, 100), sim::sim_generated_fixes(2024, 6, 15, 10, 30, 0, 60)};
    start(c);
    host.onQuestion = [](const TrackQuestion& q, std::shared_ptr<Answer> a) {
        EXPECT_EQ(q.rows.size(), 2u);
        a->give({0, 1});
    };
    SessionResult& both = run(request(kReadTrack, kAir));
    ASSERT_EQ(both.status, 0) << last_error();
    ASSERT_EQ(both.track.points.size(), 160u);
    EXPECT_LT(both.track.points[0].time.seconds, both.track.points[100].time.seconds);

    // The flight list alone.
    start(c);
    SessionResult& list = run(request(kFlightList, kAir));
    ASSERT_EQ(list.status, 0) << last_error();
    EXPECT_GT(list.flightStart[0], list.flightStart[1]);
    EXPECT_EQ(list.flightDuration[0], 59u);
}

// A bad block, silence in the middle, a silent instrument, an abort: the
// message, no track, no hang.
TEST_F(Digifly, Faults) {
    struct Case { int badRead, silentAfter; bool silent; const char* message; };
    for (const Case& k : {Case{3, -1, false, "Error 20 reading track log | Read GPS track log"},
                          Case{-1, 5, false, "Error 12 reading track log | Read GPS track log"},
                          Case{-1, -1, true, "No valid response from GPS | Get GPS product data"}}) {
        sim::DigiflySimConfig c;
        c.flights = {sim::sim_generated_fixes(2024, 6, 15, 10, 0, 0, 200)};
        c.badReadAt = k.badRead;
        c.silentAfterReads = k.silentAfter;
        sim::Faults f;
        f.silent = k.silent;
        start(c, f);
        SessionResult& r = run(request(kReadTrack, kAir));
        EXPECT_LT(r.status, 0) << k.message;
        EXPECT_TRUE(r.track.points.empty());
        EXPECT_EQ(last_error(), k.message);
    }

    sim::DigiflySimConfig c;
    c.flights = {sim::sim_generated_fixes(2024, 6, 15, 10, 0, 0, 20000)};
    sim::Faults slow;
    slow.throttleBaud = 38400;
    start(c, slow);
    const size_t before = host.ended();
    ASSERT_GT(start_gps_access(request(kReadTrack, kAir)), 0);
    ASSERT_TRUE(host.wait_status("Receiving track log"));
    ASSERT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended(before + 1));
    EXPECT_LT(host.result(before).status, 0);
    EXPECT_TRUE(host.result(before).track.points.empty());
    EXPECT_EQ(host.statuses().back(), "Transfer aborted");
}

TEST_F(Digifly, WaypointSetsAndUpload) {
    sim::DigiflySimConfig c;
    c.air = false;
    c.userWaypoints = {{"TAKEOF", 45.92732, 6.35088, 1993, 3, "Col de la Forcla"}, {"LAND01", -45.9, -6.4, -20, 1, "Lac"}};
    c.userSlots = {5, 120};  // a gap, and the second page
    c.compWaypoints = {{"B01", 46.1, 6.2, 1200, 3, "Turnpoint 1"}};
    auto instrument = start(c);
    SessionResult& user = run(request(kReadWaypoints, 0));
    ASSERT_EQ(user.status, 0) << last_error();
    ASSERT_EQ(user.waypoints.size(), 2u);
    EXPECT_EQ(user.waypoints[0].id, "TAKEOF");
    EXPECT_EQ(user.waypoints[0].comment, "Col de la Forcla");
    EXPECT_EQ(user.waypoints[0].height, 1993);
    EXPECT_EQ(user.waypoints[1].type, kWaypointAirfield);
    EXPECT_EQ(user.waypoints[1].height, -20);
    EXPECT_NEAR(semicircles_to_degrees(user.waypoints[1].longitude), -6.4, 1e-5);
    EXPECT_TRUE(host.wait_status("2 waypoints received"));

    SessionResult& comp = run(request(kReadWaypoints, kComp));
    ASSERT_EQ(comp.status, 0) << last_error();
    ASSERT_EQ(comp.waypoints.size(), 1u);
    EXPECT_EQ(comp.waypoints[0].id, "B01");

    // Upload: the two new ones in front, the old ones packed behind them,
    // the old places cleared; read back the same.
    SessionRequest q = request(kWriteWaypoints, 0);
    Waypoint a = user.waypoints[0], b = user.waypoints[1];
    a.id = "NEW1", b.id = "NEW2";
    q.waypoints = {a, b};
    ASSERT_EQ(run(std::move(q)).status, 0) << last_error();
    EXPECT_TRUE(host.wait_status("4 wpts sent (2 new, 0 errors)"));
    const auto table = instrument->waypoint_table(false);
    EXPECT_EQ(std::string(table[0].begin(), table[0].begin() + 6), "NEW1  ");
    EXPECT_EQ(std::string(table[2].begin(), table[2].begin() + 6), "TAKEOF");
    EXPECT_EQ(std::string(table[3].begin(), table[3].begin() + 6), "LAND01");
    EXPECT_EQ(table[5][0], 0xFF);
    EXPECT_EQ(table[120][0], 0xFF);
    SessionResult& back = run(request(kReadWaypoints, 0));
    ASSERT_EQ(back.status, 0) << last_error();
    ASSERT_EQ(back.waypoints.size(), 4u);
    EXPECT_EQ(back.waypoints[0].latitude, a.latitude);
    EXPECT_EQ(back.waypoints[3].comment, "Lac");

    // 184 used slots: only 2 of 5 go in. Unacknowledged writes are an error.
    sim::DigiflySimConfig full;
    full.air = false;
    for (int i = 0; i < 184; ++i) full.userWaypoints.push_back({"W" + std::to_string(i), 46, 7, 100, 3, "x"});
    full.unacknowledgedWrites = 1;
    start(full);
    SessionRequest five = request(kWriteWaypoints, 0);
    five.waypoints = {a, a, a, a, a};
    EXPECT_LT(run(std::move(five)).status, 0);
    EXPECT_TRUE(host.wait_status("186 wpts sent (2 new, 1 errors)"));
}

TEST(DigiflyDecode, MemoryAnswersListAndRecords) {
    const auto answer = [](std::string body) {
        char cs[4];
        std::snprintf(cs, sizeof cs, "%02X", nmea_checksum(body));
        return "$" + body + "*" + cs;
    };
    struct Case { std::string line; size_t length; int code; };
    const Case cases[] = {
        {answer("PDGFRMM,0102FF"), 3, 0},
        {answer("PDGF,0102"), 2, 14},
        {answer("PDGFRMX,0102"), 2, 15},
        {answer("PDGFRMM,010"), 2, 16},
        {answer("PDGFRMM," + std::string(202, 'A')), 101, 17},
        {answer("PDGFRMM,G1"), 1, 18},
        {answer("PDGFRMM,1G"), 1, 19},
        {"$PDGFRMM,0102*00", 2, 20},
        {answer("PDGFRMM,0102"), 3, 21},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(digifly_parse_memory(k.line, k.length, out), k.code) << k.line;
    }

    // Flight list entries: times LE from 1980-01-06, addresses BE.
    const std::string entry = "10000000" "000100" "20000000" "010005";
    std::vector<DigiflyFlight> flights;
    ASSERT_EQ(digifly_parse_flight_list(answer("PDGFFLL,1," + entry), flights), 0);
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_EQ(flights[0].start + 315100800u, 16u);
    EXPECT_EQ(flights[0].end - flights[0].start, 16u);
    EXPECT_EQ(flights[0].startAddress, 0x100u);
    EXPECT_EQ(flights[0].endAddress, 0x10005u);
    EXPECT_EQ(digifly_parse_flight_list(answer("PDGFFLL,2," + entry), flights), -6);
    EXPECT_EQ(digifly_parse_flight_list(answer("PDGFFLL,1,20000000" "000100" "10000000" "000000"), flights), -4);
    EXPECT_EQ(digifly_parse_flight_list(answer("PDGFFLL,x," + entry), flights), -2);
    EXPECT_EQ(digifly_parse_flight_list(answer("PDGFXXX,1," + entry), flights), -1);
    EXPECT_EQ(digifly_parse_flight_list("$PDGFFLL,1," + entry + "*00", flights), -5);

    // Reading plan: 4 records at most, never across a page end; offset 4080
    // holds no record.
    const auto pieces = digifly_track_pieces(4080, (1u << 16) | 115);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].page, 1);
    EXPECT_EQ(pieces[0].offset, 0);
    EXPECT_EQ(pieces[0].length, 92);
    EXPECT_EQ(pieces[1].offset, 92);
    EXPECT_EQ(pieces[1].length, 23);
    const auto tail = digifly_track_pieces(4000, (1u << 16) | 23);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].length, 92);  // 4000..4092; 4 bytes are left there
    EXPECT_EQ(tail[1].page, 1);
    EXPECT_EQ(tail[1].offset, 0);
    EXPECT_EQ(tail[1].length, 23);

    // A GPS altitude of 0xFF9C is -100 m; a NaN position is no crash.
    uint8_t rec[23] = {};
    rec[21] = 0xFF, rec[22] = 0x9C;
    rec[5] = rec[6] = rec[7] = rec[8] = 0xFF;
    const TrackPoint p = digifly_track_point(rec);
    EXPECT_EQ(p.gpsHeight, -1000);
    EXPECT_EQ(p.latitude, 0);

    Waypoint wp;
    wp.id = "ABC";
    wp.comment = "A name that is far too long";
    wp.latitude = degrees_to_semicircles(45.5);
    wp.height = -12;
    const auto encoded = digifly_encode_waypoint(wp);
    Waypoint back;
    ASSERT_TRUE(digifly_waypoint(encoded.data(), 7, back));
    EXPECT_EQ(back.id, "ABC");
    EXPECT_EQ(back.comment, "A name that is f");
    EXPECT_EQ(back.height, -12);
    EXPECT_EQ(encoded[16], 3);
    EXPECT_NEAR(semicircles_to_degrees(back.latitude), 45.5, 1e-5);  // float radians: 0.2 m
}

}  // namespace
}  // namespace kestrum
