// SPDX-License-Identifier: GPL-3.0-or-later
// The Flytec/Bräuniger module end to end: the real routines through the
// session framework against the simulated instrument on a pseudo-terminal.
#include "protocols/flytec.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "airspace/ctr.h"
#include "protocols/modules.h"
#include "sim/flytec_sim.h"
#include "tests/protocols/flytec_fixture.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3, kWriteCtr = 7, kReadCtr = 8;

// The file's fixes, read here without the program's IGC code: time of day,
// latitude and longitude in degrees, pressure and GNSS altitude.
struct FileFix {
    int seconds;
    double lat, lon;
    int pressure, gps;
};
std::vector<FileFix> fixes_of(const std::string& igc) {
    std::vector<FileFix> out;
    std::istringstream in(igc);
    std::string l;
    while (std::getline(in, l)) {
        if (l.size() < 35 || l[0] != 'B') continue;
        int h, m, s, la, lam, lo, lom, p, g;
        char ns, ew;
        if (std::sscanf(l.c_str(), "B%2d%2d%2d%2d%5d%c%3d%5d%c%*c%5d%5d", &h, &m, &s, &la, &lam, &ns, &lo, &lom, &ew,
                        &p, &g) != 11)
            continue;
        const double lat = (la + lam / 60000.0) * (ns == 'S' ? -1 : 1);
        const double lon = (lo + lom / 60000.0) * (ew == 'W' ? -1 : 1);
        out.push_back({h * 3600 + m * 60 + s, lat, lon, p, g});
    }
    return out;
}

std::string product_sentence_of(const sim::FlytecSimConfig& c) {
    std::string pilot = c.pilot;
    pilot.resize(17, ' ');
    return "$PBRSNP," + c.model + "," + pilot + "," + c.serial + "," + c.version + "*00\r\n";
}

class Flytec : public test::FlytecSessionTest {
protected:
    std::shared_ptr<sim::FlytecSim> start(sim::FlytecSimConfig c, sim::Faults f = {}) {
        return serve(std::make_shared<sim::FlytecSim>(std::move(c)), sim::install_flytec_sim, f);
    }

    // Runs one session to its end and returns what the host received.
    SessionResult& run(uint32_t access, std::function<void(SessionRequest&)> tweak = {}) {
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::Flytec));
        if (tweak) tweak(r);
        return InstrumentTest::run(std::move(r));
    }
};

// A downloaded flight holds exactly the fixes of the file it came from.
void expect_same_fixes(const std::vector<TrackPoint>& got, const std::string& igc) {
    const auto want = fixes_of(igc);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_NEAR(semicircles_to_degrees(got[i].latitude), want[i].lat, 2e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(got[i].longitude), want[i].lon, 2e-7) << i;
        ASSERT_EQ(got[i].pressureHeight, want[i].pressure) << i;
        ASSERT_EQ(got[i].gpsHeight, want[i].gps * 10) << i;
        ASSERT_EQ(got[i].time.seconds % 86400, static_cast<uint32_t>(want[i].seconds)) << i;
        if (i > 0) {
            ASSERT_GE(got[i].time.seconds, got[i - 1].time.seconds) << i;
        }
        ASSERT_EQ(got[i].flags, i == 0 ? kSegmentStart : 0u) << i;
    }
}

TEST_F(Flytec, RealFlightThroughTrackList) {
    const auto flights = test::shared_flights();
    if (flights.empty()) GTEST_SKIP() << "shared flights folder absent";
    const auto path = test::shared_dir() / "flights" / "marcourt.igc";
    const std::string igc = test::read_file(path);
    sim::FlytecSimConfig c;
    c.flights = {igc};
    start(c);
    choose_rows({0});
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    expect_same_fixes(r.track.points, igc);
    EXPECT_EQ(r.track.sourceKind, kSourceFlytec);
    EXPECT_EQ(r.track.sourceFlag, kSourceFlagDownload);  // the file has its G record
    EXPECT_EQ(r.track.manufacturerText, "6030");
    EXPECT_EQ(r.track.productText, "6030 SN01001 SW2.00");
    EXPECT_EQ(r.track.productLine, "6030: SAM PILOT");
    EXPECT_EQ(r.track.rawIgcLog.logCount, 1);
    EXPECT_EQ(r.track.rawIgcLog.firstFixTime, r.track.points.front().time.seconds);
    EXPECT_EQ(fixes_of(r.track.rawIgcLog.text).size(), fixes_of(igc).size());
    EXPECT_EQ(r.flightDuration[0], r.track.points.back().time.seconds - r.track.points.front().time.seconds);
    EXPECT_EQ(host.products().back(), "6030, SN01001, SW2.00");
    const auto req = h().requests();
    ASSERT_GE(req.size(), 3u);
    EXPECT_EQ(req[0], "\x11$PBRSNP,*21\r\n");
    EXPECT_EQ(req[1], "\x11$PBRTL,*74\r\n");
    EXPECT_EQ(req[2], "\x11$PBRTR,00*6A\r\n");
}

// Competition mode reads the waypoint list first and finds the pilot's IDs
// in it; the track follows as usual.
TEST_F(Flytec, PilotIdentificationFromWaypointsBeforeTheTrack) {
    sim::FlytecSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 30)};
    c.waypoints = sim::flytec_sample_waypoints();
    c.waypoints.push_back("PBRWPS,4700.000,N,00800.000,E,,COMP 0042        ,0000");
    start(c);
    choose_rows({0});
    std::vector<std::string> seen;
    PilotIdentification id;
    id.take = [&seen](const std::string& name, int32_t, int32_t, int32_t& compId, int32_t&) {
        seen.push_back(name);
        if (name.rfind("COMP ", 0) == 0) compId = std::stoi(name.substr(5));
    };
    SessionResult& r = run(kReadTrack, [&](SessionRequest& q) { q.extra = id; });
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(r.compId, 42);
    EXPECT_EQ(r.civlId, -1);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(r.track.points.size(), 30u);
    EXPECT_TRUE(r.waypoints.empty());
    // Nothing is kept, yet the status tells what arrived, once.
    const auto st = host.statuses();
    EXPECT_EQ(std::count(st.begin(), st.end(), "Receiving waypoints"), 1);
    EXPECT_NE(std::find(st.begin(), st.end(), "4 waypoints received"), st.end());
}

// Our own flight: crosses midnight, uses the newer date form, and goes
// through the whole-memory request of older firmware ("1.13" is not newer
// than "1.13"; "1.2" is, byte-wise).
TEST_F(Flytec, GeneratedFlightWholeMemoryAndVersionGate) {
    const std::string igc = sim::flytec_generated_flight(2023, 12, 31, 23, 55, 0, 700, 1, true);
    sim::FlytecSimConfig c;
    c.model = "COMPETINO";
    c.version = "1.13";
    c.flights = {igc};
    start(c);
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    expect_same_fixes(r.track.points, igc);
    CalendarTime last = garmin_time_to_calendar(r.track.points.back().time);
    EXPECT_EQ(last.year * 10000 + last.month * 100 + last.day, 20240101);
    EXPECT_EQ(h().requests().at(1), "\x11$PBRIGC,*21\r\n");
    EXPECT_EQ(r.track.manufacturerText, "Competino");

    EXPECT_TRUE(flytec_has_track_list("COMPETINO", "1.2"));
    EXPECT_FALSE(flytec_has_track_list("5030", "2.19"));
    EXPECT_TRUE(flytec_has_track_list("GALILEO", "2.20"));
    EXPECT_FALSE(flytec_has_track_list("IQ-ONE", "9.99"));
    EXPECT_EQ(flytec_track_request(7), "$PBRTR,07*6D\r\n");
    EXPECT_EQ(flytec_track_request(100), "");
}

TEST_F(Flytec, TwoFlightsJoinOrTooFarApart) {
    // Flight 0 ends at 10:09:59; flight 1 starts 3600 s or 3601 s later.
    for (const int gap : {3600, 3601}) {
        sim::FlytecSimConfig c;
        const int start2 = 10 * 3600 + 9 * 60 + 59 + gap;
        c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 600),
                     sim::flytec_generated_flight(2024, 5, 1, start2 / 3600, start2 / 60 % 60, start2 % 60, 100)};
        start(c);
        choose_rows({0, 1});
        SessionResult& r = run(kReadTrack);
        if (gap == 3600) {
            ASSERT_EQ(r.status, 0) << last_error();
            ASSERT_EQ(r.track.points.size(), 700u);
            EXPECT_EQ(std::count_if(r.track.points.begin(), r.track.points.end(),
                                    [](const TrackPoint& p) { return p.flags & kSegmentStart; }),
                      1);
            EXPECT_EQ(r.track.rawIgcLog.logCount, 2);
        } else {
            EXPECT_LT(r.status, 0);
            EXPECT_EQ(last_error(), "Time gap between tracks greater than 3600 | Read GPS track log");
        }
    }
}

TEST_F(Flytec, FlightListForTheCommandLine) {
    sim::FlytecSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 2, 9, 0, 0, 100, 2),
                 sim::flytec_generated_flight(2024, 5, 1, 23, 59, 0, 120)};
    start(c);
    SessionResult& r = run(9, [](SessionRequest& q) { q.commandLine.active = true; });
    ASSERT_EQ(r.status, 0) << last_error();
    CalendarTime first = garmin_time_to_calendar(GarminTime{r.flightStart[1], 0});
    EXPECT_EQ(first.day * 10000 + first.hour * 100 + first.minute, 12359);
    EXPECT_EQ(r.flightDuration[0], 198u);
    EXPECT_EQ(r.flightDuration[1], 119u);
    EXPECT_EQ(r.flightStart[2], 0u);
    EXPECT_TRUE(host.wait_status("2 tracks in track list found"));
}

// Faults in the answer: each ends the session with its message and no track
// (the old track log stays where it is); nothing hangs.
TEST_F(Flytec, BadTrackAnswers) {
    const std::string good = sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 5);
    struct Case { std::string model, pilot, flight, message; };
    const Case cases[] = {
        {"6030", "P", "AFLY01001\r\nb1000\r\n", "E205 Bad record type (62) | Read GPS track log"},
        {"6030", "P", "AFLY01001\r\nB1000004630000N00800000EA0150001500\r\n", "E206 Format error 25 | Read GPS track log"},
        {"6030", "P", "AFLY01001\r\nHFDTE010524\r\nL" + std::string(81, 'X') + "\r\n",
         "E207 Too long sentence | Read GPS track log"},
        {"6030", "P", "AFLY01001\r\nHFDTE010524\r\n", "No points detected | Read GPS track log"},
        {"6030", "P", "HFDTE010524\r\nB1000004630000N00800000EA0150001500\r\n",
         "Bad or missing A-record | Read GPS track log"},
    };
    for (const Case& c : cases) {
        sim::FlytecSimConfig cfg;
        cfg.model = c.model;
        cfg.pilot = c.pilot;
        cfg.version = "1.00";  // 6030: track list regardless of the version
        cfg.flights = {c.flight};
        cfg.fileHeader = true;  // these very lines, header included
        if (c.flight.find("HFDTE") == std::string::npos) cfg.flights = {good, c.flight};
        start(cfg);
        choose_rows({static_cast<int>(cfg.flights.size()) - 1});
        SessionResult& r = run(kReadTrack);
        EXPECT_LT(r.status, 0) << c.message;
        EXPECT_TRUE(r.track.points.empty()) << c.message;
        EXPECT_EQ(last_error(), c.message);
    }
}

// A unit whose pilot never entered a name answers 17 blanks there: it
// downloads like any other.
TEST_F(Flytec, BlankPilotNameDownloads) {
    sim::FlytecSimConfig c;
    c.pilot = "";
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 20)};
    start(c);
    choose_rows({0});
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(r.track.points.size(), 20u);
    EXPECT_EQ(r.track.productLine, "6030");
}

TEST_F(Flytec, BadChecksumCostsAnAttemptThenFailsTheList) {
    sim::FlytecSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 20)};
    sim::Faults f;
    f.badChecksums = 1;  // the first product answer
    // A byte inside the first track-list sentence: XOFF, product answer, XON
    // of the good attempt after the bad one, then XOFF.
    f.corruptByteAt = 2 * static_cast<int64_t>(product_sentence_of(c).size() + 2) + 1 + 12;
    start(c, f);
    SessionResult& r = run(kReadTrack);
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(last_error(), "NMEA line parse error | Read GPS track list");
    EXPECT_EQ(h().requests().size(), 3u) << "product asked twice, then the list";
}

// An earlier download left the instrument sending a flight (the program
// was killed): the product requests it queued meanwhile are all answered
// once it is done, and none of those answers is taken for the track list.
TEST_F(Flytec, TransferLeftRunningDoesNotFailTheNextDownload) {
    sim::FlytecSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 400)};
    sim::Faults f;
    f.throttleBaud = 57600;  // the flight takes about 3 s
    start(c, f);
    ASSERT_TRUE(test::leave_transfer_running(h(), "\x11" + flytec_track_request(0), 2000));
    choose_rows({0});
    // Enough product requests to outlast the rest of that flight.
    SessionResult& r = run(kReadTrack, [](SessionRequest& q) { q.openAttempts = 40; });
    ASSERT_EQ(r.status, 0) << last_error();
    expect_same_fixes(r.track.points, c.flights[0]);
}

TEST_F(Flytec, SilenceMidTrack) {
    sim::FlytecSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 400)};
    // Silent in the IGC header, before the first fix: no track, the old one stays.
    const int64_t list = std::string("$PBRTL,01,00,01.05.24,10:00:00,00:06:39*XX\r\n").size();
    c.silentAt = static_cast<int64_t>(product_sentence_of(c).size() + 2) + (list + 2) + 1 + 40;
    start(c);
    choose_rows({0});
    const auto t0 = std::chrono::steady_clock::now();
    SessionResult& r = run(kReadTrack);
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(last_error(), "No points detected | Read GPS track log");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// A flight the instrument stops sending (frozen, unplugged, bytes lost) also
// ends with the 2 s silence; it must fail as incomplete, never pass as a
// shorter flight.
struct CutFlight {
    const char* what;
    bool withG;
    int cutAfterFix;   // 0: sent whole
    int cutBackBytes;  // cut this many bytes before that fix's line end
    const char* error;
};
class FlytecCut : public Flytec, public ::testing::WithParamInterface<CutFlight> {};

TEST_P(FlytecCut, IsAnIncompleteTransfer) {
    const CutFlight& k = GetParam();
    std::string igc = sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 400);
    if (!k.withG) igc.erase(igc.find("\nG") + 1);
    sim::FlytecSimConfig c;
    c.flights = {igc};
    if (k.cutAfterFix > 0) {
        const std::string served = sim::flytec_sim_flight(c, 0);  // with the unit's own header
        size_t at = 0;  // just after the LF of that fix's B record
        for (int i = 0; i < k.cutAfterFix; ++i)
            at = served.find("\r\n", served.find("\nB", at ? at - 1 : 0) + 1) + 2;
        const int64_t list = std::string("$PBRTL,01,00,01.05.24,10:00:00,00:06:39*XX\r\n").size();
        // Product answer and list each framed by XOFF/XON, then the XOFF before the flight.
        const int64_t flightAt = static_cast<int64_t>(product_sentence_of(c).size() + 2) + (list + 2) + 1;
        c.silentAt = flightAt + static_cast<int64_t>(at) - k.cutBackBytes;
    }
    start(c);
    choose_rows({0});
    SessionResult& r = run(kReadTrack);
    EXPECT_LT(r.status, 0);
    EXPECT_TRUE(r.track.points.empty());
    EXPECT_EQ(last_error(), std::string(k.error) + " | Read GPS track log");
    EXPECT_TRUE(host.infos().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Flytec, FlytecCut,
    ::testing::Values(
        CutFlight{"InsideARecord", true, 200, 9,
                  "Transfer incomplete: 199 fixes to 10:03:18 UTC, the flight ends inside a line"},
        CutFlight{"AtALineEnd", true, 200, 0,
                  "Transfer incomplete: 200 fixes to 10:03:19 UTC, the track list gives 10:06:39"},
        CutFlight{"AllFixesNoGRecord", false, 0, 0,
                  "Transfer incomplete: 400 fixes to 10:06:39 UTC, the G record is missing"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Flytec, OldFirmwareFlightWithoutGRecordPassesWithInformation) {
    // Firmware without the track list sends the flight chosen on its screen,
    // signed or not: unsigned is no sign of a cut.
    std::string igc = sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 300);
    igc.erase(igc.find("\nG") + 1);
    sim::FlytecSimConfig c;
    c.model = "COMPETINO";
    c.version = "1.13";
    c.flights = {igc};
    start(c);
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    expect_same_fixes(r.track.points, igc);
    EXPECT_EQ(r.track.sourceFlag, kSourceFlagNone);
    ASSERT_EQ(host.infos().size(), 1u);  // an information box, the download still succeeds
    EXPECT_EQ(host.infos()[0].text, "No G-records found");
    EXPECT_EQ(host.infos()[0].caption, "Read GPS track log");
}

// The instrument frames every answer with XOFF ... XON. When the XON is lost
// the tty stays stopped: the request after it cannot go out. That session
// fails saying so; the next one (a new open of the same tty) must work.
TEST_F(Flytec, LostXonCostsOneSessionNotThePort) {
    sim::FlytecSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 200)};
    sim::Faults f;
    f.dropByteAt = static_cast<int64_t>(1 + product_sentence_of(c).size());  // the XON after the product answer
    start(c, f);
    choose_rows({0});
    SessionResult& failed = run(kReadTrack);
    EXPECT_LT(failed.status, 0);
    EXPECT_EQ(last_error().rfind("E500 serial port write error: the request could not be sent within the write time-out",
                                 0),
              0u)
        << last_error();
    SessionResult& next = run(kReadTrack);
    ASSERT_EQ(next.status, 0) << last_error();
    EXPECT_EQ(next.track.points.size(), 200u);
}

TEST_F(Flytec, AbortMidTrack) {
    sim::FlytecSimConfig c;
    c.flights = {sim::flytec_generated_flight(2024, 5, 1, 10, 0, 0, 3000)};
    sim::Faults f;
    f.throttleBaud = 57600;  // about 20 s for the whole flight
    start(c, f);
    choose_rows({0});
    SessionRequest q;
    q.host = &host;
    q.accessType = kReadTrack;
    q.protocolType = static_cast<uint32_t>(ProtocolType::Flytec);
    q.portName = h().port_path();
    q.openAttempts = 4;
    q.settleMs = 5;
    ASSERT_GT(start_gps_access(std::move(q)), 0);
    ASSERT_TRUE(host.wait_status("Receiving track log"));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_LT(host.result().status, 0);
    EXPECT_TRUE(host.result().aborted);
    EXPECT_EQ(host.statuses().back(), "Transfer aborted");
}

TEST_F(Flytec, TrackIndexAboveNinetyNineIsRefused) {
    sim::FlytecSimConfig c;
    for (int i = 0; i < 101; ++i) c.flights.push_back(sim::flytec_generated_flight(2024, 5, 1, 10, 0, i, 2));
    start(c);
    choose_rows({100});
    SessionResult& r = run(kReadTrack);
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(last_error(), "Track 101 cannot be requested: the instrument takes 00 to 99 | Read GPS track log");
    for (const std::string& q : h().requests()) EXPECT_EQ(q.find("$PBRTR"), std::string::npos) << q;
}

TEST_F(Flytec, WaypointsDownloadAndBadChecksum) {
    sim::FlytecSimConfig c;
    c.waypoints = sim::flytec_sample_waypoints();
    c.waypoints.push_back("PBRWPS,4700.000,N,00800.000,E,,  lower  case    ,-012");
    start(c);
    SessionResult& r = run(kReadWaypoints);
    ASSERT_EQ(r.status, 0) << last_error();
    ASSERT_EQ(r.waypoints.size(), 4u);
    EXPECT_EQ(r.waypoints[0].id, "URT062");
    EXPECT_EQ(r.waypoints[0].comment, "URTHALER HOF");
    EXPECT_EQ(r.waypoints[0].height, 620);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[0].latitude), 47 + 43.564 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[0].longitude), 11 + 21.571 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[2].latitude), -(45 + 48.429 / 60), 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[2].longitude), -(11 + 47.065 / 60), 1e-7);
    EXPECT_EQ(r.waypoints[3].id, "LOWER");
    EXPECT_EQ(r.waypoints[3].comment, "LOWER CASE");
    EXPECT_EQ(r.waypoints[3].height, -12);
    EXPECT_TRUE(host.wait_status("4 waypoints received"));

    // A name of 18 characters, then a broken checksum.
    struct Case { std::string sentence; sim::Faults f; std::string message; };
    sim::Faults bad;
    // A letter of the name, past XOFF and the product answer: a byte that
    // still parses, so only the checksum can tell.
    bad.corruptByteAt = static_cast<int64_t>(product_sentence_of(sim::FlytecSimConfig{}).size() + 2) + 1 + 36;
    const Case cases[] = {
        {"PBRWPS,4700.000,N,00800.000,E,ABC,123456789012345678,0100", {}, "E302 Format error 14 | Read GPS waypoints"},
        {"PBRWPS,4700.000,N,00800.000,E,ABC,NAME,0100", bad, "E302 Format error 20 | Read GPS waypoints"},
    };
    for (const Case& k : cases) {
        sim::FlytecSimConfig cfg;
        cfg.waypoints = {k.sentence};
        start(cfg, k.f);
        SessionResult& e = run(kReadWaypoints);
        EXPECT_LT(e.status, 0);
        EXPECT_EQ(last_error(), k.message);
    }
}

// An instrument that stops in the middle of a list. The waypoint list has
// no count and no end of its own (the XON that closes every answer is flow
// control, which the line discipline takes), so a stop between two
// sentences is the list's end to anyone; a stop inside a sentence is not.
// Every track-list line carries the number of stored flights.
TEST_F(Flytec, ListsCutBySilence) {
    struct Case {
        const char* what;
        bool trackList;
        size_t wholeSentences;  // sent whole before the silence
        size_t into;            // bytes of the next sentence sent
        std::string error;      // empty: success with `wholeSentences` entries
    };
    const std::string stoppedWaypoint = "E303 Transfer incomplete: the instrument fell silent in the middle of waypoint ";
    const std::string waypointAdvice = ". Check the cable and download the waypoints again. | Read GPS waypoints";
    const std::string stoppedList = "E502 Transfer incomplete: the instrument fell silent after ";
    const std::string listAdvice = " flights of the track list. Check the cable and read the track list again. | "
                                   "Read GPS track list";
    const Case cases[] = {
        {"inside the second waypoint", false, 1, 20, stoppedWaypoint + "2" + waypointAdvice},
        {"after the first waypoint's $", false, 0, 1, stoppedWaypoint + "1" + waypointAdvice},
        {"between two waypoints: the list's end to anyone", false, 2, 0, ""},
        {"between two track-list lines", true, 1, 0, stoppedList + "1 of 3" + listAdvice},
        {"inside a track-list line", true, 1, 12, stoppedList + "1 of 3" + listAdvice},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim::FlytecSimConfig c;
        c.waypoints = sim::flytec_sample_waypoints();
        for (int i = 0; i < 3; ++i) c.flights.push_back(sim::flytec_generated_flight(2024, 5, 3 - i, 10, 0, 0, 5));
        // XOFF, product answer, XON, then the list's XOFF.
        int64_t at = static_cast<int64_t>(product_sentence_of(c).size() + 2) + 1;
        for (size_t i = 0; i < k.wholeSentences; ++i) {
            if (k.trackList) {
                at += static_cast<int64_t>(std::string("$PBRTL,03,00,01.05.24,10:00:00,00:00:04*XX\r\n").size());
            } else {
                at += static_cast<int64_t>(sim::Harness::nmea_sentence(c.waypoints[i]).size());
            }
        }
        c.silentAt = at + static_cast<int64_t>(k.into);
        start(c);
        SessionResult& r = run(k.trackList ? 9 : kReadWaypoints, [](SessionRequest& q) { q.commandLine.active = true; });
        if (k.error.empty()) {
            ASSERT_EQ(r.status, 0) << last_error();
            EXPECT_EQ(r.waypoints.size(), k.wholeSentences);
            continue;
        }
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(last_error(), k.error);
    }
}

TEST_F(Flytec, WaypointUploadNamingModesRoundTrip) {
    auto instrument = start(sim::FlytecSimConfig{});
    Waypoint a;
    a.latitude = degrees_to_semicircles(46 + 12.345 / 60);
    a.longitude = degrees_to_semicircles(-(8 + 0.5 / 60));
    a.height = 12000;
    a.id = "ABC";
    a.comment = "HIGH POINT";
    Waypoint b = a;
    b.latitude = -b.latitude;
    b.height = -5;
    b.id = "XY,Z*";
    b.comment = "";
    struct Case { uint32_t naming; const char* nameA; const char* nameB; };
    const Case cases[] = {
        {kFlytecOnlyName, "HIGH POINT       ", "XY Z             "},
        {kFlytecOnlyId, "ABC              ", "XY Z             "},
        {kFlytecIdAndName, "ABC HIGH POINT   ", "XY Z             "},
    };
    for (const Case& c : cases) {
        SessionResult& r = run(kWriteWaypoints, [&](SessionRequest& q) {
            q.waypoints = {a, b};
            q.parameter = c.naming;
        });
        ASSERT_EQ(r.status, 0) << last_error();
        // The product request and two waypoints; the last may still be on its way.
        ASSERT_TRUE(h().wait_for_requests(3, 2000));
        const std::string sent = h().received();
        EXPECT_NE(sent.find("$PBRWPR,4612.345,N,00800.500,W,," + std::string(c.nameA) + ",9999*"), std::string::npos)
            << sent;
        EXPECT_NE(sent.find("$PBRWPR,4612.345,S,00800.500,W,," + std::string(c.nameB) + ",0000*"), std::string::npos);
        h().clear_record();
    }
    // What went in comes back out.
    SessionResult& r = run(kReadWaypoints);
    ASSERT_EQ(r.status, 0) << last_error();
    ASSERT_EQ(r.waypoints.size(), 4u);  // XY Z replaced by name, HIGH POINT, ABC, ABC HIGH POINT
    EXPECT_EQ(r.waypoints[0].comment, "HIGH POINT");
    EXPECT_EQ(r.waypoints[0].height, 9999);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[0].latitude), 46 + 12.345 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(r.waypoints[0].longitude), -(8 + 0.5 / 60), 1e-7);
}

CtrList sample_ctrs() {
    CtrList list(3);
    list[0].name = "Polygon, with $ and *";
    list[0].floorText = "1500 ft";
    list[0].warningDistance = 300;
    for (auto [la, lo] : {std::pair{46.1, 7.1}, {46.2, 7.2}, {46.15, 7.3}}) {
        CtrSegment s;
        s.kind = kCtrPoint;
        s.latitude = la, s.longitude = lo;
        list[0].segments.push_back(s);
    }
    CtrSegment arc;
    arc.kind = kCtrArcPoints;
    arc.latitude = 46.0, arc.longitude = 7.0;
    arc.lat1 = 46.05, arc.lon1 = 7.0, arc.lat2 = 46.0, arc.lon2 = 7.07;
    arc.direction = '-';
    list[0].segments.push_back(arc);
    list[1].name = "Circle";
    list[1].floorText = "GND";
    CtrSegment circle;
    circle.kind = kCtrCircle;
    circle.latitude = -33.5, circle.longitude = -70.25;
    circle.radius = 12345;
    list[1].segments.push_back(circle);
    list[2].name = "Arc by angles";
    CtrSegment da;
    da.kind = kCtrArcAngles;
    da.latitude = 46.0, da.longitude = 8.0;
    da.radius = 5000;
    da.startBearing = 0, da.endBearing = 90;
    list[2].segments.push_back(da);
    for (auto& r : list) r.selected = true;
    return list;
}

TEST_F(Flytec, AirspaceUploadDownloadRoundTrip) {
    sim::FlytecSimConfig c;
    c.airspaces.clear();
    auto instrument = start(c);
    SessionResult& up = run(kWriteCtr, [&](SessionRequest& q) { q.extra = sample_ctrs(); });
    ASSERT_EQ(up.status, 0) << last_error();
    const auto stored = instrument->airspaces();
    ASSERT_EQ(stored.size(), 3u);
    const auto& circle = stored[1];
    ASSERT_EQ(circle.size(), 3u) << "a circle is name, floor text and circle";
    EXPECT_EQ(circle[2], "PBRCTR,003,002,C,3330.000,S,07015.000,W,12345");
    EXPECT_EQ(stored[0][0], "PBRCTR,008,000,Polygon  with   a,0300");

    SessionResult& down = run(kReadCtr);
    ASSERT_EQ(down.status, 0) << last_error();
    const CtrList* got = std::any_cast<CtrList>(&down.extra);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size(), 3u);
    const CtrList want = sample_ctrs();
    EXPECT_EQ((*got)[0].name, "Polygon with a");
    EXPECT_EQ((*got)[0].floorText, "1500 ft");
    EXPECT_EQ((*got)[0].warningDistance, 300);
    ASSERT_EQ((*got)[0].segments.size(), 4u);
    const CtrSegment& arc = (*got)[0].segments[3];
    EXPECT_EQ(arc.kind, kCtrArcPoints);
    EXPECT_EQ(arc.direction, '-');
    EXPECT_NEAR(arc.lat1, 46.05, 1e-5);
    EXPECT_NEAR(arc.lon2, 7.07, 1e-5);
    EXPECT_NEAR((*got)[1].segments[0].latitude, -33.5, 1e-5);
    EXPECT_NEAR((*got)[1].segments[0].longitude, -70.25, 1e-5);
    EXPECT_EQ((*got)[1].segments[0].radius, 12345);
    // The arc by angles went out as centre, start (due north) and end (due east).
    const CtrSegment& da = (*got)[2].segments[0];
    EXPECT_NEAR(da.lat1, 46.0 + 5000 / 111180.0, 2e-3);
    EXPECT_NEAR(da.lon1, 8.0, 2e-3);
    EXPECT_NEAR(da.lat2, 46.0, 2e-3);
    EXPECT_GT(da.lon2, 8.05);
    EXPECT_TRUE(host.wait_status("3 CTR(s) received"));
}

// An upload after a lost XON (see LostXonCostsOneSessionNotThePort): the
// first sentence cannot go out either, and the error says what to do.
TEST_F(Flytec, AnUploadAfterALostXonSaysWhatToDo) {
    sim::FlytecSimConfig c;
    sim::Faults f;
    f.dropByteAt = static_cast<int64_t>(1 + product_sentence_of(c).size());  // the XON after the product answer
    Waypoint w;
    w.id = "ABC";
    struct Case {
        uint32_t access;
        const char* caption;
    };
    const Case cases[] = {{kWriteWaypoints, "Write GPS waypoints"}, {kWriteCtr, "Write CTR"}};
    for (const Case& k : cases) {
        start(c, f);
        SessionResult& failed = run(k.access, [&](SessionRequest& q) {
            q.waypoints = {w};
            q.extra = sample_ctrs();
        });
        EXPECT_LT(failed.status, 0);
        const std::string e = last_error();
        EXPECT_EQ(e.rfind("Serial port write error: the request could not be sent within the write time-out", 0), 0u)
            << e;
        EXPECT_TRUE(e.ends_with(std::string(" | ") + k.caption)) << e;
    }
}

TEST_F(Flytec, AirspaceRefusedOrSilent) {
    auto instrument = start(sim::FlytecSimConfig{});
    instrument->set_ack_status('3');
    SessionResult& refused = run(kWriteCtr, [&](SessionRequest& q) { q.extra = sample_ctrs(); });
    EXPECT_LT(refused.status, 0) << "a refused acknowledgement is an error";
    EXPECT_EQ(last_error(), "No further memory | CTR upload acknowledge status");
    EXPECT_EQ(h().received().find("Circle"), std::string::npos) << "nothing after the refused record";

    // A radius that five digits cannot carry is refused, not sent cut.
    CtrList big = sample_ctrs();
    big[1].segments[0].radius = 123456;
    h().clear_record();
    instrument->set_ack_status('1');
    SessionResult& tooBig = run(kWriteCtr, [&](SessionRequest& q) { q.extra = big; });
    EXPECT_LT(tooBig.status, 0);
    EXPECT_EQ(last_error(), "CTR Circle cannot be sent: over 997 sentences or a radius above 99999 m | Write CTR");
    EXPECT_EQ(instrument->airspaces().size(), 1u) << "the record before it went in";

    // Silent once the product data is through: the acknowledgement never comes.
    sim::FlytecSimConfig c;
    c.silentAt = static_cast<int64_t>(product_sentence_of(c).size() + 2);
    start(c);
    SessionResult& silent = run(kWriteCtr, [&](SessionRequest& q) {
        q.extra = sample_ctrs();
    });
    EXPECT_LT(silent.status, 0);
    EXPECT_EQ(last_error(), "Missing CTR upload ack. | CTR upload acknowledge status");
}

TEST_F(Flytec, AirspaceListBrokenOrSilent) {
    // An airspace announced with three sentences that has only two: the
    // closing $PBRANS arrives inside it.
    sim::FlytecSimConfig c;
    c.airspaces = {{"PBRCTR,003,000,Kreis            ,3440", "PBRCTR,003,001,Remark Kreis     "}};
    start(c);
    SessionResult& r = run(kReadCtr);
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(last_error(), "E702 Format error 3 | Read CTR list");

    // An instrument that falls silent instead of ending the list.
    sim::FlytecSimConfig cfg;
    cfg.silentAt = static_cast<int64_t>(product_sentence_of(cfg).size() + 2);
    start(cfg);
    SessionResult& t = run(kReadCtr);
    EXPECT_LT(t.status, 0);
    EXPECT_EQ(last_error(), "No answer from GPS: CTR list incomplete | Read CTR list");
}

}  // namespace
}  // namespace kestrum
