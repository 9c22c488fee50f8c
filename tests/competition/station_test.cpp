// SPDX-License-Identifier: GPL-3.0-or-later
#include "competition/station.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrum {
namespace {

// parse_competition_time reads a date, two blanks and a time, with outer blanks trimmed, into a
// seconds count. Blank text gives 0, which stands for no limit, so the smallest real time accepted
// is 1 second. Out-of-range fields, missing seconds, trailing text and times too large for the
// count all return -1.
TEST(Station, CompetitionTimeFields) {
    struct Case {
        const char* text;
        int rc;
        uint32_t seconds;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"   ", 0, 0},
        {"2007-08-10  10:00:00", 0, 555674400},
        {"  2007-08-10 10:00:00  ", 0, 555674400},
        {"1989-12-31  00:00:01", 0, 1},
        {"2007-13-10  10:00:00", -1, 0},
        {"2007-08-32  10:00:00", -1, 0},
        {"2007-08-10  24:00:00", -1, 0},
        {"2007-08-10  10:60:00", -1, 0},
        {"2007-08-10  10:00", -1, 0},
        {"2007-08-10  10:00:00 x", -1, 0},
        {"1989-12-31  00:00:00", -1, 0},  // the epoch would read as "no limit"
        {"1980-01-01  00:00:00", -1, 0},
        {"2999-01-01  00:00:00", -1, 0},  // past what the seconds count holds
    };
    for (const Case& c : cases) {
        // s starts at 77, so a success that wrote nothing would show. After a failure, s is not
        // checked.
        uint32_t s = 77;
        EXPECT_EQ(parse_competition_time(c.text, s), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
    EXPECT_EQ(format_competition_time(555674400), "2007-08-10  10:00:00");
    // Zero formats as the placeholder text passed in, not as a date.
    EXPECT_EQ(format_competition_time(0, "No start time"), "No start time");
}

// competition_points first drops points whose time is 0, 0x7FFFFFFF or 0xFFFFFFFF and reports this
// in badTimestamp. It then keeps only points inside the start and stop window and reports any cut
// in timeFiltered.
TEST(Station, SavedPositionsDropBadTimesAndKeepTheWindow) {
    std::vector<TrackPoint> pts(6);
    const uint32_t times[] = {0, 1000, 2000, 0x7FFFFFFF, 3000, 0xFFFFFFFF};
    for (size_t i = 0; i < pts.size(); ++i) pts[i].time.seconds = times[i];

    // Only the three bad times go: 1000, 2000 and 3000 stay, and nothing is cut by time.
    CompetitionPoints all = competition_points(pts, 0, 0);
    EXPECT_EQ(all.points.size(), 3u);
    EXPECT_TRUE(all.badTimestamp);
    EXPECT_FALSE(all.timeFiltered);

    CompetitionPoints window = competition_points(pts, 1500, 2500);
    ASSERT_EQ(window.points.size(), 1u);
    EXPECT_EQ(window.points[0].time.seconds, 2000u);
    EXPECT_TRUE(window.timeFiltered);
    // Start after stop cuts nothing.
    EXPECT_EQ(competition_points(pts, 2500, 1500).points.size(), 3u);
    // With only a start of 2500, just 3000 remains; with only a stop of 1500, just 1000 remains.
    EXPECT_EQ(competition_points(pts, 2500, 0).points.size(), 1u);
    EXPECT_EQ(competition_points(pts, 0, 1500).points.size(), 1u);

    // A start of 5000 leaves no points. The message then adds one CR LF line for each flag that is
    // set.
    CompetitionPoints none = competition_points(pts, 5000, 0);
    EXPECT_TRUE(none.points.empty());
    EXPECT_EQ(no_positions_message(none),
              "No positions found\r\nSome removed due to bad timestamp\r\nSome removed due to time filtering");
}

// take_pilot_id_waypoint sets comp for a waypoint named COMPID and civl for a name starting with
// CIVLID, when the position decodes to an ID. Other names, or a position that decodes to nothing,
// change neither. With the special flag, only a name made of a minus and digits counts, and it
// sets comp to those digits.
TEST(Station, PilotIdWaypoints) {
    const PilotIdPosition p = encode_pilot_id_position(1234567);
    struct Case {
        const char* name;
        int32_t lat, lon;
        bool special;
        int32_t comp, civl;
    };
    const Case cases[] = {
        {"COMPID", p.latitude, p.longitude, false, 1234567, -1},
        {"CIVLID 42", p.latitude, p.longitude, false, -1, 1234567},
        {"COMPID", 10 * 11930465, 0, false, -1, -1},  // 10 degrees north decodes to nothing
        {"PILOT", p.latitude, p.longitude, false, -1, -1},
        {"-123", 0, 0, true, 123, -1},
        {"-12a", 0, 0, true, -1, -1},
        {"COMPID", p.latitude, p.longitude, true, -1, -1},  // the special flag reads "-NNN" only
        {"-123", 0, 0, false, -1, -1},
    };
    for (const Case& c : cases) {
        // Both start at -1, so an expected -1 means the call left that value alone.
        int32_t comp = -1, civl = -1;
        take_pilot_id_waypoint(c.name, c.lat, c.lon, c.special, comp, civl);
        EXPECT_EQ(comp, c.comp) << c.name;
        EXPECT_EQ(civl, c.civl) << c.name;
    }
}

// The find functions return the index of the first match, or -1 if there is none. find_pilot tries
// the competition ID before the CIVL ID: 7 finds Bo although 4001 belongs to Ana, and 99 matches
// nobody, so 4003 finds Cy. parse_id_field gives -1 for an empty field, the trimmed number when it
// is valid, and -2 for letters, a sign or a value above 2147483647.
TEST(Station, LookUpsAndIdFields) {
    const PilotList list = {{"Ana", 4001, 3, {}}, {"Bo", -1, 7, {}}, {"Cy", 4003, -1, {}}, {"Di", 4004, 3, {}}};
    EXPECT_EQ(find_pilot_by_comp_id(list, 3), 0);  // the first with that number
    EXPECT_EQ(find_pilot_by_civl_id(list, 4003), 2);
    EXPECT_EQ(find_pilot(list, 7, 4001), 1);        // the competition ID first
    EXPECT_EQ(find_pilot(list, 99, 4003), 2);
    EXPECT_EQ(find_pilot(list, -1, -1), -1);
    EXPECT_EQ(parse_id_field(""), -1);
    EXPECT_EQ(parse_id_field(" 42 "), 42);
    EXPECT_EQ(parse_id_field("4x"), -2);
    EXPECT_EQ(parse_id_field("-3"), -2);
    EXPECT_EQ(parse_id_field("2147483648"), -2);
}

// free_competition_stem starts at time t and steps one second at a time. A second counts as taken
// when its .igc file exists or, with KML wanted, when its .kml file exists. Here the .igc at t and
// the .kml at t+1 exist, so with KML the stem lands at t+2 and reports moved along with the first
// choice; without KML it lands at t+1. When the predicate says every name is taken, the stem is
// empty.
TEST(Station, FreeNameNeverLandsOnAnEarlierFile) {
    const int64_t t = 1720189812;  // 2024-07-05 14:30:12 UTC
    std::set<std::string> existing;
    auto taken = [&](const std::string& p) { return existing.count(p) != 0; };
    FreeStem a = free_competition_stem("/comp", "Jo Doe", t, 345, 12, true, taken);
    EXPECT_EQ(a.stem, "/comp/Jo Doe.20240705-143012.345.12");
    EXPECT_FALSE(a.moved);
    existing.insert(a.stem + ".igc");
    // Only the KML of the next second exists: with KML wanted that second is taken too.
    existing.insert("/comp/Jo Doe.20240705-143013.345.12.kml");
    FreeStem b = free_competition_stem("/comp", "Jo Doe", t, 345, 12, true, taken);
    EXPECT_EQ(b.stem, "/comp/Jo Doe.20240705-143014.345.12");
    EXPECT_TRUE(b.moved);
    EXPECT_EQ(b.firstChoice, a.stem);
    EXPECT_EQ(free_competition_stem("/comp", "Jo Doe", t, 345, 12, false, taken).stem,
              "/comp/Jo Doe.20240705-143013.345.12");
    EXPECT_EQ(free_competition_stem("", "", t, -1, -1, false, taken).stem, "[pilot name].20240705-143012.[CIVLID].[COMPID]");
    EXPECT_TRUE(free_competition_stem("/c", "x", t, 1, 1, false, [](const std::string&) { return true; }).stem.empty());
}

// add_pilot_device writes into the first empty one of the four slots and returns true. It returns
// false for a name already held, an empty name or full slots.
TEST(Station, DeviceSlots) {
    PilotEntry p{"Ana", 1, 2, {"6030", "", "", ""}};
    EXPECT_FALSE(add_pilot_device(p, "6030"));
    EXPECT_TRUE(add_pilot_device(p, "GpsSD"));
    EXPECT_EQ(p.devices[1], "GpsSD");
    EXPECT_TRUE(add_pilot_device(p, "a"));
    EXPECT_TRUE(add_pilot_device(p, "b"));
    EXPECT_FALSE(add_pilot_device(p, "c"));  // all four slots used
    EXPECT_FALSE(add_pilot_device(p, ""));
}

}  // namespace
}  // namespace kestrum
