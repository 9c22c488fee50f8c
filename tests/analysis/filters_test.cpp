// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/geodesy.h"
#include "tests/analysis/b_records.h"
#include "tests/support/paths.h"

using namespace kestrum;

namespace {

// A straight flight to the north-east: one point every `dt` s, `metres`
// apart, climbing `dmPerPoint` decimetres each step.
std::vector<TrackPoint> straight(int n, uint32_t dt, double metres, int32_t dmPerPoint = 0) {
    std::vector<TrackPoint> pts;
    const double stepDeg = metres / 111195.0 / std::sqrt(2.0);
    for (int i = 0; i < n; ++i) {
        TrackPoint p;
        p.time.seconds = 1000000000u + static_cast<uint32_t>(i) * dt;
        p.latitude = degrees_to_semicircles(46.0 + i * stepDeg);
        p.longitude = degrees_to_semicircles(8.0 + i * stepDeg / std::cos(46.0 * kDegreesToRadians));
        p.gpsHeight = 10000 + i * dmPerPoint;
        pts.push_back(p);
    }
    return pts;
}

double metres(const TrackPoint& a, const TrackPoint& b) { return ellipsoid_distance_m(geo_of(a), geo_of(b)); }

}  // namespace

TEST(SpeedFilter, DropsJumpsFromTheStableStart) {
    // 10 m/s flight (limit 31 m/s) with a fix 50 km away at index 5 and 30.
    auto pts = straight(40, 10, 100);
    const auto original = pts;
    for (size_t k : {5u, 30u}) pts[k].latitude += degrees_to_semicircles(0.5);
    EXPECT_EQ(speed_filter(pts), 38);
    ASSERT_EQ(pts.size(), 38u);
    EXPECT_EQ(pts[5], original[6]);
    EXPECT_EQ(pts[29], original[31]);

    // 19 points are left alone, jump or not.
    auto small = straight(19, 10, 100);
    small[5].latitude += degrees_to_semicircles(0.5);
    const auto smallCopy = small;
    EXPECT_EQ(speed_filter(small), 19);
    EXPECT_EQ(small, smallCopy);
}

TEST(SpeedFilter, NoStableStartKeepsThePoints) {
    // Every pair at 400 m/s: the limit is 301 m/s and no pair is good.
    auto pts = straight(30, 1, 400);
    const auto copy = pts;
    EXPECT_EQ(speed_filter(pts), 0);
    EXPECT_EQ(pts, copy);

    FilterSettings s;
    auto dl = copy;
    const DownloadFilterResult r = run_download_filters(dl, s);
    EXPECT_EQ(dl, copy);
    EXPECT_TRUE(r.speedFilterFoundNoStart);
    EXPECT_EQ(r.removed, 0);
    EXPECT_NE(download_filter_message(r), "");
}

TEST(SpeedFilter, TimeGoingBackwardsIsNotAJump) {
    // A step back in time must not read as a 4e9-second interval or wrap
    // into a negative speed: the point stays, judged by |dt|.
    auto pts = straight(30, 10, 100);
    std::swap(pts[12].time, pts[13].time);
    EXPECT_EQ(speed_filter(pts), 30);
}

TEST(VarioFilter, Table) {
    struct Case { std::vector<std::pair<uint32_t, int32_t>> timeDm; int32_t limit; int32_t removed; };
    const Case cases[] = {
        {{{0, 0}, {10, 50}, {20, 100}}, 0, 0},            // off
        {{{0, 0}, {10, 50}, {10, 50}, {20, 100}}, 5, 1},  // same time always goes
        {{{0, 0}, {10, 490}, {20, 990}}, 5, 1},           // 4.9 m/s stays, 5.0 m/s goes
        {{{0, 0}, {10, 500}, {20, 0}}, 5, 1},             // 5 m/s spike dropped, next judged from point 0
        {{{100, 0}, {90, 2000}, {110, 100}}, 5, 1},       // backwards: 200 m in |-10| s
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        std::vector<TrackPoint> pts;
        for (auto [t, h] : c.timeDm) {
            TrackPoint p;
            p.time.seconds = t;
            p.gpsHeight = h;
            pts.push_back(p);
        }
        const size_t n = pts.size();
        EXPECT_EQ(vario_filter(pts, c.limit), c.removed);
        EXPECT_EQ(pts.size(), n - static_cast<size_t>(c.removed));
    }
}

TEST(TimestampFilter, CheckAndFilter) {
    std::vector<TrackPoint> pts(6);
    const uint32_t times[] = {10, 20, 15, 25, 18, 30};
    for (size_t i = 0; i < 6; ++i) pts[i].time.seconds = times[i];
    int32_t first = 0;
    EXPECT_EQ(timestamp_check(pts, first), 2);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(timestamp_filter(pts), 4);
    EXPECT_EQ(timestamp_check(pts, first), 0);
    EXPECT_EQ(first, -1);
}

TEST(TrackParts, GapsAndSegments) {
    std::vector<TrackPoint> pts(7);
    const uint32_t times[] = {1000, 1010, 2210, 3411, 3400, 3405, 3430};
    for (size_t i = 0; i < 7; ++i) pts[i].time.seconds = 1000000000u + times[i];
    pts[6].flags = kSegmentStart;
    // 1200 s exactly does not split, 1201 s does; the point back in time
    // (3400, 3405) are not compared; the segment flag starts a part.
    const auto parts = find_track_parts(pts, 1200);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].first, 0);
    EXPECT_EQ(parts[0].count, 3);
    EXPECT_EQ(parts[1].first, 3);
    EXPECT_EQ(parts[1].count, 3);
    EXPECT_EQ(parts[2].first, 6);
    // Part 1 ends earlier than it starts: duration 0, not a wrapped one.
    EXPECT_EQ(format_track_part(pts, parts[1]).substr(22), "0:00:00");
    EXPECT_EQ(format_track_part(pts, parts[0]), "08-09-21   02:03:20   0:20:10");

    keep_track_parts(pts, parts, {2, 0});
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[3].flags, kSegmentStart);

    EXPECT_EQ(find_track_parts({}, 1200).size(), 0u);
    std::vector<TrackPoint> many(300);
    for (size_t i = 0; i < many.size(); ++i) many[i].time.seconds = static_cast<uint32_t>(i) * 5000;
    EXPECT_EQ(find_track_parts(many, 1200).size(), 100u);
}

TEST(RollingWindows, SixtySecondsAndSegments) {
    // Two points 61 s apart: 60/61 of the distance per minute.
    auto two = straight(2, 61, 1000, 610);
    const double d = metres(two[0], two[1]);
    SpeedVario sv = speed_vario_60s(two, 1);
    EXPECT_NEAR(sv.kmh, d * 60 / 61 * 0.06, 1e-9);
    EXPECT_NEAR(sv.climb, 600 * 0.001666667, 1e-6);

    // 30 s of history only: the divisor stays 60 s.
    auto pts = straight(4, 10, 100, 10);
    sv = speed_vario_60s(pts, 3);
    EXPECT_NEAR(sv.kmh, (metres(pts[0], pts[1]) + metres(pts[1], pts[2]) + metres(pts[2], pts[3])) * 0.06,
                1e-9);
    // A segment start at point 2 ends the walk after pair (2,3); at point 3 there is none.
    pts[2].flags = kSegmentStart;
    EXPECT_NEAR(speed_vario_60s(pts, 3).kmh, metres(pts[2], pts[3]) * 0.06, 1e-9);
    EXPECT_NEAR(speed_over_window(pts, 3, 60), metres(pts[0], pts[3]) * 3.6 / 60, 0.01);
    pts[3].flags = kSegmentStart;
    EXPECT_EQ(speed_vario_60s(pts, 3).kmh, 0);
    EXPECT_EQ(speed_vario_60s(pts, 0).kmh, 0);

    // A 10-second window inside 1-second fixes at 20 m/s gives 72 km/h.
    auto fast = straight(30, 1, 20);
    EXPECT_NEAR(speed_window(fast, 25, 10), 72, 0.1);
    EXPECT_NEAR(vario_over_window(straight(30, 1, 20, 25), 25, 10, false), 2.5, 1e-9);
}

TEST(RollingWindows, CourseOverWindow) {
    struct Case { double dLat, dLon; int32_t degrees, grads; };
    const Case cases[] = {
        {0.01, 0, 0, 0}, {0, 0.01, 90, 100}, {-0.01, 0, 180, 200}, {0, -0.01, 270, 300},
        {0.01, 0.01 / std::cos(46 * kDegreesToRadians), 45, 50}, {0.00005, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dLat << ' ' << c.dLon);
        std::vector<TrackPoint> pts(2);
        pts[0].time.seconds = 100;
        pts[1].time.seconds = 110;
        pts[0].latitude = degrees_to_semicircles(46);
        pts[0].longitude = degrees_to_semicircles(8);
        pts[1].latitude = degrees_to_semicircles(46 + c.dLat);
        pts[1].longitude = degrees_to_semicircles(8 + c.dLon);
        const int32_t deg = course_over_window(pts, 1, 10, false);
        if (c.degrees == 45) {
            EXPECT_NEAR(deg, 45, 1);
        } else {
            EXPECT_EQ(deg, c.degrees);
            EXPECT_EQ(course_over_window(pts, 1, 10, true), c.grads);
        }
    }
}

TEST(RollingWindows, CourseColumnRepeatsWhenStill) {
    // East for 3 fixes, standing still (moves under 10 m in the window), then north.
    const double east[] = {0, 0.001, 0.002, 0.002, 0.002, 0.002, 0.002};
    const double north[] = {0, 0, 0, 0.00001, 0.00002, 0.001, 0.002};
    std::vector<TrackPoint> pts(7);
    for (size_t i = 0; i < pts.size(); ++i) {
        pts[i].time.seconds = 100 + 10 * static_cast<uint32_t>(i);
        pts[i].latitude = degrees_to_semicircles(46 + north[i]);
        pts[i].longitude = degrees_to_semicircles(8 + east[i]);
    }
    EXPECT_EQ(course_column(pts, 10, false), (std::vector<int32_t>{0, 90, 90, 90, 90, 0, 0}));
}

// The precomputed legs must give exactly what the walking functions give,
// on awkward generated tracks (equal times, steps back in time, segment
// starts, gaps) and on every real flight.
TEST(TrackLegs, SameAsWalkingBack) {
    std::vector<std::vector<TrackPoint>> tracks;
    std::mt19937 rng(7);
    auto gen = straight(3000, 1, 12, 3);
    for (size_t i = 1; i < gen.size(); ++i) {
        const uint32_t r = rng() % 100;
        uint32_t step = 1 + rng() % 4;
        if (r < 5) step = 0;
        if (r == 5) step = 400;
        gen[i].time.seconds = gen[i - 1].time.seconds + step;
        if (r == 6) gen[i].time.seconds -= 30;
        if (r == 7) gen[i].flags = kSegmentStart;
    }
    tracks.push_back(gen);
    for (const auto& f : test::shared_flights()) tracks.push_back(test::read_b_records(test::read_file(f)));

    for (size_t t = 0; t < tracks.size(); ++t) {
        const auto& pts = tracks[t];
        const int32_t stride = t == 0 ? 1 : 13;  // real flights: every 13th point is plenty
        for (bool seg : {true, false}) {
            const TrackLegs legs(pts, seg);
            for (int64_t w : {10, 60}) {
                int32_t cursor = -1;
                for (int32_t i = 0; i < static_cast<int32_t>(pts.size()); ++i) {
                    const TrackLegs::Window a = legs.window(i, w, cursor);
                    if (i % stride != 0) continue;
                    const TrackLegs::Window b = legs.window(i, w);
                    const double walk = seg ? speed_window(pts, i, static_cast<int32_t>(w))
                                            : speed_over_window(pts, i, static_cast<int32_t>(w));
                    ASSERT_NEAR(a.metres * 3.6 / static_cast<double>(w), walk, 1e-6) << i;
                    ASSERT_EQ(a.older, b.older);
                    ASSERT_EQ(a.metres, b.metres);
                    if (seg && w == 60) {
                        auto h = [&](int32_t k) { return static_cast<double>(pts[static_cast<size_t>(k)].gpsHeight); };
                        const SpeedVario sv = speed_vario_60s(pts, i);
                        ASSERT_NEAR((pts.empty() || i == 0 ? 0.0 : (h(i) - a.start(h)) * 0.001666667), sv.climb, 1e-9) << i;
                    }
                }
            }
        }
    }
}
