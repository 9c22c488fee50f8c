// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One plot window (track, vario, glide or polar) over its own copy of the
// series. Drawing only: the series and texts come from views/plots.h.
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
    QSize sizeHint() const override { return {760, 520}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent*) override;

private:
    struct Frame {
        QRectF area;              // the plot area in pixels
        double x0, x1, y0, y1;    // the data range it shows
    };
    Frame frame() const;
    QPointF to_pixel(const Frame& f, double x, double y) const;
    // The x/y shown on the axes: kilometres from the start for the track.
    double axis_x(double x) const;
    double axis_y(double y) const;

    PlotData data_;
    QString mouseText_;
};

}  // namespace kestrum
