#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/event_model.h"
#include "app/fixed_table_view.h"
#include "app/filtr.h"
#include "app/look.h"
#include "app/memo_log.h"
#include "app/progress.h"
#include "app/ui_seam.h"
#include "files/csv_export.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "link/download_host.h"
#include "log/event_table.h"

TForm1* Form1 = nullptr;

namespace {

QString Qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Tr(std::string_view key) { return Qs(zev::Translate(key)); }

// A chosen file name as the bytes the file system takes, with `extension` appended
// unless the name already contains it.
std::filesystem::path ChosenPath(const QString& name, std::string_view extension) {
  return std::filesystem::path(zev::WithExtension(QFile::encodeName(name).toStdString(), extension));
}

// The download's surroundings in the window program: the progress dialog, the log
// window, warning boxes and the table, and waits that keep the windows alive.
class GuiDownloadHost : public zev::DownloadHost {
 public:
  GuiDownloadHost(TForm1& form, UiSeam& seam) : form_(form), seam_(seam) {}

  void SetProgressCaption(std::string_view text) override {
    if (ProgrForm) ProgrForm->setWindowTitle(Qs(text));
  }
  void ShowProgress() override {
    if (ProgrForm) ProgrForm->show();
  }
  void CloseProgress() override {
    if (ProgrForm) ProgrForm->Close();
  }
  void StartProgress(std::uint32_t maximum) override {
    if (ProgrForm) ::StartProgress(*ProgrForm, static_cast<int>(std::min<std::uint32_t>(maximum, INT32_MAX)));
  }
  void StepProgress() override {
    if (ProgrForm) ProgrForm->StepIt();
  }
  void ClearCancel() override {
    if (ProgrForm) ProgrForm->SetCancelFlag(0);
  }
  bool CancelRequested() override { return ProgrForm && ProgrForm->CancelFlag() == 1; }

  void Warn(std::string_view text, std::string_view title) override {
    seam_.Warn(&form_, Qs(title), Qs(text));
  }
  void Notice(std::string_view) override {}  // written to the log window as a line as well
  void LogLine(std::string_view line) override {
    if (FormLog) FormLog->AppendLine(Qs(line));
  }
  void RefreshTable() override { form_.FillEventTable(zev::kFillAll); }
  void SetCurrentRow(std::uint32_t row) override { form_.SetCurrentRow(row); }
  void SetDeviceCaption(std::string_view text) override {
    form_.Label1->setText(Qs(text));
    form_.Label1->adjustSize();
  }

  void WaitForLine(zev::SerialPort& port, std::chrono::milliseconds maxWait) override {
    // Block on the line for a short slice at most, so that clicks and repaints are
    // handled within a few milliseconds, then handle whatever arrived meanwhile.
    QCoreApplication::processEvents();
    port.WaitReadable(std::min(maxWait, std::chrono::milliseconds(10)));
    QCoreApplication::processEvents();
  }
  void ProcessPending() override { QCoreApplication::processEvents(); }

 private:
  TForm1& form_;
  UiSeam& seam_;
};

}  // namespace

TForm1::TForm1(UiSeam& seam, QWidget* parent)
    : QWidget(parent, Qt::Window), seam_(seam), image_(std::make_unique<zev::LogImage>()) {
  if (!Form1) Form1 = this;
  BuildControls();
  FormCreate();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildControls() {
  const DesignScale sc = DesignScale::ForScreen(120);
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("ZEV2 LOG"));
  setFont(InterfaceFont(sc(14)));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  move(0, 0);
  resize(sc(974), sc(672));

  const QFont groupFont = InterfaceFont(sc(15), true);
  auto button = [](QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    return b;
  };
  auto group = [&](const char* name, const char* text, QRect geometry) {
    auto* g = new QGroupBox(QString::fromUtf8(text), this);
    g->setObjectName(QString::fromLatin1(name));
    g->setFont(groupFont);
    g->setGeometry(geometry);
    return g;
  };

  GroupBox1 = group("GroupBox1", "Port", sc.Rect(10, 10, 232, 117));
  Button2 = button(GroupBox1, "Button2", "Otwórz", sc.Rect(21, 37, 98, 27));
  Button3 = button(GroupBox1, "Button3", "Zamknij", sc.Rect(21, 72, 98, 27));
  ComboBox1 = new QComboBox(GroupBox1);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setCompleter(nullptr);
  ComboBox1->setFont(groupFont);
  ComboBox1->setGeometry(sc.Rect(127, 34, 85, 26));
  for (int n = 1; n <= 20; ++n) ComboBox1->addItem(QStringLiteral("COM%1").arg(n));
  for (int i = 0; i < 3; ++i) ComboBox1->addItem(QString());
  ComboBox1->setCurrentIndex(0);
  ComboBox2 = new QComboBox(GroupBox1);
  ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
  ComboBox2->setEditable(true);
  ComboBox2->setInsertPolicy(QComboBox::NoInsert);
  ComboBox2->setCompleter(nullptr);
  ComboBox2->setGeometry(sc.Rect(127, 72, 85, 26));
  ComboBox2->addItems({"4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200",
                       "128000", "256000"});
  ComboBox2->setCurrentIndex(1);

  Button4 = button(this, "Button4", "Wyjście", sc.Rect(73, 608, 98, 33));
  Button5 = button(this, "Button5", ">>>", sc.Rect(592, 10, 98, 33));
  Button6 = button(this, "Button6", "Log", sc.Rect(73, 404, 98, 33));
  Button6->setHidden(true);

  model_ = new EventTableModel(this);
  model_->SetFixedColour(palette().color(QPalette::Button));
  model_->Update([](zev::Grid& g) { g.SetRowCount(100); });
  StringGrid1 = new FixedCellsTableView(this);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->horizontalHeader()->hide();
  StringGrid1->verticalHeader()->hide();
  StringGrid1->verticalHeader()->setMinimumSectionSize(1);
  StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGrid1->verticalHeader()->setDefaultSectionSize(sc(24));
  StringGrid1->setModel(model_);
  StringGrid1->horizontalHeader()->setMinimumSectionSize(1);
  StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
  StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StringGrid1->setWordWrap(false);
  StringGrid1->setTabKeyNavigation(false);  // Tab leaves the table, as the designed grid did
  StringGrid1->setCornerButtonEnabled(false);
  StringGrid1->setGeometry(sc.Rect(250, 61, 620, 580));

  GroupBox2 = group("GroupBox2", "ZEV", sc.Rect(10, 135, 232, 96));
  Button1 = button(GroupBox2, "Button1", "Odbierz", sc.Rect(63, 31, 98, 33));
  GroupBox3 = group("GroupBox3", "Otwórz / Zapisz dane", sc.Rect(10, 239, 232, 157));
  Button8 = button(GroupBox3, "Button8", "Otwórz", sc.Rect(63, 31, 98, 33));
  Button7 = button(GroupBox3, "Button7", "Zapisz", sc.Rect(63, 72, 98, 33));
  Button9 = button(GroupBox3, "Button9", "Export CSV", sc.Rect(63, 112, 98, 33));

  Label1 = new QLabel(QStringLiteral("ZEV"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(InterfaceFont(sc(22), true));
  Label1->move(sc(250), sc(10));
  Label1->adjustSize();

  // Tab order as designed; Button2 leads, so it has the focus when the window opens.
  QWidget* order[] = {Button2, Button3, ComboBox1, ComboBox2, Button4, Button5,
                      Button6, StringGrid1, Button1, Button8, Button7, Button9};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
  Button2->setFocus();
  Button2->installEventFilter(this);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
}

void TForm1::FormCreate() {
  // The table's font: Arial at the size it inherits from the window.
  QFont tableFont = font();
  tableFont.setFamily(TableFamily());
  StringGrid1->setFont(tableFont);

  for (int column = 0; column < zev::kColumnCount; ++column) {
    SizeColumn(column, Qs(zev::kColumns[static_cast<std::size_t>(column)].widthSample));
  }
  int sum = 0;
  for (int column = 0; column < zev::kColumnCount; ++column) sum += StringGrid1->columnWidth(column);
  tableWidth_ = sum + sum * 65 / 1000;
  StringGrid1->resize(tableWidth_, StringGrid1->height());

  if (!zev::UiLanguageIsPolish()) zev::LoadDictionary("INTERNAL");
  ApplyInterfaceTexts();

  Button1->setEnabled(false);
  ComboBox2->setEnabled(false);
  resize(RuleOuterWidth(), height());
}

void TForm1::SizeColumn(int column, const QString& sample) {
  const std::string utf8 = sample.toStdString();
  model_->Update([&](zev::Grid& g) { g.SetCell(column, 0, utf8); });
  const std::string_view back = model_->grid().Cell(column, 0);
  if (back.empty()) return;
  const QFontMetrics metrics(StringGrid1->font());
  StringGrid1->setColumnWidth(column, metrics.horizontalAdvance(Qs(back)) + 5);
}

int TForm1::RuleOuterWidth() const { return StringGrid1->x() + StringGrid1->width() + 30; }

void TForm1::ApplyInterfaceTexts() {
  model_->Update([](zev::Grid& g) {
    for (const zev::InterfaceText& t : zev::kInterfaceTexts) {
      if (t.target == zev::TextTarget::GridHeader) g.SetCell(t.column, 0, zev::InterfaceTextValue(t));
    }
  });
  for (const zev::InterfaceText& t : zev::kInterfaceTexts) {
    const QString text = Qs(zev::InterfaceTextValue(t));
    switch (t.target) {
      case zev::TextTarget::Button1: Button1->setText(text); break;
      case zev::TextTarget::Button2: Button2->setText(text); break;
      case zev::TextTarget::Button3: Button3->setText(text); break;
      case zev::TextTarget::Button4: Button4->setText(text); break;
      case zev::TextTarget::Button7: Button7->setText(text); break;
      case zev::TextTarget::Button8: Button8->setText(text); break;
      case zev::TextTarget::GroupBox1: GroupBox1->setTitle(text); break;
      case zev::TextTarget::GroupBox2: GroupBox2->setTitle(text); break;
      case zev::TextTarget::GroupBox3: GroupBox3->setTitle(text); break;
      case zev::TextTarget::GridHeader: break;  // written above, in one reset
    }
  }
}

void TForm1::FillEventTable(int mode) {
  const zev::StatusSelection selection =
      (mode == zev::kFillSelected && FrmFiltr) ? SelectedStatuses(*FrmFiltr) : zev::StatusSelection().set();
  zev::RenderOptions options;
  options.decimalSeparator = zev::DecimalSeparator();
  // The fill resets the model; the user's place in the table is kept where it still exists.
  const QModelIndex current = StringGrid1->currentIndex();
  model_->Update([&](zev::Grid& g) { zev::FillEventTable(g, *image_, mode, selection, options); });
  if (current.isValid() && current.row() < model_->rowCount()) {
    StringGrid1->setCurrentIndex(model_->index(current.row(), current.column()));
  }
}

void TForm1::SetCurrentRow(std::uint32_t row) {
  // Rows that don't exist, and the fixed header row, can't be selected.
  if (row == 0 || row >= static_cast<std::uint32_t>(model_->rowCount())) return;
  const int column = std::max(1, StringGrid1->currentIndex().column());
  const QModelIndex index = model_->index(static_cast<int>(row), column);
  StringGrid1->setCurrentIndex(index);
  StringGrid1->scrollTo(index);
}

void TForm1::UpdatePortControls(bool open) {
  ComboBox1->setEnabled(!open);
  Button1->setEnabled(open);
  ComboBox2->setEnabled(false);
}

void TForm1::ApplyWidthRule() {
  // The outer width always follows the table; only the height is the user's. The
  // frame is known once the window is on screen (0 before and on frameless platforms).
  const int frame = frameGeometry().width() - geometry().width();
  const int client = RuleOuterWidth() - std::max(frame, 0);
  if (minimumWidth() != client || maximumWidth() != client) setFixedWidth(client);
  if (width() != client) resize(client, height());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyWidthRule();
  StringGrid1->resize(StringGrid1->width(), height() - StringGrid1->y() - 10);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ApplyWidthRule();  // the window manager's frame may be known only now
}

void TForm1::FeedKeyEvent(const QKeyEvent& event) {
  bool english = false;
  if (event.key() == Qt::Key_Escape) {
    english = typedKeys.Feed(U'\x1b');
  } else {
    for (const char32_t ch : event.text().toUcs4()) english = typedKeys.Feed(ch) || english;
  }
  if (english) {
    zev::LoadDictionary("INTERNAL");
    ApplyInterfaceTexts();
  }
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Keys reach the handler only while the form itself has the focus; keys that a
  // focused control ignored and passed up are not the form's (Button2's own are
  // taken by the event filter).
  QWidget* focused = focusWidget();
  if (focused == nullptr || focused == this) FeedKeyEvent(*event);
  QWidget::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Button2 && event->type() == QEvent::KeyPress) {
    FeedKeyEvent(*static_cast<QKeyEvent*>(event));
  }
  return QWidget::eventFilter(watched, event);  // never swallowed
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A download must not go on unseen behind a closed window: cancel it so that it
  // unwinds before the application's loop ends.
  if (zev::DownloadRunning() && ProgrForm) ProgrForm->Close();
  QWidget::closeEvent(event);
}

void TForm1::WarnFile(const std::string& message) { seam_.Warn(this, Tr("UWAGA"), Qs(message)); }

void TForm1::Button1Click() {
  if (zev::DownloadRunning() || SerialPort.isOpen != 1) return;
  GuiDownloadHost host(*this, seam_);
  // A file opened in the middle would be mixed with the pages still to come into one
  // image that is neither log; opening waits until the download is over.
  Button8->setEnabled(false);
  zev::RunDownload(SerialPort, *image_, host, linkTimings);
  Button8->setEnabled(true);
  if (closePortAfterDownload_) {
    closePortAfterDownload_ = false;
    SerialPort.Close();
    UpdatePortControls(false);
  }
}

void TForm1::Button2Click() {
  const QString text = ComboBox1->currentText();
  std::string name;
  const int index = ComboBox1->findText(text, Qt::MatchFixedString);
  if (index >= 0) {
    name = zev::PortName(static_cast<std::uint32_t>(index) + 1);
  }
#ifndef _WIN32
  else if (text.startsWith(QLatin1Char('/'))) {
    // A device path typed into the box (a USB adapter, a pseudo-terminal).
    name = QFile::encodeName(text).toStdString();
  }
#endif
  else {
    return;
  }
  if (SerialPort.Open(name) != 0) {
    SerialPort.baudRate = ComboBox2->currentText().toInt();
    SerialPort.Configure();
    UpdatePortControls(true);
  } else {
    seam_.ShowMessage(this, Qs(SerialPort.LastErrorText()));
  }
}

void TForm1::Button3Click() {
  if (zev::DownloadRunning()) {
    // The download is further down this very call stack: closing the port under it
    // is not safe. Cancel it; the port closes as soon as it has unwound.
    closePortAfterDownload_ = true;
    if (ProgrForm) ProgrForm->Close();
    return;
  }
  SerialPort.Close();
  UpdatePortControls(false);
}

void TForm1::Button4Click() {
  if (SerialPort.isOpen != 0) SerialPort.Close();
  seam_.ExitProcess(0);
}

void TForm1::Button5Click() {
  if (!FrmFiltr) return;
  if (RunFilterDialog(*FrmFiltr)) {
    FillEventTable(zev::kFillBlank);
    FillEventTable(zev::kFillSelected);
  }
}

void TForm1::Button6Click() {
  if (FormLog) FormLog->show();
}

void TForm1::Button7Click() {
  const QString name = seam_.SaveFileName(this, Tr("Zapisz jako"), Qs(zev::DefaultBaseName()));
  if (name.isEmpty()) return;
  const std::string error = zev::WriteLogFile(ChosenPath(name, ".zev"), *image_);
  if (!error.empty()) WarnFile(error);
}

void TForm1::Button8Click() {
  if (zev::DownloadRunning()) return;
  const QString filter = ToQtFilter(Tr("Pliki binarne (*.zev)|*.zev|Wszystkie (*.*)|*.*"));
  const QString name = seam_.OpenFileName(this, Tr("Otwórz plik"), lastOpenName_, filter);
  if (name.isEmpty()) return;
  lastOpenName_ = name;
  const std::string error =
      zev::ReadLogFile(std::filesystem::path(QFile::encodeName(name).toStdString()), *image_);
  FillEventTable(zev::kFillAll);
  if (!error.empty()) WarnFile(error);
}

void TForm1::Button9Click() {
  const QString proposed = lastOpenName_.isEmpty() ? Qs(zev::DefaultBaseName()) : lastOpenName_;
  const QString name = seam_.SaveFileName(this, Tr("Eksport do pliku CSV"), proposed);
  if (name.isEmpty()) return;
  const std::string error = zev::ExportCsv(ChosenPath(name, ".csv"), model_->grid(), image_->header);
  if (!error.empty()) WarnFile(error);
}
