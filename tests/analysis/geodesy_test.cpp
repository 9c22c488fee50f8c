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

constexpr double kDeg = 0.017453292519943295;

GeoPos deg(double lat, double lon) { return {lat * kDeg, lon * kDeg}; }

bool tool_present(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Feeds `input` to an outside program and returns its output lines.
std::vector<std::string> run_tool(const std::string& cmd, const std::string& input) {
    test::TempDir dir;
    const auto in = dir / "in.txt";
    std::ofstream(in) << input;
    std::vector<std::string> lines;
    FILE* f = popen((cmd + " < " + in.string()).c_str(), "r");
    if (!f) return lines;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
    pclose(f);
    return lines;
}

}  // namespace

TEST(EllipsoidDistance, IdenticalSameMeridianAndAntipodes) {
    double m = -5;
    EXPECT_EQ(ellipsoid_distance(deg(46, 7), deg(46, 7), m), 0);
    EXPECT_EQ(m, 0);
    fai_sphere_distance(deg(46, 7), deg(46, 7), m);
    EXPECT_EQ(m, 0);

    // Same meridian, both directions: the meridian arc 45..46 N is 111,141.5 m.
    ASSERT_EQ(ellipsoid_distance(deg(45, 7), deg(46, 7), m), 0);
    EXPECT_NEAR(m, 111141.548, 0.01);
    ASSERT_EQ(ellipsoid_distance(deg(46, -7), deg(45, -7), m), 0);
    EXPECT_NEAR(m, 111141.548, 0.01);

    // Both on the equator: cos^2(alpha) is 0 there.
    ASSERT_EQ(ellipsoid_distance(deg(0, 0), deg(0, 1), m), 0);
    EXPECT_NEAR(m, 111319.491, 0.01);

    // One pole reached with different longitudes is one point.
    ASSERT_EQ(ellipsoid_distance(deg(90, 0), deg(90, 120), m), 0);
    EXPECT_NEAR(m, 0, 1e-6);

    m = 123;
    EXPECT_EQ(ellipsoid_distance(deg(0, 0), deg(0, 180), m), -1);
    EXPECT_EQ(ellipsoid_distance(deg(10, 20), deg(-10, -160), m), -1);
    EXPECT_EQ(m, 123);  // left unwritten
    EXPECT_EQ(ellipsoid_distance_m(deg(10, 20), deg(-10, -160)), 0.0);
}

TEST(FaiSphereDistance, GreatCircle) {
    double m = 0;
    fai_sphere_distance(deg(0, 0), deg(0, 1), m);
    EXPECT_NEAR(m, 6371000.0 * kDeg, 1e-6);
    fai_sphere_distance(deg(0, 0), deg(0, 180), m);
    EXPECT_NEAR(m, 6371000.0 * 3.141592653589793, 1e-3);
    // Nearly equal positions: the cosine rounds to 1 or just above, never NaN.
    fai_sphere_distance(deg(47.1, 8.2), deg(47.1, 8.2 + 1e-12), m);
    EXPECT_TRUE(std::isfinite(m));
}

// Random pairs from 1 m to 1000 km, checked against GeodSolve -i.
TEST(EllipsoidDistance, AgreesWithGeodSolve) {
    if (!tool_present("GeodSolve")) GTEST_SKIP() << "GeodSolve (geographiclib-tools) not installed";
    std::mt19937_64 rng(4711);
    std::uniform_real_distribution<double> lat(-85, 85), lon(-180, 180), az(0, 360), ex(0, 6);
    struct Pair { double la1, lo1, la2, lo2; };
    std::vector<Pair> pairs;
    std::ostringstream in;
    in.precision(15);
    for (int i = 0; i < 400; ++i) {
        Pair p{lat(rng), lon(rng), 0, 0};
        const double d = std::pow(10.0, ex(rng)) / 6371000.0;  // radians on a sphere
        const double a = az(rng) * kDeg;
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
        worst = std::max(worst, std::fabs(m - s12));
    }
    RecordProperty("worst_m", std::to_string(worst));
}
