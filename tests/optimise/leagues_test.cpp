// SPDX-License-Identifier: GPL-3.0-or-later
// League rules: the exact search under every closing, side and distance
// rule the league tables use, against every choice of fixes with ellipsoid
// distances, on tracks of a hundred-odd fixes (generated shapes and
// excerpts of real flights); and the league figures built from the routes.
#include "analysis/leagues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/geodesy.h"
#include "analysis/xc_search.h"
#include "tests/optimise/track_maker.h"
#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

using Rule = XcSearch::LoopRule;
using Shape = Rule::Shape;

struct Brute {
    int n = 0;
    std::vector<TrackPoint> pts;
    std::vector<double> d, g;  // g(i, k): least d(a, b) over a <= i, b >= k
    explicit Brute(const std::vector<TrackPoint>& p) : n(int(p.size())), pts(p) {
        d.assign(size_t(n) * n, 0);
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                d[size_t(a) * n + b] = d[size_t(b) * n + a] = ellipsoid_distance_m(geo_of(p[a]), geo_of(p[b]));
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

    // Best distance less penalty, read straight from the rule's words.
    double best(const Rule& r) const {
        auto closes = [&](double gap, double dist) { return gap <= std::max(r.closeFixed, r.closeRelative * dist); };
        auto score = [&](double gap, double dist) { return dist - (gap > r.penaltyFree ? gap : 0); };
        double top = 0;
        for (int i = 0; i < n; ++i)
            for (int k = i + 1; k < n; ++k) {
                if (r.shape == Shape::OutReturnTwo) {
                    const double dist = 2 * D(i, k);
                    if (dist >= r.minDistance && closes(G(i, k), dist)) top = std::max(top, score(G(i, k), dist));
                    continue;
                }
                for (int j = i + 1; j < k; ++j) {
                    if (r.shape == Shape::OutReturnMiddle) {
                        double a[3], b[3];
                        ecef_of(geo_of(pts[i]), a);
                        ecef_of(geo_of(pts[k]), b);
                        const double m[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
                        const double dist = 2 * ellipsoid_distance_m(geo_of(pts[j]), geodetic_of(m));
                        if (dist >= r.minDistance && closes(D(i, k), dist)) top = std::max(top, score(D(i, k), dist));
                        continue;
                    }
                    const double s[3] = {D(i, j), D(j, k), D(k, i)};
                    const double p = s[0] + s[1] + s[2];
                    if (p < r.minDistance) continue;
                    if (r.minSide > 0 && *std::min_element(s, s + 3) < r.minSide * p) continue;
                    if (r.maxSide > 0 && *std::max_element(s, s + 3) > r.maxSide * p) continue;
                    if (closes(G(i, k), p)) top = std::max(top, score(G(i, k), p));
                }
            }
        return top;
    }
};

std::vector<TrackPoint> excerpt(const char* name, int first, int step, int count) {
    IgcParsed parsed;
    if (shared_dir().empty() || igc_parse(read_file(shared_dir() / "flights" / name), parsed) <= 0) return {};
    std::vector<TrackPoint> pts;
    for (int i = first; i < int(parsed.points.size()) && int(pts.size()) < count; i += step)
        pts.push_back(parsed.points[size_t(i)]);
    return pts;
}

}  // namespace

// Every rule shape the tables use, with its closing allowances and limits,
// against the brute force; the reported route re-measured gives the score.
TEST(LeagueRules, SearchFindsTheBruteForceOptimum) {
    const Rule rules[] = {
        {Shape::Triangle, 0, 0, 3000, 0.05, false, 3000, 0},          // FFVL flat
        {Shape::Triangle, 0.28, 0, 3000, 0.05, false, 3000, 0},       // FFVL FAI
        {Shape::Triangle, 0, 0, 0, 0.2, false, 0, 0},                 // XContest free triangle
        {Shape::Triangle, 0.28, 0, 0, 0.05, false, 0, 0},             // XContest closed FAI
        {Shape::Triangle, 0, 0, 800, 0, false, 800, 0},               // FAI
        {Shape::Triangle, 0.15, 0.45, 800, 0, false, 0, 5000},        // XC League flat, 5 km
        {Shape::Triangle, 0.28, 0, 800, 0, false, 0, 15000},          // XC League FAI, 15 km
        {Shape::OutReturnTwo, 0, 0, 800, 0, false, 0, 15000},         // XC League out-and-return
        {Shape::OutReturnTwo, 0, 0, 800, 0, false, 800, 0},           // FAI-OAR2
        {Shape::OutReturnMiddle, 0, 0, 800, 0, false, 800, 0},        // FAI-OAR
    };
    struct Case {
        const char* name;
        std::vector<TrackPoint> pts;
    };
    std::vector<Case> cases = {
        {"closed loop", loop_track(120, 3, 12'000.0, 300.0)},
        {"open loop", polyline_track({{0, 0}, {9'000, 500}, {4'000, 7'000}, {1'500, 1'200}}, 250.0)},
        {"out and back", polyline_track({{0, 0}, {11'000, 2'000}, {300, 400}}, 200.0)},
        {"random walk", random_walk(110, 9, 400.0)},
    };
    for (const auto& [name, first, step] : {std::tuple{"tri.igc", 0, 40}, std::tuple{"fai.igc", 9000, 20}})
        if (std::vector<TrackPoint> p = excerpt(name, first, step, 120); !p.empty()) cases.push_back({name, p});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Brute b(c.pts);
        XcSearch xs(c.pts);
        std::vector<double> wants;
        for (const Rule& r : rules) {
            SCOPED_TRACE(int(r.shape) * 100 + int(r.minSide * 100));
            const XcSearch::LoopResult got = xs.loop(r);
            const double want = b.best(r);
            wants.push_back(want);
            ASSERT_EQ(got.found, want > 0);
            if (!got.found) continue;
            EXPECT_NEAR(got.score, want, 1e-6);
            EXPECT_NEAR(got.score, got.distance - (got.gap > r.penaltyFree ? got.gap : 0), 1e-6);
            // A floor at the optimum leaves nothing; just below it, the same.
            EXPECT_FALSE(xs.loop(r, want).found);
            EXPECT_NEAR(xs.loop(r, want - 1).score, want, 1e-6);
        }
        // Every rule of a shape in one search: alone in its group, each
        // finds its optimum and its group receives it times the weight;
        // all in one group, the group's best is the largest of those.
        for (const Shape shape : {Shape::Triangle, Shape::OutReturnTwo, Shape::OutReturnMiddle}) {
            SCOPED_TRACE(int(shape));
            std::vector<XcSearch::LoopTask> tasks;
            std::vector<double> want;
            for (size_t r = 0; r < std::size(rules); ++r) {
                if (rules[r].shape != shape) continue;
                XcSearch::LoopTask t;
                t.rule = rules[r];
                t.weight = 1 + 0.1 * double(tasks.size());
                t.group = int32_t(tasks.size());
                tasks.push_back(t);
                want.push_back(wants[r]);
            }
            std::vector<double> groups(tasks.size(), 0.0);
            ASSERT_TRUE(xs.loops(tasks, groups));
            double top = 0;
            for (size_t t = 0; t < tasks.size(); ++t) {
                ASSERT_EQ(tasks[t].result.found, want[t] > 0) << t;
                if (want[t] > 0) {
                    EXPECT_NEAR(tasks[t].result.score, want[t], 1e-6) << t;
                }
                EXPECT_NEAR(groups[t], want[t] * tasks[t].weight, 1e-6) << t;
                top = std::max(top, want[t] * tasks[t].weight);
            }
            for (XcSearch::LoopTask& t : tasks) {
                t.group = 0;
                t.result = {};
            }
            std::vector<double> one(1, 0.0);
            ASSERT_TRUE(xs.loops(tasks, one));
            EXPECT_NEAR(one[0], top, 1e-6);
        }
    }
}

// The figures as the leagues publish them: legs rounded to 10 m, the
// distance and score to the league's decimals, the multiplier of the kind
// kept, and the route's points in time order; a track too short for any
// route (one fix) scores nothing without failing.
TEST(LeagueRules, ReportedFiguresFollowTheLeague) {
    const std::vector<TrackPoint> loop = loop_track(400, 5, 30'000.0, 200.0);
    std::vector<LeagueScore> scores;
    ASSERT_TRUE(score_leagues(loop, scores));
    ASSERT_EQ(scores.size(), leagues().size());
    for (const LeagueScore& s : scores) {
        SCOPED_TRACE(s.league->name);
        ASSERT_NE(s.kind, nullptr);
        const double f = std::pow(10.0, s.league->finalDecimals);
        EXPECT_NEAR(s.score, std::round((s.distanceKm - s.penaltyKm) * s.kind->multiplier * f) / f, 1e-9);
        EXPECT_NEAR(s.distanceKm * f, std::round(s.distanceKm * f), 1e-6);
        for (size_t i = 1; i < s.turnpoints.size(); ++i)
            EXPECT_LE(s.turnpoints[i - 1].index, s.turnpoints[i].index);
    }
    // A closed 30 km triangle: a triangle wins in every league with one.
    for (const char* name : {"FFVL", "XContest", "FAI", "XCLeague"}) {
        const auto it = std::find_if(scores.begin(), scores.end(),
                                     [&](const LeagueScore& s) { return std::string(s.league->name) == name; });
        ASSERT_NE(it, scores.end());
        EXPECT_EQ(it->kind->route, RouteKind::Triangle) << name;
        EXPECT_GT(it->distanceKm, 50) << name;
    }
    EXPECT_EQ(find_league("xcontest"), find_league(kDefaultLeague));
    EXPECT_EQ(find_league("OLC"), nullptr);

    const std::vector<TrackPoint> one = {point_at(0, 0, 0)};
    ASSERT_TRUE(score_leagues(one, scores));
    for (const LeagueScore& s : scores) EXPECT_EQ(s.score, 0) << s.league->name;
}
