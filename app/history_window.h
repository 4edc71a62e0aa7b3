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

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;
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
  void Reset(bool begin) { begin ? beginResetModel() : endResetModel(); }

 private:
  const zev::HistoryWindowModel& history_;
};

class HistoryWindow : public QWidget, private zev::HistoryWindowView {
  Q_OBJECT

 public:
  HistoryWindow(zev::Session& session, UiSeam& seam, QWidget* owner);
  ~HistoryWindow() override;

  // Shown, brought to the front, on `device` when given.
  void Open(std::optional<std::int64_t> device);
  const zev::HistoryWindowModel& model() const { return *model_; }

 private:
  void DevicesChanged() override;
  void RowsChanging() override;
  void RowsChanged() override;
  void HistoryStatusChanged(const std::string& text) override;

  void onDeviceClicked();
  void onKindChosen(int index);
  void onExportClicked();
  void onWriteDownloadClicked();
  void onLabelClicked();
  void onArchivePlaceClicked();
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
  QPushButton* writeDownloadButton_ = nullptr;
  QLineEdit* nameEdit_ = nullptr;
  QLineEdit* siteEdit_ = nullptr;
  QPushButton* labelButton_ = nullptr;
  QLabel* archiveLabel_ = nullptr;
  QPushButton* archivePlaceButton_ = nullptr;
  QLineEdit* archiveServerEdit_ = nullptr;  // a team's server: postgresql://… or service=…
  QPushButton* archiveServerButton_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  bool filling_ = false;
};

// Where the archive lives as the user set it (QSettings), or nothing for the default.
std::optional<std::filesystem::path> ArchivePlaceSetting();
void SetArchivePlaceSetting(const std::filesystem::path& path);
