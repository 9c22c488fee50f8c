// SPDX-License-Identifier: GPL-3.0-or-later
// Each plot window rendered offscreen from a real flight (or a generated
// one without ../shared): something is drawn, the mouse text reads as the
// view's own, and a resize redraws at the new size.
#include "gui/plot_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSvgRenderer>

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
    for (PlotKind k : {PlotKind::Track, PlotKind::Vario, PlotKind::Glide, PlotKind::Polar, PlotKind::Barogram}) {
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
        const char* mark = k == PlotKind::Vario    ? " m/s  ("
                           : k == PlotKind::Polar  ? " km/h   "
                           : k == PlotKind::Glide  ? "   "
                                                   : " m";
        EXPECT_TRUE(text.contains(mark)) << text.toStdString();
        EXPECT_TRUE(w.text_at(QPoint(2, 2)).isEmpty());  // outside the plot
    }
}

// Each plot is saved as a PNG and an SVG of what the window shows; a
// folder that cannot be written says so and leaves nothing.
TEST(PlotWindow, SavesPngAndSvg) {
    int argc = 1;
    char name[] = "test_gui";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    PlotData d;
    std::string error;
    ASSERT_EQ(build_plot(PlotKind::Barogram, flight(), {}, d, error), 0) << error;
    PlotWindow w(d);
    w.resize(640, 420);
    test::TempDir tmp;
    const QString dir = QString::fromStdString(tmp.path().string());
    ASSERT_TRUE(w.save_image(dir + "/baro.png"));
    const QImage png(dir + "/baro.png");
    EXPECT_EQ(png.size(), QSize(640, 420));
    EXPECT_GT(colours(png), 4u);
    ASSERT_TRUE(w.save_image(dir + "/baro.svg"));
    QSvgRenderer svg(dir + "/baro.svg");
    EXPECT_TRUE(svg.isValid());
    EXPECT_EQ(svg.viewBox(), QRect(0, 0, 640, 420));
    QString why;
    EXPECT_FALSE(w.save_image(dir + "/missing/baro.png", &why));
    EXPECT_TRUE(why.contains("missing/baro.png")) << why.toStdString();
}

// The mouse over one plot marks the same moment in the others.
TEST(PlotWindow, LinkedWindowsFollowTheMouse) {
    int argc = 1;
    char name[] = "test_gui";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::vector<TrackPoint> pts = flight();
    PlotData track, baro;
    std::string error;
    ASSERT_EQ(build_plot(PlotKind::Track, pts, {}, track, error), 0);
    ASSERT_EQ(build_plot(PlotKind::Barogram, pts, {}, baro, error), 0);
    PlotWindow a(track), b(baro);
    for (PlotWindow* w : {&a, &b}) w->resize(640, 420);
    QObject::connect(&a, &PlotWindow::hovered, &b, &PlotWindow::show_time);
    const uint32_t t = a.time_at_pixel(QPoint(320, 200));
    ASSERT_NE(t, 0u);
    const QImage before = b.grab().toImage();
    QMouseEvent move(QEvent::MouseMove, QPointF(320, 200), QPointF(320, 200), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&a, &move);
    EXPECT_EQ(b.shown_time(), t);
    EXPECT_NE(b.grab().toImage(), before);  // the marker is drawn
}

}  // namespace
}  // namespace kestrum
