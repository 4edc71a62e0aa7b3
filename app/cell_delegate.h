// Draws the event table's cells the way a string grid does, text left in the cell,
// fixed cells in the button colour, without the general item machinery (icons,
// check boxes, rich text, elision) that the table never uses. Painting a screenful
// is then far cheaper than with the standard delegate.
#pragma once

#include <QStyledItemDelegate>

class GridCellDelegate : public QStyledItemDelegate {
 public:
  // `drawFixed` false: the view's fixed cells are covered by other views and skipped.
  GridCellDelegate(bool drawFixed, QObject* parent) : QStyledItemDelegate(parent), drawFixed_(drawFixed) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  bool drawFixed_;
};
