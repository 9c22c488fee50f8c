#pragma once
// The table model behind the main list: asks the controller's collection
// for each cell when the view draws it.
#include <QAbstractTableModel>

namespace kestrum {

class Controller;

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListModel(Controller& c, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // The view, its columns or its collection changed.
    void reload();
    // Width of a column in average characters.
    int column_chars(int col) const;

private:
    Controller& c_;
};

}  // namespace kestrum
