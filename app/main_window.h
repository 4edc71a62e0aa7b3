// app/ — zev2log, the Qt 6 Widgets front end: it builds its widgets from the session's
// description of the main window, shows what the session says and hands every user
// action to it. Uses session/ and, for display only, the core; the only folder that uses Qt.
//
// The main window: the port group, the device group with "Odbierz", the data group,
// ">>>", "Log", "Wyjście" and the event table. It shows what the session says and
// hands every user action to the session; it keeps no state of the run itself.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "session/main_window_layout.h"
#include "session/session_view.h"

namespace zev {
class Session;
}

class ChartWindow;
class EventTableModel;
class FilterDialog;
class LimitsDialog;
class RecordViewSignal;
class SummaryWindow;
class UiSeam;
class FixedCellsTableView;
class QComboBox;
class QFont;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShortcut;

class MainWindow : public QWidget, private zev::MainWindowFrontEnd {
  Q_OBJECT

 public:
  MainWindow(zev::Session& session, FilterDialog& filterDialog, UiSeam& seam);
  ~MainWindow() override;

  // --- what the session shows ---------------------------------------------------------
  // Around a change of the session's table: the model resets, and the current cell
  // stays where it still exists.
  void TableChanging();
  void TableChanged();
  // Record row `row` (1 ..) becomes the current row, scrolled into view.
  void SelectRow(std::uint32_t row);
  void SetControls(const zev::ControlStates& enabled);
  // Captions, group titles and access keys in the session's language.
  void ShowTexts();
  void SetDeviceCaption(const QString& text);
  void SetRecordCount(const QString& text);
  void SetPortCaption(const QString& text);
  // The status area's message ("Zapisano: PATH").
  void SetStatus(const QString& text);
  // ">>>" shows whether a filter hides records.
  void SetFilterActive(bool active);

  // The outer width the width rule keeps: table left + table width + 30.
  int RuleOuterWidth() const;

  // Made when first opened; nullptr until then.
  SummaryWindow* summaryWindow() const { return summaryWindow_; }
  LimitsDialog* limitsDialog() const { return limitsDialog_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Typed characters on any control of this window, before the control sees them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One control as the window's description has it, not yet placed.
  QWidget* MakeControl(const zev::MainControlSpec& spec, const QFont& groupFont);
  void BuildControls();
  QWidget* control(zev::MainControl which) const { return controls_[static_cast<std::size_t>(which)]; }
  QLabel* label(zev::MainControl which) const;
  // A button of the window was pressed (or Enter in the port box).
  void onControlClicked(zev::MainAction action);
  // An end of the range was edited: it applies, and an end that is not a date is marked.
  void onRangeEdited();
  void ShowRangeProblems();
  std::string PortText() const override;
  std::string SpeedText() const override;
  void OpenFilterDialog() override;
  std::string EditText(zev::MainControl control) const override;
  std::optional<std::string> AskGoToDate() override;
  void OpenSummaryWindow() override;
  void OpenChartWindow() override;
  void OpenLimitsDialog() override;
  void WriteReport() override;
  void SizeColumns();
  // The table's width from its columns, the labels beside it and the window's width.
  void FitWindowToTable();
  void ApplyWidthRule();
  // Hands the key press's characters to the session; true when they completed the
  // switch to English.
  bool FeedTypedKeys(const QKeyEvent& key);

  zev::Session& session_;
  FilterDialog& filterDialog_;
  UiSeam& seam_;
  RecordViewSignal* recordsChanged_ = nullptr;
  SummaryWindow* summaryWindow_ = nullptr;
  LimitsDialog* limitsDialog_ = nullptr;
  bool applyingRange_ = false;
  EventTableModel* model_ = nullptr;

  // Every control, by the description's order.
  std::array<QWidget*, zev::kMainControlCount> controls_{};
  // The ones the window itself works with most, typed.
  QComboBox* portBox_ = nullptr;
  QComboBox* speedBox_ = nullptr;
  QPushButton* filterButton_ = nullptr;
  FixedCellsTableView* eventTable_ = nullptr;
  QShortcut* filterShortcut_ = nullptr;  // ">>>" has no letter of its own
  QShortcut* portShortcut_ = nullptr;    // nor has the port box
  std::vector<std::pair<zev::MainControl, QShortcut*>> editShortcuts_;  // nor have the filter bar's fields

  // The current cell over a reset of the table.
  int keptRow_ = -1;
  int keptColumn_ = -1;

  // A key press that a control ignores travels on to its parents: it is fed once.
  const QEvent* keyFed_ = nullptr;
  QPointer<QWidget> keyFedTo_;
  // The key whose press completed the language switch: its release is swallowed too.
  int swallowedKey_ = 0;
  // "Wykres", made when first opened.
  ChartWindow* chartWindow_ = nullptr;
};
