#include "app/fixed_table_view.h"

#include "app/cell_delegate.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <utility>

namespace {

// How far from a column border the pointer may be to grab it.
constexpr int kGrip = 3;
// The narrowest a dragged column gets: its border must stay within reach.
constexpr int kMinimumDraggedWidth = 2 * kGrip + 2;

}  // namespace

FixedCellsTableView::FixedCellsTableView(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new GridCellDelegate(false, this));
  topRow_ = MakeOverlay();
  leftColumn_ = MakeOverlay();
  corner_ = MakeOverlay();
  // Column borders are grabbed in the header row only, as in a string grid.
  topRow_->viewport()->setMouseTracking(true);
  corner_->viewport()->setMouseTracking(true);

  // The column of "Nr" follows the rows, the header row follows the columns. The
  // table's range is the overlay's too: an overlay whose own range is not yet laid out
  // anew (right after the table changed) must not clamp the table's position.
  auto follow = [this](QScrollBar* table, QScrollBar* overlay) {
    connect(table, &QScrollBar::rangeChanged, overlay, &QScrollBar::setRange);
    connect(table, &QScrollBar::valueChanged, overlay, [table, overlay](int value) {
      overlay->setRange(table->minimum(), table->maximum());
      overlay->setValue(value);
    });
    connect(overlay, &QScrollBar::valueChanged, table, &QScrollBar::setValue);
  };
  follow(verticalScrollBar(), leftColumn_->verticalScrollBar());
  follow(horizontalScrollBar(), topRow_->horizontalScrollBar());

  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    for (QTableView* v : {topRow_, leftColumn_, corner_}) v->setColumnWidth(column, size);
    LayOutOverlays();
  });
  connect(verticalHeader(), &QHeaderView::sectionResized, this, [this](int row, int, int) {
    if (row == 0) LayOutOverlays();
  });
}

QTableView* FixedCellsTableView::MakeOverlay() {
  auto* v = new QTableView(this);
  v->setItemDelegate(new GridCellDelegate(true, v));
  v->setFocusPolicy(Qt::NoFocus);
  v->horizontalHeader()->hide();
  v->verticalHeader()->hide();
  v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v->setFrameShape(QFrame::NoFrame);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setSelectionMode(QAbstractItemView::NoSelection);
  v->setWordWrap(false);
  v->viewport()->installEventFilter(this);
  return v;
}

void FixedCellsTableView::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  for (QTableView* v : {topRow_, leftColumn_, corner_}) {
    v->setModel(model);
    v->verticalHeader()->setMinimumSectionSize(verticalHeader()->minimumSectionSize());
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->horizontalHeader()->setMinimumSectionSize(1);
  }
  LayOutOverlays();
}

void FixedCellsTableView::LayOutOverlays() {
  if (!model()) return;
  const int rowHeight = verticalHeader()->defaultSectionSize();
  for (QTableView* v : {topRow_, leftColumn_, corner_}) {
    v->verticalHeader()->setDefaultSectionSize(rowHeight);
    for (int column = 0; column < model()->columnCount(); ++column) v->setColumnWidth(column, columnWidth(column));
  }
  const QRect area = viewport()->geometry();
  const int fixedWidth = qMin(columnWidth(0) + (showGrid() ? 1 : 0), area.width());
  const int fixedHeight = qMin(rowHeight + (showGrid() ? 1 : 0), area.height());
  topRow_->setGeometry(area.x(), area.y(), area.width(), fixedHeight);
  leftColumn_->setGeometry(area.x(), area.y(), fixedWidth, area.height());
  corner_->setGeometry(area.x(), area.y(), fixedWidth, fixedHeight);
  for (auto [table, overlay] : {std::pair(horizontalScrollBar(), topRow_->horizontalScrollBar()),
                                std::pair(verticalScrollBar(), leftColumn_->verticalScrollBar())}) {
    overlay->setRange(table->minimum(), table->maximum());
    overlay->setValue(table->value());
  }
  topRow_->raise();
  leftColumn_->raise();
  corner_->raise();
}

QModelIndex FixedCellsTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex next = QTableView::moveCursor(action, modifiers);
  if (!next.isValid() || !model()) return next;
  const int row = qMax(next.row(), qMin(1, model()->rowCount() - 1));
  const int column = qMax(next.column(), qMin(1, model()->columnCount() - 1));
  return model()->index(row, column);
}

void FixedCellsTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  LayOutOverlays();
}

bool FixedCellsTableView::viewportEvent(QEvent* event) {
  const bool handled = QTableView::viewportEvent(event);
  // The viewport shrinks and grows with the scroll bars, not only with the table.
  if (event->type() == QEvent::Resize) LayOutOverlays();
  return handled;
}

void FixedCellsTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QTableView::scrollTo(index, hint);
  if (!index.isValid()) return;
  // Scrolling is by whole rows and columns; the cell must not end under the fixed
  // row or column, so one more step back uncovers it.
  const int rowHeight = verticalHeader()->defaultSectionSize();
  if (index.row() > 0 && rowViewportPosition(index.row()) < rowHeight) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
  }
  if (index.column() > 0 && columnViewportPosition(index.column()) < columnWidth(0)) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - 1);
  }
}

int FixedCellsTableView::ColumnBorderAt(int x) const {
  if (!model()) return -1;
  // The "Nr" column never scrolls; the others' borders count where they are visible.
  const int fixedRight = columnWidth(0);
  if (qAbs(x - fixedRight) <= kGrip) return 0;
  for (int column = 1; column < model()->columnCount(); ++column) {
    const int right = columnViewportPosition(column) + columnWidth(column);
    if (right > fixedRight + kGrip && qAbs(x - right) <= kGrip) return column;
  }
  return -1;
}

bool FixedCellsTableView::IsOverlayViewport(const QObject* object) const {
  return object == topRow_->viewport() || object == leftColumn_->viewport() || object == corner_->viewport();
}

bool FixedCellsTableView::HeaderMouseEvent(QWidget* overlayViewport, QEvent* event) {
  auto* mouse = static_cast<QMouseEvent*>(event);
  const int x = viewport()->mapFrom(this, overlayViewport->mapTo(this, mouse->position().toPoint())).x();
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton) return false;
      dragColumn_ = ColumnBorderAt(x);
      if (dragColumn_ < 0) return false;
      dragStartX_ = x;
      dragStartWidth_ = columnWidth(dragColumn_);
      return true;
    case QEvent::MouseMove:
      if (dragColumn_ >= 0 && (mouse->buttons() & Qt::LeftButton)) {
        setColumnWidth(dragColumn_, qMax(kMinimumDraggedWidth, dragStartWidth_ + x - dragStartX_));
        return true;
      }
      if (ColumnBorderAt(x) >= 0) {
        overlayViewport->setCursor(Qt::SplitHCursor);
      } else {
        overlayViewport->unsetCursor();
      }
      return false;
    case QEvent::MouseButtonRelease:
      if (dragColumn_ < 0 || mouse->button() != Qt::LeftButton) return false;
      dragColumn_ = -1;
      return true;
    default:
      return false;
  }
}

bool FixedCellsTableView::eventFilter(QObject* watched, QEvent* event) {
  if (IsOverlayViewport(watched)) {
    // The fixed cells scroll with the table, never on their own. Only the overlays'
    // wheel goes to the table's viewport: the table also watches its own scroll bars,
    // and a scroll bar's wheel sent on to the viewport would come straight back to it.
    if (event->type() == QEvent::Wheel) {
      QCoreApplication::sendEvent(viewport(), event);
      return true;
    }
    const bool header = watched == topRow_->viewport() || watched == corner_->viewport();
    if (header && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                   event->type() == QEvent::MouseButtonRelease)) {
      return HeaderMouseEvent(static_cast<QWidget*>(watched), event);
    }
  }
  return QTableView::eventFilter(watched, event);
}
