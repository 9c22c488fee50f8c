// SPDX-License-Identifier: GPL-3.0-or-later
// Each plot window rendered offscreen from a real flight (or a generated
// one without ../shared): something is drawn, the mouse text reads as the
// view's own, and a resize redraws at the new size.
#include "gui/plot_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <set>

#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

std::vector<TrackPoint> flight() {
    const auto flights = test::shared_flights();
    for (const auto& f : flights) {
        if (f.filename() != "marcourt.igc") continue;
        IgcParsed parsed;
        if (igc_parse(test::read_file(f), parsed) >= 0) return parsed.points;
    }
    std::vector<TrackPoint> pts;  // a climbing turn, one fix a second
    for (int i = 0; i < 600; ++i) {
        TrackPoint p;
        p.time.seconds = 1100000000u + static_cast<uint32_t>(i);
        p.latitude = degrees_to_semicircles(46.5 + 0.002 * std::sin(i / 30.0) + i * 1e-5);
        p.longitude = degrees_to_semicircles(8.0 + 0.003 * std::cos(i / 30.0));
        p.pressureHeight = 1500 + i / 2 + static_cast<int32_t>(20 * std::sin(i / 15.0));
        pts.push_back(p);
    }
    return pts;
}

// Distinct colours in the plot area: a blank or one-colour window has 1-2.
size_t colours(const QImage& img) {
    std::set<QRgb> seen;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) seen.insert(img.pixel(x, y));
    return seen.size();
}

TEST(PlotWindow, EveryViewDrawsAndAnswersTheMouse) {
    int argc = 1;
    char name[] = "test_gui";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::vector<TrackPoint> pts = flight();
    for (PlotKind k : {PlotKind::Track, PlotKind::Vario, PlotKind::Glide, PlotKind::Polar}) {
        PlotData d;
        std::string error;
        if (build_plot(k, pts, {}, d, error) != 0) {
            ADD_FAILURE() << plot_title(k) << ": " << error;
            continue;
        }
        PlotWindow w(d);
        w.resize(640, 420);
        const QImage small = w.grab().toImage();
        EXPECT_EQ(small.size(), QSize(640, 420));
        EXPECT_GT(colours(small), 4u) << plot_title(k) << " looks blank";
        w.resize(900, 600);
        EXPECT_EQ(w.grab().toImage().size(), QSize(900, 600));
        const QString text = w.text_at(QPoint(450, 300));
        EXPECT_FALSE(text.isEmpty()) << plot_title(k);
        const char* mark = k == PlotKind::Vario ? " m/s  (" : k == PlotKind::Polar ? " Km/h,  " : k == PlotKind::Glide ? "  (" : " m";
        EXPECT_TRUE(text.contains(mark)) << text.toStdString();
        EXPECT_TRUE(w.text_at(QPoint(2, 2)).isEmpty());  // outside the plot
    }
}

}  // namespace
}  // namespace kestrum
