// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cross-country distance optimisation of one track log: the greatest
// distance over 2, 3, 4 and 5 points taken in time order, the greatest
// out-and-return, flat triangle and FAI triangle.
//
// By default every result is the exact optimum over every fix with
// ellipsoid distances (analysis/xc_search.h). The older approximate method
// stays available (OptimiseSettings::exact = false) for a very slow machine:
// it can fall a few per cent short on triangles.
//
// The approximate method has two stages. First an exhaustive search over at most 2000 points projected
// on a transverse Mercator plane, with distances rounded to whole metres in
// triangular matrices (rows stored one after another, so every inner loop
// walks a row). Then each candidate is refined on the full track: every
// index moves by up to +-2 points and the legs are measured on the ellipsoid.
//
// Ties: wherever two candidates score the same, the one met later in the
// documented loop order is kept, so results do not depend on how a loop is
// vectorised or pruned.
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrum {

// Most points that enter the plane search; three matrices of that size take
// 3 x (2000 x 2001 / 2) x 4 bytes (about 24 MB).
constexpr int32_t kOptimiseMaxPoints = 2000;

struct OptimiseSettings {
    int32_t loopFlightGap = 800;  // LoopFlightGap, metres; 0 disables out-and-return and triangles
    bool noLoopOpt = false;       // NOLOOPOPT of the running command-line job: same effect as gap 0
    bool exact = true;            // false: the approximate 2000-point plane search and +-2 refinement
};

// All indices below are indices into the full track log; distances metres.
struct PathResult {              // N = 2..5 points
    int32_t index[5] = {};
    double leg[4] = {};          // A-B, B-C, C-D, D-E (N-1 of them used)
    double total = 0;
};
struct OutReturnResult {
    int32_t start = 0, turnpoint = 0, finish = 0;
    double leg = 0;              // start-turnpoint
    double gap = 0;              // start-finish
    double total = 0;            // 2 x leg - gap
};
struct TriangleResult {
    int32_t index[5] = {};       // start, turnpoints 1..3, finish
    double side[3] = {};         // 1-2, 2-3, 3-1
    double gap = 0;              // start-finish
    double total = 0;            // sides - gap
};
struct OptimisationResult {
    PathResult path[4];          // path[0]: 2 points ... path[3]: 5 points
    OutReturnResult outReturn;
    TriangleResult flat;
    TriangleResult fai;
    bool halted = false;         // the triangle search was stopped; both triangles stay 0
};

// Receives each phase's progress text ("Computing distance matrix", ...).
using OptimiseStatus = std::function<void(const std::string&)>;

// Runs the whole optimisation. `status` may be empty (the synchronous use by
// writers). A stop request is honoured during the out-and-return and
// triangle searches (within a few milliseconds): the groups not finished
// stay 0 and `halted` is set. Returns 0, or -1 when memory runs out.
//
// Exact rules (ellipsoid distances d): N points i1 < ... < iN, the sum of
// legs; out-and-return start < turnpoint < finish with d(start, finish) at
// most LoopFlightGap, scoring 2 d(start, turnpoint) - d(start, finish);
// triangles turnpoints t1 < t2 < t3 with the least closing gap d(start,
// finish) over start <= t1, finish >= t3 below LoopFlightGap, scoring the
// perimeter less that gap; FAI: each side at least 28 % of the perimeter.
// Results scoring 0 or less are not reported (the group stays 0).
int optimise_track(std::span<const TrackPoint> points, const OptimiseSettings& settings,
                   OptimisationResult& out, std::stop_token stop = {},
                   const OptimiseStatus& status = {});

// ---------------------------------------------------------------------------
// The plane stage, shared with the OLC search and open to tests.

// Indices of the points that enter the search: all of them up to 2000, else
// exactly 2000 spread evenly, the first and the last always among them.
std::vector<int32_t> select_points(int32_t n);

class PlaneTable {
public:
    // Selects, projects about the middle of the longitude range and fills D
    // with its row and column maxima. G/I are allocated only when asked for.
    // Returns 0, or -1 when memory runs out.
    int build(std::span<const TrackPoint> points, bool withGapMatrices);
    // Fills the least-closing-gap matrices G and I (needs build(.., true)).
    void fill_gap_matrices();

    int32_t m() const { return m_; }
    int32_t full_index(int32_t i) const { return index_[i]; }
    // Row pointers indexed by column: row(i)[j] == D(i, j) for j >= i.
    const int32_t* row(int32_t i) const { return d_.data() + offset(i); }
    const int32_t* gap_row(int32_t i) const { return g_.data() + offset(i); }
    int32_t d(int32_t i, int32_t j) const { return i <= j ? row(i)[j] : row(j)[i]; }
    int32_t g(int32_t i, int32_t k) const { return gap_row(i)[k]; }
    // Start and finish of the least gap G(i, k), as selected indices.
    int32_t gap_start(int32_t i, int32_t k) const { return i_[offset(i) + k] >> 16; }
    int32_t gap_finish(int32_t i, int32_t k) const { return i_[offset(i) + k] & 0xFFFF; }

    // Row maximum R(i) over j >= i with its column, column maximum C(j) over
    // i <= j with its row; the earliest of equal values is kept.
    int32_t row_max(int32_t i) const { return rowMax_[i]; }
    int32_t row_max_col(int32_t i) const { return rowMaxCol_[i]; }
    int32_t col_max(int32_t j) const { return colMax_[j]; }
    int32_t col_max_row(int32_t j) const { return colMaxRow_[j]; }

    // The selected points in blocks of kBlock consecutive indices: far(p)[b]
    // is at least the largest and near(p)[b] at most the smallest D(p, k)
    // over the points k of block b (from the block's bounding box), so a
    // whole block can be skipped when no triangle with a corner in it can
    // beat the best score.
    static constexpr int32_t kBlock = 32;
    const int32_t* far(int32_t p) const { return far_.data() + int64_t(p) * blocks_; }
    const int32_t* near(int32_t p) const { return near_.data() + int64_t(p) * blocks_; }

private:
    int64_t offset(int32_t i) const { return int64_t(i) * m_ - int64_t(i) * (i + 1) / 2; }
    int32_t m_ = 0;
    std::vector<int32_t> index_;
    std::vector<int32_t> d_, g_, i_;
    std::vector<int32_t> rowMax_, rowMaxCol_, colMax_, colMaxRow_;
    int32_t blocks_ = 0;
    std::vector<int32_t> far_, near_;
};

// Plane candidates, as selected indices; score < 0 means none.
struct PlaneCandidate {
    int32_t index[5] = {};
    int64_t score = -1;
};
PlaneCandidate plane_best_path(const PlaneTable& t, int32_t n);   // n = 2..5
// Score 2 D(i,j) - D(i,k) over D(i,k) < gap; score -999999999 when none.
PlaneCandidate plane_best_out_return(const PlaneTable& t, int32_t gap);

// How a triangle (i, j, k) with least gap G(i, k) counts as closed.
enum class ClosingRule {
    GapBelowLimit,      // G(i, k) < limit metres
    GapBelowFifth,      // perimeter > 5 G(i, k): the gap under 20 % of the perimeter
};
struct PlaneTriangles {
    PlaneCandidate flat, fai;  // index: start, i, j, k, finish
    bool halted = false;
};
// Called after each row i with the best scores so far (OLC shows them).
using RowProgress = std::function<void(int32_t i, const PlaneTriangles& best)>;
// Needs the gap matrices. Score P - G(i, k); FAI also needs every side at
// least trunc(7 P / 25). Loop order i, k, j; stops before a row when asked.
PlaneTriangles plane_best_triangles(const PlaneTable& t, ClosingRule rule, int32_t limit,
                                    std::stop_token stop = {}, const RowProgress& progress = {});
// OLC out-and-return: score D(i,j) + D(j,k) over D(i,k) < limit; -1 when none.
PlaneCandidate plane_best_out_return_sum(const PlaneTable& t, int32_t limit,
                                         std::stop_token stop = {}, bool* halted = nullptr);

// ---------------------------------------------------------------------------
// Refinement on the full track: each of `count` indices moves by -2..+2
// (5^count combinations, loops nested in point order), keeping strictly
// increasing combinations whose k-th index is at most n - count + k - 1.
// `score` returns false to refuse a combination; the largest score (from
// `floor`, later equal winning) is kept. Returns false when nothing passed.
// `endsMayTouch`: the first and last index may equal their neighbour (a
// triangle started at its first turnpoint or finished at its third, as the
// plane search allows; else the refinement could never keep such a triangle
// and would settle for a worse one).
class EllipsoidLegs;  // memo of ellipsoid distances among the tried points
bool refine_indices(std::span<const TrackPoint> points, const int32_t* start, int32_t count,
                    double floor,
                    const std::function<bool(const int32_t* idx, EllipsoidLegs& d, double& score)>& score,
                    int32_t* best, double* bestScore, bool endsMayTouch = false);

// Legs of a path of `count` full-track indices; sides, gap and total of a
// triangle (start, turnpoints 1..3, finish), all on the ellipsoid.
void measure_path(std::span<const TrackPoint> points, const int32_t* idx, int32_t count, PathResult& out);
void measure_triangle(std::span<const TrackPoint> points, const int32_t* idx, TriangleResult& out);

// The refinements of one plane candidate, measured on the ellipsoid. A path
// keeps its best combination (the plane points give at least their own sum).
// A triangle keeps the best combination that `closed(gap, perimeter)`
// accepts (FAI: each side also at least 28 % of the perimeter) when it
// scores above 0, else the plane points as they are.
void refine_path(std::span<const TrackPoint> points, const PlaneTable& t, const PlaneCandidate& c,
                 int32_t count, PathResult& out);
void refine_triangle(std::span<const TrackPoint> points, const PlaneTable& t, const PlaneCandidate& c,
                     bool fai, const std::function<bool(double gap, double perimeter)>& closed,
                     TriangleResult& out);

class EllipsoidLegs {
public:
    // The windows of +-2 points about each of `count` centre indices.
    EllipsoidLegs(std::span<const TrackPoint> points, const int32_t* centre, int32_t count);
    // Ellipsoid distance between two full-track indices of those windows;
    // a failed distance counts 0 m.
    double operator()(int32_t a, int32_t b);
private:
    int32_t slot(int32_t idx) const;
    std::span<const TrackPoint> points_;
    int32_t index_[25] = {};
    int32_t count_ = 0;
    double memo_[25][25] = {};
    bool known_[25][25] = {};
};

}  // namespace kestrum
