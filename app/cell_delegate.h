// Draws the event table's cells the way a string grid does, text left in the cell,
// fixed cells in the button colour, without the general item machinery (icons,
// check boxes, rich text, elision) that the table never uses. Painting a screenful
// is then far cheaper than with the standard delegate.
//
// A value outside its limits (kOutOfRangeRole) is marked twice: the cell's background,
// and for whoever cannot tell that colour apart, bold text and a triangle in the cell's
// top right corner. The cell's text itself stays as it is.
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

// A model's cell whose value lies outside its limits answers true to this role, and
// names the value and the limits in Qt::ToolTipRole.
inline constexpr int kOutOfRangeRole = Qt::UserRole + 1;
// The marked cell's background.
inline const QColor kOutOfRangeColour(255, 214, 204);

// The triangle in the top right corner of a marked cell, in `colour`.
void PaintOutOfRangeCorner(QPainter* painter, const QRect& cell, const QColor& colour);

class GridCellDelegate : public QStyledItemDelegate {
 public:
  // `drawFixed` false: the view's fixed cells are covered by other views and skipped.
  GridCellDelegate(bool drawFixed, QObject* parent) : QStyledItemDelegate(parent), drawFixed_(drawFixed) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // Laid-out texts by content: a log repeats its kind names, dates and voltages, and
  // every scroll repaints the same cells, so most texts are shaped once only (in the
  // normal and in the bold font, each cached apart).
  const QStaticText& Prepared(const QString& text, const QFont& font, bool bold) const;

  bool drawFixed_;
  mutable QHash<QString, QStaticText> prepared_[2];
  mutable QFont preparedFont_;
};

// The standard delegate with the same marks, for tables drawn the standard way (the
// history window's).
class MarkedCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
