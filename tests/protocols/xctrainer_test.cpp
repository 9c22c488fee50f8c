// SPDX-License-Identifier: GPL-3.0-or-later
// XC Trainer and Top Navigator end to end: the instrument (simulated on a
// pseudo-terminal) sends on its own, the module listens; plus the text log's
// block rules and the MXP line rules on hand-made lines.
#include "protocols/xctrainer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "protocols/modules.h"
#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"
#include "sim/xctrainer_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

// Access codes placed in the request's access field.
constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3;
// Seconds subtracted from a Unix time to get TrackPoint time.seconds.
constexpr int64_t kUnixToGarmin = 631065600;
// Protocol numbers for the two instruments, each in its text-log form and its MXP form. Only 9 and
// 10 are MXP (see c.mxp below).
constexpr uint32_t kTopNav = 2, kXcTrainer = 7, kTopNavMxp = 9, kXcTrainerMxp = 10;

// A generated flight on the same day with `fixes` one-second fixes, starting at the given hour and
// minute.
std::string generated(int fixes, int hour = 11, int minute = 30) {
    return sim::flytec_generated_flight(2024, 6, 15, hour, minute, 0, fixes);
}

class XcTrainer : public ::testing::Test {
protected:
    // Registers the modules and shortens the waits for MXP first data, MXP silence and waypoint
    // silence, so the no-data and stall cases end quickly.
    void SetUp() override {
        register_protocol_modules();
        XcTrainerTimings t;
        t.mxpFirstDataMs = 1500;
        t.mxpSilenceMs = 300;
        t.waypointSilenceMs = 400;
        t.waypointPauseMs = 2;
        set_xctrainer_timings(t);
    }
    // Stops any session still running, then restores the default timings for later tests.
    void TearDown() override {
        shutdown_gps_access();
        set_xctrainer_timings(XcTrainerTimings{});
    }

    // A pseudo-terminal instrument together with the simulator it serves, so a test can drive the
    // simulator's button and read what it received.
    struct Run : test::PtyInstrument {
        std::shared_ptr<sim::XcTrainerSim> instrument;
    };
    // Starts the session, presses the instrument's button once the module
    // listens (unless `press` is false), and waits for the end.
    SessionResult& run(Run& x, sim::XcTrainerSimConfig c, uint32_t protocol, uint32_t access, sim::Faults f = {},
                       int32_t utcOffset = 0, std::vector<Waypoint> upload = {}, bool press = true) {
        // serve installs the simulator on the pty with the faults f applied to the line.
        x.instrument = x.serve(std::make_shared<sim::XcTrainerSim>(std::move(c)), sim::install_xctrainer_sim, f);
        SessionRequest r = x.request(access, protocol);
        r.openAttempts = 2;
        // The UTC offset travels in the request's extra field. Track reads pass the instrument's
        // clock offset here so times come out in UTC.
        r.extra = TopNavOptions{utcOffset};
        r.waypoints = std::move(upload);
        return x.run(std::move(r), [&] {
            // A write needs no button press, and press=false leaves the instrument silent.
            // Otherwise the status "Waiting for data" must appear first, because the instrument
            // sends on its own and data sent earlier would reach no listener.
            if (!press || access == kWriteWaypoints) return;
            EXPECT_TRUE(x.host.wait_status("Waiting for data"));
            if (access == kReadTrack) x.instrument->send_track(x.h());
            else x.instrument->send_waypoints(x.h());
        });
    }
};

// Positions to the format's resolution (1/6000 or 1/24000 degree), both
// heights as the mode carries them, times in UTC.
void expect_fixes(const std::vector<TrackPoint>& got, const std::vector<sim::IgcFix>& want, double resolutionDeg,
                  int mode) {
    // Heights follow the mode. Mode 1 carries only GPS height, so pressure must be 0. Mode 0
    // carries only pressure, so GPS height must be 0. Mode 2 carries both. GPS height is in
    // tenths. Each point must carry its own fix time in UTC.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // The tolerance is half a format step plus rounding slack. For the text log that is
        // 1/12000 degree.
        ASSERT_NEAR(semicircles_to_degrees(got[i].latitude), want[i].lat, resolutionDeg / 2 + 1e-7) << i;
        ASSERT_NEAR(semicircles_to_degrees(got[i].longitude), want[i].lon, resolutionDeg / 2 + 1e-7) << i;
        ASSERT_EQ(got[i].pressureHeight, mode == 1 ? 0 : want[i].pressureAlt) << i;
        ASSERT_EQ(got[i].gpsHeight, mode == 0 ? 0 : want[i].gpsAlt * 10) << i;
        ASSERT_EQ(int64_t(got[i].time.seconds), want[i].unixTime - kUnixToGarmin) << i;
        ASSERT_EQ(got[i].flags, i == 0 ? kSegmentStart : 0u) << i;
    }
}

// The same real flight is sent in every log format and with clock offsets on both sides of UTC.
// The test is skipped without the shared flights folder.
TEST_F(XcTrainer, RealFlightInEveryLogFormat) {
    if (test::shared_flights().empty()) GTEST_SKIP() << "shared flights folder absent";
    const std::string igc = test::read_file(test::shared_dir() / "flights" / "marcourt.igc");
    const auto fixes = sim::igc_fixes(igc);
    struct Case {
        uint32_t protocol;
        int mode;
        int32_t clockAheadS;  // the instrument's local time; the setting undoes it where the format needs it
        const char* manufacturer;
        const char* product;
    };
    const Case cases[] = {
        {kXcTrainer, 1, 7200, "XcTrainer", "XC Trainer"},
        {kXcTrainer, 1, -46800, "XcTrainer", "XC Trainer"},
        {kTopNav, 1, -3600, "TopNav", "Top Navigator"},
        {kXcTrainerMxp, 2, 0, "XcTrainer", "XC Trainer V4.2-01, S/N 4660"},
        {kTopNavMxp, 1, 5400, "TopNav", "Top Navigator V4.201, S/N 4660"},
    };
    for (const Case& k : cases) {
        // The trace is protocol * 10 + mode, e.g. 71 for an XC Trainer text log in mode 1 and 102
        // for XC Trainer MXP in mode 2. Both XC Trainer text cases trace as 71.
        SCOPED_TRACE(k.protocol * 10 + k.mode);
        Run x;
        sim::XcTrainerSimConfig c;
        c.topNav = k.protocol == kTopNav || k.protocol == kTopNavMxp;
        // Only protocols 9 and 10 are MXP among 2, 7, 9 and 10.
        c.mxp = k.protocol >= kTopNavMxp;
        c.heightMode = k.mode;
        c.utcOffsetS = k.clockAheadS;
        c.flights = {igc};
        // The clock offset is given to the module as the UTC offset so that it undoes the
        // instrument's local time.
        SessionResult& r = run(x, c, k.protocol, kReadTrack, {}, k.clockAheadS);
        ASSERT_EQ(r.status, 0) << x.last_error();
        expect_fixes(r.track.points, fixes, c.mxp ? 1 / 24000.0 : 1 / 6000.0, k.mode);
        EXPECT_EQ(r.track.sourceKind, kSourceTopNav);
        EXPECT_EQ(r.track.hasPressureHeight, k.mode == 1 ? 0u : 1u);
        EXPECT_EQ(r.track.manufacturerText, k.manufacturer);
        EXPECT_EQ(r.track.productLine, std::string(k.manufacturer) + ": 4660");
        EXPECT_EQ(x.host.products().back(), k.product);
        // The raw log is what the instrument sent, and reads back the same.
        EXPECT_EQ(r.track.rawTopNavLog, x.instrument->log_text());
        std::vector<TrackPoint> again;
        std::string err;
        // Parsing the saved raw log with the same offset must give exactly the points the live
        // session produced.
        ASSERT_EQ(topnav_read_saved_log(r.track.rawTopNavLog, k.clockAheadS, again, err), 0) << err;
        EXPECT_EQ(again, r.track.points);
        if (c.mxp) {
            // A damaged saved MXP log names the line; one cut short gives
            // the positions before the cut.
            std::string damaged = r.track.rawTopNavLog;
            // third is the index where the third line starts, just after the second newline.
            const size_t third = damaged.find('\n', damaged.find('\n') + 1) + 1;
            // Swapping one character between '0' and '1' breaks that line's XOR checksum while
            // keeping the length.
            damaged[third + 5] = damaged[third + 5] == '0' ? '1' : '0';
            EXPECT_EQ(topnav_read_saved_log(damaged, k.clockAheadS, again, err), -1);
            EXPECT_EQ(err, "Bad checksum on line 3");
            // Keeping only the first two lines (the header and one position) must still parse,
            // giving that one point.
            const std::string cut = r.track.rawTopNavLog.substr(0, third);
            ASSERT_EQ(topnav_read_saved_log(cut, k.clockAheadS, again, err), 0) << err;
            EXPECT_EQ(again.size(), 1u);
        }
        EXPECT_TRUE(x.h().received().empty());  // a track read only listens
        shutdown_gps_access();
    }
}

// The text log's block rules on hand-made logs.
TEST(TopNavLog, BlockRules) {
    // A hand-built 78-character header, shared by all the block cases.
    const std::string header =
        "@TN2x1234" "42xx1E" "240615" "11301205" "00" "TAKEOFF    " "024C058A01B8070303EF091C2F23" "xx" "B50022";
    ASSERT_EQ(header.size(), 78u);
    // A time line is the hhmmss text followed by a fixed suffix.
    const auto time = [](const char* hhmmss) { return std::string(hhmmss) + "0BB35ACx"; };
    const std::string good = "0451E1" "00BB80" "0320" "0352" "0B463A3CAF2xxF";  // mode 2: 34 characters
    ASSERT_EQ(good.size(), 34u);
    const std::string bad = std::string(34, 'Z');
    // Builds a log of the header followed by each line repeated its count of times.
    const auto lines = [&](std::initializer_list<std::pair<std::string, int>> parts) {
        std::vector<std::string> out = {header};
        for (const auto& [line, count] : parts)
            for (int i = 0; i < count; ++i) out.push_back(line);
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::string> log;
        int result;        // of the last line fed (1 = the end was read)
        size_t points;
        int errorBlocks;
    };
    const std::vector<Case> cases = {
        {"30 s steps", lines({{time("113000"), 1}, {good, 30}, {time("113030"), 1}, {good, 2}, {"@EOF", 1}}), 1, 32, 0},
        {"29 s step", lines({{time("113000"), 1}, {good, 3}, {time("113029"), 1}}), -2, 3, 0},
        {"over midnight", lines({{time("235940"), 1}, {good, 3}, {time("000010"), 1}, {good, 1}, {"@EOF", 1}}), 1, 4, 0},
        {"31 good lines", lines({{time("113000"), 1}, {good, 31}, {time("113100"), 1}}), -23, 30, 0},
        {"41 lines", lines({{time("113000"), 1}, {good, 41}}), -3, 0, 0},
        {"no time line", lines({{good, 1}}), -1, 0, 0},
        {"first line bad", lines({{time("113000"), 1}, {bad, 1}, {good, 29}, {time("113030"), 1}, {good, 1}, {"@EOF", 1}}),
         1, 30, 1},
        {"bad, good, bad", lines({{time("113000"), 1}, {bad, 1}, {good, 2}, {bad, 1}, {time("113030"), 1}}), -21, 2, 1},
        {"last block after an error", lines({{time("113000"), 1}, {bad, 1}, {good, 3}, {"@EOF", 1}}), -10, 0, 1},
        {"empty lines and junk before the header",
         [&] {
             std::vector<std::string> v = {"hello", ""};
             for (const auto& l : lines({{time("113000"), 1}, {"", 1}, {good, 1}, {"@EOF", 1}})) v.push_back(l);
             return v;
         }(),
         1, 1, 0},
    };
    // Lines are fed until the parser returns nonzero, so result holds the code of the line that
    // ended the feed. It stays 0 if every line was accepted without an end.
    for (const Case& k : cases) {
        TopNavLogParser p(false, 0);
        int r = 0;
        for (const auto& l : k.log) {
            r = p.line(l);
            if (r != 0) break;
        }
        EXPECT_EQ(r, k.result) << k.what;
        EXPECT_EQ(p.points.size(), k.points) << k.what;
        EXPECT_EQ(p.erroneous_blocks(), k.errorBlocks) << k.what;
        if (std::string(k.what) == "first line bad") {
            // The 29 good points take seconds 1 to 29 of the block, and the 30th point comes after
            // the 113030 time line, one second later than the 29th.
            const uint32_t start = p.points[0].time.seconds - 1;  // the bad first line held second 0
            for (size_t i = 0; i < 29; ++i) EXPECT_EQ(p.points[i].time.seconds, start + 1 + i);
            EXPECT_EQ(p.points[29].time.seconds, start + 30);
        }
        if (std::string(k.what) == "over midnight") {
            // 000010 after 235940 rolls over to the next day, ten seconds past midnight.
            const CalendarTime c = garmin_time_to_calendar(p.points[3].time);
            EXPECT_EQ(c.day, 16);
            EXPECT_EQ(c.hour * 3600 + c.minute * 60 + c.second, 10);
        }
    }
    // A stored log without its end, and one without a header.
    std::vector<TrackPoint> pts;
    std::string err;
    // Header, time line and one data line, with no @EOF.
    std::string text = header + "\r\n" + time("113000") + "\r\n" + good + "\r\n";
    EXPECT_EQ(topnav_read_saved_log(text, 0, pts, err), -1);
    EXPECT_EQ(err, "Missing end-of-file record");
    EXPECT_EQ(topnav_read_saved_log("@EOF\r\n", 0, pts, err), -1);
    EXPECT_EQ(err, "Missing start record");
    text = header + "\r\n" + time("113000") + "\r\n" + good + "\r\n" + time("113010") + "\r\n";
    EXPECT_EQ(topnav_read_saved_log(text, 0, pts, err), -1);
    EXPECT_EQ(err, "Error 2 on line 4");
}

// The maker's example log (Datenformat_TNC_1, pages 1 to 5: the header, the
// time line and the flight data line as printed, with its lower-case "c"):
// 1995, local time two hours ahead of UTC, one height.
TEST(TopNavLog, DocumentExampleGolden) {
    const std::string header = "@TN7xFFFF42xx1E950729130516270" "2EMBERGERALM024C058A01B8070303EF091c2F23xxB50022";
    ASSERT_EQ(header.size(), 78u);
    // The example is fed line by line. Each of the three lines returns 0, and @EOF returns 1 with
    // one point.
    TopNavLogParser p(false, 0);
    for (const std::string& l : {header, std::string("1305170BB35ACx"), std::string("04517F016BFC03540B463A3CAF2xxF")})
        ASSERT_EQ(p.line(l), 0) << l;
    ASSERT_EQ(p.line("@EOF"), 1);
    ASSERT_EQ(p.points.size(), 1u);
    EXPECT_EQ(p.serial(), 0xFFFFu);
    // Positions in degrees and minutes: 47°10.07' and 15°31.80'.
    EXPECT_NEAR(semicircles_to_degrees(p.points[0].latitude), 47 + 10.07 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(p.points[0].longitude), 15 + 31.80 / 60, 1e-7);
    // 8520 is 852 m in tenths, and there is no pressure height.
    EXPECT_EQ(p.points[0].gpsHeight, 8520);
    EXPECT_EQ(p.points[0].pressureHeight, 0);
    const CalendarTime c = garmin_time_to_calendar(p.points[0].time);
    EXPECT_EQ(c.year, 1995);
    EXPECT_EQ(c.month, 7);
    EXPECT_EQ(c.day, 29);
    // 13:05:17 local minus two hours gives 11:05:17 UTC.
    EXPECT_EQ(c.hour * 3600 + c.minute * 60 + c.second, 11 * 3600 + 5 * 60 + 17);
}

// Appends the XOR of all body characters as two upper-case hex digits. "AB" gives 0x41 ^ 0x42 =
// 0x03, so the result is "AB03".
std::string mxp(std::string body) {
    uint8_t x = 0;
    for (char c : body) x ^= static_cast<uint8_t>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", x);
    return body + hex;
}

TEST(Mxp, LineRules) {
    const std::string header = mxp("@xc42011234002406151130000100030111" "00");
    const std::string empty = mxp("@xc42011234002406151130000100000111" "00");
    // A position line: record number, time, a fixed field, latitude and longitude in 1/24000
    // degree, and height, all hex, with the checksum appended.
    const auto pos = [](int record, int t) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04X%04X01%06X%06X%04X", record, t, 1116000, 192000, 1500);
        return mxp(buf);
    };
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int result;
    };
    const std::vector<Case> cases = {
        {"three positions", {header, pos(1, 0), pos(2, 1), pos(3, 2)}, 1},
        {"none announced", {empty}, 1},
        {"record 5 after 3", {header, pos(3, 0), pos(5, 1)}, 12},
        {"first record 2", {header, pos(2, 0)}, 12},
        {"bad checksum", {header.substr(0, header.size() - 1) + (header.back() == '0' ? "1" : "0")}, 4},
        {"checksum not hex", {header.substr(0, header.size() - 1) + "G"}, 3},
        {"too short", {header.substr(0, 20)}, 2},
        {"Top Navigator header for an XC Trainer", {mxp("@tn42011234002406151130000100030111" "00")}, 5},
        {"month 13", {mxp("@xc42011234002413151130000100030111" "00")}, 7},
        {"geodetic 02", {mxp("@xc42011234002406151130000200030111" "00")}, 8},
        {"serial not hex", {mxp("@xc4201XY34002406151130000100030111" "00")}, 17},
    };
    // Same feed rule as the block cases: stop at the first nonzero result.
    for (const Case& k : cases) {
        MxpParser p(false, 0);
        int r = 0;
        for (const auto& l : k.lines) {
            r = p.line(l);
            if (r != 0) break;
        }
        EXPECT_EQ(r, k.result) << k.what;
    }
    MxpParser p(false, 0);
    for (const auto& l : {header, pos(1, 0), pos(2, 1), pos(3, 2)}) p.line(l);
    ASSERT_EQ(p.points.size(), 3u);
    // 1116000 / 24000 = 46.5 degrees.
    EXPECT_NEAR(semicircles_to_degrees(p.points[0].latitude), 1116000 / 24000.0, 1e-7);
    // Height 1500 reads as 15000 tenths.
    EXPECT_EQ(p.points[0].gpsHeight, 15000);  // mode 1
    EXPECT_EQ(p.description, "XC Trainer V4.2-01, S/N 4660");
    // The header as the instruments write it ("**" before the check sum),
    // positions numbered from 0, mode 2 with the GPS height first.
    MxpParser two(false, 0);
    // This header is accepted even with "**" in place of hex digits before the checksum.
    ASSERT_EQ(two.line(mxp("@xc4201123400240615113000010002012**")), 0);
    char line[64];
    std::snprintf(line, sizeof line, "%04X%04X01%06X%06X%04X%04X", 0, 0, 1116000, 192000, 1500, 1480);
    ASSERT_EQ(two.line(mxp(line)), 0);
    std::snprintf(line, sizeof line, "%04X%04X01%06X%06X%04X%04X", 1, 1, 1116000, 192000, 1501, 1481);
    ASSERT_EQ(two.line(mxp(line)), 1);
    // 1501 becomes 15010 tenths of GPS height. The pressure height 1481 is kept as sent.
    EXPECT_EQ(two.points[1].gpsHeight, 15010);
    EXPECT_EQ(two.points[1].pressureHeight, 1481);
    // Codes without a message of their own, such as 40, give "Unknown error".
    EXPECT_STREQ(xctrainer_mxp_message(12), "Bad record number sequence");
    EXPECT_STREQ(xctrainer_mxp_message(40), "Unknown error");
}

TEST_F(XcTrainer, WaypointsBothInstrumentsAndUpload) {
    const auto samples = sim::xctrainer_sample_waypoints();
    // Waypoints are read from each instrument in turn with default simulator settings, and the
    // sample list is expected back in order.
    for (uint32_t protocol : {kXcTrainer, kTopNav}) {
        SCOPED_TRACE(protocol);
        Run x;
        sim::XcTrainerSimConfig c;
        c.topNav = protocol == kTopNav;
        SessionResult& r = run(x, c, protocol, kReadWaypoints);
        ASSERT_EQ(r.status, 0) << x.last_error();
        ASSERT_EQ(r.waypoints.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            // Top Navigator positions resolve to 1/3600 degree, XC Trainer positions to 1/6000.
            const double resolution = c.topNav ? 1 / 3600.0 : 1 / 6000.0;
            EXPECT_NEAR(semicircles_to_degrees(r.waypoints[i].latitude), samples[i].lat, resolution / 2 + 1e-7);
            EXPECT_NEAR(semicircles_to_degrees(r.waypoints[i].longitude), samples[i].lon, resolution / 2 + 1e-7);
            EXPECT_EQ(r.waypoints[i].height, samples[i].height);
            // IDs are the first six characters of the sample name.
            EXPECT_EQ(r.waypoints[i].id, samples[i].name.substr(0, 6));
        }
        if (!c.topNav) {
            EXPECT_EQ(r.waypoints[0].comment, "URTHALER   ");
        }
        EXPECT_EQ(x.host.products().back(), c.topNav ? "Top Navigator" : "XC Trainer");
        // Every line (the comment and the end included) or frame was answered.
        const size_t acks = c.topNav ? samples.size() + 2 : samples.size();
        EXPECT_TRUE(x.host.wait_until([&] { return x.instrument->acks() == acks; })) << x.instrument->acks();
        shutdown_gps_access();
    }
    // Upload to an XC Trainer. stored[3] being the first uploaded entry means the simulator starts
    // with three samples.
    Run x;
    std::vector<Waypoint> mine(2);
    mine[0].id = "LAND";
    mine[0].height = 512;
    // Degrees to semicircles: degrees / 180 * 2^31.
    mine[0].latitude = static_cast<int32_t>(std::lround(46.25 / 180 * 2147483648.0));
    mine[0].longitude = static_cast<int32_t>(std::lround(-7.125 / 180 * 2147483648.0));
    mine[1].id = "LOW";
    mine[1].height = -20;
    SessionResult& up = run(x, {}, kXcTrainer, kWriteWaypoints, {}, 0, mine);
    ASSERT_EQ(up.status, 0) << x.last_error();
    EXPECT_EQ(x.host.statuses().back(), "2 waypoints sent");
    ASSERT_TRUE(x.host.wait_until([&] { return x.instrument->waypoints().size() == samples.size() + 2; }));
    const auto stored = x.instrument->waypoints();
    EXPECT_EQ(stored[3].name, "LAND");
    EXPECT_NEAR(stored[3].lat, 46.25, 1e-9);
    EXPECT_NEAR(stored[3].lon, -7.125, 1e-9);
    EXPECT_EQ(stored[3].height, 512);
    EXPECT_EQ(stored[4].height, 0);  // a negative height goes as 0, 0
    // The frame is built directly from the second entry, without a session, to check its two
    // height bytes.
    const auto frame = xctrainer_waypoint_frame(mine[1]);
    EXPECT_EQ(frame[5], 0);
    EXPECT_EQ(frame[6], 0);
}

// What goes wrong on the line: the message, nothing installed, or the
// download with a notice; never a hang.
TEST_F(XcTrainer, FaultsAndNotices) {
    {
        Run x;  // an unreadable point line in mid-block: only that point is lost; the rest of
                // its block is timed back from the block's end
        sim::XcTrainerSimConfig c;
        c.flights = {generated(100)};
        c.badPointLines = {40};
        SessionResult& r = run(x, c, kXcTrainer, kReadTrack);
        ASSERT_EQ(r.status, 0) << x.last_error();
        ASSERT_EQ(r.track.points.size(), 99u);
        for (size_t i = 1; i < r.track.points.size(); ++i)
            EXPECT_EQ(r.track.points[i].time.seconds, r.track.points[0].time.seconds + i + (i >= 40 ? 1 : 0)) << i;
        ASSERT_FALSE(x.host.infos().empty());
        EXPECT_EQ(x.host.infos().back().text, "Error(s) in 1 block(s) ignored");
        shutdown_gps_access();
    }
    {
        Run x;  // a log without its end: the session waits until aborted
        sim::XcTrainerSimConfig c;
        c.flights = {generated(50)};
        // The instrument never sends @EOF, so the module cannot finish on its own.
        c.noEof = true;
        x.instrument = x.serve(std::make_shared<sim::XcTrainerSim>(c), sim::install_xctrainer_sim);
        SessionRequest req = x.request(kReadTrack, kXcTrainer);
        ASSERT_GT(start_gps_access(std::move(req)), 0);
        ASSERT_TRUE(x.host.wait_status("Waiting for data"));
        x.instrument->send_track(x.h());
        // After the first block of 31 points the session is aborted. It must end with a negative
        // status, no points and the "Transfer aborted" status.
        ASSERT_TRUE(x.host.wait_status("31 points received"));  // the first block closed
        abort_gps_access(x.host);
        ASSERT_TRUE(x.host.wait_ended(1));
        EXPECT_LT(x.host.result(0).status, 0);
        EXPECT_TRUE(x.host.result(0).track.points.empty());
        EXPECT_TRUE(x.host.wait_status("Transfer aborted"));
        shutdown_gps_access();
    }
    {
        Run x;  // MXP: a corrupt byte in a position line
        sim::XcTrainerSimConfig c;
        c.mxp = true;
        c.flights = {generated(100)};
        sim::Faults f;
        // Corrupts byte 40 + 30 * 5 + 12 = 202 of what the instrument sends.
        f.corruptByteAt = 40 + 30 * 5 + 12;
        SessionResult& r = run(x, c, kXcTrainerMxp, kReadTrack, f);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), "E202 Bad checksum | Decode track log sentence");
        shutdown_gps_access();
    }
    {
        Run x;  // MXP: the instrument falls silent after 40 of its 100 positions (a stall, a
                // pulled cable): an incomplete transfer, nothing installed
        sim::XcTrainerSimConfig c;
        c.mxp = true;
        c.flights = {generated(100)};
        x.instrument = x.serve(std::make_shared<sim::XcTrainerSim>(c), sim::install_xctrainer_sim);
        SessionRequest req = x.request(kReadTrack, kXcTrainerMxp);
        req.openAttempts = 2;
        req.extra = TopNavOptions{0};
        SessionResult& r = x.run(std::move(req), [&] {
            ASSERT_TRUE(x.host.wait_status("Waiting for data"));
            const std::string log = x.instrument->log_text();
            size_t cut = 0;
            // Cuts after the 41st newline: the header and 40 positions. The module must report the
            // shortfall against the 100 announced positions.
            for (int line = 0; line < 41; ++line) cut = log.find('\n', cut) + 1;  // the header and 40 positions
            x.h().send(log.substr(0, cut));
        });
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(),
                  "Transfer incomplete: the instrument fell silent after 40 of 100 track positions. Start the "
                  "transfer on the instrument again. | Read GPS track log");
        EXPECT_TRUE(r.track.points.empty());
        shutdown_gps_access();
    }
    {
        Run x;  // MXP: nothing sent at all
        sim::XcTrainerSimConfig c;
        c.mxp = true;
        // press is false, so the instrument sends nothing and the session ends on the shortened
        // MXP first-data wait.
        SessionResult& r = run(x, c, kXcTrainerMxp, kReadTrack, {}, 0, {}, false);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), "No data received: start the MXP transfer on the XC Trainer | Read GPS track log");
        shutdown_gps_access();
    }
    {
        Run x;  // XC Trainer waypoints: a damaged frame
        sim::Faults f;
        // Corrupts byte 31 + 10 = 41 of the waypoint transfer.
        f.corruptByteAt = 31 + 10;
        SessionResult& r = run(x, {}, kXcTrainer, kReadWaypoints, f);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), "E302 Format error 2 | Read GPS waypoints");
    }
}

}  // namespace
}  // namespace kestrum
