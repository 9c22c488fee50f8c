// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/rotate.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrum;

namespace {
GeoPos deg(double lat, double lon) { return {lat * kDegreesToRadians, lon * kDegreesToRadians}; }
}  // namespace

TEST(RotateTrack, StartToOriginEndEastAndSphereDistancesKept) {
    struct Case { GeoPos start, end; };
    const Case cases[] = {
        {deg(46, 7), deg(47, 8)},      // north-east
        {deg(-33, 150), deg(-34, 149)},  // south-west
        {deg(10, 170), deg(12, -175)},   // across the antimeridian
        {deg(0, 0), deg(0, 0.5)},        // already standard
        {deg(60, 10), deg(60, 100)},     // far: points end up beyond 90 degrees east
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.lat << ' ' << c.start.lon);
        const RotationConstants k = rotation_constants(c.start, c.end);
        const GeoPos s = rotate_position(k, c.start), e = rotate_position(k, c.end);
        EXPECT_NEAR(s.lat, 0, 1e-12);
        EXPECT_NEAR(s.lon, 0, 1e-12);
        EXPECT_NEAR(e.lat, 0, 1e-12);
        EXPECT_GT(e.lon, 0);
        // Any other point keeps its sphere distances to start and end.
        const GeoPos p{(c.start.lat + c.end.lat) / 2 + 0.01, (c.start.lon + c.end.lon) / 2 - 0.02};
        const GeoPos q = rotate_position(k, p);
        for (const auto& [a, b] : {std::pair{c.start, s}, std::pair{c.end, e}}) {
            double before = 0, after = 0;
            fai_sphere_distance(a, p, before);
            fai_sphere_distance(b, q, after);
            EXPECT_NEAR(before, after, 1e-3);
        }
    }
}

TEST(RotateTrack, PointsKeepOtherFieldsAndNoNaN) {
    std::vector<TrackPoint> pts(3);
    for (size_t i = 0; i < pts.size(); ++i) {
        pts[i].latitude = degrees_to_semicircles(46 + 0.1 * static_cast<double>(i));
        pts[i].longitude = degrees_to_semicircles(7);
        pts[i].gpsHeight = 1234 + static_cast<int32_t>(i);
        pts[i].time.seconds = 77 + static_cast<uint32_t>(i);
    }
    // End on the start: no direction, but no NaN either (positions stay finite).
    const RotationConstants same = rotation_constants(deg(46, 7), deg(46, 7));
    EXPECT_TRUE(std::isfinite(same.c) && std::isfinite(same.s));

    rotate_points(pts, rotation_constants(geo_of(pts[0]), geo_of(pts[2])));
    EXPECT_EQ(pts[0].latitude, 0);
    EXPECT_EQ(pts[0].longitude, 0);
    EXPECT_EQ(pts[2].latitude, 0);
    EXPECT_NEAR(semicircles_to_degrees(pts[2].longitude), 0.2, 1e-6);
    EXPECT_NEAR(semicircles_to_degrees(pts[1].longitude), 0.1, 1e-6);
    EXPECT_EQ(pts[1].gpsHeight, 1235);
    EXPECT_EQ(pts[2].time.seconds, 79u);
}
