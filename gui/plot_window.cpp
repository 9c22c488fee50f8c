// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/plot_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrum {
namespace {

constexpr int kLeft = 64, kRight = 18, kTop = 30, kBottom = 58;

QString clock_label(uint32_t garminSeconds, bool withSeconds) {
    const CalendarTime c = garmin_time_to_calendar(GarminTime{garminSeconds, 0});
    return withSeconds ? QString::asprintf("%02d:%02d:%02d", c.hour, c.minute, c.second)
                       : QString::asprintf("%02d:%02d", c.hour, c.minute);
}

// Clock-friendly steps for a time axis, seconds.
double time_step(double span) {
    static const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
    for (double s : steps)
        if (span / s <= 8) return s;
    return 86400;
}

QString value_label(double v, double step) {
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    return QString::number(v, 'f', decimals);
}

}  // namespace

PlotWindow::PlotWindow(PlotData data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
    setWindowTitle(QString::fromUtf8(plot_title(data_.kind)));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 240);
}

double PlotWindow::axis_x(double x) const {
    return data_.kind == PlotKind::Track ? (x - (data_.x.empty() ? 0 : data_.x.front())) / 1000.0 : x;
}
double PlotWindow::axis_y(double y) const {
    return data_.kind == PlotKind::Track ? (y - (data_.y.empty() ? 0 : data_.y.front())) / 1000.0 : y;
}

PlotWindow::Frame PlotWindow::frame() const {
    Frame f;
    f.area = QRectF(kLeft, kTop, std::max(10, width() - kLeft - kRight), std::max(10, height() - kTop - kBottom));
    f.x0 = data_.xMin, f.x1 = data_.xMax, f.y0 = data_.yMin, f.y1 = data_.yMax;
    if (!(f.x1 > f.x0)) f.x1 = f.x0 + 1;
    if (!(f.y1 > f.y0)) f.y1 = f.y0 + 1;
    if (data_.kind != PlotKind::Track) {
        // A margin so that extremes and their labels stay off the frame.
        const double my = (f.y1 - f.y0) * 0.06;
        f.y0 -= my, f.y1 += my;
        if (data_.kind == PlotKind::Polar) f.x1 += (f.x1 - f.x0) * 0.03;
    } else {
        // One scale for both axes: the ground keeps its shape.
        const double scale = std::min(f.area.width() / (f.x1 - f.x0), f.area.height() / (f.y1 - f.y0));
        const double cx = (f.x0 + f.x1) / 2, cy = (f.y0 + f.y1) / 2;
        const double hw = f.area.width() / scale / 2, hh = f.area.height() / scale / 2;
        f.x0 = cx - hw, f.x1 = cx + hw, f.y0 = cy - hh, f.y1 = cy + hh;
    }
    return f;
}

QPointF PlotWindow::to_pixel(const Frame& f, double x, double y) const {
    return {f.area.left() + (x - f.x0) / (f.x1 - f.x0) * f.area.width(),
            f.area.bottom() - (y - f.y0) / (f.y1 - f.y0) * f.area.height()};
}

QString PlotWindow::text_at(QPoint pos) const {
    const Frame f = frame();
    if (!f.area.contains(pos)) return {};
    const double x = f.x0 + (pos.x() - f.area.left()) / f.area.width() * (f.x1 - f.x0);
    const double y = f.y0 + (f.area.bottom() - pos.y()) / f.area.height() * (f.y1 - f.y0);
    return QString::fromStdString(mouse_text(data_, x, y));
}

void PlotWindow::mouseMoveEvent(QMouseEvent* e) {
    mouseText_ = text_at(e->position().toPoint());
    update();
}

void PlotWindow::leaveEvent(QEvent*) {
    mouseText_.clear();
    update();
}

void PlotWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const Frame f = frame();
    const QColor text = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid);
    const QFontMetrics fm(font());

    // Axes, grid and tick labels.
    p.setPen(QPen(grid, 0, Qt::DotLine));
    const bool timeAxis = data_.kind == PlotKind::Vario || data_.kind == PlotKind::Glide;
    std::vector<double> xt;
    if (timeAxis) {
        const double step = time_step(f.x1 - f.x0);
        const double first = std::ceil((data_.startTime + f.x0) / step) * step - data_.startTime;
        for (double v = first; v <= f.x1 && xt.size() < 100; v += step) xt.push_back(v);
    } else {
        // Ticks on the shown values (kilometres from the start on the track).
        const double origin = data_.kind == PlotKind::Track && !data_.x.empty() ? data_.x.front() : 0;
        const double unit = data_.kind == PlotKind::Track ? 1000.0 : 1.0;
        for (double shown : axis_ticks(axis_x(f.x0), axis_x(f.x1), 8)) xt.push_back(shown * unit + origin);
    }
    const std::vector<double> ytShown = axis_ticks(axis_y(f.y0), axis_y(f.y1), 6);
    const double xStep = xt.size() > 1 ? std::abs(axis_x(xt[1]) - axis_x(xt[0])) : 1;
    const double yStep = ytShown.size() > 1 ? ytShown[1] - ytShown[0] : 1;
    for (double x : xt) {
        const QPointF a = to_pixel(f, x, f.y0), b = to_pixel(f, x, f.y1);
        p.setPen(QPen(grid, 0, Qt::DotLine));
        p.drawLine(a, b);
        p.setPen(text);
        const QString label = timeAxis ? clock_label(data_.startTime + static_cast<uint32_t>(std::lround(x)),
                                                     time_step(f.x1 - f.x0) < 60)
                                       : value_label(axis_x(x), xStep);
        p.drawText(QRectF(a.x() - 40, f.area.bottom() + 4, 80, fm.height()), Qt::AlignHCenter, label);
    }
    for (double shown : ytShown) {
        const double y = data_.kind == PlotKind::Track ? shown * 1000.0 + (data_.y.empty() ? 0 : data_.y.front()) : shown;
        const QPointF a = to_pixel(f, f.x0, y), b = to_pixel(f, f.x1, y);
        p.setPen(QPen(grid, 0, shown == 0 && data_.kind != PlotKind::Track ? Qt::SolidLine : Qt::DotLine));
        p.drawLine(a, b);
        p.setPen(text);
        p.drawText(QRectF(0, a.y() - fm.height() / 2.0, kLeft - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   value_label(shown, yStep));
    }
    p.setPen(text);
    p.drawRect(f.area);

    // Axis names with units.
    QString xName, yName;
    switch (data_.kind) {
        case PlotKind::Track: xName = "km east of the start"; yName = "km north"; break;
        case PlotKind::Vario: xName = "time (UTC)"; yName = "climb m/s"; break;
        case PlotKind::Glide: xName = "time (UTC)"; yName = "height/dist. m/m"; break;
        case PlotKind::Polar: xName = "speed km/h"; yName = "climb m/s"; break;
    }
    p.drawText(QRectF(f.area.left(), f.area.bottom() + 4 + fm.height(), f.area.width(), fm.height()),
               Qt::AlignHCenter, xName);
    p.drawText(QRectF(4, 6, width() / 2.0, fm.height()), Qt::AlignLeft, yName);

    // The series.
    p.save();
    p.setClipRect(f.area);
    const QColor series = palette().color(QPalette::Highlight);
    if (data_.joined && data_.x.size() > 1) {
        QPainterPath path;
        path.moveTo(to_pixel(f, data_.x[0], data_.y[0]));
        for (size_t i = 1; i < data_.x.size(); ++i) path.lineTo(to_pixel(f, data_.x[i], data_.y[i]));
        p.setPen(QPen(series, 1.5));
        p.drawPath(path);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(series);
        for (size_t i = 0; i < data_.x.size(); ++i) p.drawEllipse(to_pixel(f, data_.x[i], data_.y[i]), 2.0, 2.0);
    }
    if (data_.kind == PlotKind::Track && !data_.x.empty()) {
        // Start green, end red.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 150, 0));
        p.drawEllipse(to_pixel(f, data_.x.front(), data_.y.front()), 5.0, 5.0);
        p.setBrush(QColor(200, 0, 0));
        p.drawEllipse(to_pixel(f, data_.x.back(), data_.y.back()), 5.0, 5.0);
    }
    p.restore();

    // The extremes of the vario and glide views.
    if (timeAxis) {
        p.setPen(text);
        for (const auto& [v, isMax] : {std::pair{data_.max, true}, std::pair{data_.min, false}}) {
            const QPointF at = to_pixel(f, double(v.time - data_.startTime), v.value);
            p.setBrush(text);
            p.drawEllipse(at, 3.0, 3.0);
            const QString label = QString::fromStdString(extreme_label(v, isMax));
            const double w = fm.horizontalAdvance(label) + 8;
            double lx = std::clamp(at.x() + 6, f.area.left() + 2, f.area.right() - w);
            double ly = isMax ? std::max(f.area.top() + fm.height(), at.y() - 6) : std::min(f.area.bottom() - 4, at.y() + fm.height() + 4);
            p.drawText(QPointF(lx, ly), label);
        }
    }

    // The mouse text, bottom line.
    if (!mouseText_.isEmpty()) {
        p.setPen(text);
        p.drawText(QRectF(8, height() - fm.height() - 4, width() - 16, fm.height()), Qt::AlignRight, mouseText_);
    }
}

}  // namespace kestrum
