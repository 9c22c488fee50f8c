// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The table model behind the main list: asks the controller's collection
// for each cell when the view draws it. ListSortProxy sorts what the view
// shows by a clicked column without touching the collection: commands keep
// working on the collection's own order (selected rows are mapped back).
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <vector>

namespace kestrum {

class Controller;

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The role that gives a cell's sort key: a number (time, position,
    // height, ...) or, for text, the text.
    static constexpr int kSortRole = Qt::UserRole + 1;

    explicit ListModel(Controller& c, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // The view, its columns or its collection changed.
    void reload();
    // Width of a column in average characters.
    int column_chars(int col) const;
    // The texts a column's width must hold: its heading and the cells of
    // every row, or of `maxRows` rows spread over a longer list (first and
    // last included; the cells of one column share one format).
    QStringList width_samples(int col, int maxRows = 2000) const;

private:
    std::string cell(int row, int col) const;
    Controller& c_;
};

class ListSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ListSortProxy(ListModel* source, QObject* parent = nullptr);
    // Rows of the collection behind these view indexes, ascending.
    std::vector<int> source_rows(const QModelIndexList& viewIndexes) const;
    // Back to the collection's own order.
    void unsort();

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace kestrum
