// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "analysis/filters.h"
#include "analysis/geodesy.h"

namespace kestrum {
namespace {

// A week of seconds: longer selections span several flights (or a wrong
// clock) and would need hundreds of megabytes of per-second records.
constexpr int64_t kMaxSeconds = 7 * 86400;

// Output longer than the 159 bytes that fit in the buffer is cut off by snprintf.
std::string printf_text(const char* format, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// Time of day only; the date is dropped.
std::string clock_text(uint32_t garminSeconds) {
    const CalendarTime c = garmin_time_to_calendar(GarminTime{garminSeconds, 0});
    return printf_text("%02d:%02d:%02d", int(c.hour), int(c.minute), int(c.second));
}

// Expects `y` to be as long as `x`; an empty series leaves the extent untouched.
void set_extent_from_values(PlotData& d) {
    if (d.x.empty()) return;
    d.xMin = *std::min_element(d.x.begin(), d.x.end());
    d.xMax = *std::max_element(d.x.begin(), d.x.end());
    d.yMin = *std::min_element(d.y.begin(), d.y.end());
    d.yMax = *std::max_element(d.y.begin(), d.y.end());
}

// Vario and glide: the extremes over the seconds that have a value (t >= I),
// the first of equal values kept; a flat series gets a 0.1-wide scale.
void time_series_extent(PlotData& d, size_t firstValued) {
    d.xMin = 0;
    d.xMax = d.x.empty() ? 1 : d.x.back();
    size_t hi = firstValued, lo = firstValued;
    for (size_t t = firstValued; t < d.y.size(); ++t) {
        if (d.y[t] > d.y[hi]) hi = t;
        if (d.y[t] < d.y[lo]) lo = t;
    }
    // Times are absolute: the start time plus the second index.
    d.max = {d.startTime + static_cast<uint32_t>(hi), d.y[hi]};
    d.min = {d.startTime + static_cast<uint32_t>(lo), d.y[lo]};
    // The scale always takes in 0 so the zero line shows: values 0.02..0.06 give 0..0.06, which is
    // narrower than 0.1 and is widened to -0.05..0.11.
    d.yMin = std::min(0.0, d.min.value);
    d.yMax = std::max(0.0, d.max.value);
    if (d.yMax - d.yMin < 0.1) {
        d.yMin -= 0.05;
        d.yMax += 0.05;
    }
}

// Marks seconds with no glide; any comparison with NaN is false, so `ratio <= kMaxGlide` also
// turns NaN into kNoValue.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxGlide = 30;  // a longer glide is level flight (or lift)

void glide_extent(PlotData& d, size_t firstValued);

int build_time_series(PlotKind kind, const std::vector<TrackPoint>& points, int32_t interval, PlotData& out,
                      std::string& error) {
    const int64_t duration = int64_t(points.back().time.seconds) - int64_t(points.front().time.seconds);
    // The duration must exceed the interval, or no second would have a value.
    if (duration <= interval) {
        error = kind == PlotKind::Vario
                    ? printf_text("Flight time less than the climb rate interval (%d s)", int(interval))
                    : printf_text("Flight time less than the glide rate interval (%d s)", int(interval));
        return -1;
    }
    std::vector<SecondSample> s;
    if (resample_per_second(points, s, error) < 0) return -1;
    out.kind = kind;
    out.startTime = points.front().time.seconds;
    out.x.resize(s.size());
    out.y.assign(s.size(), 0.0);
    const size_t I = static_cast<size_t>(interval);
    for (size_t t = 0; t < s.size(); ++t) {
        out.x[t] = static_cast<double>(t);
        if (t < I) continue;
        const double dh = s[t].height - s[t - I].height;
        if (kind == PlotKind::Vario) {
            out.y[t] = dh / interval;
        } else {
            // The glide ratio, metres flown per metre lost; none while
            // climbing or level (a ratio beyond kMaxGlide is level flight).
            const double dd = s[t].distance - s[t - I].distance;
            // For example, 300 m flown while losing 20 m is 15:1; climbing or level gives no
            // value, and so does 40:1.
            const double ratio = dh < 0 ? dd / -dh : kNoValue;
            out.y[t] = ratio <= kMaxGlide ? ratio : kNoValue;
        }
    }
    if (kind == PlotKind::Glide) glide_extent(out, I);
    else time_series_extent(out, I);
    return 0;
}

// Looks only at seconds that have a ratio; `y.size()` marks "none yet" for `hi` and `lo`.
void glide_extent(PlotData& d, size_t firstValued) {
    d.xMin = 0;
    d.xMax = d.x.empty() ? 1 : d.x.back();
    std::vector<double> values;
    size_t hi = d.y.size(), lo = d.y.size();
    for (size_t t = firstValued; t < d.y.size(); ++t) {
        if (std::isnan(d.y[t])) continue;
        values.push_back(d.y[t]);
        if (hi == d.y.size() || d.y[t] > d.y[hi]) hi = t;
        if (lo == d.y.size() || d.y[t] < d.y[lo]) lo = t;
    }
    d.yMin = 0;
    d.yMax = 5;
    if (values.empty()) return;  // never descending: an empty plot with its scale
    d.max = {d.startTime + static_cast<uint32_t>(hi), d.y[hi]};
    d.min = {d.startTime + static_cast<uint32_t>(lo), d.y[lo]};
    // The scale follows the glides flown, not the seconds of a nearly
    // level glide that reach kMaxGlide: the 95th percentile, with room.
    const auto p95 = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) * 95 / 100);
    std::nth_element(values.begin(), p95, values.end());
    d.yMax = std::clamp(*p95 * 1.15, 2.0, kMaxGlide);
}

// Pairs each fix with the one `interval` fixes earlier (counted in fixes, not seconds). Each pair
// gives a dot: speed in km/h (m/s × 3.6), climb in m/s, and the later fix's time.
int build_polar(const std::vector<TrackPoint>& points, int32_t interval, PlotData& out, std::string& error) {
    if (static_cast<int64_t>(points.size()) <= interval) {
        error = printf_text("Position count less than the polar interval (%d)", int(interval));
        return -1;
    }
    const bool pressure = use_pressure_height(points);
    out.kind = PlotKind::Polar;
    for (size_t i = static_cast<size_t>(interval); i < points.size(); ++i) {
        const TrackPoint& a = points[i - static_cast<size_t>(interval)];
        const TrackPoint& b = points[i];
        const int64_t dt = int64_t(b.time.seconds) - int64_t(a.time.seconds);
        // Two fixes of the same second (or a clock step back) give no rate.
        if (dt <= 0) continue;
        const double climb = (point_height(b, pressure) - point_height(a, pressure)) / double(dt);
        const double speed = ellipsoid_distance_m(geo_of(a), geo_of(b)) / double(dt) * 3.6;
        out.dotsX.push_back(speed);
        out.dotsY.push_back(climb);
        out.times.push_back(b.time.seconds);
    }
    if (out.dotsX.empty()) {
        error = "Time error";
        return -1;
    }
    // Heights in whole metres over a second or two give climbs in whole
    // m/s rows; the mean of each speed bin is the polar.
    constexpr double kBin = 2.0;  // km/h
    constexpr size_t kBinMin = 10;  // samples a bin needs to be drawn
    std::map<long, std::pair<double, size_t>> bins;  // bin -> (sum of climbs, count)
    std::map<long, double> binSpeed;
    for (size_t k = 0; k < out.dotsX.size(); ++k) {
        // For example, 37 km/h is 18.5 and lround rounds away from zero to 19, the bin centred on
        // 38 km/h. A bin's plotted speed is the mean of its dots, not its centre.
        const long b = std::lround(out.dotsX[k] / kBin);  // bins centred on even km/h
        bins[b].first += out.dotsY[k];
        ++bins[b].second;
        binSpeed[b] += out.dotsX[k];
    }
    for (const auto& [b, sum] : bins) {
        // Bins with fewer than 10 dots are not drawn, so the polar curve may be empty while dots
        // remain.
        if (sum.second < kBinMin) continue;
        out.x.push_back(binSpeed[b] / double(sum.second));
        out.y.push_back(sum.first / double(sum.second));
    }
    // The scale: every speed, and the climbs between the 1st and 99th
    // percentile (and every bin's mean).
    // The speeds: up to the 99th percentile (a fix that jumped is not flown).
    std::vector<double> speeds = out.dotsX;
    std::sort(speeds.begin(), speeds.end());
    out.xMin = 0;
    // The 99th-percentile speed with 10% room, at least 1 km/h, widened to take in every bin mean.
    out.xMax = std::max(1.0, speeds[(speeds.size() - 1) * 99 / 100] * 1.1);
    for (double x : out.x) out.xMax = std::max(out.xMax, x);
    std::vector<double> climbs = out.dotsY;
    std::sort(climbs.begin(), climbs.end());
    // Index (n - 1) / 100 is the 1st percentile: with 101 dots the climb scale runs from index 1
    // to index 99.
    out.yMin = climbs[(climbs.size() - 1) / 100];
    out.yMax = climbs[(climbs.size() - 1) * 99 / 100];
    for (double y : out.y) out.yMin = std::min(out.yMin, y), out.yMax = std::max(out.yMax, y);
    if (out.yMax - out.yMin < 0.1) {
        out.yMin -= 0.05;
        out.yMax += 0.05;
    }
    return 0;
}

// One sample per fix, with no resampling; x is seconds since the first fix, and time may repeat
// but not go back.
int build_barogram(const std::vector<TrackPoint>& points, int32_t interval, PlotData& out, std::string& error) {
    const int64_t duration = int64_t(points.back().time.seconds) - int64_t(points.front().time.seconds);
    if (duration <= 0) {
        error = "Time error";
        return -1;
    }
    const bool pressure = use_pressure_height(points);
    out.kind = PlotKind::Barogram;
    out.startTime = points.front().time.seconds;
    size_t back = 0;  // the fix at or before t - interval
    for (size_t i = 0; i < points.size(); ++i) {
        const TrackPoint& p = points[i];
        const int64_t t = int64_t(p.time.seconds) - int64_t(out.startTime);
        if (t < 0 || (!out.x.empty() && double(t) < out.x.back())) {
            error = "Time error";
            return -1;
        }
        out.x.push_back(double(t));
        out.y.push_back(point_height(p, pressure));
        // A fix the file marks invalid has no GPS height (often 0): a gap.
        if (pressure) out.y2.push_back((p.flags & kFixInvalid) ? kNoValue : p.gpsHeight * 0.1);
        out.times.push_back(p.time.seconds);
        while (back + 1 < i && int64_t(points[back + 1].time.seconds) <= int64_t(p.time.seconds) - interval) ++back;
        const int64_t dt = int64_t(p.time.seconds) - int64_t(points[back].time.seconds);
        // The first fix, or a fix in the same second as `back`, gets a climb of 0.
        out.climb.push_back(dt > 0 ? (out.y.back() - point_height(points[back], pressure)) / double(dt) : 0.0);
    }
    const FlightBounds b = flight_bounds(points);
    out.takeOff = b.takeOff;
    out.landing = b.landing;
    out.xMin = 0;
    out.xMax = double(duration);
    out.yMin = *std::min_element(out.y.begin(), out.y.end());
    out.yMax = *std::max_element(out.y.begin(), out.y.end());
    for (double h : out.y2)
        if (!std::isnan(h)) out.yMin = std::min(out.yMin, h), out.yMax = std::max(out.yMax, h);
    // The height scale spans at least 10 m.
    if (out.yMax - out.yMin < 10) out.yMax = out.yMin + 10;
    return 0;
}

// Projects with tm_project about the middle longitude of the unwrapped track. For example, with a
// first fix at 179° a fix at -179° unwraps to 181°, so the centre lies near 180° and not near 0°.
int build_track(const std::vector<TrackPoint>& points, PlotData& out) {
    // Longitudes unwrapped about the first point so that a track across the
    // date line is projected about its own middle, not the far side.
    std::vector<GeoPos> geo;
    geo.reserve(points.size());
    const double lon0 = geo_of(points.front()).lon;
    double lonMin = lon0, lonMax = lon0;
    for (const TrackPoint& p : points) {
        GeoPos g = geo_of(p);
        while (g.lon - lon0 > M_PI) g.lon -= 2 * M_PI;
        while (g.lon - lon0 < -M_PI) g.lon += 2 * M_PI;
        lonMin = std::min(lonMin, g.lon);
        lonMax = std::max(lonMax, g.lon);
        geo.push_back(g);
    }
    const double centre = (lonMin + lonMax) / 2;
    out.kind = PlotKind::Track;
    out.centreLon = centre;
    out.x.resize(geo.size());
    out.y.resize(geo.size());
    for (size_t i = 0; i < geo.size(); ++i) tm_project(geo[i], centre, out.x[i], out.y[i]);
    set_extent_from_values(out);
    // A track that never moved still gets a 100 m square to be drawn in.
    for (double* lo : {&out.xMin, &out.yMin}) {
        double* hi = lo == &out.xMin ? &out.xMax : &out.yMax;
        if (*hi - *lo < 100) {
            const double mid = (*hi + *lo) / 2;
            *lo = mid - 50;
            *hi = mid + 50;
        }
    }
    // A 5% margin on every side, added after the 100 m minimum.
    const double wx = (out.xMax - out.xMin) * 0.05, wy = (out.yMax - out.yMin) * 0.05;
    out.xMin -= wx;
    out.xMax += wx;
    out.yMin -= wy;
    out.yMax += wy;
    out.startTime = points.front().time.seconds;
    // The fixes are kept so that mouse_text can show a position and height.
    out.fixes = points;
    for (const TrackPoint& p : points) out.times.push_back(p.time.seconds);
    return 0;
}

// The index of the value nearest `t` in ascending times, or of the nearest
// dot in any order (polar); -1 when there are none.
long nearest_time(const std::vector<uint32_t>& times, uint32_t t, bool sorted) {
    if (times.empty()) return -1;
    if (sorted) {
        const auto it = std::lower_bound(times.begin(), times.end(), t);
        if (it == times.end()) return long(times.size()) - 1;
        if (it == times.begin()) return 0;
        return *it - t < t - *(it - 1) ? long(it - times.begin()) : long(it - times.begin()) - 1;
    }
    long best = 0;
    for (size_t i = 1; i < times.size(); ++i)
        if (std::llabs(int64_t(times[i]) - t) < std::llabs(int64_t(times[size_t(best)]) - t)) best = long(i);
    return best;
}

}  // namespace

const char* plot_caption(PlotKind kind) {
    switch (kind) {
        case PlotKind::Track: return "Show track";
        case PlotKind::Vario: return "Show vario";
        case PlotKind::Glide: return "Show glide";
        case PlotKind::Polar: return "Show polar";
        case PlotKind::Barogram: return "Show barogram";
    }
    return "";
}

const char* plot_title(PlotKind kind) {
    switch (kind) {
        case PlotKind::Track: return "Track view";
        case PlotKind::Vario: return "Vario view";
        case PlotKind::Glide: return "Glide view";
        case PlotKind::Polar: return "Polar view";
        case PlotKind::Barogram: return "Barogram";
    }
    return "";
}

// One nonzero pressure height switches the whole track to pressure heights; all zero means no
// barometer.
bool use_pressure_height(const std::vector<TrackPoint>& points) {
    return std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.pressureHeight != 0; });
}

double point_height(const TrackPoint& p, bool pressure) {
    return pressure ? double(p.pressureHeight) : p.gpsHeight * 0.1;
}

// out[s] holds the height and the distance flown s seconds after the first fix, interpolated
// linearly between consecutive fixes. Fixes at 0 s (100 m) and 4 s (120 m) with a 40 m leg give
// 105 m/10 m, 110 m/20 m, 115 m/30 m and 120 m/40 m for seconds 1 to 4.
int resample_per_second(const std::vector<TrackPoint>& points, std::vector<SecondSample>& out, std::string& error) {
    out.clear();
    if (points.size() < 2) {
        error = "Less than 2 positions selected";
        return -1;
    }
    const int64_t duration = int64_t(points.back().time.seconds) - int64_t(points.front().time.seconds);
    if (duration <= 0) {
        error = "Time error";
        return -1;
    }
    // A week keeps the vector to at most 604,801 entries.
    if (duration > kMaxSeconds) {
        error = printf_text("Vario data memory allocation: the selection spans %lld hours; select one flight",
                            static_cast<long long>(duration / 3600));
        return -1;
    }
    const bool pressure = use_pressure_height(points);
    out.resize(static_cast<size_t>(duration) + 1);
    out[0] = {point_height(points.front(), pressure), 0.0};
    double distance = 0;
    for (size_t k = 1; k < points.size(); ++k) {
        const TrackPoint& a = points[k - 1];
        const TrackPoint& b = points[k];
        const int64_t dt = int64_t(b.time.seconds) - int64_t(a.time.seconds);
        // Loggers often write two fixes in one second: the second adds no
        // time to interpolate over and is passed over. A clock that steps
        // back is an error.
        if (dt == 0) continue;
        if (dt < 0 || dt > duration) {
            error = "Time error";
            out.clear();
            return -1;
        }
        const double ha = point_height(a, pressure), hb = point_height(b, pressure);
        const double leg = ellipsoid_distance_m(geo_of(a), geo_of(b));
        const int64_t t0 = int64_t(a.time.seconds) - int64_t(points.front().time.seconds);
        // `s` starts at 1 because fix a's own second was written by the previous leg or by out[0];
        // s = dt writes fix b exactly.
        for (int64_t s = 1; s <= dt; ++s) {
            const double f = double(s) / double(dt);
            out[static_cast<size_t>(t0 + s)] = {ha + (hb - ha) * f, distance + leg * f};
        }
        distance += leg;
    }
    return 0;
}

// Resets `out` on every call. The track uses the fixes as they are; the other plots work on a copy
// with height spikes handled and report how many in `leftOut`. Every interval is at least 1 s, and
// the barogram uses the vario interval for its climb.
int build_plot(PlotKind kind, const std::vector<TrackPoint>& points, const ViewIntervals& intervals, PlotData& out,
               std::string& error) {
    out = PlotData{};
    out.kind = kind;
    if (points.empty()) {
        error = "No positions selected";
        return -1;
    }
    if (points.size() < 2) {
        error = "Less than 2 positions selected";
        return -1;
    }
    if (kind == PlotKind::Track) return build_track(points, out);
    // A GPS height spike decides no scale: levelled on a copy (the polar
    // leaves such fixes out: a levelled height would make dots of its own).
    std::vector<TrackPoint> level = points;
    int32_t leftOut = 0;
    if (kind == PlotKind::Polar) {
        // A fix is dropped when either the GPS check or the pressure check flags it; if fewer than
        // 2 fixes would be left, the original fixes are used and the dropped count is still
        // reported.
        const std::vector<uint8_t> gps = impossible_heights(level, kGliderRateLimit, HeightSource::Gps);
        const std::vector<uint8_t> baro = impossible_heights(level, kGliderRateLimit, HeightSource::Pressure);
        size_t kept = 0;
        for (size_t i = 0; i < level.size(); ++i)
            if (!gps[i] && !baro[i]) level[kept++] = level[i];
        leftOut = static_cast<int32_t>(level.size() - kept);
        level.resize(kept);
        if (level.size() < 2) level = points;
    } else {
        leftOut = level_impossible_heights(level, kGliderRateLimit);
    }
    int rc = -1;
    switch (kind) {
        case PlotKind::Track: break;
        case PlotKind::Vario: rc = build_time_series(kind, level, std::max(1, intervals.vario), out, error); break;
        case PlotKind::Glide: rc = build_time_series(kind, level, std::max(1, intervals.glide), out, error); break;
        case PlotKind::Polar: rc = build_polar(level, std::max(1, intervals.polar), out, error); break;
        case PlotKind::Barogram: rc = build_barogram(level, std::max(1, intervals.vario), out, error); break;
    }
    out.leftOut = leftOut;
    return rc;
}

// Turnpoints are unwrapped and projected about the track's own centre longitude, so they share the
// track's coordinates; build_track must have set `centreLon` first.
void add_route(PlotData& track, std::string label, const std::vector<RouteTurnpoint>& turnpoints) {
    PlotRoute r;
    r.label = std::move(label);
    for (const RouteTurnpoint& tp : turnpoints) {
        GeoPos g = tp.pos;
        while (g.lon - track.centreLon > M_PI) g.lon -= 2 * M_PI;
        while (g.lon - track.centreLon < -M_PI) g.lon += 2 * M_PI;
        double x = 0, y = 0;
        tm_project(g, track.centreLon, x, y);
        r.labels.push_back(tp.label);
        r.x.push_back(x);
        r.y.push_back(y);
    }
    track.routes.push_back(std::move(r));
}

// For the time plots x is seconds since the start, rounded and clamped to the series. The track
// picks the fix nearest in plan. The polar scales both distances by the drawn extent, so with
// extents of 80 km/h and 4 m/s, 8 km/h weighs as much as 0.4 m/s.
uint32_t time_at(const PlotData& d, double x, double y) {
    switch (d.kind) {
        case PlotKind::Vario:
        case PlotKind::Glide:
        case PlotKind::Barogram:
            if (d.x.empty()) return 0;
            return d.startTime + static_cast<uint32_t>(std::clamp(std::round(x), 0.0, d.x.back()));
        case PlotKind::Track: {
            if (d.x.empty() || d.times.size() != d.x.size()) return 0;
            size_t best = 0;
            double bestD = std::numeric_limits<double>::max();
            for (size_t i = 0; i < d.x.size(); ++i) {
                const double dd = (d.x[i] - x) * (d.x[i] - x) + (d.y[i] - y) * (d.y[i] - y);
                if (dd < bestD) bestD = dd, best = i;
            }
            return d.times[best];
        }
        case PlotKind::Polar: {
            if (d.dotsX.empty()) return 0;
            // Nearest dot, speeds and climbs weighed by the drawn extent.
            const double sx = std::max(1e-9, d.xMax - d.xMin), sy = std::max(1e-9, d.yMax - d.yMin);
            size_t best = 0;
            double bestD = std::numeric_limits<double>::max();
            for (size_t i = 0; i < d.dotsX.size(); ++i) {
                const double ex = (d.dotsX[i] - x) / sx, ey = (d.dotsY[i] - y) / sy;
                if (ex * ex + ey * ey < bestD) bestD = ex * ex + ey * ey, best = i;
            }
            return d.times[best];
        }
    }
    return 0;
}

bool point_at_time(const PlotData& d, uint32_t time, double& x, double& y) {
    switch (d.kind) {
        case PlotKind::Vario:
        case PlotKind::Glide: {
            // Outside the series there is no point; a second with no glide (NaN) gives none
            // either.
            if (d.x.empty() || time < d.startTime || double(time - d.startTime) > d.x.back()) return false;
            x = double(time - d.startTime);
            y = series_value_at(d, x);
            return !std::isnan(y);
        }
        case PlotKind::Barogram:
        case PlotKind::Track: {
            const long i = nearest_time(d.times, time, true);
            if (i < 0 || d.times.size() != d.x.size()) return false;
            x = d.x[size_t(i)];
            y = d.y[size_t(i)];
            return true;
        }
        case PlotKind::Polar: {
            const long i = nearest_time(d.times, time, false);
            // A polar dot counts only within 60 s of the time asked for.
            if (i < 0 || std::llabs(int64_t(d.times[size_t(i)]) - time) > 60) return false;
            x = d.dotsX[size_t(i)];
            y = d.dotsY[size_t(i)];
            return true;
        }
    }
    return false;
}

// Take-off is found from the first fix that covers 250 m within the next 60 s; landing is found
// the same way backwards from the end. No landing is searched for without a take-off.
FlightBounds flight_bounds(const std::vector<TrackPoint>& points) {
    constexpr double kMetres = 250;
    constexpr int64_t kSeconds = 60;
    FlightBounds b;
    if (points.size() < 2) return b;
    std::vector<double> along(points.size(), 0.0);  // cumulative metres
    for (size_t i = 1; i < points.size(); ++i)
        along[i] = along[i - 1] + ellipsoid_distance_m(geo_of(points[i - 1]), geo_of(points[i]));
    auto t = [&](size_t i) { return int64_t(points[i].time.seconds); };
    // The leg from fix k to the next at 3 m/s or more.
    auto moving = [&](size_t k) {
        const int64_t dt = t(k + 1) - t(k);
        return dt > 0 && along[k + 1] - along[k] >= 3.0 * double(dt);
    };
    size_t j = 0;
    for (size_t i = 0; i < points.size(); ++i) {  // forwards: the first fix that flies on
        // `j` never moves back, so each sweep is linear in the number of fixes.
        j = std::max(j, i);
        while (j + 1 < points.size() && t(j + 1) <= t(i) + kSeconds) ++j;
        if (along[j] - along[i] >= kMetres) {
            // The first fix in that minute that moves on at walking pace
            // or faster is where the flight starts.
            size_t k = i;
            while (k < j && !moving(k)) ++k;
            b.takeOff = points[k].time.seconds;
            break;
        }
    }
    if (!b.takeOff) return b;
    j = points.size() - 1;
    for (size_t i = points.size() - 1; i > 0; --i) {  // backwards: the last fix that arrives flying
        j = std::min(j, i);
        while (j > 0 && t(j - 1) >= t(i) - kSeconds) --j;
        if (along[i] - along[j] >= kMetres) {
            size_t k = i;
            while (k > j && !moving(k - 1)) --k;
            b.landing = points[k].time.seconds;
            break;
        }
    }
    return b;
}

// For example, "12:03:44:  8.5:1 (best)" for a glide, or two decimals with "(max)" / "(min)" for
// the other plots.
std::string extreme_label(const TimedValue& v, bool isMax, PlotKind kind) {
    const CalendarTime c = garmin_time_to_calendar(GarminTime{v.time, 0});
    if (kind == PlotKind::Glide)
        return printf_text(isMax ? "%02d:%02d:%02d:  %.1f:1 (best)" : "%02d:%02d:%02d:  %.1f:1 (steepest)",
                           int(c.hour), int(c.minute), int(c.second), v.value);
    return printf_text(isMax ? "%02d:%02d:%02d:  %.2f (max)" : "%02d:%02d:%02d:  %.2f (min)", int(c.hour),
                       int(c.minute), int(c.second), v.value);
}

// Rounds x to the nearest second and clamps it to the series; a glide NaN is passed through.
double series_value_at(const PlotData& d, double x) {
    if (d.y.empty()) return 0;
    const double t = std::clamp(std::round(x), 0.0, double(d.y.size() - 1));
    return d.y[static_cast<size_t>(t)];
}

std::string mouse_text(const PlotData& d, double x, double y) {
    switch (d.kind) {
        case PlotKind::Vario:
        case PlotKind::Glide: {
            const double t = std::clamp(std::round(x), 0.0, d.y.empty() ? 0.0 : double(d.y.size() - 1));
            const std::string clock = clock_text(d.startTime + static_cast<uint32_t>(t));
            if (d.kind == PlotKind::Vario)
                return clock + printf_text("   %.2f m/s  (%.2f)", y, series_value_at(d, x));
            const double glide = series_value_at(d, x);
            return clock + (std::isnan(glide) ? std::string("   climbing or level") : printf_text("   glide %.1f:1", glide));
        }
        case PlotKind::Barogram: {
            // Maps the cursor's x to a time first, then to the fix nearest that time.
            const long i = nearest_time(d.times, time_at(d, x, y), true);
            if (i < 0) return {};
            const size_t k = static_cast<size_t>(i);
            std::string text = clock_text(d.times[k]) + printf_text("   %.0f m", d.y[k]);
            if (k < d.y2.size() && !std::isnan(d.y2[k])) text += printf_text(" (GPS %.0f m)", d.y2[k]);
            return text + printf_text("   %+.1f m/s", k < d.climb.size() ? d.climb[k] : 0.0);
        }
        case PlotKind::Polar: return printf_text("%.1f km/h   %.2f m/s", x, y);
        case PlotKind::Track: {
            // The nearest fix of the track: its time, position and height.
            if (d.x.empty() || d.fixes.size() != d.x.size()) return {};
            size_t best = 0;
            double bestD = std::numeric_limits<double>::max();
            for (size_t i = 0; i < d.x.size(); ++i) {
                const double dd = (d.x[i] - x) * (d.x[i] - x) + (d.y[i] - y) * (d.y[i] - y);
                if (dd < bestD) bestD = dd, best = i;
            }
            const TrackPoint& p = d.fixes[best];
            const double lat = semicircles_to_degrees(p.latitude), lon = semicircles_to_degrees(p.longitude);
            const bool pressure = use_pressure_height(d.fixes);
            return clock_text(p.time.seconds) +
                   printf_text("   %c %.5f  %c %.5f   %.0f m", lat < 0 ? 'S' : 'N', std::abs(lat), lon < 0 ? 'W' : 'E',
                               std::abs(lon), point_height(p, pressure));
        }
    }
    return {};
}

// The step is 1, 2, 5 or 10 times a power of ten, at least (hi - lo) / count: lo 0, hi 37 and
// count 5 give a raw step of 7.4, a step of 10, and ticks at 0, 10, 20 and 30.
std::vector<double> axis_ticks(double lo, double hi, int count) {
    std::vector<double> ticks;
    if (!(hi > lo) || count < 1 || !std::isfinite(lo) || !std::isfinite(hi)) return ticks;
    const double raw = (hi - lo) / count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) {
            step = m * mag;
            break;
        }
    // The 1e-9 slack keeps a tick that lands on `hi`; values within a rounding error of zero are
    // written as exactly 0, and 1000 ticks is the cap.
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9 && ticks.size() < 1000; v += step)
        ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

}  // namespace kestrum
