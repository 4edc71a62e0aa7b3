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
    const QFontMetrics& metrics = option.fontMetrics;
    const QRect box = option.rect.adjusted(2, 0, -2, 0);
    const int baseline = box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent();
    // A text wider than its cell is cut at the cell's edge, as in a string grid.
    painter->save();
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->drawText(QPoint(box.left(), baseline), text);
    painter->restore();
  }
  if ((option.state & QStyle::State_HasFocus) && !fixed) {
    painter->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
  }
}
