// A table view whose first row and first column stay in place while the rest
// scrolls, as the fixed header row and "Nr" column of the event table do. The fixed
// cells are drawn by three small views over the same model laid over the edges; the
// header row's column borders can be dragged to resize the columns.
#pragma once

#include <QTableView>

class FixedCellsTableView : public QTableView {
  Q_OBJECT

 public:
  explicit FixedCellsTableView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  // The column whose right border is at `x` of the viewport, within a few pixels;
  // -1 when there is none.
  int ColumnBorderAt(int x) const;

 protected:
  // The cursor stays off the fixed row and column, as in a string grid.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTableView* MakeOverlay();
  void LayOutOverlays();
  bool IsOverlayViewport(const QObject* object) const;
  // Mouse events on the fixed header row: dragging a column border.
  bool HeaderMouseEvent(QWidget* overlayViewport, QEvent* event);

  QTableView* topRow_ = nullptr;
  QTableView* leftColumn_ = nullptr;
  QTableView* corner_ = nullptr;

  int dragColumn_ = -1;
  int dragStartX_ = 0;
  int dragStartWidth_ = 0;
};
