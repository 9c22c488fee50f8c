// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/xc_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/geodesy.h"

namespace kestrum {

namespace {

constexpr double kA = 6378137.0;                 // WGS84 semi-major axis, m
constexpr double kE2 = 0.0066943799901413165;     // first eccentricity squared
// Smallest radius of curvature of the ellipsoid, b^2 / a = 6335439.327 m,
// taken a little smaller (a smaller radius gives a larger, still safe bound).
constexpr double kRmin = 6335439.0;
// Allowances for the ellipsoid formula: its series and iteration stay well
// under a millimetre from the geodesic (upper bounds), and it reports 0 m
// for points under about 1 cm apart (lower bounds).
constexpr double kHiSlack = 0.001;
constexpr double kSlack = 0.05;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Paths closer than this to the best found are ties (the sums of the same
// legs in another order differ by rounding); the tie rule keeps the first.
constexpr double kTieMargin = 1e-7;

// Upper bound of the ellipsoid distance of two points `c` metres apart in a
// straight line: 2 R asin(c / 2 R) <= c + c^3 / (24 R^2 - 6 c^2) (every
// coefficient of the asin series after the first is at most 1/6).
inline double hi_of(double c) {
    // The same fix twice (or a repeated position) is exactly 0 m apart; no
    // allowance there keeps repeated fixes from multiplying equal candidates.
    if (c == 0) return 0;
    if (c >= kRmin) return 2 * kRmin * 1.5707963267948966 + kHiSlack;
    return c + c * c * c / (24 * kRmin * kRmin - 6 * c * c) + kHiSlack;
}
// Lower bound: the chord itself.
inline double lo_of(double c) { return c > kSlack ? c - kSlack : 0; }

struct Box {
    double lo[3], hi[3];
};

inline double max_c2(const Box& a, const Box& b) {
    double s = 0;
    for (int d = 0; d < 3; ++d) {
        const double e = std::max(a.hi[d] - b.lo[d], b.hi[d] - a.lo[d]);
        s += e * e;
    }
    return s;
}

inline double min_c2(const Box& a, const Box& b) {
    double s = 0;
    for (int d = 0; d < 3; ++d) {
        const double e = std::max({0.0, a.lo[d] - b.hi[d], b.lo[d] - a.hi[d]});
        s += e * e;
    }
    return s;
}

inline void grow(Box& a, const Box& b) {
    for (int d = 0; d < 3; ++d) {
        a.lo[d] = std::min(a.lo[d], b.lo[d]);
        a.hi[d] = std::max(a.hi[d], b.hi[d]);
    }
}

inline uint64_t pair_key(int32_t a, int32_t b) { return uint64_t(uint32_t(a)) << 32 | uint32_t(b); }

}  // namespace

struct XcSearch::Impl {
    int32_t n = 0;
    std::vector<GeoPos> geo;
    std::vector<uint64_t> position;      // latitude and longitude, to tell repeated positions
    // nextSame[level][node]: the largest, over the node's fixes, of the next
    // fix at the same position (n when none). A turnpoint whose position
    // recurs before the next turnpoint is beaten or tied by that later fix,
    // which the tie rule prefers.
    std::vector<std::vector<int32_t>> nextSame;
    std::vector<double> xyz;             // 3 per fix
    std::vector<std::vector<Box>> box;   // box[level][node]; node p of level l holds fixes p 2^l ..
    std::unordered_map<uint64_t, double> dist;
    struct Gap {
        double chord = -1;               // least chord, m; when `capped`, only known to be at least this
        bool capped = false;
        double s = -1;                   // least ellipsoid distance, m (< 0: not yet)
        int32_t a = 0, b = 0;
    };
    std::unordered_map<uint64_t, Gap> gaps;
    // Least-gap bounds per pair of blocks (tree nodes of level blockLevel):
    // coarse[P * nb + Q] is at most the chord between any fix of blocks
    // 0..P and any fix of blocks Q..nb-1 (P < Q).
    int32_t blockLevel = 0, nb = 0;
    std::vector<double> coarse;
    // Boxes of the fixes 0..i and i..n-1: on a flight that keeps going one
    // way they lie apart, so pairs that never close are seen at once.
    std::vector<Box> prefix, suffix;

    int32_t top() const { return int32_t(box.size()) - 1; }
    int32_t node_lo(int32_t l, int32_t p) const { return p << l; }
    int32_t node_hi(int32_t l, int32_t p) const { return std::min(n - 1, ((p + 1) << l) - 1); }
    const Box& node(int32_t l, int32_t p) const { return box[size_t(l)][size_t(p)]; }
    int32_t nodes(int32_t l) const { return int32_t(box[size_t(l)].size()); }

    double chord2(int32_t a, int32_t b) const {
        const double* p = &xyz[size_t(a) * 3];
        const double* q = &xyz[size_t(b) * 3];
        const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
        return dx * dx + dy * dy + dz * dz;
    }
    double chord(int32_t a, int32_t b) const { return std::sqrt(chord2(a, b)); }

    double distance(int32_t a, int32_t b) {
        if (a > b) std::swap(a, b);
        if (a == b) return 0;
        const auto [it, fresh] = dist.try_emplace(pair_key(a, b), 0.0);
        if (fresh) it->second = ellipsoid_distance_m(geo[size_t(a)], geo[size_t(b)]);
        return it->second;
    }

    // Least chord between [0, i] and [k, n): branch and bound over node pairs.
    void cp_min(int32_t la, int32_t pa, int32_t lb, int32_t pb, int32_t i, int32_t k, double& best2) const {
        const int32_t a0 = node_lo(la, pa), a1 = std::min(node_hi(la, pa), i);
        const int32_t b0 = std::max(node_lo(lb, pb), k), b1 = node_hi(lb, pb);
        if (a0 > a1 || b0 > b1) return;
        if (min_c2(node(la, pa), node(lb, pb)) >= best2) return;
        if (a1 - a0 < 8 && b1 - b0 < 8) {
            for (int32_t a = a0; a <= a1; ++a)
                for (int32_t b = b0; b <= b1; ++b) best2 = std::min(best2, chord2(a, b));
            return;
        }
        if (la >= lb) {
            const int32_t c0 = 2 * pa, c1 = 2 * pa + 1;
            const bool has1 = c1 < nodes(la - 1);
            const double d0 = min_c2(node(la - 1, c0), node(lb, pb));
            const double d1 = has1 ? min_c2(node(la - 1, c1), node(lb, pb)) : kInf;
            if (d0 <= d1) {
                cp_min(la - 1, c0, lb, pb, i, k, best2);
                if (has1) cp_min(la - 1, c1, lb, pb, i, k, best2);
            } else {
                cp_min(la - 1, c1, lb, pb, i, k, best2);
                cp_min(la - 1, c0, lb, pb, i, k, best2);
            }
        } else {
            const int32_t c0 = 2 * pb, c1 = 2 * pb + 1;
            const bool has1 = c1 < nodes(lb - 1);
            const double d0 = min_c2(node(la, pa), node(lb - 1, c0));
            const double d1 = has1 ? min_c2(node(la, pa), node(lb - 1, c1)) : kInf;
            if (d0 <= d1) {
                cp_min(la, pa, lb - 1, c0, i, k, best2);
                if (has1) cp_min(la, pa, lb - 1, c1, i, k, best2);
            } else {
                cp_min(la, pa, lb - 1, c1, i, k, best2);
                cp_min(la, pa, lb - 1, c0, i, k, best2);
            }
        }
    }

    // Every pair of [0, i] x [k, n) whose chord is at most `limit2` (squared),
    // until `f` returns true; returns whether it did.
    template <typename F>
    bool cp_each(int32_t la, int32_t pa, int32_t lb, int32_t pb, int32_t i, int32_t k, double limit2, F&& f) {
        const int32_t a0 = node_lo(la, pa), a1 = std::min(node_hi(la, pa), i);
        const int32_t b0 = std::max(node_lo(lb, pb), k), b1 = node_hi(lb, pb);
        if (a0 > a1 || b0 > b1) return false;
        if (min_c2(node(la, pa), node(lb, pb)) > limit2) return false;
        if (a1 - a0 < 8 && b1 - b0 < 8) {
            for (int32_t a = a1; a >= a0; --a)
                for (int32_t b = b0; b <= b1; ++b)
                    if (chord2(a, b) <= limit2 && f(a, b)) return true;
            return false;
        }
        if (la >= lb) {
            if (2 * pa + 1 < nodes(la - 1) && cp_each(la - 1, 2 * pa + 1, lb, pb, i, k, limit2, f)) return true;
            return cp_each(la - 1, 2 * pa, lb, pb, i, k, limit2, f);
        }
        if (cp_each(la, pa, lb - 1, 2 * pb, i, k, limit2, f)) return true;
        return 2 * pb + 1 < nodes(lb - 1) && cp_each(la, pa, lb - 1, 2 * pb + 1, i, k, limit2, f);
    }

    // Least chord over a <= i, b >= k (i < k), or `cap` when none is
    // shorter than that: most pairs of a flight never close, and knowing
    // that costs far less than finding how far apart they stay.
    Gap& gap_entry(int32_t i, int32_t k, double cap = kInf) {
        Gap& g = gaps[pair_key(i, k)];
        if (g.chord < 0 || (g.capped && g.chord < cap)) {
            const double c2 = chord2(i, k);
            double best2 = std::min(c2, cap * cap);
            cp_min(top(), 0, top(), 0, i, k, best2);
            g.capped = best2 >= cap * cap && c2 > best2;
            g.chord = g.capped ? cap : std::sqrt(best2);
        }
        return g;
    }
    double gap_chord(int32_t i, int32_t k, double cap) { return gap_entry(i, k, cap).chord; }

    // Least ellipsoid distance over a <= i, b >= k: every pair whose chord
    // interval reaches below the least chord's upper bound is measured.
    // With a cap: null when the least chord is at least `cap` (then no
    // closing distance below the cap is reached), found without seeking
    // how far apart the ranges stay.
    const Gap* gap_exact(int32_t i, int32_t k, double cap) {
        Gap& g = gap_entry(i, k, cap);
        if (g.s < 0 && g.capped) return nullptr;
        return &gap_exact(i, k);
    }
    const Gap& gap_exact(int32_t i, int32_t k) {
        Gap& g = gap_entry(i, k);
        if (g.s >= 0) return g;
        const double limit = hi_of(g.chord) + kSlack;
        double best = kInf;
        int32_t ba = i, bb = k;
        // A pair 0 m apart ends the search: nothing closes better.
        cp_each(top(), 0, top(), 0, i, k, limit * limit, [&](int32_t a, int32_t b) {
            const double s = distance(a, b);
            if (s < best) {
                best = s;
                ba = a;
                bb = b;
            }
            return s <= 0;
        });
        g.s = best == kInf ? distance(i, k) : best;
        g.a = ba;
        g.b = bb;
        return g;
    }

    void build_coarse() {
        if (!coarse.empty() || n < 2) return;
        prefix.resize(size_t(n));
        suffix.resize(size_t(n));
        prefix[0] = node(0, 0);
        for (int32_t i = 1; i < n; ++i) {
            prefix[size_t(i)] = prefix[size_t(i - 1)];
            grow(prefix[size_t(i)], node(0, i));
        }
        suffix[size_t(n - 1)] = node(0, n - 1);
        for (int32_t i = n - 2; i >= 0; --i) {
            suffix[size_t(i)] = suffix[size_t(i + 1)];
            grow(suffix[size_t(i)], node(0, i));
        }
        blockLevel = 0;
        while (((n + (1 << blockLevel) - 1) >> blockLevel) > 1024) ++blockLevel;
        nb = nodes(blockLevel);
        coarse.assign(size_t(nb) * size_t(nb), 0.0);
        for (int32_t P = 0; P < nb; ++P)
            for (int32_t Q = nb - 1; Q > P; --Q) {
                double v = std::sqrt(min_c2(node(blockLevel, P), node(blockLevel, Q)));
                if (P > 0) v = std::min(v, coarse[size_t(P - 1) * nb + Q]);
                if (Q + 1 < nb) v = std::min(v, coarse[size_t(P) * nb + Q + 1]);
                coarse[size_t(P) * nb + Q] = v;
            }
    }
    // A lower bound of the least chord over a <= i, b >= k, from the blocks
    // and from the boxes before and after.
    double gap_coarse(int32_t i, int32_t k) const {
        const int32_t P = i >> blockLevel, Q = k >> blockLevel;
        const double apart = i < k ? std::sqrt(min_c2(prefix[size_t(i)], suffix[size_t(k)])) : 0.0;
        return std::max(apart, P < Q ? coarse[size_t(P) * nb + Q] : 0.0);
    }
};

XcSearch::XcSearch(std::span<const TrackPoint> points) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.n = int32_t(points.size());
    m.geo.resize(points.size());
    m.position.resize(points.size());
    m.xyz.resize(points.size() * 3);
    for (int32_t i = 0; i < m.n; ++i) {
        const GeoPos g = geo_of(points[size_t(i)]);
        m.geo[size_t(i)] = g;
        m.position[size_t(i)] = pair_key(points[size_t(i)].latitude, points[size_t(i)].longitude);
        const double s = std::sin(g.lat), c = std::cos(g.lat);
        const double nu = kA / std::sqrt(1 - kE2 * s * s);
        m.xyz[size_t(i) * 3] = nu * c * std::cos(g.lon);
        m.xyz[size_t(i) * 3 + 1] = nu * c * std::sin(g.lon);
        m.xyz[size_t(i) * 3 + 2] = nu * (1 - kE2) * s;
    }
    std::vector<Box> level(size_t(std::max(m.n, 1)));
    for (int32_t i = 0; i < m.n; ++i)
        for (int d = 0; d < 3; ++d) level[size_t(i)].lo[d] = level[size_t(i)].hi[d] = m.xyz[size_t(i) * 3 + d];
    m.box.push_back(std::move(level));
    while (m.box.back().size() > 1) {
        const std::vector<Box>& below = m.box.back();
        std::vector<Box> up((below.size() + 1) / 2);
        for (size_t p = 0; p < up.size(); ++p) {
            up[p] = below[2 * p];
            if (2 * p + 1 < below.size())
                for (int d = 0; d < 3; ++d) {
                    up[p].lo[d] = std::min(up[p].lo[d], below[2 * p + 1].lo[d]);
                    up[p].hi[d] = std::max(up[p].hi[d], below[2 * p + 1].hi[d]);
                }
        }
        m.box.push_back(std::move(up));
    }
    std::vector<int32_t> next(size_t(std::max(m.n, 1)), m.n);
    {
        std::unordered_map<uint64_t, int32_t> later;
        for (int32_t i = m.n - 1; i >= 0; --i) {
            const auto [it, fresh] = later.try_emplace(m.position[size_t(i)], i);
            if (!fresh) {
                next[size_t(i)] = it->second;
                it->second = i;
            }
        }
    }
    m.nextSame.push_back(std::move(next));
    for (size_t l = 1; l < m.box.size(); ++l) {
        const std::vector<int32_t>& below = m.nextSame.back();
        std::vector<int32_t> up(m.box[l].size());
        for (size_t p = 0; p < up.size(); ++p)
            up[p] = std::max(below[2 * p], 2 * p + 1 < below.size() ? below[2 * p + 1] : 0);
        m.nextSame.push_back(std::move(up));
    }
}

XcSearch::~XcSearch() = default;

int32_t XcSearch::size() const { return impl_->n; }

double XcSearch::distance(int32_t a, int32_t b) { return impl_->distance(a, b); }

double XcSearch::least_gap(int32_t i, int32_t k, int32_t& a, int32_t& b) {
    const Impl::Gap& g = impl_->gap_exact(i, k);
    a = g.a;
    b = g.b;
    return g.s;
}

// ---------------------------------------------------------------------------
// Paths.

namespace {

struct PathSearch {
    XcSearch::Impl& m;
    int32_t legs = 0;
    // h[k][j]: upper bound of the best path of k legs ending at j; -inf when none.
    std::vector<std::vector<double>> h;
    std::vector<std::vector<int32_t>> from;
    // nodeMax[k][level][node]: the largest h[k] in the node, for levels
    // from kLow up; the nodes below hold so few fixes that h itself serves
    // (a long track saves two tables of a double per fix and leg).
    static constexpr int32_t kLow = 2;
    std::vector<std::vector<std::vector<double>>> nodeMax;

    void build_max(int32_t k) {
        const std::vector<double>& hk = h[size_t(k)];
        auto& nm = nodeMax[size_t(k)];
        nm.resize(m.box.size());
        for (int32_t l = kLow; l < int32_t(m.box.size()); ++l) {
            std::vector<double>& here = nm[size_t(l)];
            here.resize(m.box[size_t(l)].size());
            for (int32_t p = 0; p < int32_t(here.size()); ++p) {
                if (l == kLow) {
                    here[size_t(p)] = top_of(k, 0, p, l);
                    continue;
                }
                const std::vector<double>& below = nm[size_t(l - 1)];
                here[size_t(p)] = std::max(below[size_t(2 * p)],
                                           size_t(2 * p + 1) < below.size() ? below[size_t(2 * p + 1)] : -kInf);
            }
        }
        if (slope == 0) return;
        auto& am = anchorMax[size_t(k)];
        am.resize(m.box.size());
        for (int32_t l = kLow; l < int32_t(m.box.size()); ++l) {
            am[size_t(l)].resize(m.box[size_t(l)].size());
            for (int32_t p = 0; p < m.nodes(l); ++p) {
                const int32_t b = m.node_hi(l, p);
                double v = -kInf;
                for (int32_t i = m.node_lo(l, p); i <= b; ++i)
                    if (hk[size_t(i)] != -kInf) v = std::max(v, hk[size_t(i)] + slope * m.chord(i, b));
                am[size_t(l)][size_t(p)] = v;
            }
        }
    }
    // The largest h[k] in node p of level l (`as`: read the fixes of that
    // level's node, for the tables' lowest level).
    double top_of(int32_t k, int32_t l, int32_t p, int32_t as = -1) const {
        if (as < 0 && l >= kLow) return nodeMax[size_t(k)][size_t(l)][size_t(p)];
        const int32_t lv = as < 0 ? l : as;
        const std::vector<double>& hk = h[size_t(k)];
        double v = -kInf;
        for (int32_t i = m.node_lo(lv, p); i <= m.node_hi(lv, p); ++i) v = std::max(v, hk[size_t(i)]);
        return v;
    }
    double anchor_of(int32_t k, int32_t l, int32_t p) const {
        if (l >= kLow) return anchorMax[size_t(k)][size_t(l)][size_t(p)];
        const std::vector<double>& hk = h[size_t(k)];
        const int32_t b = m.node_hi(l, p);
        double v = -kInf;
        for (int32_t i = m.node_lo(l, p); i <= b; ++i)
            if (hk[size_t(i)] != -kInf) v = std::max(v, hk[size_t(i)] + slope * m.chord(i, b));
        return v;
    }

    // Along a flight the best predecessors of a fix line up with it, where
    // a box bound is loose by the box's size. The bound through a node's last
    // fix b is tight there: h(i) + hi(i, j) <= [h(i) + slope c(i, b)] +
    // hi(b, j), as c(i, j) <= c(i, b) + c(b, j) and hi rises at most `slope`
    // per metre for chords within twice the track's extent (0: not used).
    double slope = 0;
    std::vector<std::vector<std::vector<double>>> anchorMax;  // [k][level][node]
    double anchor_bound(int32_t k, int32_t l, int32_t p, int32_t j) const {
        const double a = anchor_of(k, l, p);
        return a == -kInf ? -kInf : a + hi_of(m.chord(m.node_hi(l, p), j));
    }

    // hi(c) <= c * lin + kSlack for every chord of the track (0: not used,
    // for a track spanning a large part of the globe).
    double lin = 0;

    // Whether base + hi(c) for a squared chord c2 can exceed `best`: most
    // candidates are refused without a square root.
    bool may_beat(double base, double c2, double best) const {
        if (base == -kInf) return false;
        if (lin == 0) return true;
        const double r = (best - base - kSlack) / lin;
        return r <= 0 || c2 > r * r;
    }

    double node_bound(int32_t k, int32_t l, int32_t p, int32_t j, double best) const {
        const double top = top_of(k, l, p);
        if (top == -kInf) return -kInf;
        double through = kInf;
        if (slope != 0) {
            through = anchor_bound(k, l, p, j);
            if (through <= best) return -kInf;
        }
        const double c2 = max_c2(m.node(l, p), m.node(0, j));
        if (!may_beat(top, c2, best)) return -kInf;
        return std::min(through, top + hi_of(std::sqrt(c2)));
    }
    double node_bound(int32_t k, int32_t l, int32_t p, int32_t j) const {
        const double top = top_of(k, l, p);
        if (top == -kInf) return -kInf;
        const double box = top + hi_of(std::sqrt(max_c2(m.node(l, p), m.node(0, j))));
        return slope != 0 ? std::min(box, anchor_bound(k, l, p, j)) : box;
    }

    // Best h[k][i] + hi(i, j) over i <= last, to within `slack`: whatever
    // is passed over is worth at most best + slack, so best + slack bounds
    // them all (h needs to be an upper bound only; a little looseness there
    // costs the enumeration little and saves most of this descent, where
    // the fixes next to the best predecessor all come within metres of it).
    double slack = 0;
    void best_before(int32_t k, int32_t l, int32_t p, int32_t last, int32_t j, double& best, int32_t& at) const {
        const int32_t lo = m.node_lo(l, p);
        if (lo > last) return;
        if (l <= 3) {
            const std::vector<double>& hk = h[size_t(k)];
            for (int32_t i = std::min(last, m.node_hi(l, p)); i >= lo; --i) {
                const double c2 = m.chord2(i, j);
                if (!may_beat(hk[size_t(i)], c2, best + slack)) continue;
                const double v = hk[size_t(i)] + hi_of(std::sqrt(c2));
                if (v > best) { best = v; at = i; }
            }
            return;
        }
        const int32_t c0 = 2 * p, c1 = 2 * p + 1;
        const bool has1 = c1 < m.nodes(l - 1) && m.node_lo(l - 1, c1) <= last;
        const double b0 = node_bound(k, l - 1, c0, j, best + slack);
        const double b1 = has1 ? node_bound(k, l - 1, c1, j, best + slack) : -kInf;
        if (b1 > b0) {
            if (b1 > best + slack) best_before(k, l - 1, c1, last, j, best, at);
            if (b0 > best + slack) best_before(k, l - 1, c0, last, j, best, at);
        } else {
            if (b0 > best + slack) best_before(k, l - 1, c0, last, j, best, at);
            if (b1 > best + slack) best_before(k, l - 1, c1, last, j, best, at);
        }
    }

    // Enumeration of the paths that can beat `best`, backwards.
    double best = 0;
    int32_t cur[5] = {}, kept[5] = {};
    bool found = false;

    std::stop_token stop;
    bool halted = false;
    uint64_t steps = 0;

    void extend(int32_t k, int32_t j, double suffix) {
        if ((++steps & 65535) == 0 && stop.stop_requested()) halted = true;
        if (halted) return;
        if (k == 0) {
            if (suffix > best) {
                best = suffix;
                std::copy(cur, cur + legs + 1, kept);
                found = true;
            }
            return;
        }
        // h[k][j] bounds every path of k legs ending at j; after a search
        // from here it is the search's own result. Without this, fixes in a
        // straight line (a meridian, a route drawn by a program) tie on
        // every choice of intermediate points, within the bounds' slack, and
        // the search would visit each of those countless paths.
        double& here = h[size_t(k)][size_t(j)];
        if (here + suffix <= best + kTieMargin) return;
        Seen seen;
        each_before(k - 1, m.top(), 0, j - 1, j, suffix, seen);
        // Every path from here that could beat `best` was tried, and `best`
        // only grows: none is worth more than best - suffix.
        if (!halted) here = std::min(here, best - suffix);
    }

    // A predecessor at the position of a later one already tried adds
    // nothing: every path through it has an equal path through the later
    // one, which the tie rule prefers. (Without this, a track jumping
    // between a few positions would have countless equal paths to try.)
    // Positions tried from one fix: a short list, a hash set once it grows
    // (a straight track passes every predecessor on to the next level).
    struct Seen {
        std::vector<uint64_t> few;
        std::unordered_set<uint64_t> many;
    };
    static bool first_time(Seen& seen, uint64_t position) {
        if (seen.many.empty()) {
            if (std::find(seen.few.begin(), seen.few.end(), position) != seen.few.end()) return false;
            seen.few.push_back(position);
            if (seen.few.size() == 64) seen.many.insert(seen.few.begin(), seen.few.end());
            return true;
        }
        return seen.many.insert(position).second;
    }

    void each_before(int32_t k, int32_t l, int32_t p, int32_t last, int32_t j, double suffix,
                     Seen& seen) {
        const int32_t lo = m.node_lo(l, p);
        if (lo > last || halted) return;
        if (node_bound(k, l, p, j) + suffix <= best) return;
        if (l <= 2) {
            const std::vector<double>& hk = h[size_t(k)];
            for (int32_t i = std::min(last, m.node_hi(l, p)); i >= lo; --i) {
                if (hk[size_t(i)] == -kInf || hk[size_t(i)] + hi_of(m.chord(i, j)) + suffix <= best) continue;
                if (!first_time(seen, m.position[size_t(i)])) continue;
                cur[k] = i;
                extend(k, i, suffix + m.distance(i, j));
            }
            return;
        }
        if (2 * p + 1 < m.nodes(l - 1)) each_before(k, l - 1, 2 * p + 1, last, j, suffix, seen);
        each_before(k, l - 1, 2 * p, last, j, suffix, seen);
    }
};

}  // namespace

bool XcSearch::paths(int32_t maxPoints, int32_t idx[4][5], std::stop_token stop) {
    return paths(maxPoints, idx, stop, PathOptions{});
}

bool XcSearch::paths(int32_t maxPoints, int32_t idx[4][5], std::stop_token stop, const PathOptions& options) {
    Impl& m = *impl_;
    const int32_t n = m.n;
    maxPoints = std::min(maxPoints, n);
    if (stop.stop_requested()) return false;
    if (maxPoints < 2) return true;
    PathSearch s{m};
    const double diameter = std::sqrt(max_c2(m.node(m.top(), 0), m.node(m.top(), 0)));
    if (diameter < kRmin / 4) {
        s.lin = 1 + diameter * diameter / (24 * kRmin * kRmin - 6 * diameter * diameter);
        // hi'(c) = 1 + (72 R^2 c^2 - 6 c^4) / (24 R^2 - 6 c^2)^2, at most this for c <= 2 x diameter.
        const double c = 2 * diameter, q = 24 * kRmin * kRmin - 6 * c * c;
        s.slope = 1 + 72 * kRmin * kRmin * c * c / (q * q);
    }
    // Measured on the shared flights (0, 5, 10, 20, 50, 200 m): 20 m
    // halves the descent; much more and the enumeration grows.
    s.slack = 20;
    s.anchorMax.resize(size_t(maxPoints));
    const int32_t legs = maxPoints - 1;
    s.h.assign(size_t(legs + 1), std::vector<double>(size_t(n), -kInf));
    s.from.assign(size_t(legs + 1), std::vector<int32_t>(size_t(n), -1));
    s.nodeMax.resize(size_t(legs + 1));
    std::fill(s.h[0].begin(), s.h[0].end(), 0.0);
    s.build_max(0);
    for (int32_t k = 1; k <= legs; ++k) {
        int32_t prev = -1;
        for (int32_t j = k; j < n; ++j) {
            if ((j & 4095) == 0 && stop.stop_requested()) return false;
            double best = -kInf;
            int32_t at = -1;
            for (int32_t c : {prev, j - 1})
                if (c >= k - 1 && c < j && s.h[size_t(k - 1)][size_t(c)] != -kInf) {
                    const double v = s.h[size_t(k - 1)][size_t(c)] + hi_of(m.chord(c, j));
                    if (v > best) { best = v; at = c; }
                }
            // From the fix before: a path (.., i, j) is worth at most
            // (.., i, j - 1) plus slope x c(j - 1, j) (c(i, j) <= c(i, j -
            // 1) + c(j - 1, j), and hi rises at most `slope` per metre; a
            // millimetre for hi's allowance at 0 m), or it comes straight
            // from j - 1. Where that bound is within twice the slack of the
            // best candidate (h of j - 1 already holds one slack), as along
            // a leg flown straight on, it stands for the descent; the
            // looseness stays below that.
            if (s.slope != 0 && j > k && best != -kInf) {
                const double c = m.chord(j - 1, j);
                double up = s.h[size_t(k - 1)][size_t(j - 1)] == -kInf ? -kInf
                                                                       : s.h[size_t(k - 1)][size_t(j - 1)] + hi_of(c);
                if (s.h[size_t(k)][size_t(j - 1)] != -kInf)
                    up = std::max(up, s.h[size_t(k)][size_t(j - 1)] + s.slope * c + kHiSlack);
                if (up <= best + 2 * s.slack) {
                    s.h[size_t(k)][size_t(j)] = std::max(up, best);
                    s.from[size_t(k)][size_t(j)] = at;
                    prev = at;
                    continue;
                }
            }
            s.best_before(k - 1, m.top(), 0, j - 1, j, best, at);
            s.h[size_t(k)][size_t(j)] = best == -kInf ? best : best + s.slack;
            s.from[size_t(k)][size_t(j)] = at;
            prev = at;
        }
        // The last level's tables are never read: the enumeration asks
        // for the predecessors' levels only.
        if (k < legs) s.build_max(k);
    }
    for (int32_t count = options.longestOnly ? maxPoints : 2; count <= maxPoints; ++count) {
        if (stop.stop_requested()) return false;
        const int32_t L = count - 1;
        s.legs = L;
        // Start from the bound's own best path, measured, less a hair so
        // that the enumeration meets it (or a tie preferred to it) again.
        const std::vector<double>& hl = s.h[size_t(L)];
        const int32_t e = int32_t(std::max_element(hl.begin(), hl.end()) - hl.begin());
        double start = 0;
        for (int32_t k = L, j = e; k > 0; j = s.from[size_t(k)][size_t(j)], --k)
            start += m.distance(s.from[size_t(k)][size_t(j)], j);
        s.best = start - 1e-6;
        s.found = false;
        s.stop = stop;
        PathSearch::Seen seen;
        for (int32_t last = n - 1; last >= L; --last) {
            if (hl[size_t(last)] <= s.best || !PathSearch::first_time(seen, m.position[size_t(last)])) continue;
            s.cur[L] = last;
            s.extend(L, last, 0.0);
        }
        if (s.halted) return false;
        if (s.found) std::copy(s.kept, s.kept + count, idx[count - 2]);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Triangles and out-and-returns.

namespace {

struct Node {
    int32_t l = 0, p = 0;
};

// What a loop search scores: the fixed kinds of XcSearch::Loop, or a rule.
enum class Form { OutReturnDouble, OutReturnSum, OutReturnMiddle, Triangle, OutReturnTwo };

// How far the ellipsoid point under the middle of a chord `c` metres long
// lies from the chord's middle, at most: c^2 / 8 rho for the radius of
// curvature rho >= kRmin, doubled, with a centimetre for the iteration.
inline double sag_of(double c) { return c * c / (4 * kRmin) + 0.01; }

GeoPos chord_middle(const XcSearch::Impl& m, int32_t a, int32_t b) {
    const double* p = &m.xyz[size_t(a) * 3];
    const double* q = &m.xyz[size_t(b) * 3];
    const double v[3] = {(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2};
    return geodetic_of(v);
}

// One search serves several rules of the same shape at once (every league's
// triangles, say): each rule is a slot with its own best, and a group of
// slots (the kinds of one league) shares a best in weighted points, so that
// a slot only looks for routes beating its group's best divided by its
// multiplier. A triple of ranges is pruned when no slot's upper bound
// reaches its floor; the box distances behind the bounds are shared.
constexpr int32_t kMaxSlots = 32;

struct Slot {
    XcSearch::LoopRule rule;
    double weight = 1;
    int32_t group = 0;
    bool fai = false;
    // Ranges of at most 2^fineLevel fixes have their least gap sought
    // exactly in the bound. Measured on long flights: it pays for flat
    // triangles at 4 fixes; FAI triangles are excluded by their shape, not by
    // the gap.
    int32_t fineLevel = 2;
    double own = 0;  // its best score so far (the floor it started with until found)
    int64_t key[3] = {-1, -1, -1};
    XcSearch::LoopResult result;

    double allowance(double p) const { return std::max(rule.closeFixed, rule.closeRelative * p); }
    bool shut(double g, double p) const { return rule.closeBelow ? g >= allowance(p) : g > allowance(p); }
    double penalty(double g) const { return g > rule.penaltyFree ? g : 0; }
    // Where a gap stops mattering: the route no longer closes, or (past the
    // free allowance) it can no longer beat `floor`.
    double gap_cap(double p, double floor) const {
        return std::min(allowance(p), std::max(p - floor, rule.penaltyFree)) + 2 * kSlack;
    }
};

struct LoopSearch {
    XcSearch::Impl& m;
    Form form;
    std::vector<Slot> slots;
    std::vector<double> groups;  // best weighted score per group
    std::stop_token stop;
    const XcSearch::Progress& progress;
    const std::function<void(const XcSearch::LoopResult&)>& improved;

    bool triangle = false, pair = false, sides = false;
    double limit = 0;  // the fixed out-and-returns' start-finish limit
    bool halt = false;
    uint64_t visits = 0;
    double done = 0, total = 1;

    int32_t count() const { return int32_t(slots.size()); }
    // Each slot's floor, max(own best, group's best / weight), kept up to
    // date by offer().
    double floors[kMaxSlots] = {};
    double floor_of(int32_t s) const { return floors[s]; }
    void update_floors() {
        for (int32_t s = 0; s < count(); ++s) {
            const Slot& x = slots[size_t(s)];
            floors[s] = std::max(x.own, groups[size_t(x.group)] / x.weight);
        }
    }

    double size(const Node& a) const { return double(m.node_hi(a.l, a.p) - m.node_lo(a.l, a.p) + 1); }
    double volume(const Node* t) const { return size(t[0]) * (pair ? 1.0 : size(t[1])) * size(t[2]); }

    // Upper bound of every score in the triple (a pair: t[0] and t[2]) for
    // each slot alive in `parent` (-inf where none can count) into `out`;
    // returns the largest weighted margin over the floors (for the order of
    // the search), -inf when no slot remains.
    double bound(const Node* t, const double* parent, double* out) {
        const int32_t ns = count();
        std::fill(out, out + ns, -kInf);
        bool any = false;
        for (int32_t s = 0; s < ns; ++s) any = any || parent[s] >= floor_of(s);
        if (!any) return -kInf;
        const int32_t I0 = m.node_lo(t[0].l, t[0].p), I1 = m.node_hi(t[0].l, t[0].p);
        const int32_t K0 = m.node_lo(t[2].l, t[2].p), K1 = m.node_hi(t[2].l, t[2].p);
        const Box& bi = m.node(t[0].l, t[0].p);
        const Box& bk = m.node(t[2].l, t[2].p);
        double p[kMaxSlots];
        if (pair) {
            const int32_t iHi = std::min(I1, K1 - 1), kLo = std::max(K0, I0 + 1);
            if (iHi < I0 || kLo > K1) return -kInf;
            if (m.nextSame[size_t(t[0].l)][size_t(t[0].p)] < kLo) return -kInf;
            const double d = 2 * hi_of(std::sqrt(max_c2(bi, bk)));
            for (int32_t s = 0; s < ns; ++s)
                p[s] = parent[s] >= floor_of(s) && d >= slots[size_t(s)].rule.minDistance ? d : -kInf;
            return closing_bound(t, p, iHi, kLo, out);
        }
        const int32_t J0 = m.node_lo(t[1].l, t[1].p), J1 = m.node_hi(t[1].l, t[1].p);
        const int32_t iHi = std::min({I1, J1 - 1, K1 - 2});
        const int32_t jLo = std::max(J0, I0 + 1), jHi = std::min(J1, K1 - 1);
        const int32_t kLo = std::max({K0, J0 + 1, I0 + 2});
        if (iHi < I0 || jLo > jHi || kLo > K1) return -kInf;
        if (m.nextSame[size_t(t[0].l)][size_t(t[0].p)] < jLo || m.nextSame[size_t(t[1].l)][size_t(t[1].p)] < kLo)
            return -kInf;
        const Box& bj = m.node(t[1].l, t[1].p);
        if (form == Form::OutReturnMiddle) {
            Box mid;
            for (int d = 0; d < 3; ++d) {
                mid.lo[d] = (bi.lo[d] + bk.lo[d]) / 2;
                mid.hi[d] = (bi.hi[d] + bk.hi[d]) / 2;
            }
            const double gapHi = std::sqrt(max_c2(bi, bk));
            const double d = 2 * hi_of(std::sqrt(max_c2(bj, mid)) + sag_of(gapHi));
            const double ikLo = lo_of(std::sqrt(min_c2(bi, bk)));
            for (int32_t s = 0; s < ns; ++s) {
                const Slot& x = slots[size_t(s)];
                if (parent[s] < floor_of(s) || d < x.rule.minDistance || x.shut(ikLo, d)) continue;
                out[s] = d - x.penalty(ikLo);
            }
            return margin(out);
        }
        const double ij = hi_of(std::sqrt(max_c2(bi, bj)));
        const double jk = hi_of(std::sqrt(max_c2(bj, bk)));
        if (!triangle) {
            const double ikLo = lo_of(std::sqrt(min_c2(bi, bk)));
            if (ikLo > limit) return -kInf;
            out[0] = form == Form::OutReturnDouble ? 2 * ij - ikLo
                                                   : std::min({ij + jk, 2 * ij + limit + kSlack, 2 * jk + limit + kSlack});
            return margin(out);
        }
        const double ki = hi_of(std::sqrt(max_c2(bk, bi)));
        double ijLo = 0, jkLo = 0, kiLo = 0;
        if (sides) {
            ijLo = lo_of(std::sqrt(min_c2(bi, bj)));
            jkLo = lo_of(std::sqrt(min_c2(bj, bk)));
            kiLo = lo_of(std::sqrt(min_c2(bk, bi)));
        }
        for (int32_t s = 0; s < ns; ++s) {
            p[s] = -kInf;
            if (parent[s] < floor_of(s)) continue;
            const XcSearch::LoopRule& r = slots[size_t(s)].rule;
            double v = ij + jk + ki;
            if (r.minSide > 0) {
                const double q = r.minSide;
                if ((1 - q) * ij < q * (jkLo + kiLo) || (1 - q) * jk < q * (ijLo + kiLo) ||
                    (1 - q) * ki < q * (ijLo + jkLo))
                    continue;
                v = std::min(v, std::min({ij, jk, ki}) / q);
            }
            if (r.maxSide > 0) {
                const double q = r.maxSide;
                if ((1 - q) * ijLo > q * (jk + ki) || (1 - q) * jkLo > q * (ij + ki) || (1 - q) * kiLo > q * (ij + jk))
                    continue;
            }
            if (v >= r.minDistance) p[s] = v;
        }
        return closing_bound(t, p, iHi, kLo, out);
    }

    double margin(const double* out) const {
        double best = -kInf;
        for (int32_t s = 0; s < count(); ++s)
            if (out[s] != -kInf) best = std::max(best, (out[s] - floor_of(s)) * slots[size_t(s)].weight);
        return best;
    }

    // The bounds of routes whose distance is at most p[s] (-inf: the slot
    // is out) and whose first turnpoint is at most iHi, the last at least
    // kLo: the blocks' gap first; the exact least chord only for small
    // ranges the blocks' figure cannot exclude, sought once for every slot
    // that needs it (up to the largest of their caps: a gap known to be at
    // least a larger cap is at least each smaller one).
    double closing_bound(const Node* t, const double* p, int32_t iHi, int32_t kLo, double* out) {
        const int32_t ns = count();
        if (kLo <= iHi) {
            std::copy(p, p + ns, out);
            return margin(out);
        }
        const double g = lo_of(m.gap_coarse(iHi, kLo));
        bool fine[kMaxSlots] = {};
        double cap = -1;
        for (int32_t s = 0; s < ns; ++s) {
            const Slot& x = slots[size_t(s)];
            if (p[s] == -kInf || x.shut(g, p[s])) continue;
            const double v = p[s] - x.penalty(g), f = floor_of(s);
            out[s] = v;
            if (v < f || t[0].l > x.fineLevel || t[2].l > x.fineLevel) continue;
            fine[s] = true;
            cap = std::max(cap, x.gap_cap(p[s], f));
        }
        if (cap >= 0) {
            const double g2 = lo_of(m.gap_chord(iHi, kLo, cap));
            for (int32_t s = 0; s < ns; ++s) {
                if (!fine[s]) continue;
                const Slot& x = slots[size_t(s)];
                out[s] = x.shut(g2, p[s]) ? -kInf : p[s] - x.penalty(g2);
            }
        }
        return margin(out);
    }

    void offer(int32_t s, double score, int32_t i, int32_t j, int32_t k, int32_t a, int32_t b, double distance,
               double gap) {
        Slot& x = slots[size_t(s)];
        const int64_t kk[3] = {i, k, j};
        const double f = floor_of(s);
        if (!(score > f || (x.result.found && score == x.own && score >= f &&
                            std::lexicographical_compare(x.key, x.key + 3, kk, kk + 3))))
            return;
        x.own = score;
        double& g = groups[size_t(x.group)];
        g = std::max(g, score * x.weight);
        update_floors();
        std::copy(kk, kk + 3, x.key);
        XcSearch::LoopResult& result = x.result;
        result.found = true;
        result.score = score;
        result.distance = distance;
        result.gap = gap;
        if (triangle) {
            const int32_t v[5] = {a, i, j, k, b};
            std::copy(v, v + 5, result.index);
        } else if (pair) {
            const int32_t v[4] = {a, i, k, b};
            std::copy(v, v + 4, result.index);
        } else {
            const int32_t v[3] = {i, j, k};
            std::copy(v, v + 3, result.index);
        }
        if (improved) improved(result);
    }

    // Whether slot s is still worth trying with this distance bound and gap.
    bool open(int32_t s, const double* ub, double p, double g) const {
        const Slot& x = slots[size_t(s)];
        const double f = floor_of(s);
        return ub[s] >= f && p >= x.rule.minDistance && !x.shut(g, p) && p - x.penalty(g) >= f;
    }

    void leaves(const Node* t, const double* ub) {
        const int32_t ns = count();
        const int32_t I0 = m.node_lo(t[0].l, t[0].p), I1 = m.node_hi(t[0].l, t[0].p);
        const int32_t J0 = m.node_lo(t[1].l, t[1].p), J1 = m.node_hi(t[1].l, t[1].p);
        const int32_t K0 = m.node_lo(t[2].l, t[2].p), K1 = m.node_hi(t[2].l, t[2].p);
        if (pair) {
            for (int32_t i = I1; i >= I0; --i)
                for (int32_t k = K1; k >= std::max(K0, i + 1); --k) {
                    if (m.nextSame[0][size_t(i)] < k) continue;
                    const double p = 2 * hi_of(m.chord(i, k));
                    const double g = lo_of(m.gap_coarse(i, k));
                    for (int32_t s = 0; s < ns; ++s)
                        if (open(s, ub, p, g)) {
                            evaluate_pair(i, k, ub);
                            break;
                        }
                }
            return;
        }
        for (int32_t i = I1; i >= I0; --i)
            for (int32_t k = K1; k >= std::max(K0, i + 2); --k) {
                const double cik = m.chord(i, k);
                if (form == Form::OutReturnMiddle) {
                    const double ikLo = lo_of(cik);
                    bool closes = false;
                    for (int32_t s = 0; s < ns && !closes; ++s) closes = !slots[size_t(s)].shut(ikLo, 1e30);
                    if (!closes) continue;
                    const double* a = &m.xyz[size_t(i) * 3];
                    const double* b = &m.xyz[size_t(k) * 3];
                    const double mid[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
                    const double sag = sag_of(cik);
                    for (int32_t j = std::min(J1, k - 1); j >= std::max(J0, i + 1); --j) {
                        if (m.nextSame[0][size_t(i)] < j || m.nextSame[0][size_t(j)] < k) continue;
                        const double* q = &m.xyz[size_t(j) * 3];
                        const double c = std::sqrt((q[0] - mid[0]) * (q[0] - mid[0]) + (q[1] - mid[1]) * (q[1] - mid[1]) +
                                                   (q[2] - mid[2]) * (q[2] - mid[2]));
                        const double p = 2 * hi_of(c + sag);
                        for (int32_t s = 0; s < ns; ++s)
                            if (open(s, ub, p, ikLo)) {
                                evaluate_middle(i, j, k, ub);
                                break;
                            }
                    }
                    continue;
                }
                if (!triangle) {
                    if (lo_of(cik) > limit) continue;
                    for (int32_t j = std::min(J1, k - 1); j >= std::max(J0, i + 1); --j) {
                        if (m.nextSame[0][size_t(i)] < j || m.nextSame[0][size_t(j)] < k) continue;
                        const double ij = hi_of(m.chord(i, j));
                        const double u = form == Form::OutReturnDouble ? 2 * ij - lo_of(cik) : ij + hi_of(m.chord(j, k));
                        if (u >= floor_of(0)) evaluate(i, j, k, ub);
                    }
                    continue;
                }
                // The blocks' gap first; the pair's least chord only once
                // some j passes every cheaper test for some slot.
                double g = lo_of(m.gap_coarse(i, k));
                double gapCap = -1;  // the largest cap the least chord was sought with
                const double ik = hi_of(cik), ikLo = lo_of(cik);
                for (int32_t j = std::min(J1, k - 1); j >= std::max(J0, i + 1); --j) {
                    if (m.nextSame[0][size_t(i)] < j || m.nextSame[0][size_t(j)] < k) continue;
                    const double cij = m.chord(i, j), cjk = m.chord(j, k);
                    const double ij = hi_of(cij), jk = hi_of(cjk);
                    const double ijLo = lo_of(cij), jkLo = lo_of(cjk);
                    bool any = false;
                    for (int32_t s = 0; s < ns && !any; ++s) {
                        double p = ij + jk + ik;
                        const double q = slots[size_t(s)].rule.minSide;
                        if (q > 0) {
                            if ((1 - q) * ij < q * (jkLo + ikLo) || (1 - q) * jk < q * (ijLo + ikLo) ||
                                (1 - q) * ik < q * (ijLo + jkLo))
                                continue;
                            p = std::min(p, std::min({ij, jk, ik}) / q);
                        }
                        if (!open(s, ub, p, g)) continue;
                        // The least chord, up to where it stops mattering
                        // for this slot (a larger gap only closes fewer
                        // routes and costs more: the slots refused so far
                        // stay so).
                        const double cap = slots[size_t(s)].gap_cap(p, floor_of(s));
                        if (cap > gapCap) {
                            gapCap = cap;
                            g = std::max(g, lo_of(m.gap_chord(i, k, cap)));
                            if (!open(s, ub, p, g)) continue;
                        }
                        any = true;
                    }
                    if (any) evaluate(i, j, k, ub);
                }
            }
    }

    void evaluate(int32_t i, int32_t j, int32_t k, const double* ub) {
        const double sij = m.distance(i, j);
        if (!triangle) {
            const double sik = m.distance(i, k);
            if (sik > limit) return;
            const double score = form == Form::OutReturnDouble ? 2 * sij - sik : sij + m.distance(j, k);
            offer(0, score, i, j, k, i, k, score, sik);
            return;
        }
        const double sjk = m.distance(j, k), ski = m.distance(k, i);
        const double p = sij + sjk + ski;
        const double lo = std::min({sij, sjk, ski}), hi = std::max({sij, sjk, ski});
        bool take[kMaxSlots] = {};
        double cap = -1;
        for (int32_t s = 0; s < count(); ++s) {
            const Slot& x = slots[size_t(s)];
            if (ub[s] < floor_of(s) || p < x.rule.minDistance) continue;
            if (x.rule.minSide > 0 && lo < x.rule.minSide * p) continue;
            if (x.rule.maxSide > 0 && hi > x.rule.maxSide * p) continue;
            take[s] = true;
            cap = std::max(cap, x.allowance(p) + 2 * kSlack);
        }
        if (cap < 0) return;
        // A least chord beyond every allowance closes for none.
        const XcSearch::Impl::Gap* g = m.gap_exact(i, k, cap);
        if (!g) return;
        for (int32_t s = 0; s < count(); ++s) {
            const Slot& x = slots[size_t(s)];
            if (!take[s] || x.shut(g->s, p)) continue;
            offer(s, p - x.penalty(g->s), i, j, k, g->a, g->b, p, g->s);
        }
    }

    void evaluate_pair(int32_t i, int32_t k, const double* ub) {
        const double p = 2 * m.distance(i, k);
        double cap = -1;
        for (int32_t s = 0; s < count(); ++s)
            if (ub[s] >= floor_of(s) && p >= slots[size_t(s)].rule.minDistance)
                cap = std::max(cap, slots[size_t(s)].allowance(p) + 2 * kSlack);
        if (cap < 0) return;
        const XcSearch::Impl::Gap* g = m.gap_exact(i, k, cap);
        if (!g) return;
        for (int32_t s = 0; s < count(); ++s) {
            const Slot& x = slots[size_t(s)];
            if (ub[s] < floor_of(s) || p < x.rule.minDistance) continue;
            if (x.shut(g->s, p)) continue;
            offer(s, p - x.penalty(g->s), i, k, k, g->a, g->b, p, g->s);
        }
    }

    void evaluate_middle(int32_t i, int32_t j, int32_t k, const double* ub) {
        const double p = 2 * ellipsoid_distance_m(m.geo[size_t(j)], chord_middle(m, i, k));
        const double gik = m.distance(i, k);
        for (int32_t s = 0; s < count(); ++s) {
            const Slot& x = slots[size_t(s)];
            if (ub[s] < floor_of(s) || p < x.rule.minDistance || x.shut(gik, p)) continue;
            offer(s, p - x.penalty(gik), i, j, k, i, k, p, gik);
        }
    }

    bool halted() {
        if ((++visits & 1023) != 0) return halt;
        if (stop.stop_requested()) halt = true;
        if (progress) progress(std::min(1.0, done / total));
        return halt;
    }

    void search(const Node* t, const double* ub) {
        if (halted()) return;
        bool alive = false;
        for (int32_t s = 0; s < count() && !alive; ++s) alive = ub[s] != -kInf && ub[s] >= floor_of(s);
        if (!alive) {
            done += volume(t);
            return;
        }
        int32_t split = 0;
        for (int32_t r = 1; r < 3; ++r)
            if (!(pair && r == 1) && t[r].l > t[split].l) split = r;
        if (t[split].l <= 2) {
            leaves(t, ub);
            done += volume(t);
            return;
        }
        Node child[2][3];
        double cb[2][kMaxSlots];
        double order[2];
        int32_t n = 0;
        for (int32_t c = 0; c < 2; ++c) {
            const Node x{t[split].l - 1, 2 * t[split].p + c};
            if (x.p >= m.nodes(x.l)) continue;
            std::copy(t, t + 3, child[n]);
            child[n][split] = x;
            order[n] = bound(child[n], ub, cb[n]);
            ++n;
        }
        if (n == 2 && order[1] > order[0]) {
            search(child[1], cb[1]);
            search(child[0], cb[0]);
        } else {
            for (int32_t c = 0; c < n; ++c) search(child[c], cb[c]);
        }
    }

    // Returns false when stopped.
    bool run() {
        triangle = form == Form::Triangle;
        pair = form == Form::OutReturnTwo;
        for (Slot& x : slots) {
            x.fai = x.rule.minSide > 0;
            x.fineLevel = x.fai ? -1 : 2;
            sides = sides || x.rule.minSide > 0 || x.rule.maxSide > 0;
        }
        if (stop.stop_requested()) {
            for (Slot& x : slots) x.result.halted = true;
            return false;
        }
        if (m.n < (pair ? 2 : 3) || slots.empty()) return true;
        if (triangle || pair) m.build_coarse();
        // A pair search leaves its middle node at a single fix.
        const Node root[3] = {{m.top(), 0}, pair ? Node{0, 0} : Node{m.top(), 0}, {m.top(), 0}};
        total = volume(root);
        update_floors();
        double all[kMaxSlots], rb[kMaxSlots];
        std::fill(all, all + kMaxSlots, kInf);
        bound(root, all, rb);
        search(root, rb);
        if (halt)
            for (Slot& x : slots) {
                x.result.found = false;
                x.result.halted = true;
            }
        return !halt;
    }
};

}  // namespace

XcSearch::LoopResult XcSearch::loop(Loop kind, double limit, std::stop_token stop, const Progress& progress,
                                    const std::function<void(const LoopResult&)>& improved) {
    LoopRule rule;
    Form form = Form::Triangle;
    switch (kind) {
        case Loop::OutReturnDouble: form = Form::OutReturnDouble; break;
        case Loop::OutReturnSum: form = Form::OutReturnSum; break;
        case Loop::FlatBelowLimit:
        case Loop::FaiBelowLimit:
            rule.closeFixed = limit;
            rule.closeBelow = true;
            break;
        case Loop::FlatFifth:
        case Loop::FaiFifth: rule.closeRelative = 0.2; break;
    }
    if (kind == Loop::FaiBelowLimit || kind == Loop::FaiFifth) rule.minSide = 0.28;
    LoopSearch s{*impl_, form, {Slot{rule}}, {0.0}, stop, progress, improved};
    s.limit = limit;
    s.run();
    return s.slots[0].result;
}

namespace {
Form form_of(XcSearch::LoopRule::Shape shape) {
    using Shape = XcSearch::LoopRule::Shape;
    return shape == Shape::Triangle ? Form::Triangle : shape == Shape::OutReturnTwo ? Form::OutReturnTwo
                                                                                   : Form::OutReturnMiddle;
}
}  // namespace

XcSearch::LoopResult XcSearch::loop(const LoopRule& rule, double floor, std::stop_token stop,
                                    const Progress& progress, const std::function<void(const LoopResult&)>& improved) {
    Slot slot{rule};
    slot.own = floor;
    LoopSearch s{*impl_, form_of(rule.shape), {slot}, {floor}, stop, progress, improved};
    s.run();
    return s.slots[0].result;
}

bool XcSearch::loops(std::span<LoopTask> tasks, std::span<double> groupBest, std::stop_token stop,
                     const Progress& progress) {
    if (tasks.empty()) return !stop.stop_requested();
    static const std::function<void(const LoopResult&)> none;
    // More slots than one search holds go to further searches, sharing the
    // groups' bests.
    for (size_t from = 0; from < tasks.size(); from += kMaxSlots) {
        const size_t to = std::min(tasks.size(), from + size_t(kMaxSlots));
        LoopSearch s{*impl_, form_of(tasks[from].rule.shape), {}, {groupBest.begin(), groupBest.end()}, stop,
                     progress, none};
        for (size_t t = from; t < to; ++t) {
            Slot slot{tasks[t].rule};
            slot.weight = tasks[t].weight;
            slot.group = tasks[t].group;
            slot.own = tasks[t].floor;
            s.slots.push_back(slot);
        }
        const bool ok = s.run();
        for (size_t t = from; t < to; ++t) tasks[t].result = s.slots[t - from].result;
        std::copy(s.groups.begin(), s.groups.end(), groupBest.begin());
        if (!ok) return false;
    }
    return true;
}

GeoPos XcSearch::middle(int32_t a, int32_t b) const { return chord_middle(*impl_, a, b); }

}  // namespace kestrum
