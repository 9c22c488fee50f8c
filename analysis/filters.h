// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Track log filters (speed, height and time analysis), the split at time
// gaps, and the rolling speed / climb windows every analysis uses.
//
// Times are GarminTime seconds. Differences are taken in 64 bits: a time
// that goes backwards is a negative step, never a wrapped huge one.
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrum {

// A long pass over a track watched from another thread: `done` counts the
// points handled so far (every pass adds its points, so a caller that runs
// several passes knows the total), `stop` ends the pass early. A stopped
// pass leaves its output unusable: the caller checks `stop` and drops it.
struct WorkProgress {
    std::stop_token stop;
    std::atomic<int64_t> done{0};
};
// Called once per point of a pass: counts in blocks of 4096 and says
// whether to stop (true only at a block boundary, so the check costs
// nothing measurable).
inline bool work_tick(WorkProgress* w, size_t i) {
    constexpr size_t kBlock = 4096;
    if (!w || i % kBlock != 0 || i == 0) return false;
    w->done.fetch_add(kBlock, std::memory_order_relaxed);
    return w->stop.stop_requested();
}

// The filter settings of the settings table, as the domain needs them.
struct FilterSettings {
    bool logFilter = true;          // LogFilter: speed analysis
    int32_t varioFilter = 0;        // VarioFilter: height analysis limit, m/s; 0 = off
    bool timestampFilter = false;   // TimestampFilter: time analysis
    bool downloadFilter = false;    // DownloadFilter: run them on each download
    uint32_t trackGapTime = 1200;   // TrackGapTime: seconds that split a log into parts
};

// Speed analysis. Below 20 points nothing is done and the count is
// returned. Otherwise the speed limit is taken from the 95 % histogram of
// pair speeds, a stable start (10 consecutive good pairs) is sought, and
// points too fast from their kept neighbour are dropped walking outwards
// from it. Returns the new count; 0 when no stable start exists, and then
// `points` is left as it was (the caller reports "too few positions").
// With `work` (two passes of the points), a stop leaves `points` as they
// were and returns their count.
int32_t speed_filter(std::vector<TrackPoint>& points, WorkProgress* work = nullptr);

// Height analysis: drops points whose climb or sink from the last kept
// point reaches `limitMetresPerSecond`, and points with that point's time.
// The first point is always kept. Returns the number removed; 0 when the
// limit is 0 or there are fewer than 2 points.
int32_t vario_filter(std::vector<TrackPoint>& points, int32_t limitMetresPerSecond);

// Heights no glider reaches. A GPS receiver sometimes writes a fix or two
// kilometres above the rest of the flight; such a fix must not decide a
// maximum or a plot's scale. A fix is impossible when its climb or sink
// from the last possible fix reaches `limitMetresPerSecond` (the vario
// filter's rule; a fix of the same second counts as one second later),
// walking forwards and backwards from the fix of median height, so a spike
// at the very start does not condemn the whole flight. Ten fixes in a row
// that agree with each other after a jump are the flight, not a spike.
constexpr double kGliderRateLimit = 30.0;  // m/s: beyond any spiral dive or thermal
enum class HeightSource { Gps, Pressure };
double fix_height_m(const TrackPoint& p, HeightSource source);
// One flag per fix, 1 = impossible.
std::vector<uint8_t> impossible_heights(const std::vector<TrackPoint>& points, double limitMetresPerSecond,
                                        HeightSource source);
// Gives every impossible fix the height of the possible fix before it (the
// first possible fix for those before it), in both height fields when
// either jumps; returns how many fixes were changed.
int32_t level_impossible_heights(std::vector<TrackPoint>& points, double limitMetresPerSecond);

// Time analysis. The check counts points earlier than the latest time seen
// before them and gives the 0-based index of the first (-1 when none).
int32_t timestamp_check(const std::vector<TrackPoint>& points, int32_t& firstIndex);
// Keeps point 0 and every point not earlier than the last kept one.
// Returns the new count (never 0 for a non-empty log).
int32_t timestamp_filter(std::vector<TrackPoint>& points);

// The filters after a download, in their order (time, height, speed), as
// the settings ask. A speed analysis that would leave nothing keeps the
// points and says so.
struct DownloadFilterResult {
    int32_t removed = 0;                  // points removed by all filters
    bool speedFilterFoundNoStart = false; // the speed analysis was skipped to keep the track
};
// `work` (optional) watches the speed analysis (two passes over the points).
DownloadFilterResult run_download_filters(std::vector<TrackPoint>& points, const FilterSettings& s,
                                          WorkProgress* work = nullptr);
// The message the session completion shows, or "" for none.
std::string download_filter_message(const DownloadFilterResult& r);

// --- Parts at time gaps --------------------------------------------------

struct TrackPart {
    int32_t first = 0;   // index of the first point
    int32_t count = 0;
};
// A part starts at a point whose time exceeds the previous increasing time
// by more than `gapSeconds`, or that carries the segment-start flag. At
// most 100 parts. Fewer than 2 points give one part (or none when empty).
std::vector<TrackPart> find_track_parts(const std::vector<TrackPoint>& points, uint32_t gapSeconds);
// "%02d-%02d-%02d   %02d:%02d:%02d   %d:%02d:%02d": day-month-year and time of
// the part's first point, duration h:mm:ss (0 when time runs backwards).
std::string format_track_part(const std::vector<TrackPoint>& points, const TrackPart& part);
// Keeps the chosen parts (indices into `parts`) in time order.
void keep_track_parts(std::vector<TrackPoint>& points, const std::vector<TrackPart>& parts,
                      const std::vector<int>& chosen);

// --- Rolling windows -----------------------------------------------------

struct SpeedVario {
    double kmh = 0;
    double climb = 0;  // m/s
};
// The last 60 s before point i (stops at segment starts; divisor always 60 s).
SpeedVario speed_vario_60s(const std::vector<TrackPoint>& points, int32_t i);
// Speed over the last `windowSeconds` before point i, km/h.
double speed_window(const std::vector<TrackPoint>& points, int32_t i, int32_t windowSeconds);

// The CSV columns: windows of W seconds that cross segment starts.
double speed_over_window(const std::vector<TrackPoint>& points, int32_t i, int32_t windowSeconds);
// m/s; from pressureHeight (m) when `pressure`, else gpsHeight (dm).
double vario_over_window(const std::vector<TrackPoint>& points, int32_t i, int32_t windowSeconds,
                         bool pressure);
// Whole degrees (or grads, 400 to the circle) of the course over the
// window; -1 when the track moved less than 10 m (the column then repeats
// the previous value).
int32_t course_over_window(const std::vector<TrackPoint>& points, int32_t i, int32_t windowSeconds,
                           bool grads);
// The whole column: each point's course, or the previous point's value
// where the track moved less than 10 m (0 before any course).
std::vector<int32_t> course_column(const std::vector<TrackPoint>& points, int32_t windowSeconds, bool grads);

// Legs computed once for window queries over a whole track: one distance
// per pair, prefix sums of distance and time. A query is O(log n), or O(1)
// amortised in a sweep. Same results as the walking functions above.
class TrackLegs {
public:
    // stopAtSegments: the rolling windows stop at segment starts; the CSV
    // windows do not.
    // `work`: one pass of the points; stopped, the legs are incomplete.
    TrackLegs(const std::vector<TrackPoint>& points, bool stopAtSegments, WorkProgress* work = nullptr);

    // A window of `seconds` ending at point i. Its start lies between
    // points `older` and `newer` (older <= newer): a value v there is
    // v[newer] + fraction * (v[older] - v[newer]).
    struct Window {
        double metres = 0;
        int32_t older = 0, newer = 0;
        double fraction = 0;
        template <class V> double start(const V& v) const { return v(newer) + fraction * (v(older) - v(newer)); }
    };
    Window window(int32_t i, int64_t seconds) const;
    // The same for a sweep with i non-decreasing and one window length:
    // `cursor` starts at -1 and is moved forward only (O(1) amortised).
    Window window(int32_t i, int64_t seconds, int32_t& cursor) const;

    int32_t size() const { return static_cast<int32_t>(cumTime_.size()); }
    // Sum of the distances of all consecutive pairs, whatever their times.
    double total_metres() const { return total_; }

private:
    Window make_window(int32_t i, int64_t seconds, int32_t p) const;
    bool stopAtSegments_;
    double total_ = 0;
    std::vector<uint32_t> flags_;
    std::vector<double> cumDist_;   // sum of distances of pairs 1..j with a positive time step
    std::vector<int64_t> cumTime_;  // sum of positive time steps of pairs 1..j
    std::vector<int32_t> reach_;    // lowest pair reachable walking back from j; j+1 = none
};

// The course of course_over_window, from a window already found (by
// TrackLegs or a walk back from point i).
int32_t course_in_window(const std::vector<TrackPoint>& points, int32_t i, const TrackLegs::Window& w, bool grads);

}  // namespace kestrum
