// The history window: the archive's devices, the chosen device's merged history (the
// event table's columns, the download's date and the row's kind; gap rows and conflict
// rows stand out), the kind filter, the export, a recorded download written out as a
// .zev file, a device's name and site, and where the archive lives.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <optional>

#include "session/history_window.h"

class QBoxLayout;
class ChartWindow;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class RecordViewSignal;
class SummaryWindow;
class UiSeam;

// The rows of a HistoryWindowModel for a table view.
class HistoryRowsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  HistoryRowsModel(const zev::HistoryWindowModel& history, QObject* parent);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Reset(bool begin) {
    if (begin) {
      beginResetModel();
    } else {
      MapRecordRows();
      endResetModel();
    }
  }

 private:
  // Each Record row's row in the history's RecordView (1 ..), which says which of its
  // cells lie outside their limits; 0 for gap and conflict rows.
  void MapRecordRows();

  const zev::HistoryWindowModel& history_;
  std::vector<std::uint32_t> viewRowOf_;
};

class HistoryWindow : public QWidget, private zev::HistoryWindowView {
  Q_OBJECT

 public:
  HistoryWindow(zev::Session& session, UiSeam& seam, QWidget* owner);
  ~HistoryWindow() override;

  // Shown, brought to the front, on `device` when given.
  void Open(std::optional<std::int64_t> device);
  // The program's language changed: every text anew, the device list and the rows too
  // (their kind names, numbers and notes are made in a language).
  void FollowLanguage();
  const zev::HistoryWindowModel& model() const { return *model_; }
  // Made when "Podsumowanie" is first pressed; nullptr until then.
  SummaryWindow* summaryWindow() const { return summaryWindow_; }

 private:
  void DevicesChanged() override;
  void RowsChanging() override;
  void RowsChanged() override;
  void MarksChanged() override;
  void HistoryStatusChanged(const std::string& text) override;

  void onDeviceClicked();
  void onKindChosen(int index);
  void onExportClicked();
  void onFullExportClicked();
  void onChartClicked();
  void onReportClicked();
  void onWriteDownloadClicked();
  void onLabelClicked();
  void onJoinClicked();
  void onSeparateClicked();
  void onConfirmClicked();
  void onArchivePlaceClicked();
  // The filter bar over the history: the range (Enter or leaving a field), the search
  // (as typed), the count and the summary.
  void MakeFilterBar(QWidget* pane, QBoxLayout* layout);
  void onRangeEdited();
  void onSummaryClicked();
  void onArchiveServerClicked();
  void ShowTexts();

  zev::Session& session_;
  UiSeam& seam_;
  std::unique_ptr<zev::HistoryWindowModel> model_;
  HistoryRowsModel* rows_ = nullptr;
  QTableWidget* deviceTable_ = nullptr;
  QTableView* historyTable_ = nullptr;
  QComboBox* kindBox_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* fullExportButton_ = nullptr;
  QPushButton* reportButton_ = nullptr;
  QPushButton* writeDownloadButton_ = nullptr;
  QPushButton* chartButton_ = nullptr;
  // "Wykres" over the history's records, made when first opened.
  ChartWindow* chartWindow_ = nullptr;
  QLineEdit* nameEdit_ = nullptr;
  QLineEdit* siteEdit_ = nullptr;
  QPushButton* labelButton_ = nullptr;
  QPushButton* joinButton_ = nullptr;      // "To samo urządzenie…"
  QPushButton* separateButton_ = nullptr;  // "To różne urządzenia…"
  QPushButton* confirmButton_ = nullptr;   // "Potwierdź odczyt…": a download held aside
  QLabel* archiveLabel_ = nullptr;
  QPushButton* archivePlaceButton_ = nullptr;
  QLineEdit* archiveServerEdit_ = nullptr;  // a team's server: postgresql://… or service=…
  QPushButton* archiveServerButton_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QLabel* fromLabel_ = nullptr;
  QLineEdit* fromEdit_ = nullptr;
  QLabel* toLabel_ = nullptr;
  QLineEdit* toEdit_ = nullptr;
  QLabel* searchLabel_ = nullptr;
  QLineEdit* searchEdit_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QPushButton* summaryButton_ = nullptr;
  RecordViewSignal* recordsChanged_ = nullptr;
  SummaryWindow* summaryWindow_ = nullptr;
  bool filling_ = false;
  bool applyingRange_ = false;
};

// Where the archive lives as the user set it (QSettings), or nothing for the default.
std::optional<std::filesystem::path> ArchivePlaceSetting();
void SetArchivePlaceSetting(const std::filesystem::path& path);
