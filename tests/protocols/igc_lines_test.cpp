// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/igc_lines.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

uint32_t garmin(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    CalendarTime c;
    c.year = uint16_t(y), c.month = uint16_t(mo), c.day = uint16_t(d);
    c.hour = uint16_t(h), c.minute = uint16_t(mi), c.second = uint16_t(s);
    return calendar_to_garmin_time(c).seconds;
}

// Feeds lines; returns the points or stops at the first negative code.
int run(IgcLineState& st, std::initializer_list<const char*> lines, std::vector<TrackPoint>& pts) {
    for (const char* l : lines) {
        TrackPoint p;
        const int r = igc_interpret_line(st, l, p);
        if (r < 0) return r;
        if (r == 1) pts.push_back(p);
    }
    return 0;
}

TEST(IgcLines, FixAtFixedColumnsWithExtensions) {
    IgcLineState st;
    std::vector<TrackPoint> pts;
    ASSERT_EQ(run(st, {"AFLY00245NO:01", "HFDTE230202",
                       "B1303104549457N01146295EA0085400879048",   // TAS extension behind column 35
                       "B1303154549439S01146336WA-001200877",
                       "GBB66E7B044E4CD98554FDAA04DA0802D"}, pts), 0);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(st.manufacturer, "FLY");
    EXPECT_EQ(st.frSerial, "002");
    EXPECT_EQ(st.gRecords, 1);
    EXPECT_EQ(pts[0].flags, kSegmentStart);
    EXPECT_EQ(pts[1].flags, 0u);
    EXPECT_EQ(pts[0].time.seconds, garmin(2002, 2, 23, 13, 3, 10));
    EXPECT_EQ(pts[0].pressureHeight, 854);
    EXPECT_EQ(pts[0].gpsHeight, 8790);
    EXPECT_NEAR(semicircles_to_degrees(pts[0].latitude), 45 + 49.457 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(pts[0].longitude), 11 + 46.295 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(pts[1].latitude), -(45 + 49.439 / 60), 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(pts[1].longitude), -(11 + 46.336 / 60), 1e-7);
    EXPECT_EQ(pts[1].pressureHeight, -12);
    EXPECT_EQ(pts[1].gpsHeight, 8770);
}

TEST(IgcLines, BothDateFormsAndMidnight) {
    for (const char* date : {"HFDTE311299", "HFDTEDATE:311299,01"}) {
        IgcLineState st;
        std::vector<TrackPoint> pts;
        ASSERT_EQ(run(st, {date, "B2330004549457N01146295EA0085400879",
                           "B2300004549457N01146295EA0085400879",     // back 30 min: same day
                           "B0010004549457N01146295EA0085400879"},    // back 22 h: next day
                      pts), 0) << date;
        ASSERT_EQ(pts.size(), 3u);
        EXPECT_EQ(pts[0].time.seconds, garmin(2099, 12, 31, 23, 30));
        EXPECT_EQ(pts[1].time.seconds, garmin(2099, 12, 31, 23, 0));
        EXPECT_EQ(pts[2].time.seconds, garmin(2100, 1, 1, 0, 10));
    }
}

TEST(IgcLines, FormatCodes) {
    struct Case { std::vector<const char*> lines; int code; };
    const char* date = "HFDTE230202";
    const Case cases[] = {
        {{"B1303104549457N01146295EA0085400879"}, -25},
        {{date, "B1303104549457N01146295EA008540087"}, -24},
        {{date, "B1303104549457N01146295EA008540087X"}, -7},
        {{date, "B1303104549457N01146295XA0085400879"}, -12},
        {{date, "B1303104549457N18046295EA0085400879"}, -11},
        {{date, "B1303104549457X01146295EA0085400879"}, -17},
        {{date, "B1303109049457N01146295EA0085400879"}, -16},
        {{date, "B1303108960001N01146295EA0085400879"}, -14},  // past 90 degrees by the minutes
        {{date, "B1303104549457N17960001EA0085400879"}, -9},
        {{date, "B1303108960000S17960000WA0085400879"}, 0},    // 60.000' is the most a line holds
        {{date, "B1303604549457N01146295EA0085400879"}, -19},
        {{date, "B1360104549457N01146295EA0085400879"}, -21},
        {{date, "B2403104549457N01146295EA0085400879"}, -23},
        {{"HFDTE23020X"}, -1},
        {{"HFDTE231302"}, -3},
        {{"HFDTE320202"}, -5},
        {{"AFL"}, 0},  // A records as real units write them: short, with blanks or signs
        {{"AFL-123"}, 0},
        {{"AXSR"}, 0},
        {{"AXGD Flymaster F1"}, 0},
        {{"HFDTE"}, 0},  // short H records are ignored
    };
    for (const Case& c : cases) {
        IgcLineState st;
        int r = 0;
        for (const char* l : c.lines) {
            TrackPoint p;
            r = igc_interpret_line(st, l, p);
            if (r < 0) break;
        }
        EXPECT_EQ(r < 0 ? r : 0, c.code) << c.lines.back();
    }
}

TEST(IgcLines, AssemblerRecordTypeAndLength) {
    IgcLineAssembler a;
    std::vector<std::string> lines;
    for (char b : std::string("\r\nAXYZ123\r\nHFDTE230202\r\n\r\n")) {
        if (a.feed(uint8_t(b)) == IgcLineAssembler::kLine) lines.emplace_back(a.line());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"AXYZ123", "HFDTE230202"}));

    IgcLineAssembler lower;
    EXPECT_EQ(lower.feed('b'), IgcLineAssembler::kBadRecordType);
    EXPECT_EQ(lower.badByte(), 'b');

    IgcLineAssembler longLine;
    const std::string l81 = "L" + std::string(80, 'X') + "\r\n";
    IgcLineAssembler::Result r = IgcLineAssembler::kMore;
    for (char b : l81) r = longLine.feed(uint8_t(b));
    EXPECT_EQ(r, IgcLineAssembler::kLine);
    r = IgcLineAssembler::kMore;
    for (char b : "L" + std::string(81, 'X')) r = longLine.feed(uint8_t(b));
    EXPECT_EQ(r, IgcLineAssembler::kTooLong);
}

std::vector<TrackPoint> track(uint32_t start, uint32_t end) {
    std::vector<TrackPoint> v(2);
    v[0].time.seconds = start;
    v[0].flags = kSegmentStart;
    v[1].time.seconds = end;
    return v;
}

TEST(IgcLines, JoinTracks) {
    struct Case { uint32_t s2, e2; int result; uint32_t first; };
    const Case cases[] = {
        {15000 + 3600, 20000, 0, 10000},   // behind, gap exactly 3600 s
        {15000 + 3601, 20000, -2, 10000},  // behind, gap 3601 s
        {1000, 10000 - 3600, 0, 1000},     // in front, gap exactly 3600 s
        {1000, 10000 - 3601, -2, 1000},
        {1000, 10000, -1, 0},              // ends when the earlier one starts
        {12000, 20000, -1, 0},             // starts inside the earlier one
    };
    for (const Case& c : cases) {
        std::vector<TrackPoint> joined = track(10000, 15000);
        const int r = join_tracks(joined, track(c.s2, c.e2), kMaxTrackGapSeconds);
        EXPECT_EQ(r, c.result) << c.s2;
        if (r != 0) continue;
        ASSERT_EQ(joined.size(), 4u);
        EXPECT_EQ(joined[0].time.seconds, c.first);
        EXPECT_EQ(joined[0].flags, kSegmentStart);
        EXPECT_EQ(joined[2].flags, 0u) << "the seam keeps one segment";
    }
}

TEST(IgcLines, RemainingTime) {
    EXPECT_EQ(remaining_download_seconds(10000, 100, 100, 1000), 5999u);
    EXPECT_EQ(remaining_download_seconds(10000, 100, 200, 1000), 90u);   // 10 s for 100 s, 900 s left
    EXPECT_EQ(remaining_download_seconds(10000, 100, 2000, 1000), 0u);
    EXPECT_EQ(remaining_download_seconds(1000000, 100, 101, 100000), 5999u);
}

}  // namespace
}  // namespace kestrum
