// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a flight scores in each cross-country league: the leagues' rule sets
// as tables (route kinds, multipliers, closing rules, side limits, least
// distances, cylinders, rounding) and the best score under each, found by
// the exact searches of analysis/xc_search.h on every fix.
//
// Route kinds:
//   free distance    start, 3 turnpoints, finish (5 fixes in time order);
//   triangle         t1 < t2 < t3, the perimeter; it closes when the least
//                    distance between a fix up to t1 and a fix from t3 on
//                    (the closing gap) is at most max(fixed, relative x
//                    perimeter); a gap above the free allowance is taken
//                    off the perimeter;
//   out-and-return over 2 turnpoints   t1 < t2, twice d(t1, t2), closing as
//                    a triangle between [0, t1] and [t2, end];
//   out-and-return over 1 turnpoint    start < turnpoint < finish, twice the
//                    distance from the turnpoint to the middle of start and
//                    finish, d(start, finish) being the closing gap.
// Score = (distance - penalty) x multiplier, 0 below the kind's least
// distance. Every leg is rounded to 0.01 km, the distance and the score to
// the league's final decimals. Cylinders (FAI-Cylinders): the turnpoints of
// the best route on the fixes move `cylinderKm` outwards (away from the
// middle of their neighbours; start and finish away from the next and
// previous turnpoint) and every leg counts its length less two radii.
//
// The route kept is the best by the unrounded ellipsoid score; the figures
// reported are rounded as the league rounds them.
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/geodesy.h"
#include "core/records.h"

namespace kestrum {

enum class RouteKind { FreeDistance, Triangle, OutReturnTwo, OutReturnOne };

struct ScoringKind {
    const char* name;          // as the league names it
    const char* code;          // "od", "tri", "fai", "oar"
    RouteKind route;
    double multiplier;
    double minSide = 0;        // share of the perimeter each side reaches (0: none)
    double maxSide = 0;        // share of the perimeter no side exceeds (0: none)
    double closeFixedKm = 0;   // closing gap always accepted
    double closeRelative = 0;  // closing gap accepted up to this share of the distance
    double closeFreeKm = 0;    // closing gap that costs nothing
    double minDistanceKm = 0;  // shorter routes score 0
    double cylinderKm = 0;     // turnpoint cylinder radius (0: turnpoints on the track)
};

struct League {
    const char* name;          // as igc-xc-score names its rule sets
    int finalDecimals;         // km decimals of distance and score
    std::span<const ScoringKind> kinds;
};

std::span<const League> leagues();
// By name, letter case ignored; null when unknown.
const League* find_league(std::string_view name);
// The league the status line shows when the user chose none.
constexpr const char* kDefaultLeague = "XContest";

struct RoutePoint {
    int32_t index = -1;        // the fix it is or derives from
    GeoPos pos;                // where it lies (a cylinder centre or a middle may lie off the track)
    bool onTrack = true;
};

struct LeagueScore {
    const League* league = nullptr;
    const ScoringKind* kind = nullptr;  // null: no route counts
    double distanceKm = 0;
    double penaltyKm = 0;
    double score = 0;
    std::vector<RoutePoint> turnpoints;  // in flying order
    std::vector<RoutePoint> closing;     // the closing pair, when the kind has one
};

// Share of the work done (0..1), called now and then; may be empty.
using ScoreProgress = std::function<void(double)>;

// Scores the track in each league of `which` (all when empty). Returns false
// when stopped (`out` then holds nothing).
bool score_leagues(std::span<const TrackPoint> points, std::vector<LeagueScore>& out,
                   std::span<const League* const> which = {}, std::stop_token stop = {},
                   const ScoreProgress& progress = {});

// "XContest: FAI Triangle 123.45 km x 1.4 = 172.83 points"; "XContest: no
// scoring route" when nothing counts.
std::string league_score_text(const LeagueScore& s);

// {"leagues": [{"league": ..., "kind": ..., "distance_km": ..., "multiplier":
// ..., "score": ..., "penalty_km": ..., "turnpoints": [{"time": "hh:mm:ss",
// "lat": ..., "lon": ...}, ...], "closing": [...]}, ...]} on one line.
std::string league_scores_json(std::span<const TrackPoint> points, std::span<const LeagueScore> scores);

}  // namespace kestrum
