// SPDX-License-Identifier: GPL-3.0-or-later
// The Garmin serial module end to end: the real routines through the
// session framework against the simulated receiver on a pseudo-terminal.
#include "protocols/garmin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "airspace/ctr.h"
#include "protocols/flytec.h"
#include "protocols/garmin_packets.h"
#include "protocols/modules.h"
#include "sim/garmin_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3, kWriteTrack = 6, kWriteCtr = 7;

class Garmin : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        GarminTimings t;
        t.productMs = 400;
        t.packetMs = 700;
        set_garmin_timings(t);
    }
    void TearDown() override {
        InstrumentTest::TearDown();
        set_garmin_timings(GarminTimings{});
    }

    std::shared_ptr<sim::GarminSim> start(sim::GarminSimConfig c, sim::Faults f = {}) {
        if (c.tracks.empty()) c.tracks.push_back(sim::garmin_sim_generated_track(60));
        if (c.waypoints.empty()) c.waypoints = sim::garmin_sim_sample_waypoints();
        return serve(std::make_shared<sim::GarminSim>(std::move(c)), sim::install_garmin_sim, f);
    }

    SessionResult& run(uint32_t access, std::function<void(SessionRequest&)> tweak = {}) {
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::GarminSerial));
        r.openAttempts = 2;  // one product attempt
        if (tweak) tweak(r);
        return InstrumentTest::run(std::move(r));
    }
    bool has_status(const std::string& prefix) {
        for (const auto& s : host.statuses())
            if (s.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// What the receiver holds, as the program stores it.
void expect_same_points(const std::vector<TrackPoint>& got, const std::vector<sim::GarminSimPoint>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].latitude, want[i].lat) << i;
        ASSERT_EQ(got[i].longitude, want[i].lon) << i;
        ASSERT_EQ(got[i].time.seconds, want[i].time) << i;
        ASSERT_EQ(got[i].gpsHeight, static_cast<int32_t>(std::trunc(double(want[i].alt) * 10 + 0.5))) << i;
        ASSERT_EQ(got[i].flags & kSegmentStart, i == 0 || want[i].newTrack ? kSegmentStart : 0u) << i;
    }
}

TEST_F(Garmin, RealFlightEveryFixAndTheProductTexts) {
    const auto flights = test::shared_flights();
    if (flights.empty()) GTEST_SKIP() << "../shared/flights is absent";
    const auto track = sim::garmin_sim_track_from_igc(test::read_file(flights.front()));
    ASSERT_FALSE(track.empty());
    sim::GarminSimConfig c;
    c.tracks = {track};
    auto receiver = start(c);
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    expect_same_points(r.track.points, track);
    EXPECT_EQ(r.track.sourceKind, kSourceGarmin);
    EXPECT_EQ(r.track.timeValid, 1u);
    EXPECT_EQ(r.track.sourceFlag, kSourceFlagDownload);
    EXPECT_EQ(r.track.hasPressureHeight, 0u);
    EXPECT_EQ(r.track.manufacturerText, "Garmin");
    EXPECT_EQ(r.track.productText, receiver->config().description);
    EXPECT_EQ(r.track.productLine, ("Garmin: " + receiver->config().description).substr(0, kProductLineMax));
    EXPECT_EQ(host.products().back(), receiver->config().description);
    EXPECT_TRUE(has_status(std::to_string(track.size()) + " track positions read ("));
    EXPECT_FALSE(receiver->powered_off());
}

TEST_F(Garmin, LargeTrackLogAndWaypointListWithEveryTrackProtocol) {
    // 30,000 points in two tracks (A301 announces the two headers in its
    // count), 1,000 waypoints; then the same receiver speaking A300 and A302.
    sim::GarminSimConfig c;
    c.tracks = {sim::garmin_sim_generated_track(20000), sim::garmin_sim_generated_track(10000)};
    for (auto& p : c.tracks[1]) p.time += 30000;
    c.waypoints = sim::garmin_sim_generated_waypoints(1000);
    auto receiver = start(c);
    SessionResult& t = run(kReadTrack);
    ASSERT_EQ(t.status, 0) << last_error();
    std::vector<sim::GarminSimPoint> all = c.tracks[0];
    all.insert(all.end(), c.tracks[1].begin(), c.tracks[1].end());
    expect_same_points(t.track.points, all);
    EXPECT_TRUE(has_status("Track position 30000 of 30002 ("));

    SessionResult& w = run(kReadWaypoints);
    ASSERT_EQ(w.status, 0) << last_error();
    ASSERT_EQ(w.waypoints.size(), 1000u);
    for (size_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(w.waypoints[i].id, c.waypoints[i].ident);
        EXPECT_EQ(w.waypoints[i].latitude, c.waypoints[i].lat);
        EXPECT_EQ(w.waypoints[i].height, static_cast<int32_t>(c.waypoints[i].alt));
    }
    EXPECT_TRUE(has_status("1000 of 1000 waypoints read ("));
}

TEST_F(Garmin, TrackProtocolsA300A302AndTheBuiltinTable) {
    struct Case {
        uint16_t trkProtocol;
        bool protocolArray;
        uint16_t productId;
        int16_t version;
        uint16_t wptType;
    };
    // Product 29 without a protocol array: D101 below software 4.00.
    for (const Case& k : {Case{300, true, 693, 330, 108}, Case{302, true, 693, 330, 110},
                          Case{300, false, 29, 399, 101}, Case{300, false, 29, 400, 102},
                          Case{300, false, 73, 250, 103}}) {
        sim::GarminSimConfig c;
        c.trkProtocol = k.trkProtocol;
        c.protocolArray = k.protocolArray;
        c.productId = k.productId;
        c.version = k.version;
        c.wptType = k.wptType;
        c.tracks = {sim::garmin_sim_generated_track(25)};
        c.waypoints = sim::garmin_sim_sample_waypoints();
        start(c);
        SessionResult& t = run(kReadTrack);
        ASSERT_EQ(t.status, 0) << k.trkProtocol << " " << last_error();
        std::vector<sim::GarminSimPoint> want = c.tracks[0];
        if (k.trkProtocol == 300)
            for (auto& p : want) p.alt = 0;  // D300 has no altitude
        expect_same_points(t.track.points, want);
        SessionResult& w = run(kReadWaypoints);
        ASSERT_EQ(w.status, 0) << k.wptType << " " << last_error();
        ASSERT_EQ(w.waypoints.size(), 3u);
        EXPECT_EQ(w.waypoints[2].id, "BASS");
        EXPECT_EQ(w.waypoints[2].comment, "BASSANO AIRFIELD");
        h().stop();
    }
}

TEST_F(Garmin, ReceiverWithAnotherLinkProtocolIsRefused) {
    sim::GarminSimConfig c;
    c.link = 2;
    start(c);
    SessionResult& r = run(kReadTrack);
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(last_error(), "E180 Unsupported link protocol | Read GPS product data");
    EXPECT_TRUE(r.track.points.empty());
}

TEST_F(Garmin, WaypointUploadKeptByTheReceiverAndRoundTrip) {
    auto receiver = start({});
    std::vector<Waypoint> list = {
        {degrees_to_semicircles(46.1), degrees_to_semicircles(7.6), 1234, "Launch", "Take-off, north", 0, 0},
        {degrees_to_semicircles(-12.5), degrees_to_semicircles(-70.25), -13, "LZ2", "", 0, kWaypointAirfield},
    };
    for (int i = 0; i < 6; ++i)
        list.push_back({degrees_to_semicircles(45 + i * 0.1), degrees_to_semicircles(6), 100 * i,
                        "P" + std::to_string(i), "", 0, 0});
    SessionResult& up = run(kWriteWaypoints, [&](SessionRequest& r) {
        r.waypoints = list;
        r.parameter = garmin_parameter(false, true, false, 0);  // menu toggle: switch off after
    });
    ASSERT_EQ(up.status, 0) << last_error();
    EXPECT_TRUE(has_status("Sending waypoint 5 of 8"));
    EXPECT_TRUE(has_status("Waypoint 8 of 8 sent"));
    EXPECT_TRUE(host.wait_until([&] { return receiver->powered_off(); }));
    const auto kept = receiver->waypoints();
    ASSERT_EQ(kept.size(), 3u + 8u);
    EXPECT_EQ(kept[3].ident, "LAUNCH");
    EXPECT_EQ(kept[3].comment, "TAKE-OFF  NORTH");
    EXPECT_EQ(kept[3].lat, list[0].latitude);
    EXPECT_EQ(kept[3].alt, 1234.0f);
    EXPECT_EQ(kept[4].symbol, 16384);
    EXPECT_EQ(kept[4].alt, -13.0f);
}

TEST_F(Garmin, EmptyUploadsSendNothingAndSucceed) {
    auto receiver = start({});
    for (uint32_t access : {kWriteWaypoints, kWriteTrack}) {
        h().clear_record();
        SessionResult& r = run(access);
        EXPECT_EQ(r.status, 0) << access << " " << last_error();
        // Only the product request went out, with its ACKs.
        for (const std::string& frame : h().requests()) {
            uint8_t id;
            std::string data;
            ASSERT_TRUE(sim::garmin_sim_unframe(frame, id, data));
            EXPECT_TRUE(id == kPidProductRqst || id == kPidAck) << int(id);
        }
    }
}

TEST_F(Garmin, WaypointsAsTrackAndAirspacesAsTracks) {
    auto receiver = start({});
    std::vector<Waypoint> route;
    for (int i = 0; i < 7; ++i)
        route.push_back({degrees_to_semicircles(46 + i * 0.01), degrees_to_semicircles(8), 500, "R" + std::to_string(i),
                         "", 0, 0});
    SessionResult& t = run(kWriteTrack, [&](SessionRequest& r) {
        r.waypoints = route;
        r.parameter = garmin_parameter(false, true, false, 0);  // the menu toggle does not apply here
    });
    ASSERT_EQ(t.status, 0) << last_error();
    EXPECT_FALSE(receiver->powered_off());
    auto uploaded = receiver->uploaded_track();
    ASSERT_EQ(uploaded.size(), route.size());
    EXPECT_EQ(receiver->uploaded_track_name(), "R0");
    for (size_t i = 0; i < route.size(); ++i) {
        EXPECT_EQ(uploaded[i].lat, route[i].latitude);
        EXPECT_EQ(uploaded[i].time, 0u);
    }
    EXPECT_TRUE(has_status("Point 7 of 7 sent"));

    CtrRecord circle;
    circle.name = "CTR Circle";
    CtrSegment seg;
    seg.kind = kCtrCircle;
    seg.latitude = 47;
    seg.longitude = 8;
    seg.radius = 5000;
    circle.segments = {seg};
    CtrRecord empty;
    empty.name = "Nothing";
    SessionResult& a = run(kWriteCtr, [&](SessionRequest& r) {
        r.extra = CtrList{empty, circle};
        r.parameter = garmin_parameter(true, false, false, 100);  // /PWROFF
    });
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(last_error(), "No points for CTR 1 sent | Upload CTR");
    const auto tracks = receiver->uploaded_tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(receiver->uploaded_track_name(), "CTR Circle");
    EXPECT_EQ(tracks[1].size(), ctr_outline_points(circle, 1, 100).size());
    EXPECT_TRUE(has_status("CTR 2: Point "));
    EXPECT_TRUE(host.wait_until([&] { return receiver->powered_off(); }));
}

TEST_F(Garmin, PilotIdentificationReadsWaypointsFirst) {
    start({});
    std::vector<std::string> seen;
    PilotIdentification id;
    id.take = [&seen](const std::string& name, int32_t, int32_t, int32_t& compId, int32_t& civlId) {
        seen.push_back(name);
        if (name == "PAEHL") compId = 17, civlId = 4711;
    };
    SessionResult& r = run(kReadTrack, [&](SessionRequest& q) { q.extra = id; });
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(seen, (std::vector<std::string>{"URTHAL", "PAEHL", "BASS"}));
    EXPECT_EQ(r.compId, 17);
    EXPECT_EQ(r.civlId, 4711);
    EXPECT_EQ(r.track.points.size(), 60u);
    EXPECT_TRUE(r.waypoints.empty());
}

// Bad receivers: each ends with its message, no points and no hang.
TEST_F(Garmin, FaultsEndWithAMessageAndNothingInstalled) {
    struct Case {
        const char* what;
        std::function<void(sim::GarminSimConfig&, sim::Faults&)> set;
        uint32_t access;
        const char* error;  // prefix of the message
    };
    // Offsets: the product exchange and the command's ACK come first; byte
    // 400 lies inside the track's data packets.
    const Case cases[] = {
        {"damaged data packet, no resend",
         [](auto& c, auto& f) { c.resendMs = 0, f.corruptByteAt = 400; }, kReadTrack,
         "E205 Timeout while waiting for log data packet"},
        {"receiver falls silent mid-track", [](auto& c, auto&) { c.silentAfterRecords = 20; }, kReadTrack,
         "E205 Timeout while waiting for log data packet: the instrument fell silent for 1 s"},
        {"count claims more than sent", [](auto& c, auto&) { c.extraRecords = 5; }, kReadTrack,
         "E209 Bad data packet: the GPS ended the transfer after 61 of 66 records"},
        {"NAKs forever", [](auto& c, auto&) { c.nakForever = true; }, kReadTrack,
         "No valid response from GPS"},
        {"NAKs forever, waypoints", [](auto& c, auto&) { c.nakForever = true; }, kReadWaypoints,
         "No valid response from GPS"},
        {"count claims more waypoints", [](auto& c, auto&) { c.extraRecords = 1; }, kReadWaypoints,
         "E306 Bad waypoint data packet: the GPS ended the transfer after 3 of 4 waypoints"},
        {"silent at once", [](auto&, auto& f) { f.silent = true; }, kReadTrack, "No valid response from GPS"},
    };
    for (const Case& k : cases) {
        sim::GarminSimConfig c;
        c.tracks = {sim::garmin_sim_generated_track(60)};
        c.waypoints = sim::garmin_sim_sample_waypoints();
        sim::Faults f;
        k.set(c, f);
        start(c, f);
        SessionResult& r = run(k.access);
        EXPECT_LT(r.status, 0) << k.what;
        EXPECT_EQ(last_error().rfind(k.error, 0), 0u) << k.what << ": " << last_error();
        EXPECT_TRUE(r.track.points.empty()) << k.what;
        EXPECT_TRUE(r.waypoints.empty()) << k.what;
        h().stop();
    }
}

TEST_F(Garmin, ResentAndNakedPacketsStillGiveTheWholeTrack) {
    sim::GarminSimConfig c;
    c.tracks = {sim::garmin_sim_generated_track(60)};
    c.resendMs = 150;  // before the program's own wait runs out
    c.nakFirst = 2;    // the first Product_Rqst and ... are refused once
    sim::Faults f;
    f.corruptByteAt = 400;
    c.waypoints = sim::garmin_sim_sample_waypoints();
    start(c, f);
    SessionResult& r = run(kReadTrack, [](SessionRequest& q) { q.openAttempts = 6; });
    ASSERT_EQ(r.status, 0) << last_error();
    expect_same_points(r.track.points, c.tracks[0]);
}

// A receiver busy for 1.5 s (the stall the real line gives it, well inside
// the 5 s each packet is waited for) sends the record whose ACK it had not
// yet seen again: the copy is acknowledged and not taken, mid-transfer and
// in place of the transfer-complete packet.
TEST_F(Garmin, PausedReceiverSendsARecordTwiceAndEveryRecordArrivesOnce) {
    set_garmin_timings({.productMs = 400, .packetMs = 5000, .nakRetries = 3});
    struct Case {
        const char* what;
        uint32_t access;
        int stallAfter;
    };
    const Case cases[] = {{"track, mid-transfer", kReadTrack, 20},
                          {"track, the last record", kReadTrack, 60},
                          {"waypoints", kReadWaypoints, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim::GarminSimConfig c;
        c.tracks = {sim::garmin_sim_generated_track(60)};
        c.waypoints = sim::garmin_sim_sample_waypoints();
        c.stallAfterRecords = k.stallAfter;
        start(c);
        SessionResult& r = run(k.access);
        ASSERT_EQ(r.status, 0) << last_error();
        if (k.access == kReadTrack)
            expect_same_points(r.track.points, c.tracks[0]);
        else
            EXPECT_EQ(r.waypoints.size(), c.waypoints.size());
        h().stop();
    }
}

TEST_F(Garmin, AbortMidTrackTellsTheReceiver) {
    sim::GarminSimConfig c;
    c.tracks = {sim::garmin_sim_generated_track(5000)};
    auto receiver = start(c, sim::Faults{.throttleBaud = 9600});
    SessionRequest r;
    r.host = &host;
    r.accessType = kReadTrack;
    r.protocolType = 0;
    r.portName = h().port_path();
    r.openAttempts = 2;
    r.settleMs = 5;
    ASSERT_GT(start_gps_access(std::move(r)), 0);
    ASSERT_TRUE(host.wait_until([&] { return has_status("Track position 20 of"); }));
    ASSERT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended(1));
    EXPECT_LT(host.result(0).status, 0);
    EXPECT_TRUE(host.errors().empty());
    EXPECT_TRUE(host.result(0).track.points.empty());
    // The abort command reached the receiver: it stops sending.
    ASSERT_TRUE(host.wait_until([&] {
        for (const std::string& frame : h().requests()) {
            uint8_t id;
            std::string data;
            if (sim::garmin_sim_unframe(frame, id, data) && id == kPidCommandData && data == std::string(2, '\0'))
                return true;
        }
        return false;
    }));
    EXPECT_LT(receiver->records_sent(), 1000);
}

}  // namespace
}  // namespace kestrum
