// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/geodesy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/paths.h"

using namespace kestrum;

namespace {

// Radians per degree (π/180); deg() multiplies by it and the checks divide by it to get back to
// degrees.
constexpr double kDeg = 0.017453292519943295;

// GeoPos holds latitude and longitude in radians, latitude first.
GeoPos deg(double lat, double lon) { return {lat * kDeg, lon * kDeg}; }

// `command -v` exits with 0 only when the program is on PATH; its output is thrown away. The
// GeodSolve, GeoConvert and TransverseMercatorProj tests use this to skip rather than fail.
bool tool_present(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Feeds `input` to an outside program and returns its output lines.
std::vector<std::string> run_tool(const std::string& cmd, const std::string& input) {
    // The input goes through a file and shell redirection because a popen stream opened with "r"
    // can only read the program's output.
    test::TempDir dir;
    const auto in = dir / "in.txt";
    std::ofstream(in) << input;
    std::vector<std::string> lines;
    // If popen fails, no lines come back, so the caller's line-count assertion fails instead of
    // reading garbage.
    FILE* f = popen((cmd + " < " + in.string()).c_str(), "r");
    if (!f) return lines;
    // A line longer than 511 characters would come back as several entries. Each entry keeps its
    // newline, which the sscanf formats skip.
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
    // The program's exit status is ignored; a failing tool shows up as too few output lines.
    pclose(f);
    return lines;
}

}  // namespace

TEST(EllipsoidDistance, IdenticalSameMeridianAndAntipodes) {
    // Starting at -5 proves that the call writes 0 rather than leaving the value as it was.
    double m = -5;
    EXPECT_EQ(ellipsoid_distance(deg(46, 7), deg(46, 7), m), 0);
    EXPECT_EQ(m, 0);
    fai_sphere_distance(deg(46, 7), deg(46, 7), m);
    EXPECT_EQ(m, 0);

    // Same meridian, both directions: the meridian arc 45..46 N is 111,141.5 m.
    ASSERT_EQ(ellipsoid_distance(deg(45, 7), deg(46, 7), m), 0);
    // Both calls go along one meridian in opposite directions on different meridians, so the arc
    // must not depend on direction or longitude.
    EXPECT_NEAR(m, 111141.548, 0.01);
    ASSERT_EQ(ellipsoid_distance(deg(46, -7), deg(45, -7), m), 0);
    EXPECT_NEAR(m, 111141.548, 0.01);

    // Both on the equator: cos^2(alpha) is 0 there.
    ASSERT_EQ(ellipsoid_distance(deg(0, 0), deg(0, 1), m), 0);
    // One degree of the equator is the semi-major axis times π/180: 6378137 × 0.0174533 ≈
    // 111319.49 m.
    EXPECT_NEAR(m, 111319.491, 0.01);

    // One pole reached with different longitudes is one point.
    ASSERT_EQ(ellipsoid_distance(deg(90, 0), deg(90, 120), m), 0);
    // At 90° latitude every longitude names the pole, so the distance must come out as zero.
    EXPECT_NEAR(m, 0, 1e-6);

}

// Within about 0.7 degrees of the antipode Vincenty's iteration does not
// converge; the distance must still be the geodesic one, never 0 m.
TEST(EllipsoidDistance, NearlyAntipodalAgreesWithGeodSolve) {
    if (!tool_present("GeodSolve")) GTEST_SKIP() << "GeodSolve (geographiclib-tools) not installed";
    struct Pair { double la1, lo1, la2, lo2; };
    // These are exact antipodes and points just off them; the loop adds 300 more, each within
    // ±0.7° of the antipode in both coordinates.
    std::vector<Pair> pairs = {{0, 0, 0, 180}, {0, 0, 0, 179.6}, {10, 20, -10, -160}, {0.3, 0, -0.2, 179.5}};
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> lat(-60, 60), lon(-180, 180), off(-0.7, 0.7);
    for (int i = 0; i < 300; ++i) {
        const double la = lat(rng), lo = lon(rng);
        pairs.push_back({la, lo, -la + off(rng), lo + 180 + off(rng)});
    }
    std::ostringstream in;
    // Fifteen digits give the tool the same coordinates that deg() builds, so both sides start
    // from equal inputs.
    in.precision(15);
    for (const Pair& p : pairs) in << p.la1 << ' ' << p.lo1 << ' ' << p.la2 << ' ' << p.lo2 << '\n';
    // `GeodSolve -i` solves the inverse problem and prints azi1, azi2 and the distance s12 for
    // each input line.
    const auto out = run_tool("GeodSolve -i -p 9", in.str());
    // Results are matched to pairs by index, so the tool must print exactly one line per pair.
    ASSERT_EQ(out.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        double azi1, azi2, s12;
        ASSERT_EQ(std::sscanf(out[i].c_str(), "%lf %lf %lf", &azi1, &azi2, &s12), 3) << out[i];
        const Pair& p = pairs[i];
        double m = 0;
        ASSERT_EQ(ellipsoid_distance(deg(p.la1, p.lo1), deg(p.la2, p.lo2), m), 0) << i;
        // Where Vincenty still converges this close to the antipode it is
        // good to a few millimetres, not to the 1e-5 m it gives elsewhere.
        EXPECT_NEAR(m, s12, 1e-2) << p.la1 << ' ' << p.lo1 << ' ' << p.la2 << ' ' << p.lo2;
        // The metres-returning form must agree with the tool as well.
        EXPECT_NEAR(ellipsoid_distance_m(deg(p.la1, p.lo1), deg(p.la2, p.lo2)), s12, 1e-2) << i;
    }
}

TEST(FaiSphereDistance, GreatCircle) {
    double m = 0;
    fai_sphere_distance(deg(0, 0), deg(0, 1), m);
    // On the 6371 km sphere, one degree is 6371000 × 0.0174533 ≈ 111194.9 m.
    EXPECT_NEAR(m, 6371000.0 * kDeg, 1e-6);
    fai_sphere_distance(deg(0, 0), deg(0, 180), m);
    // Points 180° apart on the equator are half a great circle apart: π × 6371 km.
    EXPECT_NEAR(m, 6371000.0 * 3.141592653589793, 1e-3);
    // Nearly equal positions: the cosine rounds to 1 or just above, never NaN.
    fai_sphere_distance(deg(47.1, 8.2), deg(47.1, 8.2 + 1e-12), m);
    EXPECT_TRUE(std::isfinite(m));
}

// Random pairs from 1 m to 1000 km, checked against GeodSolve -i.
TEST(EllipsoidDistance, AgreesWithGeodSolve) {
    if (!tool_present("GeodSolve")) GTEST_SKIP() << "GeodSolve (geographiclib-tools) not installed";
    std::mt19937_64 rng(4711);
    // `ex` is a base-10 exponent, so distances run from 10⁰ to 10⁶ m, evenly spread in log.
    std::uniform_real_distribution<double> lat(-85, 85), lon(-180, 180), az(0, 360), ex(0, 6);
    struct Pair { double la1, lo1, la2, lo2; };
    std::vector<Pair> pairs;
    std::ostringstream in;
    in.precision(15);
    for (int i = 0; i < 400; ++i) {
        Pair p{lat(rng), lon(rng), 0, 0};
        const double d = std::pow(10.0, ex(rng)) / 6371000.0;  // radians on a sphere
        const double a = az(rng) * kDeg;
        // Dividing the east step by cos(latitude) keeps the offset close to d metres. The clamp
        // keeps the second point off the poles.
        p.la2 = std::clamp(p.la1 + d * std::cos(a) / kDeg, -89.0, 89.0);
        p.lo2 = p.lo1 + d * std::sin(a) / std::cos(p.la1 * kDeg) / kDeg;
        pairs.push_back(p);
        in << p.la1 << ' ' << p.lo1 << ' ' << p.la2 << ' ' << p.lo2 << '\n';
    }
    const auto out = run_tool("GeodSolve -i -p 9", in.str());
    ASSERT_EQ(out.size(), pairs.size());
    double worst = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        double azi1, azi2, s12;
        ASSERT_EQ(std::sscanf(out[i].c_str(), "%lf %lf %lf", &azi1, &azi2, &s12), 3) << out[i];
        double m = 0;
        const Pair& p = pairs[i];
        ASSERT_EQ(ellipsoid_distance(deg(p.la1, p.lo1), deg(p.la2, p.lo2), m), 0) << i;
        EXPECT_NEAR(m, s12, 1e-5) << p.la1 << ' ' << p.lo1 << ' ' << p.la2 << ' ' << p.lo2;
        // The worst difference is only printed, not asserted.
        worst = std::max(worst, std::fabs(m - s12));
    }
    std::printf("ellipsoid_distance worst difference from GeodSolve %.3g m\n", worst);
}

TEST(Utm, ZoneAndLetter) {
    struct Case { double lat, lon; int32_t zone; char letter; };
    // The cases sit on band edges (80°S, 0°, 84°N) and on the widened or removed zones of southern
    // Norway and Svalbard.
    const Case cases[] = {
        {-80, 10, 32, 'C'},    {-80.0001, 10, 32, 'B'}, {84, 10, 32, 'Y'},
        {83.99, 10, 33, 'X'},  {-0.0001, 10, 32, 'M'},  {0, 10, 32, 'N'},
        {60, 5, 32, 'V'},      {60, 2.9, 31, 'V'},      {60, 12, 33, 'V'},
        {55.9, 5, 31, 'U'},    {75, 10, 33, 'X'},       {75, 8.9, 31, 'X'},
        {75, 21, 35, 'X'},     {75, 33, 37, 'X'},       {75, 42, 38, 'X'},
        {46, -180, 1, 'T'},    {46, 179.99, 60, 'T'},   {-33.9, 18.4, 34, 'H'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << ' ' << c.lon);
        UtmPos u;
        latlon_to_utm(deg(c.lat, c.lon), u);
        EXPECT_EQ(u.zone, c.zone);
        EXPECT_EQ(u.letter, c.letter);
    }
    // A forced zone is kept, also across the antimeridian.
    UtmPos u;
    // A zone set before the call is used instead of the one the longitude would give.
    u.zone = 60;
    latlon_to_utm(deg(10, -179.5), u);
    EXPECT_EQ(u.zone, 60);
    // The zone 60 central meridian is 177°E, so 179.5°W lies 3.5° east of it, about 3.5 × 111320 ×
    // cos 10° m east of 500000.
    EXPECT_NEAR(u.easting, 500000 + 3.5 * 111320 * std::cos(10 * kDeg), 1000);
}

// Random positions in the UTM area against GeoConvert -u, both ways.
TEST(Utm, AgreesWithGeoConvert) {
    if (!tool_present("GeoConvert")) GTEST_SKIP() << "GeoConvert (geographiclib-tools) not installed";
    std::mt19937_64 rng(1789);
    std::uniform_real_distribution<double> lat(-79.9, 83.9), lon(-180, 180);
    std::vector<GeoPos> pos;
    std::ostringstream in;
    in.precision(15);
    for (int i = 0; i < 300; ++i) {
        const double la = lat(rng), lo = lon(rng);
        pos.push_back(deg(la, lo));
        in << la << ' ' << lo << '\n';
    }
    const auto out = run_tool("GeoConvert -u -p 6", in.str());
    ASSERT_EQ(out.size(), pos.size());
    std::ostringstream back;
    back.precision(15);
    std::vector<UtmPos> ours;
    for (size_t i = 0; i < pos.size(); ++i) {
        int zone = 0;
        char hemi = 0;
        double e = 0, n = 0;
        // GeoConvert -u prints the zone number followed by a hemisphere letter, then easting and
        // northing; "%d%c" splits the zone number from the letter.
        ASSERT_EQ(std::sscanf(out[i].c_str(), "%d%c %lf %lf", &zone, &hemi, &e, &n), 4) << out[i];
        UtmPos u;
        latlon_to_utm(pos[i], u);
        SCOPED_TRACE(out[i]);
        EXPECT_EQ(u.zone, zone);
        // Bands N to X are the northern hemisphere, C to M the southern.
        EXPECT_EQ(u.letter >= 'N' ? 'n' : 's', hemi);
        EXPECT_NEAR(u.easting, e, 1e-3);
        EXPECT_NEAR(u.northing, n, 1e-3);
        ours.push_back(u);
        // The reverse check gives GeoConvert its own UTM text while utm_to_latlon gets the UtmPos
        // computed here. Both must therefore land on the original point.
        back << zone << hemi << ' ' << e << ' ' << n << '\n';
    }
    const auto geo = run_tool("GeoConvert -p 9", back.str());
    ASSERT_EQ(geo.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        double la = 0, lo = 0;
        ASSERT_EQ(std::sscanf(geo[i].c_str(), "%lf %lf", &la, &lo), 2) << geo[i];
        GeoPos p;
        utm_to_latlon(ours[i], p);
        // 1e-8 degrees is about 1 mm.
        EXPECT_NEAR(p.lat / kDeg, la, 1e-8) << geo[i];
        // The remainder by 360 lets longitudes such as 180 and -180 compare as equal.
        EXPECT_NEAR(std::remainder(p.lon / kDeg - lo, 360.0), 0, 1e-8) << geo[i];
    }
}

TEST(TransverseMercator, AgreesWithTransverseMercatorProj) {
    if (!tool_present("TransverseMercatorProj"))
        GTEST_SKIP() << "TransverseMercatorProj (geographiclib-tools) not installed";
    std::mt19937_64 rng(42);
    // With offsets of ±6° from the 7.5° central meridian, points fall up to twice a UTM half-zone
    // away, where the series is least accurate.
    std::uniform_real_distribution<double> lat(-84, 84), off(-6, 6);
    const double lon0 = 7.5;
    std::vector<GeoPos> pos;
    std::ostringstream in;
    in.precision(15);
    for (int i = 0; i < 300; ++i) {
        const double la = lat(rng), lo = lon0 + off(rng);
        pos.push_back(deg(la, lo));
        in << la << ' ' << lo << '\n';
    }
    const auto out = run_tool("TransverseMercatorProj -l 7.5 -p 6", in.str());
    ASSERT_EQ(out.size(), pos.size());
    double worst = 0;
    for (size_t i = 0; i < pos.size(); ++i) {
        double x0 = 0, y0 = 0;
        ASSERT_EQ(std::sscanf(out[i].c_str(), "%lf %lf", &x0, &y0), 2) << out[i];
        double x = 0, y = 0;
        // tm_project takes the central meridian in radians and returns x and y in metres.
        tm_project(pos[i], lon0 * kDeg, x, y);
        worst = std::max({worst, std::fabs(x - x0), std::fabs(y - y0)});
        EXPECT_NEAR(x, x0, 1e-3) << out[i];
        EXPECT_NEAR(y, y0, 1e-3) << out[i];
    }
    std::printf("tm_project worst difference %.6f m\n", worst);
}
