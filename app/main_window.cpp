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

#include "app/chart_window.h"
#include "app/event_model.h"
#include "app/filter_dialog.h"
#include "app/fixed_table_view.h"
#include "app/limits_dialog.h"
#include "app/look.h"
#include "app/range_edit.h"
#include "app/record_view_signal.h"
#include "app/summary_window.h"
#include "app/ui_seam.h"
#include "i18n/printable.h"
#include "log/event_table.h"
#include "log/record_query.h"
#include "session/main_window_layout.h"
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

MainWindow::MainWindow(zev::Session& session, FilterDialog& filterDialog, UiSeam& seam)
    : QWidget(nullptr, Qt::Window), session_(session), filterDialog_(filterDialog), seam_(seam) {
  recordsChanged_ = new RecordViewSignal(session_.Records(), this);
  BuildControls();
  SizeColumns();
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != nullptr && (now == this || isAncestorOf(now))) session_.FocusMoved();
  });
}

MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

QWidget* MainWindow::MakeControl(const zev::MainControlSpec& spec, const QFont& groupFont) {
  QWidget* parent = spec.group ? control(*spec.group) : this;
  const QString text = Qs(spec.text);
  QWidget* made = nullptr;
  switch (spec.kind) {
    case zev::ControlKind::Group: {
      auto* group = new QGroupBox(parent);
      group->setFont(groupFont);
      made = group;
      break;
    }
    case zev::ControlKind::Label: {
      auto* label = new QLabel(text, parent);
      label->setAlignment(spec.alignment == zev::TextAlignment::Centre  ? Qt::AlignCenter
                          : spec.alignment == zev::TextAlignment::Right ? Qt::AlignRight | Qt::AlignVCenter
                                                                        : Qt::AlignLeft | Qt::AlignVCenter);
      made = label;
      break;
    }
    case zev::ControlKind::StatusArea: {
      // A long path wraps, and can be selected for copying.
      auto* label = new QLabel(parent);
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      made = label;
      break;
    }
    case zev::ControlKind::Button:
    case zev::ControlKind::StateButton: {
      // ">>>" shows its state by its look (SetFilterActive), not by staying pressed in.
      auto* button = new QPushButton(text, parent);
      button->setAutoDefault(true);  // Enter presses the button that has the focus
      if (spec.action != zev::MainAction::None) {
        connect(button, &QPushButton::clicked, this, [this, action = spec.action] { onControlClicked(action); });
      }
      made = button;
      break;
    }
    case zev::ControlKind::Combo: {
      // The port list looks for ports anew each time it opens.
      QComboBox* box =
          spec.control == zev::MainControl::PortBox ? new PortBox(session_, parent) : new QComboBox(parent);
      box->setEditable(true);
      box->setInsertPolicy(QComboBox::NoInsert);
      box->setCompleter(nullptr);
      box->setFont(groupFont);
      made = box;
      break;
    }
    case zev::ControlKind::Table: made = new FixedCellsTableView(parent); break;
    case zev::ControlKind::Edit: {
      // The window's own font: a date-time and its clear button fit the field.
      auto* edit = new QLineEdit(parent);
      edit->setClearButtonEnabled(true);
      if (spec.action == zev::MainAction::ApplyRange) {
        // Enter, or leaving the field, applies the range; so does clearing it, which
        // opens that end.
        connect(edit, &QLineEdit::editingFinished, this, [this] { onRangeEdited(); });
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
          if (text.isEmpty()) onRangeEdited();
        });
      } else if (spec.action == zev::MainAction::Search) {
        connect(edit, &QLineEdit::textChanged, this, [this] { onControlClicked(zev::MainAction::Search); });
      }
      made = edit;
      break;
    }
  }
  made->setObjectName(QString::fromLatin1(spec.name.data(), static_cast<qsizetype>(spec.name.size())));
  return made;
}

void MainWindow::BuildControls() {
  const DesignScale sc = DesignScale::ForScreen(zev::kMainDesignDpi);
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("ZEV2 LOG"));
  setFont(InterfaceFont(sc(14)));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  move(0, 0);
  resize(sc(974), sc(672));

  const QFont groupFont = InterfaceFont(sc(15), true);
  for (const zev::MainControlSpec& spec : zev::kMainWindowControls) {
    controls_[static_cast<std::size_t>(spec.control)] = MakeControl(spec, groupFont);
  }
  portBox_ = static_cast<QComboBox*>(control(zev::MainControl::PortBox));
  speedBox_ = static_cast<QComboBox*>(control(zev::MainControl::SpeedBox));
  filterButton_ = static_cast<QPushButton*>(control(zev::MainControl::Filter));
  eventTable_ = static_cast<FixedCellsTableView*>(control(zev::MainControl::EventTable));
  for (const std::string& entry : session_.PortChoices()) portBox_->addItem(Qs(entry));
  portBox_->setCurrentIndex(0);
  for (const std::string& entry : zev::Session::SpeedChoices()) speedBox_->addItem(Qs(entry));
  speedBox_->setCurrentText(QStringLiteral("9600"));
  label(zev::MainControl::PortName)->setFont(font());
  QLabel* deviceLabel = label(zev::MainControl::DeviceLabel);
  deviceLabel->setFont(InterfaceFont(sc(22), true));
  deviceLabel->setTextFormat(Qt::PlainText);  // a device's or a file's text is never markup
  // A long device caption is drawn over ">>>" and under the record count, not hidden
  // by them.
  deviceLabel->raise();
  label(zev::MainControl::RecordCount)->raise();

  // The port box is as wide as a Linux device path needs; the left column grows by
  // what it needs beyond its designed width, and everything right of it moves along.
  const zev::DesignRect& designedBox = zev::SpecOf(zev::MainControl::PortBox).rect;
  const int boxWidth =
      std::max(sc(designedBox.width), ComboWidthFor(*portBox_, {kLongPortNames[0], kLongPortNames[1]}));
  const int extra = boxWidth - sc(designedBox.width);
  for (const zev::MainControlSpec& spec : zev::kMainWindowControls) {
    const zev::DesignRect& r = spec.rect;
    QRect geometry = sc.Rect(r.x, r.y, r.width, r.height);
    switch (spec.widening) {
      case zev::Widening::Stays: break;
      case zev::Widening::Grows: geometry.setWidth(geometry.width() + extra); break;
      case zev::Widening::Centred: geometry.translate(extra / 2, 0); break;
      case zev::Widening::Moves: geometry.translate(extra, 0); break;
      case zev::Widening::Fills: geometry.setWidth(control(*spec.group)->width() - sc(2 * r.x)); break;
    }
    QWidget* widget = control(spec.control);
    if (spec.control == zev::MainControl::DeviceLabel) {
      widget->move(geometry.topLeft());
      widget->adjustSize();
    } else if (spec.control != zev::MainControl::RecordCount) {
      widget->setGeometry(geometry);
    }
  }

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
  // The filter bar's fields have no caption of their own either: their keys are named
  // in their tool tips.
  for (const zev::MainControl which : {zev::MainControl::RangeFrom, zev::MainControl::RangeTo, zev::MainControl::Search}) {
    auto* shortcut = new QShortcut(this);
    connect(shortcut, &QShortcut::activated, this, [this, which] {
      QWidget* edit = control(which);
      if (edit->isEnabled()) edit->setFocus(Qt::ShortcutFocusReason);
    });
    editShortcuts_.push_back({which, shortcut});
  }
  // Enter in the port box opens the port it names.
  connect(portBox_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
    if (control(zev::MainControl::OpenPort)->isEnabled()) onControlClicked(zev::MainAction::OpenPort);
  });

  model_ = new EventTableModel(session_.Table(), &session_.Records(), this);
  model_->SetFixedColour(palette().color(QPalette::Button));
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

  // Tab order as the window reads, top to bottom down the left column, then the right.
  // The port's "Otwórz" leads, so it has the focus when the window opens.
  QWidget* previous = nullptr;
  for (const zev::MainControlSpec& spec : zev::kMainWindowControls) {
    if (!zev::TakesFocus(spec.kind)) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, control(spec.control));
    previous = control(spec.control);
  }
  control(zev::MainControl::OpenPort)->setFocus();
  // New limits mark other cells: the table shows them at once.
  connect(recordsChanged_, &RecordViewSignal::changed, eventTable_->viewport(), qOverload<>(&QWidget::update));

  // No control may disappear: the window is never shorter than "Wyjście" needs.
  setMinimumHeight(control(zev::MainControl::Exit)->geometry().bottom() + 1 + sc(10));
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
  const DesignScale sc = DesignScale::ForScreen(zev::kMainDesignDpi);
  const int left = filterButton_->geometry().right() + 1 + sc(10);
  const int right = eventTable_->geometry().right() + 1;
  label(zev::MainControl::RecordCount)
      ->setGeometry(left, filterButton_->y(), std::max(0, right - left), filterButton_->height());
  // The search takes what the filter bar has left, up to the table's right edge.
  QWidget* search = control(zev::MainControl::Search);
  const zev::DesignRect& designed = zev::SpecOf(zev::MainControl::Search).rect;
  search->resize(std::max(sc(designed.width), right - search->x()), search->height());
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
  // Keys that no caption can show get a shortcut of their own, and are named where the
  // pointer rests.
  auto sequence = [](char key) {
    return key != 0 ? QKeySequence(Qt::ALT | static_cast<Qt::Key>(key)) : QKeySequence();
  };
  for (const zev::MainCaption& caption : zev::MainWindowCaptions(session_)) {
    QWidget* widget = control(caption.control);
    if (auto* group = qobject_cast<QGroupBox*>(widget)) group->setTitle(Qs(caption.text));
    if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(Qs(caption.text));
    if (!caption.toolTip.empty()) widget->setToolTip(Qs(caption.toolTip));
    if (caption.control == zev::MainControl::Filter) filterShortcut_->setKey(sequence(caption.key));
    if (caption.control == zev::MainControl::PortBox) portShortcut_->setKey(sequence(caption.key));
    for (const auto& [which, shortcut] : editShortcuts_) {
      if (caption.control == which) shortcut->setKey(sequence(caption.key));
    }
  }
  for (const zev::MainControlSpec& spec : zev::kMainWindowControls) {
    if (spec.kind == zev::ControlKind::Label && spec.translated) label(spec.control)->setText(Qs(session_.Translate(spec.text)));
  }
  const QString datePattern = Qs(session_.Translate("RRRR-MM-DD gg:mm"));
  for (const zev::MainControl which : {zev::MainControl::RangeFrom, zev::MainControl::RangeTo}) {
    static_cast<QLineEdit*>(control(which))->setPlaceholderText(datePattern);
  }
  ShowRangeProblems();
  if (summaryWindow_ != nullptr && summaryWindow_->isVisible()) summaryWindow_->Refresh();
  // The ports' descriptions follow the language.
  static_cast<PortBox*>(portBox_)->Fill();
  if (chartWindow_ != nullptr) chartWindow_->SetTexts(session_.Words(), session_.TableOptions().decimalSeparator);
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
  for (std::size_t role = 0; role < zev::kControlCount; ++role) {
    control(zev::ControlWithRole(static_cast<zev::Control>(role)))->setEnabled(enabled[role]);
  }
  // Qt hands the focus of a control that goes disabled to the next one in tab order,
  // which after the port box is "Wyjście" and after "Odbierz" is "Zamknij": a space or
  // Enter meant for the control just used would end the program or the download.
  if (focused != nullptr && !focused->isEnabled()) {
    QWidget* download = control(zev::MainControl::Download);
    if (download->isEnabled()) {
      download->setFocus();
    } else {
      eventTable_->setFocus();
    }
  }
}

void MainWindow::SetDeviceCaption(const QString& text) {
  QLabel* deviceLabel = label(zev::MainControl::DeviceLabel);
  deviceLabel->setText(text);
  deviceLabel->adjustSize();
}

void MainWindow::SetRecordCount(const QString& text) { label(zev::MainControl::RecordCount)->setText(text); }

void MainWindow::SetPortCaption(const QString& text) { label(zev::MainControl::PortName)->setText(text); }

void MainWindow::SetStatus(const QString& text) { label(zev::MainControl::Status)->setText(text); }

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
  // What is typed into the filter bar is a date or a search text: "eng " searched for
  // must not switch the language and lose its space.
  if (qobject_cast<QLineEdit*>(widget) != nullptr && widget->parentWidget() == this) return false;
  keyFed_ = event;
  keyFedTo_ = widget;
  if (!FeedTypedKeys(*key)) return false;
  swallowedKey_ = key->key();
  return true;
}

void MainWindow::onControlClicked(zev::MainAction action) { zev::RunMainAction(action, session_, *this); }

std::string MainWindow::PortText() const { return portBox_->currentText().toStdString(); }

std::string MainWindow::SpeedText() const { return speedBox_->currentText().toStdString(); }

void MainWindow::OpenFilterDialog() { filterDialog_.Open(); }

std::string MainWindow::EditText(zev::MainControl which) const {
  const auto* edit = qobject_cast<const QLineEdit*>(control(which));
  return edit != nullptr ? edit->text().toStdString() : std::string();
}

void MainWindow::onRangeEdited() {
  // A box about a bad date takes the focus from the field, which must not apply again.
  if (applyingRange_) return;
  applyingRange_ = true;
  onControlClicked(zev::MainAction::ApplyRange);
  applyingRange_ = false;
  ShowRangeProblems();
}

void MainWindow::ShowRangeProblems() {
  const std::vector<zev::MainCaption> captions = zev::MainWindowCaptions(session_);
  const std::pair<zev::MainControl, zev::RangeEnd> ends[] = {{zev::MainControl::RangeFrom, zev::RangeEnd::Start},
                                                             {zev::MainControl::RangeTo, zev::RangeEnd::End}};
  for (const auto& [which, end] : ends) {
    // Its usual tool tip names its key.
    const auto caption = std::find_if(captions.begin(), captions.end(),
                                      [which = which](const zev::MainCaption& c) { return c.control == which; });
    ShowRangeEnd(*static_cast<QLineEdit*>(control(which)), end, session_,
                 caption != captions.end() ? Qs(caption->toolTip) : QString());
  }
}

std::optional<std::string> MainWindow::AskGoToDate() {
  // Offered: the current row's own time, so that a step back from it is a small edit.
  QString proposed;
  const QModelIndex current = eventTable_->currentIndex();
  const zev::RecordView& records = session_.Records();
  if (current.isValid() && current.row() >= 1 && static_cast<std::size_t>(current.row()) <= records.Shown().size()) {
    const zev::ShownRecord& shown = records.Records()[records.Shown()[static_cast<std::size_t>(current.row() - 1)]];
    if (shown.record != nullptr) {
      if (const auto seconds = zev::RecordSeconds(*shown.record)) proposed = Qs(zev::DateTimeText(*seconds, false));
    }
  }
  const std::optional<QString> answer =
      seam_.AskDateTime(this, Qs(session_.Translate("Przejdź do daty")),
                        Qs(session_.Translate("Data i godzina (RRRR-MM-DD gg:mm):")), proposed);
  if (!answer) return std::nullopt;
  return answer->trimmed().toStdString();
}

void MainWindow::OpenSummaryWindow() {
  if (!summaryWindow_) summaryWindow_ = new SummaryWindow(session_, *recordsChanged_, this);
  summaryWindow_->Bring();
}

void MainWindow::OpenLimitsDialog() {
  if (!limitsDialog_) limitsDialog_ = new LimitsDialog(session_, seam_, this);
  limitsDialog_->Open(session_.Records().Limits(), [this](const zev::ValueLimits& limits) {
    session_.SetLimits(limits);
    SetLimitsSetting(limits);
  });
}
void MainWindow::OpenChartWindow() {
  if (chartWindow_ == nullptr) {
    chartWindow_ = new ChartWindow(
        session_.Records(), [this](std::size_t record) { session_.SelectRecord(record); }, this);
  }
  chartWindow_->SetTexts(session_.Words(), session_.TableOptions().decimalSeparator);
  chartWindow_->Bring();
}
// PENDING(h-report): the report.
void MainWindow::WriteReport() {}

QLabel* MainWindow::label(zev::MainControl which) const { return static_cast<QLabel*>(control(which)); }
