// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/geodesy.h"

namespace kestrum {
namespace {

// A week of seconds: longer selections span several flights (or a wrong
// clock) and would need hundreds of megabytes of per-second records.
constexpr int64_t kMaxSeconds = 7 * 86400;

std::string printf_text(const char* format, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::string clock_text(uint32_t garminSeconds) {
    const CalendarTime c = garmin_time_to_calendar(GarminTime{garminSeconds, 0});
    return printf_text("%02d:%02d:%02d", int(c.hour), int(c.minute), int(c.second));
}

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
    d.max = {d.startTime + static_cast<uint32_t>(hi), d.y[hi]};
    d.min = {d.startTime + static_cast<uint32_t>(lo), d.y[lo]};
    d.yMin = std::min(0.0, d.min.value);
    d.yMax = std::max(0.0, d.max.value);
    if (d.yMax - d.yMin < 0.1) {
        d.yMin -= 0.05;
        d.yMax += 0.05;
    }
}

int build_time_series(PlotKind kind, const std::vector<TrackPoint>& points, int32_t interval, PlotData& out,
                      std::string& error) {
    const int64_t duration = int64_t(points.back().time.seconds) - int64_t(points.front().time.seconds);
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
            const double dd = s[t].distance - s[t - I].distance;
            out.y[t] = dd != 0 ? dh / dd : 0.0;
        }
    }
    time_series_extent(out, I);
    return 0;
}

int build_polar(const std::vector<TrackPoint>& points, int32_t interval, PlotData& out, std::string& error) {
    if (static_cast<int64_t>(points.size()) <= interval) {
        error = printf_text("Position count less than the polar interval (%d)", int(interval));
        return -1;
    }
    const bool pressure = use_pressure_height(points);
    out.kind = PlotKind::Polar;
    out.joined = false;
    for (size_t i = static_cast<size_t>(interval); i < points.size(); ++i) {
        const TrackPoint& a = points[i - static_cast<size_t>(interval)];
        const TrackPoint& b = points[i];
        const int64_t dt = int64_t(b.time.seconds) - int64_t(a.time.seconds);
        // Two fixes of the same second (or a clock step back) give no rate.
        if (dt <= 0) continue;
        const double climb = (point_height(b, pressure) - point_height(a, pressure)) / double(dt);
        const double speed = ellipsoid_distance_m(geo_of(a), geo_of(b)) / double(dt) * 3.6;
        out.x.push_back(speed);
        out.y.push_back(climb);
    }
    if (out.x.empty()) {
        error = "Time error";
        return -1;
    }
    set_extent_from_values(out);
    out.xMin = std::min(0.0, out.xMin);
    if (out.yMax - out.yMin < 0.1) {
        out.yMin -= 0.05;
        out.yMax += 0.05;
    }
    if (out.xMax - out.xMin < 1) out.xMax = out.xMin + 1;
    return 0;
}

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
    const double wx = (out.xMax - out.xMin) * 0.05, wy = (out.yMax - out.yMin) * 0.05;
    out.xMin -= wx;
    out.xMax += wx;
    out.yMin -= wy;
    out.yMax += wy;
    out.startTime = points.front().time.seconds;
    out.fixes = points;
    return 0;
}

}  // namespace

const char* plot_caption(PlotKind kind) {
    switch (kind) {
        case PlotKind::Track: return "Show track";
        case PlotKind::Vario: return "Show vario";
        case PlotKind::Glide: return "Show glide";
        case PlotKind::Polar: return "Show polar";
    }
    return "";
}

const char* plot_title(PlotKind kind) {
    switch (kind) {
        case PlotKind::Track: return "Track view";
        case PlotKind::Vario: return "Vario view";
        case PlotKind::Glide: return "Glide view";
        case PlotKind::Polar: return "Polar view";
    }
    return "";
}

bool use_pressure_height(const std::vector<TrackPoint>& points) {
    return std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.pressureHeight != 0; });
}

double point_height(const TrackPoint& p, bool pressure) {
    return pressure ? double(p.pressureHeight) : p.gpsHeight * 0.1;
}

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
        for (int64_t s = 1; s <= dt; ++s) {
            const double f = double(s) / double(dt);
            out[static_cast<size_t>(t0 + s)] = {ha + (hb - ha) * f, distance + leg * f};
        }
        distance += leg;
    }
    return 0;
}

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
    switch (kind) {
        case PlotKind::Track: return build_track(points, out);
        case PlotKind::Vario: return build_time_series(kind, points, std::max(1, intervals.vario), out, error);
        case PlotKind::Glide: return build_time_series(kind, points, std::max(1, intervals.glide), out, error);
        case PlotKind::Polar: return build_polar(points, std::max(1, intervals.polar), out, error);
    }
    return -1;
}

std::string extreme_label(const TimedValue& v, bool isMax) {
    const CalendarTime c = garmin_time_to_calendar(GarminTime{v.time, 0});
    return printf_text(isMax ? "%02d:%02d:%02d:  %.2f (max)" : "%02d:%02d:%02d:  %.2f (min)", int(c.hour),
                       int(c.minute), int(c.second), v.value);
}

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
            const CalendarTime c = garmin_time_to_calendar(GarminTime{d.startTime + static_cast<uint32_t>(t), 0});
            return printf_text(d.kind == PlotKind::Vario ? "%02d:%02d:%02d   %.2f m/s  (%.2f)"
                                                         : "%02d:%02d:%02d   %.2f  (%.2f)",
                               int(c.hour), int(c.minute), int(c.second), y, series_value_at(d, x));
        }
        case PlotKind::Polar: return printf_text("%.2f Km/h,  %.2f m/s", x, y);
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
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9 && ticks.size() < 1000; v += step)
        ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

}  // namespace kestrum
