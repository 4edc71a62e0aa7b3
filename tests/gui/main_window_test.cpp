// The main window as it starts, its layout (the width rule, the minimum height, the
// port box, dragged columns), the fixed cells while scrolling, keyboard paging and the
// application's guard against escaping exceptions.
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "app/guarded_application.h"
#include "app/look.h"
#include "gui_fixture.h"
#include "log/event_table.h"
#include "log/sample_log.h"

namespace {

// One row of expectations. lang goes to SetLanguage; the rest is compared with what the windows
// then show. The vectors are matched by position with the name arrays in the test, so a changed
// order in one place needs the same change in the other.
struct StartCase {
  const char* lang;
  char decimalSeparator;
  // openPort, closePort, exit, download, openFile, save
  std::vector<const char*> buttons;
  std::vector<const char*> groups;   // port, device, data
  std::vector<const char*> headers;  // columns 0 .. 9 of row 0
};

// The German row expects the English captions and a decimal point, although German itself writes a
// comma: the separator goes with the language the program shows, not with the user's locale.
const StartCase kStartCases[] = {
    {"pl_PL.UTF-8", ',',
     {"Otwórz", "Zamknij", "Wyjście", "Odbierz", "Otwórz", "Zapisz"},
     {"Port", "ZEV", "Otwórz / Zapisz dane"},
     {"Nr", "Status", "Dzień", "Godz.", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"}},
    {"en_US.UTF-8", '.',
     {"Open", "Close", "Exit", "Get data", "Open", "Save"},
     {"Port", "ZEV", "Open / Save Data"},
     {"No.", "State", "Day", "Hour", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"}},
    {"de_DE.UTF-8", '.',
     {"Open", "Close", "Exit", "Get data", "Open", "Save"},
     {"Port", "ZEV", "Open / Save Data"},
     {"No.", "State", "Day", "Hour", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"}},
};

// googletest finds this by the type of its argument, so it must stay in the namespace of
// StartCase. A failing case is then reported by its locale name.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.lang; }

class StartState : public GuiTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartState, CaptionsHeadersAndEnabledStatesFollowTheUserLanguage) {
  const StartCase& c = GetParam();
  SetLanguage(c.lang);
  // Read only after SetLanguage, because the separator checked next and the captions after Start
  // have to come from this case's language.
  const zev::SessionSettings settings = SettingsFromEnvironment();
  EXPECT_EQ(settings.decimalSeparator, c.decimalSeparator);
  Start(settings);

  const char* names[] = {"openPortButton", "closePortButton", "exitButton", "downloadButton", "openFileButton", "saveButton"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // Caption leaves out the "&" that marks an access key: the button text "&Get data" is compared
    // here as "Get data".
    EXPECT_EQ(Caption(Button(names[i])), QString::fromUtf8(c.buttons[i])) << names[i];
  }
  const char* groups[] = {"portGroup", "deviceGroup", "dataGroup"};
  for (std::size_t i = 0; i < std::size(groups); ++i) {
    EXPECT_EQ(mainWindow().findChild<QGroupBox*>(groups[i])->title(), QString::fromUtf8(c.groups[i])) << groups[i];
  }
  // Cell takes the column first, then the row. Row 0 of the table holds the headings; records
  // begin at row 1.
  for (int column = 0; column < 10; ++column) EXPECT_EQ(Cell(column, 0), QString::fromUtf8(c.headers[column]));

  // Never translated.
  EXPECT_EQ(mainWindow().windowTitle(), "ZEV2 LOG");
  EXPECT_EQ(Caption(Button("filterButton")), ">>>");
  EXPECT_EQ(Caption(Button("exportCsvButton")), "Export CSV");
  EXPECT_EQ(Caption(Button("logButton")), "Log");
  EXPECT_EQ(Label("deviceLabel")->text(), "ZEV");
  EXPECT_EQ(Label("recordCountLabel")->text(), "");
  EXPECT_EQ(Label("portNameLabel")->text(), "");

  // Both wait for an open port. "Zamknij" does not: it is in the list of enabled buttons below
  // even with no port open.
  EXPECT_FALSE(Button("downloadButton")->isEnabled());
  EXPECT_FALSE(Combo("speedBox")->isEnabled());
  EXPECT_TRUE(Combo("portBox")->isEnabled());
  for (const char* on : {"openPortButton", "closePortButton", "exitButton", "filterButton", "logButton",
                         "openFileButton", "saveButton", "exportCsvButton"}) {
    EXPECT_TRUE(Button(on)->isEnabled()) << on;
    EXPECT_TRUE(Button(on)->isVisible()) << on;
  }
  EXPECT_EQ(Focused(), Button("openPortButton"));

  // With no log loaded the table still has 100 rows: the header row and 99 blank ones, of which
  // the first is checked through its "Nr" cell. With a log the count is the records plus one.
  EXPECT_EQ(Rows(), 100);
  EXPECT_EQ(Cell(0, 1), "");
  EXPECT_FALSE(progress().isVisible());
  EXPECT_FALSE(logWindow().isVisible());
  EXPECT_FALSE(filter().isVisible());
}

INSTANTIATE_TEST_SUITE_P(Languages, StartState, ::testing::ValuesIn(kStartCases));

using MainWindowTest = GuiTest;

TEST_F(MainWindowTest, PortAndSpeedListsHoldTheirEntries) {
  Start();
  QComboBox* port = Combo("portBox");
  // Twenty names at indexes 0 to 19, then three blank entries at 20 to 22.
  ASSERT_EQ(port->count(), 23);
  EXPECT_EQ(port->itemText(0), "COM1");
  EXPECT_EQ(port->itemText(19), "COM20");
  for (int i = 20; i < 23; ++i) EXPECT_EQ(port->itemText(i), "");
  EXPECT_EQ(port->currentText(), "COM1");
  EXPECT_TRUE(port->isEditable());

  QComboBox* speed = Combo("speedBox");
  const QStringList speeds = {"4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
  ASSERT_EQ(speed->count(), speeds.size());
  for (int i = 0; i < speeds.size(); ++i) EXPECT_EQ(speed->itemText(i), speeds[i]);
  // The preselected speed is the second entry, so it cannot come from a combo box simply starting
  // at index 0.
  EXPECT_EQ(speed->currentText(), "9600");
}

TEST_F(MainWindowTest, TabWalksTheControlsInOrderSkippingTheDisabledOnes) {
  Start();
  // As the window reads: the port group, the device and data groups, "Log", "Wyjście",
  // ">>>", the filter bar, then the buttons that read a log, the table. The speed box and
  // "Odbierz" are disabled at start, "Historia" without an archive.
  const char* expected[] = {"closePortButton", "portBox",        "openFileButton", "saveButton",     "exportCsvButton",
                            "logButton",       "exitButton",     "filterButton",   "rangeFromEdit",  "rangeToEdit",
                            "searchEdit",      "goToDateButton", "summaryButton",  "chartButton",    "limitsButton",
                            "fullExportButton", "reportButton",  "eventTable",     "openPortButton"};
  // The focus starts on "openPortButton", which is therefore last here: the 19th Tab closes the
  // circle. Each key goes to the control reached by the one before, so one wrong step shifts those
  // after it. The step from "eventTable" also shows that Tab leaves the table, where a QTableView
  // by default would move to the next cell.
  for (const char* next : expected) {
    QTest::keyClick(Focused(), Qt::Key_Tab);
    QWidget* focused = Focused();
    // An editable combo box takes the focus through its line edit.
    if (focused && qobject_cast<QComboBox*>(focused->parentWidget())) focused = focused->parentWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName().toStdString(), next);
  }
}

TEST_F(MainWindowTest, ColumnsAreSizedFromTheirSamplesAndTheTableIsSixAndAHalfPercentWider) {
  Start();
  QTableView* table = Table();
  // The table has a font family of its own, so the widths must be measured with its font and not
  // with the window's.
  const QFontMetrics metrics(table->font());
  EXPECT_EQ(table->font().family(), TableFamily());
  EXPECT_EQ(table->font().pixelSize(), mainWindow().font().pixelSize());
  int sum = 0;
  for (int column = 0; column < 10; ++column) {
    const auto& sample = zev::kColumns[static_cast<std::size_t>(column)].widthSample;
    // The length is passed along with the data, so the sample is read by its size and needs no
    // terminating zero.
    const int expected =
        metrics.horizontalAdvance(QString::fromUtf8(sample.data(), static_cast<qsizetype>(sample.size()))) + 5;
    EXPECT_EQ(table->columnWidth(column), expected) << "column " << column;
    sum += expected;
  }
  // Integer arithmetic, with the multiplication first: a sum of 700 gives 45500 / 1000 = 45, so
  // the table is 745 wide. Written as sum * (65 / 1000) the addition would be zero.
  EXPECT_EQ(table->width(), sum + sum * 65 / 1000);
  // The frame width counts the window's borders too. The 30 pixels to the right of the table are a
  // fixed number, not scaled with the screen density.
  EXPECT_EQ(mainWindow().frameGeometry().width(), table->x() + table->width() + 30);
}

TEST_F(MainWindowTest, DesignedSizesScaleWithTheScreenDensity) {
  Start();
  const DesignScale sc = DesignScale::ForScreen(120);
  // The left column is wider by what the port box needs beyond its design.
  const int extra = Combo("portBox")->width() - sc(85);
  EXPECT_GE(extra, 0);
  EXPECT_EQ(Table()->pos(), QPoint(sc(250) + extra, sc(86)));
  EXPECT_EQ(Button("openPortButton")->geometry(), sc.Rect(21, 37, 98, 27));
  // Controls in the left column move by half of the extra width, what stands to the right of it by
  // all of it. With 9 extra pixels "Wyjście" moves by 4 and ">>>" by 9, while "openPortButton"
  // above stays where it was designed.
  EXPECT_EQ(Button("exitButton")->geometry(), sc.Rect(73, 773, 98, 33).translated(extra / 2, 0));
  EXPECT_EQ(Button("goToDateButton")->geometry(), sc.Rect(16, 525, 220, 33).translated(extra / 2, 0));
  EXPECT_EQ(Button("filterButton")->geometry(), sc.Rect(592, 10, 98, 33).translated(extra, 0));
  EXPECT_EQ(mainWindow().font().pixelSize(), sc(14));
  const QGroupBox* portGroup = mainWindow().findChild<QGroupBox*>("portGroup");
  EXPECT_EQ(portGroup->font().pixelSize(), sc(15));
  EXPECT_TRUE(portGroup->font().bold());
  EXPECT_EQ(portGroup->width(), sc(232) + extra);
  EXPECT_EQ(Table()->verticalHeader()->defaultSectionSize(), sc(24));
}

TEST_F(MainWindowTest, ThePortBoxShowsLinuxDevicePathsWhole) {
  Start();
  QComboBox* port = Combo("portBox");
  QLineEdit* edit = port->lineEdit();
  for (const char* path : {"/dev/ttyUSB0", "/dev/pts/12", "COM20"}) {
    port->setEditText(QString::fromUtf8(path));
    // The line edit keeps 2 pixels on each side of its text.
    const int needed = QFontMetrics(edit->font()).horizontalAdvance(QString::fromUtf8(path)) + 4;
    // The text is measured in the line edit's own font and compared with the room inside it. The
    // next check makes sure that the line edit itself does not stick out of the combo box, where
    // it would be cut off.
    EXPECT_LE(needed, edit->contentsRect().width()) << path;
    EXPECT_TRUE(port->rect().contains(edit->geometry())) << path;
  }
}

TEST_F(MainWindowTest, ResizingKeepsTheWidthAndTheMinimumHeightLetsTheTableFollowTheHeight) {
  Start();
  MainWindow& w = mainWindow();
  QTableView* table = Table();
  QWidget* exit = Button("exitButton");
  // Taken once, before any resizing: each attempt below must come back to this same width.
  const int rule = table->x() + table->width() + 30;
  EXPECT_EQ(w.frameGeometry().width(), rule);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1: a top of 773 and a height
  // of 33 give a bottom of 805, and the space below starts at 806.
  EXPECT_EQ(w.minimumHeight(), exit->geometry().bottom() + 1 + DesignScale::ForScreen(120)(10));

  struct Attempt {
    int widthChange;
    int height;
  };
  // The attempts cover wider and narrower, by much and by one pixel. The last two ask for heights
  // of 100 and 0, below the minimum, and must end at the minimum height.
  const Attempt attempts[] = {{+200, w.minimumHeight() + 200}, {-150, w.minimumHeight() + 1}, {0, 2000}, {+1, 100}, {-1, 0}};
  for (const Attempt& a : attempts) {
    w.resize(w.width() + a.widthChange, a.height);
    // Lets whatever the resize has queued run before the sizes are measured.
    QCoreApplication::processEvents();
    const int height = std::max(a.height, w.minimumHeight());
    EXPECT_EQ(w.frameGeometry().width(), rule) << a.widthChange << " " << a.height;
    EXPECT_EQ(w.height(), height);
    // The table takes up the change in height and keeps 10 pixels free below it: in a window 2000
    // high with the table at y = 100 it is 1890 high.
    EXPECT_EQ(table->height(), height - table->y() - 10) << a.height;
    // No control is cut off at the bottom.
    for (const QWidget* child : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isVisible() && child != table) {
        EXPECT_LE(child->geometry().bottom(), w.height() - 1) << child->objectName().toStdString();
      }
    }
  }
}

// A drag on the header row's column border, as a mouse does it: hover, press, move, release.
void DragBorder(QTableView* table, int borderX, int dx) {
  const int y = table->rowHeight(0) / 2;
  // childAt takes coordinates of the table, while the border is given in those of its viewport. A
  // failed ASSERT below leaves only this function; the calling test goes on.
  const QPoint inTable = table->viewport()->mapTo(table, QPoint(borderX, y));
  QWidget* target = table->childAt(inTable);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target, table->viewport()) << "the header row is drawn by a view of its own";
  // x is in the viewport's coordinates and is mapped through the table to the receiver, since a
  // mouse event carries a position relative to the widget it is sent to. The receiver stays the
  // same for the whole drag, even when the pointer has left it, as with a real mouse while a
  // button is held.
  auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
    const QPoint at = target->mapFrom(table, table->viewport()->mapTo(table, QPoint(x, y)));
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  };
  // A move with no button held comes first: the cursor must already show that the border can be
  // dragged before the press.
  send(QEvent::MouseMove, borderX, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(target->cursor().shape(), Qt::SplitHCursor);
  send(QEvent::MouseButtonPress, borderX, Qt::LeftButton, Qt::LeftButton);
  // A move names no button of its own; the held one appears only in the set of buttons. At the
  // release it is the other way round, because the set describes the state after the event.
  send(QEvent::MouseMove, borderX + dx / 2, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, borderX + dx, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, borderX + dx, Qt::LeftButton, Qt::NoButton);
}

struct DragCase {
  int column;
  int dx;
};

class ColumnDrag : public GuiTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(ColumnDrag, AHeaderBorderDraggedResizesItsColumnAndTheWindowFollowsTheTable) {
  const DragCase& c = GetParam();
  Start();
  Show(zev::MakeSampleLog(300, 150, 3));
  QTableView* table = Table();
  const int before = table->columnWidth(c.column);
  // The column's right edge in viewport coordinates, computed before the drag changes the width.
  const int border = table->columnViewportPosition(c.column) + before;
  DragBorder(table, border, c.dx);
  // No column gets narrower than 8 pixels. A column 40 wide dragged by 60 becomes 100; the case of
  // -500 would go below zero and stops at 8.
  const int expected = std::max(8, before + c.dx);
  EXPECT_EQ(table->columnWidth(c.column), expected);
  int sum = 0;
  for (int column = 0; column < 10; ++column) sum += table->columnWidth(column);
  EXPECT_EQ(table->width(), sum + sum * 65 / 1000);
  EXPECT_EQ(mainWindow().frameGeometry().width(), table->x() + table->width() + 30);
  // The header row shows the column at its new width.
  const QPoint header = table->viewport()->mapTo(table, QPoint(table->columnViewportPosition(c.column) + expected - 2, 3));
  auto* drawn = qobject_cast<QTableView*>(table->childAt(header)->parentWidget());
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->columnWidth(c.column), expected);
  // The record count stays above the table's right end.
  EXPECT_EQ(Label("recordCountLabel")->geometry().right(), table->geometry().right());
}

INSTANTIATE_TEST_SUITE_P(Borders, ColumnDrag,
                         ::testing::Values(DragCase{1, 60}, DragCase{5, -20}, DragCase{9, 35}, DragCase{0, 25},
                                           DragCase{3, -500}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the sign
                           // of dx becomes a word. A second case with the same column and
                           // direction would repeat a name, which googletest refuses.
                           return "column" + std::to_string(info.param.column) + (info.param.dx < 0 ? "_narrower" : "_wider");
                         });

TEST_F(MainWindowTest, TheLogButtonShowsTheLogWindowWithLinesCollectedWhileHidden) {
  Start();
  logWindow().AppendLine("GetVer OK");
  logWindow().AppendLine("Koniec");
  EXPECT_FALSE(logWindow().isVisible());
  Button("logButton")->click();
  EXPECT_TRUE(logWindow().isVisible());
  EXPECT_EQ(logWindow().windowTitle(), "Log");
  auto* text = logWindow().findChild<QPlainTextEdit*>("logText");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isVisible());
  EXPECT_EQ(text->toPlainText(), "GetVer OK\nKoniec");
  // Lines that come while it is shown are added at the end.
  logWindow().AppendLine("GetVer OK");
  // The repeated line is kept as a line of its own, and no line break follows the last one.
  EXPECT_EQ(text->toPlainText(), "GetVer OK\nKoniec\nGetVer OK");

  // The text keeps a 1-pixel strip at the bottom and a 2-pixel strip at the right.
  for (const QSize size : {QSize(400, 300), QSize(701, 222), QSize(120, 90)}) {
    logWindow().resize(size);
    QCoreApplication::processEvents();
    // Compared with the size the window really has, not with the one asked for, so the check also
    // holds if a size is not granted exactly.
    EXPECT_EQ(text->size(), QSize(logWindow().width() - 2, logWindow().height() - 1));
  }
  // Closing only hides; the lines stay.
  logWindow().close();
  EXPECT_FALSE(logWindow().isVisible());
  Button("logButton")->click();
  EXPECT_EQ(text->toPlainText(), "GetVer OK\nKoniec\nGetVer OK");
}

using FixedCells = GuiTest;

TEST_F(FixedCells, HeaderRowAndNrColumnStayInPlaceWhileTheRecordsScroll) {
  Start();
  Show(zev::MakeSampleLog(300, 150, 3));
  QTableView* table = Table();
  // A table narrower than its columns (the window keeps it wide enough; the view must
  // cope anyway) scrolls sideways too.
  table->resize(table->width() / 2, table->height());
  QCoreApplication::processEvents();
  // Row 299 and the last column, so that both scroll bars have to move.
  table->scrollTo(table->model()->index(299, 9));
  QCoreApplication::processEvents();
  // Without scrolling, row 0 and column 0 would be in the corner anyway and finding them there
  // would prove nothing.
  ASSERT_GT(table->verticalScrollBar()->value(), 0);
  ASSERT_GT(table->horizontalScrollBar()->value(), 0);

  // Whatever is drawn at the table's top-left corner, top edge and left edge.
  const QRect area = table->viewport()->geometry();
  struct Probe {
    QPoint at;
    int row;     // -1: a scrolled row
    int column;  // -1: a scrolled column
  };
  const Probe probes[] = {
      {area.topLeft() + QPoint(3, 3), 0, 0},
      {QPoint(area.right() - 3, area.top() + 3), 0, -1},
      {QPoint(area.left() + 3, area.bottom() - 3), -1, 0},
  };
  for (const Probe& p : probes) {
    QWidget* drawn = table->childAt(p.at);
    auto* view = qobject_cast<QTableView*>(drawn ? drawn->parentWidget() : nullptr);
    ASSERT_NE(view, nullptr);
    // The cell is asked of the view that draws the spot, in that view's own coordinates, so a view
    // scrolled out of step with the table is noticed.
    const QModelIndex index = view->indexAt(view->viewport()->mapFrom(table, p.at));
    ASSERT_TRUE(index.isValid());
    if (p.row >= 0) {
      EXPECT_EQ(index.row(), p.row);
    } else {
      // A loose limit: row 299 was just scrolled into view, so the rows at the bottom edge are
      // near it, however many fit on the screen.
      EXPECT_GT(index.row(), 250);
    }
    if (p.column >= 0) {
      EXPECT_EQ(index.column(), p.column);
    } else {
      EXPECT_EQ(index.column(), 9);
    }
  }
  // A row brought into view is not left under the header row.
  const QModelIndex target = table->model()->index(120, 3);
  // Coming from row 299, row 120 enters from above, the side where the header row covers the
  // records.
  table->scrollTo(target);
  EXPECT_GE(table->visualRect(target).top(), table->rowHeight(0));
}

TEST_F(FixedCells, TheKeyboardCursorStaysOffTheFixedRowAndColumn) {
  Start();
  Show(zev::MakeSampleLog(30, 30, 3));
  QTableView* table = Table();
  table->setFocus();
  table->setCurrentIndex(table->model()->index(2, 2));
  struct Step {
    Qt::Key key;
    int row;  // -1: below the first row
    int column;
  };
  // The steps build on each other, starting at row 2, column 2. Up and Left are each sent twice:
  // the first reaches row 1 or column 1, the second must stay there. Home and PageUp likewise stop
  // at 1, not at 0.
  const Step steps[] = {{Qt::Key_Up, 1, 2},   {Qt::Key_Up, 1, 2},         {Qt::Key_Left, 1, 1}, {Qt::Key_Left, 1, 1},
                        {Qt::Key_Home, 1, 1}, {Qt::Key_PageDown, -1, 1}, {Qt::Key_PageUp, 1, 1}};
  for (const Step& s : steps) {
    QTest::keyClick(table, s.key);
    if (s.row >= 0) {
      EXPECT_EQ(table->currentIndex().row(), s.row) << s.key;
    } else {
      EXPECT_GT(table->currentIndex().row(), 1) << s.key;
    }
    EXPECT_EQ(table->currentIndex().column(), s.column) << s.key;
  }
}

// The current cell is on screen, below the header row and right of "Nr".
void ExpectCurrentCellVisible(QTableView* table, const std::string& step) {
  const QModelIndex current = table->currentIndex();
  ASSERT_TRUE(current.isValid()) << step;
  const QRect cell = table->visualRect(current);
  // Only the centre has to be inside, so a cell partly cut off at the right or bottom passes. The
  // top and left checks below are strict, because the fixed cells are drawn over the viewport
  // there.
  EXPECT_TRUE(table->viewport()->rect().contains(cell.center()))
      << step << ": cell " << cell.x() << "," << cell.y() << " " << cell.width() << "x" << cell.height() << " in "
      << table->viewport()->width() << "x" << table->viewport()->height() << " row " << current.row() << " bar "
      << table->verticalScrollBar()->value() << "/" << table->verticalScrollBar()->maximum();
  EXPECT_GE(cell.top(), table->rowHeight(0)) << step;
  EXPECT_GE(cell.left(), table->columnWidth(0)) << step;
}

TEST_F(FixedCells, PagingThroughAFullLogKeepsTheCurrentRecordInView) {
  Start();
  Show(zev::MakeSampleLog(5000, 2345, 7));
  ASSERT_EQ(Rows(), 5001);
  QTableView* table = Table();
  table->setFocus();
  table->setCurrentIndex(table->model()->index(1, 2));
  // Whole rows that fit into the viewport, counting the one the header row covers: 700 pixels with
  // rows of 30 give 23.
  const int page = table->viewport()->height() / table->rowHeight(1);

  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int row;     // -1: not pinned
    int column;  // -1: not pinned
  };
  // Ctrl+End leads to the last record, row 5000, and PageUp goes back from there. End and Home
  // alone move within the row, to columns 9 and 1; Ctrl+Home and then Up show that row 1 is the
  // top.
  const Step steps[] = {
      {Qt::Key_PageDown, Qt::NoModifier, -1, 2}, {Qt::Key_PageDown, Qt::NoModifier, -1, 2},
      {Qt::Key_End, Qt::ControlModifier, 5000, -1}, {Qt::Key_PageUp, Qt::NoModifier, -1, -1},
      {Qt::Key_End, Qt::NoModifier, -1, 9},     {Qt::Key_Home, Qt::NoModifier, -1, 1},
      {Qt::Key_Home, Qt::ControlModifier, 1, 1}, {Qt::Key_Up, Qt::NoModifier, 1, 1},
      {Qt::Key_PageDown, Qt::NoModifier, -1, 1},
  };
  int previousRow = table->currentIndex().row();
  for (const Step& s : steps) {
    const std::string name = QKeySequence(s.key | s.modifiers).toString().toStdString();
    QTest::keyClick(table, s.key, s.modifiers);
    const QModelIndex current = table->currentIndex();
    if (s.row >= 0) {
      EXPECT_EQ(current.row(), s.row) << name;
    }
    if (s.column >= 0) {
      EXPECT_EQ(current.column(), s.column) << name;
    }
    if (s.key == Qt::Key_PageDown) {
      // Half a page is enough, since the header row and partly visible rows shorten the real step.
      // Each PageDown here starts far from the end; one near row 5000 would be stopped by the end
      // of the log and miss this limit.
      EXPECT_GE(current.row(), previousRow + page / 2) << name;
    }
    if (s.key == Qt::Key_PageUp) {
      EXPECT_LE(current.row(), previousRow - page / 2) << name;
    }
    ExpectCurrentCellVisible(table, name);
    previousRow = current.row();
  }
}

// An object whose handler fails, as a handler of the windows might.
class FailingHandler : public QObject {
 public:
  // Fails for this one event type only; others take the usual path through QObject.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("the handler failed");
    return QObject::event(e);
  }
};

TEST(GuardedApplicationTest, AnExceptionEscapingAHandlerIsShownAndTheProgramGoesOn) {
  // The cast is not checked: the test program must have created its application object as a
  // GuardedApplication.
  auto* app = static_cast<GuardedApplication*>(qApp);
  QStringList shown;
  // The sink refers to the local list, so it must be replaced before the test returns. An ASSERT
  // added in between could leave early and skip that.
  app->SetErrorSink([&](const QString& text) { shown << text; });
  FailingHandler handler;
  QEvent event(QEvent::User);
  // sendEvent delivers at once, so the text is in the list before the next line. The result is
  // false: the event counts as not handled.
  EXPECT_FALSE(QCoreApplication::sendEvent(&handler, &event));
  EXPECT_EQ(shown, QStringList{"the handler failed"});
  // The event loop still runs.
  bool later = false;
  QTimer::singleShot(0, [&] { later = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return later; }, 5000));
  // From here on an exception that escapes a handler fails the test running at that time.
  app->SetErrorSink([](const QString& text) { ADD_FAILURE() << "escaped exception: " << text.toStdString(); });
}

}  // namespace
