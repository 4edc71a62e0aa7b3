// The event table as a Qt model: a view of the core's text grid, so the fill routine
// writes plain strings and the view asks only for the cells it paints.
#pragma once

#include <QAbstractTableModel>
#include <QColor>

#include <functional>

#include "log/grid.h"

class EventTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit EventTableModel(QObject* parent = nullptr);

  // Every change of the grid goes through here so that attached views reset once.
  void Update(const std::function<void(zev::Grid&)>& change);
  const zev::Grid& grid() const { return grid_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Row 0 and column 0 are the table's fixed cells.
  static bool IsFixed(const QModelIndex& index) { return index.row() == 0 || index.column() == 0; }
  void SetFixedColour(const QColor& colour) { fixedColour_ = colour; }

 private:
  zev::TextGrid grid_;
  QColor fixedColour_;
};
