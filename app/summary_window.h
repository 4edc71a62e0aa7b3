// "Podsumowanie": the summary of what a record view shows (session/summary_table's
// sections, each a table with its header), following the view's changes while it is
// open. A tool window of the window whose records it sums up; Escape closes it.
#pragma once

#include <QWidget>

#include <vector>

namespace zev {
class Session;
}

class QLabel;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;
class RecordViewSignal;

class SummaryWindow : public QWidget {
  Q_OBJECT

 public:
  // `records` names the view summed up (the main window's log or a device's history).
  SummaryWindow(zev::Session& session, RecordViewSignal& records, QWidget* owner);

  // Shown, brought to the front, with the figures as they are now.
  void Bring();
  // The figures and the texts anew (after the language switch as well).
  void Refresh();

  // The sections' tables, in their order, and their titles.
  const std::vector<QTableWidget*>& tables() const { return tables_; }
  const std::vector<QLabel*>& titles() const { return titles_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Changes come as the search is typed: the figures are computed once they stop.
  void RefreshSoon();

  zev::Session& session_;
  RecordViewSignal& records_;
  QScrollArea* scroll_ = nullptr;
  QWidget* sheet_ = nullptr;
  QVBoxLayout* sheetLayout_ = nullptr;
  std::vector<QLabel*> titles_;
  std::vector<QTableWidget*> tables_;
  bool refreshPending_ = false;
};
