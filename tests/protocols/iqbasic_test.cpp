// SPDX-License-Identifier: GPL-3.0-or-later
// The IQ Basic / Flytec 6015 module end to end against the simulated
// instrument on a pseudo-terminal, and its line parsers.
#include "protocols/iqbasic.h"

#include <gtest/gtest.h>

#include <chrono>

#include "protocols/flytec.h"
#include "protocols/modules.h"
#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"
#include "sim/iqbasic_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3, kFlightList = 9;

class IqBasic : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        IqBasicTimings t;
        t.answerMs = 400;
        t.afterAnswerMs = 1;
        t.listEndMs = 300;
        t.beforeTrackMs = 1;
        t.trackEndMs = 400;
        t.uploadAnswerMs = 400;
        set_iqbasic_timings(t);
    }
    void TearDown() override {
        InstrumentTest::TearDown();
        set_iqbasic_timings(IqBasicTimings{});
    }

    // A fresh instrument on its own pty for every session.
    std::shared_ptr<sim::IqBasicSim> start(sim::IqBasicSimConfig c, sim::Faults f = {}) {
        return serve(std::make_shared<sim::IqBasicSim>(std::move(c)), sim::install_iqbasic_sim, f);
    }

    SessionRequest request(uint32_t access, uint32_t parameter = 0) {
        SessionRequest r = InstrumentTest::request(access, static_cast<uint32_t>(ProtocolType::IqBasic));
        r.parameter = parameter;
        return r;
    }
};

TEST_F(IqBasic, RealFlightKeepsEveryFixAndTheFile) {
    const auto dir = test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared flights folder absent";
    const std::string igc = test::read_file(dir / "flights" / "d3p.igc");
    const auto want = sim::igc_sim_fixes(igc);
    sim::IqBasicSimConfig c;
    c.flights = {igc};
    start(c);
    choose_rows({0});
    SessionResult& r = run(request(kReadTrack));
    ASSERT_EQ(r.status, 0) << last_error();
    ASSERT_EQ(r.track.points.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_NEAR(semicircles_to_degrees(r.track.points[i].latitude), want[i].latMm / 60000.0, 2e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(r.track.points[i].longitude), want[i].lonMm / 60000.0, 2e-7) << i;
        ASSERT_EQ(r.track.points[i].gpsHeight, want[i].gpsAlt * 10) << i;
        ASSERT_EQ(r.track.points[i].pressureHeight, want[i].pressureAlt) << i;
        ASSERT_EQ(r.track.points[i].time.seconds, static_cast<uint32_t>(want[i].unixTime - 631065600)) << i;
    }
    EXPECT_EQ(r.track.sourceKind, kSourceIqBasic);
    EXPECT_EQ(r.track.manufacturerText, "IQ-BASIC");
    EXPECT_EQ(r.track.productText, "IQ-BASIC");
    EXPECT_EQ(r.track.productLine, "IQ-BASIC, SW 1.1.05, S/N 12345");
    EXPECT_EQ(sim::igc_sim_fixes(r.track.rawIgcLog.text).size(), want.size());
    // The unit's own header, not the file's.
    EXPECT_EQ(r.track.rawIgcLog.text.rfind("AFLY3039 12345\r\n", 0), 0u);
    EXPECT_NE(r.track.rawIgcLog.text.find("HFFTYFRTYPE:Brauniger,IQ-Basic GPS\r\n"), std::string::npos);
    EXPECT_EQ(r.flightDuration[0], static_cast<uint32_t>(want.back().unixTime - want.front().unixTime));
    const auto req = h().requests();
    const std::vector<std::string> expected = {"RPA_00\r\n", "RPA_01\r\n", "RPA_02\r\n", "ACT_20_00\r\n",
                                               "ACT_21_00\r\n"};
    EXPECT_EQ(req, expected);
}

// The header of the maker's example flight (Communication_protocol_6015
// 1.3.00, page 9, "Get IGC Flight"), byte for byte, is what the simulated
// unit writes given the example's serial (10) and firmware (1.1.07).
TEST(IqBasicDocument, SimulatorWritesTheUnitsOwnHeader) {
    const std::string page9 =
        "AFLY000A 00010\r\n"
        "HFDTE091009\r\n"
        "HFFXA010\r\n"
        "HFPLTPILOT:not set         \r\n"
        "HFGTYGLIDERTYPE: not set         \r\n"
        "HFGIDGLIDERID: not set         \r\n"
        "HFDTM100GPSDATUM:WGS84\r\n"
        "HFRFWFIRMWAREVERSION: 1.1.07 Ger\r\n"
        "HFRHWHARDWAREVERSION:1.00\r\n"
        "HFFTYFRTYPE:Brauniger,IQ-Basic GPS\r\n"
        "HFGPS:FASTRAX,IT321,20\r\n"
        "HFPRSPRESSALTSENSOR:INTERSEMA,MS5401BM,12000\r\n"
        "HFTZNUTCOFFSET: 1\r\n"
        "HFATS1013.3\r\n";
    const std::string body =
        "I033638FXA3940SIU4143TAS\r\n"
        "B0832014700785N00818451EA005730033000904000\r\n";
    sim::IqBasicSimConfig c;
    c.serial = 10;
    c.version = 1107;
    c.flights = {"AXGD Flymaster F1\r\nHFDTE091009\r\nHFPLTPILOTINCHARGE:Someone\r\n" + body};
    EXPECT_EQ(sim::iqbasic_sim_flight(c, 0), page9 + body);
    c.fileHeader = true;
    EXPECT_EQ(sim::iqbasic_sim_flight(c, 0), c.flights[0]);
}

// Both flight-book layouts give the same table; flight 26 is asked for in hex.
TEST_F(IqBasic, BothFlightBookLayoutsAndHexTrackNumbers) {
    std::vector<std::string> flights;
    for (int i = 0; i < 27; ++i) flights.push_back(sim::flytec_generated_flight(2024, 5, 27 - i, 10, i, 0, 5));
    std::array<uint32_t, kFlightSlots> starts[2];
    for (const bool maker : {true, false}) {
        sim::IqBasicSimConfig c;
        c.deviceType = 0;
        c.makerBookLayout = maker;
        c.flights = flights;
        start(c);
        choose_rows({26});
        SessionResult& r = run(request(kReadTrack));
        ASSERT_EQ(r.status, 0) << last_error();
        EXPECT_EQ(r.track.points.size(), 5u);
        EXPECT_EQ(r.track.manufacturerText, "6015");
        EXPECT_EQ(h().requests().back(), "ACT_21_1A\r\n");
        starts[maker] = r.flightStart;
        CalendarTime first = garmin_time_to_calendar(GarminTime{r.flightStart[26], 0});
        EXPECT_EQ(first.year * 10000 + first.month * 100 + first.day, 20240501);
        EXPECT_EQ(first.hour * 100 + first.minute, 1026);
    }
    EXPECT_EQ(starts[0], starts[1]);
}

TEST_F(IqBasic, Parsers) {
    uint64_t v;
    struct Hex { const char* text; bool ok; uint64_t value; };
    for (const Hex& k : {Hex{"3930", true, 12345}, Hex{"  3930 ", true, 12345}, Hex{"51 04", false, 0},
                         Hex{"393", false, 0}, Hex{"zz", false, 0}, Hex{"00", true, 0}, Hex{"", false, 0},
                         Hex{"01020304050607080910", false, 0}}) {
        EXPECT_EQ(iqbasic_parse_hex(k.text, v), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(v, k.value) << k.text;
        }
    }
    IqBasicFlight f;
    ASSERT_TRUE(iqbasic_parse_flight(
        "     0; 09.11.16; 12:43:03;            1; 00:08:53;       -161;        978;       452;   3.49;      -2.90;"
        "    1.38;not-set   ;not set   ;not set   ", f));
    CalendarTime c = garmin_time_to_calendar(GarminTime{f.start, 0});
    EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, 20091116);
    EXPECT_EQ(f.duration, 533u);
    ASSERT_TRUE(iqbasic_parse_flight("  12; 16.11.09; 12:43:03; 00:08:53", f));
    EXPECT_EQ(f.number, 12);
    EXPECT_EQ(garmin_time_to_calendar(GarminTime{f.start, 0}).day, 16);
    EXPECT_FALSE(iqbasic_parse_flight(" Done", f));
    EXPECT_FALSE(iqbasic_parse_flight("1; 31.02.09; 12:43:03; 00:08:53", f));

    Waypoint wp;
    ASSERT_EQ(iqbasic_parse_waypoint("WP Name 2       ;S     23'15.543;W 110'58.489;   100;   400", wp), 0);
    EXPECT_EQ(wp.id, "WP");
    EXPECT_EQ(wp.comment, "WP Name 2");
    EXPECT_EQ(wp.height, 100);
    EXPECT_NEAR(semicircles_to_degrees(wp.latitude), -(23 + 15.543 / 60), 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(wp.longitude), -(110 + 58.489 / 60), 1e-7);
    struct Bad { const char* line; int code; };
    for (const Bad& k : {Bad{"   ;N 47'00.847;E 8'18.466", 1}, Bad{"A;N 47'00.847", 2}, Bad{"A;N 47'00.847;E 8'18.466;x", 3},
                         Bad{"A;Q 47'00.847;E 8'18.466", 4}, Bad{"A;N 47'00.847;E 181'00.000", 5}})
        EXPECT_EQ(iqbasic_parse_waypoint(k.line, wp), k.code) << k.line;

    Waypoint up;
    up.latitude = degrees_to_semicircles(47 + 0.847 / 60);
    up.longitude = degrees_to_semicircles(8 + 18.466 / 60);
    up.comment = "Hohe;Kugel";
    up.id = "HOK";
    up.height = 14000;
    EXPECT_EQ(iqbasic_waypoint_line(up, kFlytecOnlyName), "Hohe Kugel      ;N  47'00.847;E   8'18.466; 10000;   400\r\n");
    up.height = -2500;
    EXPECT_EQ(iqbasic_waypoint_line(up, kFlytecIdAndName), "HOK Hohe Kugel  ;N  47'00.847;E   8'18.466; -2000;   400\r\n");
}

TEST_F(IqBasic, WaypointsDownloadUploadAndRefusals) {
    sim::IqBasicSimConfig c;
    // The maker's example line (Communication_protocol_6015 page 11), its
    // blank padding restored to the columns the page lists.
    c.waypoints = {"WP Name 1       ;N  47'00.847;E   8'18.466;  2000;    20"};
    c.waypointCapacity = 2;
    auto instrument = start(c);
    SessionResult& r = run(request(kReadWaypoints));
    ASSERT_EQ(r.status, 0) << last_error();
    ASSERT_EQ(r.waypoints.size(), 1u);
    EXPECT_EQ(r.waypoints[0].comment, "WP Name 1");
    EXPECT_EQ(r.waypoints[0].height, 2000);

    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[0].longitude), 8 + 18.466 / 60, 1e-7);

    Waypoint a = r.waypoints[0], b = a, d = a;
    b.comment = "Second";
    d.comment = "Third";
    SessionRequest q = request(kWriteWaypoints, kFlytecOnlyName);
    q.waypoints = {b, a, d};  // the second exists already ("already exist" is done), the third finds the list full
    SessionResult& u = run(std::move(q));
    EXPECT_LT(u.status, 0);
    EXPECT_EQ(last_error(), "2 of 3 waypoints ok. First error was \" full list\" | Waypoint upload response error");
    ASSERT_EQ(instrument->waypoints().size(), 2u);
    EXPECT_EQ(instrument->waypoints()[1].substr(0, 17), "Second          ;");

    start(sim::IqBasicSimConfig{});  // an empty list: "No Data"
    EXPECT_LT(run(request(kReadWaypoints)).status, 0);
    EXPECT_TRUE(host.wait_status("0 waypoints received"));
    EXPECT_EQ(last_error(), "No waypoints received: the instrument's list is empty | Read GPS waypoints");
}

// Faults: nothing hangs, the old track log stays, the message says why.
// An earlier download left the instrument sending a flight (the program
// was killed): the RPA_00 requests it queued meanwhile are all answered once
// it is done, and none of those answers is taken for the next answer.
TEST_F(IqBasic, TransferLeftRunningDoesNotFailTheNextDownload) {
    sim::IqBasicSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 400)};
    sim::Faults f;
    f.throttleBaud = 57600;  // the flight takes about 3 s
    start(c, f);
    ASSERT_TRUE(test::leave_transfer_running(h(), "ACT_21_00\r\n", 2000));
    choose_rows({0});
    SessionRequest q = request(kReadTrack);
    q.openAttempts = 40;  // enough product requests to outlast the rest of that flight
    SessionResult& r = run(std::move(q));
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(r.track.points.size(), 400u);
}

// The flight book and the waypoint list end with " Done": an instrument that
// stops before that line fails the list, between two lines as inside one.
TEST_F(IqBasic, ListsCutBySilence) {
    sim::IqBasicSimConfig c;
    for (int i = 0; i < 3; ++i) c.flights.push_back(sim::flytec_generated_flight(2024, 5, 3 - i, 10, 0, 0, 5));
    c.waypoints = {"WP Name 1       ;N  47'00.847;E   8'18.466;  2000;    20",
                   "WP Name 2       ;N  47'01.847;E   8'18.466;  2000;    20",
                   "WP Name 3       ;N  47'02.847;E   8'18.466;  2000;    20"};
    const int64_t done = std::string(" Done\r\n").size();
    struct Case { bool book; int64_t cutBack; const char* error; };
    const Case cases[] = {
        {true, done, "Transfer incomplete: the instrument fell silent after 3 flights of the flight book, before its "
                     "end. Check the cable and read the track list again. | Read track list"},
        {true, done + 10, "Transfer incomplete: the instrument fell silent after 2 flights of the flight book, before "
                          "its end. Check the cable and read the track list again. | Read track list"},
        {false, done, "Transfer incomplete: the instrument fell silent after 3 waypoints, before the end of the list. "
                      "Check the cable and download the waypoints again. | Read GPS waypoints"},
        {false, done + 10, "Transfer incomplete: the instrument fell silent after 2 waypoints, before the end of the "
                           "list. Check the cable and download the waypoints again. | Read GPS waypoints"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        c.silentAt = -1;
        start(c);
        const uint32_t access = k.book ? kFlightList : kReadWaypoints;
        ASSERT_EQ(run(request(access)).status, 0) << last_error();
        c.silentAt = h().bytes_sent() - k.cutBack;  // the list is the session's last answer
        start(c);
        SessionResult& r = run(request(access));
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(last_error(), k.error);
    }
}

TEST_F(IqBasic, SilenceAndAbort) {
    sim::IqBasicSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 400)};
    c.silentAt = 0;
    start(c);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_LT(run(request(kFlightList)).status, 0);
    EXPECT_EQ(last_error(), "No valid response from GPS | Get GPS product data");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    c.silentAt = 300;  // inside the IGC header: product answers and the book take 270 bytes
    start(c);
    choose_rows({0});
    SessionResult& r = run(request(kReadTrack));
    EXPECT_LT(r.status, 0);
    EXPECT_TRUE(r.track.points.empty());
    EXPECT_EQ(last_error(), "No points detected | Read GPS track log");

    c.silentAt = 2000;  // about 40 fixes in, inside a line
    start(c);
    SessionResult& cut = run(request(kReadTrack));
    EXPECT_LT(cut.status, 0);
    EXPECT_TRUE(cut.track.points.empty());
    EXPECT_EQ(last_error().substr(0, 20), "Transfer incomplete:");

    c.silentAt = -1;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 5000)};
    sim::Faults slow;
    slow.throttleBaud = 57600;
    start(c, slow);
    ASSERT_GT(start_gps_access(request(kReadTrack)), 0);
    ASSERT_TRUE(host.wait_status("Receiving track log"));
    ASSERT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended(4));
    EXPECT_LT(host.result(3).status, 0);
    EXPECT_TRUE(host.result(3).track.points.empty());
    EXPECT_EQ(host.statuses().back(), "Transfer aborted");
}

}  // namespace
}  // namespace kestrum
