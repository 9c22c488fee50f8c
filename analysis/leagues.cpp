// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/leagues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "analysis/xc_search.h"

namespace kestrum {

namespace {

using R = RouteKind;

// The rule sets as igc-xc-score 1.8.0 publishes them (scoring-rules.config.js);
// lengths in km. Fields: name, code, route, multiplier, min side, max side,
// closing fixed, relative, free, least distance, cylinder radius.
constexpr ScoringKind kFfvl[] = {
    {"Distance 3 points", "od", R::FreeDistance, 1.0},
    {"Triangle plat", "tri", R::Triangle, 1.2, 0, 0, 3, 0.05, 3},
    {"Triangle FAI", "fai", R::Triangle, 1.4, 0.28, 0, 3, 0.05, 3},
};
constexpr ScoringKind kXContest[] = {
    {"Free Flight", "od", R::FreeDistance, 1.0},
    {"Free Triangle", "tri", R::Triangle, 1.2, 0, 0, 0, 0.2, 0},
    {"FAI Triangle", "fai", R::Triangle, 1.4, 0.28, 0, 0, 0.2, 0},
    {"Closed Free Triangle", "tri", R::Triangle, 1.4, 0, 0, 0, 0.05, 0},
    {"Closed FAI Triangle", "fai", R::Triangle, 1.6, 0.28, 0, 0, 0.05, 0},
};
constexpr ScoringKind kFai[] = {
    {"Free Distance around 3 TPs", "od", R::FreeDistance, 1.0},
    {"Free Triangle", "tri", R::Triangle, 1.2, 0, 0, 0.8, 0, 0.8},
    {"FAI Triangle", "fai", R::Triangle, 1.4, 0.28, 0, 0.8, 0, 0.8},
};
constexpr ScoringKind kFaiCylinders[] = {
    {"Free Distance around 3 TPs", "od", R::FreeDistance, 1.0, 0, 0, 0, 0, 0, 0, 0.4},
    {"Free Triangle", "tri", R::Triangle, 1.2, 0, 0, 0.8, 0, 0.8, 0, 0.4},
    {"FAI Triangle", "fai", R::Triangle, 1.4, 0.28, 0, 0.8, 0, 0.8, 0, 0.4},
};
constexpr ScoringKind kFaiOar[] = {
    {"Out-and-Return Distance", "oar", R::OutReturnOne, 1.0, 0, 0, 0.8, 0, 0.8},
};
constexpr ScoringKind kFaiOar2[] = {
    {"Out-and-Return Flight around 2 TPs", "oar", R::OutReturnTwo, 1.0, 0, 0, 0.8, 0, 0.8},
};
constexpr ScoringKind kXcLeague[] = {
    {"Out-and-Return Distance >=35km", "oar", R::OutReturnTwo, 2.0, 0, 0, 0.8, 0, 0, 35},
    {"Out-and-Return Distance >=15km", "oar", R::OutReturnTwo, 1.5, 0, 0, 0.8, 0, 0, 15},
    {"Out-and-Return Distance >=5km (Clubs)", "oar", R::OutReturnTwo, 1.2, 0, 0, 0.8, 0, 0, 5},
    {"Turnpoint Flight", "od", R::FreeDistance, 1.0, 0, 0, 0, 0, 0, 5},
    {"Flat Triangle >=35km", "tri", R::Triangle, 2.0, 0.15, 0.45, 0.8, 0, 0, 35},
    {"Flat Triangle >=15km", "tri", R::Triangle, 1.5, 0.15, 0.45, 0.8, 0, 0, 15},
    {"Flat Triangle >=5km (Clubs)", "tri", R::Triangle, 1.2, 0.15, 0.45, 0.8, 0, 0, 5},
    {"FAI Triangle >=25km", "tri", R::Triangle, 2.3, 0.28, 0, 0.8, 0, 0, 25},
    {"FAI Triangle >=15km", "tri", R::Triangle, 2.0, 0.28, 0, 0.8, 0, 0, 15},
    {"FAI Triangle >=5km (Clubs)", "tri", R::Triangle, 1.5, 0.28, 0, 0.8, 0, 0, 5},
};

const League kLeagues[] = {
    {"FFVL", 2, kFfvl},
    {"XContest", 2, kXContest},
    {"FAI", 1, kFai},
    {"FAI-Cylinders", 1, kFaiCylinders},
    {"FAI-OAR", 1, kFaiOar},
    {"FAI-OAR2", 1, kFaiOar2},
    {"XCLeague", 1, kXcLeague},
};

// Rounding to `decimals` km decimals, halves away from zero (a published
// score is a decimal number; the leagues' tools round the same way).
double round_to(double km, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(km * f) / f;
}
double leg_km(double metres) { return round_to(metres / 1000, 2); }

XcSearch::LoopRule loop_rule(const ScoringKind& k) {
    XcSearch::LoopRule r;
    r.shape = k.route == R::Triangle       ? XcSearch::LoopRule::Shape::Triangle
              : k.route == R::OutReturnTwo ? XcSearch::LoopRule::Shape::OutReturnTwo
                                           : XcSearch::LoopRule::Shape::OutReturnMiddle;
    r.minSide = k.minSide;
    r.maxSide = k.maxSide;
    r.closeFixed = k.closeFixedKm * 1000;
    r.closeRelative = k.closeRelative;
    r.penaltyFree = k.closeFreeKm * 1000;
    r.minDistance = k.minDistanceKm * 1000;
    return r;
}

RoutePoint fix_point(std::span<const TrackPoint> points, int32_t i) {
    return {i, geo_of(points[size_t(i)]), true};
}

// The point `metres` further from `origin` than `p`, along the ellipsoid
// surface at p (a 400 m step leaves the surface by about a centimetre, which
// the projection back removes).
GeoPos move_away(const GeoPos& p, const GeoPos& origin, double metres) {
    double a[3], o[3];
    ecef_of(p, a);
    ecef_of(origin, o);
    const double up[3] = {std::cos(p.lat) * std::cos(p.lon), std::cos(p.lat) * std::sin(p.lon), std::sin(p.lat)};
    double d[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]};
    const double along = d[0] * up[0] + d[1] * up[1] + d[2] * up[2];
    for (int c = 0; c < 3; ++c) d[c] -= along * up[c];
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len == 0) return p;
    for (int c = 0; c < 3; ++c) a[c] += metres * d[c] / len;
    return geodetic_of(a);
}

GeoPos middle_of(const GeoPos& a, const GeoPos& b) {
    double p[3], q[3];
    ecef_of(a, p);
    ecef_of(b, q);
    const double v[3] = {(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2};
    return geodetic_of(v);
}

double km_between(const RoutePoint& a, const RoutePoint& b) { return leg_km(ellipsoid_distance_m(a.pos, b.pos)); }

// Moves the turnpoints (and a free distance's start and finish) onto their
// cylinders' centres and counts every leg less two radii.
double apply_cylinders(LeagueScore& s) {
    const double r = s.kind->cylinderKm;
    std::vector<RoutePoint>& t = s.turnpoints;
    const bool open = s.kind->route == R::FreeDistance;
    const size_t first = open ? 1 : 0, last = open ? t.size() - 2 : t.size() - 1;
    std::vector<RoutePoint> moved = t;
    for (size_t i = first; i <= last; ++i) {
        const GeoPos& prev = t[i == 0 ? t.size() - 1 : i - 1].pos;
        const GeoPos& next = t[i + 1 == t.size() ? 0 : i + 1].pos;
        moved[i].pos = move_away(t[i].pos, middle_of(prev, next), r * 1000);
        moved[i].onTrack = false;
    }
    if (open) {
        moved.front().pos = move_away(t.front().pos, moved[1].pos, r * 1000);
        moved.back().pos = move_away(t.back().pos, moved[t.size() - 2].pos, r * 1000);
        moved.front().onTrack = moved.back().onTrack = false;
    }
    t = moved;
    double km = 0;
    const size_t legs = open ? t.size() - 1 : t.size();
    for (size_t i = 0; i < legs; ++i) km += km_between(t[i], t[(i + 1) % t.size()]) - 2 * r;
    return km;
}

// The league's figures for a route of the track.
void fill_score(LeagueScore& s, std::span<const TrackPoint> points, const int32_t* idx, double gapMetres,
                const GeoPos* middle) {
    const ScoringKind& k = *s.kind;
    const int dec = s.league->finalDecimals;
    double km = 0;
    s.turnpoints.clear();
    s.closing.clear();
    switch (k.route) {
        case R::FreeDistance:
            for (int p = 0; p < 5; ++p) s.turnpoints.push_back(fix_point(points, idx[p]));
            for (int p = 0; p < 4; ++p) km += km_between(s.turnpoints[size_t(p)], s.turnpoints[size_t(p + 1)]);
            break;
        case R::Triangle:
            for (int p = 1; p <= 3; ++p) s.turnpoints.push_back(fix_point(points, idx[p]));
            s.closing = {fix_point(points, idx[0]), fix_point(points, idx[4])};
            for (int p = 0; p < 3; ++p) km += km_between(s.turnpoints[size_t(p)], s.turnpoints[size_t((p + 1) % 3)]);
            break;
        case R::OutReturnTwo:
            s.turnpoints = {fix_point(points, idx[1]), fix_point(points, idx[2])};
            s.closing = {fix_point(points, idx[0]), fix_point(points, idx[3])};
            km = 2 * km_between(s.turnpoints[0], s.turnpoints[1]);
            break;
        case R::OutReturnOne:
            s.turnpoints = {fix_point(points, idx[1]), RoutePoint{idx[1], *middle, false}};
            s.closing = {fix_point(points, idx[0]), fix_point(points, idx[2])};
            km = 2 * km_between(s.turnpoints[0], s.turnpoints[1]);
            break;
    }
    s.penaltyKm = gapMetres / 1000 > k.closeFreeKm ? leg_km(gapMetres) : 0;
    if (k.cylinderKm > 0) km = apply_cylinders(s);
    s.distanceKm = round_to(km, dec);
    s.score = s.distanceKm >= k.minDistanceKm ? round_to((s.distanceKm - s.penaltyKm) * k.multiplier, dec) : 0;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string number(double v, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

std::string json_text(std::string_view s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

std::string json_point(std::span<const TrackPoint> points, const RoutePoint& p) {
    const uint32_t t = points[size_t(p.index)].time.seconds % 86400;
    char b[128];
    std::snprintf(b, sizeof b, "{\"time\": \"%02u:%02u:%02u\", \"lat\": %.6f, \"lon\": %.6f}", t / 3600, t / 60 % 60,
                  t % 60, p.pos.lat / kDegreesToRadians, p.pos.lon / kDegreesToRadians);
    return b;
}

std::string json_points(std::span<const TrackPoint> points, const std::vector<RoutePoint>& list) {
    std::string r = "[";
    for (size_t i = 0; i < list.size(); ++i) r += (i ? ", " : "") + json_point(points, list[i]);
    return r + "]";
}

}  // namespace

std::span<const League> leagues() { return kLeagues; }

const League* find_league(std::string_view name) {
    for (const League& l : kLeagues)
        if (lower(l.name) == lower(name)) return &l;
    return nullptr;
}

bool score_leagues(std::span<const TrackPoint> points, std::vector<LeagueScore>& out,
                   std::span<const League* const> which, std::stop_token stop, const ScoreProgress& progress) {
    out.clear();
    std::vector<const League*> list;
    if (which.empty())
        for (const League& l : kLeagues) list.push_back(&l);
    else
        list.assign(which.begin(), which.end());
    XcSearch xs(points);
    // Shares of the work, as measured on the shared flights: the free
    // distance about a quarter, the triangles most of the rest.
    const auto phase = [&](double from, double to) {
        return [&progress, from, to](double done) {
            if (progress) progress(from + (to - from) * done);
        };
    };

    // The free distance first: it is every league's floor for its closed
    // routes (a triangle must beat it after the multipliers to matter).
    bool anyFree = false;
    for (const League* l : list)
        for (const ScoringKind& k : l->kinds) anyFree = anyFree || k.route == R::FreeDistance;
    int32_t path[4][5] = {};
    const bool havePath = anyFree && xs.size() >= 5;
    XcSearch::PathOptions five;
    five.longestOnly = true;
    if (havePath && !xs.paths(5, path, stop, five)) return false;
    if (stop.stop_requested()) return false;
    phase(0, 0.25)(1);
    double freeMetres = 0;
    if (havePath)
        for (int p = 0; p < 4; ++p) freeMetres += xs.distance(path[3][p], path[3][p + 1]);

    // Every closed kind of every league is a task of one search per shape;
    // a league's kinds share its best (cylinder kinds each stand alone:
    // their figure after the cylinders cannot be compared before).
    std::vector<double> groupBest(list.size(), 0.0);
    for (size_t n = 0; n < list.size(); ++n)
        for (const ScoringKind& k : list[n]->kinds)
            if (k.route == R::FreeDistance && k.cylinderKm == 0 && havePath && freeMetres >= k.minDistanceKm * 1000)
                groupBest[n] = std::max(groupBest[n], freeMetres * k.multiplier);
    using Task = XcSearch::LoopTask;
    // Searches: triangles, out-and-returns over 2 turnpoints, over 1; then
    // the same for the cylinder kinds, which take the route of a kind with
    // the same rule when that one found its optimum.
    const RouteKind shapes[] = {R::Triangle, R::OutReturnTwo, R::OutReturnOne};
    std::vector<Task> tasks[6];
    std::vector<std::pair<size_t, size_t>> where[6];  // league, kind
    for (size_t n = 0; n < list.size(); ++n)
        for (size_t kn = 0; kn < list[n]->kinds.size(); ++kn) {
            const ScoringKind& k = list[n]->kinds[kn];
            for (int sh = 0; sh < 3; ++sh) {
                if (k.route != shapes[sh]) continue;
                Task t;
                t.rule = loop_rule(k);
                t.weight = k.multiplier;
                const int at = k.cylinderKm > 0 ? sh + 3 : sh;
                if (k.cylinderKm > 0) {
                    t.group = int32_t(groupBest.size());
                    groupBest.push_back(0);
                } else {
                    t.group = int32_t(n);
                }
                tasks[at].push_back(t);
                where[at].push_back({n, kn});
            }
        }
    const auto same = [](const XcSearch::LoopRule& a, const XcSearch::LoopRule& b) {
        return a.shape == b.shape && a.minSide == b.minSide && a.maxSide == b.maxSide && a.closeFixed == b.closeFixed &&
               a.closeRelative == b.closeRelative && a.closeBelow == b.closeBelow && a.penaltyFree == b.penaltyFree &&
               a.minDistance == b.minDistance;
    };
    const double share[7] = {0.25, 0.7, 0.8, 0.85, 0.95, 0.99, 1.0};
    for (int sh = 0; sh < 6; ++sh) {
        std::vector<Task> left;
        std::vector<size_t> leftAt;
        for (size_t t = 0; t < tasks[sh].size(); ++t) {
            bool known = false;
            if (sh >= 3)
                for (const Task& o : tasks[sh - 3])
                    if (!known && o.result.found && same(o.rule, tasks[sh][t].rule)) {
                        tasks[sh][t].result = o.result;
                        known = true;
                    }
            if (!known) {
                left.push_back(tasks[sh][t]);
                leftAt.push_back(t);
            }
        }
        // Two rounds: first each league's kind of the largest multiplier
        // (alone, its search sets the league's best soon), then the others
        // above that best. All at once, a kind of a smaller multiplier
        // would search long with its floor low.
        std::vector<double> top(groupBest.size(), 0.0);
        for (const Task& t : left) top[size_t(t.group)] = std::max(top[size_t(t.group)], t.weight);
        for (const bool lead : {true, false}) {
            std::vector<Task> round;
            std::vector<size_t> roundAt;
            for (size_t t = 0; t < left.size(); ++t)
                if ((left[t].weight == top[size_t(left[t].group)]) == lead) {
                    round.push_back(left[t]);
                    roundAt.push_back(t);
                }
            const double mid = share[sh] + (share[sh + 1] - share[sh]) * 0.6;
            if (!xs.loops(round, groupBest, stop, lead ? phase(share[sh], mid) : phase(mid, share[sh + 1])))
                return false;
            for (size_t t = 0; t < round.size(); ++t) tasks[sh][leftAt[roundAt[t]]].result = round[t].result;
        }
    }

    // Each league's best kind, the larger multipliers first on a tie.
    std::vector<LeagueScore> scores(list.size());
    for (size_t n = 0; n < list.size(); ++n) {
        const League& league = *list[n];
        LeagueScore& best = scores[n];
        best.league = &league;
        std::vector<size_t> kinds;
        for (size_t kn = 0; kn < league.kinds.size(); ++kn) kinds.push_back(kn);
        std::stable_sort(kinds.begin(), kinds.end(), [&](size_t a, size_t b) {
            return league.kinds[a].multiplier > league.kinds[b].multiplier;
        });
        double top = 0;  // unrounded points (km x multiplier) of the kept route
        for (const size_t kn : kinds) {
            const ScoringKind& k = league.kinds[kn];
            LeagueScore s;
            s.league = &league;
            s.kind = &k;
            double pts = 0;
            if (k.route == R::FreeDistance) {
                if (!havePath || freeMetres < k.minDistanceKm * 1000) continue;
                fill_score(s, points, path[3], 0, nullptr);
                pts = k.cylinderKm > 0 ? s.score : freeMetres / 1000 * k.multiplier;
            } else {
                const int sh = (k.route == R::Triangle ? 0 : k.route == R::OutReturnTwo ? 1 : 2) + (k.cylinderKm > 0 ? 3 : 0);
                const auto at = std::find(where[sh].begin(), where[sh].end(), std::pair{n, kn});
                const XcSearch::LoopResult& r = tasks[sh][size_t(at - where[sh].begin())].result;
                if (!r.found) continue;
                GeoPos mid;
                if (k.route == R::OutReturnOne) mid = xs.middle(r.index[0], r.index[2]);
                fill_score(s, points, r.index, r.gap, &mid);
                pts = k.cylinderKm > 0 ? s.score : r.score / 1000 * k.multiplier;
            }
            if (pts > top) {
                top = pts;
                best = s;
            }
        }
    }
    if (progress) progress(1);
    out = std::move(scores);
    return true;
}

std::string league_score_text(const LeagueScore& s) {
    const std::string name = s.league ? s.league->name : "";
    if (!s.kind) return name + ": no scoring route";
    const int dec = s.league->finalDecimals;
    std::string t = name + ": " + s.kind->name + " " + number(s.distanceKm, dec) + " km";
    if (s.penaltyKm > 0) t += " - " + number(s.penaltyKm, 2) + " km closing";
    return t + " x " + number(s.kind->multiplier, 1) + " = " + number(s.score, dec) + " points";
}

std::string league_scores_json(std::span<const TrackPoint> points, std::span<const LeagueScore> scores) {
    std::string j = "{\"leagues\": [";
    for (size_t n = 0; n < scores.size(); ++n) {
        const LeagueScore& s = scores[n];
        const int dec = s.league->finalDecimals;
        j += n ? ", " : "";
        j += "{\"league\": " + json_text(s.league->name);
        if (!s.kind) {
            j += ", \"kind\": null, \"distance_km\": 0, \"multiplier\": 0, \"score\": 0, \"turnpoints\": []}";
            continue;
        }
        j += ", \"kind\": " + json_text(s.kind->name) + ", \"code\": " + json_text(s.kind->code);
        j += ", \"distance_km\": " + number(s.distanceKm, dec) + ", \"multiplier\": " + number(s.kind->multiplier, 2);
        j += ", \"score\": " + number(s.score, dec) + ", \"penalty_km\": " + number(s.penaltyKm, 2);
        j += ", \"turnpoints\": " + json_points(points, s.turnpoints);
        if (!s.closing.empty()) j += ", \"closing\": " + json_points(points, s.closing);
        j += "}";
    }
    return j + "]}";
}

}  // namespace kestrum
