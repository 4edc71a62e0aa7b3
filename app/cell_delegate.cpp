/*
 * Paints table cells in two ways. GridCellDelegate draws background, text, corner and focus frame
 * itself, while MarkedCellDelegate leaves the drawing to Qt's standard delegate and adds the marks
 * around it. Both ask the model through kOutOfRangeRole whether a cell is marked, and both finish
 * a marked cell with PaintOutOfRangeCorner. GridCellDelegate takes its laid-out texts from a cache
 * that fills while painting, so its const methods change mutable members.
 */
#include "app/cell_delegate.h"

#include <QPainter>
#include <QPainterPath>

#include "app/event_model.h"

void PaintOutOfRangeCorner(QPainter* painter, const QRect& cell, const QColor& colour) {
  // Large enough to be seen at a glance, small enough to stay clear of the text.
  const int side = std::max(5, std::min(cell.height() / 2, 9));
  // A cell 14 pixels high gets a side of 7, one of 30 is held at 9 and one of 8 is raised to 5.
  // QRect::right() is the last column inside the cell, so + 1 reaches the outer edge.
  QPainterPath corner;
  corner.moveTo(cell.right() + 1 - side, cell.top());
  corner.lineTo(cell.right() + 1, cell.top());
  corner.lineTo(cell.right() + 1, cell.top() + side);
  corner.closeSubpath();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->fillPath(corner, colour);
  painter->restore();
}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const bool fixed = EventTableModel::IsFixed(index);
  // Under the fixed views laid over the table's edges these cells are never seen.
  if (fixed && !drawFixed_) return;
  // Selection wins over the mark for the background, so a selected marked cell shows its state by
  // bold text and the corner alone.
  const bool selected = !fixed && (option.state & QStyle::State_Selected);
  const bool marked = !fixed && index.data(kOutOfRangeRole).toBool();
  if (fixed) {
    painter->fillRect(option.rect, option.palette.brush(QPalette::Button));
  } else if (selected) {
    painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
  } else if (marked) {
    painter->fillRect(option.rect, kOutOfRangeColour);
  }
  const QString text = index.data(Qt::DisplayRole).toString();
  if (!text.isEmpty()) {
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText
                                                  : fixed ? QPalette::ButtonText : QPalette::Text));
    // The text is drawn in the font it was laid out in, else it would be laid out anew.
    QFont drawn = option.font;
    drawn.setBold(marked);
    painter->setFont(drawn);
    // The reference points into the cache and holds only until the next call of Prepared, which
    // may insert or clear.
    const QStaticText& prepared = Prepared(text, option.font, marked);
    const QSizeF size = prepared.size();
    const QRect box = option.rect.adjusted(2, 0, -2, 0);
    const QPointF at(box.left(), box.top() + (box.height() - size.height()) / 2);
    // In a cell 60 pixels wide, texts up to 56 take this path and spare the painter a change of
    // clip.
    if (size.width() <= box.width()) {
      painter->drawStaticText(at, prepared);
    } else {
      // A text wider than its cell is cut at the cell's edge, as in a string grid.
      painter->save();
      painter->setClipRect(option.rect, Qt::IntersectClip);
      painter->drawStaticText(at, prepared);
      painter->restore();
    }
  }
  if (marked) {
    PaintOutOfRangeCorner(painter, option.rect,
                          selected ? option.palette.color(QPalette::HighlightedText) : QColor(176, 0, 0));
  }
  if ((option.state & QStyle::State_HasFocus) && !fixed) {
    painter->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
  }
}

const QStaticText& GridCellDelegate::Prepared(const QString& text, const QFont& font, bool bold) const {
  // The font compared is the one before bold is applied, so marked and unmarked cells painted in
  // turn don't empty each other's cache. A real change of font drops both.
  QHash<QString, QStaticText>& cache = prepared_[bold ? 1 : 0];
  if (font != preparedFont_) {
    prepared_[0].clear();
    prepared_[1].clear();
    preparedFont_ = font;
  }
  // Bounds the memory: the check comes before the insertion, so a cache holds at most 20001 texts
  // before it starts afresh.
  if (cache.size() > 20000) cache.clear();
  auto it = cache.find(text);
  if (it == cache.end()) {
    QFont shaped = font;
    shaped.setBold(bold);
    QStaticText st(text);
    // Without this, Qt would guess the format, and a text that looks like HTML would be laid out
    // as rich text.
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), shaped);
    it = cache.insert(text, st);
  }
  return *it;
}

// The base class calls this from its own paint, which is how the bold font and the background
// reach the standard drawing.
void MarkedCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (index.data(kOutOfRangeRole).toBool()) {
    option->font.setBold(true);
    option->backgroundBrush = kOutOfRangeColour;
  }
}

void MarkedCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  // The corner comes after the base class has painted, else the cell's background would cover it.
  if (index.data(kOutOfRangeRole).toBool()) {
    const bool selected = option.state & QStyle::State_Selected;
    PaintOutOfRangeCorner(painter, option.rect,
                          selected ? option.palette.color(QPalette::HighlightedText) : QColor(176, 0, 0));
  }
}
