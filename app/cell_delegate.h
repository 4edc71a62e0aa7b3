// Draws the event table's cells the way a string grid does, text left in the cell,
// fixed cells in the button colour, without the general item machinery (icons,
// check boxes, rich text, elision) that the table never uses. Painting a screenful
// is then far cheaper than with the standard delegate.
#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

class GridCellDelegate : public QStyledItemDelegate {
 public:
  // `drawFixed` false: the view's fixed cells are covered by other views and skipped.
  GridCellDelegate(bool drawFixed, QObject* parent) : QStyledItemDelegate(parent), drawFixed_(drawFixed) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // Laid-out texts by content: a log repeats its kind names, dates and voltages, and
  // every scroll repaints the same cells, so most texts are shaped once only.
  const QStaticText& Prepared(const QString& text, const QFont& font) const;

  bool drawFixed_;
  mutable QHash<QString, QStaticText> prepared_;
  mutable QFont preparedFont_;
};
