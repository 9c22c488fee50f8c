// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The series behind the four plot windows (track, vario, glide, polar):
// pure numbers computed from a copy of the selected track points. Drawing
// lives in gui/; these functions never touch a widget.
//
// Heights: `pressureHeight` (metres) when any point has a non-zero one,
// else `gpsHeight` (decimetres) x 0.1. Times are GarminTime seconds.
// Distances are ellipsoid metres, speeds km/h, climb rates m/s.
#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrum {

// The "Set view intervals" values. Vario and glide intervals are seconds,
// the polar interval a count of track points.
struct ViewIntervals {
    int32_t vario = 20;
    int32_t glide = 20;
    int32_t polar = 1;
};

enum class PlotKind { Track, Vario, Glide, Polar };

// Caption of the refusals and the window title of each kind.
const char* plot_caption(PlotKind kind);   // "Show track", "Show vario", ...
const char* plot_title(PlotKind kind);     // "Track view", "Vario view", ...

// One value of a time series with the second it belongs to.
struct TimedValue {
    uint32_t time = 0;   // GarminTime seconds
    double value = 0;
};

// What one window shows. `x`/`y` are the plotted coordinates: metres east
// and north of the projection centre (track), seconds since the first
// point and m/s or m/m (vario, glide), km/h and m/s (polar).
struct PlotData {
    PlotKind kind = PlotKind::Track;
    std::vector<double> x, y;
    uint32_t startTime = 0;         // GarminTime of x = 0 (vario, glide)
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // the drawn extent
    TimedValue max, min;            // extremes (vario, glide)
    bool joined = true;             // consecutive points joined by lines (not the polar dots)
    std::vector<TrackPoint> fixes;  // the track view's points, for the mouse text
};

// The per-second resampling of the vario and glide views: one record per
// second from the first to the last point (duration + 1 records).
struct SecondSample {
    double height = 0;     // metres
    double distance = 0;   // cumulative ellipsoid metres
};

// Which height a series uses (see the header comment).
bool use_pressure_height(const std::vector<TrackPoint>& points);
double point_height(const TrackPoint& p, bool pressure);

// 0, or -1 with "Time error" in `error` when two points share a time, time
// goes backwards, or a step is longer than the whole duration.
int resample_per_second(const std::vector<TrackPoint>& points, std::vector<SecondSample>& out, std::string& error);

// Builds a window's data from the selected points. 0, or -1 with the
// refusal's text in `error` (shown with plot_caption(kind)):
// "No positions selected", "Less than 2 positions selected", "Time error",
// "Flight time less than the climb rate interval (%d s)", "Flight time less
// than the glide rate interval (%d s)", "Position count less than the polar
// interval (%d)".
int build_plot(PlotKind kind, const std::vector<TrackPoint>& points, const ViewIntervals& intervals, PlotData& out,
               std::string& error);

// The extremes' labels: "%02d:%02d:%02d:  %.2f (max)" / "(min)", with the
// time of day in UTC.
std::string extreme_label(const TimedValue& v, bool isMax);
// The text under the mouse at plotted coordinates (x, y):
// vario "%02d:%02d:%02d   %.2f m/s  (%.2f)", glide "%02d:%02d:%02d   %.2f  (%.2f)"
// (the value under the mouse and the series' value at that second), polar
// "%.2f Km/h,  %.2f m/s", track the position in degrees.
std::string mouse_text(const PlotData& d, double x, double y);

// The series value at plotted x (vario, glide): the nearest second's value.
double series_value_at(const PlotData& d, double x);

// Axis ticks: "nice" steps (1, 2 or 5 x 10^k) covering [lo, hi] with about
// `count` intervals.
std::vector<double> axis_ticks(double lo, double hi, int count);

}  // namespace kestrum
