// SPDX-License-Identifier: GPL-3.0-or-later
// The MTK logger module end to end: the real routines with their read
// thread against the simulated logger on a pseudo-terminal, the memory
// decoder on the simulator's images, and gpsbabel's MTK client and binary
// decoder as the outside judges.
#include "protocols/mtk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "protocols/modules.h"
#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"
#include "sim/mtk_sim.h"
#include "tests/protocols/gpx_points.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadTrack = 1, kErase = 4;
constexpr int64_t kUnixToGarmin = 631065600;

std::string generated(int fixes) { return sim::flytec_generated_flight(2024, 6, 15, 11, 30, 0, fixes); }

class Mtk : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        MtkTimings t;
        t.productWaitMs = 300;
        t.answerWaitMs = 200;
        t.chunkWaitMs = 200;
        t.pauseAfterProductMs = 5;
        t.pauseMs = 5;
        t.eraseStepMs = 100;
        t.finishMs = 5;
        set_mtk_timings(t);
    }
    void TearDown() override {
        InstrumentTest::TearDown();
        set_mtk_timings(MtkTimings{});
    }

    std::shared_ptr<sim::MtkSim> start(sim::MtkSimConfig c, sim::Faults f = {}) {
        return serve(std::make_shared<sim::MtkSim>(std::move(c)), sim::install_mtk_sim, f);
    }

    SessionResult& run(uint32_t access, uint32_t parameter = 115200, std::function<void()> during = {}) {
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::Mtk));
        r.parameter = parameter;
        r.openAttempts = 2;
        return InstrumentTest::run(std::move(r), during);
    }
};

// The points hold exactly the fixes of the flights the logger recorded.
void expect_fixes(const std::vector<TrackPoint>& got, const std::vector<sim::IgcFix>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_NEAR(semicircles_to_degrees(got[i].latitude), want[i].lat, 1e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(got[i].longitude), want[i].lon, 1e-7) << i;
        ASSERT_EQ(got[i].gpsHeight, want[i].gpsAlt * 10) << i;
        ASSERT_EQ(got[i].pressureHeight, 0) << i;
        ASSERT_EQ(int64_t(got[i].time.seconds), want[i].unixTime - kUnixToGarmin) << i;
        ASSERT_EQ(got[i].flags, i == 0 ? kSegmentStart : 0u) << i;
    }
}

// gpsbabel's points equal ours: same count, positions to the semicircle,
// heights to the decimetre, same times.
void expect_same_as_gpsbabel(const std::vector<TrackPoint>& ours, const std::vector<test::GpxPoint>& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_NEAR(semicircles_to_degrees(ours[i].latitude), theirs[i].lat, 1e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(ours[i].longitude), theirs[i].lon, 1e-7) << i;
        ASSERT_TRUE(theirs[i].hasEle) << i;
        ASSERT_NEAR(ours[i].gpsHeight, theirs[i].ele * 10, 1.0) << i;
        ASSERT_EQ(int64_t(ours[i].time.seconds) + kUnixToGarmin, theirs[i].unixTime) << i;
    }
}

TEST_F(Mtk, RealFlightOverTwoSectorsAgreesWithTheFileAndGpsbabel) {
    if (test::shared_flights().empty()) GTEST_SKIP() << "shared flights folder absent";
    sim::MtkSimConfig c;
    c.flights = {test::read_file(test::shared_dir() / "flights" / "d3p.igc")};
    const auto logger = start(c);
    ASSERT_GT(logger->image().size(), 0x10000u) << "the flight should fill more than one sector";
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    const auto fixes = sim::igc_fixes(c.flights[0]);
    expect_fixes(r.track.points, fixes);
    EXPECT_EQ(r.track.sourceKind, kSourceMtk);
    EXPECT_EQ(r.track.timeValid, 1u);
    EXPECT_EQ(r.track.manufacturerText, "Pentagram");
    EXPECT_EQ(r.track.productLine, "AXN_1.0-B_1.3_C01,0001");
    EXPECT_EQ(host.products().back(), "AXN_1.0-B_1.3_C01,0001");
    // Logging was on: switched off for the copy and on again after it.
    const auto req = h().requests();
    ASSERT_GE(req.size(), 5u);
    EXPECT_EQ(req[0], "$PMTK605*31\r\n");
    EXPECT_EQ(req[1], "$PMTK182,2,7*3C\r\n");
    EXPECT_EQ(req[2], "$PMTK182,5*20\r\n");
    EXPECT_EQ(req[3], "$PMTK182,2,8*33\r\n");
    EXPECT_EQ(req[4], mtk_chunk_request(0));
    EXPECT_EQ(req.back(), "$PMTK182,4*21\r\n");
    EXPECT_TRUE(logger->logging_on());
    EXPECT_EQ(req.size(), 5 + (logger->used_bytes() + 255) / 256);

    if (!test::have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed";
    test::TempDir tmp;
    const auto image = logger->image();
    std::ofstream(tmp / "image.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::string err;
    ASSERT_EQ(test::run_gpsbabel({"-t", "-i", "mtk-bin", "-f", (tmp / "image.bin").string(), "-o", "gpx", "-F",
                                  (tmp / "bin.gpx").string()},
                                 tmp.path(), &err),
              0)
        << err;
    expect_same_as_gpsbabel(r.track.points, test::gpx_points(test::read_file(tmp / "bin.gpx"), "trkpt"));
}

// gpsbabel's own MTK client downloads from the simulated logger what we do.
TEST_F(Mtk, GpsbabelDownloadsTheSameLogFromTheSimulator) {
    if (!test::have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed";
    sim::MtkSimConfig c;
    c.flights = {generated(1500)};
    c.noFixEvery = 97;
    c.format = 0x3F | (1u << 13) | (1u << 14) | (1u << 16) | (1u << 17);
    start(c);
    SessionResult& r = run(kReadTrack);
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(r.track.points.size(), 1500u - 1500 / 97);
    test::TempDir tmp;
    std::string err;
    ASSERT_EQ(test::run_gpsbabel({"-t", "-i", "mtk", "-f", h().port_path(), "-o", "gpx", "-F",
                                  (tmp / "serial.gpx").string()},
                                 tmp.path(), &err),
              0)
        << err;
    // gpsbabel keeps the records logged without a fix and marks them; we
    // leave them out.
    auto theirs = test::gpx_points(test::read_file(tmp / "serial.gpx"), "trkpt");
    ASSERT_EQ(theirs.size(), 1500u);
    std::erase_if(theirs, [](const test::GpxPoint& p) { return p.fix == "none"; });
    expect_same_as_gpsbabel(r.track.points, theirs);
}

// Memory layouts decoded without a port: the sector and record rules.
TEST(MtkDecode, LayoutsAndBrokenRecords) {
    const auto fixes = sim::igc_fixes(generated(40));
    const auto decode = [](const sim::MtkSimConfig& c, std::vector<TrackPoint>& pts, MtkDecodeError& e) {
        const auto image = sim::mtk_build_image(c);
        return mtk_decode_log(image, pts, &e);
    };
    sim::MtkSimConfig base;
    base.flights = {generated(40)};
    {
        // Holux memory: 4-byte floats and 3-byte heights, no "*".
        sim::MtkSimConfig c = base;
        c.holux = true;
        std::vector<TrackPoint> pts;
        MtkDecodeError e;
        ASSERT_EQ(decode(c, pts, e), 0);
        ASSERT_EQ(pts.size(), 40u);
        for (size_t i = 0; i < pts.size(); ++i) {
            EXPECT_NEAR(semicircles_to_degrees(pts[i].latitude), fixes[i].lat, 5e-6);  // float precision
            EXPECT_EQ(pts[i].gpsHeight / 10, fixes[i].gpsAlt);
        }
    }
    {
        // A type-0 special record changes the format in mid-sector; the
        // first records have no fix, so the first fix starts the segment.
        sim::MtkSimConfig c = base;
        c.formatChangeAt = 10;
        c.formatAfter = 0x1F | (1u << 18) | (1u << 19);
        c.noFixEvery = 1;
        auto image = sim::mtk_build_image(c);
        std::vector<TrackPoint> pts;
        ASSERT_EQ(mtk_decode_log(image, pts), 0);
        EXPECT_TRUE(pts.empty());
        c.noFixEvery = 0;
        pts.clear();
        ASSERT_EQ(mtk_decode_log(sim::mtk_build_image(c), pts), 0);
        ASSERT_EQ(pts.size(), 40u);
        EXPECT_EQ(pts[10].gpsHeight, fixes[10].gpsAlt * 10);
        EXPECT_EQ(pts[0].flags, kSegmentStart);
    }
    {
        sim::MtkSimConfig c = base;
        c.noFixEvery = 2;  // records 2, 4, ... without a fix
        std::vector<TrackPoint> pts;
        ASSERT_EQ(mtk_decode_log(sim::mtk_build_image(c), pts), 0);
        ASSERT_EQ(pts.size(), 20u);
        EXPECT_EQ(pts[0].flags, kSegmentStart);
        EXPECT_EQ(int64_t(pts[1].time.seconds), fixes[2].unixTime - kUnixToGarmin);
    }
    // Damage to one byte of a good image: what it must say.
    const auto image = sim::mtk_build_image(base);
    constexpr size_t kRecord = 0x200;       // first record (format 0x3F: 30 bytes, "*", checksum)
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        int result, detail;
    };
    const Case cases[] = {
        {"header byte 10 not zero", 10, 1, kMtkBadHeader, 0},
        {"header without its star", 506, '-', kMtkBadHeader, 0},
        {"record without its star", kRecord + 30, '#', kMtkBadRecord, 2},
        {"record checksum", kRecord + 31, 0x00, kMtkBadRecord, 3},
        {"latitude byte changed", kRecord + 9, 0x55, kMtkBadRecord, 3},
    };
    for (const Case& k : cases) {
        auto damaged = image;
        damaged[k.at] = k.value == damaged[k.at] ? uint8_t(k.value ^ 1) : k.value;
        std::vector<TrackPoint> pts;
        MtkDecodeError e;
        EXPECT_EQ(mtk_decode_log(damaged, pts, &e), k.result) << k.what;
        EXPECT_EQ(e.detail, k.detail) << k.what;
    }
    {
        // A record cut by the end of the memory, and an all-0xFF sector that
        // adds nothing.
        std::vector<uint8_t> cut(image.begin(), image.begin() + kRecord + 20);
        std::vector<TrackPoint> pts;
        MtkDecodeError e;
        EXPECT_EQ(mtk_decode_log(cut, pts, &e), kMtkBadRecord);
        EXPECT_EQ(e.detail, 1);
        std::vector<uint8_t> twice = image;
        twice.resize(3 * 0x10000, 0xFF);
        pts.clear();
        EXPECT_EQ(mtk_decode_log(twice, pts), 0);
        EXPECT_EQ(pts.size(), 40u);
    }
    {
        // A satellite count no logger has (above 32) is refused, not followed.
        sim::MtkSimConfig c = base;
        c.format = 0x1F | (1u << 13);
        auto sats = sim::mtk_build_image(c);
        sats[kRecord + 26 + 2] = 200;  // the first satellite entry's count
        std::vector<TrackPoint> pts;
        MtkDecodeError e;
        EXPECT_EQ(mtk_decode_log(sats, pts, &e), kMtkBadRecord);
        EXPECT_EQ(e.detail, 4);
    }
}

// 300 bytes used: two chunks (the header only), so no points.
TEST_F(Mtk, SmallMemoryTakesTwoChunksAt38400) {
    sim::MtkSimConfig c;
    c.flights = {generated(8)};
    c.usedOverride = 300;
    c.loggingOn = false;
    start(c);
    SessionResult& r = run(kReadTrack, 38400);
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(last_error(), "No points detected | Parse log data");
    EXPECT_EQ(host.statuses().back(), "0 points received");
    const auto req = h().requests();
    ASSERT_EQ(req.size(), 6u);  // no logging switched on again
    EXPECT_EQ(req[4], mtk_chunk_request(0));
    EXPECT_EQ(req[5], mtk_chunk_request(256));
}

// Faults of the line and of the logger: the message, no hang, nothing
// delivered. A corrupt byte is repaired by asking again.
TEST_F(Mtk, FaultsEndWithTheirMessage) {
    struct Case {
        const char* what;
        std::function<void(sim::MtkSimConfig&, sim::Faults&)> set;
        std::string error;  // "" = success
    };
    const Case cases[] = {
        {"zero used memory", [](sim::MtkSimConfig& c, sim::Faults&) { c.usedOverride = 0; },
         "Zero used memory | Get memory used"},
        {"chunks answered with another offset", [](sim::MtkSimConfig& c, sim::Faults&) { c.wrongChunkOffset = true; },
         "No response for data chunk: the instrument fell silent | Read log data"},
        {"more than 64 MiB", [](sim::MtkSimConfig& c, sim::Faults&) { c.usedOverride = 0x4000001; },
         "More than 64MB.... | Get memory used"},
        {"silent after the product data", [](sim::MtkSimConfig& c, sim::Faults&) { c.silentAt = 1; },
         "No logging status response | Get logging status"},
        {"silent logger", [](sim::MtkSimConfig&, sim::Faults& f) { f.silent = true; },
         "No product data received | Get product information"},
        {"corrupt byte in a chunk", [](sim::MtkSimConfig&, sim::Faults& f) { f.corruptByteAt = 700; }, ""},
        {"dropped byte in a chunk", [](sim::MtkSimConfig&, sim::Faults& f) { f.dropByteAt = 1500; }, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::PtyInstrument x;
        sim::MtkSimConfig c;
        c.flights = {generated(200)};
        sim::Faults f;
        k.set(c, f);
        auto logger = x.serve(std::make_shared<sim::MtkSim>(c), sim::install_mtk_sim, f);
        SessionRequest r = x.request(kReadTrack, static_cast<uint32_t>(ProtocolType::Mtk));
        r.parameter = 115200;
        r.openAttempts = 2;
        SessionResult& res = x.run(std::move(r));
        const auto errors = x.host.errors();
        if (k.error.empty()) {
            EXPECT_EQ(res.status, 0) << (errors.empty() ? "" : errors.back().text);
            EXPECT_EQ(res.track.points.size(), 200u);
        } else {
            EXPECT_LT(res.status, 0);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back().text + " | " + errors.back().caption, k.error);
            EXPECT_TRUE(res.track.points.empty());
        }
    }
}

TEST_F(Mtk, AbortDuringTheCopyStopsAtOnce) {
    sim::MtkSimConfig c;
    c.flights = {generated(3000)};
    sim::Faults f;
    f.throttleBaud = 115200;
    start(c, f);
    SessionResult& r = run(kReadTrack, 115200, [&] {
        ASSERT_TRUE(host.wait_until([&] { return h().requests().size() > 10; }));
        abort_gps_access(host);
    });
    EXPECT_LT(r.status, 0);
    EXPECT_TRUE(r.track.points.empty());
    EXPECT_TRUE(host.errors().empty());  // an abort shows no box
    EXPECT_TRUE(host.wait_status("Transfer aborted"));
}

TEST_F(Mtk, EraseWaitsForTheLoggerAndSwitchesLoggingBackOn) {
    sim::MtkSimConfig c;
    c.flights = {generated(100)};
    c.eraseMs = 350;  // more than three of the test's 100 ms steps
    const auto logger = start(c);
    SessionResult& r = run(kErase, 38400);
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_TRUE(logger->erased());
    EXPECT_TRUE(logger->logging_on());
    EXPECT_TRUE(host.wait_status("Erasing (27)"));
    EXPECT_EQ(host.statuses().back(), "Erase completed");
    const auto req = h().requests();
    ASSERT_EQ(req.size(), 5u);
    EXPECT_EQ(req[3], "$PMTK182,6,1*3E\r\n");
    EXPECT_EQ(req[4], "$PMTK182,4*21\r\n");
}

}  // namespace
}  // namespace kestrum
