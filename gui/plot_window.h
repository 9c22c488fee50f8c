// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One plot window (track, barogram, vario, glide or polar) over its own
// copy of the series. Drawing only: the series and texts come from
// views/plots.h. Windows are linked by time: the mouse over one marks the
// same moment in the others (hovered -> show_time).
#include <QWidget>

#include "views/plots.h"

namespace kestrum {

class PlotWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlotWindow(PlotData data, QWidget* parent = nullptr);
    const PlotData& data() const { return data_; }
    // The text shown for the mouse at a widget position (empty outside the plot).
    QString text_at(QPoint pos) const;
    // The time under a widget position (0 outside the plot).
    uint32_t time_at_pixel(QPoint pos) const;
    QSize sizeHint() const override { return {760, 520}; }
    // Draws the plot at `size` (the window, a PNG, an SVG).
    void draw(QPainter& p, QSize size) const;
    // Writes the plot as PNG or SVG, by the name's extension; false with
    // `error` set when it could not be written.
    bool save_image(const QString& path, QString* error = nullptr) const;
    // The moment marked from another window (0: none).
    uint32_t shown_time() const { return linkedTime_; }

public slots:
    void show_time(uint32_t garminSeconds);

signals:
    void hovered(uint32_t garminSeconds);  // 0 when the mouse left the plot

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    struct Frame {
        QRectF area;              // the plot area in pixels
        double x0, x1, y0, y1;    // the data range it shows
    };
    Frame frame(QSize size) const;
    QPointF to_pixel(const Frame& f, double x, double y) const;
    // The x/y shown on the axes: kilometres from the start for the track.
    double axis_x(double x) const;
    double axis_y(double y) const;
    void save_dialog();

    PlotData data_;
    QString mouseText_;
    uint32_t linkedTime_ = 0;
};

}  // namespace kestrum
