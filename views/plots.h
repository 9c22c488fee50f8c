// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The series behind the plot windows (track, barogram, vario, glide, polar):
// pure numbers computed from a copy of the selected track points. Drawing
// lives in gui/; these functions never touch a widget.
//
// Heights: `pressureHeight` (metres) when any point has a non-zero one,
// else `gpsHeight` (decimetres) x 0.1; a height no glider reaches (a GPS
// spike, analysis/filters.h) is levelled to the fix before it and counted
// in PlotData::leftOut, so it decides no scale. Times are GarminTime seconds.
// Distances are ellipsoid metres, speeds km/h, climb rates m/s.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/geodesy.h"
#include "core/records.h"

namespace kestrum {

// The "Set view intervals" values. Vario and glide intervals are seconds,
// the polar interval a count of track points.
struct ViewIntervals {
    int32_t vario = 20;
    int32_t glide = 20;
    int32_t polar = 1;
};

enum class PlotKind { Track, Vario, Glide, Polar, Barogram };

// Caption of the refusals and the window title of each kind.
const char* plot_caption(PlotKind kind);   // "Show track", "Show vario", ...
const char* plot_title(PlotKind kind);     // "Track view", "Vario view", ...

// One value of a time series with the second it belongs to.
struct TimedValue {
    uint32_t time = 0;   // GarminTime seconds
    double value = 0;
};

// A route drawn over a track plot: turnpoints with a label each ("S",
// "TP1", ...), the route named by `label` ("Free distance 42.1 km").
struct RouteTurnpoint {
    std::string label;
    GeoPos pos;
};
struct PlotRoute {
    std::string label;
    std::vector<std::string> labels;
    std::vector<double> x, y;  // projected as the track
};

// What one window shows. `x`/`y` are the plotted coordinates: metres east
// and north of the projection centre (track), seconds since the first
// point and m/s or the glide ratio (vario, glide; NaN where there is no
// glide: climbing or level), seconds and metres (barogram), km/h and m/s
// (polar: the mean climb of each 2 km/h speed bin).
struct PlotData {
    PlotKind kind = PlotKind::Track;
    std::vector<double> x, y;
    uint32_t startTime = 0;         // GarminTime of x = 0 (vario, glide, barogram)
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // the drawn extent
    TimedValue max, min;            // extremes (vario, glide)
    bool joined = true;             // consecutive points joined by lines
    std::vector<TrackPoint> fixes;  // the track view's points, for the mouse text
    std::vector<uint32_t> times;    // GarminTime of each x (track, barogram) or dot (polar)
    std::vector<double> y2;         // barogram: GPS heights beside the pressure heights (empty without)
    std::vector<double> climb;      // barogram: m/s at each fix over the vario interval
    std::vector<double> dotsX, dotsY;  // polar: every sample, under the binned means
    uint32_t takeOff = 0, landing = 0;  // barogram: GarminTime, 0 = not found
    int32_t leftOut = 0;            // fixes whose height no glider reaches (levelled)
    double centreLon = 0;           // track: the projection's central meridian, radians
    std::vector<PlotRoute> routes;  // track: routes over it
};

// Adds a route to a track plot, projected as its track (any caller: the
// optimised route, a league's scored route).
void add_route(PlotData& track, std::string label, const std::vector<RouteTurnpoint>& turnpoints);

// Linking windows: the time under the mouse at plotted (x, y), 0 when none;
// and where a time lies in a window (false when it has no point there).
uint32_t time_at(const PlotData& d, double x, double y);
bool point_at_time(const PlotData& d, uint32_t time, double& x, double& y);

// Take-off and landing: the first fix from which, and the last fix up to
// which, the track covers at least 250 m in 60 s (a glider flies; a pilot
// walking or waiting does not). {0, 0} when it never does.
struct FlightBounds {
    uint32_t takeOff = 0, landing = 0;
};
FlightBounds flight_bounds(const std::vector<TrackPoint>& points);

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
// time of day in UTC; a glide ratio as "%.1f:1".
std::string extreme_label(const TimedValue& v, bool isMax, PlotKind kind = PlotKind::Vario);
// The text under the mouse at plotted coordinates (x, y):
// vario "%02d:%02d:%02d   %.2f m/s  (%.2f)" (the value under the mouse and
// the series' value at that second), glide "%02d:%02d:%02d   glide %.1f:1",
// barogram "%02d:%02d:%02d   %d m   %+.1f m/s", polar "%.1f km/h   %.2f m/s",
// track the nearest fix's time, position and height.
std::string mouse_text(const PlotData& d, double x, double y);

// The series value at plotted x (vario, glide): the nearest second's value.
double series_value_at(const PlotData& d, double x);

// Axis ticks: "nice" steps (1, 2 or 5 x 10^k) covering [lo, hi] with about
// `count` intervals.
std::vector<double> axis_ticks(double lo, double hi, int count);

}  // namespace kestrum
