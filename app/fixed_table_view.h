// A table view whose first row and first column stay in place while the rest
// scrolls, as the fixed header row and "Nr" column of the event table do. The fixed
// cells are drawn by three small views over the same model laid over the edges.
#pragma once

#include <QTableView>

class FixedCellsTableView : public QTableView {
  Q_OBJECT

 public:
  explicit FixedCellsTableView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  // The cursor stays off the fixed row and column, as in a string grid.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTableView* MakeOverlay();
  void LayOutOverlays();

  QTableView* topRow_ = nullptr;
  QTableView* leftColumn_ = nullptr;
  QTableView* corner_ = nullptr;
};
