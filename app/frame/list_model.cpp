// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/list_model.h"

#include <algorithm>
#include <cstdlib>

#include "analysis/filters.h"
#include "app/frame/controller.h"
#include "app/frame/list_cells.h"

namespace kestrum {

namespace {

// A text that is a number as a whole ("1234", "-12.5", " 7") sorts by its
// value; "START" and names sort as text.
QVariant number_or_text(const std::string& text) {
    // Leading spaces are skipped before parsing, so " 7" counts as a number, while an empty or
    // all-space text becomes an empty string variant and sorts among the texts.
    const char* b = text.c_str();
    while (*b == ' ') ++b;
    if (*b == '\0') return QVariant(QString());
    char* end = nullptr;
    const double v = std::strtod(b, &end);
    while (end && *end == ' ') ++end;
    // strtod stops at the first character it cannot read, so the text is a number only when
    // nothing but spaces follows and at least one character was read: "-12.5 " gives -12.5, "12
    // km" stays text, and "START" reads nothing (end == b).
    if (end && *end == '\0' && end != b) return QVariant(v);
    return QVariant(QString::fromStdString(text));
}

}  // namespace

// The model only holds a reference to the controller, and every count, header and cell is read
// from the controller's state at the time of the call; after the controller changes view, UTM
// display or collection, reload() must run before the view asks again.
ListModel::ListModel(Controller& c, QObject* parent) : QAbstractTableModel(parent), c_(c) {}

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : c_.row_count(); }

int ListModel::columnCount(const QModelIndex& parent) const {
    // The column set depends on both the view mode and the UTM flag, so toggling UTM changes the
    // columns as much as switching views does.
    return parent.isValid() ? 0 : static_cast<int>(view_columns(c_.viewMode, c_.utmDisplay).size());
}

std::string ListModel::cell(int row, int col) const {
    const bool utm = c_.utmDisplay != 0;
    switch (c_.viewMode) {
        case kViewTrackLog: {
            // The lambda captures nothing, so one static instance serves every call; track_cell
            // receives it to compute a point's 60-second speed only when that cell is drawn.
            static const Speed60 speed = [](const TrackLog& log, int i) { return speed_vario_60s(log.points, i).kmh; };
            return track_cell(c_.trackLog, row, col, utm, speed);
        }
        case kViewWaypoints:
            if (row < c_.waypoints.count()) return waypoint_cell(c_.waypoints.items[static_cast<size_t>(row)], col, utm);
            break;
        case kViewCtr:
            // Rows past the end of a collection, and view modes not handled here, give an empty
            // cell.
            if (static_cast<size_t>(row) < c_.ctrs.size()) return ctr_cell(c_.ctrs[static_cast<size_t>(row)], col);
            break;
        case kViewPilots:
            if (static_cast<size_t>(row) < c_.pilots.size()) return pilot_cell(c_.pilots[static_cast<size_t>(row)], col);
            break;
    }
    return {};
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row(), col = index.column();
    // Roles other than display and kSortRole give an empty variant.
    if (role == Qt::DisplayRole) return QString::fromStdString(cell(row, col));
    if (role != kSortRole) return {};
    const bool utm = c_.utmDisplay != 0;
    // Columns whose text does not sort by itself: dates and times by the
    // instant, latitudes and longitudes by the angle.
    if (c_.viewMode == kViewTrackLog && row < c_.trackLog.count()) {
        const TrackPoint& p = c_.trackLog.points[static_cast<size_t>(row)];
        // The first two columns both sort by the point's instant in seconds, so date and time
        // order chronologically, not as text.
        if (col <= 1) return QVariant(static_cast<qulonglong>(p.time.seconds));
        // With UTM on, columns 2 and 3 hold other values, so these angle keys apply only with UTM
        // off; UTM cells fall through to number_or_text.
        if (!utm && col == 2) return QVariant(p.latitude);
        if (!utm && col == 3) return QVariant(p.longitude);
    } else if (c_.viewMode == kViewWaypoints && row < c_.waypoints.count()) {
        const Waypoint& w = c_.waypoints.items[static_cast<size_t>(row)];
        if (!utm && col == 1) return QVariant(w.latitude);
        if (!utm && col == 2) return QVariant(w.longitude);
        // The last waypoint column sorts by the stored time value, whatever its displayed form.
        if (col == columnCount() - 1) return QVariant(static_cast<qulonglong>(w.time));
    }
    return number_or_text(cell(row, col));
}

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // Row headers are 1-based: row 0 shows "1". They have no tooltip.
    if (o == Qt::Vertical) return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    auto cols = view_columns(c_.viewMode, c_.utmDisplay);
    if (section < 0 || static_cast<size_t>(section) >= cols.size()) return {};
    const ColumnDef& col = cols[static_cast<size_t>(section)];
    if (role == Qt::ToolTipRole) return col.tip ? QVariant(QString::fromUtf8(col.tip)) : QVariant();
    return QString::fromUtf8(col.title);
}

int ListModel::column_chars(int col) const {
    auto cols = view_columns(c_.viewMode, c_.utmDisplay);
    // A column outside the current set is given 10 characters.
    return (col >= 0 && static_cast<size_t>(col) < cols.size()) ? cols[static_cast<size_t>(col)].width : 10;
}

QStringList ListModel::width_samples(int col, int maxRows) const {
    QStringList out;
    out << headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
    const int n = rowCount();
    if (n <= 0 || maxRows <= 0) return out;
    const int take = std::min(n, maxRows);
    for (int k = 0; k < take; ++k) {
        // Rows are spread evenly from first to last as k*(n-1)/(take-1): with n = 10000 and take =
        // 2000, k = 1 gives row 5 and k = 1999 gives row 9999. The product is taken in 64 bits,
        // and take == 1 avoids dividing by zero.
        const int row = take == 1 ? 0 : static_cast<int>(static_cast<int64_t>(k) * (n - 1) / (take - 1));
        out << QString::fromStdString(cell(row, col));
    }
    return out;
}

void ListModel::reload() {
    // An empty reset tells the views and the proxy that rows, columns and headers may all have
    // changed, so everything is asked for again.
    beginResetModel();
    endResetModel();
}

ListSortProxy::ListSortProxy(ListModel* source, QObject* parent) : QSortFilterProxyModel(parent) {
    setSourceModel(source);
    // Sorting uses kSortRole, not display text, so numbers, instants and angles compare by value.
    setSortRole(ListModel::kSortRole);
    setDynamicSortFilter(false);  // re-sorted on reset, not on every change
}

std::vector<int> ListSortProxy::source_rows(const QModelIndexList& viewIndexes) const {
    std::vector<int> rows;
    for (const QModelIndex& i : viewIndexes) {
        const QModelIndex s = mapToSource(i);
        if (s.isValid()) rows.push_back(s.row());
    }
    std::sort(rows.begin(), rows.end());
    // Selecting several cells of one row yields that row once; indexes with no source row are
    // skipped.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ListSortProxy::unsort() {
    // Sorting, even "by no column", maps every row of the collection: only
    // when there is an order to undo.
    if (sortColumn() >= 0) sort(-1);
}

bool ListSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(ListModel::kSortRole), b = right.data(ListModel::kSortRole);
    // number_or_text and data give a QString only for text, so any other variant type is compared
    // as a number.
    const bool an = a.typeId() != QMetaType::QString, bn = b.typeId() != QMetaType::QString;
    if (an && bn) {
        const double x = a.toDouble(), y = b.toDouble();
        if (x != y) return x < y;
    } else if (an != bn) {
        // A number against a text: the number is less, so numbers come first in ascending order.
        return an;  // numbers before texts
    } else {
        const int c = QString::localeAwareCompare(a.toString(), b.toString());
        if (c != 0) return c < 0;
    }
    return left.row() < right.row();  // equal keys keep the collection's order
}

}  // namespace kestrum
