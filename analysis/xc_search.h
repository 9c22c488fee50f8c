// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Exact cross-country searches over every fix of a track log: the greatest
// distance over 2 to 5 points in time order, out-and-returns and flat or FAI
// triangles with a closing gap. Every result is the optimum with ellipsoid
// distances (ellipsoid_distance_m), proven by bounds on what is skipped.
//
// How: each fix is placed on the WGS84 ellipsoid in earth-centred x, y, z
// and the searches bound groups of fixes by their boxes in that space. The
// straight chord c between two points is never longer than the geodesic s,
// and s <= 2 R asin(c / 2 R) with R = b^2 / a, the smallest radius of
// curvature of the ellipsoid (a geodesic curves no more than a circle of
// that radius, and a less curved arc of the same length has the longer
// chord). With 5 cm allowed for the iteration of the ellipsoid formula, a
// chord interval therefore holds the ellipsoid distance, and every bound is
// an upper bound of the ellipsoid score. Whatever a bound cannot exclude is
// measured on the ellipsoid, so the kept optimum is the ellipsoid optimum.
//
// Free distance: a dynamic programme over the fixes gives, for each fix,
// an upper bound of the best path ending there (the fix's predecessor found
// by descending a tree of boxes); then the paths that can still beat the best
// one measured are enumerated backwards from their last point.
// Triangles and out-and-returns: branch and bound over triples of index
// ranges, depth first, the child with the larger bound first.
//
// Ties (equal ellipsoid scores, in practice only with repeated fixes): paths
// keep the later last point, then the later point before it, and so on;
// triangles the later first turnpoint, then the later third, then the later
// second; out-and-returns the later start, then finish, then turnpoint.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

#include "analysis/geodesy.h"
#include "core/records.h"

namespace kestrum {

class XcSearch {
public:
    // Prepares the fixes (about 150 bytes each). Throws std::bad_alloc.
    explicit XcSearch(std::span<const TrackPoint> points);
    ~XcSearch();
    XcSearch(const XcSearch&) = delete;
    XcSearch& operator=(const XcSearch&) = delete;

    int32_t size() const;
    // Ellipsoid distance between two fixes (a failure counts 0 m), memoised.
    double distance(int32_t a, int32_t b);

    // Called now and then with the share of the current search done (0..1);
    // it may be empty.
    using Progress = std::function<void(double done)>;

    // Best paths of 2..maxPoints fixes (maxPoints 2..5): idx[c - 2] receives
    // the c indices, strictly increasing. Needs at least maxPoints fixes.
    // Returns false when stopped (nothing written).
    struct PathOptions {
        bool longestOnly = false;  // only idx[maxPoints - 2] is wanted
    };
    bool paths(int32_t maxPoints, int32_t idx[4][5], std::stop_token stop, const PathOptions& options);
    bool paths(int32_t maxPoints, int32_t idx[4][5], std::stop_token stop = {});

    enum class Loop {
        OutReturnDouble,  // 2 d(start, turn) - d(start, finish), d(start, finish) <= limit
        OutReturnSum,     // d(start, turn) + d(turn, finish), d(start, finish) <= limit
        FlatBelowLimit,   // triangle, least gap < limit
        FaiBelowLimit,    // the same, each side at least 28 % of the perimeter
        FlatFifth,        // triangle, least gap <= 20 % of the perimeter
        FaiFifth,
    };
    struct LoopResult {
        bool found = false;
        bool halted = false;
        // out-and-return: start, turnpoint, finish; triangle: start, 1, 2, 3,
        // finish; out-and-return over two turnpoints: start, 1, 2, finish
        int32_t index[5] = {};
        double score = 0;
        double distance = 0;   // LoopRule results: the distance before the penalty
        double gap = 0;        // LoopRule results: the closing gap
    };
    // `improved` is called with each better result found on the way (OLC
    // shows them); both callbacks may be empty.
    LoopResult loop(Loop kind, double limit, std::stop_token stop = {}, const Progress& progress = {},
                    const std::function<void(const LoopResult&)>& improved = {});

    // A closed route as a league scores it (lengths in metres). The closing
    // gap g is the least d(a, b) over a <= first turnpoint, b >= last one
    // (OutReturnMiddle: d(start, finish)); the route closes when g is at most
    // max(closeFixed, closeRelative x distance) (below it with closeBelow),
    // and scores its distance less g, or its whole distance when g is at
    // most penaltyFree.
    struct LoopRule {
        enum class Shape {
            Triangle,         // t1 < t2 < t3: the perimeter
            OutReturnTwo,     // t1 < t2: twice d(t1, t2)
            OutReturnMiddle,  // start < turnpoint < finish: twice d(turnpoint, middle of start and finish)
        } shape = Shape::Triangle;
        double minSide = 0;        // share of the perimeter every side reaches (0: none)
        double maxSide = 0;        // share of the perimeter no side exceeds (0: none)
        double closeFixed = 0;
        double closeRelative = 0;
        bool closeBelow = false;
        double penaltyFree = 0;
        double minDistance = 0;    // shorter routes do not count
    };
    // The best score above `floor` under `rule` (found is false when none
    // beats it); exact like the kinds above.
    LoopResult loop(const LoopRule& rule, double floor = 0, std::stop_token stop = {},
                    const Progress& progress = {}, const std::function<void(const LoopResult&)>& improved = {});

    // Several rules of one shape in one search: each task finds its rule's
    // best score above both its own floor and its group's best weighted score
    // (score x weight) divided by its weight; `groupBest` (one entry per
    // group, weighted) holds the groups' floors and receives their bests.
    // The bounds' box distances are shared, so a league's kinds (or every
    // league's triangles) cost little more than one search. Returns false
    // when stopped (results then not found).
    struct LoopTask {
        LoopRule rule;              // every task of one call has the same shape
        double weight = 1;
        int32_t group = 0;
        double floor = 0;
        LoopResult result;
    };
    bool loops(std::span<LoopTask> tasks, std::span<double> groupBest, std::stop_token stop = {},
               const Progress& progress = {});

    // The point of the ellipsoid under the middle of the straight line
    // between fixes a and b (for fixes a few kilometres apart, the middle of
    // the geodesic to well under a millimetre).
    GeoPos middle(int32_t a, int32_t b) const;

    // Least ellipsoid distance d(a, b) over a <= i, b >= k, with that a and b.
    double least_gap(int32_t i, int32_t k, int32_t& a, int32_t& b);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrum
