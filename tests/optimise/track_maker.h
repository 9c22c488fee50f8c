// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small generated tracks for the optimisation tests, laid out in metres east
// and north of a point in the Alps, one fix per second, and an exhaustive
// search with ellipsoid distances to check the optimiser against.
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "analysis/geodesy.h"
#include "core/records.h"

namespace kestrum::test {

inline TrackPoint point_at(double east, double north, uint32_t t) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double lat0 = 46.5 * kPi / 180, lon0 = 7.5 * kPi / 180, r = 6371000.0;
    const double lat = lat0 + north / r;
    const double lon = lon0 + east / (r * std::cos(lat0));
    TrackPoint p;
    p.time.seconds = 1'000'000'000u + t;
    p.latitude = int32_t(std::lround(lat * 2147483648.0 / kPi));
    p.longitude = int32_t(std::lround(lon * 2147483648.0 / kPi));
    return p;
}

inline std::vector<TrackPoint> random_walk(int n, unsigned seed, double step) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<TrackPoint> pts;
    double e = 0, nn = 0;
    for (int i = 0; i < n; ++i) {
        pts.push_back(point_at(e, nn, uint32_t(i)));
        e += step * u(rng);
        nn += step * u(rng);
    }
    return pts;
}

// Points on a 500 m lattice of 5 x 5 nodes, often repeated: many equal scores.
inline std::vector<TrackPoint> grid_track(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cell(0, 4);
    std::vector<TrackPoint> pts;
    for (int i = 0; i < n; ++i) pts.push_back(point_at(500.0 * cell(rng), 500.0 * cell(rng), uint32_t(i)));
    return pts;
}

// Points every `spacing` metres along straight legs between the vertices.
inline std::vector<TrackPoint> polyline_track(const std::vector<std::pair<double, double>>& v, double spacing) {
    std::vector<TrackPoint> pts;
    uint32_t t = 0;
    for (size_t s = 0; s + 1 < v.size(); ++s) {
        const double dx = v[s + 1].first - v[s].first, dy = v[s + 1].second - v[s].second;
        const int steps = std::max(1, int(std::hypot(dx, dy) / spacing));
        for (int k = 0; k < steps; ++k)
            pts.push_back(point_at(v[s].first + dx * k / steps, v[s].second + dy * k / steps, t++));
    }
    pts.push_back(point_at(v.back().first, v.back().second, t));
    return pts;
}

// A near-equilateral triangle of side `size` flown from its first corner and
// back, with every point moved by up to `noise` metres.
inline std::vector<TrackPoint> loop_track(int n, unsigned seed, double size, double noise) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-noise, noise);
    const double cx[4] = {0, size, size * 0.45, 0}, cy[4] = {0, size * 0.1, size * 0.85, 0};
    std::vector<TrackPoint> pts;
    for (int i = 0; i < n; ++i) {
        const double f = 3.0 * i / (n - 1);
        const int s = std::min(2, int(f));
        const double w = f - s;
        pts.push_back(point_at(cx[s] + (cx[s + 1] - cx[s]) * w + u(rng),
                               cy[s] + (cy[s + 1] - cy[s]) * w + u(rng), uint32_t(i)));
    }
    return pts;
}

inline std::vector<TrackPoint> line_track(int n, double spacing) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < n; ++i) pts.push_back(point_at(spacing * i, 0, uint32_t(i)));
    return pts;
}

struct Exhaustive {
    double path[4] = {};  // 2..5 points
    double outReturn = 0, flat = 0, fai = 0;
};

// Every choice of points in time order, ellipsoid distances.
inline Exhaustive exhaustive(const std::vector<TrackPoint>& pts, double gap) {
    const int n = int(pts.size());
    std::vector<double> d(size_t(n) * size_t(n));
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) d[size_t(a) * n + b] = ellipsoid_distance_m(geo_of(pts[a]), geo_of(pts[b]));
    auto D = [&](int a, int b) { return d[size_t(a) * n + b]; };
    Exhaustive e;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            e.path[0] = std::max(e.path[0], D(a, b));
            for (int c = b + 1; c < n; ++c) {
                e.path[1] = std::max(e.path[1], D(a, b) + D(b, c));
                if (D(a, c) <= gap) e.outReturn = std::max(e.outReturn, 2 * D(a, b) - D(a, c));
                for (int dd = c + 1; dd < n; ++dd) {
                    e.path[2] = std::max(e.path[2], D(a, b) + D(b, c) + D(c, dd));
                    for (int f = dd + 1; f < n; ++f)
                        e.path[3] = std::max(e.path[3], D(a, b) + D(b, c) + D(c, dd) + D(dd, f));
                }
            }
        }
    // Triangles: start <= turnpoint 1 < 2 < 3 <= finish.
    for (int t1 = 0; t1 < n; ++t1)
        for (int t2 = t1 + 1; t2 < n; ++t2)
            for (int t3 = t2 + 1; t3 < n; ++t3) {
                const double s1 = D(t1, t2), s2 = D(t2, t3), s3 = D(t3, t1), p = s1 + s2 + s3;
                for (int a = 0; a <= t1; ++a)
                    for (int f = t3; f < n; ++f) {
                        const double g = D(a, f);
                        if (g >= gap) continue;
                        e.flat = std::max(e.flat, p - g);
                        if (std::min({s1, s2, s3}) >= 0.28 * p) e.fai = std::max(e.fai, p - g);
                    }
            }
    return e;
}

}  // namespace kestrum::test
