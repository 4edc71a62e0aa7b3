/*
 * Paints a table cell in layers: background, then text, then a dotted focus frame. Text goes
 * through Prepared, which keeps laid-out strings for one font at a time, so painting the same
 * string again skips the layout. The cache is filled from the const paint, which is why its
 * members are mutable.
 */
#include "app/cell_delegate.h"

#include <QPainter>

#include "app/event_model.h"

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const bool fixed = EventTableModel::IsFixed(index);
  // Under the fixed views laid over the table's edges these cells are never seen.
  if (fixed && !drawFixed_) return;
  const bool selected = !fixed && (option.state & QStyle::State_Selected);
  if (fixed) {
    painter->fillRect(option.rect, option.palette.brush(QPalette::Button));
  } else if (selected) {
    painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
  }
  const QString text = index.data(Qt::DisplayRole).toString();
  if (!text.isEmpty()) {
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText
                                                  : fixed ? QPalette::ButtonText : QPalette::Text));
    // This reference lasts only until the next Prepared call, which may clear or regrow the hash.
    const QStaticText& prepared = Prepared(text, option.font);
    const QSizeF size = prepared.size();
    const QRect box = option.rect.adjusted(2, 0, -2, 0);
    // Centres the text vertically: 14 pixels of text in a 20-pixel cell start 3 pixels down.
    const QPointF at(box.left(), box.top() + (box.height() - size.height()) / 2);
    if (size.width() <= box.width()) {
      painter->drawStaticText(at, prepared);
    } else {
      // A text wider than its cell is cut at the cell's edge, as in a string grid.
      painter->save();
      // Intersecting keeps the clip the view has already set, and save and restore stop this one
      // from reaching the next cell.
      painter->setClipRect(option.rect, Qt::IntersectClip);
      painter->drawStaticText(at, prepared);
      painter->restore();
    }
  }
  if ((option.state & QStyle::State_HasFocus) && !fixed) {
    painter->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
    // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is made
    // one pixel smaller to stay in the cell.
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
  }
}

const QStaticText& GridCellDelegate::Prepared(const QString& text, const QFont& font) const {
  // A layout is valid for its own font only, so a font change drops them all. The size limit is
  // tested before the lookup, so the hash can reach 20001 entries before it is emptied.
  if (font != preparedFont_ || prepared_.size() > 20000) {
    prepared_.clear();
    preparedFont_ = font;
  }
  auto it = prepared_.find(text);
  if (it == prepared_.end()) {
    QStaticText st(text);
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), font);
    it = prepared_.insert(text, st);
  }
  return *it;
}
