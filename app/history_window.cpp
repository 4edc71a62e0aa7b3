/*
 * Shows the history of a chosen device: a device list, its merged rows under a filter bar, and
 * buttons for exports, reports, charts, device labels and the archive place. Widget slots pass the
 * user's input to the zev::HistoryWindowModel, which calls back through DevicesChanged,
 * RowsChanging, RowsChanged, MarksChanged and HistoryStatusChanged to have the widgets refilled.
 * HistoryRowsModel reads that same model and adds tool tips, colours and out-of-range marks to the
 * cells. The filling_ flag keeps changes made by the code from being taken for the user's own. A
 * new archive place is only written to the settings, for the next start to use.
 */
#include "app/history_window.h"

#include "app/chart_window.h"

#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/cell_delegate.h"
#include "app/look.h"
#include "app/range_edit.h"
#include "app/record_view_signal.h"
#include "app/summary_window.h"
#include "app/ui_seam.h"
#include "log/filter_kinds.h"
#include "log/record_query.h"
#include "app/report_pdf.h"
#include "session/report.h"
#include "store/archive_location.h"

namespace {

// Both overloads take the text as UTF-8. The view form passes its length, because a string_view
// need not end in a zero byte.
QString Qs(const std::string& text) { return QString::fromStdString(text); }
QString Qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Goes from the path's bytes to text by Qt's file name decoding, the inverse of the encodeName
// calls below. It needs native() to be a byte string, as it is on POSIX systems.
QString PathText(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// Gap rows and conflicts must catch the eye in a table of thousands of records.
const QColor kGapColour(255, 224, 150);
const QColor kConflictColour(255, 190, 190);

// The reader and the writer below share this key. Changing it would leave a place that users have
// already stored unread.
const char* kSettingsKey = "archive/path";

}  // namespace

// A missing key and an empty stored text both give nullopt, so a caller never gets an empty path.
// The result may also be a server address in the form of a path, as onArchiveServerClicked stores
// one through the same setting.
std::optional<std::filesystem::path> ArchivePlaceSetting() {
  const QString value = QSettings(QStringLiteral("zev2log"), QStringLiteral("zev2log")).value(kSettingsKey).toString();
  if (value.isEmpty()) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(value).toStdString());
}

void SetArchivePlaceSetting(const std::filesystem::path& path) {
  QSettings(QStringLiteral("zev2log"), QStringLiteral("zev2log")).setValue(kSettingsKey, PathText(path));
}

HistoryRowsModel::HistoryRowsModel(const zev::HistoryWindowModel& history, QObject* parent)
    : QAbstractTableModel(parent), history_(history) {}

// The table is flat: a valid parent is a cell, and cells have no children, so both counts are 0
// for it.
int HistoryRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(history_.Rows().size());
}

int HistoryRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : zev::session::kHistoryColumnCount;
}

void HistoryRowsModel::MapRecordRows() {
  // The rows are built from the view's shown records in their order, each Record row
  // once: the k-th Record row is the view's row k. The "Nr" cell, the ring number, must
  // agree, else nothing is marked rather than the wrong cell.
  const zev::RecordView& view = history_.Records();
  const auto& rows = history_.Rows();
  // 0 means that the row has no view row, so the stored numbers start at 1. Rows of the kinds
  // Record, Gap, Record get 1, 0, 2.
  viewRowOf_.assign(rows.size(), 0);
  std::size_t next = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].kind != zev::store::HistoryRowKind::Record) continue;
    // With more Record rows than shown records, the remaining rows keep their 0 and go without
    // marks.
    if (next >= view.Shown().size()) break;
    // Two steps: Shown() gives an index into Records(), and only that gives the record. next
    // counts from 0 here, although the number stored below counts from 1.
    const zev::ShownRecord& shown = view.Records()[view.Shown()[next]];
    // Stops at the first disagreement: this row and the ones after it keep 0, while the rows
    // matched before it keep their numbers.
    if (rows[r].cells[0] != std::to_string(shown.position)) break;
    // The increment comes first, so the first match stores 1 and next then points at the second
    // shown record. data() passes this number to MarkAt unchanged.
    viewRowOf_[r] = static_cast<std::uint32_t>(++next);
  }
}

// The special roles are answered first and return early. Display text, background and font are
// left for the switch, and a role not handled gives an empty QVariant.
QVariant HistoryRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto r = static_cast<std::size_t>(index.row());
  const zev::session::HistoryTableRow& row = history_.Rows()[r];
  // A gap's note is longer than its cells are wide: the tool tip holds all of it.
  if (role == Qt::ToolTipRole && row.kind == zev::store::HistoryRowKind::Gap) {
    // The note sits in cell 1, and every record column of the gap row offers it, since RowsChanged
    // spans most of them into one cell. Columns from kColumnCount on are not part of the record
    // and get no tip.
    return index.column() < zev::kColumnCount ? Qs(row.cells[1]) : QVariant();
  }
  // One mark answers both roles: the flag that the cell is out of range, and the text that says
  // why. Gap rows never get here with the tool tip role.
  if (role == kOutOfRangeRole || role == Qt::ToolTipRole) {
    // The size check covers a map that is shorter than the present rows, as before MapRecordRows
    // has run for them. The test for 0 must come before MarkAt, which is given numbers from 1.
    if (r >= viewRowOf_.size() || viewRowOf_[r] == 0 || index.column() >= zev::kColumnCount) return {};
    const auto mark = history_.Records().MarkAt(viewRowOf_[r], index.column());
    if (!mark) return {};
    if (role == kOutOfRangeRole) return true;
    return Qs(mark->toolTip);
  }
  switch (role) {
    case Qt::DisplayRole: return Qs(zev::session::HistoryCell(row, index.column()));
    case Qt::BackgroundRole:
      if (row.kind == zev::store::HistoryRowKind::Gap) return kGapColour;
      // A row of the kind Record can be conflicted too and then takes the same colour as a
      // Conflict row. A gap is tested first, so it keeps its own colour in any case.
      if (row.kind == zev::store::HistoryRowKind::Conflict || row.conflicted) return kConflictColour;
      return {};
    case Qt::FontRole:
      // Everything that is not a record is bold, and gaps are italic as well, so the two differ by
      // more than their colour.
      if (row.kind != zev::store::HistoryRowKind::Record) {
        QFont font;
        font.setBold(true);
        font.setItalic(row.kind == zev::store::HistoryRowKind::Gap);
        return font;
      }
      return {};
    default: return {};
  }
}

QVariant HistoryRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  const auto header = history_.Header();
  // Checked before the cast to an unsigned index, which would turn a negative section into a huge
  // one.
  if (section < 0 || section >= static_cast<int>(header.size())) return {};
  return Qs(header[static_cast<std::size_t>(section)]);
}

// The Qt::Window flag makes this a window of its own although it has an owner, which still deletes
// it as a child.
HistoryWindow::HistoryWindow(zev::Session& session, UiSeam& seam, QWidget* owner)
    : QWidget(owner, Qt::Window), session_(session), seam_(seam) {
  setObjectName(QStringLiteral("historyWindow"));
  // Without this, an open history window would count as a reason to keep the program running after
  // the main window is closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  // Made before the signal and the rows model below, since both are built on it. The destructor
  // takes them down in the opposite direction.
  model_ = std::make_unique<zev::HistoryWindowModel>(session_, static_cast<zev::HistoryWindowView&>(*this));
  auto* layout = new QVBoxLayout(this);
  recordsChanged_ = new RecordViewSignal(model_->Records(), this);
  auto* splitter = new QSplitter(Qt::Vertical, this);

  deviceTable_ = new QTableWidget(0, 4, splitter);
  deviceTable_->setObjectName(QStringLiteral("deviceTable"));
  deviceTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  deviceTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  deviceTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  deviceTable_->verticalHeader()->hide();
  deviceTable_->horizontalHeader()->setStretchLastSection(true);
  deviceTable_->verticalHeader()->setDefaultSectionSize(22);
  // This signal also comes when code selects a row, as DevicesChanged does, so the slot has to
  // check filling_.
  connect(deviceTable_, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::onDeviceClicked);

  // The filter bar stands over the rows it filters.
  auto* rowsPane = new QWidget(splitter);
  auto* rowsLayout = new QVBoxLayout(rowsPane);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  MakeFilterBar(rowsPane, rowsLayout);
  historyTable_ = new QTableView(rowsPane);
  rowsLayout->addWidget(historyTable_, 1);
  historyTable_->setObjectName(QStringLiteral("historyTable"));
  rows_ = new HistoryRowsModel(*model_, this);
  historyTable_->setModel(rows_);
  historyTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  historyTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  historyTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  historyTable_->verticalHeader()->hide();
  historyTable_->verticalHeader()->setDefaultSectionSize(22);
  historyTable_->setWordWrap(false);
  historyTable_->setItemDelegate(new MarkedCellDelegate(historyTable_));
  // The factors share out height gained or lost when the window is resized; the sizes set below
  // are only the starting split.
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 4);
  // A quarter of the height for the device list: several devices in view (two of one
  // name stand apart only when both are seen), the rest for the history itself.
  splitter->setSizes({150, 450});
  layout->addWidget(splitter, 1);

  auto* actions = new QHBoxLayout;
  kindBox_ = new QComboBox(this);
  kindBox_->setObjectName(QStringLiteral("kindBox"));
  // activated comes only from a choice by the user, not from the clear() and setCurrentIndex()
  // calls in ShowTexts.
  connect(kindBox_, &QComboBox::activated, this, &HistoryWindow::onKindChosen);
  exportButton_ = new QPushButton(this);
  exportButton_->setObjectName(QStringLiteral("exportHistoryButton"));
  connect(exportButton_, &QPushButton::clicked, this, &HistoryWindow::onExportClicked);
  fullExportButton_ = new QPushButton(this);
  fullExportButton_->setObjectName(QStringLiteral("fullExportHistoryButton"));
  connect(fullExportButton_, &QPushButton::clicked, this, &HistoryWindow::onFullExportClicked);
  reportButton_ = new QPushButton(this);
  reportButton_->setObjectName(QStringLiteral("historyReportButton"));
  connect(reportButton_, &QPushButton::clicked, this, &HistoryWindow::onReportClicked);
  writeDownloadButton_ = new QPushButton(this);
  writeDownloadButton_->setObjectName(QStringLiteral("writeDownloadButton"));
  connect(writeDownloadButton_, &QPushButton::clicked, this, &HistoryWindow::onWriteDownloadClicked);
  chartButton_ = new QPushButton(this);
  chartButton_->setObjectName(QStringLiteral("historyChartButton"));
  connect(chartButton_, &QPushButton::clicked, this, &HistoryWindow::onChartClicked);
  actions->addWidget(kindBox_);
  actions->addWidget(exportButton_);
  actions->addWidget(fullExportButton_);
  actions->addWidget(reportButton_);
  actions->addWidget(writeDownloadButton_);
  actions->addWidget(chartButton_);
  actions->addStretch();
  layout->addLayout(actions);

  auto* label = new QHBoxLayout;
  nameEdit_ = new QLineEdit(this);
  nameEdit_->setObjectName(QStringLiteral("deviceNameEdit"));
  siteEdit_ = new QLineEdit(this);
  siteEdit_->setObjectName(QStringLiteral("deviceSiteEdit"));
  labelButton_ = new QPushButton(this);
  labelButton_->setObjectName(QStringLiteral("labelDeviceButton"));
  connect(labelButton_, &QPushButton::clicked, this, &HistoryWindow::onLabelClicked);
  joinButton_ = new QPushButton(this);
  joinButton_->setObjectName(QStringLiteral("joinDevicesButton"));
  connect(joinButton_, &QPushButton::clicked, this, &HistoryWindow::onJoinClicked);
  separateButton_ = new QPushButton(this);
  separateButton_->setObjectName(QStringLiteral("separateDevicesButton"));
  connect(separateButton_, &QPushButton::clicked, this, &HistoryWindow::onSeparateClicked);
  confirmButton_ = new QPushButton(this);
  confirmButton_->setObjectName(QStringLiteral("confirmDownloadButton"));
  connect(confirmButton_, &QPushButton::clicked, this, &HistoryWindow::onConfirmClicked);
  label->addWidget(nameEdit_, 2);
  label->addWidget(siteEdit_, 2);
  label->addWidget(labelButton_);
  label->addWidget(joinButton_);
  label->addWidget(separateButton_);
  label->addWidget(confirmButton_);
  layout->addLayout(label);

  auto* place = new QHBoxLayout;
  archiveLabel_ = new QLabel(this);
  archiveLabel_->setObjectName(QStringLiteral("archiveLabel"));
  // Plain text, so that a path with characters that look like markup is shown as it is.
  archiveLabel_->setTextFormat(Qt::PlainText);
  archivePlaceButton_ = new QPushButton(this);
  archivePlaceButton_->setObjectName(QStringLiteral("archivePlaceButton"));
  connect(archivePlaceButton_, &QPushButton::clicked, this, &HistoryWindow::onArchivePlaceClicked);
  // A team's server instead of a file: the address only, never a password (libpq's
  // password or service file holds that), so the setting holds nothing secret.
  archiveServerEdit_ = new QLineEdit(this);
  archiveServerEdit_->setObjectName(QStringLiteral("archiveServerEdit"));
  archiveServerButton_ = new QPushButton(this);
  archiveServerButton_->setObjectName(QStringLiteral("archiveServerButton"));
  connect(archiveServerButton_, &QPushButton::clicked, this, &HistoryWindow::onArchiveServerClicked);
  place->addWidget(archiveLabel_, 1);
  place->addWidget(archivePlaceButton_);
  place->addWidget(archiveServerEdit_, 1);
  place->addWidget(archiveServerButton_);
  layout->addLayout(place);

  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("historyStatusLabel"));
  statusLabel_->setTextFormat(Qt::PlainText);
  layout->addWidget(statusLabel_);
  resize(WithinScreen(QSize(1100, 640), *this));
}

void HistoryWindow::MakeFilterBar(QWidget* pane, QBoxLayout* layout) {
  auto* bar = new QHBoxLayout;
  auto edit = [&](const char* name) {
    auto* e = new QLineEdit(pane);
    e->setObjectName(QString::fromLatin1(name));
    e->setClearButtonEnabled(true);
    return e;
  };
  fromLabel_ = new QLabel(pane);
  fromEdit_ = edit("historyRangeFromEdit");
  toLabel_ = new QLabel(pane);
  toEdit_ = edit("historyRangeToEdit");
  searchLabel_ = new QLabel(pane);
  searchEdit_ = edit("historySearchEdit");
  fromLabel_->setBuddy(fromEdit_);
  toLabel_->setBuddy(toEdit_);
  searchLabel_->setBuddy(searchEdit_);
  // A date is applied when its editing ends, since half a date means nothing. Emptying the field,
  // by its clear button for one, does not end the editing, so that case is caught through
  // textChanged and lifts the limit at once.
  for (QLineEdit* range : {fromEdit_, toEdit_}) {
    connect(range, &QLineEdit::editingFinished, this, &HistoryWindow::onRangeEdited);
    connect(range, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (text.isEmpty()) onRangeEdited();
    });
  }
  // Unlike the dates, the search text is useful at any length, so each keystroke is passed on.
  connect(searchEdit_, &QLineEdit::textChanged, this,
          [this](const QString& text) { model_->SetText(text.toStdString()); });
  countLabel_ = new QLabel(pane);
  countLabel_->setObjectName(QStringLiteral("historyCountLabel"));
  summaryButton_ = new QPushButton(pane);
  summaryButton_->setObjectName(QStringLiteral("historySummaryButton"));
  connect(summaryButton_, &QPushButton::clicked, this, &HistoryWindow::onSummaryClicked);
  bar->addWidget(fromLabel_);
  bar->addWidget(fromEdit_, 2);
  bar->addWidget(toLabel_);
  bar->addWidget(toEdit_, 2);
  bar->addWidget(searchLabel_);
  bar->addWidget(searchEdit_, 3);
  bar->addWidget(countLabel_, 2);
  bar->addWidget(summaryButton_);
  layout->addLayout(bar);
}

void HistoryWindow::onRangeEdited() {
  // A box about a bad date takes the focus from the field, which must not apply again.
  if (applyingRange_) return;
  applyingRange_ = true;
  // Both ends go together whichever field was edited, and an empty field goes as an empty string.
  // The call can return late, after a message box, and the flag stays set until then.
  model_->SetRange(fromEdit_->text().toStdString(), toEdit_->text().toStdString());
  applyingRange_ = false;
  ShowRangeEnd(*fromEdit_, zev::RangeEnd::Start, session_, {});
  ShowRangeEnd(*toEdit_, zev::RangeEnd::End, session_, {});
}

// Made on first use and then kept. It holds on to recordsChanged_, which is why the destructor
// deletes this window before that signal.
void HistoryWindow::onSummaryClicked() {
  if (!summaryWindow_) summaryWindow_ = new SummaryWindow(session_, *recordsChanged_, this);
  summaryWindow_->Bring();
}

// A repaint is enough: marks change what data() answers for a cell, not the number or order of
// rows, so the selection and the scroll position stay.
void HistoryWindow::MarksChanged() { historyTable_->viewport()->update(); }

// The child widgets are deleted by QWidget's own destructor, after members such as model_ are
// gone. Whatever reads the model therefore has to be taken down here, by hand and in this order.
HistoryWindow::~HistoryWindow() {
  // The widgets go after the model they show: nothing may read it while they do.
  filling_ = true;
  // The chart follows the model's records: it goes first.
  delete chartWindow_;
  chartWindow_ = nullptr;
  hide();
  // The table lets go of the rows model before it is deleted.
  historyTable_->setModel(nullptr);
  delete rows_;
  rows_ = nullptr;
  // The summary and the signal it follows read the model's record view.
  delete summaryWindow_;
  summaryWindow_ = nullptr;
  delete recordsChanged_;
  recordsChanged_ = nullptr;
}

// Sets all texts again in the current language, so it can run any number of times. The Polish
// texts are also the keys given to Translate, so rewording one here changes the key that is looked
// up.
void HistoryWindow::ShowTexts() {
  auto t = [&](const char* key) { return Qs(session_.Translate(key)); };
  setWindowTitle(t("Historia") + QStringLiteral(" – ZEV2 LOG"));
  deviceTable_->setHorizontalHeaderLabels(
      {t("Urządzenie"), t("Miejsce"), t("Ostatni odczyt"), t("Rekordy")});
  filling_ = true;
  // Read before clear(), which drops the current index. In the first run the box is empty and the
  // index is -1, which becomes 0, the entry for all kinds.
  const int kind = std::max(0, kindBox_->currentIndex());
  kindBox_->clear();
  kindBox_->addItem(t("Wszystkie rodzaje"));
  // The bound is inclusive, so kOtherKindsBox gets an entry too. Kind i lands at entry i + 1,
  // behind the entry for all kinds, and onKindChosen subtracts that 1 again.
  for (std::size_t i = 0; i <= zev::kOtherKindsBox; ++i) kindBox_->addItem(Qs(session_.FilterKindName(i)));
  kindBox_->setCurrentIndex(kind);
  filling_ = false;
  exportButton_->setText(t("&Eksport CSV"));
  fullExportButton_->setText(t("Eksport &pełny…"));
  reportButton_->setText(t("&Raport…"));
  writeDownloadButton_->setText(t("&Zapisz odczyt jako .zev"));
  chartButton_->setText(t("&Wykres"));
  if (chartWindow_ != nullptr) chartWindow_->SetTexts(session_.Words(), session_.TableOptions().decimalSeparator);
  nameEdit_->setPlaceholderText(t("Nazwa"));
  siteEdit_->setPlaceholderText(t("Miejsce"));
  labelButton_->setText(t("&Nadaj nazwę"));
  joinButton_->setText(t("To samo &urządzenie…"));
  separateButton_->setText(t("To ró&żne urządzenia…"));
  confirmButton_->setText(t("Potwierdź &odczyt…"));
  archivePlaceButton_->setText(t("Zmień &miejsce archiwum…"));
  fromLabel_->setText(t("Od:"));
  toLabel_->setText(t("Do:"));
  searchLabel_->setText(t("Szukaj:"));
  fromEdit_->setPlaceholderText(t("RRRR-MM-DD gg:mm"));
  toEdit_->setPlaceholderText(t("RRRR-MM-DD gg:mm"));
  summaryButton_->setText(t("Po&dsumowanie"));
  countLabel_->setText(Qs(model_->CountText()));
  // A hidden summary is left alone.
  if (summaryWindow_ != nullptr && summaryWindow_->isVisible()) summaryWindow_->Refresh();
  archiveServerEdit_->setPlaceholderText(t("adres serwera: postgresql://serwer/baza"));
  archiveServerButton_->setText(t("Użyj &serwera"));
  const zev::ArchiveWorker* archive = session_.Archive();
  // Without an archive only the caption is shown, with no path after it.
  archiveLabel_->setText(t("Archiwum:") + QStringLiteral(" ") + (archive ? PathText(archive->Path()) : QString()));
}

// Serves the first opening and later ones. For a window that is already open, show() does nothing
// and the two calls after it bring it to the front.
void HistoryWindow::Open(std::optional<std::int64_t> device) {
  ShowTexts();
  model_->Load(device);
  show();
  raise();
  activateWindow();
}

void HistoryWindow::FollowLanguage() {
  // A window not shown takes the language when it is opened next.
  if (!isVisible()) return;
  ShowTexts();
  // The tables hold text the model has already made, so it loads again; new captions alone would
  // leave the old words in the cells.
  model_->Load(std::nullopt);
}

void HistoryWindow::DevicesChanged() {
  // Filling the table and selecting a row both can raise the selection signal. The flag keeps
  // onDeviceClicked from treating that as a choice by the user, and it must be cleared on every
  // way out.
  filling_ = true;
  const auto& devices = model_->Devices();
  deviceTable_->setRowCount(static_cast<int>(devices.size()));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    const int row = static_cast<int>(i);
    // The table owns its items, and setting a new one deletes the one that was in the cell.
    deviceTable_->setItem(row, 0, new QTableWidgetItem(Qs(d.name)));
    deviceTable_->setItem(row, 1, new QTableWidgetItem(Qs(d.site)));
    deviceTable_->setItem(row, 2, new QTableWidgetItem(Qs(d.lastDownload)));
    auto* records = new QTableWidgetItem(Qs(d.records));
    records->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    deviceTable_->setItem(row, 3, records);
  }
  deviceTable_->resizeColumnsToContents();
  // With no device chosen, the name and site fields keep the text they have.
  if (const auto chosen = model_->ChosenIndex()) {
    deviceTable_->selectRow(static_cast<int>(*chosen));
    // The label as typed, to be edited; the list shows it escaped.
    nameEdit_->setText(Qs(devices[*chosen].labelName));
    siteEdit_->setText(Qs(devices[*chosen].labelSite));
  }
  filling_ = false;
}

// The first half of a pair: Reset(true) here goes before the rows change and Reset(false) in
// RowsChanged after it. One without the other would leave the table in the middle of a reset.
void HistoryWindow::RowsChanging() { rows_->Reset(true); }

void HistoryWindow::RowsChanged() {
  // The reset is finished first, because the spans and widths below are set for the new rows.
  rows_->Reset(false);
  countLabel_->setText(Qs(model_->CountText()));
  // A gap's note reads across the record columns; the "Status" column stays as wide as
  // the kinds' names need.
  historyTable_->clearSpans();
  const auto& rows = model_->Rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].kind == zev::store::HistoryRowKind::Gap) {
      // The span starts at column 1, so the width is one less than the number of record columns.
      // If kColumnCount were 8, it would cover columns 1 to 7, leaving column 0 and the columns
      // after the record on their own.
      historyTable_->setSpan(static_cast<int>(r), 1, 1, zev::kColumnCount - 1);
    }
  }
  historyTable_->resizeColumnsToContents();
  constexpr int kStatusColumn = 1;
  constexpr int kWidestStatus = 200;
  // Only a limit from above: a narrower column keeps the width that its contents gave it.
  if (historyTable_->columnWidth(kStatusColumn) > kWidestStatus) historyTable_->setColumnWidth(kStatusColumn, kWidestStatus);
}

void HistoryWindow::HistoryStatusChanged(const std::string& text) { statusLabel_->setText(Qs(text)); }

void HistoryWindow::onDeviceClicked() {
  if (filling_) return;
  const auto selected = deviceTable_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const auto index = static_cast<std::size_t>(selected.front().row());
  // Choosing the current device again would overwrite a name or site being typed. When no device
  // is chosen yet, the empty optional equals no index and the choice goes through.
  if (model_->ChosenIndex() == index) return;
  model_->ChooseDevice(index);
  // Looked up after ChooseDevice, so the fields show the list as it is after that call.
  const auto& d = model_->Devices()[index];
  nameEdit_->setText(Qs(d.labelName));
  siteEdit_->setText(Qs(d.labelSite));
}

// Entry 0 stands for all kinds. Any other entry sets exactly one check, all the rest being false:
// entry 3 sets checks[2].
void HistoryWindow::onKindChosen(int index) {
  if (filling_) return;
  if (index <= 0) {
    model_->ShowAll();
    return;
  }
  zev::FilterChecks checks{};
  checks[static_cast<std::size_t>(index - 1)] = true;
  model_->ApplyFilter(checks);
}

void HistoryWindow::onExportClicked() { model_->ExportCsv(); }

void HistoryWindow::onFullExportClicked() { model_->ExportFull(); }
void HistoryWindow::onChartClicked() {
  if (chartWindow_ == nullptr) {
    chartWindow_ = new ChartWindow(
        model_->Records(),
        [this](std::size_t record) {
          // A record that is not among the present rows gives no row, and the table then stays as
          // it is.
          if (const auto row = model_->RowOfRecord(record)) {
            historyTable_->selectRow(static_cast<int>(*row));
            historyTable_->scrollTo(rows_->index(static_cast<int>(*row), 0));
          }
        },
        this);
  }
  // ShowTexts passes over a chart that does not exist yet, so a new one gets its words and decimal
  // separator here.
  chartWindow_->SetTexts(session_.Words(), session_.TableOptions().decimalSeparator);
  chartWindow_->Bring();
}

// The device's merged history as the window's filters show it, as the main window's
// report: a PDF.
void HistoryWindow::onReportClicked() {
  model_->WriteReport(
      ".pdf",
      [](const zev::Report& report) {
        const QByteArray pdf = ReportPdf(report);
        // Built with an explicit length, since PDF data may contain zero bytes that would cut the
        // string short.
        return std::string(pdf.constData(), static_cast<std::size_t>(pdf.size()));
      },
      false);
}

void HistoryWindow::onWriteDownloadClicked() {
  const auto selected = historyTable_->selectionModel()->selectedRows();
  // With nothing selected, row 0 is passed on.
  const std::size_t row = selected.isEmpty() ? 0 : static_cast<std::size_t>(selected.front().row());
  model_->WriteDownload(row);
}

void HistoryWindow::onLabelClicked() { model_->Label(nameEdit_->text().toStdString(), siteEdit_->text().toStdString()); }

// "To samo urządzenie…" and "To różne urządzenia…": the session model puts the
// question (which device, which member), the device question dialog shows it.
void HistoryWindow::onJoinClicked() {
  std::string why;
  // Three outcomes: a question to show, no question with a reason to tell the user, or neither,
  // when the click does nothing. A dialog that is closed without an answer changes nothing either.
  const auto question = model_->JoinQuestion(why);
  if (!question) {
    if (!why.empty()) seam_.Inform(this, Qs(why));
    return;
  }
  if (const auto answer = seam_.AskDevice(this, *question)) model_->AnswerJoin(*answer);
}

// Runs like onJoinClicked, with a question and an answer of its own.
void HistoryWindow::onSeparateClicked() {
  std::string why;
  const auto question = model_->SeparateQuestion(why);
  if (!question) {
    if (!why.empty()) seam_.Inform(this, Qs(why));
    return;
  }
  if (const auto answer = seam_.AskDevice(this, *question)) model_->AnswerSeparate(*answer);
}

// "Potwierdź odczyt…": a download held aside, confirmed as the chosen device's.
void HistoryWindow::onConfirmClicked() {
  std::string why;
  const auto question = model_->ConfirmQuestion(why);
  if (!question) {
    if (!why.empty()) seam_.Inform(this, Qs(why));
    return;
  }
  if (const auto answer = seam_.AskDevice(this, *question)) model_->AnswerConfirm(*answer);
}

void HistoryWindow::onArchiveServerClicked() {
  // Spaces around a pasted address are dropped before it is parsed. The checks go from the broad
  // to the narrow: first whether it is a server at all, then whether this address is refused, and
  // only then is it stored.
  const zev::store::ArchiveLocation server =
      zev::store::ArchiveLocation::Parse(archiveServerEdit_->text().trimmed().toStdString());
  if (!server.IsServer()) {
    seam_.Inform(this, Qs(session_.Translate("To nie jest adres serwera PostgreSQL (postgresql://… albo napis połączenia libpq).")));
    return;
  }
  if (const auto& refused = server.refusal()) {
    // Refused before it is stored: a password never reaches the settings.
    archiveServerEdit_->clear();
    seam_.Inform(this, Qs(session_.Show(*refused)));
    return;
  }
  // Stores the address as parsed, not the text as typed. It shares the key with the file path, so
  // a server replaces a file chosen earlier and the other way round.
  SetArchivePlaceSetting(std::filesystem::path(server.address()));
  seam_.Inform(this, Qs(session_.Translate("Nowe miejsce archiwum obowiązuje od następnego uruchomienia programu.")));
}

void HistoryWindow::onArchivePlaceClicked() {
  const zev::ArchiveWorker* archive = session_.Archive();
  // The dialog starts from the archive in use, or from a plain file name when there is none.
  const QString proposed = archive ? PathText(archive->Path()) : QStringLiteral("archive.sqlite");
  const QString chosen = seam_.AskSaveFile(this, Qs(session_.Translate("Miejsce archiwum historii")), proposed,
                                           ToQtFilter(Qs(session_.Translate("Archiwum historii (*.sqlite)|*.sqlite"))));
  // An empty name means that the dialog was cancelled, and the stored place stays. Stored as it
  // is, it would read back as no setting at all.
  if (chosen.isEmpty()) return;
  // Only the setting changes; the session goes on with the archive it has open, as the message
  // tells the user.
  SetArchivePlaceSetting(std::filesystem::path(QFile::encodeName(chosen).toStdString()));
  seam_.Inform(this, Qs(session_.Translate("Nowe miejsce archiwum obowiązuje od następnego uruchomienia programu.")));
}
