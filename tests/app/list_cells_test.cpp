// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/list_cells.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/frame/controller.h"

namespace kestrum {
namespace {

// Three fixes at one position: the second starts a segment 61 s after the first, and the third,
// one second later, is mirrored to south and west. This lets one log exercise segment marks,
// hemisphere letters and speed.
TrackLog sample_log() {
    TrackLog log;
    TrackPoint p;
    p.time.seconds = 1078228800;  // 2024-03-01 12:00:00
    p.latitude = degrees_to_semicircles(46.5);
    p.longitude = degrees_to_semicircles(8.25);
    p.gpsHeight = 12345;      // dm -> 1235 m
    p.pressureHeight = 1230;  // m: 1230 - 1234.5 -> -5 m
    log.points.push_back(p);
    p.flags = kSegmentStart;
    p.time.seconds += 61;
    log.points.push_back(p);
    p.flags = 0;
    p.latitude = -p.latitude;
    p.longitude = -p.longitude;
    p.time.seconds += 1;
    log.points.push_back(p);
    return log;
}

TEST(ListCells, TrackLogColumns) {
    TrackLog log = sample_log();
    // The speed stub returns 12.34 times the row index. Row 2 gives 24.68, shown with one decimal
    // as "24.7"; row 0 gives "0.0".
    Speed60 speed = [](const TrackLog&, int i) { return 12.34 * i; };
    const char* plain[] = {"2024-03-01", "12:00:00", "N 46  30  00.00", "E 008  15  00.00", "1235", "", "0.0"};
    // Without the pressure-height flag set on the log, column 5 (height difference) stays empty
    // even though the fix has a pressure height.
    for (int col = 0; col < 7; ++col) EXPECT_EQ(track_cell(log, 0, col, false, speed), plain[col]) << col;
    EXPECT_EQ(track_cell(log, 1, 1, false, speed), "12:01:01");
    // A fix flagged kSegmentStart shows "START" in the speed column in place of its speed.
    EXPECT_EQ(track_cell(log, 1, 6, false, speed), "START");
    EXPECT_EQ(track_cell(log, 2, 6, false, speed), "24.7");
    EXPECT_EQ(track_cell(log, 2, 2, false, speed), "S 46  30  00.00");
    EXPECT_EQ(track_cell(log, 2, 3, false, speed), "W 008  15  00.00");
    // With no speed function, the speed cell is empty rather than a number.
    EXPECT_EQ(track_cell(log, 2, 6, false, nullptr), "");
    EXPECT_EQ(track_cell(log, 3, 0, false, speed), "");  // past the end
    // Only once the log declares pressure heights does column 5 show the rounded difference.
    log.hasPressureHeight = 1;
    EXPECT_EQ(track_cell(log, 0, 5, false, speed), "-5");
    // A fix without a pressure height (a log with a barometer only in
    // part) shows no difference, not minus its GPS height.
    log.points[0].pressureHeight = 0;
    EXPECT_EQ(track_cell(log, 0, 5, false, speed), "");
    log.points[0].pressureHeight = 1230;

    // UTM column set: zone, easting, northing replace latitude and
    // longitude; checked against GeoConvert (32n 442451 5149877).
    EXPECT_EQ(view_columns(1, true).size(), 8u);
    // In the UTM set, three columns replace two, so every later column moves up by one: height
    // goes to 5 and speed to 7.
    EXPECT_EQ(track_cell(log, 0, 2, true, speed), "32T");
    // A tolerance of one metre allows for rounding against the reference value.
    EXPECT_LE(std::abs(std::atoi(track_cell(log, 0, 3, true, speed).c_str()) - 442451), 1);
    EXPECT_EQ(track_cell(log, 0, 3, true, speed).size(), 7u);  // "%07d"
    EXPECT_LE(std::abs(std::atoi(track_cell(log, 0, 4, true, speed).c_str()) - 5149877), 1);
    EXPECT_EQ(track_cell(log, 0, 5, true, speed), "1235");
    EXPECT_EQ(track_cell(log, 1, 7, true, speed), "START");
}

TEST(ListCells, WaypointCtrAndPilotColumns) {
    Waypoint w;
    w.id = "TAKEOFF1";  // longer than a real ID: the cell keeps 6
    w.comment = std::string(45, 'c');
    w.height = 1650;
    w.type = kWaypointAirfield;
    w.time = 1078228800;
    w.latitude = degrees_to_semicircles(46.5);
    w.longitude = degrees_to_semicircles(8.25);
    const std::string plain[] = {"TAKEOF", "N 46  30  00.00", "E 008  15  00.00", "1650",
                                 "A",      std::string(40, 'c'), "2024-03-01T12:00:00"};
    // The cells cut the ID to 6 characters and the comment to 40. The airfield type shows as "A".
    for (int col = 0; col < 7; ++col) EXPECT_EQ(waypoint_cell(w, col, false), plain[col]) << col;
    // With UTM the waypoint columns shift too: zone at 1, height at 4, time at 7.
    EXPECT_EQ(waypoint_cell(w, 1, true), "32T");
    EXPECT_EQ(waypoint_cell(w, 4, true), "1650");
    EXPECT_EQ(waypoint_cell(w, 7, true), "2024-03-01T12:00:00");
    w.type = kWaypointPoint;
    // A plain point's type cell is a single space, not empty.
    EXPECT_EQ(waypoint_cell(w, 4, false), " ");

    CtrRecord c;
    c.name = std::string(90, 'n');
    c.classText = "TMZ";
    c.floorText = "GND";
    c.ceilingText = "FL95";
    c.segments.resize(4);
    // The name cell keeps at most 79 characters of the 90.
    EXPECT_EQ(ctr_cell(c, 0), std::string(79, 'n'));
    EXPECT_EQ(ctr_cell(c, 1), "TMZ");  // its own class, not "CTR" for all
    EXPECT_EQ(ctr_cell(c, 2), "GND");
    EXPECT_EQ(ctr_cell(c, 3), "FL95");
    EXPECT_EQ(ctr_cell(c, 4), "200");
    // The last column counts the record's segments.
    EXPECT_EQ(ctr_cell(c, 5), "4");

    ShellPilot p{"Zoë Müller", "12", "34567", "Flytec 6030"};
    // Multi-byte UTF-8 names come back unchanged.
    EXPECT_EQ(pilot_cell(p, 0), "Zoë Müller");
    EXPECT_EQ(pilot_cell(p, 3), "Flytec 6030");

    struct Cols { uint32_t view; bool utm; size_t n; const char* first; const char* last; };
    // Each entry gives the view, the UTM flag, the column count, and the first and last titles.
    const Cols cols[] = {{0, false, 7, "ID", "Time"}, {0, true, 8, "ID", "Time"}, {1, false, 7, "UTC date", "Speed (km/h)"},
                         {2, false, 6, "Name", "Segments"}, {3, false, 4, "Name", "Device"}};
    for (const Cols& k : cols) {
        auto v = view_columns(k.view, k.utm);
        ASSERT_EQ(v.size(), k.n);
        EXPECT_STREQ(v.front().title, k.first);
        EXPECT_STREQ(v.back().title, k.last);
    }
}

}  // namespace
}  // namespace kestrum
