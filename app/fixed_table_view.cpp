#include "app/fixed_table_view.h"

#include "app/cell_delegate.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QWheelEvent>

FixedCellsTableView::FixedCellsTableView(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new GridCellDelegate(false, this));
  topRow_ = MakeOverlay();
  leftColumn_ = MakeOverlay();
  corner_ = MakeOverlay();

  // The column of "Nr" follows the rows, the header row follows the columns.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, leftColumn_->verticalScrollBar(), &QScrollBar::setValue);
  connect(leftColumn_->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, topRow_->horizontalScrollBar(), &QScrollBar::setValue);
  connect(topRow_->horizontalScrollBar(), &QScrollBar::valueChanged, horizontalScrollBar(), &QScrollBar::setValue);

  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    for (QTableView* v : {topRow_, leftColumn_, corner_}) v->setColumnWidth(column, size);
    LayOutOverlays();
  });
  connect(verticalHeader(), &QHeaderView::sectionResized, this, [this](int row, int, int size) {
    if (row == 0) LayOutOverlays();
    (void)size;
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
  topRow_->horizontalScrollBar()->setValue(horizontalScrollBar()->value());
  leftColumn_->verticalScrollBar()->setValue(verticalScrollBar()->value());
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

bool FixedCellsTableView::eventFilter(QObject* watched, QEvent* event) {
  // The fixed cells scroll with the table, never on their own.
  if (event->type() == QEvent::Wheel && watched != viewport()) {
    QCoreApplication::sendEvent(viewport(), event);
    return true;
  }
  return QTableView::eventFilter(watched, event);
}
