// SPDX-License-Identifier: GPL-3.0-or-later
// Garmin over USB: the real routines through the session framework against
// the simulated USB packet layer (no bus can be attached here), and the
// real libusb opener on a machine without a receiver.
#include <gtest/gtest.h>

#include <cmath>

#include "airspace/ctr.h"
#include "link/usb.h"
#include "protocols/garmin.h"
#include "protocols/modules.h"
#include "sim/garmin_usb_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::SessionTest;

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3, kWriteTrack = 6, kWriteCtr = 7;

class GarminUsb : public SessionTest {
protected:
    void TearDown() override {
        SessionTest::TearDown();
        sim::install_garmin_usb_sim(nullptr);
    }

    std::shared_ptr<sim::GarminUsbSim> plug(sim::GarminSimConfig c = {}, sim::GarminUsbSimConfig u = {}) {
        if (c.tracks.empty()) c.tracks.push_back(sim::garmin_sim_generated_track(250));
        if (c.waypoints.empty()) c.waypoints = sim::garmin_sim_sample_waypoints();
        core = std::make_shared<sim::GarminSim>(c);
        auto device = std::make_shared<sim::GarminUsbSim>(core, u);
        sim::install_garmin_usb_sim(device);
        return device;
    }

    SessionResult& run(uint32_t access, std::function<void(SessionRequest&)> tweak = {}) {
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::GarminUsb));
        r.openAttempts = 2;
        r.retryWaitMs = 20;
        r.settleMs = kPortSettleMs;
        if (tweak) tweak(r);
        return SessionTest::run(std::move(r));
    }

    std::shared_ptr<sim::GarminSim> core;
};

void expect_same_points(const std::vector<TrackPoint>& got, const std::vector<sim::GarminSimPoint>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].latitude, want[i].lat) << i;
        ASSERT_EQ(got[i].longitude, want[i].lon) << i;
        ASSERT_EQ(got[i].time.seconds, want[i].time) << i;
        ASSERT_EQ(got[i].gpsHeight, static_cast<int32_t>(std::trunc(double(want[i].alt) * 10 + 0.5))) << i;
    }
}

TEST_F(GarminUsb, TrackAndWaypointsThroughBulkOrInterruptPipe) {
    std::vector<sim::GarminSimPoint> flight;
    const auto flights = test::shared_flights();
    if (!flights.empty()) flight = sim::garmin_sim_track_from_igc(test::read_file(flights.front()));
    if (flight.empty()) flight = sim::garmin_sim_generated_track(3000);
    for (bool dataAvailable : {true, false}) {
        sim::GarminSimConfig c;
        c.tracks = {flight};
        c.extendedProduct = true;  // skipped before the protocol array
        // A product packet of exactly 64 bytes on the interrupt pipe.
        c.description = std::string(47, 'G');
        sim::GarminUsbSimConfig u;
        u.dataAvailable = dataAvailable;
        u.missedStartSessions = dataAvailable ? 1 : 2;  // the unit misses the first Start Session packets
        plug(c, u);
        SessionResult& t = run(kReadTrack);
        ASSERT_EQ(t.status, 0) << dataAvailable << " " << last_error();
        expect_same_points(t.track.points, flight);
        EXPECT_EQ(t.track.productText, c.description);
        EXPECT_EQ(t.track.productLine, "Garmin USB: 3456789012");
        EXPECT_EQ(t.track.sourceKind, kSourceGarmin);
        EXPECT_EQ(t.track.points.front().flags & kSegmentStart, kSegmentStart);
        SessionResult& w = run(kReadWaypoints);
        ASSERT_EQ(w.status, 0) << last_error();
        ASSERT_EQ(w.waypoints.size(), 3u);
        EXPECT_EQ(w.waypoints[1].id, "PAEHL");
        EXPECT_EQ(w.waypoints[2].height, -13);
        EXPECT_EQ(w.waypoints[2].type, kWaypointAirfield);
    }
}

TEST_F(GarminUsb, UploadsAreKept) {
    auto device = plug();
    std::vector<Waypoint> list;
    for (int i = 0; i < 12; ++i)
        list.push_back({degrees_to_semicircles(46 + i * 0.01), degrees_to_semicircles(7.5), 800 + i,
                        "U" + std::to_string(i), "Usb point", 0, 0});
    SessionResult& up = run(kWriteWaypoints, [&](SessionRequest& r) {
        r.waypoints = list;
        r.parameter = garmin_parameter(true, false, false, 0);
    });
    ASSERT_EQ(up.status, 0) << last_error();
    const auto kept = core->waypoints();
    ASSERT_EQ(kept.size(), 15u);
    EXPECT_EQ(kept[14].ident, "U11");
    EXPECT_EQ(kept[14].comment, "USB POINT");
    EXPECT_EQ(kept[14].lat, list[11].latitude);
    EXPECT_TRUE(core->powered_off());

    plug();
    SessionResult& t = run(kWriteTrack, [&](SessionRequest& r) { r.waypoints = list; });
    ASSERT_EQ(t.status, 0) << last_error();
    ASSERT_EQ(core->uploaded_track().size(), 12u);
    EXPECT_EQ(core->uploaded_track_name(), "U0");
    EXPECT_EQ(core->uploaded_track()[5].lat, list[5].latitude);

    CtrRecord ctr;
    ctr.name = "TMA USB";
    CtrSegment seg;
    seg.kind = kCtrCircle;
    seg.latitude = 46;
    seg.longitude = 7;
    seg.radius = 3000;
    ctr.segments = {seg};
    SessionResult& a = run(kWriteCtr, [&](SessionRequest& r) { r.extra = CtrList{ctr}; });
    ASSERT_EQ(a.status, 0) << last_error();
    EXPECT_EQ(core->uploaded_track_name(), "TMA USB");
    EXPECT_EQ(core->uploaded_track().size(), ctr_outline_points(ctr, 0, 10).size());
}

TEST_F(GarminUsb, FaultsEndWithTheirMessage) {
    struct Case {
        const char* what;
        std::function<void(sim::GarminSimConfig&, sim::GarminUsbSimConfig&)> set;
        const char* error;
    };
    const Case cases[] = {
        {"session started with 8 data bytes", [](auto&, auto& u) { u.sessionStartedData = 8; },
         "E004 Start session error | Read GPS product data"},
        // Bulk packets: product data, protocol array, then the Records.
        {"Records cut short", [](auto&, auto& u) { u.shortBulkPacket = 2; }, "E212 Packet read error | Read track log"},
        {"count claims more than sent", [](auto& c, auto&) { c.extraRecords = 2; },
         "E226 Bad data packet: the GPS ended the transfer after 251 of 253 records | Read track log"},
        {"silent mid-track", [](auto& c, auto&) { c.silentAfterRecords = 100; },
         "E221 Packet read error | Read track log"},
        {"another link protocol", [](auto& c, auto&) { c.link = 2; },
         "E180 Unsupported link protocol | Read GPS product data"},
        {"unplugged", [](auto&, auto& u) { u.unplugged = true; }, "E001 Bulk OUT error | Read GPS product data"},
    };
    for (const Case& k : cases) {
        sim::GarminSimConfig c;
        sim::GarminUsbSimConfig u;
        k.set(c, u);
        plug(c, u);
        SessionResult& r = run(kReadTrack);
        EXPECT_LT(r.status, 0) << k.what;
        EXPECT_EQ(last_error(), k.error) << k.what;
        EXPECT_TRUE(r.track.points.empty()) << k.what;
    }
}

TEST_F(GarminUsb, NoReceiverOnThisMachine) {
    // The real libusb opener: this machine has no Garmin on its bus (or no
    // bus at all).
    sim::install_garmin_usb_sim(nullptr);
    std::string why;
    if (!list_garmin_usb_devices(&why).empty()) GTEST_SKIP() << "a Garmin receiver is attached";
    SessionResult& r = run(kReadTrack, [](SessionRequest& q) { q.openAttempts = 1; });
    EXPECT_LT(r.status, 0);
    const std::string e = last_error();
    EXPECT_EQ(e.rfind("No Garmin USB device found (", 0), 0u) << e;
    EXPECT_NE(e.find("| Read GPS product data"), std::string::npos) << e;
    EXPECT_TRUE(r.track.points.empty());
}

}  // namespace
}  // namespace kestrum
