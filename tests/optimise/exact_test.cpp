// SPDX-License-Identifier: GPL-3.0-or-later
// The exact search (analysis/xc_search.h) against a brute-force search with
// ellipsoid distances (every triple for the loops, a dynamic programme over
// every fix for the paths), on tracks of a few hundred fixes: excerpts of real flights and generated shapes built to
// trouble a branch and bound (repeated fixes and ties, optima on the 28 %
// boundary, circling, straight lines, tracks that never close).
#include "analysis/xc_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/geodesy.h"
#include "analysis/olc.h"
#include "analysis/optimise.h"
#include "tests/optimise/track_maker.h"
#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

using Loop = XcSearch::Loop;

// Every pair measured once, the earlier fix first as the search does.
struct Brute {
    int n = 0;
    std::vector<double> d, g;  // g(i, k): least d(a, b) over a <= i, b >= k
    explicit Brute(const std::vector<TrackPoint>& pts) : n(int(pts.size())) {
        d.assign(size_t(n) * n, 0);
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                d[size_t(a) * n + b] = d[size_t(b) * n + a] = ellipsoid_distance_m(geo_of(pts[a]), geo_of(pts[b]));
        g.assign(size_t(n) * n, 0);
        for (int i = 0; i < n; ++i)
            for (int k = n - 1; k > i; --k) {
                double v = D(i, k);
                if (i > 0) v = std::min(v, G(i - 1, k));
                if (k + 1 < n) v = std::min(v, G(i, k + 1));
                g[size_t(i) * n + k] = v;
            }
    }
    double D(int a, int b) const { return d[size_t(a) * n + b]; }
    double G(int i, int k) const { return g[size_t(i) * n + k]; }

    // Greatest sum over `count` fixes in time order: a dynamic programme over
    // every fix, the best path ending at each fix.
    double path(int count) const {
        std::vector<double> f(size_t(n), 0.0);
        std::vector<double> next(size_t(n), 0.0);
        for (int legs = 1; legs < count; ++legs) {
            for (int j = 0; j < n; ++j) {
                next[size_t(j)] = -1;
                for (int i = legs - 1; i < j; ++i)
                    if (f[size_t(i)] >= 0) next[size_t(j)] = std::max(next[size_t(j)], f[size_t(i)] + D(i, j));
            }
            std::swap(f, next);
        }
        return *std::max_element(f.begin(), f.end());
    }

    // Loop order i, k, j, a later equal score winning: the tie rule.
    XcSearch::LoopResult loop(Loop kind, double limit) const {
        XcSearch::LoopResult r;
        for (int i = 0; i < n; ++i)
            for (int k = i + 2; k < n; ++k)
                for (int j = i + 1; j < k; ++j) {
                    double s;
                    if (kind == Loop::OutReturnDouble || kind == Loop::OutReturnSum) {
                        if (D(i, k) > limit) continue;
                        s = kind == Loop::OutReturnDouble ? 2 * D(i, j) - D(i, k) : D(i, j) + D(j, k);
                    } else {
                        const double p = D(i, j) + D(j, k) + D(i, k);
                        const bool fifth = kind == Loop::FlatFifth || kind == Loop::FaiFifth;
                        if (fifth ? G(i, k) > 0.2 * p : G(i, k) >= limit) continue;
                        if ((kind == Loop::FaiBelowLimit || kind == Loop::FaiFifth) &&
                            std::min({D(i, j), D(j, k), D(i, k)}) < 0.28 * p)
                            continue;
                        s = p - G(i, k);
                    }
                    if (s <= 0 || (r.found && s < r.score)) continue;
                    r.found = true;
                    r.score = s;
                    r.index[1] = i;
                    r.index[2] = j;
                    r.index[3] = k;
                }
        return r;
    }
};

std::vector<TrackPoint> flight_excerpt(const char* name, int first, int step, int count) {
    IgcParsed parsed;
    if (shared_dir().empty() || igc_parse(read_file(shared_dir() / "flights" / name), parsed) <= 0) return {};
    std::vector<TrackPoint> pts;
    for (int i = first; i < int(parsed.points.size()) && int(pts.size()) < count; i += step)
        pts.push_back(parsed.points[size_t(i)]);
    return pts;
}

// Every fix repeated two or three times, some runs flown back and forth:
// equal scores everywhere.
std::vector<TrackPoint> repeated_fixes() {
    std::vector<TrackPoint> base = loop_track(90, 21, 8'000.0, 250.0), pts;
    for (size_t i = 0; i < base.size(); ++i)
        for (size_t r = 0; r < 2 + i % 2; ++r) pts.push_back(base[i]);
    return pts;
}

// Fixes at one of three positions a few metres apart, picked at random.
std::vector<TrackPoint> jitter(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 2);
    const double x[3] = {0, 4, 1}, y[3] = {0, 1, 5};
    std::vector<TrackPoint> pts;
    for (int i = 0; i < n; ++i) {
        const int c = pick(rng);
        pts.push_back(point_at(x[c], y[c], uint32_t(i)));
    }
    return pts;
}

// Fixes on one circle, one per 7.2 degrees, flown round three times.
std::vector<TrackPoint> circles() {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < 150; ++i)
        pts.push_back(point_at(2000 * std::cos(i * 0.12566370614359174), 2000 * std::sin(i * 0.12566370614359174),
                               uint32_t(i)));
    return pts;
}

// Independent check of a reported triangle from the fixes.
void check_triangle(const std::vector<TrackPoint>& pts, const TriangleResult& t, bool fai, double limit,
                    bool fifth, bool least = true) {
    auto d = [&](int32_t a, int32_t b) {
        if (a > b) std::swap(a, b);
        return ellipsoid_distance_m(geo_of(pts[size_t(a)]), geo_of(pts[size_t(b)]));
    };
    const int32_t* x = t.index;
    ASSERT_TRUE(x[0] <= x[1] && x[1] < x[2] && x[2] < x[3] && x[3] <= x[4] && x[4] < int32_t(pts.size()));
    const double s[3] = {d(x[1], x[2]), d(x[2], x[3]), d(x[1], x[3])};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.side[i], s[i], 1e-6);
    const double p = s[0] + s[1] + s[2];
    EXPECT_NEAR(t.gap, d(x[0], x[4]), 1e-6);
    EXPECT_NEAR(t.total, p - t.gap, 1e-6);
    if (fifth) {
        EXPECT_LE(t.gap, 0.2 * p);
    } else {
        EXPECT_LT(t.gap, limit);
    }
    if (fai) {
        EXPECT_GE(std::min({s[0], s[1], s[2]}), 0.28 * p);
    }
    if (!least) return;
    // No start and finish about these turnpoints close better.
    for (int32_t a = 0; a <= x[1]; ++a)
        for (int32_t b = x[3]; b < int32_t(pts.size()); ++b) ASSERT_GE(d(a, b), t.gap);
}

}  // namespace

TEST(ExactSearch, EveryResultKindEqualsBruteForce) {
    struct Case { const char* name; std::vector<TrackPoint> pts; double gap; };
    std::vector<Case> cases = {
        {"loop", loop_track(300, 5, 25'000.0, 600.0), 800},
        {"fai-loop", loop_track(240, 6, 12'000.0, 300.0), 800},
        {"walk", random_walk(300, 3, 400.0), 1500},
        {"walk-wide-gap", random_walk(200, 9, 900.0), 5000},
        {"grid", grid_track(200, 11), 800},
        {"repeated", repeated_fixes(), 800},
        {"circles", circles(), 800},
        {"three-positions", jitter(250, 2), 800},
        {"line", line_track(200, 250.0), 800},
        {"meridian", polyline_track({{0, 0}, {0, 50'000}}, 250.0), 800},
        {"narrow-fai", polyline_track({{0, 0}, {10'000, 0}, {4'700, 3'300}, {0, 60}}, 120.0), 800},
    };
    for (const auto& [name, first, step] : {std::tuple{"marcourt.igc", 0, 1}, std::tuple{"tri.igc", 0, 15},
                                             std::tuple{"fai.igc", 9000, 1}, std::tuple{"zigzag.igc", 0, 60}}) {
        std::vector<TrackPoint> pts = flight_excerpt(name, first, step, 300);
        if (!pts.empty()) cases.push_back({name, std::move(pts), 800});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Brute b(c.pts);
        XcSearch xs(c.pts);
        int32_t idx[4][5] = {};
        ASSERT_TRUE(xs.paths(5, idx));
        for (int32_t count = 2; count <= 5; ++count) {
            SCOPED_TRACE(count);
            double total = 0;
            for (int32_t p = 0; p + 1 < count; ++p) {
                ASSERT_LT(idx[count - 2][p], idx[count - 2][p + 1]);
                total += b.D(idx[count - 2][p], idx[count - 2][p + 1]);
            }
            EXPECT_NEAR(total, b.path(count), 1e-6);
        }
        const struct { Loop kind; double limit; } loops[] = {
            {Loop::OutReturnDouble, c.gap}, {Loop::OutReturnSum, 400}, {Loop::FlatBelowLimit, c.gap},
            {Loop::FaiBelowLimit, c.gap},   {Loop::FlatFifth, 0},      {Loop::FaiFifth, 0},
        };
        for (const auto& l : loops) {
            SCOPED_TRACE(int(l.kind));
            const XcSearch::LoopResult got = xs.loop(l.kind, l.limit);
            const XcSearch::LoopResult want = b.loop(l.kind, l.limit);
            ASSERT_EQ(got.found, want.found);
            if (!want.found) continue;
            EXPECT_NEAR(got.score, want.score, 1e-6);
            const bool tri = l.kind != Loop::OutReturnDouble && l.kind != Loop::OutReturnSum;
            // Equal scores keep the same combination (start, finish, middle).
            for (int p = 0; p < 3; ++p) EXPECT_EQ(got.index[p + (tri ? 1 : 0)], want.index[p + 1]) << p;
            if (tri) {
                TriangleResult t;
                measure_triangle(c.pts, got.index, t);
                check_triangle(c.pts, t, l.kind == Loop::FaiBelowLimit || l.kind == Loop::FaiFifth, l.limit,
                               l.kind == Loop::FlatFifth || l.kind == Loop::FaiFifth);
            }
        }
    }
}

// The whole optimisation and the OLC search report what the searches find,
// and every reported triangle passes the independent check, with both the
// exact and the approximate method.
TEST(ExactSearch, ReportedTrianglesAreValid) {
    // Sides 279.3 m, 360.35 m, 360.35 m: the shortest is 27.93 % of the
    // perimeter, which whole-metre plane arithmetic accepts (25 x 279 + 24
    // >= 7 x 1000). The approximate method once reported it as FAI.
    const std::vector<TrackPoint> five = {point_at(0, 0, 0), point_at(279.3, 0, 1), point_at(139.65, 332.19, 2),
                                          point_at(20, 10, 3), point_at(0, 5, 4)};
    const std::vector<TrackPoint> loop = loop_track(400, 8, 30'000.0, 400.0);
    for (const auto* pts : {&five, &loop})
        for (bool exact : {true, false}) {
            SCOPED_TRACE(exact);
            OptimisationResult r;
            ASSERT_EQ(optimise_track(*pts, {800, false, exact}, r), 0);
            ASSERT_GT(r.flat.total, 0);
            check_triangle(*pts, r.flat, false, 800, false, exact);
            if (r.fai.total > 0) check_triangle(*pts, r.fai, true, 800, false, exact);
            if (exact && pts == &five) {
                // The 27.93 % triangle is flat only; the best FAI one uses the finish.
                EXPECT_NEAR(r.flat.side[0] + r.flat.side[1] + r.flat.side[2], 1000, 1.5);
                EXPECT_EQ(r.fai.index[3], 4);
            }
        }
    OlcResult o;
    ASSERT_EQ(olc_optimise(loop, o), 0);
    check_triangle(loop, o.flat, false, 0, true);
    check_triangle(loop, o.fai, true, 0, true);
    EXPECT_GE(o.flat.total, o.fai.total);
}

// Tracks where countless choices score the same, which the search must
// still end (ctest's time limit catches a hang): a logger left on a table,
// 6000 fixes jumping between three positions a few metres apart; and 1500
// fixes on a meridian, where every choice of intermediate points ties.
TEST(ExactSearch, TracksOfCountlessTiesEnd) {
    const std::pair<const char*, std::vector<TrackPoint>> tracks[] = {
        {"three positions", jitter(6000, 5)},
        {"meridian", polyline_track({{0, 0}, {0, 15'000}}, 10.0)},
    };
    for (const auto& [name, pts] : tracks) {
        SCOPED_TRACE(name);
        OptimisationResult r;
        ASSERT_EQ(optimise_track(pts, {800, false}, r), 0);
        EXPECT_GT(r.path[3].total, 0);
        if (r.flat.total > 0) check_triangle(pts, r.flat, false, 800, false, false);
        if (r.fai.total > 0) check_triangle(pts, r.fai, true, 800, false, false);
        OlcResult o;
        ASSERT_EQ(olc_optimise(pts, o), 0);
        EXPECT_TRUE(o.finished);
    }
}
