// SPDX-License-Identifier: GPL-3.0-or-later
// The Flymaster module end to end: the real routines through the session
// framework against the simulated instrument on a pseudo-terminal, both
// generations, and the decoders of the block stream and the memory dump.
#include "protocols/flymaster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "protocols/modules.h"
#include "sim/flymaster_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3, kWriteSettings = 5, kFlightList = 9;

class Flymaster : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        FlymasterTimings t;
        t.productLineMs = 300;
        t.productAttemptMs = 400;
        t.afterProductMs = 1;
        t.waypointEndMs = 300;
        t.listEndMs = 300;
        t.blockSilenceMs = 400;
        t.dumpFirstByteMs = 600;
        t.dumpEndMs = 300;
        t.dumpStallMs = 600;
        t.uploadAnswerMs = 400;
        t.uploadPauseMs = 1;
        t.afterSettingsMs = 1;
        set_flymaster_timings(t);
    }
    void TearDown() override {
        InstrumentTest::TearDown();
        set_flymaster_timings(FlymasterTimings{});
    }

    std::shared_ptr<sim::FlymasterSim> start(sim::FlymasterSimConfig c, sim::Faults f = {}) {
        return serve(std::make_shared<sim::FlymasterSim>(std::move(c)), sim::install_flymaster_sim, f);
    }

    SessionRequest request(uint32_t access, uint32_t parameter) {
        SessionRequest r = InstrumentTest::request(access, static_cast<uint32_t>(ProtocolType::Flymaster));
        r.parameter = parameter;
        return r;
    }
    using InstrumentTest::run;
    SessionResult& run(uint32_t access, uint32_t parameter = 0) { return run(request(access, parameter)); }
};

std::vector<sim::SimFix> real_flight() {
    const auto dir = test::shared_dir();
    if (dir.empty()) return {};
    return sim::igc_sim_fixes(test::read_file(dir / "flights" / "d3p.igc"));
}

// Every fix of the file, at the instrument's resolution: thousandths of a
// minute, whole metres, whole seconds.
void expect_same_fixes(const std::vector<TrackPoint>& got, const std::vector<sim::SimFix>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].latitude, flymaster_semicircles(want[i].latMm)) << i;
        ASSERT_EQ(got[i].longitude, flymaster_semicircles(want[i].lonMm)) << i;
        ASSERT_EQ(got[i].gpsHeight, want[i].gpsAlt * 10) << i;
        ASSERT_NEAR(got[i].pressureHeight, want[i].pressureAlt, 1) << i;  // 0.1 hPa steps
        ASSERT_EQ(got[i].time.seconds, static_cast<uint32_t>(want[i].unixTime - 631065600)) << i;
        ASSERT_EQ(got[i].flags, i == 0 ? kSegmentStart : 0u) << i;
    }
}

TEST_F(Flymaster, RealFlightAsMemoryDumpWithTask) {
    const auto fixes = real_flight();
    if (fixes.empty()) GTEST_SKIP() << "shared flights folder absent";
    sim::FlymasterSimConfig c;
    c.flights = {fixes};
    c.task = {{45.5, -6.25, 1800, "TP01  forclaz  ", false}, {-46.0, 6.5, 900, "GOAL", false}};
    start(c);
    choose_rows({0});
    SessionResult& r = run(kReadTrack, kFlymasterNewGeneration);
    ASSERT_EQ(r.status, 0) << last_error();
    expect_same_fixes(r.track.points, fixes);
    EXPECT_EQ(r.track.sourceKind, kSourceFlymaster);
    EXPECT_EQ(r.track.sourceFlag, kSourceFlagDownload);
    EXPECT_EQ(r.track.hasPressureHeight, 1u);
    EXPECT_EQ(r.track.manufacturerText, "Flymaster");
    EXPECT_EQ(r.track.productText, "Flymaster GpsSD, V1.06j, S/N 02988");
    EXPECT_EQ(r.track.productLine, "Flymaster: 02988");
    EXPECT_EQ(host.products().back(), "Flymaster GpsSD  SN02988  SW1.06j");
    ASSERT_TRUE(r.track.task.has_value());
    const auto& tp = r.track.task->points;
    ASSERT_EQ(tp.size(), 4u);
    EXPECT_EQ(tp[0].name, "TAKEOFF");
    EXPECT_EQ(tp[1].name, "TP01 forclaz");
    EXPECT_NEAR(semicircles_to_degrees(tp[1].longitude), -6.25, 1e-6);  // east positive in the task
    EXPECT_NEAR(semicircles_to_degrees(tp[2].latitude), -46.0, 1e-6);
    EXPECT_EQ(tp[3].name, "LANDING");
    EXPECT_EQ(r.track.task->declarationTime.seconds, r.track.points.front().time.seconds);
    const auto req = h().requests();
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[0], "$PFMSNP,\n");
    EXPECT_EQ(req[1], "$PFMDNL,LST,*56\r\n");
    EXPECT_EQ(req[2].substr(0, 8), "$PFMDNL,");
    EXPECT_EQ(req[2].substr(20), ",2\n");
}

// The F1's block stream: a block that arrives with a bad check byte is
// answered with B2 and comes again; power-off follows when asked for.
TEST_F(Flymaster, RealFlightAsBlockStreamSurvivesAResend) {
    const auto fixes = real_flight();
    if (fixes.empty()) GTEST_SKIP() << "shared flights folder absent";
    sim::FlymasterSimConfig c;
    c.newGeneration = false;
    c.model = "F1";
    c.version = "1.16";
    c.serial = "2988";
    c.flights = {fixes};
    c.badBlockOnce = 3;
    auto instrument = start(c);
    choose_rows({0});
    SessionResult& r = run(kReadTrack, kFlymasterPowerOff);
    ASSERT_EQ(r.status, 0) << last_error();
    expect_same_fixes(r.track.points, fixes);
    EXPECT_EQ(r.track.productText, "Flymaster F1, V1.16, S/N 2988");
    EXPECT_EQ(r.track.productLine, "Flymaster: 2988");
    const std::string hs = instrument->handshake();
    EXPECT_EQ(hs.substr(0, 4), "\xB1\xB1\xB1\xB2");
    EXPECT_EQ(hs.find('\xB3'), std::string::npos);
    EXPECT_EQ(h().requests().at(0), "$PFMSNP,*3A\r\n");
    EXPECT_TRUE(host.wait_until([&] { return instrument->settings() == std::vector<std::string>{"PFMOFF"}; }));
}

// Each known firmware variant as the simulator plays it: identification,
// the flight information block's length, the dump's record types, the
// waypoint layout; every fix of a real flight arrives.
TEST_F(Flymaster, FirmwareVariantsDownloadEveryFix) {
    const auto fixes = real_flight();
    if (fixes.empty()) GTEST_SKIP() << "shared flights folder absent";
    struct Case { const char* model; bool newGeneration, flagged; const char* product, *firstRequest; };
    const Case cases[] = {
        {"F1", false, false, "Flymaster F1, V1.16, S/N 2988", "$PFMSNP,*3A\r\n"},
        {"B1NAV", false, false, "Flymaster B1NAV, V1.21k, S/N 2988", "$PFMSNP,*3A\r\n"},
        {"GpsSD", true, false, "Flymaster GpsSD, V1.06j, S/N 2988", "$PFMSNP,\n"},
        {"GpsSD", true, true, "Flymaster GpsSD, V1.06j, S/N 2988", "$PFMSNP,\n"},
    };
    for (const Case& k : cases) {
        sim::FlymasterSimConfig c;
        c.newGeneration = k.newGeneration;
        c.model = k.model;
        c.version = k.model == std::string("F1") ? "1.16" : k.model == std::string("B1NAV") ? "1.21k" : "1.06j";
        c.serial = "2988";
        c.flaggedRecords = k.flagged;
        c.flights = {fixes};
        c.waypoints = {{45.92732, 6.35088, 1993, "LACHAT THONES", false}};
        start(c);
        choose_rows({0});
        SessionResult& r = run(kReadTrack, k.newGeneration ? uint32_t{kFlymasterNewGeneration} : 0u);
        ASSERT_EQ(r.status, 0) << k.model << " " << last_error();
        expect_same_fixes(r.track.points, fixes);
        EXPECT_EQ(r.track.productText, k.product) << k.model;
        EXPECT_EQ(h().requests().at(0), k.firstRequest) << k.model;
        SessionResult& w = run(kReadWaypoints, k.newGeneration ? uint32_t{kFlymasterNewGeneration} : 0u);
        ASSERT_EQ(w.status, 0) << k.model << " " << last_error();
        ASSERT_EQ(w.waypoints.size(), 1u) << k.model;
        EXPECT_NEAR(semicircles_to_degrees(w.waypoints[0].longitude), 6.35088, k.model == std::string("B1NAV") ? 1e-4 : 1e-7);
    }
}

// The F1 document's replies byte for byte (REQUESTING_FLIGHTS_FROM_FLYMASTER_F1
// pages 3 and 4: the identification layout with its fields filled, and the
// list lines, one with lower-case hex), played by a bare pty.
TEST_F(Flymaster, DocumentRepliesGolden) {
    h().on("$PFMSNP,*3A", [](sim::Harness& hh, std::string_view) { hh.send_nmea("PFMSNP,Flymaster F1,HW:1,FW:1.16,12345"); });
    // The page shows lines 52 and 54 of 62: the others are made up around
    // them, since the list ends with its 62nd line.
    h().on("$PFMDNL,LST,*56", [](sim::Harness& hh, std::string_view) {
        std::string list;
        for (int i = 0; i < 62; ++i) {
            if (i == 52) list += "$PFMLST,062,052,01.06.07,14:15:32,00:32:58*33\r\n";
            else if (i == 54) list += "$PFMLST,062,054,01.06.07,11:53:15,00:33:00*3b\r\n";
            else {
                char body[64];
                std::snprintf(body, sizeof body, "PFMLST,062,%03d,01.05.07,10:00:00,00:10:00", i);
                list += sim::Harness::nmea_sentence(body);
            }
        }
        hh.send(list);
    });
    h().start();
    SessionRequest q = request(kFlightList, 0);
    q.commandLine.active = true;
    SessionResult& r = run(std::move(q));
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(host.products().back(), "Flymaster F1  SN12345  SW1.16");
    CalendarTime c{};
    c.year = 2007, c.month = 6, c.day = 1, c.hour = 14, c.minute = 15, c.second = 32;
    EXPECT_EQ(r.flightStart[52], calendar_to_garmin_time(c).seconds);
    EXPECT_EQ(r.flightDuration[52], 32u * 60 + 58);
    c.hour = 11, c.minute = 53, c.second = 15;
    EXPECT_EQ(r.flightStart[54], calendar_to_garmin_time(c).seconds);
    EXPECT_EQ(r.flightDuration[54], 33u * 60);
}

constexpr const char* kDamagedThrice = "E205 Bad checksum: the track log came damaged 3 times | Parsing track log data";

// Faults: each ends with its message, the instrument is told to stop (B3)
// where a stream was running, no track comes, nothing hangs. A dump that
// comes damaged is asked for three times before the download fails.
TEST_F(Flymaster, FaultsEndTheDownloadCleanly) {
    const auto fixes = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 600);
    struct Case { const char* name; bool newGeneration; int badAlways, silentAfter; bool badDump; int64_t dropAt;
                  const char* message; bool cancels; };
    const Case cases[] = {
        {"bad block for good", false, 2, -1, false, -1, "E205 Bad checksum in data block | Read GPS track log", true},
        {"silence mid-stream", false, -1, 3, false, -1, "E203 Timeout receiving data | Read GPS track log", true},
        {"dump check bytes", true, -1, -1, true, -1, kDamagedThrice, false},
        {"dump byte lost", true, -1, -1, false, 300, "E205 Bad length (8199): the instrument fell silent mid-page | Parsing track log data", false},
        {"dump page damaged (--bad-block-always)", true, 1, -1, false, -1, kDamagedThrice, false},
        {"dump stops after a page (--silent-after)", true, -1, 1, false, -1,
         "E205 Bad length (4096): the instrument fell silent mid-page | Parsing track log data", false},
    };
    for (const Case& k : cases) {
        next_port();
        sim::FlymasterSimConfig c;
        c.newGeneration = k.newGeneration;
        c.model = k.newGeneration ? "GpsSD" : "F1";
        c.flights = {fixes};
        c.badBlockAlways = k.badAlways;
        c.silentAfterBlocks = k.silentAfter;
        c.badDumpCheck = k.badDump;
        auto instrument = std::make_shared<sim::FlymasterSim>(c);
        sim::install_flymaster_sim(h(), instrument);
        if (k.dropAt >= 0) {
            sim::Faults f;
            // Past the product answer and the list line.
            f.dropByteAt = 200 + k.dropAt;
            h().set_faults(f);
        }
        h().start();
        choose_rows({0});
        SessionRequest q = request(kReadTrack, k.newGeneration ? uint32_t{kFlymasterNewGeneration} : 0u);
        SessionResult& r = run(std::move(q));
        EXPECT_LT(r.status, 0) << k.name;
        EXPECT_TRUE(r.track.points.empty()) << k.name;
        EXPECT_EQ(last_error(), k.message) << k.name;
        const auto cancelled = [&] { return instrument->handshake().find('\xB3') != std::string::npos; };
        EXPECT_EQ(host.wait_until(cancelled, k.cancels ? 2000 : 100), k.cancels) << k.name;
        const auto requests = h().requests();
        const auto asked = std::count_if(requests.begin(), requests.end(),
                                         [](const std::string& q) { return q.rfind("$PFMDNL,2", 0) == 0; });  // a flight, not the list
        EXPECT_EQ(asked, k.message == std::string(kDamagedThrice) ? 3 : 1) << k.name;
    }
}

// Two flights chosen, the first one's dump damaged once on the line: it is
// asked for again and both flights arrive whole. Damaged every time, the
// download fails: the other flight alone is no success.
TEST_F(Flymaster, DamagedDumpIsAskedForAgain) {
    // Half an hour apart: the two join into one track log.
    const auto first = sim::sim_generated_fixes(2024, 5, 1, 10, 30, 0, 300);
    const auto second = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 300);
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "--bad-block-always" : "--bad-block");
        sim::FlymasterSimConfig c;
        c.flights = {first, second};
        (always ? c.badBlockAlways : c.badBlockOnce) = 0;
        start(c);
        choose_rows({0, 1});
        SessionResult& r = run(request(kReadTrack, uint32_t{kFlymasterNewGeneration}));
        if (always) {
            EXPECT_LT(r.status, 0);
            EXPECT_TRUE(r.track.points.empty());
            EXPECT_EQ(last_error(), kDamagedThrice);
            continue;
        }
        ASSERT_EQ(r.status, 0) << last_error();
        EXPECT_EQ(r.track.points.size(), first.size() + second.size());
        const auto statuses = host.statuses();
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Track log 1 came damaged: asking again (2)"),
                  statuses.end());
    }
}

TEST_F(Flymaster, AbortMidStreamCancelsTheTransfer) {
    sim::FlymasterSimConfig c;
    c.newGeneration = false;
    c.model = "F1";
    c.flights = {sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 20000)};
    sim::Faults f;
    f.throttleBaud = 57600;
    auto instrument = start(c, f);
    choose_rows({0});
    ASSERT_GT(start_gps_access(request(kReadTrack, 0)), 0);
    ASSERT_TRUE(host.wait_status("Receiving track log"));
    ASSERT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended());
    EXPECT_LT(host.result().status, 0);
    EXPECT_TRUE(host.result().track.points.empty());
    EXPECT_EQ(host.statuses().back(), "Transfer aborted");
    EXPECT_TRUE(host.wait_until([&] { return instrument->handshake().find('\xB3') != std::string::npos; }));
}

// The firmware gate is a byte-wise comparison with "1.03n".
TEST_F(Flymaster, ProductVersionGate) {
    for (const char* version : {"1.03n", "1.04"}) {
        sim::FlymasterSimConfig c;
        c.version = version;
        c.flights = {sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 10)};
        start(c);
        SessionRequest q = request(kFlightList, kFlymasterNewGeneration);
        q.commandLine.active = true;
        SessionResult& r = run(std::move(q));
        if (std::string(version) == "1.04") {
            EXPECT_EQ(r.status, 0) << last_error();
            EXPECT_NE(r.flightStart[0], 0u);
        } else {
            EXPECT_LT(r.status, 0);
            EXPECT_EQ(last_error(), "No valid response from GPS | Get GPS product data");
        }
    }
}

// The track list ends with its last line (each line carries the count): an
// instrument that stops before it fails the list, between two lines as inside
// one. The waypoint list has no count: silence between two sentences ends it
// (a B1 Nav sends no closing sentence), silence inside one fails.
TEST_F(Flymaster, ListsCutBySilence) {
    sim::FlymasterSimConfig c;
    c.waypoints = {{45.92732, 6.35088, 1993, "LACHAT THONES", false}, {-33.5, -70.25, 420, "santiago  club", true}};
    for (int i = 0; i < 3; ++i) c.flights.push_back(sim::sim_generated_fixes(2024, 5, 3 - i, 10, 0, 0, 10));
    const int64_t waypoint = static_cast<int64_t>(
        sim::Harness::nmea_sentence("PFMWPL, 45.92732,N,  6.35088,E,1993,LACHAT THONES   ,0").size());
    const int64_t both = waypoint + static_cast<int64_t>(sim::Harness::nmea_sentence(
                                        "PFMWPL, 33.50000,S, 70.25000,W,420,santiago  club  ,1").size());
    const int64_t line = static_cast<int64_t>(std::string("$PFMLST,003,000,03.05.24,10:00:00,00:00:09*XX\r\n").size());
    const auto inside = [](int n) {
        return "E303 Transfer incomplete: the instrument fell silent in the middle of waypoint " + std::to_string(n) +
               ". Check the cable and download the waypoints again. | Read GPS waypoints";
    };
    const std::string list = "E502 Transfer incomplete: the instrument fell silent after 1 of 3 flights of the track "
                             "list. Check the cable and read the track list again. | Read GPS track data";
    struct Case { uint32_t access; int64_t cutAt; std::string error; size_t waypoints; };
    const Case cases[] = {
        {kReadWaypoints, 3, inside(1), 0},  // inside "$PFMWPL,"
        {kReadWaypoints, 20, inside(1), 0},
        {kReadWaypoints, waypoint, "", 1},  // between two sentences: the list's end
        {kReadWaypoints, both, "", 2},  // no closing sentence
        {kReadWaypoints, both + 1, inside(3), 0},  // "$" of the closing sentence
        {kReadWaypoints, both + 5, inside(3), 0},
        {kFlightList, line, list, 0},
        {kFlightList, line + 10, list, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error + " at " + std::to_string(k.cutAt));
        c.listCutAt = k.cutAt;
        start(c);
        SessionRequest q = request(k.access, 0);
        q.commandLine.active = true;
        SessionResult& r = run(std::move(q));
        if (k.error.empty()) {
            ASSERT_EQ(r.status, 0) << last_error();
            EXPECT_EQ(r.waypoints.size(), k.waypoints);
        } else {
            EXPECT_LT(r.status, 0);
            EXPECT_EQ(last_error(), k.error);
        }
    }
}

TEST_F(Flymaster, WaypointsDownloadAndUploadRoundTrip) {
    sim::FlymasterSimConfig c;
    c.waypoints = {{45.92732, 6.35088, 1993, "LACHAT THONES", false}, {-33.5, -70.25, 420, "santiago  club", true}};
    auto instrument = start(c);
    SessionResult& r = run(kReadWaypoints);
    ASSERT_EQ(r.status, 0) << last_error();
    ASSERT_EQ(r.waypoints.size(), 2u);
    EXPECT_EQ(r.waypoints[0].id, "LACHAT");
    EXPECT_EQ(r.waypoints[0].comment, "LACHAT THONES");
    EXPECT_EQ(r.waypoints[0].height, 1993);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[0].latitude), 45.92732, 1e-7);
    EXPECT_EQ(r.waypoints[1].id, "SANTIA");
    EXPECT_EQ(r.waypoints[1].comment, "santiago club");
    EXPECT_EQ(r.waypoints[1].type, kWaypointAirfield);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[1].longitude), -70.25, 1e-7);
    EXPECT_TRUE(host.wait_status("2 waypoints received"));

    Waypoint a = r.waypoints[1];
    a.id = "SCL";
    a.height = 12000;
    SessionRequest q = request(kWriteWaypoints, 2);
    q.waypoints = {a};
    SessionResult& u = run(std::move(q));
    ASSERT_EQ(u.status, 0) << last_error();
    EXPECT_NE(h().received().find("$PFMWPR,3330.000,S,07015.000,W,,SCL santiago clu,9999,1*"), std::string::npos)
        << h().received();
    const auto stored = instrument->waypoints();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_NEAR(stored[2].lat, -33.5, 1e-6);
    EXPECT_TRUE(stored[2].airfield);
}

// The three answer forms to an uploaded waypoint: "ACK" and the normalised
// name, the name alone (version 1.14), the echoed sentence (B1 Nav).
TEST_F(Flymaster, UploadAnswerForms) {
    Waypoint w;
    w.latitude = degrees_to_semicircles(47.1);
    w.longitude = degrees_to_semicircles(8.2);
    w.comment = "Mt. Blanc-sud";
    w.id = "MTB";
    struct Case { const char* version; bool echo; };
    for (const Case& k : {Case{"1.06j", false}, Case{"1.14", false}, Case{"1.21k", true}}) {
        sim::FlymasterSimConfig c;
        c.version = k.version;
        c.echoUploads = k.echo;
        start(c);
        SessionRequest q = request(kWriteWaypoints, 1);
        q.waypoints = {w, w};
        SessionResult& r = run(std::move(q));
        EXPECT_EQ(r.status, 0) << k.version << " " << last_error();
    }
}

TEST_F(Flymaster, SettingsSentences) {
    FlymasterSettings pilot;
    pilot.pilotName = "John Doe";
    pilot.compNumber = "17";
    pilot.gliderBrand = "Axis";
    pilot.gliderModel = "Mercury";
    EXPECT_EQ(flymaster_settings_sentence(pilot), "$PFMPLT,John Doe,17,Axis,Mercury,*10\r\n");
    FlymasterSettings alarm;
    alarm.kind = FlymasterSettings::AltitudeAlarm;
    alarm.altitude = 2900;
    EXPECT_EQ(flymaster_settings_sentence(alarm), "$PFMALT,2900,*09\r\n");

    auto instrument = start(sim::FlymasterSimConfig{});
    SessionRequest q = request(kWriteSettings, 0);
    q.extra = pilot;
    ASSERT_EQ(run(std::move(q)).status, 0) << last_error();
    EXPECT_TRUE(host.wait_status("Data sent"));
    FlymasterSettings ids;
    ids.kind = FlymasterSettings::Ids;
    ids.compId = "42";
    SessionRequest q2 = request(kWriteSettings, 0);
    q2.extra = ids;
    EXPECT_LT(run(std::move(q2)).status, 0);
    EXPECT_EQ(last_error(), "Command available for B1 NAV only | Set pilot data");
    EXPECT_EQ(instrument->settings(), std::vector<std::string>{"PFMPLT,John Doe,17,Axis,Mercury,"});
}

TEST(FlymasterDecode, UnitsAndBlocks) {
    for (const auto& [pressure, metres] : {std::pair{10132, 0}, {10000, 111}, {8988, 999}})
        EXPECT_EQ(flymaster_pressure_height(pressure), metres) << pressure;
    EXPECT_EQ(-flymaster_semicircles(60000), -11930465);  // one degree west
    EXPECT_EQ(flymaster_semicircles(-1), -199);

    FlymasterTrackBuilder b;
    EXPECT_STREQ(b.apply(0xA2, std::vector<uint8_t>(6)), "E205 Missing key track position block");
    std::vector<uint8_t> key(17);
    key[1] = 100, key[5] = 200, key[9] = 50, key[11] = 0x94, key[12] = 0x27, key[13] = 10;  // 10132 hPa/10
    ASSERT_EQ(b.apply(0xA1, key), nullptr);
    ASSERT_EQ(b.apply(0xA2, {0, 0xFF, 0x01, 0x00, 0x00, 0x01}), nullptr);
    ASSERT_EQ(b.points.size(), 2u);
    EXPECT_EQ(b.points[1].latitude, flymaster_semicircles(99));
    EXPECT_EQ(b.points[1].longitude, -flymaster_semicircles(201));
    EXPECT_EQ(b.points[1].time.seconds - b.points[0].time.seconds, 1u);
    EXPECT_STREQ(b.apply(0xA2, std::vector<uint8_t>(7)), "E205 Bad track position block length");
    key[4] = 0x7F;  // latitude far out of range
    EXPECT_STREQ(b.apply(0xA1, key), "E205 Latitude outside valid range");

    std::vector<TrackPoint> pts;
    std::optional<TaskDeclaration> task;
    std::string dump = sim::flymaster_sim_dump(sim::sim_generated_fixes(2024, 1, 1, 0, 0, 0, 1000), {});
    EXPECT_EQ(dump.size() % 4096, 8u);
    EXPECT_EQ(flymaster_decode_dump({reinterpret_cast<const uint8_t*>(dump.data()), dump.size()}, pts, task, 0), 0);
    EXPECT_EQ(pts.size(), 1000u);
    EXPECT_FALSE(task.has_value());
    EXPECT_EQ(flymaster_decode_dump({reinterpret_cast<const uint8_t*>(dump.data()), 4100}, pts, task, 0), -1);

    // The later firmware's records: the pilot record (0x3F) does not end the
    // page, 0x40-flagged positions in both lengths count, sensor records not.
    dump = sim::flymaster_sim_dump(sim::sim_generated_fixes(2024, 1, 1, 0, 0, 0, 1000), {}, true);
    pts.clear();
    ASSERT_EQ(flymaster_decode_dump({reinterpret_cast<const uint8_t*>(dump.data()), dump.size()}, pts, task, 0), 0);
    EXPECT_EQ(pts.size(), 1000u);

    // The flight information block: the document's 61 bytes and the later 63.
    for (size_t n : {61u, 63u}) {
        FlymasterTrackBuilder info;
        std::vector<uint8_t> d(n);
        d[0] = 116, d[4] = 0x39, d[5] = 0x30;  // firmware 116, serial 12345
        EXPECT_EQ(info.apply(0xA0, d), nullptr) << n;
        EXPECT_EQ(info.firmware, 116u);
        EXPECT_EQ(info.serial, 12345u);
    }
    EXPECT_STREQ(FlymasterTrackBuilder{}.apply(0xA0, std::vector<uint8_t>(60)), "E205 Bad flight info block length");
}

// Waypoint lines as real units send them (vectors.txt: a GpsSD capture with
// blank-padded degrees, a B1 Nav 1.21k reply with three-digit degrees).
TEST(FlymasterDecode, WaypointLayoutsGolden) {
    struct Case { const char* line; double lat, lon; int alt; const char* name; };
    const Case cases[] = {
        {"PFMWPL, 45.92732,N,  6.35088,E,1993,LACHAT THONES   ,0*01", 45.92732, 6.35088, 1993, "LACHAT THONES"},
        {"PFMWPL,047.0737,N,047.0737,E,0,B01 ERROR EXAMPL,0*21", 47.0737, 47.0737, 0, "B01 ERROR EXAMPL"},
    };
    for (const Case& k : cases) {
        Waypoint wp;
        std::string name;
        ASSERT_EQ(flymaster_parse_waypoint(k.line, wp, name), 0) << k.line;
        EXPECT_NEAR(semicircles_to_degrees(wp.latitude), k.lat, 1e-7);
        EXPECT_NEAR(semicircles_to_degrees(wp.longitude), k.lon, 1e-7);
        EXPECT_EQ(wp.height, k.alt);
        EXPECT_EQ(name, k.name);
    }
    Waypoint wp;
    std::string name;
    EXPECT_EQ(flymaster_parse_waypoint("PFMWPL,*3C", wp, name), 1);
}

}  // namespace
}  // namespace kestrum
