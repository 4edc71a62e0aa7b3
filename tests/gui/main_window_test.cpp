// The main window as it starts, its table's geometry, its resize rule, "Wyjście" and
// the hidden "Log" button.
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "gui_fixture.h"
#include "app/look.h"
#include "app/memo_log.h"
#include "log/event_table.h"
#include "log/sample_log.h"
#include "pty_pair.h"

namespace {

struct StartCase {
  const char* lang;
  std::vector<const char*> buttons;  // Button1, 2, 3, 4, 7, 8
  std::vector<const char*> groups;   // GroupBox1, 2, 3
  std::vector<const char*> headers;  // columns 0 .. 9 of row 0
};

const StartCase kStartCases[] = {
    {"pl_PL.UTF-8",
     {"Odbierz", "Otwórz", "Zamknij", "Wyjście", "Zapisz", "Otwórz"},
     {"Port", "ZEV", "Otwórz / Zapisz dane"},
     {"Nr", "Status", "Dzień", "Godz.", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"}},
    {"en_US.UTF-8",
     {"Get data", "Open", "Close", "Exit", "Save", "Open"},
     {"Port", "ZEV", "Open / Save Data"},
     {"No.", "State", "Day", "Hour", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"}},
    {"de_DE.UTF-8",
     {"Get data", "Open", "Close", "Exit", "Save", "Open"},
     {"Port", "ZEV", "Open / Save Data"},
     {"No.", "State", "Day", "Hour", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"}},
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.lang; }

class StartState : public GuiTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartState, CaptionsHeadersAndEnabledStatesFollowTheUserLanguage) {
  const StartCase& c = GetParam();
  SetLanguage(c.lang);
  TForm1& f = Start();

  const QPushButton* buttons[] = {f.Button1, f.Button2, f.Button3, f.Button4, f.Button7, f.Button8};
  for (std::size_t i = 0; i < std::size(buttons); ++i) {
    EXPECT_EQ(buttons[i]->text(), QString::fromUtf8(c.buttons[i])) << buttons[i]->objectName().toStdString();
  }
  const QGroupBox* groups[] = {f.GroupBox1, f.GroupBox2, f.GroupBox3};
  for (std::size_t i = 0; i < std::size(groups); ++i) EXPECT_EQ(groups[i]->title(), QString::fromUtf8(c.groups[i]));
  for (int column = 0; column < 10; ++column) EXPECT_EQ(Cell(column, 0), QString::fromUtf8(c.headers[column]));

  // Never translated.
  EXPECT_EQ(f.windowTitle(), "ZEV2 LOG");
  EXPECT_EQ(f.Button5->text(), ">>>");
  EXPECT_EQ(f.Button9->text(), "Export CSV");
  EXPECT_EQ(f.Label1->text(), "ZEV");

  EXPECT_FALSE(f.Button1->isEnabled());
  EXPECT_FALSE(f.ComboBox2->isEnabled());
  EXPECT_TRUE(f.ComboBox1->isEnabled());
  EXPECT_TRUE(f.Button2->isEnabled());
  EXPECT_TRUE(f.Button3->isEnabled());
  EXPECT_FALSE(f.Button6->isVisible());
  EXPECT_EQ(f.focusWidget(), f.Button2);

  EXPECT_EQ(Rows(), 100);
  EXPECT_EQ(Cell(0, 1), "");
  EXPECT_FALSE(progress().isVisible());
  EXPECT_FALSE(log().isVisible());
  EXPECT_FALSE(filter().isVisible());
}

INSTANTIATE_TEST_SUITE_P(Languages, StartState, ::testing::ValuesIn(kStartCases));

using MainWindow = GuiTest;

TEST_F(MainWindow, PortAndSpeedListsHoldTheirEntries) {
  TForm1& f = Start();
  ASSERT_EQ(f.ComboBox1->count(), 23);
  EXPECT_EQ(f.ComboBox1->itemText(0), "COM1");
  EXPECT_EQ(f.ComboBox1->itemText(9), "COM10");
  EXPECT_EQ(f.ComboBox1->itemText(19), "COM20");
  for (int i = 20; i < 23; ++i) EXPECT_EQ(f.ComboBox1->itemText(i), "");
  EXPECT_EQ(f.ComboBox1->currentText(), "COM1");
  EXPECT_TRUE(f.ComboBox1->isEditable());

  const QStringList speeds = {"4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
  ASSERT_EQ(f.ComboBox2->count(), speeds.size());
  for (int i = 0; i < speeds.size(); ++i) EXPECT_EQ(f.ComboBox2->itemText(i), speeds[i]);
  EXPECT_EQ(f.ComboBox2->currentText(), "9600");
}

TEST_F(MainWindow, TabWalksTheControlsInTheDesignedOrderSkippingDisabledAndHidden) {
  TForm1& f = Start();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.Button2->setFocus();
  // ComboBox2 and Button1 are disabled at start, Button6 is hidden.
  const QWidget* expected[] = {f.Button3, f.ComboBox1, f.Button4, f.Button5, f.StringGrid1,
                               f.Button8, f.Button7, f.Button9, f.Button2};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    // An editable combo box takes the focus through its line edit.
    if (focused && focused->parentWidget() == f.ComboBox1) focused = f.ComboBox1;
    EXPECT_EQ(focused, next) << (focused ? focused->objectName().toStdString() : "none") << " instead of "
                             << next->objectName().toStdString();
  }
}

TEST_F(MainWindow, ColumnsAreSizedFromTheirSamplesAndTheTableIsSixAndAHalfPercentWider) {
  TForm1& f = Start();
  const QFontMetrics metrics(f.StringGrid1->font());
  EXPECT_EQ(f.StringGrid1->font().family(), TableFamily());
  EXPECT_EQ(f.StringGrid1->font().pixelSize(), f.font().pixelSize());
  int sum = 0;
  for (int column = 0; column < 10; ++column) {
    const auto& sample = zev::kColumns[static_cast<std::size_t>(column)].widthSample;
    const int expected = metrics.horizontalAdvance(QString::fromUtf8(sample.data(), static_cast<qsizetype>(sample.size()))) + 5;
    EXPECT_EQ(f.StringGrid1->columnWidth(column), expected) << "column " << column;
    sum += expected;
  }
  EXPECT_EQ(f.StringGrid1->width(), sum + sum * 65 / 1000);
  // The header texts replace the samples but keep the widths.
  EXPECT_EQ(Cell(1, 0), "Status");
}

TEST_F(MainWindow, DesignedSizesScaleWithTheScreenDensity) {
  TForm1& f = Start();
  const DesignScale sc = DesignScale::ForScreen(120);
  EXPECT_EQ(f.StringGrid1->pos(), QPoint(sc(250), sc(61)));
  EXPECT_EQ(f.Button2->geometry(), sc.Rect(21, 37, 98, 27));
  EXPECT_EQ(f.Button4->geometry(), sc.Rect(73, 608, 98, 33));
  EXPECT_EQ(f.font().pixelSize(), sc(14));
  EXPECT_EQ(f.GroupBox1->font().pixelSize(), sc(15));
  EXPECT_TRUE(f.GroupBox1->font().bold());
  EXPECT_EQ(f.StringGrid1->verticalHeader()->defaultSectionSize(), sc(24));
  if (sc.ScreenDpi() == 96) {
    EXPECT_EQ(sc(1000), 800);  // a 96 dpi screen shows 0.8 of the design
  }
}

TEST_F(MainWindow, ResizingKeepsTheWidthAndLetsTheTableFollowTheHeight) {
  TForm1& f = Start();
  const int rule = f.StringGrid1->x() + f.StringGrid1->width() + 30;
  EXPECT_EQ(f.frameGeometry().width(), rule);

  struct Attempt { int widthChange; int height; };
  const Attempt attempts[] = {{+200, 600}, {-150, 420}, {0, 700}, {+1, 333}};
  for (const Attempt& a : attempts) {
    f.resize(f.width() + a.widthChange, a.height);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frameGeometry().width(), rule) << a.widthChange << " " << a.height;
    EXPECT_EQ(f.height(), a.height);
    EXPECT_EQ(f.StringGrid1->height(), a.height - f.StringGrid1->y() - 10) << a.height;
  }
}

TEST_F(MainWindow, ExitEndsTheProcessWithZeroAndClosesAnOpenPortFirst) {
  TForm1& f = Start();
  f.Button4->click();
  EXPECT_EQ(seam.exits, std::vector<int>{0});

  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  f.ComboBox1->setEditText(pty.slavePath());
  f.Button2->click();
  ASSERT_EQ(f.SerialPort.isOpen, 1) << seam.messages.join("|").toStdString();
  seam.exits.clear();
  int openAtExit = -1;
  seam.onExit = [&] { openAtExit = f.SerialPort.isOpen; };
  f.Button4->click();
  EXPECT_EQ(openAtExit, 0);
  EXPECT_EQ(seam.exits, std::vector<int>{0});
}

TEST_F(MainWindow, LogButtonShowsTheLogWindowWithLinesCollectedWhileHidden) {
  TForm1& f = Start();
  log().AppendLine("GetVer OK");
  log().AppendLine("Koniec");
  EXPECT_FALSE(log().isVisible());
  f.Button6->click();
  EXPECT_TRUE(log().isVisible());
  EXPECT_EQ(log().Lines(), (QStringList{"GetVer OK", "Koniec"}));
  EXPECT_EQ(log().windowTitle(), "Log");

  // The memo keeps a 1-pixel strip at the bottom and a 2-pixel strip at the right.
  for (const QSize size : {QSize(400, 300), QSize(701, 222), QSize(120, 90)}) {
    log().resize(size);
    QCoreApplication::processEvents();
    EXPECT_EQ(log().Memo1->size(), QSize(log().width() - 2, log().height() - 1));
  }
  // Closing only hides; the lines stay.
  log().close();
  EXPECT_FALSE(log().isVisible());
  EXPECT_EQ(log().Lines().size(), 2);
}

}  // namespace

namespace {

using FixedCells = GuiTest;

TEST_F(FixedCells, HeaderRowAndNrColumnStayInPlaceWhileTheRecordsScroll) {
  TForm1& f = Start();
  Show(zev::MakeSampleLog(300, 150, 3));
  QTableView* grid = f.StringGrid1;
  const int width1 = grid->columnWidth(1);
  // The user widens a column (the table allows it) until the columns scroll too.
  grid->setColumnWidth(5, 600);
  QCoreApplication::processEvents();  // the scroll ranges follow the new widths
  grid->scrollTo(grid->model()->index(299, 9));
  QCoreApplication::processEvents();
  ASSERT_GT(grid->verticalScrollBar()->value(), 0);
  ASSERT_GT(grid->horizontalScrollBar()->value(), 0);

  // Whatever is drawn at the table's top-left corner, top edge and left edge.
  const QRect area = grid->viewport()->geometry();
  const int rowHeight = grid->verticalHeader()->defaultSectionSize();
  struct Probe { QPoint at; int row; int column; };
  const Probe probes[] = {
      {area.topLeft() + QPoint(3, 3), 0, 0},
      {QPoint(area.right() - 3, area.top() + 3), 0, -1},       // header row, a scrolled column
      {QPoint(area.left() + 3, area.bottom() - 3), -1, 0},     // "Nr" column, a scrolled row
  };
  for (const Probe& p : probes) {
    QWidget* drawn = grid->childAt(p.at);
    auto* view = qobject_cast<QTableView*>(drawn ? drawn->parentWidget() : nullptr);
    ASSERT_NE(view, nullptr);
    const QModelIndex index = view->indexAt(view->viewport()->mapFrom(grid, p.at));
    ASSERT_TRUE(index.isValid());
    if (p.row >= 0) {
      EXPECT_EQ(index.row(), p.row);
    } else {
      EXPECT_GT(index.row(), 250);
    }
    if (p.column >= 0) {
      EXPECT_EQ(index.column(), p.column);
    } else {
      EXPECT_EQ(index.column(), 9);
    }
  }
  // A row brought into view is not left under the header row.
  const QModelIndex target = grid->model()->index(120, 3);
  grid->scrollTo(target);
  EXPECT_GE(grid->visualRect(target).top(), rowHeight);
  // Fills keep the column widths.
  f.FillEventTable(255);
  f.FillEventTable(1);
  EXPECT_EQ(grid->columnWidth(1), width1);
  EXPECT_EQ(grid->columnWidth(5), 600);
}

TEST_F(FixedCells, TheKeyboardCursorStaysOffTheFixedRowAndColumn) {
  TForm1& f = Start();
  Show(zev::MakeSampleLog(30, 30, 3));
  QTableView* grid = f.StringGrid1;
  grid->setFocus();
  grid->setCurrentIndex(grid->model()->index(2, 2));
  struct Step { Qt::Key key; int row; int column; };
  const Step steps[] = {{Qt::Key_Up, 1, 2}, {Qt::Key_Up, 1, 2}, {Qt::Key_Left, 1, 1}, {Qt::Key_Left, 1, 1},
                        {Qt::Key_Home, 1, 1}, {Qt::Key_PageDown, -1, 1}, {Qt::Key_PageUp, 1, 1}};
  for (const Step& s : steps) {
    QTest::keyClick(grid, s.key);
    if (s.row >= 0) {
      EXPECT_EQ(grid->currentIndex().row(), s.row) << s.key;
    } else {
      EXPECT_GT(grid->currentIndex().row(), 1) << s.key;
    }
    EXPECT_EQ(grid->currentIndex().column(), s.column) << s.key;
  }
}

}  // namespace
