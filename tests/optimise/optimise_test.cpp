// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/optimise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>

#include "analysis/geodesy.h"
#include "tests/optimise/track_maker.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// Naive searches over the plane matrix, in the loop order that decides ties
// (i, then k, then j; a later equal score wins).
PlaneCandidate naive_out_return(const PlaneTable& t, int32_t gap) {
    PlaneCandidate c;
    c.score = -999999999;
    for (int32_t i = 0; i + 2 < t.m(); ++i)
        for (int32_t k = i + 2; k < t.m(); ++k) {
            if (t.d(i, k) >= gap) continue;
            for (int32_t j = i + 1; j < k; ++j) {
                const int64_t s = 2 * int64_t(t.d(i, j)) - t.d(i, k);
                if (s >= c.score) c = {{i, j, k}, s};
            }
        }
    return c;
}

PlaneCandidate naive_out_return_sum(const PlaneTable& t, int32_t limit) {
    PlaneCandidate c;
    for (int32_t i = 0; i + 2 < t.m(); ++i)
        for (int32_t k = i + 2; k < t.m(); ++k) {
            if (t.d(i, k) >= limit) continue;
            for (int32_t j = i + 1; j < k; ++j) {
                const int64_t s = int64_t(t.d(i, j)) + t.d(j, k);
                if (s >= c.score) c = {{i, j, k}, s};
            }
        }
    return c;
}

PlaneTriangles naive_triangles(const PlaneTable& t, ClosingRule rule, int32_t limit) {
    PlaneTriangles r;
    for (int32_t i = 0; i + 2 < t.m(); ++i)
        for (int32_t k = i + 2; k < t.m(); ++k)
            for (int32_t j = i + 1; j < k; ++j) {
                const int32_t a = t.d(i, j), b = t.d(j, k), c = t.d(i, k), g = t.g(i, k);
                const int32_t p = a + b + c;
                const bool closed = rule == ClosingRule::GapBelowLimit ? g < limit : p > 5 * g;
                if (!closed) continue;
                const PlaneCandidate cand{{t.gap_start(i, k), i, j, k, t.gap_finish(i, k)}, p - g};
                if (cand.score >= r.flat.score) r.flat = cand;
                if (std::min({a, b, c}) >= 7 * p / 25 && cand.score >= r.fai.score) r.fai = cand;
            }
    return r;
}

int64_t naive_path(const PlaneTable& t, int32_t n) {
    int64_t best = -1;
    // Each level passes its vertex down instead of keeping them in an array,
    // which GCC 12 at -O3 could not prove stays within bounds.
    auto rec = [&](auto&& self, int32_t depth, int32_t from, int32_t prev, int64_t sum) -> void {
        if (depth == n) { best = std::max(best, sum); return; }
        for (int32_t v = from; v < t.m(); ++v)
            self(self, depth + 1, v + 1, v, depth ? sum + t.d(prev, v) : 0);
    };
    rec(rec, 0, 0, -1, 0);
    return best;
}

// Corners (0, 0), (10, 0), (5, 4.2) km, fixes every 500 m, and 40 fixes
// circling within 30 m of each of the last two corners.
std::vector<TrackPoint> narrow_triangle() {
    std::vector<TrackPoint> pts;
    auto leg = [&](double x0, double y0, double x1, double y1) {
        for (int s = 0; s < 20; ++s)
            pts.push_back(point_at(x0 + (x1 - x0) * s / 20, y0 + (y1 - y0) * s / 20, uint32_t(pts.size())));
    };
    auto circle = [&](double x, double y) {
        for (int s = 0; s < 40; ++s)
            pts.push_back(point_at(x + 30 * std::cos(s * 0.5), y + 30 * std::sin(s * 0.5), uint32_t(pts.size())));
    };
    leg(0, 0, 10'000, 0);
    circle(10'000, 0);
    leg(10'000, 0, 5'000, 4'200);
    circle(5'000, 4'200);
    leg(5'000, 4'200, 0, 0);
    pts.push_back(point_at(0, 0, uint32_t(pts.size())));
    return pts;
}

void expect_same(const PlaneCandidate& got, const PlaneCandidate& want, int32_t count) {
    EXPECT_EQ(got.score, want.score);
    if (want.score < 0) return;
    for (int32_t p = 0; p < count; ++p) EXPECT_EQ(got.index[p], want.index[p]) << "point " << p;
}

}  // namespace

TEST(Optimise, SelectsAtMost2000PointsKeepingFirstAndLast) {
    for (int32_t n : {1, 5, 1999, 2000, 2001, 2999, 65924}) {
        SCOPED_TRACE(n);
        const std::vector<int32_t> sel = select_points(n);
        ASSERT_EQ(int32_t(sel.size()), std::min(n, kOptimiseMaxPoints));
        EXPECT_EQ(sel.front(), 0);
        EXPECT_EQ(sel.back(), n - 1);
        EXPECT_TRUE(std::adjacent_find(sel.begin(), sel.end(), std::greater_equal<>()) == sel.end());
        if (n <= kOptimiseMaxPoints) {
            EXPECT_EQ(sel[size_t(n / 2)], n / 2);
        }
    }
    PlaneTable t;
    const std::vector<TrackPoint> pts = random_walk(2001, 7, 30.0);
    ASSERT_EQ(t.build(pts, false), 0);
    EXPECT_EQ(t.m(), 2000);
    EXPECT_EQ(t.full_index(1999), 2000);
}

// The fast searches (row and column maxima, per-column bests, pruning by
// bounds) give exactly what walking every combination gives, ties included.
// The grid track puts points on a coarse lattice so many scores are equal.
TEST(Optimise, PlaneSearchesEqualNaiveLoops) {
    struct Case { const char* name; std::vector<TrackPoint> pts; int32_t gap; };
    const Case cases[] = {
        {"grid", grid_track(60, 11), 800},
        {"loop", loop_track(120, 5, 25'000.0, 600.0), 800},
        {"small-walk", random_walk(50, 12, 2000.0), 3000},
        // Its best FAI triangle has a side of 28.3 %, just above the limit;
        // the pilot circles at two corners, so those blocks are compact.
        {"narrow", narrow_triangle(), 800},
        {"walk", random_walk(300, 3, 400.0), 1500},
        {"walk-wide-gap", random_walk(180, 9, 900.0), 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaneTable t;
        ASSERT_EQ(t.build(c.pts, true), 0);
        t.fill_gap_matrices();
        for (int32_t i = 0; i + 1 < t.m(); i += 7)
            for (int32_t k = i + 1; k < t.m(); k += 5) {
                int32_t least = INT32_MAX;
                for (int32_t a = 0; a <= i; ++a)
                    for (int32_t b = k; b < t.m(); ++b) least = std::min(least, t.d(a, b));
                ASSERT_EQ(t.g(i, k), least) << i << "," << k;
                ASSERT_EQ(t.d(t.gap_start(i, k), t.gap_finish(i, k)), least);
            }
        for (int32_t n = 2; n <= 5 && t.m() <= 60; ++n)  // the naive walk is O(m^n)
            EXPECT_EQ(plane_best_path(t, n).score, naive_path(t, n)) << n;
        expect_same(plane_best_out_return(t, c.gap), naive_out_return(t, c.gap), 3);
        expect_same(plane_best_out_return_sum(t, 400), naive_out_return_sum(t, 400), 3);
        for (ClosingRule rule : {ClosingRule::GapBelowLimit, ClosingRule::GapBelowFifth}) {
            const PlaneTriangles got = plane_best_triangles(t, rule, c.gap);
            const PlaneTriangles want = naive_triangles(t, rule, c.gap);
            expect_same(got.flat, want.flat, 5);
            expect_same(got.fai, want.fai, 5);
        }
    }
}

// On small tracks the whole optimisation (plane search, then +-2 on the
// ellipsoid) finds what an exhaustive search with ellipsoid distances finds.
TEST(Optimise, SmallTracksEqualExhaustiveEllipsoidSearch) {
    struct Case { const char* name; std::vector<TrackPoint> pts; };
    const Case cases[] = {
        {"loop", loop_track(22, 2, 30'000.0, 1500.0)},
        {"walk", random_walk(20, 4, 3000.0)},
        {"fai-loop", loop_track(24, 6, 12'000.0, 300.0)},
    };
    const int32_t gap = 800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptimisationResult r;
        ASSERT_EQ(optimise_track(c.pts, {gap, false}, r), 0);
        const Exhaustive e = exhaustive(c.pts, gap);
        for (int32_t n = 2; n <= 5; ++n) EXPECT_NEAR(r.path[n - 2].total, e.path[n - 2], 1e-6) << n;
        EXPECT_NEAR(r.outReturn.total, e.outReturn, 1e-6);
        EXPECT_NEAR(r.flat.total, e.flat, 1e-6);
        EXPECT_NEAR(r.fai.total, e.fai, 1e-6);
        // The stored legs add up and the indices run forward in time.
        const PathResult& five = r.path[3];
        EXPECT_NEAR(five.leg[0] + five.leg[1] + five.leg[2] + five.leg[3], five.total, 1e-6);
        EXPECT_TRUE(std::is_sorted(std::begin(r.flat.index), std::end(r.flat.index)));
        EXPECT_NEAR(r.flat.side[0] + r.flat.side[1] + r.flat.side[2] - r.flat.gap, r.flat.total, 1e-6);
    }
}

TEST(Optimise, LoopsOffOrNeverClosedLeaveLoopGroupsZero) {
    struct Case { const char* name; std::vector<TrackPoint> pts; OptimiseSettings s; };
    const Case cases[] = {
        {"gap 0", loop_track(40, 1, 20'000.0, 200.0), {0, false}},
        {"NOLOOPOPT", loop_track(40, 1, 20'000.0, 200.0), {800, true}},
        {"straight line", line_track(40, 500.0), {800, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptimisationResult r;
        ASSERT_EQ(optimise_track(c.pts, c.s, r), 0);
        EXPECT_GT(r.path[0].total, 0);
        EXPECT_GT(r.path[3].total, r.path[0].total * 0.99);
        EXPECT_EQ(r.outReturn.total, 0);
        EXPECT_EQ(r.flat.total, 0);
        EXPECT_EQ(r.fai.total, 0);
    }
}

// Three corners where one side is 25 % of the perimeter: a flat triangle but
// no FAI triangle.
TEST(Optimise, NarrowTriangleIsFlatButNeverFai) {
    const std::vector<TrackPoint> pts =
        polyline_track({{0, 0}, {10'000, 0}, {5'000, 1'500}, {0, 100}}, 500.0);
    OptimisationResult r;
    ASSERT_EQ(optimise_track(pts, {800, false}, r), 0);
    const double p = r.flat.side[0] + r.flat.side[1] + r.flat.side[2];
    EXPECT_GT(p, 19'000);
    EXPECT_LT(std::min({r.flat.side[0], r.flat.side[1], r.flat.side[2]}), 0.28 * p);
    if (r.fai.total > 0) {
        const double q = r.fai.side[0] + r.fai.side[1] + r.fai.side[2];
        EXPECT_GE(std::min({r.fai.side[0], r.fai.side[1], r.fai.side[2]}), 0.28 * q);
        EXPECT_LT(r.fai.total, r.flat.total);
    }
}

TEST(Optimise, HaltDuringTrianglesKeepsEarlierGroupsAndCompletes) {
    const std::vector<TrackPoint> pts = loop_track(300, 8, 30'000.0, 400.0);
    OptimisationResult full;
    ASSERT_EQ(optimise_track(pts, {800, false}, full), 0);
    ASSERT_GT(full.flat.total, 0);

    std::stop_source halt;
    std::vector<std::string> texts;
    OptimisationResult r;
    ASSERT_EQ(optimise_track(pts, {800, false}, r, halt.get_token(), [&](const std::string& s) {
        texts.push_back(s);
        if (s == "Computing triangle distance") halt.request_stop();
    }), 0);
    EXPECT_TRUE(r.halted);
    for (int32_t n = 0; n < 4; ++n) EXPECT_EQ(r.path[n].total, full.path[n].total);
    EXPECT_EQ(r.outReturn.total, full.outReturn.total);
    EXPECT_EQ(r.flat.total, 0);
    EXPECT_EQ(r.fai.total, 0);

    const std::vector<std::string> phases = {
        "Computing distance matrix", "Computing greatest distance (2 points)",
        "Computing greatest distance (3 points)", "Computing greatest distance (4 points)",
        "Computing greatest distance (5 points)", "Computing out-and-return distance",
        "Computing triangle distance"};
    ASSERT_EQ(texts.size(), phases.size() + 1);
    EXPECT_TRUE(std::equal(phases.begin(), phases.end(), texts.begin()));
    EXPECT_TRUE(std::regex_match(texts.back(), std::regex(R"(Computing completed \(\d+\.\d{3} secs\))")))
        << texts.back();
}
