// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/records.h"

#include <gtest/gtest.h>

using namespace kestrum;

// Each seconds count must convert to calendar fields and back to the same count. The fields are
// year, month, day of week, day, hours, minutes, seconds and milliseconds. 0 falls on the last day
// of a year, so 86400 opens the next one.
TEST(GarminTime, CalendarRoundTrip) {
    struct Case { uint32_t seconds; CalendarTime expected; };
    const Case cases[] = {
        {0,          {1989, 12, 0, 31, 0, 0, 0, 0}},
        {86400,      {1990,  1, 0,  1, 0, 0, 0, 0}},
        {315619200,  {2000,  1, 0,  1, 0, 0, 0, 0}},
        {1078228800, {2024,  3, 0,  1, 12, 0, 0, 0}},
        {790 * 86400u, {1992, 2, 0, 29, 0, 0, 0, 0}},   // leap day, 4th year of the cycle
        {791 * 86400u, {1992, 3, 0,  1, 0, 0, 0, 0}},
        {1097 * 86400u + 3661, {1993, 1, 0, 1, 1, 1, 1, 0}},
        {1078228800 - 43200 - 1, {2024, 2, 0, 29, 23, 59, 59, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(garmin_time_to_calendar({c.seconds, 0}), c.expected);
        EXPECT_EQ(calendar_to_garmin_time(c.expected).seconds, c.seconds);
    }
}

// Milliseconds pass through both ways. The day of week given does not affect the count, and it
// comes back as 0.
TEST(GarminTime, MillisecondsCopiedAndDayOfWeekIgnored) {
    CalendarTime c{2024, 3, 6, 1, 12, 0, 0, 250};
    GarminTime g = calendar_to_garmin_time(c);
    EXPECT_EQ(g.seconds, 1078228800u);
    EXPECT_EQ(g.milliseconds, 250);
    CalendarTime back = garmin_time_to_calendar(g);
    EXPECT_EQ(back.dayOfWeek, 0);
    EXPECT_EQ(back.milliseconds, 250);
}

// instrument_time turns 0xFFFFFFFF and 0x7FFFFFFF into 0 and leaves other counts as they are.
// garmin_time_valid refuses 0 and 0xFFFFFFFF and accepts 1.
TEST(GarminTime, InstrumentNoTimeStoredAsZero) {
    EXPECT_EQ(instrument_time(0xFFFFFFFFu), 0u);
    EXPECT_EQ(instrument_time(0x7FFFFFFFu), 0u);
    EXPECT_EQ(instrument_time(12345u), 12345u);
    EXPECT_FALSE(garmin_time_valid(0));
    EXPECT_FALSE(garmin_time_valid(0xFFFFFFFFu));
    EXPECT_TRUE(garmin_time_valid(1));
}

// Rounding half away from zero makes negating an angle negate the result exactly. This holds even
// for 1e-9 and 7.3e-10 radians, where the semicircle value lies near plus or minus one half.
TEST(Angles, RoundingIsSymmetric) {
    const double values[] = {0.1, 0.5, 1.0, 0.7853981633974483, 1.5707963267948966, 3.14159, 1e-9, 7.3e-10};
    for (double x : values) {
        SCOPED_TRACE(x);
        LatLonInt p = radians_to_semicircles(x, -x);
        EXPECT_EQ(p.lat, -p.lon);
        LatLonInt q = radians_to_semicircles(-x, x);
        EXPECT_EQ(q.lat, -p.lat);
    }
    EXPECT_EQ(round_half_away(0.5), 1);
    EXPECT_EQ(round_half_away(-0.5), -1);
    EXPECT_EQ(round_half_away(-0.49), 0);
}

TEST(Angles, Conversions) {
    // 90 degrees = 2^30 semicircles.
    LatLonRadians r = semicircles_to_radians(1 << 30, -(1 << 30));
    EXPECT_NEAR(r.lat, 1.5707963267948966, 1e-12);
    EXPECT_NEAR(r.lon, -1.5707963267948966, 1e-12);
    // Converting the radians back gives exactly 1 << 30, so this round trip loses nothing.
    EXPECT_EQ(radians_to_semicircles(r.lat, r.lon).lat, 1 << 30);
    // 45 degrees = 162,000,000 centiseconds of arc; 2,700,000 milliminutes
    // (the constant sits a hair above the exact ratio).
    LatLonInt cs = semicircles_to_centiseconds(1 << 29, -(1 << 29));
    EXPECT_EQ(cs.lat, 16200000);
    EXPECT_EQ(cs.lon, -16200000);
    LatLonInt mm = semicircles_to_milliminutes(1 << 29, 0);
    EXPECT_EQ(mm.lat, 2700000);
}

// Input is in hundredths of an arc second, and its sign chooses N/S or E/W, even for -1. 16935134
// = 47 × 360000 + 2 × 6000 + 3134, giving 47, 02 and 31.34. Latitude degrees take two digits and
// longitude degrees three.
TEST(PositionText, Dms) {
    struct Case { int32_t v; bool lat; const char* text; };
    const Case cases[] = {
        {-1, true, "S 00  00  00.01"},
        {0, true, "N 00  00  00.00"},
        {16935134, true, "N 47  02  31.34"},
        {-2952000, false, "W 008  12  00.00"},
        {64800000, false, "E 180  00  00.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_position_dms(c.v, c.lat), c.text);
}

// decimetres_to_metres rounds half away from zero: 5 and 15 become 1 and 2, and -5 and -15 become
// -1 and -2. baro_minus_gps_metres takes a pressure height in metres minus a GPS height in
// decimetres: 100 - 101.4 = -1.4, shown as -1.
TEST(Heights, DisplayRounding) {
    struct Case { int32_t dm; int32_t m; };
    const Case cases[] = {{0, 0}, {4, 0}, {5, 1}, {14, 1}, {15, 2}, {-4, 0}, {-5, -1}, {-14, -1}, {-15, -2}, {12345, 1235}};
    for (const Case& c : cases) EXPECT_EQ(decimetres_to_metres(c.dm), c.m) << c.dm;
    TrackPoint p;
    p.pressureHeight = 100;  // m
    p.gpsHeight = 1014;      // 101.4 m
    EXPECT_EQ(baro_minus_gps_metres(p), -1);
}

// install_track moves a delivery into the log along with the download time. The raw IGC text of
// the Garmin delivery is dropped, while the Flytec delivery keeps it. clear empties the points and
// the raw log.
TEST(TrackLogRecord, InstallKeepsRawLogsBySource) {
    TrackLog log;
    log.productText = "old product";
    TrackDelivery d;
    d.points.resize(3);
    d.sourceKind = kSourceGarmin;
    d.rawIgcLog.text = "AXXX";
    d.productLine = "Garmin: eTrex";
    install_track(log, std::move(d), CalendarTime{2024, 1, 0, 2, 3, 4, 5, 0});
    EXPECT_EQ(log.count(), 3);
    EXPECT_TRUE(log.rawIgcLog.empty());            // only Flytec, DSX and IQ Basic keep it
    EXPECT_EQ(log.productText, "old product");     // an empty text keeps the old one
    EXPECT_EQ(log.productLine, "Garmin: eTrex");
    EXPECT_EQ(log.downloadTime.year, 2024);

    TrackDelivery f;
    f.points.resize(1);
    f.sourceKind = kSourceFlytec;
    f.rawIgcLog.text = "AFLY";
    install_track(log, std::move(f), {});
    EXPECT_EQ(log.rawIgcLog.text, "AFLY");
    log.clear();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(log.rawIgcLog.empty());
    EXPECT_EQ(log.sourceKind, uint32_t(kSourceFlytec));  // kept until the next delivery
}
