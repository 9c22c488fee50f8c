// SPDX-License-Identifier: GPL-3.0-or-later
// The MLR module end to end against the simulated receiver on a pseudo-
// terminal, and its frame decoder on the maker's own example frames.
#include "protocols/mlr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "protocols/modules.h"
#include "protocols/nmea.h"
#include "sim/mlr_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3;
constexpr uint32_t kMlr = 1, kMlrFast = 14, kMlrReader = 18;
const std::string kEnd = "$PMLR,06,00,02A9\r\n";

class Mlr : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        MlrTimings t;
        t.identAttemptMs = 500;
        t.binaryStartPauseMs = 20;
        t.frameSilenceMs = 1000;
        t.endPauseMs = 1;
        t.nmeaFirstMs = 2000;
        t.nmeaEndMs = 300;
        t.uploadPauseMs = 1;
        set_mlr_timings(t);
    }
    void TearDown() override {
        InstrumentTest::TearDown();
        set_mlr_timings(MlrTimings{});
    }
    // A fresh instrument on its own pty for every session.
    std::shared_ptr<sim::MlrSim> start(sim::MlrSimConfig c, sim::Faults f = {}) {
        c.programListening = listening_gate();  // frames once we listen at the binary speed
        return serve(std::make_shared<sim::MlrSim>(std::move(c)), sim::install_mlr_sim, f);
    }
};

int32_t semicircles_of(int32_t milliminutes) {
    return static_cast<int32_t>(std::lround(milliminutes / 60000.0 * 2147483648.0 / 180.0));
}

TEST_F(Mlr, RealFlightThroughTheBinaryTransfer) {
    const auto dir = test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared flights folder absent";
    const auto fixes = sim::igc_sim_fixes(test::read_file(dir / "flights" / "d3p.igc"));
    sim::MlrSimConfig c;
    c.track = fixes;
    auto instrument = start(c);
    SessionResult& r = run(request(kReadTrack, kMlr));
    ASSERT_EQ(r.status, 0) << last_error();
    ASSERT_EQ(r.track.points.size(), fixes.size());
    for (size_t i = 0; i < fixes.size(); ++i) {
        ASSERT_EQ(r.track.points[i].latitude, semicircles_of(fixes[i].latMm)) << i;
        ASSERT_EQ(r.track.points[i].longitude, semicircles_of(fixes[i].lonMm)) << i;
        ASSERT_EQ(r.track.points[i].gpsHeight, fixes[i].gpsAlt * 10) << i;
        ASSERT_EQ(r.track.points[i].time.seconds, static_cast<uint32_t>(fixes[i].unixTime - 631065600)) << i;
    }
    EXPECT_EQ(r.track.points[0].flags, kSegmentStart);
    EXPECT_EQ(r.track.sourceKind, kSourceMlr);
    EXPECT_EQ(r.track.hasPressureHeight, 0u);
    EXPECT_EQ(r.track.manufacturerText, "MLR");
    EXPECT_EQ(r.track.productText, "SP24");
    EXPECT_EQ(r.track.productLine, "MLR: 0000012345");
    EXPECT_EQ(host.products().back(), "MLR SP24 SW2.72");
    ASSERT_TRUE(h().wait_for_requests(4, 2000));
    const auto req = h().requests();
    EXPECT_EQ(req[0], "$PMLR,26,01,01,0339\r\n");
    EXPECT_EQ(req[1], kEnd);
    EXPECT_EQ(req[2], "$PMLR,24,02,0101,0399\r\n");
    EXPECT_EQ(req.back(), kEnd);
}

// A unit hears commands at its own speed only (4800 baud, the document's
// NMEA speed): asked at another, it stays deaf and the session says so.
TEST_F(Mlr, DeafAtTheWrongSpeed) {
    sim::MlrSimConfig c;
    c.track = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 10);
    auto instrument = start(c);
    SessionRequest q = request(kReadTrack, kMlrReader);  // commands at 38400
    q.commandLine.active = true;
    SessionResult& r = run(std::move(q));
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(last_error(), "No valid response from GPS | Get GPS product data");
    EXPECT_GT(instrument->noise(), 0);
}

// Old SP24 firmware sends GPS time; 2.72 and later UTC. Frame numbers wrap
// past 255 on a long track (8000 points, 298 frames).
TEST_F(Mlr, LeapSecondsAndLongTracks) {
    const auto fixes = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 8000);
    uint32_t first[2];
    int k = 0;
    for (const char* version : {"2.71", "2.72"}) {
        sim::MlrSimConfig c;
        c.version = version;
        c.track = fixes;
        c.commandBaud = 38400;  // the track reader talks at the transfer speed throughout
        start(c);
        SessionResult& r = run(request(kReadTrack, kMlrReader));
        ASSERT_EQ(r.status, 0) << version << " " << last_error();
        ASSERT_EQ(r.track.points.size(), 8000u);
        first[k++] = r.track.points[0].time.seconds;
    }
    EXPECT_EQ(first[1] - first[0], 14u);
}

// The maker's example transfer, byte for byte (MLR-Protokol, "Tracklog
// output", its "Tracklog with only 2 points"): DEBUT, one data frame of two
// points whose checksum 0D60 starts with a CR byte, FIN. Both points carry
// flag $00, where the text says $01 marks the start of recording (and the
// simulator, as other MLR streams, sets it on the first point): both are
// read, the first point of a transfer starts a segment either way.
const std::vector<std::string> kDocumentFrames = {
    std::string("\x8B\x01T\x01" "DEBUT\x02\x55\r\n", 13),
    std::string("\x8B\x02T\x01\x00\x02"
                "\x00\x01\x26\x7B\x8C\xE0\x21\x6C\x16\xC1\xFF\x49\xF4\x9F\x00\x03\x20\x00"
                "\x00\x02\x26\x7B\x8C\xE5\x21\x6C\x1E\x86\xFF\x49\xEE\x69\x00\x03\x25\x00"
                "\x0D\x60\r\n", 46),
    std::string("\x8B\x03T\x01" "FIN\x01\xC0\r\n", 11),
};

// The two points as the page explains them: 47 N 1 W at 80 m, 21 June 2000
// 14:00:00 UTC; 47 00.010 N 1 00.008 W at 80.5 m five seconds later.
void expect_document_points(const std::vector<TrackPoint>& pts) {
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_NEAR(semicircles_to_degrees(pts[0].latitude), 47.0, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(pts[0].longitude), -1.0, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(pts[1].latitude), 47 + 0.010 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(pts[1].longitude), -(1 + 0.008 / 60), 1e-7);
    EXPECT_EQ(pts[0].gpsHeight, 800);
    EXPECT_EQ(pts[1].gpsHeight, 805);
    EXPECT_EQ(pts[0].flags & kSegmentStart, kSegmentStart);
    const CalendarTime t = garmin_time_to_calendar(pts[0].time);
    EXPECT_EQ(t.year * 10000 + t.month * 100 + t.day, 20000621);
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 140000);
    EXPECT_EQ(pts[1].time.seconds - pts[0].time.seconds, 5u);
}

TEST(MlrDecode, MakersExampleFrames) {
    std::string stream;
    for (const std::string& f : kDocumentFrames) stream += f;
    MlrFrameParser parser(false);
    MlrTransfer transfer(false, false);
    int frames = 0;
    for (char ch : stream) {
        const int r = parser.feed(static_cast<uint8_t>(ch));
        ASSERT_GE(r, 0);
        if (r == MlrFrameParser::kFrame) {
            ++frames;
            ASSERT_EQ(transfer.apply(parser), nullptr);
        }
    }
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(transfer.done());
    expect_document_points(transfer.points);

    // The document's commands, their four-digit sums included.
    EXPECT_EQ(mlr_command("06,00"), kEnd);
    EXPECT_EQ(mlr_command("24,02,0100"), "$PMLR,24,02,0100,0398\r\n");
    EXPECT_EQ(mlr_command("24,02,0101"), "$PMLR,24,02,0101,0399\r\n");
    EXPECT_EQ(mlr_command("26,01,01"), "$PMLR,26,01,01,0339\r\n");

    struct Ident { const char* body; const char* manufacturer; const char* description; bool leap; };
    for (const Ident& k : {Ident{"PMLR,IDGPS,01,DGIFLY LEO,SAM PILOT,0000012345,3.1FR     01/06/08", "Digifly",
                                 "Digifly DGIFLY LEO SW3.10", false},
                           Ident{"PMLR,IDGPS,01,SP24,  NAME,0000012345,9.90FR     01/06/08", "MLR", "MLR SP24 SW9.90", true},
                           // The document's widths: model 6, name 9, serial 10 characters.
                           Ident{"PMLR,IDGPS,01,SP24  ,SAM PILOT,0000012345,2.72FR     01/06/08", "MLR",
                                 "MLR SP24 SW2.72", false},
                           Ident{"PMLR,IDGPS,01,COMO 2,A,B,1.05,extra", "CoMo", "CoMo extra SW1.05", false}}) {
        char cs[4];
        std::snprintf(cs, sizeof cs, "%02x", nmea_checksum(k.body));
        MlrProduct p;
        ASSERT_TRUE(mlr_parse_identification("$" + std::string(k.body) + "*" + cs, p)) << k.body;
        EXPECT_EQ(p.manufacturer, k.manufacturer);
        EXPECT_EQ(p.description, k.description);
        EXPECT_EQ(p.leapSeconds, k.leap) << k.body;
        EXPECT_FALSE(mlr_parse_identification("$" + std::string(k.body) + "*00", p));
    }
}

// The same frames served by the simulated receiver in a session.
TEST_F(Mlr, MakersExampleServed) {
    sim::MlrSimConfig c;
    c.trackFrames = kDocumentFrames;
    start(c);
    SessionResult& r = run(request(kReadTrack, kMlr));
    ASSERT_EQ(r.status, 0) << last_error();
    expect_document_points(r.track.points);
}

// Faults end the transfer with the message and the end command still goes
// out; the old track log stays; nothing hangs.
TEST_F(Mlr, FaultsAndAbort) {
    const auto fixes = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 600);
    struct Case { int badFrame, oversized, silentAfter; const char* message; };
    for (const Case& k : {Case{3, -1, -1, "E208 Format error 2 | Read GPS track log"},
                          Case{-1, 2, -1, "E208 Format error 1 | Read GPS track log"},
                          Case{-1, -1, 5, "E210 Track log data timeout | Read GPS track log"}}) {
        sim::MlrSimConfig c;
        c.track = fixes;
        c.badChecksumFrame = k.badFrame;
        c.oversizedFrame = k.oversized;
        c.silentAfterFrames = k.silentAfter;
        auto instrument = start(c);
        SessionResult& r = run(request(kReadTrack, kMlr));
        EXPECT_LT(r.status, 0) << k.message;
        EXPECT_TRUE(r.track.points.empty());
        EXPECT_EQ(last_error(), k.message);
        EXPECT_TRUE(host.wait_until([&] { return instrument->endCommands() == 2; })) << k.message;
    }

    sim::MlrSimConfig c;
    c.track = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 20000);
    sim::Faults slow;
    slow.splitEvery = 64;
    slow.splitPauseMs = 5;
    auto instrument = start(c, slow);
    const size_t before = host.ended();
    const size_t seen = host.statuses().size();
    ASSERT_GT(start_gps_access(request(kReadTrack, kMlr)), 0);
    ASSERT_TRUE(host.wait_until([&] {
        const auto st = host.statuses();
        return std::find(st.begin() + static_cast<long>(seen), st.end(), "Sentence number 2 received") != st.end();
    }));
    ASSERT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended(before + 1));
    EXPECT_LT(host.result(before).status, 0);
    EXPECT_EQ(host.statuses().back(), "Transfer aborted");
    EXPECT_TRUE(host.wait_until([&] { return instrument->endCommands() == 2; }));
}

TEST_F(Mlr, WaypointsBinaryNmeaAndUpload) {
    sim::MlrSimConfig c;
    c.waypoints = {{"TAKEOF", 45.92732, 6.35088, 19930, "Col de la Forclaz"}, {"LAND01", -45.9, -6.4, -15, "Lac"}};
    c.sendsWaypointsAfterIdent = true;
    start(c);
    SessionResult& fast = run(request(kReadWaypoints, kMlrFast));
    ASSERT_EQ(fast.status, 0) << last_error();
    ASSERT_EQ(fast.waypoints.size(), 2u);
    EXPECT_EQ(fast.waypoints[0].id, "TAKEOF");
    EXPECT_EQ(fast.waypoints[0].height, 1993);
    EXPECT_EQ(fast.waypoints[1].height, -2);  // -15 dm rounds away from zero
    EXPECT_NEAR(semicircles_to_degrees(fast.waypoints[1].longitude), -6.4, 1e-7);

    start(c);
    SessionResult& nmea = run(request(kReadWaypoints, kMlr));
    ASSERT_EQ(nmea.status, 0) << last_error();
    ASSERT_EQ(nmea.waypoints.size(), 2u);
    EXPECT_EQ(nmea.waypoints[0].id, "TAKEOF");
    EXPECT_EQ(nmea.waypoints[0].comment, "Col de la Forclaz");
    EXPECT_NEAR(semicircles_to_degrees(nmea.waypoints[1].latitude), -45.9, 1e-5);
    EXPECT_TRUE(host.wait_status("Waypoints read (2)"));

    auto instrument = start(sim::MlrSimConfig{});
    SessionRequest q = request(kWriteWaypoints, kMlr);
    q.waypoints = nmea.waypoints;
    ASSERT_EQ(run(std::move(q)).status, 0) << last_error();
    ASSERT_TRUE(host.wait_until([&] { return instrument->uploads().size() == 2; }));
    EXPECT_EQ(instrument->uploads()[0].substr(0, 53), "GPWPL,4555.639,N,00621.053,E,TAKEOF0Col de la Forclaz");
}

}  // namespace
}  // namespace kestrum
