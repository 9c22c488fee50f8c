// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

#include <GeographicLib/Geodesic.hpp>

#include "airspace/ctr.h"
#include "airspace/openair.h"
#include "tests/airspace/outside.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

struct Inverse {
    double azimuth = 0;  // degrees from the first point to the second
    double metres = 0;
};

// Geodesic inverse problems on WGS84 by GeodSolve, one per pair of points.
std::vector<Inverse> geod_inverse(const std::vector<std::pair<CtrPointDeg, CtrPointDeg>>& pairs) {
    test::TempDir dir;
    {
        FILE* f = std::fopen((dir / "in.txt").c_str(), "w");
        for (const auto& [a, b] : pairs) std::fprintf(f, "%.12f %.12f %.12f %.12f\n", a.lat, a.lon, b.lat, b.lon);
        std::fclose(f);
    }
    int rc;
    std::istringstream out(test::run_capture("GeodSolve -i -p 6 < " + (dir / "in.txt").string(), rc));
    EXPECT_EQ(rc, 0);
    std::vector<Inverse> res;
    Inverse v;
    double azi2;
    while (out >> v.azimuth >> azi2 >> v.metres) res.push_back(v);
    EXPECT_EQ(res.size(), pairs.size());
    return res;
}

// The point `metres` from `from` on `azimuth` (GeodSolve's direct problem).
CtrPointDeg geod_direct(CtrPointDeg from, double azimuth, double metres) {
    char cmd[200];
    std::snprintf(cmd, sizeof cmd, "echo '%.12f %.12f %.12f %.6f' | GeodSolve -p 9", from.lat, from.lon, azimuth,
                  metres);
    int rc;
    std::istringstream out(test::run_capture(cmd, rc));
    CtrPointDeg p;
    out >> p.lat >> p.lon;
    return p;
}

CtrRecord record_of(std::initializer_list<CtrSegment> segs) {
    CtrRecord r;
    r.name = "test";
    r.segments = segs;
    return r;
}

CtrSegment circle(double lat, double lon, int32_t radius) {
    CtrSegment s;
    s.kind = kCtrCircle;
    s.latitude = lat;
    s.longitude = lon;
    s.radius = radius;
    return s;
}

// A DA arc: from one bearing to another round `centre`, '+' clockwise.
CtrSegment arc_by_angles(CtrPointDeg centre, double radius, double from, double to, char direction) {
    CtrSegment s;
    s.kind = kCtrArcAngles;
    s.latitude = centre.lat;
    s.longitude = centre.lon;
    s.radius = static_cast<int32_t>(radius);
    s.startBearing = from;
    s.endBearing = to;
    s.direction = direction;
    return s;
}

TEST(CtrOutline, CirclePointCountAndNames) {
    struct Case { int32_t radius; double err; size_t points; };
    const Case cases[] = {
        {10000, 10, 71},  // 70 pieces
        {100, 10, 9},     // never fewer than 8 pieces
        {10000, 0.2, 223},  // CtrSegError below 1 m counts as 1 m
        {9261, 50, 31},
    };
    for (const Case& c : cases) {
        const std::vector<Waypoint> w = ctr_outline_points(record_of({circle(47, 8, c.radius)}), 0, c.err, 1234);
        ASSERT_EQ(w.size(), c.points) << c.radius << " m / " << c.err;
        EXPECT_EQ(w.front().latitude, w.back().latitude);
        EXPECT_EQ(w.front().longitude, w.back().longitude);
        EXPECT_EQ(w.front().time, 1234u);
        EXPECT_TRUE(w.front().comment.empty());
    }
    const std::vector<Waypoint> w = ctr_outline_points(record_of({circle(47, 8, 10000)}), 27, 10);
    EXPECT_EQ(w[0].id, "CBBAAA");
    EXPECT_EQ(w[27].id, "CBBABB");
    EXPECT_EQ(w[70].id, "CBBACS");
    // East first, then counter-clockwise.
    EXPECT_GT(w[0].longitude, degrees_to_semicircles(8.1));
    EXPECT_GT(w[1].latitude, w[0].latitude);
    EXPECT_TRUE(ctr_outline_points(CtrRecord{}, 0, 10).empty());
}

// Every outline point lies on the curve, and no chord strays further than
// CtrSegError from it: chord c on radius r leaves a gap of c^2 / 8r.
void expect_on_arc(const std::vector<CtrPointDeg>& pts, CtrPointDeg centre, double radius, double err) {
    std::vector<std::pair<CtrPointDeg, CtrPointDeg>> pairs;
    for (const CtrPointDeg& p : pts) pairs.push_back({centre, p});
    for (size_t k = 1; k < pts.size(); ++k) pairs.push_back({pts[k - 1], pts[k]});
    const std::vector<Inverse> inv = geod_inverse(pairs);
    ASSERT_EQ(inv.size(), pairs.size());
    for (size_t k = 0; k < pts.size(); ++k) EXPECT_NEAR(inv[k].metres, radius, 0.01) << "point " << k;
    for (size_t k = pts.size(); k < inv.size(); ++k) {
        const double c = inv[k].metres;
        // The circle rule rounds its piece count, so a chord may go 1 % over.
        EXPECT_LE(c * c / (8 * radius), err * 1.02) << "chord " << k - pts.size();
    }
}

TEST(CtrOutline, CircleLiesOnItsRadius) {
    if (!test::have_program("GeodSolve")) GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
    struct Case { double lat, lon; int32_t radius; double err; };
    const Case cases[] = {{47, 8, 10000, 10}, {-33.85, -70.5, 9261, 5}, {64.1, -21.9, 30000, 20}, {0.5, 179.98, 5000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat);
        const std::vector<CtrPointDeg> pts = ctr_outline(record_of({circle(c.lat, c.lon, c.radius)}), c.err);
        expect_on_arc(pts, {c.lat, c.lon}, c.radius, c.err);
    }
}

TEST(CtrOutline, ArcsByAnglesAndByPoints) {
    if (!test::have_program("GeodSolve")) GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
    const CtrPointDeg centre{47, 8};
    const double r = 10000, err = 10;

    // DA: the end points lie on the bearings; clockwise from 350 to 20 is a
    // short arc across north, counter-clockwise the long way round.
    for (char dir : {'+', '-'}) {
        const std::vector<CtrPointDeg> pts = ctr_outline(record_of({arc_by_angles(centre, r, 350, 20, dir)}), err);
        SCOPED_TRACE(dir);
        expect_on_arc(pts, centre, r, err);
        const std::vector<Inverse> ends = geod_inverse({{centre, pts.front()}, {centre, pts.back()}});
        EXPECT_NEAR(std::remainder(ends[0].azimuth - 350, 360), 0, 0.01);
        EXPECT_NEAR(ends[1].azimuth, 20, 0.01);
        // 30 degrees or 330 degrees of sweep: trunc(sweep / sqrt(8 err / r)) + 1 pieces.
        EXPECT_EQ(pts.size(), dir == '+' ? 7u : 66u);
    }

    // DB: from a point due north to one due east; the given points are kept.
    const CtrPointDeg north = geod_direct(centre, 0, r), east = geod_direct(centre, 90, r);
    for (char dir : {'+', '-'}) {
        CtrSegment s;
        s.kind = kCtrArcPoints;
        s.latitude = centre.lat;
        s.longitude = centre.lon;
        s.lat1 = north.lat;
        s.lon1 = north.lon;
        s.lat2 = east.lat;
        s.lon2 = east.lon;
        s.direction = dir;
        const std::vector<CtrPointDeg> pts = ctr_outline(record_of({s}), err);
        SCOPED_TRACE(dir);
        expect_on_arc(pts, centre, r, err);
        EXPECT_EQ(pts.front().lat, north.lat);
        EXPECT_EQ(pts.back().lon, east.lon);
        std::vector<std::pair<CtrPointDeg, CtrPointDeg>> fromCentre;
        for (const CtrPointDeg& p : pts) fromCentre.push_back({centre, p});
        for (const Inverse& v : geod_inverse(fromCentre)) {
            const double az = std::fmod(v.azimuth + 360, 360);
            if (dir == '+') EXPECT_TRUE(az > -0.01 && az < 90.01) << az;
            else EXPECT_TRUE(az < 0.01 || az > 89.99) << az;
        }
    }
}

// Any radius from 0.1 NM to 5000 NM, near the poles and across the
// antimeridian: every point is on the radius within a centimetre by
// GeodSolve's inverse problem.
TEST(CtrOutline, CirclesOfAnyRadiusAnywhere) {
    // The limit of a radius is the quarter meridian.
    double quarter = 0;
    GeographicLib::Geodesic::WGS84().Inverse(0, 0, 90, 0, quarter);
    EXPECT_NEAR(kCtrMaxRadius, quarter, 0.001);
    if (!test::have_program("GeodSolve")) GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
    const CtrPointDeg centres[] = {{47, 8}, {89.95, 10}, {-89.5, -120}, {0.5, 179.98}, {-40, -179.999}, {0, 0}};
    const int32_t radii[] = {185, 9261, 185218, 1852185, 9260925};  // 0.1, 5, 100, 1000, 5000 NM
    for (const CtrPointDeg& c : centres) {
        for (int32_t r : radii) {
            SCOPED_TRACE(std::to_string(c.lat) + " " + std::to_string(c.lon) + " r " + std::to_string(r));
            const double err = r > 1000000 ? 500 : 10;
            const std::vector<CtrPointDeg> pts = ctr_outline(record_of({circle(c.lat, c.lon, r)}), err);
            ASSERT_GE(pts.size(), 9u);
            for (const CtrPointDeg& p : pts) ASSERT_TRUE(p.lon >= -180 && p.lon <= 180 && std::fabs(p.lat) <= 90);
            expect_on_arc(pts, c, r, err);
        }
    }
}

// Large arcs keep their direction (bearings from the centre move one way
// only) and their end points.
TEST(CtrOutline, LargeArcsKeepDirectionAndEnds) {
    if (!test::have_program("GeodSolve")) GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
    const CtrPointDeg centre{-60, 179.5};
    const double r = 5556555, err = 200;  // 3000 NM
    for (char dir : {'+', '-'}) {
        SCOPED_TRACE(dir);
        const CtrSegment s = arc_by_angles(centre, r, 300, 60, dir);
        const std::vector<CtrPointDeg> pts = ctr_outline(record_of({s}), err);
        expect_on_arc(pts, centre, r, err);
        std::vector<std::pair<CtrPointDeg, CtrPointDeg>> fromCentre;
        for (const CtrPointDeg& p : pts) fromCentre.push_back({centre, p});
        const std::vector<Inverse> inv = geod_inverse(fromCentre);
        ASSERT_EQ(inv.size(), pts.size());
        EXPECT_NEAR(std::remainder(inv.front().azimuth - 300, 360), 0, 1e-6);
        EXPECT_NEAR(std::remainder(inv.back().azimuth - 60, 360), 0, 1e-6);
        double turned = 0;
        for (size_t k = 1; k < inv.size(); ++k) {
            const double d = std::remainder(inv[k].azimuth - inv[k - 1].azimuth, 360);
            EXPECT_TRUE(dir == '+' ? d > 0 : d < 0) << "point " << k << " turns " << d;
            turned += d;
        }
        EXPECT_NEAR(turned, dir == '+' ? 120 : -240, 1e-6);

        // The same arc by its end points: the given points stay as they are.
        CtrSegment b = s;
        b.kind = kCtrArcPoints;
        b.lat1 = pts.front().lat;
        b.lon1 = pts.front().lon;
        b.lat2 = pts.back().lat;
        b.lon2 = pts.back().lon;
        const std::vector<CtrPointDeg> byPoints = ctr_outline(record_of({b}), err);
        ASSERT_EQ(byPoints.size(), pts.size());
        EXPECT_EQ(byPoints.front().lat, b.lat1);
        EXPECT_EQ(byPoints.front().lon, b.lon1);
        EXPECT_EQ(byPoints.back().lat, b.lat2);
        EXPECT_EQ(byPoints.back().lon, b.lon2);
        for (size_t k = 0; k < pts.size(); ++k) {
            EXPECT_NEAR(byPoints[k].lat, pts[k].lat, 1e-7) << k;
            EXPECT_NEAR(std::remainder(byPoints[k].lon - pts[k].lon, 360), 0, 1e-7) << k;
        }
    }
}

TEST(CtrOutline, PointsCloserThanTenMetresAreDropped) {
    CtrSegment a, b, c;
    a.latitude = 47;
    a.longitude = 8;
    b.latitude = 47.00005;  // 5.6 m north
    b.longitude = 8;
    c.latitude = 47.0001;   // 11 m north of a
    c.longitude = 8;
    EXPECT_EQ(ctr_outline(record_of({a, b, c}), 10).size(), 2u);
    EXPECT_EQ(ctr_outline(record_of({a, c, a}), 10).size(), 3u) << "closing a polygon is kept";
}

TEST(CtrOutline, RealFilesStayWithinTheirSegments) {
    const std::filesystem::path dir = test::shared_airspace();
    if (dir.empty()) GTEST_SKIP() << "shared/airspace is absent";
    OpenAirResult r;
    ASSERT_EQ(parse_openair(test::read_file(dir / "large-national.txt"), r), 0);
    for (const CtrRecord& rec : r.records) {
        // The box of every position the segments name, widened by the
        // largest radius (and the distance from an arc's centre to its ends).
        double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180, reach = 0;
        auto take = [&](double lat, double lon) {
            minLat = std::min(minLat, lat);
            maxLat = std::max(maxLat, lat);
            minLon = std::min(minLon, lon);
            maxLon = std::max(maxLon, lon);
        };
        for (const CtrSegment& s : rec.segments) {
            take(s.latitude, s.longitude);
            if (s.kind == kCtrArcPoints) {
                take(s.lat1, s.lon1);
                take(s.lat2, s.lon2);
                reach = std::max({reach, std::hypot(s.lat1 - s.latitude, s.lon1 - s.longitude),
                                  std::hypot(s.lat2 - s.latitude, s.lon2 - s.longitude)});
            }
            reach = std::max(reach, s.radius / 111000.0);
        }
        const double lonReach = reach / std::cos(std::max(std::fabs(minLat), std::fabs(maxLat)) * std::numbers::pi / 180);
        const std::vector<CtrPointDeg> pts = ctr_outline(rec, 10);
        ASSERT_FALSE(pts.empty()) << rec.name;
        for (const CtrPointDeg& p : pts) {
            ASSERT_TRUE(std::isfinite(p.lat) && std::isfinite(p.lon)) << rec.name;
            EXPECT_TRUE(p.lat >= minLat - reach * 1.01 && p.lat <= maxLat + reach * 1.01) << rec.name << " " << p.lat;
            EXPECT_TRUE(p.lon >= minLon - lonReach * 1.01 && p.lon <= maxLon + lonReach * 1.01) << rec.name << " " << p.lon;
        }
    }
}

}  // namespace
}  // namespace kestrum
