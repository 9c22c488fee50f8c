// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/optimise.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "analysis/geodesy.h"
#include "analysis/xc_search.h"

namespace kestrum {

namespace {

// Plane distances are clamped so that the integer sums of the triangle
// search (7 x perimeter, 25 x side) stay inside 32 bits; no real flight
// comes near (40,000 km is the Earth's circumference).
constexpr double kMaxPlaneDistance = 40'000'000.0;

int32_t plane_distance(double dx, double dy) {
    const double d = std::sqrt(dx * dx + dy * dy);
    return d >= kMaxPlaneDistance ? int32_t(kMaxPlaneDistance) : int32_t(d + 0.5);
}

// FAI rule on integers: side >= trunc(7 P / 25)  <=>  25 side + 24 >= 7 P.
inline bool fai_sides(int32_t a, int32_t b, int32_t c, int32_t p) {
    // `p` is the perimeter a + b + c. Example with p = 100: the shortest side 28 gives 724 >= 700
    // and passes, 27 gives 699 and fails, matching trunc(700 / 25) = 28.
    const int32_t s = std::min(a, std::min(b, c));
    return 25 * s + 24 >= 7 * p;
}

// Packs a pair of selected-point indices into one int, so (3, 10) becomes 196618; `b` keeps to the
// low 16 bits only while it stays below 65536.
int32_t pack_gap(int32_t a, int32_t b) { return a * 65536 + b; }

}  // namespace

// Chooses which fixes enter the plane table: every fix when the track is short enough, otherwise
// an evenly spaced subset.
std::vector<int32_t> select_points(int32_t n) {
    std::vector<int32_t> idx;
    if (n <= 0) return idx;
    if (n <= kOptimiseMaxPoints) {
        idx.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) idx[size_t(i)] = i;
        return idx;
    }
    // Bresenham-style thinning: the accumulator gains kOptimiseMaxPoints - 1 per fix, and a fix is
    // kept each time it reaches n. Starting at n keeps fix 0 and makes the count come out at
    // exactly kOptimiseMaxPoints. Example n = 10 with a limit of 4: acc 13 keeps 0, then 6, 9, 12
    // keeps 3, 5, 8, 11 keeps 6, 4, 7, 10 keeps 9.
    idx.reserve(kOptimiseMaxPoints);
    int64_t acc = n;
    for (int32_t i = 0; i < n; ++i) {
        acc += kOptimiseMaxPoints - 1;
        if (acc >= n) {
            acc -= n;
            idx.push_back(i);
        }
    }
    return idx;
}

// Projects the selected fixes onto a transverse Mercator plane and fills the rounded distance
// matrix D for i < j. It also records each row's and column's maximum and, per block of kBlock
// consecutive points, bounds on the distance from every point. Returns -1 when allocation fails;
// an empty track gives an empty table and 0.
int PlaneTable::build(std::span<const TrackPoint> points, bool withGapMatrices) {
    const int32_t n = int32_t(points.size());
    index_ = select_points(n);
    m_ = int32_t(index_.size());
    if (m_ == 0) return 0;

    // The longitude range is taken over every fix, not only the selected ones, and its midpoint
    // becomes the central meridian of the projection.
    int32_t lonMin = INT32_MAX, lonMax = INT32_MIN;
    for (const TrackPoint& p : points) {
        lonMin = std::min(lonMin, p.longitude);
        lonMax = std::max(lonMax, p.longitude);
    }
    const double centralMeridian =
        (geo_from_semicircles(0, lonMin).lon + geo_from_semicircles(0, lonMax).lon) / 2;

    const size_t cells = size_t(m_) * size_t(m_ + 1) / 2;
    std::vector<double> x, y;
    try {
        d_.assign(cells, 0);
        if (withGapMatrices) {
            g_.assign(cells, 0);
            i_.assign(cells, 0);
        }
        x.resize(size_t(m_));
        y.resize(size_t(m_));
        rowMax_.assign(size_t(m_), 0);
        rowMaxCol_.resize(size_t(m_));
        colMax_.assign(size_t(m_), 0);
        colMaxRow_.resize(size_t(m_));
        blocks_ = (m_ + kBlock - 1) / kBlock;
        far_.resize(size_t(m_) * size_t(blocks_));
        near_.resize(size_t(m_) * size_t(blocks_));
    } catch (const std::bad_alloc&) {
        *this = PlaneTable{};
        return -1;
    }
    for (int32_t i = 0; i < m_; ++i) {
        tm_project(geo_of(points[size_t(index_[size_t(i)])]), centralMeridian, x[size_t(i)], y[size_t(i)]);
        // Defaults for a row or column whose maximum stays 0, for example when all later fixes
        // coincide. The last row points at itself, and column 0 points at row 0.
        rowMaxCol_[size_t(i)] = i + 1 < m_ ? i + 1 : i;
        colMaxRow_[size_t(i)] = i > 0 ? i - 1 : 0;
    }
    // One pass over the upper triangle fills row i and, at the same time, raises the running
    // maximum of each later column.
    for (int32_t i = 0; i < m_; ++i) {
        int32_t* r = d_.data() + offset(i);
        const double xi = x[size_t(i)], yi = y[size_t(i)];
        int32_t rmax = rowMax_[size_t(i)], rcol = rowMaxCol_[size_t(i)];
        for (int32_t j = i + 1; j < m_; ++j) {
            const int32_t v = plane_distance(x[size_t(j)] - xi, y[size_t(j)] - yi);
            r[j] = v;
            // Strict comparisons keep the first maximum: the smallest j for a row and the smallest
            // i for a column.
            if (v > rmax) { rmax = v; rcol = j; }
            if (v > colMax_[size_t(j)]) { colMax_[size_t(j)] = v; colMaxRow_[size_t(j)] = i; }
        }
        rowMax_[size_t(i)] = rmax;
        rowMaxCol_[size_t(i)] = rcol;
    }
    // For block b and point p, `far_` is at least D(p, k) and `near_` at most D(p, k) for every k
    // in the block. `far_` comes from the farthest corner of the block's bounding box, and `near_`
    // from the box's distance, 0 when p lies inside it.
    for (int32_t b = 0; b < blocks_; ++b) {
        const int32_t lo = b * kBlock, hi = std::min(m_, lo + kBlock);
        const auto [x0, x1] = std::minmax_element(x.begin() + lo, x.begin() + hi);
        const auto [y0, y1] = std::minmax_element(y.begin() + lo, y.begin() + hi);
        for (int32_t p = 0; p < m_; ++p) {
            const double dx = std::max(std::abs(x[size_t(p)] - *x0), std::abs(x[size_t(p)] - *x1));
            const double dy = std::max(std::abs(y[size_t(p)] - *y0), std::abs(y[size_t(p)] - *y1));
            // +-1: D is rounded to the nearest metre and the box corner may
            // be computed a hair off.
            far_[size_t(p) * size_t(blocks_) + size_t(b)] =
                int32_t(std::min(std::ceil(std::sqrt(dx * dx + dy * dy)), kMaxPlaneDistance)) + 1;
            // Distance outside the box on each axis, 0 on any axis where p lies within the box's
            // span.
            const double ex = std::max({0.0, *x0 - x[size_t(p)], x[size_t(p)] - *x1});
            const double ey = std::max({0.0, *y0 - y[size_t(p)], y[size_t(p)] - *y1});
            near_[size_t(p) * size_t(blocks_) + size_t(b)] =
                std::max(0, int32_t(std::min(std::floor(std::sqrt(ex * ex + ey * ey)), kMaxPlaneDistance)) - 1);
        }
    }
    return 0;
}

// Needs the table built with gap matrices; without them it does nothing. Only cells k > i are
// written, and the last row is left as allocated.
void PlaneTable::fill_gap_matrices() {
    if (m_ < 2 || g_.empty()) return;
    // G(i, k): least D(a, b) over a <= i, b >= k; I(i, k) that (a, b).
    {
        // Row 0 has no earlier start, so G(0, k) is the suffix minimum of row 0. For example, D(0,
        // 1..3) = 50, 20, 30 gives G = 20, 20, 30.
        const int32_t* d0 = row(0);
        int32_t* g0 = g_.data();
        int32_t* i0 = i_.data();
        int32_t best = INT32_MAX, at = 0;
        for (int32_t k = m_ - 1; k >= 1; --k) {
            if (d0[k] < best) { best = d0[k]; at = pack_gap(0, k); }
            g0[k] = best;
            i0[k] = at;
        }
    }
    for (int32_t i = 1; i <= m_ - 2; ++i) {
        const int32_t* di = row(i);
        const int32_t* gp = gap_row(i - 1);
        const int32_t* ip = i_.data() + offset(i - 1);
        int32_t* gi = g_.data() + offset(i);
        int32_t* ii = i_.data() + offset(i);
        int32_t best = INT32_MAX, at = 0;
        for (int32_t k = m_ - 1; k >= i + 1; --k) {
            if (di[k] < best) { best = di[k]; at = pack_gap(i, k); }
            // G(i - 1, k) already covers every start before i, so the one row above suffices.
            if (gp[k] < best) { best = gp[k]; at = ip[k]; }
            gi[k] = best;
            ii[k] = at;
        }
    }
}

// Best n-point path (2..5) in plane metres. Its first and last legs are always a column maximum
// and a row maximum, so only the inner points are looped over. Every comparison uses >=, so a
// later candidate wins a tie; a request the table cannot satisfy returns the candidate untouched.
PlaneCandidate plane_best_path(const PlaneTable& t, int32_t n) {
    PlaneCandidate c;
    const int32_t m = t.m();
    if (n < 2 || n > 5 || m < n) return c;
    switch (n) {
    // Two points: the longest entry of any row.
    case 2:
        for (int32_t i = 0; i <= m - 2; ++i)
            if (t.row_max(i) >= c.score) {
                c.score = t.row_max(i);
                c.index[0] = i;
                c.index[1] = t.row_max_col(i);
            }
        break;
    // Three points: the middle k joins its longest incoming leg (column max) to its longest
    // outgoing leg (row max). For example, C(k) = 700 and R(k) = 900 score 1600.
    case 3:
        for (int32_t k = 1; k <= m - 2; ++k) {
            const int64_t s = int64_t(t.col_max(k)) + t.row_max(k);
            if (s >= c.score) {
                c.score = s;
                c.index[0] = t.col_max_row(k);
                c.index[1] = k;
                c.index[2] = t.row_max_col(k);
            }
        }
        break;
    // Four points: both inner points are looped over, which is quadratic in m.
    case 4:
        for (int32_t j = 1; j <= m - 3; ++j) {
            const int32_t* dj = t.row(j);
            const int64_t cj = t.col_max(j);
            for (int32_t k = j + 1; k <= m - 2; ++k) {
                const int64_t s = cj + dj[k] + t.row_max(k);
                if (s >= c.score) {
                    c.score = s;
                    c.index[0] = t.col_max_row(j);
                    c.index[1] = j;
                    c.index[2] = k;
                    c.index[3] = t.row_max_col(k);
                }
            }
        }
        break;
    case 5: {
        // Best b before each middle c by C(b) + D(b, c), walked row by row so
        // the inner loop stays in one row; a later b wins a tie as it would
        // when walking b upwards for each c.
        std::vector<int64_t> left(size_t(m), -1);
        std::vector<int32_t> leftAt(size_t(m), 0);
        for (int32_t b = 1; b <= m - 4; ++b) {
            const int32_t* db = t.row(b);
            const int64_t cb = t.col_max(b);
            for (int32_t cc = std::max(b + 1, 2); cc <= m - 3; ++cc) {
                const int64_t s = cb + db[cc];
                if (s >= left[size_t(cc)]) { left[size_t(cc)] = s; leftAt[size_t(cc)] = b; }
            }
        }
        // For each middle point, its best right half D(c, d) + R(d) joins the stored best left
        // half, still quadratic in total.
        for (int32_t cc = 2; cc <= m - 3; ++cc) {
            const int32_t* dc = t.row(cc);
            int64_t right = -1;
            int32_t d = cc + 1;
            for (int32_t k = cc + 1; k <= m - 2; ++k) {
                const int64_t s = int64_t(dc[k]) + t.row_max(k);
                if (s >= right) { right = s; d = k; }
            }
            const int64_t s = left[size_t(cc)] + right;
            if (s >= c.score) {
                const int32_t b = leftAt[size_t(cc)];
                c.score = s;
                c.index[0] = t.col_max_row(b);
                c.index[1] = b;
                c.index[2] = cc;
                c.index[3] = d;
                c.index[4] = t.row_max_col(d);
            }
        }
        break;
    }
    default:
        break;
    }
    return c;
}

// Finishes must lie strictly within `gap` of the start. Example: D(i, j) = 1000 with D(i, k) = 300
// scores 1700. When nothing closes, the score stays at -999999999, which callers read as none.
PlaneCandidate plane_best_out_return(const PlaneTable& t, int32_t gap) {
    // Score 2 D(i, j) - D(i, k) in loop order i, k, j: for a fixed (i, k) the
    // best j is the last maximum of row i between them, so one pass per row.
    PlaneCandidate c;
    c.score = -999999999;
    const int32_t m = t.m();
    for (int32_t i = 0; i <= m - 3; ++i) {
        const int32_t* di = t.row(i);
        // `runMax` covers D(i, i + 1 .. k - 1), the turnpoints allowed before finish k.
        int32_t runMax = -1, runAt = i + 1;
        for (int32_t k = i + 2; k <= m - 1; ++k) {
            if (di[k - 1] >= runMax) { runMax = di[k - 1]; runAt = k - 1; }
            // The running maximum was advanced before this test, so finishes that do not close
            // still widen the turnpoint range for later k.
            if (di[k] >= gap) continue;
            const int64_t s = 2 * int64_t(runMax) - di[k];
            if (s >= c.score) {
                c.score = s;
                c.index[0] = i;
                c.index[1] = runAt;
                c.index[2] = k;
            }
        }
    }
    return c;
}

namespace {

// Per-column bests of one row i of the triangle search: for each finish
// column k the best j so far. Allocated once per search.
struct RowBest {
    // Each vector is indexed by finish k; entries i + 2..kEnd are reset at the start of every row.
    std::vector<int32_t> flat, flatJ, fai, faiJ;
    explicit RowBest(int32_t m)
        : flat(size_t(m)), flatJ(size_t(m)), fai(size_t(m)), faiJ(size_t(m)) {}
};

// A lower bound of the best scores, from the triangles whose corners all lie
// on a coarse grid of the selected points. Any achieved score is a safe
// bound: a triple whose upper bound is below it can never be kept, not even
// as a later equal candidate.
void seed_triangles(const PlaneTable& t, ClosingRule rule, int32_t limit, int64_t& flat, int64_t& fai) {
    // Reads the gap rows, so the gap matrices must be filled. The bounds are raised in place, and
    // the caller starts them at -1.
    const int32_t m = t.m();
    // About 160 grid points per corner, so the seed costs near 160^3 / 6 triples whatever the
    // track length.
    const int32_t step = std::max(1, m / 160);
    for (int32_t i = 0; i <= m - 3; i += step) {
        const int32_t* di = t.row(i);
        const int32_t* gi = t.gap_row(i);
        for (int32_t j = i + step; j <= m - 2; j += step) {
            const int32_t* dj = t.row(j);
            for (int32_t k = j + step; k <= m - 1; k += step) {
                const int32_t p = di[j] + dj[k] + di[k];
                // Ratio rule: the perimeter must exceed five times the gap, that is, the gap under
                // 20 % of it.
                const bool closed = rule == ClosingRule::GapBelowLimit ? gi[k] < limit : p > 5 * gi[k];
                if (!closed) continue;
                const int64_t s = p - gi[k];
                flat = std::max(flat, s);
                if (fai_sides(di[j], dj[k], di[k], p)) fai = std::max(fai, s);
            }
        }
    }
}

// One row piece of the triangle search: finishes k = lo..hi of the triangle
// (i, j, k), row i and row j walked together. kFlat / kFai: which of the two
// can still win in this piece.
template <bool kFlat, bool kFai>
void triangle_cells(bool byLimit, int32_t j, int32_t dij, const int32_t* dj, const int32_t* di, const int32_t* gi,
                    int32_t lo, int32_t hi, int32_t* bf, int32_t* bfj, int32_t* ba, int32_t* baj) {
    // Branch-free updates keep the best score and its j for each finish k. Using >= lets a later j
    // win a tie.
    for (int32_t k = lo; k <= hi; ++k) {
        const int32_t p = dij + dj[k] + di[k];
        const int32_t s = p - gi[k];
        // Under the limit rule the caller has already cut k to the finishes that close. Otherwise
        // p = 1000 closes with a gap of 199 (1000 > 995) and not with 200.
        const bool closed = byLimit || p > 5 * gi[k];
        if constexpr (kFlat) {
            const bool better = closed && s >= bf[k];
            bf[k] = better ? s : bf[k];
            bfj[k] = better ? j : bfj[k];
        }
        if constexpr (kFai) {
            const bool better = closed && fai_sides(dij, dj[k], di[k], p) && s >= ba[k];
            ba[k] = better ? s : ba[k];
            baj[k] = better ? j : baj[k];
        }
    }
}

}  // namespace

// Exact best flat and FAI triangle on the plane, corners i < j < k, scored as perimeter minus G(i,
// k), with the closing pair taken from I. A stop is checked once per start row and returns empty
// candidates with `halted`. `progress` hears each finished row.
PlaneTriangles plane_best_triangles(const PlaneTable& t, ClosingRule rule, int32_t limit,
                                    std::stop_token stop, const RowProgress& progress) {
    PlaneTriangles out;
    const int32_t m = t.m();
    if (m < 3) return out;
    RowBest best(m);
    int64_t seedFlat = -1, seedFai = -1;
    seed_triangles(t, rule, limit, seedFlat, seedFai);
    const bool byLimit = rule == ClosingRule::GapBelowLimit;

    for (int32_t i = 0; i <= m - 3; ++i) {
        if (stop.stop_requested()) {
            out.halted = true;
            out.flat = out.fai = PlaneCandidate{};
            return out;
        }
        const int32_t* di = t.row(i);
        const int32_t* gi = t.gap_row(i);
        // G(i, k) never falls as k grows, so the closed finishes under a
        // distance limit are a prefix i+2..kEnd.
        int32_t kEnd = m - 1;
        if (byLimit)
            while (kEnd >= i + 2 && gi[kEnd] >= limit) --kEnd;
        if (kEnd < i + 2) {
            if (progress) progress(i, out);
            continue;
        }
        int32_t maxW = 0;  // largest D(i, k) - G(i, k) over the finishes
        for (int32_t k = i + 2; k <= kEnd; ++k) {
            best.flat[size_t(k)] = best.fai[size_t(k)] = INT32_MIN;
            maxW = std::max(maxW, di[k] - gi[k]);
        }
        int32_t* bf = best.flat.data();
        int32_t* bfj = best.flatJ.data();
        int32_t* ba = best.fai.data();
        int32_t* baj = best.faiJ.data();
        for (int32_t j = i + 1; j <= kEnd - 1; ++j) {
            const int32_t dij = di[j];
            // Upper bounds of every triangle (i, j, .): D(i, k) <= D(i, j) +
            // D(j, k) + 1 with rounded distances, and the side D(i, j) of an
            // FAI triangle is at least 28 % of its perimeter.
            const int64_t reach = int64_t(dij) + t.row_max(j);
            // Score = D(i,j) + D(j,k) + D(i,k) - G. D(j, k) is at most R(j), and D(i, k) - G is at
            // most both maxW and reach + 1, since G >= 0.
            const int64_t flatBound = reach + std::min<int64_t>(maxW, reach + 1);
            // From 25 D(i, j) + 24 >= 7 P. Example: D(i, j) = 1000 caps an FAI perimeter, and so
            // its score, at 3574.
            const int64_t faiCap = (25 * int64_t(dij) + 24) / 7;
            // Strict < keeps rows that could only tie the seed, since a tie may still replace the
            // result.
            if (flatBound < seedFlat && std::min(flatBound, faiCap) < seedFai) continue;
            const int32_t* dj = t.row(j);
            const int32_t* farI = t.far(i);
            const int32_t* farJ = t.far(j);
            const int32_t* nearI = t.near(i);
            const int32_t* nearJ = t.near(j);
            // Finish blocks are aligned to multiples of kBlock, so the first one may start part
            // way, at j + 1.
            for (int32_t lo = j + 1; lo <= kEnd;) {
                const int32_t b = lo / PlaneTable::kBlock;
                const int32_t hi = std::min(kEnd, (b + 1) * PlaneTable::kBlock - 1);
                const int32_t blockLo = lo;
                lo = hi + 1;
                const int64_t fI = farI[b], fJ = farJ[b], nI = nearI[b], nJ = nearJ[b];
                const int64_t reachB = dij + fJ + fI;  // no perimeter in the block is longer
                // G(i, k) grows with k, so the block's smallest gap is its
                // first: no triangle in it closes when even the longest
                // perimeter is not five times that gap.
                if (!byLimit && reachB <= 5 * int64_t(gi[blockLo])) continue;
                // The score never exceeds the perimeter, so a block whose longest perimeter is
                // below the seed cannot win a flat triangle.
                const bool flat = reachB >= seedFlat;
                // An FAI triangle needs 25 x + 24 >= 7 P for each side x:
                // for D(i, j) with the shortest possible other sides, and for
                // D(j, k) and D(i, k) (18 x + 24 >= 7 (the other two)) with
                // their longest. Nearly straight flights fail these at once.
                const bool fai = std::min({reachB, faiCap, (25 * fJ + 24) / 7, (25 * fI + 24) / 7}) >= seedFai &&
                                 25 * int64_t(dij) + 24 >= 7 * (dij + nJ + nI) &&
                                 18 * fJ + 24 >= 7 * (dij + nI) && 18 * fI + 24 >= 7 * (dij + nJ);
                if (flat && fai)
                    triangle_cells<true, true>(byLimit, j, dij, dj, di, gi, blockLo, hi, bf, bfj, ba, baj);
                else if (flat)
                    triangle_cells<true, false>(byLimit, j, dij, dj, di, gi, blockLo, hi, bf, bfj, ba, baj);
                else if (fai)
                    triangle_cells<false, true>(byLimit, j, dij, dj, di, gi, blockLo, hi, bf, bfj, ba, baj);
            }
        }
        // Merges the row's per-finish bests; >= lets a later k, and later rows, win ties. The
        // start and finish come from I(i, k).
        for (int32_t k = i + 2; k <= kEnd; ++k) {
            if (bf[k] != INT32_MIN && bf[k] >= out.flat.score) {
                out.flat = {{t.gap_start(i, k), i, bfj[k], k, t.gap_finish(i, k)}, bf[k]};
            }
            if (ba[k] != INT32_MIN && ba[k] >= out.fai.score) {
                out.fai = {{t.gap_start(i, k), i, baj[k], k, t.gap_finish(i, k)}, ba[k]};
            }
        }
        // Raising the seeds by what was found lets later rows and blocks be pruned harder.
        seedFlat = std::max(seedFlat, out.flat.score);
        seedFai = std::max(seedFai, out.fai.score);
        if (progress) progress(i, out);
    }
    return out;
}

// Best D(i, j) + D(j, k) with D(i, k) under `limit`, over i < j < k. Same row, block and seed
// pruning as the triangle search; a stop returns an empty candidate and sets `*halted`.
PlaneCandidate plane_best_out_return_sum(const PlaneTable& t, int32_t limit, std::stop_token stop,
                                         bool* halted) {
    PlaneCandidate c;
    const int32_t m = t.m();
    if (halted) *halted = false;
    if (m < 3) return c;
    std::vector<int32_t> best(static_cast<size_t>(m)), bestJ(static_cast<size_t>(m));
    int64_t seed = -1;
    for (int32_t i = 0; i <= m - 3; ++i) {
        if (stop.stop_requested()) {
            if (halted) *halted = true;
            return PlaneCandidate{};
        }
        const int32_t* di = t.row(i);
        int32_t kFirst = i + 2, kLast = m - 1;  // the closed finishes lie between
        while (kFirst <= kLast && di[kFirst] >= limit) ++kFirst;
        while (kLast >= kFirst && di[kLast] >= limit) --kLast;
        // No finish within reach of start i.
        if (kFirst > kLast) continue;
        for (int32_t k = kFirst; k <= kLast; ++k) best[size_t(k)] = INT32_MIN;
        int32_t* b = best.data();
        int32_t* bj = bestJ.data();
        for (int32_t j = i + 1; j <= kLast - 1; ++j) {
            const int32_t dij = di[j];
            // Every leg from j is at most R(j), so this j cannot reach the best so far.
            if (int64_t(dij) + t.row_max(j) < seed) continue;
            const int32_t* dj = t.row(j);
            const int32_t* farJ = t.far(j);
            const int32_t* nearI = t.near(i);
            for (int32_t lo = std::max(j + 1, kFirst); lo <= kLast;) {
                const int32_t blk = lo / PlaneTable::kBlock;
                const int32_t hi = std::min(kLast, (blk + 1) * PlaneTable::kBlock - 1);
                // Skipped: a block wholly beyond the limit from the start, or
                // one whose farthest point cannot beat the best.
                if (nearI[blk] < limit && int64_t(dij) + farJ[blk] >= seed) {
                    for (int32_t k = lo; k <= hi; ++k) {
                        const int32_t s = dij + dj[k];
                        const bool better = di[k] < limit && s >= b[k];
                        b[k] = better ? s : b[k];
                        bj[k] = better ? j : bj[k];
                    }
                }
                lo = hi + 1;
            }
        }
        for (int32_t k = kFirst; k <= kLast; ++k) {
            // Later rows and k win ties; the result is three plane indices, start, turnpoint and
            // finish.
            if (b[k] != INT32_MIN && b[k] >= c.score) c = {{i, bj[k], k}, b[k]};
        }
        seed = std::max(seed, c.score);
    }
    return c;
}

// ---------------------------------------------------------------------------

EllipsoidLegs::EllipsoidLegs(std::span<const TrackPoint> points, const int32_t* centre, int32_t count)
    : points_(points) {
    // Collects each full-track index within two fixes of any centre once, skipping those off the
    // track, so 5 centres give at most 25 indices.
    for (int32_t p = 0; p < count; ++p)
        for (int32_t o = -2; o <= 2; ++o) {
            const int32_t idx = centre[p] + o;
            if (idx < 0 || idx >= int32_t(points.size()) || slot(idx) >= 0) continue;
            index_[count_++] = idx;
        }
}

// Linear search of the collected indices; -1 when the index is not one of them.
int32_t EllipsoidLegs::slot(int32_t idx) const {
    for (int32_t s = 0; s < count_; ++s)
        if (index_[s] == idx) return s;
    return -1;
}

// Distances between collected indices are computed once and stored both ways, since they are
// symmetric. Any other pair is computed afresh each call.
double EllipsoidLegs::operator()(int32_t a, int32_t b) {
    const int32_t sa = slot(a), sb = slot(b);
    if (sa < 0 || sb < 0)
        return ellipsoid_distance_m(geo_of(points_[size_t(a)]), geo_of(points_[size_t(b)]));
    if (!known_[sa][sb]) {
        memo_[sa][sb] = memo_[sb][sa] =
            ellipsoid_distance_m(geo_of(points_[size_t(a)]), geo_of(points_[size_t(b)]));
        known_[sa][sb] = known_[sb][sa] = true;
    }
    return memo_[sa][sb];
}

// Tries every combination of offsets -2..2 around `start`, 5^count of them (3125 for five points).
// It keeps the last combination whose score reaches the highest seen and is at least `floor`.
// Returns false, leaving `best` and `bestScore` untouched, when no combination is valid and
// accepted.
bool refine_indices(std::span<const TrackPoint> points, const int32_t* start, int32_t count,
                    double floor,
                    const std::function<bool(const int32_t* idx, EllipsoidLegs& d, double& score)>& score,
                    int32_t* best, double* bestScore, bool endsMayTouch) {
    const int32_t n = int32_t(points.size());
    EllipsoidLegs legs(points, start, count);
    int32_t off[5] = {-2, -2, -2, -2, -2};
    int32_t idx[5] = {};
    bool found = false;
    double top = floor;
    for (;;) {
        bool ok = true;
        for (int32_t p = 0; p < count && ok; ++p) {
            idx[p] = start[p] + off[p];
            // With `endsMayTouch`, the second point may equal the first and the last may equal the
            // one before, so a triangle's start and finish can sit on a corner.
            const bool touching = endsMayTouch && (p == 1 || p == count - 1) && idx[p] == idx[p - 1];
            // Indices must rise strictly and leave room for the later points; the last one may
            // reach n - 1.
            ok = idx[p] >= 0 && idx[p] <= n - count + p && (p == 0 || idx[p] > idx[p - 1] || touching);
        }
        double s = 0;
        if (ok && score(idx, legs, s) && s >= top) {
            top = s;
            std::copy(idx, idx + count, best);
            found = true;
        }
        // When every offset has wrapped back to -2, all combinations are done.
        int32_t p = count - 1;  // odometer: the last point turns fastest
        while (p >= 0 && off[p] == 2) off[p--] = -2;
        if (p < 0) break;
        ++off[p];
    }
    if (found) *bestScore = top;
    return found;
}

// ---------------------------------------------------------------------------

void measure_path(std::span<const TrackPoint> pts, const int32_t* idx, int32_t count, PathResult& r) {
    // Clears the result, so unused legs and indices stay zero for counts below five.
    r = PathResult{};
    for (int32_t p = 0; p < count; ++p) r.index[p] = idx[p];
    for (int32_t p = 0; p + 1 < count; ++p) {
        r.leg[p] = ellipsoid_distance_m(geo_of(pts[size_t(idx[p])]), geo_of(pts[size_t(idx[p + 1])]));
        r.total += r.leg[p];
    }
}

// `idx` holds start, three corners, finish; the total is perimeter minus closing gap.
void measure_triangle(std::span<const TrackPoint> pts, const int32_t* idx, TriangleResult& r) {
    auto d = [&](int32_t a, int32_t b) {
        return ellipsoid_distance_m(geo_of(pts[size_t(idx[a])]), geo_of(pts[size_t(idx[b])]));
    };
    std::copy(idx, idx + 5, r.index);
    r.side[0] = d(1, 2);
    r.side[1] = d(2, 3);
    r.side[2] = d(1, 3);  // earlier fix first, as the search measures it
    r.gap = d(0, 4);
    r.total = r.side[0] + r.side[1] + r.side[2] - r.gap;
}

namespace {

// Maps plane-table indices to indices into the full track.
void to_full(const PlaneTable& t, const PlaneCandidate& c, int32_t count, int32_t* full) {
    for (int32_t p = 0; p < count; ++p) full[p] = t.full_index(c.index[p]);
}

}  // namespace

// A scorer that always accepts; it falls back to the plane candidate's own indices when no window
// combination is valid.
void refine_path(std::span<const TrackPoint> pts, const PlaneTable& t, const PlaneCandidate& c,
                 int32_t count, PathResult& out) {
    int32_t centre[5], kept[5];
    to_full(t, c, count, centre);
    double score = 0;
    const bool found = refine_indices(pts, centre, count, 0.0,
        [count](const int32_t* idx, EllipsoidLegs& d, double& s) {
            s = 0;
            for (int32_t p = 0; p + 1 < count; ++p) s += d(idx[p], idx[p + 1]);
            return true;
        }, kept, &score);
    measure_path(pts, found ? kept : centre, count, out);
}

// The scorer rejects combinations the `closed` test or the 28 % FAI side rule refuses, so the
// plane candidate is only a starting window.
void refine_triangle(std::span<const TrackPoint> pts, const PlaneTable& t, const PlaneCandidate& c,
                     bool fai, const std::function<bool(double gap, double perimeter)>& closed,
                     TriangleResult& out) {
    int32_t centre[5], kept[5];
    to_full(t, c, 5, centre);
    double score = 0;
    const bool found = refine_indices(pts, centre, 5, 0.0,
        [&](const int32_t* idx, EllipsoidLegs& d, double& s) {
            const double a = d(idx[1], idx[2]), b = d(idx[2], idx[3]), e = d(idx[3], idx[1]);
            const double gap = d(idx[0], idx[4]);
            const double p = a + b + e;
            if (!closed(gap, p)) return false;
            if (fai && std::min(a, std::min(b, e)) < 0.28 * p) return false;
            s = p - gap;
            return true;
        }, kept, &score, true);
    // Nothing the ellipsoid accepts (closing gap, FAI sides): no triangle,
    // rather than the plane's candidate unchecked.
    if (found && score > 0) measure_triangle(pts, kept, out);
    else out = TriangleResult{};
}

namespace {

// Milliseconds shown as seconds with three decimals: 12345 ms reads "12.345 secs".
void say_completed(const OptimiseStatus& status, std::chrono::steady_clock::time_point started) {
    if (!status) return;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started).count();
    char text[64];
    std::snprintf(text, sizeof text, "Computing completed (%lld.%03lld secs)", ms / 1000, ms % 1000);
    status(text);
}

// Indexed by point count minus two.
const char* const kPathText[] = {
    "Computing greatest distance (2 points)", "Computing greatest distance (3 points)",
    "Computing greatest distance (4 points)", "Computing greatest distance (5 points)"};

// Exact search over every fix through XcSearch; returns -1 on allocation failure, else 0, with
// `out.halted` telling whether a stop cut it short.
int optimise_exact(std::span<const TrackPoint> points, const OptimiseSettings& settings,
                   OptimisationResult& out, std::stop_token stop, const OptimiseStatus& status) {
    const auto started = std::chrono::steady_clock::now();
    auto say = [&](const char* text) { if (status) status(text); };
    // Loop flights are searched only with a non-zero gap and when not switched off.
    const bool loops = settings.loopFlightGap != 0 && !settings.noLoopOpt;
    const double gap = settings.loopFlightGap;
    const int32_t n = int32_t(points.size());
    try {
        XcSearch xs(points);
        out = OptimisationResult{};
        say("Computing distance matrix");
        int32_t idx[4][5] = {};
        say(kPathText[0]);
        // One pass gives every count. A stop request there leaves every
        // group 0.
        if (!xs.paths(5, idx, stop)) out.halted = true;
        // Counts beyond the track's length, and every count after a halt, leave their result zero.
        for (int32_t count = 2; count <= 5; ++count) {
            if (count > 2) say(kPathText[count - 2]);
            if (count <= n && !out.halted) measure_path(points, idx[count - 2], count, out.path[count - 2]);
        }
        // The out-and-return search is skipped after a halt.
        if (loops && n >= 3) {
            say("Computing out-and-return distance");
            const XcSearch::LoopResult o =
                out.halted ? XcSearch::LoopResult{} : xs.loop(XcSearch::Loop::OutReturnDouble, gap, stop);
            if (o.halted) {
                out.halted = true;
            } else if (o.found) {
                OutReturnResult& r = out.outReturn;
                r.start = o.index[0];
                r.turnpoint = o.index[1];
                r.finish = o.index[2];
                r.leg = xs.distance(r.start, r.turnpoint);
                r.gap = xs.distance(r.start, r.finish);
                r.total = 2 * r.leg - r.gap;
            }
            say("Computing triangle distance");
            if (!out.halted) {
                // The FAI search runs only once a flat triangle exists; otherwise the flat result,
                // not found or halted, stands for both.
                const XcSearch::LoopResult flat = xs.loop(XcSearch::Loop::FlatBelowLimit, gap, stop);
                const XcSearch::LoopResult fai =
                    flat.halted || !flat.found ? flat : xs.loop(XcSearch::Loop::FaiBelowLimit, gap, stop);
                if (flat.halted || fai.halted) {
                    out.halted = true;
                } else {
                    if (flat.found) measure_triangle(points, flat.index, out.flat);
                    if (fai.found) measure_triangle(points, fai.index, out.fai);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // `out` may already hold part of this run's results.
        return -1;
    }
    say_completed(status, started);
    return 0;
}

}  // namespace

// Plane search on the thinned track, each candidate refined on the ellipsoid. It returns -1,
// leaving `out` as it was, when the table cannot be allocated.
int optimise_track(std::span<const TrackPoint> points, const OptimiseSettings& settings,
                   OptimisationResult& out, std::stop_token stop, const OptimiseStatus& status) {
    // The exact path replaces the whole plane search.
    if (settings.exact) return optimise_exact(points, settings, out, stop, status);
    const auto started = std::chrono::steady_clock::now();
    auto say = [&](const char* text) { if (status) status(text); };
    const bool loops = settings.loopFlightGap != 0 && !settings.noLoopOpt;
    const int32_t gap = settings.loopFlightGap;

    PlaneTable t;
    // Gap matrices are allocated only when loop flights will be searched.
    if (t.build(points, loops) < 0) return -1;
    out = OptimisationResult{};

    say("Computing distance matrix");
    for (int32_t nPts = 2; nPts <= 5; ++nPts) {
        say(kPathText[nPts - 2]);
        // Path searches do not check the stop token.
        const PlaneCandidate c = plane_best_path(t, nPts);
        if (c.score >= 0) refine_path(points, t, c, nPts, out.path[nPts - 2]);
    }

    if (loops && t.m() >= 3) {
        say("Computing out-and-return distance");
        const PlaneCandidate c = plane_best_out_return(t, gap);
        // The plane score is -999999999 when no finish closes, so nothing is reported.
        if (c.score >= 0) {
            int32_t centre[3], kept[3];
            to_full(t, c, 3, centre);
            double score = 0;
            // The refined closing gap may equal `gap` here, while the plane search required it
            // below.
            const bool found = refine_indices(points, centre, 3, 0.0,
                [gap](const int32_t* idx, EllipsoidLegs& d, double& s) {
                    const double closing = d(idx[0], idx[2]);
                    if (closing > gap) return false;
                    s = 2 * d(idx[0], idx[1]) - closing;
                    return true;
                }, kept, &score);
            // Falls back to the plane indices when the refinement found nothing scoring above 0.
            const int32_t* use = found && score > 0 ? kept : centre;
            OutReturnResult& r = out.outReturn;
            r.start = use[0];
            r.turnpoint = use[1];
            r.finish = use[2];
            r.leg = ellipsoid_distance_m(geo_of(points[size_t(use[0])]), geo_of(points[size_t(use[1])]));
            r.gap = ellipsoid_distance_m(geo_of(points[size_t(use[0])]), geo_of(points[size_t(use[2])]));
            r.total = 2 * r.leg - r.gap;
        }

        say("Computing triangle distance");
        // Must come before the triangle search, which reads G and I.
        t.fill_gap_matrices();
        const PlaneTriangles tri = plane_best_triangles(t, ClosingRule::GapBelowLimit, gap, stop);
        out.halted = tri.halted;
        // Closes when the ellipsoid gap is below the limit; the perimeter is not used.
        auto closed = [gap](double g, double) { return g < gap; };
        if (!tri.halted && tri.flat.score >= 0) {
            refine_triangle(points, t, tri.flat, false, closed, out.flat);
            // An FAI triangle is refined only when a flat one was found.
            if (tri.fai.score >= 0) refine_triangle(points, t, tri.fai, true, closed, out.fai);
        }
    }

    // The completion text is shown even after a halt.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started).count();
    char text[64];
    std::snprintf(text, sizeof text, "Computing completed (%lld.%03lld secs)", ms / 1000, ms % 1000);
    say(text);
    return 0;
}

}  // namespace kestrum
