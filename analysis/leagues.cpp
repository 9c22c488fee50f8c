// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/leagues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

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

using RuleKey = std::tuple<int, double, double, double, double, double, double>;
RuleKey key_of(const XcSearch::LoopRule& r) {
    return {int(r.shape), r.minSide, r.maxSide, r.closeFixed, r.closeRelative, r.penaltyFree, r.minDistance};
}

// One track's searches, shared by the leagues: the same rule is searched
// once (FAI and FAI-Cylinders), and a search above a floor answers every
// later question with a floor at least as high.
struct Searcher {
    std::span<const TrackPoint> points;
    XcSearch xs;
    std::stop_token stop;
    bool halted = false;
    bool pathsDone = false;
    int32_t path[4][5] = {};
    std::map<RuleKey, std::pair<double, XcSearch::LoopResult>> loops;

    explicit Searcher(std::span<const TrackPoint> p) : points(p), xs(p) {}

    // The best five-fix path; false when stopped or the track is too short.
    bool free_distance(const int32_t*& idx) {
        if (!pathsDone) {
            if (xs.size() < 5) return false;
            if (!xs.paths(5, path, stop)) {
                halted = true;
                return false;
            }
            pathsDone = true;
        }
        idx = path[3];
        return true;
    }

    XcSearch::LoopResult loop(const XcSearch::LoopRule& rule, double floor, const XcSearch::Progress& progress) {
        const auto it = loops.find(key_of(rule));
        if (it != loops.end() && it->second.first <= floor) {
            XcSearch::LoopResult r = it->second.second;
            if (r.found && r.score <= floor) r.found = false;
            return r;
        }
        XcSearch::LoopResult r = xs.loop(rule, floor, stop, progress);
        if (r.halted) {
            halted = true;
            return r;
        }
        loops[key_of(rule)] = {floor, r};
        return r;
    }
};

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

// One league: every kind, the larger multipliers first so that their best
// bounds the searches of the smaller ones.
bool score_league(Searcher& sr, const League& league, LeagueScore& out, const ScoreProgress& progress,
                  double from, double to) {
    out = LeagueScore{};
    out.league = &league;
    std::vector<const ScoringKind*> kinds;
    for (const ScoringKind& k : league.kinds) kinds.push_back(&k);
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const ScoringKind* a, const ScoringKind* b) { return a->multiplier > b->multiplier; });
    double best = 0;  // unrounded points (km x multiplier) of the kept route
    for (size_t n = 0; n < kinds.size(); ++n) {
        const ScoringKind& k = *kinds[n];
        const double f0 = from + (to - from) * double(n) / double(kinds.size());
        const double f1 = from + (to - from) * double(n + 1) / double(kinds.size());
        // After cylinders a route's figure changes, so a kind cannot be
        // bounded by another's result there.
        const double floor = k.cylinderKm > 0 ? 0 : best * 1000 / k.multiplier;
        LeagueScore s;
        s.league = &league;
        s.kind = &k;
        double points = 0;
        if (k.route == R::FreeDistance) {
            const int32_t* idx = nullptr;
            if (!sr.free_distance(idx)) {
                if (sr.halted) return false;
                continue;
            }
            double m = 0;
            for (int p = 0; p < 4; ++p) m += sr.xs.distance(idx[p], idx[p + 1]);
            if (m < k.minDistanceKm * 1000 || m <= floor) continue;
            fill_score(s, sr.points, idx, 0, nullptr);
            points = k.cylinderKm > 0 ? s.score : m / 1000 * k.multiplier;
        } else {
            const XcSearch::LoopResult r = sr.loop(loop_rule(k), floor, [&](double done) {
                if (progress) progress(f0 + (f1 - f0) * done);
            });
            if (sr.halted) return false;
            if (!r.found) continue;
            GeoPos mid;
            if (k.route == R::OutReturnOne) mid = sr.xs.middle(r.index[0], r.index[2]);
            fill_score(s, sr.points, r.index, r.gap, &mid);
            points = k.cylinderKm > 0 ? s.score : r.score / 1000 * k.multiplier;
        }
        if (points > best) {
            best = points;
            out = s;
        }
        if (progress) progress(f1);
    }
    return true;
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
    const size_t count = which.empty() ? std::size(kLeagues) : which.size();
    Searcher sr(points);
    sr.stop = stop;
    std::vector<LeagueScore> scores(count);
    for (size_t n = 0; n < count; ++n) {
        const League& league = which.empty() ? kLeagues[n] : *which[n];
        if (!score_league(sr, league, scores[n], progress, double(n) / double(count), double(n + 1) / double(count)))
            return false;
    }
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
