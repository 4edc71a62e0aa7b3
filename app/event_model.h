// The event table as a Qt model: a view of the session's text grid, so the session
// renders plain strings and the view asks only for the cells it paints.
#pragma once

#include <QAbstractTableModel>
#include <QColor>

#include "log/grid.h"

namespace zev {
class RecordView;
}

class EventTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `records`: the view behind the grid's record rows, which says which cells lie
  // outside their limits; none: no cell is marked.
  EventTableModel(const zev::Grid& grid, const zev::RecordView* records, QObject* parent);

  // Around every change of the grid, so that attached views reset once.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Row 0 and column 0 are the table's fixed cells.
  static bool IsFixed(const QModelIndex& index) { return index.row() == 0 || index.column() == 0; }
  void SetFixedColour(const QColor& colour) { fixedColour_ = colour; }

 private:
  const zev::Grid& grid_;
  const zev::RecordView* records_;
  QColor fixedColour_;
};
