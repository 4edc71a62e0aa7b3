/*
 * Answers Qt's requests for the event table straight from the grid's texts and the record view's
 * marks, keeping no copy of either. A change of the grid must therefore run between BeginReset and
 * EndReset, or attached views go on with old row counts.
 */
#include "app/event_model.h"

#include <QBrush>
#include <QString>

#include "app/cell_delegate.h"
#include "session/record_view.h"

// Both the grid and the records are merely referred to, so they must outlive the model.
EventTableModel::EventTableModel(const zev::Grid& grid, const zev::RecordView* records, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), records_(records) {}

int EventTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a table have no children.
  return parent.isValid() ? 0 : static_cast<int>(grid_.RowCount());
}

int EventTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : zev::kColumnCount;
}

QVariant EventTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  switch (role) {
    case Qt::DisplayRole: {
      const std::string_view text = grid_.Cell(index.column(), static_cast<std::size_t>(index.row()));
      if (text.empty()) return {};
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case kOutOfRangeRole:
      // Fixed cells are ruled out before MarkAt is asked. The row is passed as the table counts
      // it, with the header as row 0.
      return records_ != nullptr && !IsFixed(index) &&
             records_->MarkAt(static_cast<std::uint32_t>(index.row()), index.column()).has_value();
    case Qt::ToolTipRole: {
      if (records_ == nullptr || IsFixed(index)) return {};
      const auto mark = records_->MarkAt(static_cast<std::uint32_t>(index.row()), index.column());
      if (!mark) return {};
      return QString::fromStdString(mark->toolTip);
    }
    case Qt::BackgroundRole:
      // GridCellDelegate doesn't ask for this role and fills fixed cells from the palette; it
      // serves views that draw with a standard delegate.
      if (IsFixed(index) && fixedColour_.isValid()) return QBrush(fixedColour_);
      return {};
    default:
      return {};
  }
}

Qt::ItemFlags EventTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Read-only everywhere; the fixed cells can't be selected either.
  return IsFixed(index) ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsSelectable);
}
