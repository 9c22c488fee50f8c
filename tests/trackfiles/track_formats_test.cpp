// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange formats other than IGC: exact texts the writers produce, the
// readers' rules and refusals, and round trips through Kestrum alone. The
// checks against gpsbabel and xmllint are in track_outside_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trackfiles/csv_track.h"
#include "trackfiles/dat_track.h"
#include "trackfiles/gpx_track.h"
#include "trackfiles/magellan_track.h"
#include "trackfiles/ozi_track.h"
#include "trackfiles/track_animation.h"
#include "tests/trackfiles/track_fixtures.h"

namespace kestrum {
namespace {

using test::make_point;

// --- CSV -------------------------------------------------------------------

TEST(CsvTrack, RowsAndHeightRounding) {
    // 2021-03-06 10:34:11.250 UTC; heights -1.5 m, 161.4 m, 0.4 m below zero.
    std::vector<TrackPoint> pts = {make_point(2021, 3, 6, 10, 34, 11, 50.2159, 5.5165, -15, 158),
                                   make_point(2021, 3, 6, 10, 34, 12, 50.2160, 5.5166, 1614, 0),
                                   make_point(2021, 3, 6, 10, 34, 13, -33.9, -70.25, -4, -3)};
    pts[0].time.milliseconds = 250;
    EXPECT_EQ(csv_track_text(pts, {}),
              "Date/time,Latitude,Longitude,H-GPS,H-Baro\r\n"
              "2021-03-06T10:34:11.250Z,50.215900,5.516500,-2,158\r\n"
              "2021-03-06T10:34:12.000Z,50.216000,5.516600,161,0\r\n"
              "2021-03-06T10:34:13.000Z,-33.900000,-70.250000,-0,-3\r\n");
}

TEST(CsvTrack, EveryColumnOnOnePositionWritesZeros) {
    CsvColumns all{true, true, true, true, 10, 10, 10, false};
    const std::vector<TrackPoint> one = {make_point(2021, 3, 6, 9, 5, 7, 46.0, 7.0, 10000, 0)};
    EXPECT_EQ(csv_track_text(one, all),
              "Date/time,Latitude,Longitude,H-GPS,H-Baro,AbsTime,RelTime,RelDist,AccDist,Bearing,Speed,Vario\r\n"
              "2021-03-06T09:05:07.000Z,46.000000,7.000000,1000,0,6/3/2021  09:05:07,0:00:00,0.000,0.000,0,0.0,0.0\r\n");
}

TEST(CsvTrack, ComputedColumnsFollowTheTrack) {
    // Due east along the equator, 1 km every 100 s: 36 km/h, course 90
    // degrees or 100 grads, 2 m/s climb from the pressure height.
    std::vector<TrackPoint> pts;
    for (int i = 0; i < 5; ++i)
        pts.push_back(make_point(2021, 3, 6, 10, i * 100 / 60, i * 100 % 60, 0.0, i * 0.0089831528, 0, 1000 + 200 * i));
    CsvColumns c{false, true, true, true, 100, 100, 100, true};
    const std::string text = csv_track_text(pts, c);
    TrackFileRead back;
    ASSERT_EQ(read_csv_track(text, back), 5) << back.message;
    const size_t last = text.rfind("\r\n", text.size() - 3);
    EXPECT_EQ(text.substr(last + 2), "2021-03-06T10:06:40.000Z,0.000000,0.035933,0,1800,0:06:40,4.000,4.000,100,36.0,2.0\r\n");
}

TEST(CsvTrack, ReadsOwnFileAndSemicolonHeaders) {
    const std::vector<TrackPoint> pts = {make_point(2022, 3, 26, 11, 0, 0, 45.123456, 6.654321, 12345, 1230),
                                         make_point(2022, 3, 26, 11, 0, 1, 45.123457, 6.654322, 12355, 1231)};
    TrackFileRead r;
    ASSERT_EQ(read_csv_track(csv_track_text(pts, {true, true, true, true, 5, 5, 5, false}), r), 2) << r.message;
    EXPECT_EQ(r.pressurePresent, 1u);
    EXPECT_EQ(r.points[0].time.seconds, pts[0].time.seconds);
    EXPECT_EQ(r.points[0].latitude, pts[0].latitude);
    EXPECT_EQ(r.points[1].longitude, pts[1].longitude);
    EXPECT_EQ(r.points[0].gpsHeight, 12350);  // whole metres in the file
    EXPECT_EQ(r.points[1].pressureHeight, 1231);

    ASSERT_EQ(read_csv_track("Time;Latitude;Longitude\n2022-03-26T11:00:00Z;45.5;6.25\n", r), 1) << r.message;
    EXPECT_EQ(r.pressurePresent, 0u);
    EXPECT_EQ(r.points[0].gpsHeight, 0);
    // Separate date and time columns, a quoted field, a zone offset.
    ASSERT_EQ(read_csv_track("No,Latitude,Longitude,Altitude,Date,Time\r\n"
                             "1,45.5,\"6.25\",331.0,2021/03/06,10:34:11\r\n\r\n",
                             r),
              1)
        << r.message;
    EXPECT_EQ(r.points[0].time.seconds, make_point(2021, 3, 6, 10, 34, 11, 0, 0, 0, 0).time.seconds);
    EXPECT_EQ(r.points[0].gpsHeight, 3310);
    ASSERT_EQ(read_csv_track("DATE,LATITUDE,LONGITUDE\n2021-03-06T12:34:11.5+02:00,1,2\n", r), 1);
    EXPECT_EQ(r.points[0].time.seconds, make_point(2021, 3, 6, 10, 34, 12, 0, 0, 0, 0).time.seconds);
}

TEST(CsvTrack, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"time;lat;lon\n2021-01-01T00:00:00Z;1;2\n", "Could not determine items from header"},
        {"", "Could not determine items from header"},
        {"Latitude time,Longitude\n", "Could not determine items from header"},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,90,2\n", "Latitude out of range on line 2"},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1,-180\n", "Longitude out of range on line 2"},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1,2\n2021-13-01T00:00:00Z,1,2\n",
         "Error decoding time on line 3"},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1e1,2\n", "Error decoding latitude on line 2"},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1,nan\n", "Error decoding longitude on line 2"},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1\n", "Error decoding longitude on line 2"},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,\"1\"x,2\n", "Error parsing line 2"},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1\"2,2\n", "Error parsing line 2"},
        {"Time,Latitude,Longitude,H-GPS\n2021-01-01T00:00:00Z,1,2,high\n", "Bad GPS height data on line 2"},
        {"Time,Latitude,Longitude,H-Baro\n2021-01-01T00:00:00Z,1,2,9e99\n", "Bad pressure height data on line 2"},
        {"Time,Latitude,Longitude\n1989-12-30T00:00:00Z,1,2\n", "Error decoding time on line 2"},
    };
    for (const Case& c : cases) {
        TrackFileRead r;
        EXPECT_EQ(read_csv_track(c.text, r), -1) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
        EXPECT_TRUE(r.points.empty());
    }
}

TEST(CsvTrack, ALastLineCutShortIsLeftOutAndSaid) {
    // Every place a copy can stop inside the last line (no line end after
    // it): what is read is either the whole line, or the lines before it
    // with the note; never a value cut short (a time 10:34:1, a height 12
    // of 1234, a missing pressure height read as 0).
    const std::vector<TrackPoint> pts = {make_point(2021, 3, 6, 10, 34, 11, 50.2159, 5.5165, 12340, 1230),
                                         make_point(2021, 3, 6, 10, 34, 12, 50.2160, 5.5166, 12350, 1234)};
    const std::string text = csv_track_text(pts, {});
    const size_t lastLine = text.rfind("\r\n", text.size() - 3) + 2;
    const size_t lineEnd = text.size() - 2;
    TrackFileRead whole, r;
    ASSERT_EQ(read_csv_track(text, whole), 2);
    for (size_t end = lastLine + 1; end <= lineEnd; ++end) {
        const std::string cut = text.substr(0, end);
        SCOPED_TRACE(cut.substr(lastLine));
        const int n = read_csv_track(cut, r);
        if (end == lineEnd) {
            ASSERT_EQ(n, 2) << r.message;  // complete, only the line end missing
            EXPECT_EQ(r.points[1], whole.points[1]);
            EXPECT_EQ(r.note, "");
            continue;
        }
        ASSERT_EQ(n, 1) << r.message;
        EXPECT_EQ(r.note, "line 3 is cut off: the file ends inside it, so it was left out");
    }

    // Files of other programs: a quote left open, fewer fields, a number
    // with fewer digits than the line before; a file without its last line
    // end whose last line is whole reads it.
    struct Case {
        const char* text;
        int count;
        bool cut;
    };
    const Case cases[] = {
        {"Time,Latitude,Longitude,Name\n2021-01-01T00:00:00Z,1,2,\"a\"\n2021-01-01T00:00:01Z,1,2,\"b", 1, true},
        {"Time,Latitude,Longitude,Altitude\n2021-01-01T00:00:00Z,1,2,999\n2021-01-01T00:00:01Z,1,2,1000", 2, false},
        {"Time,Latitude,Longitude,Altitude\n2021-01-01T00:00:00Z,1,2,1000\n2021-01-01T00:00:01Z,1,2,99", 1, true},
        {"Time,Latitude,Longitude,Altitude\n2021-01-01T00:00:00Z,1,2,\n2021-01-01T00:00:01Z,1,2,", 2, false},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1.25,2.5\n2021-01-01T00:00:01Z,1.25,2.", 1, true},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:01Z,1.25,", 0, true},
        {"Time,Latitude,Longitude\n2021-01-01T00:00:01Z,1.25,2.5", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_csv_track(c.text, r), c.count) << r.message;
        EXPECT_EQ(r.note.empty(), !c.cut) << r.note;
    }
    // Inside the file a bad line is still an error.
    EXPECT_EQ(read_csv_track("Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1.25,\n2021-01-01T00:00:01Z,1,2\n", r), -1);
    EXPECT_EQ(r.message, "Error decoding longitude on line 2");
}

TEST(CsvTrack, LongLineAndBinaryGarbageAreRefusedWithALineNumber) {
    std::string text = "Time,Latitude,Longitude\n2021-01-01T00:00:00Z,1,2\n";
    text += std::string(10 << 20, 'x') + "\n";
    TrackFileRead r;
    EXPECT_EQ(read_csv_track(text, r), -1);
    EXPECT_EQ(r.message, "Error decoding time on line 3");
    EXPECT_EQ(read_csv_track(std::string("\0\xff\x01,\x80", 5), r), -1);
    EXPECT_EQ(r.message, "Could not determine items from header");
}

// --- OziExplorer -----------------------------------------------------------

TEST(OziTrack, WrittenLayout) {
    std::vector<TrackPoint> pts = {make_point(2021, 3, 6, 10, 34, 11, 50.2159, 5.5165, 100, 0)};
    pts[0].flags = kSegmentStart;
    CalendarTime now;
    now.year = 2026, now.month = 12, now.day = 3, now.hour = 4, now.minute = 5, now.second = 6;
    EXPECT_EQ(ozi_track_text(pts, now),
              "OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\nReserved 3\r\n"
              "0,2,255,03.12.26 04:05:06                  ,0,0,2,8421376\r\n1\r\n"
              "  50.215900,  5.516500,1,     33,44261.4404051, 06-mar-21, 10:34:11\r\n");
}

std::string ozi_head(const std::string& count) {
    return "OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\nReserved 3\r\n"
           "0,2,255,x,0,0,2,8421376\r\n" +
           count + "\r\n";
}

TEST(OziTrack, ReaderRules) {
    TrackFileRead r;
    ASSERT_EQ(read_ozi_track(ozi_head("3") + "  46.5,  7.25,0,   -776,32873.5, x\r\n1,2,1,-777,32873.75\r\n1,2,1,-777.5,32873.75\r\n", r), 3)
        << r.message;
    EXPECT_EQ(r.points[0].gpsHeight, -2364);  // -2365.248 + 0.5 truncated toward zero
    EXPECT_EQ(r.points[1].gpsHeight, 0);      // -777: no altitude
    EXPECT_EQ(r.points[2].gpsHeight, -2369);
    EXPECT_EQ(r.points[0].time.seconds, 43200u);
    EXPECT_EQ(r.points[0].latitude, degrees_to_semicircles(46.5));
    EXPECT_EQ(r.points[0].flags, kSegmentStart);
    EXPECT_EQ(r.points[1].flags, kSegmentStart);  // the third field's 1: a break in the track line
    EXPECT_EQ(r.points[1].time.seconds, 64800u);
    EXPECT_EQ(r.timeValid, 0u);
    // A count of 0 (as some programs write it): every line is a position.
    ASSERT_EQ(read_ozi_track(ozi_head("0") + "1,2,1,100,40000\n1,2,0,100,40000.5\n\n", r), 2) << r.message;

    // What is there is read and the rest is said: a count larger than the
    // lines (OziExplorer's own files do that), and a last line cut inside
    // a field (fewer fields than the line before, no line end), which is
    // no value: "1,2,0,12" of "1,2,0,1234,40000" would be a height of 12 feet.
    struct Partial {
        std::string text;
        int count;
        const char* note;
    };
    const Partial partial[] = {
        {ozi_head("3") + "1,2,0,0,40000\r\n", 1, "the file announces 3 positions and holds 1"},
        {ozi_head("999999999") + "1,2,0,0,40000\r\n", 1, "the file announces 999999999 positions and holds 1"},
        {ozi_head("2") + "1,2,0,0,40000\r\n\r\n", 1, "the file announces 2 positions and holds 1"},
        {ozi_head("0") + "1,2,0,1234,40000,,\r\n1,2,0,12", 1, "line 8 is cut off: the file ends inside it, so it was left out"},
        {ozi_head("2") + "1,2,0,1234,40000,,\r\n1,2,0,1234,400", 1, "line 8 is cut off: the file ends inside it, so it was left out"},
    };
    for (const Partial& c : partial) {
        EXPECT_EQ(read_ozi_track(c.text, r), c.count) << c.text;
        EXPECT_EQ(r.note, c.note) << c.text;
    }

    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "Missing format line (1)"},
        {"OziExplorer Waypoint File\r\n", "Bad format line (1)"},
        {"OziExplorer Track Point File Version 2.1\r\n", "Missing map datum line (2)"},
        {"OziExplorer Track Point File Version 2.1\r\nWGS84\r\n", "Bad map datum line (2)"},
        {"OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\n", "Bad line 4"},
        {ozi_head("-1"), "Bad line 6"},
        {ozi_head("x"), "Bad line 6"},
        {ozi_head("1") + "1,2,0,-2001,40000\r\n", "Bad line 7"},
        {ozi_head("1") + "1,2,0,30001,40000\r\n", "Bad line 7"},
        {ozi_head("1") + "90,2,0,0,40000\r\n", "Bad line 7"},
        {ozi_head("1") + "1,180,0,0,40000\r\n", "Bad line 7"},
        {ozi_head("1") + "1,2,0,0,32872.9\r\n", "Bad line 7"},
        {ozi_head("1") + "1,2,0,0,99999\r\n", "Bad line 7"},
        {ozi_head("1") + "1,2,0,0\r\n", "Bad line 7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_ozi_track(c.text, r), -1) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
}

TEST(OziTrack, RoundTripKeepsFeetAndSeconds) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < 50; ++i)
        pts.push_back(make_point(2024, 7, 1, 12, i / 60, i % 60, 46.1 + i * 1e-4, -7.2 - i * 1e-4, 8000 + i * 37, 0));
    TrackFileRead r;
    ASSERT_EQ(read_ozi_track(ozi_track_text(pts, CalendarTime{2026, 1, 0, 1}), r), 50) << r.message;
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(r.points[i].time.seconds, pts[i].time.seconds);
        EXPECT_NEAR(r.points[i].latitude, pts[i].latitude, 12);  // 1e-6 degree
        EXPECT_NEAR(r.points[i].longitude, pts[i].longitude, 12);
        EXPECT_NEAR(r.points[i].gpsHeight, pts[i].gpsHeight, 2);  // whole feet: 3.048 dm
    }
}

// --- Magellan ------------------------------------------------------------

TEST(MagellanTrack, Sentences) {
    TrackFileRead r;
    const std::string fmt = test::nmea("PMGNFMT,%TRK,LAT,HEMI,LON,HEMI,ALT,UNIT,TIME,VALID,NAME,%META,ASCII");
    EXPECT_EQ(read_magellan_track(fmt + "\r\n" + test::nmea("PMGNCMD,END") + "\r\n", r), 0);
    EXPECT_EQ(r.message, "");

    const std::string text = fmt + "\r" + test::nmea("PMGNTRK,4703.500,N,00812.250,E,01234,M,103411.50,A,,060321") +
                             "\n" + test::nmea("PMGNTRK,4703.600,S,00812.350,W,100,F,103412,V,,060321") + "\r\n" +
                             test::nmea("PMGNTRK,0000.000,N,17959.999,W,-10,F,235959,A,,311299") + "\n\n" +
                             "garbage after the end\n";
    ASSERT_EQ(read_magellan_track(text, r), 2) << r.message;
    EXPECT_EQ(r.points[0].time.seconds, make_point(2021, 3, 6, 10, 34, 12, 0, 0, 0, 0).time.seconds);
    EXPECT_EQ(r.points[0].gpsHeight, 12340);
    EXPECT_NEAR(r.points[0].latitude, degrees_to_semicircles(47 + 3.5 / 60), 1);
    EXPECT_NEAR(r.points[0].longitude, degrees_to_semicircles(8 + 12.25 / 60), 1);
    EXPECT_EQ(r.points[0].flags, kSegmentStart);
    EXPECT_EQ(r.points[1].gpsHeight, -29);  // -30.48 + 0.5 truncated toward zero
    EXPECT_NEAR(r.points[1].longitude, degrees_to_semicircles(-(179 + 59.999 / 60)), 1);
    EXPECT_EQ(r.points[1].time.seconds, make_point(2099, 12, 31, 23, 59, 59, 0, 0, 0, 0).time.seconds);

    const std::string bad[] = {
        "$PMGNTRK,4703.500,N,00812.250,E,01234,M,103411,A,,060321*00",
        test::nmea("PMGNTRK,4703.500,N,00812.250,E,01234,M,103411,A,,060321").substr(0, 20),
        test::nmea("PMGNTRK,9003.500,N,00812.250,E,01234,M,103411,A,,060321"),
        test::nmea("PMGNTRK,4703.500,X,00812.250,E,01234,M,103411,A,,060321"),
        test::nmea("PMGNTRK,4703.500,N,00812.250,E,01234,K,103411,A,,060321"),
        test::nmea("PMGNTRK,4703.500,N,00812.250,E,01234,M,246011,A,,060321"),
        test::nmea("PMGNTRK,4703.500,N,00812.250,E,01234,M,103411,A,,1060321"),
        test::nmea("PMGNTRK,4703.500,N,00812.250,E,01234,M,103411,A,,061321"),
        test::nmea("PMGNWPL,4703.500,N,00812.250,E,01234,M,NAME,,a"),
        "just text",
    };
    for (const std::string& line : bad) {
        EXPECT_EQ(read_magellan_track(fmt + "\n" + line + "\n", r), -1) << line;
        EXPECT_EQ(r.message, "Bad line 2") << line;
    }
}

// --- old binary .dat track ------------------------------------------------

TEST(DatTrack, ReadsPositionsWithAndWithoutHeights) {
    // Zone 32T, three positions near 47 N 9 E; heights signed 24 bits.
    const std::vector<test::DatFix> fixes = {{1000000, 500000, 5205000, -5}, {1000001, 500100, 5205100, 8388607},
                                             {1000002, 500200, 5205200, -8388608}};
    for (bool heights : {false, true})
        for (bool validation : {false, true}) {
            TrackFileRead r;
            ASSERT_EQ(read_dat_track(test::dat_file(fixes, 32, 'T', heights, validation), r), 3) << r.message;
            EXPECT_EQ(r.points[0].time.seconds, 1000000u);
            EXPECT_NEAR(semicircles_to_degrees(r.points[0].latitude), 46.9985232, 1e-6);  // GeoConvert: 32n 500000 5205000
            EXPECT_NEAR(semicircles_to_degrees(r.points[0].longitude), 9.0, 1e-6);
            EXPECT_EQ(r.points[0].flags, kSegmentStart);
            EXPECT_EQ(r.points[2].gpsHeight, heights ? -8388608 : 0);
            EXPECT_EQ(r.points[1].gpsHeight, heights ? 8388607 : 0);
        }
}

TEST(DatTrack, Refusals) {
    const std::vector<test::DatFix> one = {{1000000, 500000, 5205000, 0}};
    const std::string good = test::dat_file(one, 32, 'T', false, true);
    auto with_byte = [&](size_t at, char v) {
        std::string s = good;
        s[at] = v;
        return s;
    };
    std::string zero = test::dat_file(one, 32, 'T', false, false);
    zero[11] = 0;  // N = 0
    std::string badSum = test::dat_file(one, 32, 'T', false, false);
    badSum[20] ^= 1;  // a position word changed, the checksum word not
    std::string farNorth = test::dat_file({{1000000, 500000, 4000000000u, 0}}, 32, 'T', false, false);
    struct Case {
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {good.substr(0, 15), "File header too small"},
        {good.substr(0, 27), "File size not a multiple of 4"},
        {zero, "Zero track positions"},
        {with_byte(12, 0x00), "Bad DWORD number 4"},
        {good + std::string(4, '\0'), "File size not consistent with track positions"},
        {badSum, "Checksum verification failed"},
        {with_byte(good.size() - 1, static_cast<char>(good.back() ^ 1)), "Data validation failed"},
        {test::dat_file(one, 0, 'T', false, false), "Bad DWORD number 4"},
        {test::dat_file(one, 32, '?', false, false), "Bad DWORD number 4"},
        {farNorth, "Bad position 1"},
    };
    for (const Case& c : cases) {
        TrackFileRead r;
        EXPECT_EQ(read_dat_track(c.bytes, r), -1) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(DatTrack, ValidationStepIsTheModularShift) {
    for (uint32_t h : {0u, 1u, 12345678u, 1431655776u})
        for (uint32_t w : {0u, 1u, 0x80000000u, 0xFFFFFFFFu})
            EXPECT_EQ(dat_validation_step(h, w), ((uint64_t{h} << 32) + w) % 1431655777u) << h << " " << w;
}

// --- GPX writer and the animation file ---------------------------------------

TEST(GpxTrack, WrittenLayout) {
    const std::vector<TrackPoint> pts = {make_point(2021, 3, 6, 10, 34, 11, 50.2159, 5.5165, -15, 0),
                                         make_point(2021, 3, 6, 10, 34, 12, 50.2169, 5.5155, 1614, 0)};
    CalendarTime now;
    now.year = 2026, now.month = 12, now.day = 13, now.hour = 1;
    const std::string gpx = gpx_track_text(pts, now, 10);
    EXPECT_TRUE(gpx.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n"
                                "     creator=\"Kestrum 0.10\"\r\n     version=\"1.1\"\r\n"));
    EXPECT_NE(gpx.find("    <time>2026-12-13T01:00:00Z</time>\r\n"
                       "    <bounds minlat=\"50.215900\" minlon=\"5.515500\" maxlat=\"50.216900\" maxlon=\"5.516500\"/>\r\n"),
              std::string::npos);
    EXPECT_NE(gpx.find("      <trkpt lat=\"50.215900\" lon=\"5.516500\">\r\n        <ele>-1.5</ele>\r\n"
                       "        <time>2021-03-06T10:34:11Z</time>\r\n      </trkpt>\r\n"),
              std::string::npos);
    EXPECT_TRUE(gpx.ends_with("      </trkpt>\r\n    </trkseg>\r\n  </trk>\r\n</gpx>\r\n"));
}

std::string gpx_doc(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\">" + body + "</gpx>\n";
}
std::string trkpt(const std::string& attrs, const std::string& inner) {
    return "<trkpt " + attrs + ">" + inner + "</trkpt>";
}

TEST(GpxTrack, ReadsOwnFileBack) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < 30; ++i)
        pts.push_back(make_point(2022, 3, 26, 12, i, 0, -45.5 + i * 1e-4, 170.25 - i * 1e-4, -20 + 37 * i, 0));
    GpxSegments g;
    ASSERT_EQ(read_gpx_segments("\xEF\xBB\xBF" + gpx_track_text(pts, CalendarTime{2026, 1, 0, 1}, 10), g), 1)
        << g.message;
    ASSERT_EQ(g.segments[0].size(), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(g.segments[0][i].time, pts[i].time);
        EXPECT_NEAR(g.segments[0][i].latitude, pts[i].latitude, 12);
        EXPECT_NEAR(g.segments[0][i].longitude, pts[i].longitude, 12);
        EXPECT_EQ(g.segments[0][i].gpsHeight, pts[i].gpsHeight);
        EXPECT_EQ(g.segments[0][i].flags, i == 0 ? kSegmentStart : 0u);
    }
}

TEST(GpxTrack, SegmentsAndElementsOutsideTracks) {
    const std::string p1 = trkpt("lat=\"46.5\" lon=\"7.5\"", "<ele> 1234.56 </ele><time>2021-03-06T10:00:00Z</time>");
    const std::string p2 = trkpt("lon='-7.5' lat='-46.5'", "<time>2021-03-06T12:00:00+02:00</time><extensions><x/></extensions>");
    const std::string doc = gpx_doc("<metadata><time>2020-01-01T00:00:00Z</time></metadata>"
                                    "<wpt lat=\"1\" lon=\"2\"><time>bad</time></wpt>"
                                    "<rte><rtept lat=\"1\" lon=\"2\"/></rte>"
                                    "<trk><name>a &amp; b</name><trkseg>" + p1 + "</trkseg><trkseg/><!-- x --></trk>"
                                    "<trk><trkseg>" + p2 + p1 + "</trkseg></trk>");
    GpxSegments g;
    ASSERT_EQ(read_gpx_segments(doc, g), 2) << g.message;
    EXPECT_EQ(g.segments[0].size(), 1u);
    EXPECT_EQ(g.segments[0][0].gpsHeight, 12345);
    ASSERT_EQ(g.segments[1].size(), 2u);
    EXPECT_EQ(g.segments[1][0].time.seconds, g.segments[0][0].time.seconds);  // 12:00 at +02:00
    EXPECT_EQ(g.segments[1][0].gpsHeight, 0);
    EXPECT_EQ(g.segments[1][0].latitude, -g.segments[0][0].latitude);
}

TEST(GpxTrack, Refusals) {
    const std::string t = "<time>2021-03-06T10:00:00Z</time>";
    auto seg = [](const std::string& pts) { return gpx_doc("<trk><trkseg>" + pts + "</trkseg></trk>"); };
    std::string manySegments;
    for (int i = 0; i < 101; ++i) manySegments += "<trkseg>" + trkpt("lat=\"1\" lon=\"2\"", "<time>2021-03-06T10:00:00Z</time>") + "</trkseg>";
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += "<a>";
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "No tags found"},
        {"no tags at all", "No tags found"},
        {"xx<?xml version=\"1.0\"?><gpx/>", "Unknown BOM before opening tag '<?xml>'"},
        {"<gpx/>", "Missing opening tag '<?xml>'"},
        {gpx_doc(""), "No tracks found"},
        {gpx_doc("<trk><trkseg></trkseg></trk>"), "No tracks found"},
        {seg(trkpt("lat=\"1\" lon=\"2\"", "")), "Missing tag(s) for position 1"},
        {seg("<trkpt>" + t + "</trkpt>"), "Missing tag(s) for position 1"},
        {seg(trkpt("lat=\"1\" lon=\"2\"", t) + trkpt("lat=\"1\" lon=\"2\"", "<time></time>")),
         "Missing data for position 2"},
        {seg(trkpt("lat=\"1\" lon=\"2\"", "<time>2021-03-06 10:00:00</time>")), "Bad time data for position 1"},
        {seg(trkpt("lat=\"1\" lon=\"2\"", "<ele>12m</ele>" + t)), "Bad height data for position 1"},
        {seg(trkpt("lat=\"91\" lon=\"2\"", t)), "Missing/bad latitude data in position 1"},
        {seg(trkpt("lat=\"1\"", t)), "Missing/bad longitude data in position 1"},
        {seg(trkpt("lat=\"1\" lon=\"2e5\"", t)), "Missing/bad longitude data in position 1"},
        {gpx_doc("<trk>" + manySegments + "</trk>"), "Too many track segments"},
        {gpx_doc(deep), "Nesting limit exceeded at tag <a>"},
        {gpx_doc("<trk></trkseg>"), "Tag <trk> is terminated by <trkseg>"},
        {"<?xml version=\"1.0\"?><gpx><trk>", "Nesting level not zero at end-of-file"},
        {"<?xml version=\"1.0\"?><gpx></gpx>tail", "Data found after last tag"},
        {"<?xml version=\"1.0\"?><gpx><trk", "End-of-file encountered within a tag"},
    };
    for (const Case& c : cases) {
        GpxSegments g;
        EXPECT_EQ(read_gpx_segments(c.text, g), -1) << c.text.substr(0, 200);
        EXPECT_EQ(g.message, c.message) << c.text.substr(0, 200);
        EXPECT_TRUE(g.segments.empty());
    }
}

TEST(TrackAnimation, WhenThenCoordinates) {
    const std::vector<TrackPoint> pts = {make_point(2021, 3, 6, 10, 34, 11, 50.2159, 5.5165, -19, 0),
                                         make_point(2021, 3, 6, 10, 34, 12, 50.2169, 5.5155, 1619, 0)};
    const std::string kml = track_animation_text(pts, true);
    const size_t w1 = kml.find("      <when>2021-03-06T10:34:11Z</when>\r\n      <when>2021-03-06T10:34:12Z</when>\r\n");
    const size_t c1 = kml.find("      <gx:coord>5.516500 50.215900 -1</gx:coord>\r\n"
                               "      <gx:coord>5.515500 50.216900 161</gx:coord>\r\n");
    ASSERT_NE(w1, std::string::npos);
    ASSERT_NE(c1, std::string::npos);
    EXPECT_LT(w1, c1);
    EXPECT_NE(track_animation_text(pts, false).find("<when>2021-03-06T10:34:11</when>"), std::string::npos);
    EXPECT_EQ(track_animation_name(pts), "2021-03-06_10-34");
}

}  // namespace
}  // namespace kestrum
