#include "app/list_model.h"

#include "analysis/filters.h"
#include "app/controller.h"
#include "app/list_cells.h"

namespace kestrum {

ListModel::ListModel(Controller& c, QObject* parent) : QAbstractTableModel(parent), c_(c) {}

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : c_.row_count(); }

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(view_columns(c_.viewMode, c_.utmDisplay).size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const int row = index.row(), col = index.column();
    const bool utm = c_.utmDisplay != 0;
    std::string text;
    switch (c_.viewMode) {
        case kViewTrackLog: {
            static const Speed60 speed = [](const TrackLog& log, int i) { return speed_vario_60s(log.points, i).kmh; };
            text = track_cell(c_.trackLog, row, col, utm, speed);
            break;
        }
        case kViewWaypoints:
            if (row < c_.waypoints.count()) text = waypoint_cell(c_.waypoints.items[static_cast<size_t>(row)], col, utm);
            break;
        case kViewCtr:
            if (static_cast<size_t>(row) < c_.ctrs.size()) text = ctr_cell(c_.ctrs[static_cast<size_t>(row)], col);
            break;
        case kViewPilots:
            if (static_cast<size_t>(row) < c_.pilots.size()) text = pilot_cell(c_.pilots[static_cast<size_t>(row)], col);
            break;
    }
    return QString::fromStdString(text);
}

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Vertical) return section + 1;
    auto cols = view_columns(c_.viewMode, c_.utmDisplay);
    if (section < 0 || static_cast<size_t>(section) >= cols.size()) return {};
    return QString::fromUtf8(cols[static_cast<size_t>(section)].title);
}

int ListModel::column_chars(int col) const {
    auto cols = view_columns(c_.viewMode, c_.utmDisplay);
    return (col >= 0 && static_cast<size_t>(col) < cols.size()) ? cols[static_cast<size_t>(col)].width : 10;
}

void ListModel::reload() {
    beginResetModel();
    endResetModel();
}

}  // namespace kestrum
