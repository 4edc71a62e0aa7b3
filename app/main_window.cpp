#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <string>

#include "app/button_keys.h"
#include "app/event_model.h"
#include "app/filter_dialog.h"
#include "app/fixed_table_view.h"
#include "app/look.h"
#include "log/event_table.h"
#include "session/session.h"

namespace {

QString Qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Port names the port box must show whole: a USB adapter and a pseudo-terminal.
constexpr const char* kLongPortNames[] = {"/dev/ttyUSB0", "/dev/pts/12"};

// The width an editable combo box needs to show every one of `texts` whole.
int ComboWidthFor(const QComboBox& box, std::initializer_list<const char*> texts) {
  const QFontMetrics metrics(box.font());
  int widest = 0;
  for (const char* text : texts) widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(text)));
  QStyleOptionComboBox option;
  option.initFrom(&box);
  option.editable = true;
  // The line edit keeps a margin of a few pixels on both sides of its text.
  const QSize contents(widest + 8, metrics.height());
  return box.style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, &box).width();
}

// The port list looks for ports again each time it is opened, so that an adapter just
// plugged in is there without a restart; what the user typed stays in the box.
class PortBox : public QComboBox {
 public:
  PortBox(zev::Session& session, QWidget* parent) : QComboBox(parent), session_(session) {}

  void Fill() {
    const QString typed = currentText();
    clear();
    for (const std::string& entry : session_.PortChoices()) addItem(Qs(entry));
    const int index = findText(typed, Qt::MatchFixedString);
    if (index >= 0) {
      setCurrentIndex(index);
    } else {
      setEditText(typed);
    }
    // A found port's entry is longer than the box: its name, at the start, stays in view.
    if (lineEdit() != nullptr) lineEdit()->setCursorPosition(0);
  }
  void showPopup() override {
    if (session_.RefreshPorts()) Fill();
    // A discovered port's entry carries its description: the list is as wide as that.
    const QFontMetrics metrics(view()->font());
    int widest = 0;
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    view()->setMinimumWidth(widest + 4 * metrics.averageCharWidth());
    QComboBox::showPopup();
  }

 private:
  zev::Session& session_;
};

}  // namespace

MainWindow::MainWindow(zev::Session& session, FilterDialog& filterDialog)
    : QWidget(nullptr, Qt::Window), session_(session), filterDialog_(filterDialog) {
  BuildControls();
  SizeColumns();
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != nullptr && (now == this || isAncestorOf(now))) session_.FocusMoved();
  });
}

MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

void MainWindow::BuildControls() {
  const DesignScale sc = DesignScale::ForScreen(120);
  setObjectName(QStringLiteral("mainWindow"));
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
    b->setAutoDefault(true);  // Enter presses the button that has the focus
    return b;
  };
  auto group = [&](const char* name, QRect geometry) {
    auto* g = new QGroupBox(this);
    g->setObjectName(QString::fromLatin1(name));
    g->setFont(groupFont);
    g->setGeometry(geometry);
    return g;
  };
  auto combo = [&](QWidget* parent, const char* name, const std::vector<std::string>& entries) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    c->setFont(groupFont);
    for (const std::string& entry : entries) c->addItem(Qs(entry));
    return c;
  };

  // The port box is as wide as a Linux device path needs; the left column grows by
  // what it needs beyond its designed width, and everything right of it moves along.
  auto* portBox = new PortBox(session_, this);
  portBox->setObjectName(QStringLiteral("portBox"));
  portBox->setEditable(true);
  portBox->setInsertPolicy(QComboBox::NoInsert);
  portBox->setCompleter(nullptr);
  portBox->setFont(groupFont);
  for (const std::string& entry : session_.PortChoices()) portBox->addItem(Qs(entry));
  portBox_ = portBox;
  portBox_->setCurrentIndex(0);
  const int boxWidth = std::max(sc(85), ComboWidthFor(*portBox_, {kLongPortNames[0], kLongPortNames[1]}));
  const int extra = boxWidth - sc(85);
  const int groupWidth = sc(232) + extra;
  const int centred = extra / 2;  // buttons that stood centred in the column stay so

  portGroup_ = group("portGroup", QRect(sc(10), sc(10), groupWidth, sc(117)));
  openPortButton_ = button(portGroup_, "openPortButton", "Otwórz", sc.Rect(21, 37, 98, 27));
  closePortButton_ = button(portGroup_, "closePortButton", "Zamknij", sc.Rect(21, 72, 98, 27));
  portBox_->setParent(portGroup_);
  portBox_->setGeometry(sc(127), sc(34), boxWidth, sc(26));
  speedBox_ = combo(portGroup_, "speedBox", zev::Session::SpeedChoices());
  speedBox_->setGeometry(sc(127), sc(72), boxWidth, sc(26));
  speedBox_->setCurrentText(QStringLiteral("9600"));

  exitButton_ = button(this, "exitButton", "Wyjście", sc.Rect(73, 608, 98, 33).translated(centred, 0));
  filterButton_ = button(this, "filterButton", ">>>", sc.Rect(592, 10, 98, 33).translated(extra, 0));
  logButton_ = button(this, "logButton", "Log", sc.Rect(73, 404, 98, 33).translated(centred, 0));
  filterShortcut_ = new QShortcut(this);
  filterShortcut_->setObjectName(QStringLiteral("filterShortcut"));
  connect(filterShortcut_, &QShortcut::activated, this, [this] {
    if (filterButton_->isEnabled()) filterButton_->click();
  });
  // The port box has no caption of its own: its key comes from the group's title.
  portShortcut_ = new QShortcut(this);
  portShortcut_->setObjectName(QStringLiteral("portShortcut"));
  connect(portShortcut_, &QShortcut::activated, this, [this] {
    if (portBox_->isEnabled()) portBox_->setFocus(Qt::ShortcutFocusReason);
  });
  // Enter in the port box opens the port it names.
  connect(portBox_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
    if (openPortButton_->isEnabled()) onOpenPortClicked();
  });

  model_ = new EventTableModel(session_.Table(), this);
  model_->SetFixedColour(palette().color(QPalette::Button));
  eventTable_ = new FixedCellsTableView(this);
  eventTable_->setObjectName(QStringLiteral("eventTable"));
  eventTable_->horizontalHeader()->hide();
  eventTable_->verticalHeader()->hide();
  eventTable_->verticalHeader()->setMinimumSectionSize(1);
  eventTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  eventTable_->verticalHeader()->setDefaultSectionSize(sc(24));
  eventTable_->setModel(model_);
  eventTable_->horizontalHeader()->setMinimumSectionSize(1);
  eventTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  eventTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  eventTable_->setSelectionBehavior(QAbstractItemView::SelectItems);
  eventTable_->setSelectionMode(QAbstractItemView::ContiguousSelection);
  eventTable_->setWordWrap(false);
  eventTable_->setTabKeyNavigation(false);  // Tab leaves the table for the next control
  eventTable_->setCornerButtonEnabled(false);
  eventTable_->setGeometry(sc.Rect(250, 61, 620, 580).translated(extra, 0));

  deviceGroup_ = group("deviceGroup", QRect(sc(10), sc(135), groupWidth, sc(96)));
  downloadButton_ = button(deviceGroup_, "downloadButton", "Odbierz", sc.Rect(63, 31, 98, 33).translated(centred, 0));
  // The port a download will use, under "Odbierz".
  portNameLabel_ = new QLabel(deviceGroup_);
  portNameLabel_->setObjectName(QStringLiteral("portNameLabel"));
  portNameLabel_->setFont(font());
  portNameLabel_->setAlignment(Qt::AlignCenter);
  portNameLabel_->setGeometry(sc(6), sc(68), groupWidth - sc(12), sc(22));

  dataGroup_ = group("dataGroup", QRect(sc(10), sc(239), groupWidth, sc(157)));
  openFileButton_ = button(dataGroup_, "openFileButton", "Otwórz", sc.Rect(63, 31, 98, 33).translated(centred, 0));
  saveButton_ = button(dataGroup_, "saveButton", "Zapisz", sc.Rect(63, 72, 98, 33).translated(centred, 0));
  exportCsvButton_ =
      button(dataGroup_, "exportCsvButton", "Export CSV", sc.Rect(63, 112, 98, 33).translated(centred, 0));

  deviceLabel_ = new QLabel(QStringLiteral("ZEV"), this);
  deviceLabel_->setObjectName(QStringLiteral("deviceLabel"));
  deviceLabel_->setFont(InterfaceFont(sc(22), true));
  deviceLabel_->setTextFormat(Qt::PlainText);  // a device's or a file's text is never markup
  deviceLabel_->move(sc(250) + extra, sc(10));
  deviceLabel_->adjustSize();

  // "N z M rekordów", right-aligned above the table's right edge (placed with the table).
  recordCountLabel_ = new QLabel(this);
  recordCountLabel_->setObjectName(QStringLiteral("recordCountLabel"));
  recordCountLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // The status area: the left column's free space between "Log" and "Wyjście"; a long
  // path wraps there.
  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("statusLabel"));
  statusLabel_->setWordWrap(true);
  statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusLabel_->setGeometry(sc(10), sc(447), groupWidth, sc(150));

  // Tab order as the window reads, top to bottom down the left column, then the right:
  // the port group, the device group, the data group, "Log", "Wyjście", ">>>" and the
  // table. The port's "Otwórz" leads, so it has the focus when the window opens.
  QWidget* order[] = {openPortButton_, closePortButton_, portBox_,   speedBox_,   downloadButton_, openFileButton_,
                      saveButton_,     exportCsvButton_, logButton_, exitButton_, filterButton_,   eventTable_};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
  openPortButton_->setFocus();

  // No control may disappear: the window is never shorter than "Wyjście" needs.
  setMinimumHeight(exitButton_->geometry().bottom() + 1 + sc(10));

  connect(openPortButton_, &QPushButton::clicked, this, &MainWindow::onOpenPortClicked);
  connect(closePortButton_, &QPushButton::clicked, this, &MainWindow::onClosePortClicked);
  connect(downloadButton_, &QPushButton::clicked, this, &MainWindow::onDownloadClicked);
  connect(openFileButton_, &QPushButton::clicked, this, &MainWindow::onOpenFileClicked);
  connect(saveButton_, &QPushButton::clicked, this, &MainWindow::onSaveClicked);
  connect(exportCsvButton_, &QPushButton::clicked, this, &MainWindow::onExportCsvClicked);
  connect(filterButton_, &QPushButton::clicked, this, &MainWindow::onFilterClicked);
  connect(logButton_, &QPushButton::clicked, this, &MainWindow::onLogClicked);
  connect(exitButton_, &QPushButton::clicked, this, &MainWindow::onExitClicked);
}

void MainWindow::SizeColumns() {
  // The table's font: Arial at the size it inherits from the window.
  QFont tableFont = font();
  tableFont.setFamily(TableFamily());
  eventTable_->setFont(tableFont);
  const QFontMetrics metrics(tableFont);
  for (int column = 0; column < zev::kColumnCount; ++column) {
    const std::string_view sample = zev::kColumns[static_cast<std::size_t>(column)].widthSample;
    eventTable_->setColumnWidth(column, metrics.horizontalAdvance(Qs(sample)) + 5);
  }
  FitWindowToTable();
  // A column the user drags wider or narrower takes the window along.
  connect(eventTable_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { FitWindowToTable(); });
}

void MainWindow::FitWindowToTable() {
  int sum = 0;
  for (int column = 0; column < zev::kColumnCount; ++column) sum += eventTable_->columnWidth(column);
  eventTable_->resize(sum + sum * 65 / 1000, eventTable_->height());
  const DesignScale sc = DesignScale::ForScreen(120);
  const int left = filterButton_->geometry().right() + 1 + sc(10);
  const int right = eventTable_->geometry().right() + 1;
  recordCountLabel_->setGeometry(left, filterButton_->y(), std::max(0, right - left), filterButton_->height());
  ApplyWidthRule();
}

int MainWindow::RuleOuterWidth() const { return eventTable_->x() + eventTable_->width() + 30; }

void MainWindow::ApplyWidthRule() {
  // The outer width always follows the table; only the height is the user's. The
  // frame is known once the window is on screen (0 before and on frameless platforms).
  const int frame = frameGeometry().width() - geometry().width();
  const int client = RuleOuterWidth() - std::max(frame, 0);
  if (minimumWidth() != client || maximumWidth() != client) setFixedWidth(client);
  if (width() != client) resize(client, height());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyWidthRule();
  eventTable_->resize(eventTable_->width(), height() - eventTable_->y() - 10);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ApplyWidthRule();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  ApplyWidthRule();  // the window manager's frame is known once it has placed the window
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The session asks first when something would be lost, and ends the program.
  if (session_.CloseWindow()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void MainWindow::ShowTexts() {
  auto caption = [&](zev::TextTarget target) { return Qs(session_.InterfaceText(target)); };
  portGroup_->setTitle(caption(zev::TextTarget::PortGroup));
  deviceGroup_->setTitle(caption(zev::TextTarget::DeviceGroup));
  dataGroup_->setTitle(caption(zev::TextTarget::DataGroup));
  // The buttons in tab order, so that the keys go to the first buttons first.
  const std::vector<KeyedButton> buttons = {
      {openPortButton_, caption(zev::TextTarget::OpenPortButton), {}},
      {closePortButton_, caption(zev::TextTarget::ClosePortButton), {}},
      {exitButton_, caption(zev::TextTarget::ExitButton), {}},
      {filterButton_, QStringLiteral(">>>"), Qs(session_.Translate("Filtr"))},
      {logButton_, QStringLiteral("Log"), {}},
      {downloadButton_, caption(zev::TextTarget::DownloadButton), {}},
      {openFileButton_, caption(zev::TextTarget::OpenFileButton), {}},
      {saveButton_, caption(zev::TextTarget::SaveButton), {}},
      {exportCsvButton_, QStringLiteral("Export CSV"), {}},
  };
  // The port box takes its key from the port group's title, after every button has
  // its own; the key is offered on a button without one so that no two collide.
  std::vector<zev::ButtonCaption> all;
  for (const KeyedButton& b : buttons) all.push_back({b.caption.toStdString(), b.hint.toStdString()});
  all.push_back({std::string(), caption(zev::TextTarget::PortGroup).toStdString()});
  const std::vector<zev::AccessKeyed> allKeys = zev::AssignAccessKeys(all);
  const std::vector<zev::AccessKeyed> keys = SetAccessKeys(buttons);
  auto sequence = [](char key) {
    return key != 0 ? QKeySequence(Qt::ALT | static_cast<Qt::Key>(key)) : QKeySequence();
  };
  filterShortcut_->setKey(sequence(keys[3].key));
  portShortcut_->setKey(sequence(allKeys.back().key));
  // Keys that no caption can show are named where the pointer rests.
  auto tip = [&](QWidget* w, const QString& what, char key) {
    w->setToolTip(key != 0 ? what + QStringLiteral(" (Alt+") + QChar::fromLatin1(key) + QLatin1Char(')') : what);
  };
  tip(filterButton_, Qs(session_.Translate("Filtr")), keys[3].key);
  tip(portBox_, caption(zev::TextTarget::PortGroup), allKeys.back().key);
  // The ports' descriptions follow the language.
  static_cast<PortBox*>(portBox_)->Fill();
}

void MainWindow::TableChanging() {
  const QModelIndex current = eventTable_->currentIndex();
  keptRow_ = current.isValid() ? current.row() : -1;
  keptColumn_ = current.isValid() ? current.column() : -1;
  model_->BeginReset();
}

void MainWindow::TableChanged() {
  model_->EndReset();
  if (keptRow_ >= 1 && keptRow_ < model_->rowCount()) {
    eventTable_->setCurrentIndex(model_->index(keptRow_, keptColumn_));
  }
}

void MainWindow::SelectRow(std::uint32_t row) {
  // Rows that don't exist, and the fixed header row, can't be selected.
  if (row == 0 || row >= static_cast<std::uint32_t>(model_->rowCount())) return;
  const int column = std::max(1, eventTable_->currentIndex().column());
  const QModelIndex index = model_->index(static_cast<int>(row), column);
  eventTable_->setCurrentIndex(index);
  eventTable_->scrollTo(index);
}

void MainWindow::SetControls(const zev::ControlStates& enabled) {
  QWidget* focused = focusWidget();
  auto set = [&](QWidget* w, zev::Control c) { w->setEnabled(enabled[static_cast<std::size_t>(c)]); };
  set(portBox_, zev::Control::PortBox);
  set(speedBox_, zev::Control::SpeedBox);
  set(openPortButton_, zev::Control::OpenPort);
  set(closePortButton_, zev::Control::ClosePort);
  set(downloadButton_, zev::Control::Download);
  set(openFileButton_, zev::Control::OpenFile);
  set(saveButton_, zev::Control::Save);
  set(exportCsvButton_, zev::Control::ExportCsv);
  set(filterButton_, zev::Control::Filter);
  set(logButton_, zev::Control::Log);
  set(exitButton_, zev::Control::Exit);
  // Qt hands the focus of a control that goes disabled to the next one in tab order,
  // which after the port box is "Wyjście" and after "Odbierz" is "Zamknij": a space or
  // Enter meant for the control just used would end the program or the download.
  if (focused != nullptr && !focused->isEnabled()) {
    if (downloadButton_->isEnabled()) {
      downloadButton_->setFocus();
    } else {
      eventTable_->setFocus();
    }
  }
}

void MainWindow::SetDeviceCaption(const QString& text) {
  deviceLabel_->setText(text);
  deviceLabel_->adjustSize();
}

void MainWindow::SetRecordCount(const QString& text) { recordCountLabel_->setText(text); }

void MainWindow::SetPortCaption(const QString& text) { portNameLabel_->setText(text); }

void MainWindow::SetStatus(const QString& text) { statusLabel_->setText(text); }

void MainWindow::SetFilterActive(bool active) {
  // Bold on the highlight colour: seen at a glance, also in a screenshot.
  QFont f = filterButton_->font();
  f.setBold(active);
  filterButton_->setFont(f);
  filterButton_->setProperty("filterActive", active);
  filterButton_->setStyleSheet(
      active ? QStringLiteral("QPushButton { font-weight: bold; border: 2px solid palette(dark); border-radius: 3px; "
                              "background-color: palette(highlight); color: palette(highlighted-text); }")
             : QString());
}

bool MainWindow::FeedTypedKeys(const QKeyEvent& key) {
  // A key with Ctrl, Alt or the system key is a command (an access key), not typing.
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (key.key() == Qt::Key_Escape) return session_.TypedKey(U'\x1b');
  bool switched = false;
  // Only what can be typed into a text counts: Tab, Enter and Backspace move or edit.
  for (const char32_t ch : key.text().toUcs4()) {
    if (QChar::isPrint(ch)) switched = session_.TypedKey(ch) || switched;
  }
  return switched;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != this) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (event->type() == QEvent::KeyRelease) {
    keyFed_ = nullptr;
    // The release of the key that completed the switch would press a button.
    if (swallowedKey_ != 0 && key->key() == swallowedKey_ && !key->isAutoRepeat()) {
      swallowedKey_ = 0;
      return true;
    }
    return false;
  }
  if (event == keyFed_ && keyFedTo_ && widget->isAncestorOf(keyFedTo_)) return false;
  keyFed_ = event;
  keyFedTo_ = widget;
  if (!FeedTypedKeys(*key)) return false;
  swallowedKey_ = key->key();
  return true;
}

void MainWindow::onOpenPortClicked() {
  session_.OpenPort(portBox_->currentText().toStdString(), speedBox_->currentText().toStdString());
}

void MainWindow::onClosePortClicked() { session_.ClosePort(); }

void MainWindow::onDownloadClicked() { session_.Download(); }

void MainWindow::onOpenFileClicked() { session_.OpenFile(); }

void MainWindow::onSaveClicked() { session_.Save(); }

void MainWindow::onExportCsvClicked() { session_.ExportCsv(); }

void MainWindow::onFilterClicked() { filterDialog_.Open(); }

void MainWindow::onLogClicked() { session_.ShowLog(); }

void MainWindow::onExitClicked() { session_.Exit(); }
