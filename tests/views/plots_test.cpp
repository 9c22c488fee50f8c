// SPDX-License-Identifier: GPL-3.0-or-later
// The plot series: resampling, refusals at their limits, the height
// source, extremes and the track's projection, on small tracks and a real
// flight.
#include "views/plots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/geodesy.h"
#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

// A straight climb north: one fix every `step` seconds, 5 m/s along the
// meridian, `climb` m/s up; pressure heights when `pressure`.
std::vector<TrackPoint> climb(int fixes, int step = 1, double climbMs = 2.0, bool pressure = true) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < fixes; ++i) {
        TrackPoint p;
        p.time.seconds = 1000000000u + static_cast<uint32_t>(i * step);
        p.latitude = degrees_to_semicircles(46.0 + i * step * 5.0 / 111195.0);
        p.longitude = degrees_to_semicircles(8.0);
        const double h = 1000 + climbMs * i * step;
        if (pressure) p.pressureHeight = static_cast<int32_t>(std::lround(h));
        p.gpsHeight = static_cast<int32_t>(std::lround((h + 50) * 10));  // differs: must not be used with pressure
        pts.push_back(p);
    }
    return pts;
}

TEST(Plots, RefusalsAtTheirLimits) {
    struct Case {
        PlotKind kind;
        int fixes;  // one per second: duration = fixes - 1
        ViewIntervals iv;
        const char* error;  // empty = accepted
    };
    const Case cases[] = {
        {PlotKind::Vario, 21, {}, "Flight time less than the climb rate interval (20 s)"},  // 20 s flight
        {PlotKind::Vario, 22, {}, ""},                                                      // 21 s flight
        {PlotKind::Glide, 21, {}, "Flight time less than the glide rate interval (20 s)"},
        {PlotKind::Glide, 11, {5, 5, 1}, ""},
        {PlotKind::Polar, 3, {20, 20, 3}, "Position count less than the polar interval (3)"},
        {PlotKind::Polar, 4, {20, 20, 3}, ""},
        {PlotKind::Track, 1, {}, "Less than 2 positions selected"},
        {PlotKind::Track, 0, {}, "No positions selected"},
        {PlotKind::Vario, 1, {}, "Less than 2 positions selected"},
    };
    for (const Case& c : cases) {
        PlotData d;
        std::string error;
        const int rc = build_plot(c.kind, climb(c.fixes), c.iv, d, error);
        EXPECT_EQ(rc, *c.error ? -1 : 0) << plot_title(c.kind) << " " << c.fixes << ": " << error;
        if (*c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(Plots, PolarDotsAndRates) {
    PlotData d;
    std::string error;
    ASSERT_EQ(build_plot(PlotKind::Polar, climb(100), {20, 20, 1}, d, error), 0) << error;
    EXPECT_EQ(d.dotsX.size(), 99u);
    for (size_t i = 0; i < d.dotsX.size(); ++i) {
        EXPECT_NEAR(d.dotsX[i], 18.0, 0.05);  // 5 m/s
        EXPECT_NEAR(d.dotsY[i], 2.0, 1e-9);
    }
    ASSERT_EQ(d.x.size(), 1u);  // one 2 km/h bin
    EXPECT_NEAR(d.y[0], 2.0, 1e-9);
    EXPECT_EQ(mouse_text(d, 18.0, 2.0), "18.0 km/h   2.00 m/s");
}

TEST(Plots, VarioResamplesEverySecondAndUsesTheRightHeight) {
    // Fixes every 4 s: the per-second series interpolates between them.
    PlotData d;
    std::string error;
    ASSERT_EQ(build_plot(PlotKind::Vario, climb(31, 4, 1.5), {10, 10, 1}, d, error), 0) << error;
    ASSERT_EQ(d.y.size(), 121u);  // 120 s + 1
    for (size_t t = 0; t < d.y.size(); ++t) EXPECT_NEAR(d.y[t], t < 10 ? 0.0 : 1.5, 1e-9) << t;
    EXPECT_NEAR(d.yMax - d.yMin, 1.5, 1e-9);
    EXPECT_EQ(extreme_label(d.max, true).substr(8), ":  1.50 (max)");
    EXPECT_EQ(d.max.time, d.startTime + 10);  // the first second that has a rate
    // A level flight still gets a scale 0.1 m/s wide.
    ASSERT_EQ(build_plot(PlotKind::Vario, climb(40, 1, 0.0), {}, d, error), 0);
    EXPECT_NEAR(d.yMin, -0.05, 1e-9);
    EXPECT_NEAR(d.yMax, 0.05, 1e-9);

    // Without pressure heights the GPS heights (decimetres) are used.
    std::vector<TrackPoint> gps = climb(40, 1, 3.0, false);
    ASSERT_FALSE(use_pressure_height(gps));
    ASSERT_EQ(build_plot(PlotKind::Vario, gps, {}, d, error), 0);
    EXPECT_NEAR(d.y.back(), 3.0, 0.01);

    // Glide: a ratio, metres flown per metre lost (5 m/s sinking 1.25 m/s
    // is 4:1); climbing has none.
    ASSERT_EQ(build_plot(PlotKind::Glide, climb(31, 4, -1.25), {10, 10, 1}, d, error), 0);
    EXPECT_NEAR(d.y.back(), 4.0, 1e-2);
    EXPECT_NEAR(d.max.value, 4.0, 1e-2);
    EXPECT_EQ(mouse_text(d, 100, 0).substr(8), "   glide 4.0:1");
    EXPECT_EQ(extreme_label(d.max, true, PlotKind::Glide).substr(8), ":  4.0:1 (best)");
    ASSERT_EQ(build_plot(PlotKind::Glide, climb(31, 4, 1.5), {10, 10, 1}, d, error), 0);
    EXPECT_TRUE(std::isnan(d.y.back()));
    EXPECT_EQ(mouse_text(d, 100, 0).substr(8), "   climbing or level");
}

// One GPS height spike (two fixes 2600 m up) levels out of every series:
// the scale stays the flight's, and the window says how many fixes.
TEST(Plots, SpikeDecidesNoScale) {
    std::vector<TrackPoint> pts = climb(200, 1, 1.0, false);
    PlotData clean, spiked;
    std::string error;
    for (PlotKind k : {PlotKind::Vario, PlotKind::Barogram, PlotKind::Polar}) {
        SCOPED_TRACE(plot_title(k));
        ASSERT_EQ(build_plot(k, pts, {}, clean, error), 0) << error;
        std::vector<TrackPoint> bad = pts;
        bad[100].gpsHeight = bad[101].gpsHeight = (1200 + 2600) * 10;
        ASSERT_EQ(build_plot(k, bad, {}, spiked, error), 0) << error;
        EXPECT_EQ(spiked.leftOut, 2);
        EXPECT_EQ(clean.leftOut, 0);
        EXPECT_NEAR(spiked.yMax, clean.yMax, 0.2);
        EXPECT_NEAR(spiked.yMin, clean.yMin, 0.2);
    }
}

// Polar: heights in whole metres a second apart give climbs in whole m/s;
// the means of 2 km/h speed bins lie between them.
TEST(Plots, PolarIsBinned) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < 400; ++i) {
        TrackPoint p;
        p.time.seconds = 1000000000u + static_cast<uint32_t>(i);
        p.latitude = degrees_to_semicircles(46.0 + i * 10.0 / 111195.0);  // 36 km/h
        p.longitude = degrees_to_semicircles(8.0);
        p.pressureHeight = 2000 - (i * 13) / 10;  // 1.3 m/s sink, written in whole metres
        pts.push_back(p);
    }
    PlotData d;
    std::string error;
    ASSERT_EQ(build_plot(PlotKind::Polar, pts, {}, d, error), 0) << error;
    ASSERT_EQ(d.dotsX.size(), 399u);
    ASSERT_EQ(d.x.size(), 1u);  // one bin
    EXPECT_NEAR(d.x[0], 36.0, 0.1);
    EXPECT_NEAR(d.y[0], -1.3, 0.01);
    EXPECT_EQ(mouse_text(d, 36.0, -1.3), "36.0 km/h   -1.30 m/s");
}

// The barogram: both heights, take-off and landing where the pilot starts
// and stops flying, the climb at the mouse.
TEST(Plots, BarogramMarksTakeOffAndLanding) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < 900; ++i) {
        TrackPoint p;
        p.time.seconds = 1000000000u + static_cast<uint32_t>(i);
        // 5 minutes standing, 5 minutes flying north at 10 m/s sinking 1 m/s, 5 standing.
        const int flown = std::clamp(i - 300, 0, 300);
        p.latitude = degrees_to_semicircles(46.0 + flown * 10.0 / 111195.0);
        p.longitude = degrees_to_semicircles(8.0);
        p.pressureHeight = 1500 - flown;
        p.gpsHeight = (1520 - flown) * 10;
        pts.push_back(p);
    }
    PlotData d;
    std::string error;
    ASSERT_EQ(build_plot(PlotKind::Barogram, pts, {}, d, error), 0) << error;
    EXPECT_EQ(d.y.size(), pts.size());
    EXPECT_EQ(d.y2.size(), pts.size());
    EXPECT_NEAR(double(d.takeOff - d.startTime), 300, 30);
    EXPECT_NEAR(double(d.landing - d.startTime), 600, 30);
    EXPECT_NEAR(d.yMin, 1200, 1e-9);
    EXPECT_NEAR(d.yMax, 1520, 1e-9);
    EXPECT_EQ(mouse_text(d, 450, 0).substr(8), "   1350 m (GPS 1370 m)   -1.0 m/s");
    EXPECT_EQ(flight_bounds({pts.begin(), pts.begin() + 200}).takeOff, 0u);  // never flew
}

// Windows are linked by time: the moment under the mouse in one is found in
// every other; a route given as turnpoints lands on the track's projection.
TEST(Plots, LinkedByTimeAndRoutesOnTheTrack) {
    const std::vector<TrackPoint> pts = climb(300, 2, -1.0);
    std::vector<PlotData> all;
    for (PlotKind k : {PlotKind::Track, PlotKind::Vario, PlotKind::Glide, PlotKind::Polar, PlotKind::Barogram}) {
        PlotData d;
        std::string error;
        ASSERT_EQ(build_plot(k, pts, {}, d, error), 0) << plot_title(k) << error;
        all.push_back(std::move(d));
    }
    const uint32_t t = pts[150].time.seconds;
    for (const PlotData& d : all) {
        SCOPED_TRACE(plot_title(d.kind));
        double x = 0, y = 0;
        ASSERT_TRUE(point_at_time(d, t, x, y));
        // (Every polar dot of this steady glide is the same point.)
        if (d.kind != PlotKind::Polar) {
            EXPECT_NEAR(double(time_at(d, x, y)), double(t), 2.0);
        }
    }
    PlotData& track = all[0];
    add_route(track, "Free distance 1.5 km", {{"S", geo_of(pts[0])}, {"F", geo_of(pts[299])}});
    ASSERT_EQ(track.routes.size(), 1u);
    EXPECT_EQ(track.routes[0].labels, (std::vector<std::string>{"S", "F"}));
    EXPECT_NEAR(track.routes[0].x[1], track.x[299], 1e-6);
    EXPECT_NEAR(track.routes[0].y[1], track.y[299], 1e-6);
}

TEST(Plots, TimeErrors) {
    // Two fixes in one second (common in real files): the second is passed over.
    std::vector<TrackPoint> same = climb(30);
    same.insert(same.begin() + 10, same[9]);
    same[10].pressureHeight += 50;
    std::vector<SecondSample> s;
    std::string error;
    ASSERT_EQ(resample_per_second(same, s, error), 0) << error;
    EXPECT_EQ(s.size(), 30u);
    EXPECT_NEAR(s[9].height, 1018, 1e-9);
    EXPECT_NEAR(s[10].height, 1020, 1e-9);
    std::vector<TrackPoint> back = climb(30);
    back[10].time.seconds -= 5;  // clock steps back
    EXPECT_EQ(resample_per_second(back, s, error), -1);
    EXPECT_EQ(error, "Time error");
    // A selection spanning months is refused before it asks for gigabytes.
    std::vector<TrackPoint> far = climb(3);
    far[2].time.seconds += 90u * 86400u;
    EXPECT_EQ(resample_per_second(far, s, error), -1);
    EXPECT_NE(error.find("select one flight"), std::string::npos) << error;
}

TEST(Plots, TrackKeepsTheGroundAndCrossesTheDateLine) {
    // East-west leg across 180 degrees: projected about its own middle, so
    // it is a short line, not one around the world.
    std::vector<TrackPoint> pts;
    for (int i = 0; i < 11; ++i) {
        TrackPoint p;
        p.time.seconds = 1000 + static_cast<uint32_t>(i);
        p.latitude = degrees_to_semicircles(-17.0);
        double lon = 179.99 + i * 0.002;
        if (lon > 180) lon -= 360;
        p.longitude = degrees_to_semicircles(lon);
        pts.push_back(p);
    }
    PlotData d;
    std::string error;
    ASSERT_EQ(build_plot(PlotKind::Track, pts, {}, d, error), 0);
    const double leg = ellipsoid_distance_m(geo_of(pts.front()), geo_of(pts.back()));
    EXPECT_NEAR(d.x.back() - d.x.front(), leg, leg * 0.001);
    EXPECT_NEAR(d.xMax - d.xMin, leg * 1.1, leg * 0.01);  // 5 % each side
}

TEST(Plots, RealFlightSeries) {
    const auto flights = test::shared_flights();
    if (flights.empty()) GTEST_SKIP() << "no ../shared/flights";
    for (const auto& f : flights) {
        SCOPED_TRACE(f.filename().string());
        IgcParsed parsed;
        ASSERT_GE(igc_parse(test::read_file(f), parsed), 0);
        for (PlotKind k : {PlotKind::Track, PlotKind::Vario, PlotKind::Glide, PlotKind::Polar, PlotKind::Barogram}) {
            PlotData d;
            std::string error;
            ASSERT_EQ(build_plot(k, parsed.points, {}, d, error), 0) << plot_title(k) << ": " << error;
            EXPECT_FALSE(d.x.empty());
            EXPECT_TRUE(std::isfinite(d.yMin) && std::isfinite(d.yMax));
        }
    }
}

TEST(Plots, AxisTicks) {
    EXPECT_EQ(axis_ticks(0, 10, 5), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(axis_ticks(-0.3, 0.35, 6), (std::vector<double>{-0.2, 0, 0.2}));
    EXPECT_TRUE(axis_ticks(1, 1, 5).empty());
}

}  // namespace
}  // namespace kestrum
