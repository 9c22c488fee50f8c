// SPDX-License-Identifier: GPL-3.0-or-later
// The Graviter module end to end against the simulated instrument on a
// pseudo-terminal (real flights written into its memory ring until it
// wraps, the faults, the owner name), and the dump decoder on hand-made
// memories.
#include "protocols/graviter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "protocols/modules.h"
#include "sim/graviter_sim.h"
#include "tests/link/test_host.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::RecordingHost;

constexpr uint32_t kReadTrack = 1, kWriteSettings = 5;
constexpr int64_t kUnixToGarmin = 631065600;

// One simulated instrument on its own pty with its own host (the shared
// instrument fixture), so that the cases of a table do not see each other.
struct GraviterRun : test::PtyInstrument {
    std::shared_ptr<sim::GraviterSim> instrument;

    void start(sim::GraviterSimConfig c, sim::Faults f = {}) {
        instrument = serve(std::make_shared<sim::GraviterSim>(std::move(c)), sim::install_graviter_sim, f);
    }
    SessionRequest req(uint32_t access, std::any extra = {}) {
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::Graviter));
        r.extra = std::move(extra);
        return r;
    }
    SessionResult& go(sim::GraviterSimConfig c, uint32_t access = kReadTrack, sim::Faults f = {}, std::any extra = {}) {
        start(std::move(c), f);
        return run(req(access, std::move(extra)));
    }
};

class Graviter : public ::testing::Test {
protected:
    void SetUp() override {
        register_protocol_modules();
        GraviterTimings t;
        t.identAttemptMs = 300;
        t.commandPauseMs = 5;
        t.dumpSilenceMs = 300;
        t.ackMs = 300;
        set_graviter_timings(t);
    }
    void TearDown() override { set_graviter_timings(GraviterTimings{}); }
};

std::vector<sim::SimFix> days_later(std::vector<sim::SimFix> fixes, int days) {
    for (auto& f : fixes) f.unixTime += int64_t{86400} * days;
    return fixes;
}

// Five copies of a real flight on five days: the ring wraps, the oldest
// are written over, the rest arrive with their fixes to the format's
// resolution (a float, then steps of 1e-7 radian: under 70 semicircles).
TEST_F(Graviter, RealFlightsInAWrappedRing) {
    const auto dir = test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared flights folder absent";
    const auto fixes = sim::igc_sim_fixes(test::read_file(dir / "flights" / "tri.igc"));
    sim::GraviterSimConfig c;
    for (int d = 0; d < 5; ++d) c.flights.push_back({days_later(fixes, d), true});
    GraviterRun x;
    SessionResult& r = x.go(c);
    ASSERT_EQ(r.status, 0) << x.last_error();
    ASSERT_TRUE(x.instrument->wrapped());
    const size_t survivors = x.instrument->survivors();
    ASSERT_GE(survivors, 2u);
    ASSERT_LT(survivors, 5u);
    const auto& want = x.instrument->expected();
    ASSERT_EQ(r.track.points.size(), want.size());
    const size_t firstFlight = 5 - survivors;
    size_t flight = firstFlight, k = 0;
    for (size_t i = 0; i < want.size(); ++i, ++k) {
        const TrackPoint& p = r.track.points[i];
        if (want[i].segmentStart && i > 0 && want[i].unixTime - want[i - 1].unixTime > 86400 / 2) ++flight, k = 0;
        ASSERT_NEAR(p.latitude, want[i].latSemicircles, 1) << i;
        ASSERT_NEAR(p.longitude, want[i].lonSemicircles, 1) << i;
        ASSERT_EQ(p.gpsHeight, want[i].altitude * 10) << i;
        ASSERT_EQ(int64_t(p.time.seconds) + kUnixToGarmin, want[i].unixTime) << i;
        ASSERT_EQ(p.flags, want[i].segmentStart ? kSegmentStart : 0u) << i;
        // And the real fix behind it.
        const sim::SimFix& f = c.flights[flight].fixes.at(k);
        ASSERT_EQ(int64_t(p.time.seconds) + kUnixToGarmin, f.unixTime) << i;
        ASSERT_NEAR(p.latitude, f.latMm / 60000.0 * 2147483648.0 / 180.0, 70) << i;
        ASSERT_NEAR(p.longitude, f.lonMm / 60000.0 * 2147483648.0 / 180.0, 70) << i;
        ASSERT_EQ(p.gpsHeight, f.gpsAlt * 10) << i;
    }
    EXPECT_EQ(flight, 4u);
    EXPECT_EQ(r.track.sourceKind, kSourceGraviter);
    EXPECT_EQ(r.track.timeValid, 0u);
    EXPECT_EQ(r.track.hasPressureHeight, 0u);
    EXPECT_EQ(r.track.manufacturerText, "Graviter");
    EXPECT_EQ(r.track.productText, "G-VARIO");
    EXPECT_EQ(r.track.productLine, "Graviter: 004711");
    EXPECT_EQ(x.host.products().back(), "G-VARIO");
    EXPECT_EQ(x.host.statuses().back(), format_progress("% points received", static_cast<uint32_t>(want.size())));
    EXPECT_EQ(x.h().requests(), (std::vector<std::string>{"V", "y"}));
}

TEST_F(Graviter, FaultsEndWithTheirMessageAndNoTrack) {
    const auto flight = sim::sim_generated_fixes(2024, 6, 15, 11, 30, 0, 600);
    struct Case {
        const char* what;
        std::function<void(sim::GraviterSimConfig&, sim::Faults&)> set;
        std::string error;
    };
    const Case cases[] = {
        {"a silent instrument", [](sim::GraviterSimConfig&, sim::Faults& f) { f.silent = true; },
         "No valid response from GPS | Get GPS product data"},
        {"checksum byte off", [](sim::GraviterSimConfig& c, sim::Faults&) { c.badChecksum = true; },
         "E205 Format error 3 | Read GPS track log"},
        {"a memory byte damaged on the line (past the 36-byte identification and the 'y')",
         [](sim::GraviterSimConfig&, sim::Faults& f) { f.corruptByteAt = 36 + 1 + 5000; }, "E205 Format error 3 | Read GPS track log"},
        {"a dump cut short", [](sim::GraviterSimConfig& c, sim::Faults&) { c.truncateAfter = 70000; },
         "E205 Format error 2 | Read GPS track log"},
        {"a dump of 10 bytes", [](sim::GraviterSimConfig& c, sim::Faults&) { c.truncateAfter = 10; },
         "E205 Format error 1 | Read GPS track log"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim::GraviterSimConfig c;
        c.flights = {{flight, true}};
        sim::Faults f;
        k.set(c, f);
        GraviterRun x;
        SessionResult& r = x.go(c, kReadTrack, f);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), k.error);
        EXPECT_TRUE(r.track.points.empty());
    }
    {
        SCOPED_TRACE("no flight in the memory: nothing replaces the track on screen");
        GraviterRun x;
        SessionResult& r = x.go(sim::GraviterSimConfig{});
        EXPECT_LT(r.status, 0);
        EXPECT_TRUE(x.host.errors().empty());
        EXPECT_EQ(x.host.statuses().back(), "0 points received");
        ASSERT_EQ(x.host.infos().size(), 1u);
        EXPECT_EQ(x.host.infos()[0].text, "The instrument's memory holds no flight.");
    }
    {
        SCOPED_TRACE("flights without positions are named once; the others arrive");
        sim::GraviterSimConfig c;
        c.flights = {{days_later(flight, -2), false}, {days_later(flight, -1), false}, {flight, true}};
        GraviterRun x;
        SessionResult& r = x.go(c);
        ASSERT_EQ(r.status, 0) << x.last_error();
        EXPECT_EQ(r.track.points.size(), x.instrument->expected().size());
        ASSERT_EQ(x.host.infos().size(), 1u);
        EXPECT_EQ(x.host.infos()[0].text,
                  "The track log starting at 2024-06-13  11:30 does not contain any valid GPS positions");
    }
    {
        SCOPED_TRACE("the user aborts during the dump (paced to 38400 baud: 3.4 s)");
        sim::GraviterSimConfig c;
        c.flights = {{flight, true}};
        sim::Faults f;
        f.throttleBaud = 38400;
        GraviterRun x;
        x.start(c, f);
        SessionResult& r = x.run(x.req(kReadTrack), [&] {
            EXPECT_TRUE(x.host.wait_until([&] {
                for (const auto& s : x.host.statuses())
                    if (s.find("bytes received") != std::string::npos) return true;
                return false;
            }));
            abort_gps_access(x.host);
        });
        EXPECT_LT(r.status, 0);
        EXPECT_TRUE(r.track.points.empty());
        EXPECT_TRUE(x.host.errors().empty());
        EXPECT_TRUE(x.host.wait_status("Transfer aborted"));
    }
}

TEST_F(Graviter, OwnerName) {
    {
        GraviterRun x;
        SessionResult& r = x.go(sim::GraviterSimConfig{}, kWriteSettings, {}, std::any(std::string("ANNA")));
        ASSERT_EQ(r.status, 0) << x.last_error();
        ASSERT_TRUE(x.h().wait_for_requests(22, 2000));
        const auto req = x.h().requests();
        EXPECT_EQ(req[1], "T");
        EXPECT_EQ(req[2], "W000208065");
        EXPECT_EQ(req[6], "W000212000");  // the rest of the 20 characters: NUL
        EXPECT_EQ(req.back(), "W000227000");
        EXPECT_TRUE(x.host.wait_until([&] { return x.instrument->name() == "ANNA"; }));
    }
    for (const auto& [ack, error] : {std::pair<char, std::string>{0, "E302 Missing command acknowledge | Upload user name"},
                                     std::pair<char, std::string>{'?', "E303 Bad command acknowledge | Upload user name"}}) {
        sim::GraviterSimConfig c;
        c.ack = ack;
        GraviterRun x;
        SessionResult& r = x.go(c, kWriteSettings, {}, std::any(std::string("ANNA")));
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), error);
        EXPECT_EQ(x.h().requests().size(), 2u);  // no memory written
    }
}

// ---- The decoder on hand-made memories.

class Bits {
public:
    Bits& put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            if (bit_ == 0) bytes.push_back(0);
            bytes.back() = static_cast<uint8_t>(bytes.back() | (((v >> i) & 1) << bit_));
            bit_ = (bit_ + 1) % 8;
        }
        return *this;
    }
    Bits& end() {
        bit_ = 0;
        return *this;
    }
    std::vector<uint8_t> bytes;

private:
    int bit_ = 0;
};

uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A memory with flights at the given positions (each: records, header
// bytes), chained in the order given.
struct Flight {
    uint32_t position;
    std::vector<uint8_t> header;  // 10 bytes
    std::vector<uint8_t> records;
    uint32_t next = 0;            // 0: the next one in the list
};
std::vector<uint8_t> dump_of(const std::vector<Flight>& flights, uint32_t first = 0) {
    std::vector<uint8_t> mem(kGraviterRingEnd + 1 - kGraviterFirstPosition, 0xFF);
    const auto at = [&](uint32_t p) -> uint8_t& {
        if (p > kGraviterRingEnd) p = p - kGraviterRingEnd - 1 + kGraviterRingStart;
        return mem[p - kGraviterFirstPosition];
    };
    const auto put24 = [&](uint32_t p, uint32_t v) {
        at(p) = static_cast<uint8_t>(v >> 16), at(p + 1) = static_cast<uint8_t>(v >> 8), at(p + 2) = static_cast<uint8_t>(v);
    };
    put24(kGraviterFirstPosition, first ? first : flights.empty() ? 0xFFFFFF : flights[0].position);
    for (size_t i = 0; i < flights.size(); ++i) {
        const Flight& f = flights[i];
        put24(f.position, f.next ? f.next : i + 1 < flights.size() ? flights[i + 1].position : 0xFFFFFF);
        for (size_t k = 0; k < 10; ++k) at(f.position + 3 + static_cast<uint32_t>(k)) = f.header[k];
        for (size_t k = 0; k < f.records.size(); ++k) at(f.position + 13 + static_cast<uint32_t>(k)) = f.records[k];
    }
    // Sized once and filled (GCC 12 misreads an insert after a one-byte start at -O2).
    std::vector<uint8_t> d(mem.size() + 5);
    uint8_t x = 0;
    for (uint8_t b : mem) x ^= b;
    d[0] = 'y';
    std::copy(mem.begin(), mem.end(), d.begin() + 1);
    const size_t n = mem.size();
    d[n + 1] = '*', d[n + 2] = x, d[n + 3] = '\r', d[n + 4] = '\n';
    return d;
}

std::vector<uint8_t> header(int records, int type = 3) {
    return {15, 6, 24, 11, 30, 12, 45, static_cast<uint8_t>(type), static_cast<uint8_t>(records >> 8),
            static_cast<uint8_t>(records)};
}

// A full record: altitude, zero fields, time, latitude and longitude.
void full_record(Bits& b, uint32_t alt, uint32_t tod, float lat, float lon, uint32_t extraFlags = 0) {
    const uint32_t flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x200 | (1u << 11) | (1u << 12) | (1u << 13) | extraFlags;
    b.put(flags & 0x3FF, 10).put(flags >> 10, 8);
    b.put(alt, 16).put(0, 8).put(0, 8).put(0, 6).put(tod, 17);
    b.put(0, 8).put(float_bits(lat), 32).put(float_bits(lon), 32).end();
}

TEST(GraviterDecode, RecordsDeltasAndDuplicates) {
    Bits b;
    full_record(b, 1000, 41400, 0.8f, 0.1f);
    // Altitude +5 (flag bit 0 clear), time +2, no position.
    b.put(0, 10).put(5, 3).put(0, 4).put(0, 3).put(0, 2).put(2, 3).end();
    // Altitude -3 (sign bit 4), time +1, position deltas: lat +100e-7, lon -20e-7 (sign bit 16).
    b.put(0x10 | 0x200, 10).put(1u << 6, 8).put(3, 3).put(0, 4).put(0, 3).put(0, 2).put(1, 3).put(0, 3).put(100, 7).put(20, 7).end();
    // The same record with nothing changed, twice: the second repeats the first.
    for (int i = 0; i < 2; ++i) b.put(0x200, 10).put(0, 8).put(0, 3).put(0, 4).put(0, 3).put(0, 2).put(0, 3).put(0, 3).put(0, 7).put(0, 7).end();
    // A new segment (bit 17), negative full altitude (bit 4).
    full_record(b, 12, 41500, 0.5f, 1.5f, 0x10 | (1u << 15) | (1u << 16) | (1u << 17));
    GraviterDecoded d;
    ASSERT_EQ(graviter_decode_dump(dump_of({{1700, header(6), b.bytes}}), d), 0);
    ASSERT_EQ(d.points.size(), 5u);
    CalendarTime day;
    day.year = 2024, day.month = 6, day.day = 15;
    const uint32_t midnight = calendar_to_garmin_time(day).seconds;
    const auto sc = [](double rad) { return radians_to_semicircles(rad, 0).lat; };
    EXPECT_EQ(d.points[0].gpsHeight, 10000);
    EXPECT_EQ(d.points[0].time.seconds, midnight + 41400);
    EXPECT_EQ(d.points[0].latitude, sc(double(0.8f)));
    EXPECT_EQ(d.points[0].flags, kSegmentStart);
    EXPECT_EQ(d.points[1].gpsHeight, 10050);
    EXPECT_EQ(d.points[1].time.seconds, midnight + 41402);
    EXPECT_EQ(d.points[1].latitude, d.points[0].latitude);
    EXPECT_EQ(d.points[1].flags, 0u);
    EXPECT_EQ(d.points[2].gpsHeight, 10020);
    EXPECT_EQ(d.points[2].latitude, sc(double(0.8f) + 100e-7));
    EXPECT_EQ(d.points[2].longitude, sc(double(0.1f) - 20e-7));
    EXPECT_EQ(d.points[3].time.seconds, midnight + 41403);  // the record after, once
    EXPECT_EQ(d.points[4].gpsHeight, -120);
    EXPECT_EQ(d.points[4].latitude, sc(-0.5));
    EXPECT_EQ(d.points[4].longitude, sc(-1.5));
    EXPECT_EQ(d.points[4].flags, kSegmentStart);
    ASSERT_EQ(d.flights.size(), 1u);
    EXPECT_EQ(d.flights[0].pointCount, 5u);
}

// A flight written across the end of the ring continues at 1700.
TEST(GraviterDecode, FlightAcrossTheRingsEnd) {
    Bits b;
    for (uint32_t i = 0; i < 20; ++i) full_record(b, 500 + i, 1000 + i, 0.7f, 0.2f);
    GraviterDecoded d;
    ASSERT_EQ(graviter_decode_dump(dump_of({{kGraviterRingEnd - 40, header(20), b.bytes}, {5000, header(0), {}}}), d), 0);
    ASSERT_EQ(d.points.size(), 20u);
    EXPECT_EQ(d.points[19].gpsHeight, 5190);
    // No flight at all.
    EXPECT_EQ(graviter_decode_dump(dump_of({}), d), 0);
    EXPECT_TRUE(d.points.empty());
}

TEST(GraviterDecode, FormatCodes) {
    Bits b;
    full_record(b, 1000, 41400, 0.8f, 0.1f);
    const auto code = [](std::vector<uint8_t> dump) {
        GraviterDecoded d;
        return graviter_decode_dump(dump, d);
    };
    const auto good = dump_of({{1700, header(1), b.bytes}});
    EXPECT_EQ(code(good), 0);
    EXPECT_EQ(code(std::vector<uint8_t>(good.begin(), good.begin() + 20)), 1);
    auto noStar = good;
    noStar[noStar.size() - 4] = '#';
    EXPECT_EQ(code(noStar), 2);
    auto flipped = good;
    flipped[100] ^= 1;
    EXPECT_EQ(code(flipped), 3);
    EXPECT_EQ(code(dump_of({{1700, header(1), b.bytes}}, 1000)), 4);
    EXPECT_EQ(code(dump_of({{1700, header(1), b.bytes, 1699}})), 10);
    EXPECT_EQ(code(dump_of({{1700, header(1), b.bytes, 1705}, {1705, header(0), {}}})), 11);
    struct Bad {
        int at, value, code;
    };
    for (const Bad& k : {Bad{0, 0, 12}, Bad{1, 13, 13}, Bad{3, 24, 14}, Bad{4, 60, 15}, Bad{5, 24, 16}, Bad{6, 60, 17}, Bad{7, 4, 18}}) {
        auto h = header(1);
        h[static_cast<size_t>(k.at)] = static_cast<uint8_t>(k.value);
        EXPECT_EQ(code(dump_of({{1700, h, b.bytes}, {1800, header(0), {}}})), k.code) << k.at;
    }
    // Two flights pointing at each other.
    EXPECT_EQ(code(dump_of({{1700, header(0), {}, 1800}, {1800, header(0), {}, 1700}})), 19);
    // Records past the flight's end: the flags of a second record, the
    // altitude of a record cut after its flags.
    EXPECT_EQ(code(dump_of({{1700, header(2), b.bytes}, {1700 + 13 + uint32_t(b.bytes.size()), header(0), {}}})), 20);
    EXPECT_EQ(code(dump_of({{1700, header(1), b.bytes}, {1700 + 13 + 3, header(0), {}}})), 22);
}

}  // namespace
}  // namespace kestrum
