// SPDX-License-Identifier: GPL-3.0-or-later
// The Ascent module end to end against the simulated variometer on a
// pseudo-terminal, set to 128000 baud as the real cable is; the track data
// decoder on hand-made records.
#include "protocols/ascent.h"

#include <gtest/gtest.h>

#include "protocols/modules.h"
#include "sim/ascent_sim.h"
#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

constexpr uint32_t kReadTrack = 1, kErase = 4, kFlightList = 9;
constexpr int64_t kUnixToGarmin = 631065600;

struct AscentRun : test::PtyInstrument {
    std::shared_ptr<sim::AscentSim> instrument;

    SessionResult& go(sim::AscentSimConfig c, uint32_t access, std::vector<int> rows = {0}, sim::Faults f = {}) {
        instrument = serve(std::make_shared<sim::AscentSim>(std::move(c)), sim::install_ascent_sim, f);
        choose_rows(std::move(rows));
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::Ascent));
        r.openAttempts = 2;
        return run(std::move(r));
    }
};

class Ascent : public ::testing::Test {
protected:
    void SetUp() override {
        register_protocol_modules();
        AscentTimings t;
        t.replySilenceMs = 60;
        t.blockSilenceMs = 500;
        t.afterProductMs = 1;
        set_ascent_timings(t);
    }
    void TearDown() override { set_ascent_timings(AscentTimings{}); }
};

void expect_flight(const std::vector<TrackPoint>& got, const std::vector<sim::IgcFix>& want, size_t from = 0) {
    for (size_t i = 0; i < want.size(); ++i) {
        const TrackPoint& p = got.at(from + i);
        ASSERT_NEAR(semicircles_to_degrees(p.latitude), want[i].lat, 1e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(p.longitude), want[i].lon, 1e-7) << i;
        ASSERT_EQ(p.gpsHeight, want[i].gpsAlt * 10) << i;
        ASSERT_EQ(int64_t(p.time.seconds), want[0].unixTime - kUnixToGarmin + int64_t(i)) << i;
    }
}

TEST_F(Ascent, RealFlight) {
    if (test::shared_flights().empty()) GTEST_SKIP() << "shared flights folder absent";
    const std::string igc = test::read_file(test::shared_dir() / "flights" / "marcourt.igc");
    AscentRun x;
    sim::AscentSimConfig c;
    c.flights = {igc};
    SessionResult& r = x.go(c, kReadTrack);
    ASSERT_EQ(r.status, 0) << x.last_error();
    const auto fixes = sim::igc_fixes(igc);
    ASSERT_EQ(r.track.points.size(), fixes.size());
    expect_flight(r.track.points, fixes);
    EXPECT_EQ(r.track.points[0].flags, kSegmentStart);
    EXPECT_EQ(r.track.sourceKind, 12u);
    EXPECT_EQ(r.track.productLine, "Ascent: 0A1B2C3D");
    EXPECT_EQ(x.host.products().back(), "Ascent, SNR 0A1B2C3D, SW 1.5, HW 3");
    EXPECT_TRUE(x.host.wait_status("Block 1"));
}

// Two flights, listed latest first, joined; the list alone for the command line.
TEST_F(Ascent, FlightListLatestFirstAndJoinedFlights) {
    const std::string early = sim::flytec_generated_flight(2024, 6, 15, 10, 0, 0, 400);
    const std::string later = sim::flytec_generated_flight(2024, 6, 15, 10, 10, 0, 300);
    sim::AscentSimConfig c;
    c.flights = {early, later};
    {
        AscentRun x;
        SessionResult& list = x.go(c, kFlightList);
        ASSERT_EQ(list.status, 0) << x.last_error();
        EXPECT_GT(list.flightStart[0], list.flightStart[1]);
        EXPECT_EQ(list.flightDuration[0], 5u * 60);
        EXPECT_EQ(list.flightDuration[1], 7u * 60);
        EXPECT_EQ(list.flightStart[2], 0u);
    }
    AscentRun x;
    SessionResult& r = x.go(c, kReadTrack, {0, 1});
    ASSERT_EQ(r.status, 0) << x.last_error();
    ASSERT_EQ(r.track.points.size(), 700u);
    expect_flight(r.track.points, sim::igc_fixes(early), 0);
    expect_flight(r.track.points, sim::igc_fixes(later), 400);
}

TEST(AscentDecode, Records) {
    const auto header = [](uint16_t log) {
        return std::vector<uint8_t>{0xFE, static_cast<uint8_t>(log >> 8), static_cast<uint8_t>(log), 0, 0, 0, 0, 0, 0};
    };
    const std::vector<uint8_t> time = {0xFE, 12, 0, 0, 15, 6, 24};
    // 46 deg 30.5 min, 8 deg 0.25 min, 1500 m.
    const auto location = [](uint8_t type) {
        return std::vector<uint8_t>{type, 0x12, 0x16, 0x13, 0x88, 0x03, 0x20, 0x09, 0xC4, 0x05, 0xDC};
    };
    const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The record is 13 bytes: the location and two padding bytes.
    auto loc = [](uint8_t type) {
        return std::vector<uint8_t>{type, 0x12, 0x16, 0x13, 0x88, 0x03, 0x20, 0x09, 0xC4, 0x05, 0xDC, 0x00, 0x00};
    };
    std::vector<TrackPoint> pts;
    ASSERT_EQ(ascent_decode_track(join({header(7), loc(0xFA), time, loc(0xFA), loc(0xF9), time}), 7, pts), 0);
    ASSERT_EQ(pts.size(), 2u);  // the location before the time is skipped
    EXPECT_NEAR(semicircles_to_degrees(pts[0].latitude), 46 + 30.5 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(pts[0].longitude), 8 + 0.25 / 60, 1e-7);
    EXPECT_LT(pts[1].latitude, 0);   // 0xF9: south
    EXPECT_LT(pts[1].longitude, 0);  // and west
    EXPECT_EQ(pts[1].time.seconds, pts[0].time.seconds + 1);
    EXPECT_EQ(pts[0].gpsHeight, 15000);
    struct Case {
        std::vector<uint8_t> data;
        int code;
    };
    const Case cases[] = {
        {{0xFE, 0, 7}, 1},
        {join({{0xFD, 0, 7, 0, 0, 0, 0, 0, 0}}), 2},
        {header(8), 3},
        {join({header(7), {0xFE, 12, 0}}), 4},
        {join({header(7), time, location(0xFA)}), 5},
        {join({header(7), time, {0x42}}), 6},
    };
    for (const Case& k : cases) {
        pts.clear();
        EXPECT_EQ(ascent_decode_track(k.data, 7, pts), k.code) << ascent_decode_message(k.code);
    }
}

TEST_F(Ascent, FaultsAndErase) {
    const std::string flight = sim::flytec_generated_flight(2024, 6, 15, 10, 0, 0, 200);
    struct Case {
        const char* what;
        std::function<void(sim::AscentSimConfig&, sim::Faults&)> set;
        std::string error;
    };
    const Case cases[] = {
        {"joined in mid-transfer: asked again", [](sim::AscentSimConfig& c, sim::Faults&) { c.midTransfer = true; }, ""},
        {"block 3 after block 1", [](sim::AscentSimConfig& c, sim::Faults&) { c.skipBlock = true; },
         "Data error (bad block number) | Read GPS track log"},
        {"a 17-byte product reply", [](sim::AscentSimConfig& c, sim::Faults&) { c.shortProduct = true; },
         "No valid response from GPS | Get GPS product data"},
        {"a damaged message ID (the first list block, after the 18-byte reply)",
         [](sim::AscentSimConfig&, sim::Faults& f) { f.corruptByteAt = 18; },
         "Data error (bad message ID) | Read track list"},
        {"no flights", [](sim::AscentSimConfig& c, sim::Faults&) { c.flights.clear(); }, "No tracklogs found | Read track list"},
        // The altitude's high byte of fix 11: the product reply (18), two list
        // messages (2 x 85), the block's head (4), then the flash header (9),
        // the early location (13), the time (7) and ten fixes (13 each) before
        // it. Read again, and the clean copy taken.
        {"a damaged altitude byte (no checksum): caught and read again",
         [](sim::AscentSimConfig&, sim::Faults& f) { f.corruptByteAt = 18 + 170 + 4 + 29 + 130 + 9; }, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        AscentRun x;
        sim::AscentSimConfig c;
        c.flights = {flight};
        sim::Faults f;
        k.set(c, f);
        SessionResult& r = x.go(c, kReadTrack, {0}, f);
        if (k.error.empty()) {
            EXPECT_EQ(r.status, 0) << x.last_error();
            ASSERT_EQ(r.track.points.size(), 200u);
            const auto fixes = sim::igc_fixes(flight);
            for (size_t i = 0; i < fixes.size(); ++i) ASSERT_EQ(r.track.points[i].gpsHeight, fixes[i].gpsAlt * 10) << i;
            const auto statuses = x.host.statuses();
            const bool reread = std::any_of(statuses.begin(), statuses.end(), [](const std::string& t) {
                return t.rfind("Track log 1 looks damaged (", 0) == 0;
            });
            EXPECT_EQ(reread, f.corruptByteAt >= 0);
        } else {
            EXPECT_LT(r.status, 0);
            EXPECT_EQ(x.last_error(), k.error);
            EXPECT_TRUE(r.track.points.empty());
        }
    }
    AscentRun x;
    sim::AscentSimConfig c;
    c.sectors = 3;
    SessionResult& r = x.go(c, kErase);
    ASSERT_EQ(r.status, 0) << x.last_error();
    EXPECT_EQ(x.instrument->sectors(), 0);
    EXPECT_TRUE(x.host.wait_status("3 non-empty sectors left"));
    EXPECT_EQ(x.host.statuses().back(), "Tracklog data erased");
}

}  // namespace
}  // namespace kestrum
