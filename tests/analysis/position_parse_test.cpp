// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/geodesy.h"

using namespace kestrum;

TEST(ParseLatLon, AcceptedAndRejected) {
    struct Case { const char* text; int axis; int rc; double degrees; };
    const Case cases[] = {
        {"N 45 30", 1, 0, 45.5},           {"-10,25", 1, 0, -10.25},
        {"E 8 15 30.5", 0, 0, 8.258472222}, {"  w179.5  ", 0, 0, -179.5},
        {"s 0 0 1", 1, 0, -1 / 3600.0},    {"+12 30,5", 1, 0, 12.508333333},
        {"47", 1, 0, 47},                  {"47 03 12", 1, 0, 47.053333333},
        {"89 59 59.99", 1, 0, 89.999997222},
        {"90", 1, -1, 0},  {"180", 0, -1, 0},  {"E 8", 1, -1, 0},  {"N 8", 0, -1, 0},
        {"45 60", 1, -1, 0}, {"45 30 60", 1, -1, 0}, {"45.5 10", 1, -1, 0},
        {"45 30.5 10", 1, -1, 0}, {"", 1, -1, 0}, {"N", 1, -1, 0}, {"45x", 1, -1, 0},
        {"99999999999999999999", 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double r = 1234;
        ASSERT_EQ(parse_latlon(c.text, c.axis, r), c.rc);
        if (c.rc == 0) {
            EXPECT_NEAR(r / kDegreesToRadians, c.degrees, 1e-8);
        } else {
            EXPECT_EQ(r, 1234);
        }
    }
}

TEST(ParseUtmZone, Codes) {
    struct Case { const char* text; int rc; int32_t zone; char letter; };
    const Case cases[] = {
        {"32 V", 0, 32, 'V'}, {"32v", 0, 32, 'V'}, {" 1C ", 0, 1, 'C'}, {"60X", 0, 60, 'X'},
        {"32 I", -3, 0, 0},   {"32O", -3, 0, 0},   {"32A", -3, 0, 0},   {"32", -3, 0, 0},
        {"0 U", -2, 0, 0},    {"U", -2, 0, 0},     {"61 U", -1, 0, 0},  {"32VV", -4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t zone = 0;
        char letter = 0;
        ASSERT_EQ(parse_utm_zone(c.text, zone, letter), c.rc);
        EXPECT_EQ(zone, c.zone);
        EXPECT_EQ(letter, c.letter);
    }
}

TEST(ParseDecimal, Codes) {
    struct Case { const char* text; int rc; double value; };
    const Case cases[] = {
        {"5123456.78", 0, 5123456.78}, {" -12,5 ", 0, -12.5}, {"+7", 0, 7}, {"4294967295", 0, 4294967295.0},
        {"", -1, 0}, {"-", -1, 0}, {".5", -1, 0}, {"4294967296", -2, 0}, {"12 3", -4, 0}, {"1.2.3", -4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        ASSERT_EQ(parse_decimal(c.text, v), c.rc);
        EXPECT_DOUBLE_EQ(v, c.value);
    }
}

TEST(ParseNmea, MinutesTimeAndHemisphereFirst) {
    double r = 0;
    ASSERT_EQ(parse_nmea_minutes_hemisphere("4703.1234N", 1, r), 0);
    EXPECT_NEAR(r / kDegreesToRadians, 47 + 3.1234 / 60, 1e-10);
    ASSERT_EQ(parse_nmea_minutes_hemisphere("00812.5w", 0, r), 0);
    EXPECT_NEAR(r / kDegreesToRadians, -(8 + 12.5 / 60), 1e-10);
    const struct { const char* text; int axis; } bad[] = {
        {"4703.1234E", 1}, {"4703N", 1}, {"9000.0N", 1}, {"4703.1234 N", 1}, {"18000.0E", 0}};
    for (const auto& b : bad) EXPECT_EQ(parse_nmea_minutes_hemisphere(b.text, b.axis, r), -1) << b.text;
    ASSERT_EQ(parse_nmea_minutes("17959.9", r), 0);
    EXPECT_NEAR(r / kDegreesToRadians, 179 + 59.9 / 60, 1e-10);
    EXPECT_EQ(parse_nmea_minutes("18000.0", r), -1);

    uint32_t secs = 0;
    double frac = 0;
    ASSERT_EQ(parse_nmea_time("123456.25", secs, frac), 0);
    EXPECT_EQ(secs, 12u * 3600 + 34 * 60 + 56);
    EXPECT_DOUBLE_EQ(frac, 0.25);
    ASSERT_EQ(parse_nmea_time("235959", secs, frac), 0);
    EXPECT_EQ(secs, 86399u);
    for (const char* bad : {"240000", "12345", "1234567", "12:34:56", ""})
        EXPECT_EQ(parse_nmea_time(bad, secs, frac), -1) << bad;

    struct Case { const char* text; int axis; size_t used; double degrees; };
    const Case cases[] = {
        {"N 47 03 12.5,rest", 1, 12, 47 + 3 / 60.0 + 12.5 / 3600}, {"E8 15,5", 0, 7, 8 + 15.5 / 60},
        {"S12.25", 1, 6, -12.25}, {"W 10 20 30 40", 0, 10, -(10 + 20 / 60.0 + 30 / 3600.0)},
        {"N 90", 1, 0, 0}, {"E 8 60", 0, 0, 0}, {"47 03", 1, 0, 0}, {"E 8", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        ASSERT_EQ(parse_hemisphere_degrees(c.text, c.axis, v), c.used);
        if (c.used) {
            EXPECT_NEAR(v / kDegreesToRadians, c.degrees, 1e-9);
        }
    }
}
