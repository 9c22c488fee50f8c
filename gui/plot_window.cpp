// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/plot_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QShortcut>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace kestrum {
namespace {

// Pixel margins around the plot area. The left margin holds the y tick labels, the bottom one
// holds the x tick labels and the x axis name below them, and the top one holds the y axis name
// and the levelled-fixes note.
constexpr int kLeft = 64, kRight = 18, kTop = 30, kBottom = 58;

// Converts the seconds through garmin_time_to_calendar and prints only the clock part, so ticks a
// day apart get the same label.
QString clock_label(uint32_t garminSeconds, bool withSeconds) {
    const CalendarTime c = garmin_time_to_calendar(GarminTime{garminSeconds, 0});
    return withSeconds ? QString::asprintf("%02d:%02d:%02d", c.hour, c.minute, c.second)
                       : QString::asprintf("%02d:%02d", c.hour, c.minute);
}

// Clock-friendly steps for a time axis, seconds.
double time_step(double span) {
    // Returns the first step that splits the span into at most 8 intervals. For example, a span of
    // 2000 s gives 2000/120 ≈ 16.7 intervals, which is too many, and 2000/300 ≈ 6.7, so the step
    // is 300 s. Spans beyond 8 × 43200 s fall through to a one-day step.
    static const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
    for (double s : steps)
        if (span / s <= 8) return s;
    return 86400;
}

QString value_label(double v, double step) {
    // Takes the decimals from the tick spacing, so neighbouring labels differ. A step of 0.5 gives
    // one decimal, 0.05 gives two, and any step below 0.01 gives three.
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    return QString::number(v, 'f', decimals);
}

}  // namespace

// Mouse tracking delivers mouseMoveEvent without a pressed button, which the hover text and the
// linked time need. The opaque-paint attribute holds because draw fills the whole widget with the
// Base colour first.
PlotWindow::PlotWindow(PlotData data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
    setWindowTitle(QString::fromUtf8(plot_title(data_.kind)));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 240);
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, &PlotWindow::save_dialog);
    setToolTip("Right-click or Ctrl+S to save the plot as PNG or SVG");
}

double PlotWindow::axis_x(double x) const {
    // For the track this subtracts the first fix and divides by 1000, so the axes read kilometres
    // from the start. For example, x = 12500 with a first fix at 10000 reads 2.5. All other kinds
    // pass through unchanged. An empty series uses 0 as origin.
    return data_.kind == PlotKind::Track ? (x - (data_.x.empty() ? 0 : data_.x.front())) / 1000.0 : x;
}
double PlotWindow::axis_y(double y) const {
    return data_.kind == PlotKind::Track ? (y - (data_.y.empty() ? 0 : data_.y.front())) / 1000.0 : y;
}

PlotWindow::Frame PlotWindow::frame(QSize size) const {
    Frame f;
    // The plot area is the widget minus the margins, kept at least 10 px each way so the scales
    // below never divide by zero.
    f.area = QRectF(kLeft, kTop, std::max(10, size.width() - kLeft - kRight),
                    std::max(10, size.height() - kTop - kBottom));
    f.x0 = data_.xMin, f.x1 = data_.xMax, f.y0 = data_.yMin, f.y1 = data_.yMax;
    // The negated comparison also catches NaN, not only equal or reversed bounds. Either way the
    // range becomes one unit wide, so to_pixel never divides by zero.
    if (!(f.x1 > f.x0)) f.x1 = f.x0 + 1;
    if (!(f.y1 > f.y0)) f.y1 = f.y0 + 1;
    if (data_.kind != PlotKind::Track) {
        // A margin so that extremes and their labels stay off the frame.
        const double my = (f.y1 - f.y0) * 0.06;
        f.y0 -= my, f.y1 += my;
        // Polar gets 3% extra room on the right for its last points.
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
    // A linear map of the frame's range onto the area. y is flipped because pixel rows grow
    // downwards, so y0 lands on the bottom edge.
    return {f.area.left() + (x - f.x0) / (f.x1 - f.x0) * f.area.width(),
            f.area.bottom() - (y - f.y0) / (f.y1 - f.y0) * f.area.height()};
}

QString PlotWindow::text_at(QPoint pos) const {
    const Frame f = frame(size());
    if (!f.area.contains(pos)) return {};
    // The inverse of to_pixel, for a point inside the area. Outside it the function returns an
    // empty text, which draw treats as nothing to show.
    const double x = f.x0 + (pos.x() - f.area.left()) / f.area.width() * (f.x1 - f.x0);
    const double y = f.y0 + (f.area.bottom() - pos.y()) / f.area.height() * (f.y1 - f.y0);
    return QString::fromStdString(mouse_text(data_, x, y));
}

uint32_t PlotWindow::time_at_pixel(QPoint pos) const {
    const Frame f = frame(size());
    // 0 outside the area is also what hovered sends when the mouse leaves, so linked windows drop
    // their mark.
    if (!f.area.contains(pos)) return 0;
    const double x = f.x0 + (pos.x() - f.area.left()) / f.area.width() * (f.x1 - f.x0);
    const double y = f.y0 + (f.area.bottom() - pos.y()) / f.area.height() * (f.y1 - f.y0);
    return time_at(data_, x, y);
}

void PlotWindow::show_time(uint32_t garminSeconds) {
    // Repaints only when the marked moment changes.
    if (linkedTime_ == garminSeconds) return;
    linkedTime_ = garminSeconds;
    update();
}

void PlotWindow::mouseMoveEvent(QMouseEvent* e) {
    mouseText_ = text_at(e->position().toPoint());
    // Each move emits a time, so linked windows follow the mouse and clear their mark when it
    // leaves the plot area.
    emit hovered(time_at_pixel(e->position().toPoint()));
    update();
}

void PlotWindow::leaveEvent(QEvent*) {
    mouseText_.clear();
    emit hovered(0);
    update();
}

void PlotWindow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addAction("&Save plot as PNG or SVG...", this, &PlotWindow::save_dialog);
    menu.exec(e->globalPos());
}

void PlotWindow::save_dialog() {
    QFileDialog d(this, "Save plot", {});
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setNameFilters({"PNG image (*.png)", "SVG drawing (*.svg)"});
    // Suggests a name from the window title. "My plot" becomes "my-plot.png".
    d.selectFile(windowTitle().toLower().replace(' ', '-') + ".png");
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return;
    QString path = d.selectedFiles().front();
    const QString wanted = d.selectedNameFilter().contains("svg") ? "svg" : "png";
    const QString suffix = QFileInfo(path).suffix().toLower();
    // A name without a png or svg suffix gets the one of the chosen filter. "flight" with the SVG
    // filter becomes "flight.svg", and "flight.txt" becomes "flight.txt.png".
    if (suffix != "png" && suffix != "svg") path += "." + wanted;
    QString error;
    if (!save_image(path, &error)) QMessageBox::warning(this, "Save plot", error);
}

bool PlotWindow::save_image(const QString& path, QString* error) const {
    // The format follows the suffix alone: anything but svg is written as PNG.
    const bool svg = QFileInfo(path).suffix().toLower() == "svg";
    // Written under a temporary name and renamed into place: a failed save
    // leaves an older file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = "Cannot write " + path + ": " + file.errorString() + ". Choose a folder you can write to.";
        return false;
    }
    if (svg) {
        QSvgGenerator gen;
        gen.setOutputDevice(&file);
        // Size and view box equal the widget, so draw's pixel coordinates map one to one. The
        // painter ends when the block closes, which finishes the SVG before commit.
        gen.setSize(size());
        gen.setViewBox(QRect(QPoint(0, 0), size()));
        gen.setTitle(windowTitle());
        QPainter p(&gen);
        draw(p, size());
    } else {
        // Drawn at the widget's size, so the file matches the window in pixels.
        QImage img(size(), QImage::Format_ARGB32);
        QPainter p(&img);
        draw(p, size());
        // Painting must end before the image is saved, or the file may miss the last drawing.
        p.end();
        if (!img.save(&file, "PNG")) {
            // Drops the temporary file, so the target stays as it was.
            file.cancelWriting();
            if (error) *error = "Cannot write " + path + " as PNG.";
            return false;
        }
    }
    if (!file.commit()) {
        if (error) *error = "Cannot write " + path + ": " + file.errorString() + ". Choose a folder you can write to.";
        return false;
    }
    return true;
}

void PlotWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The screen and both file formats share draw, so they look the same.
    draw(p, size());
}

void PlotWindow::draw(QPainter& p, QSize size) const {
    const int width = size.width(), height = size.height();
    p.setRenderHint(QPainter::Antialiasing);
    // All colours come from the widget's palette, so exported files follow the current theme.
    p.fillRect(QRect(QPoint(0, 0), size), palette().color(QPalette::Base));
    const Frame f = frame(size);
    const QColor text = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid);
    const QFontMetrics fm(font());

    // Axes, grid and tick labels.
    p.setPen(QPen(grid, 0, Qt::DotLine));
    // On these kinds x is seconds after data_.startTime.
    const bool timeAxis =
        data_.kind == PlotKind::Vario || data_.kind == PlotKind::Glide || data_.kind == PlotKind::Barogram;
    std::vector<double> xt;
    if (timeAxis) {
        const double step = time_step(f.x1 - f.x0);
        // Aligns ticks to whole clock steps rather than to the start. With startTime + x0 = 36130
        // and a step of 300, ceil(120.43) × 300 = 36300, so the first tick falls on a whole five
        // minutes. The 100-tick cap bounds the loop.
        const double first = std::ceil((data_.startTime + f.x0) / step) * step - data_.startTime;
        for (double v = first; v <= f.x1 && xt.size() < 100; v += step) xt.push_back(v);
    } else {
        // Ticks on the shown values (kilometres from the start on the track).
        const double origin = data_.kind == PlotKind::Track && !data_.x.empty() ? data_.x.front() : 0;
        const double unit = data_.kind == PlotKind::Track ? 1000.0 : 1.0;
        // Ticks are chosen on the shown values and converted back to data units, which undoes
        // axis_x for the track.
        for (double shown : axis_ticks(axis_x(f.x0), axis_x(f.x1), 8)) xt.push_back(shown * unit + origin);
    }
    const std::vector<double> ytShown = axis_ticks(axis_y(f.y0), axis_y(f.y1), 6);
    // The spacing in shown units sets the label decimals. It is 1 when fewer than two ticks exist.
    const double xStep = xt.size() > 1 ? std::abs(axis_x(xt[1]) - axis_x(xt[0])) : 1;
    const double yStep = ytShown.size() > 1 ? ytShown[1] - ytShown[0] : 1;
    for (double x : xt) {
        const QPointF a = to_pixel(f, x, f.y0), b = to_pixel(f, x, f.y1);
        p.setPen(QPen(grid, 0, Qt::DotLine));
        p.drawLine(a, b);
        p.setPen(text);
        // Seconds are shown only when the ticks are less than a minute apart.
        const QString label = timeAxis ? clock_label(data_.startTime + static_cast<uint32_t>(std::lround(x)),
                                                     time_step(f.x1 - f.x0) < 60)
                                       : value_label(axis_x(x), xStep);
        p.drawText(QRectF(a.x() - 40, f.area.bottom() + 4, 80, fm.height()), Qt::AlignHCenter, label);
    }
    for (double shown : ytShown) {
        const double y = data_.kind == PlotKind::Track ? shown * 1000.0 + (data_.y.empty() ? 0 : data_.y.front()) : shown;
        const QPointF a = to_pixel(f, f.x0, y), b = to_pixel(f, f.x1, y);
        // A solid zero line marks the sign change of climb and glide. The track and barogram have
        // no meaningful zero line.
        const bool zeroLine = shown == 0 && data_.kind != PlotKind::Track && data_.kind != PlotKind::Barogram;
        p.setPen(QPen(grid, 0, zeroLine ? Qt::SolidLine : Qt::DotLine));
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
        case PlotKind::Vario: xName = "time (UTC)"; yName = "climb (m/s)"; break;
        case PlotKind::Glide: xName = "time (UTC)"; yName = "glide ratio (m flown per m lost)"; break;
        case PlotKind::Polar: xName = "ground speed (km/h)"; yName = "climb (m/s), mean of each 2 km/h"; break;
        case PlotKind::Barogram:
            xName = "time (UTC)";
            yName = data_.y2.empty() ? "GPS height (m)" : "pressure height (m), GPS height (m) lighter";
            break;
    }
    p.drawText(QRectF(f.area.left(), f.area.bottom() + 4 + fm.height(), f.area.width(), fm.height()),
               Qt::AlignHCenter, xName);
    p.drawText(QRectF(4, 6, width * 0.6, fm.height()), Qt::AlignLeft, yName);
    // Reports levelled fixes in the top right, with "fix" or "fixes" by count.
    if (data_.leftOut > 0)
        p.drawText(QRectF(width * 0.4, 6, width * 0.6 - 8, fm.height()), Qt::AlignRight,
                   QString("%1 %2 with impossible heights levelled").arg(data_.leftOut).arg(data_.leftOut == 1 ? "fix" : "fixes"));

    // The series.
    p.save();
    // Clipping keeps series, routes and marks inside the frame. restore lifts it before the
    // extreme labels, which are kept inside by hand.
    p.setClipRect(f.area);
    const QColor series = palette().color(QPalette::Highlight);
    // A line through the values; a value that is not a number (no glide)
    // breaks it.
    auto draw_line = [&](const std::vector<double>& xs, const std::vector<double>& ys, const QPen& pen) {
        QPainterPath path;
        bool open = false;
        for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
            if (std::isnan(ys[i])) {
                open = false;
                continue;
            }
            const QPointF at = to_pixel(f, xs[i], ys[i]);
            if (open) path.lineTo(at);
            else path.moveTo(at);
            open = true;
        }
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    if (!data_.dotsX.empty()) {
        QColor faint = series;
        faint.setAlpha(60);
        p.setPen(Qt::NoPen);
        p.setBrush(faint);
        // dotsY must be at least as long as dotsX.
        for (size_t i = 0; i < data_.dotsX.size(); ++i) p.drawEllipse(to_pixel(f, data_.dotsX[i], data_.dotsY[i]), 1.5, 1.5);
    }
    // The second series is drawn first and lighter, so the main line stays on top.
    if (!data_.y2.empty()) {
        QColor light = series;
        light.setAlpha(110);
        draw_line(data_.x, data_.y2, QPen(light, 1.0));
    }
    // A single point cannot form a line, so it falls to the dots below. Polar marks each mean
    // point on its line as well.
    if (data_.joined && data_.x.size() > 1) {
        draw_line(data_.x, data_.y, QPen(series, 1.5));
        if (data_.kind == PlotKind::Polar) {
            p.setPen(Qt::NoPen);
            p.setBrush(series);
            for (size_t i = 0; i < data_.x.size(); ++i) p.drawEllipse(to_pixel(f, data_.x[i], data_.y[i]), 3.0, 3.0);
        }
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(series);
        // Indexes y by the length of x, so y must be at least as long.
        for (size_t i = 0; i < data_.x.size(); ++i) p.drawEllipse(to_pixel(f, data_.x[i], data_.y[i]), 2.0, 2.0);
    }
    // x and y are both non-empty here, because frame and axis_y already read them as one track.
    if (data_.kind == PlotKind::Track && !data_.x.empty()) {
        // Start green, end red.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 150, 0));
        p.drawEllipse(to_pixel(f, data_.x.front(), data_.y.front()), 5.0, 5.0);
        p.setBrush(QColor(200, 0, 0));
        p.drawEllipse(to_pixel(f, data_.x.back(), data_.y.back()), 5.0, 5.0);
        // Routes over the track: legs dashed, turnpoints labelled.
        static const QColor routeColours[] = {QColor(200, 90, 0), QColor(120, 0, 160), QColor(0, 120, 140)};
        int lineNo = 0;
        for (const PlotRoute& r : data_.routes) {
            // Colours repeat every three routes. lineNo also stacks the route names down the
            // top-left corner.
            const QColor colour = routeColours[lineNo % 3];
            QPainterPath path;
            for (size_t i = 0; i < r.x.size(); ++i) {
                const QPointF at = to_pixel(f, r.x[i], r.y[i]);
                if (i == 0) path.moveTo(at);
                else path.lineTo(at);
            }
            p.setPen(QPen(colour, 1.5, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            for (size_t i = 0; i < r.x.size(); ++i) {
                const QPointF at = to_pixel(f, r.x[i], r.y[i]);
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                p.drawEllipse(at, 4.0, 4.0);
                p.setPen(colour);
                // A turnpoint without a label gets an empty text.
                p.drawText(at + QPointF(6, -4), QString::fromStdString(i < r.labels.size() ? r.labels[i] : ""));
            }
            p.setPen(colour);
            p.drawText(QRectF(f.area.left() + 6, f.area.top() + 4 + lineNo * fm.height(), f.area.width() - 12,
                              fm.height()),
                       Qt::AlignLeft, QString::fromStdString(r.label));
            ++lineNo;
        }
    }
    if (data_.kind == PlotKind::Barogram) {
        // Take-off and landing.
        for (const auto& [t, name] : {std::pair{data_.takeOff, "take-off"}, std::pair{data_.landing, "landing"}}) {
            // A zero time means the event is unknown and gets no line.
            if (!t) continue;
            const double x = double(t - data_.startTime);
            const QPointF top = to_pixel(f, x, f.y1), bottom = to_pixel(f, x, f.y0);
            p.setPen(QPen(QColor(0, 140, 0), 1.0, Qt::DashLine));
            p.drawLine(top, bottom);
            p.setPen(QColor(0, 110, 0));
            const QString label = QString("%1 %2").arg(name, clock_label(t, false));
            const double w = fm.horizontalAdvance(label) + 6;
            // The landing label goes left of its line and the take-off label right, so both lean
            // into the plot.
            const double lx = t == data_.landing ? top.x() - w : top.x() + 4;
            p.drawText(QPointF(lx, f.area.top() + fm.height() + 2), label);
        }
    }
    // The moment the mouse shows in a linked window.
    if (linkedTime_) {
        double x = 0, y = 0;
        if (point_at_time(data_, linkedTime_, x, y)) {
            const QPointF at = to_pixel(f, x, y);
            p.setPen(QPen(QColor(220, 0, 0), 1.0));
            if (timeAxis) p.drawLine(to_pixel(f, x, f.y0), to_pixel(f, x, f.y1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(at, 6.0, 6.0);
        }
    }
    p.restore();

    // The extremes of the vario and glide views.
    if (timeAxis) {
        p.setPen(text);
        // The first pair is the maximum and the second the minimum. The dot is drawn only inside
        // the area.
        for (const auto& [v, isMax] : {std::pair{data_.max, true}, std::pair{data_.min, false}}) {
            const QPointF at = to_pixel(f, double(v.time - data_.startTime), v.value);
            p.setBrush(text);
            if (f.area.contains(at)) p.drawEllipse(at, 3.0, 3.0);
            // The barogram shows only the maximum's dot, with no labels.
            if (data_.kind == PlotKind::Barogram) break;
            // No label for a NaN value, nor for a glide extreme whose time is 0.
            if (std::isnan(v.value) || (data_.kind == PlotKind::Glide && v.time == 0)) continue;
            const QString label = QString::fromStdString(extreme_label(v, isMax, data_.kind));
            const double w = fm.horizontalAdvance(label) + 8;
            // The label is clamped between the area's edges. It goes above the maximum but no
            // higher than one text line below the top, and below the minimum but no lower than 4
            // px above the bottom.
            double lx = std::clamp(at.x() + 6, f.area.left() + 2, f.area.right() - w);
            double ly = isMax ? std::max(f.area.top() + fm.height(), at.y() - 6) : std::min(f.area.bottom() - 4, at.y() + fm.height() + 4);
            p.drawText(QPointF(lx, ly), label);
        }
    }

    // The mouse text, bottom line.
    if (!mouseText_.isEmpty()) {
        p.setPen(text);
        // The hover text sits right-aligned in the bottom margin, under the x axis name.
        p.drawText(QRectF(8, height - fm.height() - 4, width - 16, fm.height()), Qt::AlignRight, mouseText_);
    }
}

}  // namespace kestrum
