// SPDX-License-Identifier: GPL-3.0-or-later
// Track filters, parts at time gaps and rolling windows. Distances come from
// the ellipsoid; a distance that cannot be computed counts as 0 m.
#include "analysis/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "analysis/geodesy.h"

namespace kestrum {

namespace {

double leg_metres(const TrackPoint& a, const TrackPoint& b) {
    return ellipsoid_distance_m(geo_of(a), geo_of(b));
}

// Signed seconds from a to b: a step backwards is negative, never wrapped.
int64_t seconds_between(const TrackPoint& a, const TrackPoint& b) {
    // Both times are widened to 64 bits before subtracting, so an earlier b gives a negative count
    // instead of wrapping the unsigned seconds.
    return static_cast<int64_t>(b.time.seconds) - static_cast<int64_t>(a.time.seconds);
}

// Speed of a consecutive pair for the histogram and the stable start, m/s.
// A zero or backward step counts as speed 0 (a wrapped unsigned interval
// would be a huge one, with the same near-zero result).
double pair_speed(const TrackPoint& a, const TrackPoint& b) {
    const int64_t dt = seconds_between(a, b);
    if (dt <= 0) return 0;
    // The cap keeps a tiny interval over a long leg finite. Example: 500 m over 10 s gives 50 m/s.
    return std::min(leg_metres(a, b) / static_cast<double>(dt), 1000000.0);
}

// Speed between a point and the reference of the outward walks, m/s.
double reference_speed(const TrackPoint& p, const TrackPoint& ref) {
    // The backward walk passes points earlier than their reference, so dt is negative there; the
    // absolute value gives a positive speed either way. Same-second fixes count as 0 m/s, which is
    // always under the limit.
    const int64_t dt = seconds_between(ref, p);
    if (dt == 0) return 0;
    return leg_metres(p, ref) / static_cast<double>(dt < 0 ? -dt : dt);
}

// Builds a histogram of pair speeds in 1 m/s buckets, leaving out pairs at 100 m/s or more, and
// returns 3k+1 for the bucket k where 95 % of the point count is reached. Example: 1000 points,
// rest 950; if buckets 0 to 4 hold 950 pairs, the limit is 13 m/s. A stop request returns 0 at
// once.
int32_t speed_limit(const std::vector<TrackPoint>& pts, WorkProgress* work) {
    const int64_t n = static_cast<int64_t>(pts.size());
    std::array<int64_t, 100> buckets{};
    for (size_t i = 1; i < pts.size(); ++i) {
        if (work_tick(work, i)) return 0;
        const double v = pair_speed(pts[i - 1], pts[i]);
        if (v < 100) ++buckets[static_cast<size_t>(v)];
    }
    // n counts points, not the n-1 pairs, and fast pairs fill no bucket, so a noisy track may
    // never bring rest to 0 and gets 301.
    int64_t rest = 19 * n / 20;  // 95 % of the points
    for (int k = 0; k < 100; ++k) {
        rest -= buckets[static_cast<size_t>(k)];
        if (rest <= 0) return 3 * k + 1;
    }
    return 301;
}

// Stable in-place filter: keep(i) runs once per index in increasing order, and since writes only
// go to positions below or at out, which never passes i, every element from i on still holds its
// original value.
template <class Keep>
void compact(std::vector<TrackPoint>& pts, Keep keep) {
    size_t out = 0;
    for (size_t i = 0; i < pts.size(); ++i)
        if (keep(i)) pts[out++] = pts[i];
    pts.resize(out);
}

}  // namespace

// Tracks under 20 points and a stop request return the count with the points unchanged; a track
// with no stable start returns 0, also unchanged.
int32_t speed_filter(std::vector<TrackPoint>& points, WorkProgress* work) {
    const int32_t n = static_cast<int32_t>(points.size());
    if (n < 20) return n;
    const double limit = speed_limit(points, work);
    if (work && work->stop.stop_requested()) return n;

    int32_t anchor = -1;
    // good counts consecutive pairs below the limit and drops to 0 at a fast one; the anchor is
    // the last point of the first run of ten, so slow pairs 0-1 to 9-10 give anchor 10.
    for (int32_t i = 1, good = 0; i < n; ++i) {
        good = pair_speed(points[static_cast<size_t>(i - 1)], points[static_cast<size_t>(i)]) < limit
                   ? good + 1
                   : 0;
        if (good == 10) {
            anchor = i;
            break;
        }
    }
    if (anchor < 0) return 0;

    std::vector<bool> keep(static_cast<size_t>(n), false);
    keep[static_cast<size_t>(anchor)] = true;
    size_t visited = 0;
    // Backwards from the anchor, then forwards; each point is compared with the last kept point on
    // that side, so after a spike the next fixes are still measured from the fix before it.
    // visited counts both directions for progress.
    for (int32_t step : {-1, 1}) {
        size_t ref = static_cast<size_t>(anchor);
        for (int32_t j = anchor + step; j >= 0 && j < n; j += step) {
            // Stopping here returns before compacting, so no fix is removed.
            if (work_tick(work, ++visited)) return n;
            const size_t u = static_cast<size_t>(j);
            if (reference_speed(points[u], points[ref]) < limit) {
                keep[u] = true;
                ref = u;
            }
        }
    }
    compact(points, [&](size_t i) { return keep[i]; });
    return static_cast<int32_t>(points.size());
}

// Returns how many fixes were removed; a limit of 0 turns the filter off. Each fix is compared
// with the last kept fix, not its neighbour, so a spike never becomes the base. Example: kept at
// 1000, next at 1300 two seconds later: 30 m / 2 s = 15 m/s, dropped under a limit of 10.
int32_t vario_filter(std::vector<TrackPoint>& points, int32_t limitMetresPerSecond) {
    if (limitMetresPerSecond == 0 || points.size() < 2) return 0;
    const size_t before = points.size();
    size_t kept = 0;
    compact(points, [&](size_t i) {
        if (i == 0) return true;
        // points[kept] still holds that fix: after it is kept, compact writes nothing until the
        // next fix is kept.
        const TrackPoint& k = points[kept];
        const int64_t dt = seconds_between(k, points[i]);
        // A fix in the same second as the last kept one has no rate and is dropped.
        if (dt == 0) return false;
        const double rate = std::fabs((points[i].gpsHeight - static_cast<double>(k.gpsHeight)) * 0.1) /
                            static_cast<double>(dt < 0 ? -dt : dt);
        if (rate >= limitMetresPerSecond) return false;
        kept = i;
        return true;
    });
    return static_cast<int32_t>(before - points.size());
}

double fix_height_m(const TrackPoint& p, HeightSource source) {
    // Pressure height is used as stored; GPS height is scaled by 0.1 to metres.
    return source == HeightSource::Pressure ? static_cast<double>(p.pressureHeight) : p.gpsHeight * 0.1;
}

std::vector<uint8_t> impossible_heights(const std::vector<TrackPoint>& points, double limitMetresPerSecond,
                                        HeightSource source) {
    std::vector<uint8_t> out(points.size(), 0);
    // The negated test also rejects a NaN limit.
    if (points.size() < 2 || !(limitMetresPerSecond > 0)) return out;
    // Fixes the file marks invalid are judged by nobody and judge nobody
    // (their height is often 0), unless there is nothing else.
    const bool anyValid =
        std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return !(p.flags & kFixInvalid); });
    auto judged = [&](size_t i) { return !anyValid || !(points[i].flags & kFixInvalid); };
    std::vector<uint32_t> order;
    for (size_t i = 0; i < points.size(); ++i)
        if (judged(i)) order.push_back(static_cast<uint32_t>(i));
    if (order.size() < 2) return out;
    // The walk starts at the fix of median height: spikes are few, so it is
    // a real one, wherever in the flight the spikes are.
    const auto mid = order.begin() + static_cast<std::ptrdiff_t>(order.size() / 2);
    // nth_element only places the median fix at mid; the rest stay unordered.
    std::nth_element(order.begin(), mid, order.end(), [&](uint32_t a, uint32_t b) {
        return fix_height_m(points[a], source) < fix_height_m(points[b], source);
    });
    const size_t anchor = *mid;
    auto possible_step = [&](const TrackPoint& from, const TrackPoint& to) {
        const int64_t dt = seconds_between(from, to);
        // Fixes sharing a second are judged as one second apart, keeping the rate finite.
        const double seconds = static_cast<double>(std::max<int64_t>(1, dt < 0 ? -dt : dt));
        return std::fabs(fix_height_m(to, source) - fix_height_m(from, source)) / seconds < limitMetresPerSecond;
    };
    // Fixes that agree with each other for kAcceptRun fixes after a jump
    // are the flight (a logger that stamps several fixes with one second,
    // a jump after a gap): the run is taken back and walked on from.
    constexpr size_t kAcceptRun = 10;
    // Forwards first, then backwards; the anchor itself is never marked. Going backwards, i wraps
    // past 0 to the largest size_t and the size test ends the loop.
    for (int step : {1, -1}) {
        size_t kept = anchor, runStart = 0, runLength = 0, runLast = 0;
        for (size_t i = anchor + static_cast<size_t>(step); i < points.size(); i += static_cast<size_t>(step)) {
            if (!judged(i)) continue;
            if (possible_step(points[kept], points[i])) {
                kept = i;
                runLength = 0;
                continue;
            }
            out[i] = 1;
            // A rejected fix extends the run only when it is reachable from the previous rejected
            // fix; otherwise it starts a new run of one.
            if (runLength > 0 && possible_step(points[runLast], points[i])) {
                ++runLength;
            } else {
                runStart = i;
                runLength = 1;
            }
            runLast = i;
            // Ten mutually consistent rejects: their marks are cleared from runStart to i in walk
            // order (unjudged fixes between were 0 already) and the walk continues from i.
            if (runLength >= kAcceptRun) {
                for (size_t k = runStart;; k += static_cast<size_t>(step)) {
                    out[k] = 0;
                    if (k == i) break;
                }
                kept = i;
                runLength = 0;
            }
        }
    }
    return out;
}

// Both judgements run on the unchanged track; pressure is judged only if some fix has a non-zero
// pressure height. A marked height takes the value of the last fix whose heights both passed, and
// fixes before the first such fix take its heights. Returns how many fixes changed, or 0 with
// nothing changed if no fix passed both.
int32_t level_impossible_heights(std::vector<TrackPoint>& points, double limitMetresPerSecond) {
    const std::vector<uint8_t> gps = impossible_heights(points, limitMetresPerSecond, HeightSource::Gps);
    const bool pressure =
        std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.pressureHeight != 0; });
    const std::vector<uint8_t> baro = pressure ? impossible_heights(points, limitMetresPerSecond, HeightSource::Pressure)
                                               : std::vector<uint8_t>(points.size(), 0);
    int32_t changed = 0;
    const TrackPoint* last = nullptr;  // the last fix with both heights possible
    for (size_t i = 0; i < points.size(); ++i)
        if (!gps[i] && !baro[i]) {
            last = &points[i];
            break;
        }
    if (!last) return 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!gps[i] && !baro[i]) {
            last = &points[i];
            continue;
        }
        if (gps[i]) points[i].gpsHeight = last->gpsHeight;
        if (baro[i]) points[i].pressureHeight = last->pressureHeight;
        ++changed;
    }
    return changed;
}

// Counts fixes earlier than the latest time seen so far, with firstIndex the first of them or -1.
// Example: times 10, 20, 15, 18, 25 give count 2 and firstIndex 2, as 15 and 18 are both under 20.
int32_t timestamp_check(const std::vector<TrackPoint>& points, int32_t& firstIndex) {
    firstIndex = -1;
    int32_t count = 0;
    uint32_t latest = points.empty() ? 0 : points[0].time.seconds;
    for (size_t i = 1; i < points.size(); ++i) {
        if (points[i].time.seconds < latest) {
            if (count++ == 0) firstIndex = static_cast<int32_t>(i);
        } else {
            latest = points[i].time.seconds;
        }
    }
    return count;
}

// Removes by the same rule as timestamp_check; equal times are kept. Returns the new size.
int32_t timestamp_filter(std::vector<TrackPoint>& points) {
    uint32_t last = points.empty() ? 0 : points[0].time.seconds;
    compact(points, [&](size_t i) {
        if (i > 0 && points[i].time.seconds < last) return false;
        last = points[i].time.seconds;
        return true;
    });
    return static_cast<int32_t>(points.size());
}

// Timestamp, vario and speed filters run in that order, each on what the previous left.
// speed_filter returns 0 for an empty track or one with no stable start; the emptiness test keeps
// the first case from setting the flag.
DownloadFilterResult run_download_filters(std::vector<TrackPoint>& points, const FilterSettings& s,
                                          WorkProgress* work) {
    DownloadFilterResult r;
    const size_t before = points.size();
    int32_t first = 0;
    if (s.timestampFilter && timestamp_check(points, first) > 0) timestamp_filter(points);
    if (s.varioFilter != 0) vario_filter(points, s.varioFilter);
    if (s.logFilter && speed_filter(points, work) == 0 && !points.empty()) r.speedFilterFoundNoStart = true;
    r.removed = static_cast<int32_t>(before - points.size());
    return r;
}

std::string download_filter_message(const DownloadFilterResult& r) {
    std::string msg;
    if (r.removed > 0) msg = std::to_string(r.removed) + " points removed by filter(s)";
    if (r.speedFilterFoundNoStart) {
        if (!msg.empty()) msg += "\n";
        msg += "Speed analysis found no stable part of the track: the track log was kept without it";
    }
    return msg;
}

// --- Parts -------------------------------------------------------------------

std::vector<TrackPart> find_track_parts(const std::vector<TrackPoint>& points, uint32_t gapSeconds) {
    // A part starts at each kSegmentStart fix and at each forward jump larger than gapSeconds from
    // the latest time so far; backward steps neither split nor move that time. Example: gap 60,
    // times 0, 30, 200 split at index 2. After 100 parts no part starts, so the last runs to the
    // end.
    std::vector<TrackPart> parts;
    if (points.empty()) return parts;
    parts.push_back({0, 0});
    uint32_t lastIncreasing = points[0].time.seconds;
    for (size_t i = 1; i < points.size(); ++i) {
        const uint32_t t = points[i].time.seconds;
        bool split = (points[i].flags & kSegmentStart) != 0;
        if (t > lastIncreasing) {
            if (t - lastIncreasing > gapSeconds) split = true;
            lastIncreasing = t;
        }
        if (split && parts.size() < 100) parts.push_back({static_cast<int32_t>(i), 0});
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        const int32_t end = k + 1 < parts.size() ? parts[k + 1].first : static_cast<int32_t>(points.size());
        parts[k].count = end - parts[k].first;
    }
    return parts;
}

// Shows start date dd-mm-yy, start time and duration h:mm:ss; a part ending before its start shows
// 0:00:00. part.count must be at least 1.
std::string format_track_part(const std::vector<TrackPoint>& points, const TrackPart& part) {
    const TrackPoint& a = points[static_cast<size_t>(part.first)];
    const TrackPoint& b = points[static_cast<size_t>(part.first + part.count - 1)];
    const CalendarTime c = garmin_time_to_calendar(a.time);
    const int64_t d = std::max<int64_t>(0, seconds_between(a, b));
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d   %02d:%02d:%02d   %d:%02d:%02d", c.day, c.month,
                  c.year % 100, c.hour, c.minute, c.second, static_cast<int>(d / 3600),
                  static_cast<int>(d / 60 % 60), static_cast<int>(d % 60));
    return buf;
}

void keep_track_parts(std::vector<TrackPoint>& points, const std::vector<TrackPart>& parts,
                      const std::vector<int>& chosen) {
    std::vector<bool> keep(points.size(), false);
    for (int k : chosen) {
        // Indices outside parts are skipped; a repeated index changes nothing.
        if (k < 0 || static_cast<size_t>(k) >= parts.size()) continue;
        const TrackPart& p = parts[static_cast<size_t>(k)];
        for (int32_t i = p.first; i < p.first + p.count; ++i) keep[static_cast<size_t>(i)] = true;
    }
    compact(points, [&](size_t i) { return keep[i]; });
}

// --- Rolling windows -----------------------------------------------------------

namespace {

// Walks back from point i over at most `seconds` of track. Pairs with
// equal times are skipped; the pair that fills the window is taken by its
// share; a step backwards in time ends the walk, and so do point 0 and
// (when asked) a segment start.
TrackLegs::Window walk_back(const std::vector<TrackPoint>& pts, int32_t i, int64_t seconds,
                            bool stopAtSegments) {
    TrackLegs::Window w;
    // Both ends start at i, so a window that cannot walk returns older == newer == i with no
    // metres.
    w.older = w.newer = i;
    const int32_t n = static_cast<int32_t>(pts.size());
    if (i <= 0 || i >= n || seconds <= 0) return w;
    if (stopAtSegments && (pts[static_cast<size_t>(i)].flags & kSegmentStart)) return w;
    int64_t elapsed = 0;
    for (int32_t j = i; j >= 1; --j) {
        const TrackPoint& a = pts[static_cast<size_t>(j - 1)];
        const TrackPoint& b = pts[static_cast<size_t>(j)];
        const int64_t step = seconds_between(a, b);
        if (step < 0) break;
        if (step > 0) {
            const double d = leg_metres(a, b);
            // Example: 60 s window, 50 s walked, a 20 s pair: fraction 0.5, half its length is
            // added, and older and newer name that pair.
            if (elapsed + step >= seconds) {
                w.fraction = static_cast<double>(seconds - elapsed) / static_cast<double>(step);
                w.metres += w.fraction * d;
                w.older = j - 1;
                w.newer = j;
                return w;
            }
            w.metres += d;
            elapsed += step;
        }
        // Equal-time pairs move both ends back without adding distance or time.
        w.older = w.newer = j - 1;
        if (j - 1 == 0 || (stopAtSegments && (a.flags & kSegmentStart))) break;
    }
    return w;
}

double gps_height_dm(const std::vector<TrackPoint>& pts, int32_t k) {
    return pts[static_cast<size_t>(k)].gpsHeight;
}

}  // namespace

SpeedVario speed_vario_60s(const std::vector<TrackPoint>& points, int32_t i) {
    const TrackLegs::Window w = walk_back(points, i, 60, true);
    // Point 0, a segment start or a step back at i leaves the window empty and gives a zero
    // result. metres*0.06 is km/h over 60 s; tenths of metres times 1/600 is m/s.
    if (w.older == i) return {};
    auto h = [&](int32_t k) { return gps_height_dm(points, k); };
    return {w.metres * 0.06, (h(i) - w.start(h)) * 0.001666667};
}

double speed_window(const std::vector<TrackPoint>& points, int32_t i, int32_t windowSeconds) {
    if (windowSeconds <= 0) return 0;
    // Divides by the whole window even when history cut the walk short, so such a window gives a
    // lower speed.
    return walk_back(points, i, windowSeconds, true).metres * 3.6 / windowSeconds;
}

double speed_over_window(const std::vector<TrackPoint>& points, int32_t i, int32_t windowSeconds) {
    if (windowSeconds <= 0) return 0;
    return walk_back(points, i, windowSeconds, false).metres * 3.6 / windowSeconds;
}

double vario_over_window(const std::vector<TrackPoint>& points, int32_t i, int32_t windowSeconds,
                         bool pressure) {
    if (windowSeconds <= 0 || i < 0 || i >= static_cast<int32_t>(points.size())) return 0;
    const TrackLegs::Window w = walk_back(points, i, windowSeconds, false);
    auto h = [&](int32_t k) {
        const TrackPoint& p = points[static_cast<size_t>(k)];
        // Pressure heights are taken as metres, GPS heights scaled by 0.1.
        return pressure ? static_cast<double>(p.pressureHeight) : p.gpsHeight * 0.1;
    };
    return (h(i) - w.start(h)) / windowSeconds;
}

int32_t course_over_window(const std::vector<TrackPoint>& points, int32_t i, int32_t windowSeconds,
                           bool grads) {
    if (windowSeconds <= 0 || i < 0 || i >= static_cast<int32_t>(points.size())) return -1;
    return course_in_window(points, i, walk_back(points, i, windowSeconds, false), grads);
}

// Projects i and the window ends onto a transverse Mercator plane on i's meridian, places the
// window start between newer and older by fraction, and measures the course from there to i. Under
// 10 m apart gives -1.
int32_t course_in_window(const std::vector<TrackPoint>& points, int32_t i, const TrackLegs::Window& w, bool grads) {
    const double meridian = geo_of(points[static_cast<size_t>(i)]).lon;
    auto plane = [&](int32_t k, double& x, double& y) {
        tm_project(geo_of(points[static_cast<size_t>(k)]), meridian, x, y);
    };
    double xi, yi, xo, yo, xn, yn;
    plane(i, xi, yi);
    plane(w.older, xo, yo);
    plane(w.newer, xn, yn);
    const double dE = xi - (xn + w.fraction * (xo - xn));
    const double dN = yi - (yn + w.fraction * (yo - yn));
    const double d = std::sqrt(dE * dE + dN * dN);
    if (d < 10) return -1;
    const double s = std::clamp(dN / d, -1.0, 1.0);
    const int32_t full = grads ? 400 : 360;
    // asin gives the angle above east, converted by 180/π or 200/π and truncated toward zero.
    const int32_t a = static_cast<int32_t>(std::asin(s) * (grads ? 63.66197723675813 : 57.29577951308232));
    // In degrees: north gives 90-90 = 0, east 90, south 90+90 = 180, west 270+0 = 270; a western
    // result of 360 becomes 0 below.
    const int32_t course = dE >= 0 ? full / 4 - a : 3 * full / 4 + a;
    return (course < 0 || course >= full) ? 0 : course;
}

std::vector<int32_t> course_column(const std::vector<TrackPoint>& points, int32_t windowSeconds, bool grads) {
    std::vector<int32_t> out(points.size(), 0);
    int32_t last = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const int32_t c = course_over_window(points, static_cast<int32_t>(i), windowSeconds, grads);
        // A fix without a course repeats the previous one; fixes before the first course get 0.
        if (c >= 0) last = c;
        out[i] = last;
    }
    return out;
}

// --- Precomputed legs ------------------------------------------------------------

TrackLegs::TrackLegs(const std::vector<TrackPoint>& points, bool stopAtSegments, WorkProgress* work)
    : stopAtSegments_(stopAtSegments) {
    // cumDist_ and cumTime_ are prefix sums over pairs whose time advances, so window sums become
    // differences; total_ adds every leg. reach_[j]-1 is the oldest point a walk from j reaches,
    // and j+1 after a backward step marks an empty window. On a stop, later entries keep their
    // initial values.
    const size_t n = points.size();
    flags_.resize(n);
    cumDist_.assign(n, 0.0);
    cumTime_.assign(n, 0);
    reach_.assign(n, 1);
    for (size_t j = 0; j < n; ++j) flags_[j] = points[j].flags;
    for (size_t j = 1; j < n; ++j) {
        if (work_tick(work, j)) return;
        const int64_t step = seconds_between(points[j - 1], points[j]);
        const double d = leg_metres(points[j - 1], points[j]);
        total_ += d;
        cumDist_[j] = cumDist_[j - 1] + (step > 0 ? d : 0.0);
        cumTime_[j] = cumTime_[j - 1] + std::max<int64_t>(step, 0);
        const int32_t js = static_cast<int32_t>(j);
        if (step < 0) reach_[j] = js + 1;  // the walk from j ends at once
        else if (j == 1 || (stopAtSegments && (points[j - 1].flags & kSegmentStart))) reach_[j] = js;
        else reach_[j] = reach_[j - 1];
    }
}

// p is the last index with T(p) <= T(i)-seconds. Example: cumTime 0, 10, 20, 30, 40, i 4, 25 s:
// target 15, p 1, before 20, fraction (25-20)/(20-10) = 0.5, metres D4-D2 + 0.5(D2-D1), the same
// as walk_back. p = -1 always takes the early branch since r is at least 1.
TrackLegs::Window TrackLegs::make_window(int32_t i, int64_t seconds, int32_t p) const {
    Window w;
    w.older = w.newer = i;
    if (i <= 0 || i >= size() || seconds <= 0) return w;
    if (stopAtSegments_ && (flags_[static_cast<size_t>(i)] & kSegmentStart)) return w;
    const int32_t r = reach_[static_cast<size_t>(i)];
    if (r > i) return w;
    const auto D = [&](int32_t k) { return cumDist_[static_cast<size_t>(k)]; };
    const auto T = [&](int32_t k) { return cumTime_[static_cast<size_t>(k)]; };
    if (p < r - 1) {  // history (or a stop) ends the walk before the window is full
        w.metres = D(i) - D(r - 1);
        w.older = w.newer = r - 1;
        return w;
    }
    // Pair p+1 fills the window: T(p) <= T(i) - seconds < T(p+1).
    const int64_t before = T(i) - T(p + 1);
    // T(p+1) > target >= T(p), so the divisor is positive.
    w.fraction = static_cast<double>(seconds - before) / static_cast<double>(T(p + 1) - T(p));
    w.metres = D(i) - D(p + 1) + w.fraction * (D(p + 1) - D(p));
    w.older = p;
    w.newer = p + 1;
    return w;
}

TrackLegs::Window TrackLegs::window(int32_t i, int64_t seconds) const {
    if (i <= 0 || i >= size()) return make_window(i, seconds, -1);
    const int64_t target = cumTime_[static_cast<size_t>(i)] - seconds;
    const auto end = cumTime_.begin() + i + 1;
    // Binary search over cumTime_[0..i], which never decreases.
    const int32_t p = static_cast<int32_t>(std::upper_bound(cumTime_.begin(), end, target) - cumTime_.begin()) - 1;
    return make_window(i, seconds, p);
}

TrackLegs::Window TrackLegs::window(int32_t i, int64_t seconds, int32_t& cursor) const {
    if (i <= 0 || i >= size()) return make_window(i, seconds, -1);
    const int64_t target = cumTime_[static_cast<size_t>(i)] - seconds;
    while (cursor + 1 <= i && cumTime_[static_cast<size_t>(cursor + 1)] <= target) ++cursor;
    return make_window(i, seconds, cursor);
}

}  // namespace kestrum
