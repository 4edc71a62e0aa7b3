// Reading a log in the window: the filter bar (range, search, a bad date), the count,
// "Przejdź do daty…", the summary window following the filters, the limits dialog and
// its setting, and the cells it marks.
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "app/cell_delegate.h"
#include "app/limits_dialog.h"
#include "app/summary_window.h"
#include "app/ui_seam.h"
#include "gui_fixture.h"
#include "log/value_limits.h"

namespace {

// Record i of the fixture is from 2016-12-i 16:16:42; row 1 is the newest.
constexpr int kRecords = 10;

class ReadingTest : public GuiTest {
 protected:
  void ShowTenDays() {
    Start();
    // Kinds: 3 (Obwód rozwarty) for the odd days, 4 (Wyłaczenie nadprądowe) for the even ones.
    std::vector<std::uint8_t> kinds;
    for (int i = 1; i <= kRecords; ++i) kinds.push_back(i % 2 == 1 ? 3 : 4);
    Show(*ImageWithKinds(kinds));
  }
  QLineEdit* Edit(const char* name) {
    auto* e = mainWindow().findChild<QLineEdit*>(QString::fromLatin1(name));
    EXPECT_NE(e, nullptr) << name;
    return e;
  }
  // Typed into a field, then Enter.
  void Enter(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // The days (the "Dzień" column) of the rows that show a record; the grid keeps its
  // height and leaves the rest empty.
  std::vector<std::string> Days() {
    std::vector<std::string> days;
    for (const QString& day : Column(2, Rows() - 1)) {
      if (!day.isEmpty()) days.push_back(day.toStdString());
    }
    return days;
  }
  static std::string Day(int day) {
    return QStringLiteral("2016-12-%1").arg(day, 2, 10, QLatin1Char('0')).toStdString();
  }
  static std::vector<std::string> DaysFromTo(int newest, int oldest) {
    std::vector<std::string> days;
    for (int d = newest; d >= oldest; --d) days.push_back(Day(d));
    return days;
  }
};

TEST_F(ReadingTest, TheFilterBarDrivesTheTableAndTheCount) {
  ShowTenDays();
  ASSERT_EQ(Days(), DaysFromTo(10, 1));
  EXPECT_EQ(Label("recordCountLabel")->text(), "10 z 10 rekordów");

  // Enter applies the start; leaving the field applies the end.
  Enter(Edit("rangeFromEdit"), "2016-12-03");
  EXPECT_EQ(Days(), DaysFromTo(10, 3));
  QLineEdit* to = Edit("rangeToEdit");
  to->setFocus();
  QTest::keyClicks(to, "2016-12-06 16:16");
  EXPECT_EQ(Days(), DaysFromTo(10, 3)) << "the end applies once it is entered";
  Table()->setFocus();
  EXPECT_EQ(Days(), DaysFromTo(6, 3));
  EXPECT_EQ(Label("recordCountLabel")->text(), "Filtr: 4 z 10 rekordów");

  // The search applies as it is typed, within the range.
  QLineEdit* search = Edit("searchEdit");
  search->setFocus();
  QTest::keyClicks(search, "2016-12-0");
  EXPECT_EQ(Days(), DaysFromTo(6, 3));
  QTest::keyClicks(search, "5");
  EXPECT_EQ(Days(), std::vector<std::string>{Day(5)});
  EXPECT_EQ(Label("recordCountLabel")->text(), "Filtr: 1 z 10 rekordów");
  // The kind's name as the cell shows it is searched too.
  search->clear();
  Type(search, QString::fromUtf8("NADPRĄDOWE"));
  EXPECT_EQ(Days(), (std::vector<std::string>{Day(6), Day(4)})) << "letter case ignored, the range still on";

  // Clearing a field opens that end at once.
  search->clear();
  Edit("rangeFromEdit")->clear();
  EXPECT_EQ(Days(), DaysFromTo(6, 1));
  to->clear();
  EXPECT_EQ(Days(), DaysFromTo(10, 1));
  EXPECT_EQ(Label("recordCountLabel")->text(), "10 z 10 rekordów");
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
}

TEST_F(ReadingTest, TypingEngIntoTheSearchIsASearchNotTheLanguageSwitch) {
  ShowTenDays();
  QLineEdit* search = Edit("searchEdit");
  search->setFocus();
  Type(search, "eng ");
  EXPECT_EQ(search->text(), "eng ");
  EXPECT_FALSE(session().English());
  EXPECT_TRUE(Days().empty()) << "nothing shown holds \"eng \"";
}

struct DateCase {
  const char* typed;
  bool valid;
  int newestShown;  // the range's end: the newest day the table still shows
};

const DateCase kEndCases[] = {
    {"2016-12-05", true, 5},            // a date alone: its whole day
    {"2016-12-05 16:16", true, 5},      // the minute's last second is in
    {"2016-12-05T16:16:41", true, 4},   // a second before the record
    {"2016-12-05 16:16:42", true, 5},   // the record's own second
    {"2016-02-30", false, 10},          // no such day
    {"2016-12-05 24:00", false, 10},    // no such hour
    {"05.12.2016", false, 10},          // not ISO
    {"jutro", false, 10},
};

class RangeEndTest : public ReadingTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(RangeEndTest, AnEndThatIsNotADateIsRefusedAndStaysMarked) {
  const DateCase& c = GetParam();
  ShowTenDays();
  QLineEdit* to = Edit("rangeToEdit");
  Enter(to, QString::fromUtf8(c.typed));
  EXPECT_EQ(to->property("invalidDate").toBool(), !c.valid);
  EXPECT_EQ(Days().front(), Day(c.newestShown));
  if (c.valid) {
    EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
    EXPECT_TRUE(to->styleSheet().isEmpty());
  } else {
    // The session's box says it, and the field keeps saying it until it is put right.
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].kind, "warn");
    EXPECT_TRUE(seam.boxes[0].text.contains(QString::fromUtf8(c.typed))) << seam.Shown();
    EXPECT_TRUE(to->toolTip().contains(QString::fromUtf8(c.typed))) << to->toolTip().toStdString();
    EXPECT_TRUE(to->toolTip().startsWith("Koniec zakresu")) << to->toolTip().toStdString();
    EXPECT_FALSE(to->styleSheet().isEmpty());
    EXPECT_EQ(Edit("rangeFromEdit")->property("invalidDate").toBool(), false);
    Enter(to, "2016-12-07");
    EXPECT_FALSE(to->property("invalidDate").toBool());
    EXPECT_EQ(Days().front(), Day(7));
    EXPECT_EQ(seam.boxes.size(), 1u) << "one box for one bad date";
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, RangeEndTest, ::testing::ValuesIn(kEndCases));

TEST_F(ReadingTest, GoToDateOffersTheCurrentRowsTimeAndSelectsTheNewestAtOrBefore) {
  ShowTenDays();
  Table()->setCurrentIndex(Table()->model()->index(3, 4));  // 2016-12-08
  seam.dateAnswers = {QStringLiteral("2016-12-05 12:00"), std::nullopt, QStringLiteral("2016-11-30"),
                      QStringLiteral("2016-12-31")};
  QAbstractButton* goTo = Button("goToDateButton");

  goTo->click();
  ASSERT_EQ(seam.dateCalls.size(), 1u);
  EXPECT_EQ(seam.dateCalls[0].proposed, "2016-12-08 16:16");
  EXPECT_EQ(seam.dateCalls[0].title, "Przejdź do daty");
  // Day 5's record is from 16:16, after noon: day 4's is the one.
  EXPECT_EQ(Table()->currentIndex().row(), 7);
  EXPECT_EQ(Cell(2, Table()->currentIndex().row()).toStdString(), Day(4));

  goTo->click();  // cancelled: nothing moves
  EXPECT_EQ(seam.dateCalls[1].proposed, "2016-12-04 16:16");
  EXPECT_EQ(Table()->currentIndex().row(), 7);
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();

  goTo->click();  // older than every record
  EXPECT_EQ(Table()->currentIndex().row(), 7);
  ASSERT_EQ(seam.boxes.size(), 1u);

  goTo->click();  // after the newest: the newest
  EXPECT_EQ(Table()->currentIndex().row(), 1);
}

TEST_F(ReadingTest, TheDateQuestionOffersTheTimeSelectedForTyping) {
  Start();
  const auto dialog = MakeDateTimeDialog(&mainWindow(), QStringLiteral("Przejdź do daty"),
                                         QStringLiteral("Data i godzina (RRRR-MM-DD gg:mm):"),
                                         QStringLiteral("2016-12-08 16:16"));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Przejdź do daty"));
  EXPECT_EQ(dialog->labelText(), QStringLiteral("Data i godzina (RRRR-MM-DD gg:mm):"));
  EXPECT_EQ(dialog->textValue(), QStringLiteral("2016-12-08 16:16"));
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  // Typing replaces the offer; Enter accepts what was typed.
  auto* line = dialog->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->selectedText(), QStringLiteral("2016-12-08 16:16"));
  QTest::keyClicks(line, "2016-12-01");
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->textValue(), QStringLiteral("2016-12-01"));
}

TEST_F(ReadingTest, TheSummaryWindowFollowsTheFiltersAndTheLanguage) {
  ShowTenDays();
  Button("summaryButton")->click();
  SummaryWindow* summary = mainWindow().summaryWindow();
  ASSERT_NE(summary, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(summary));
  EXPECT_EQ(summary->windowTitle(), QString::fromUtf8("Podsumowanie – ZEV2 LOG"));
  auto* kinds = summary->findChild<QTableWidget*>("kindsTable");
  ASSERT_NE(kinds, nullptr);
  // Two kinds, five records each, each table with its header.
  ASSERT_EQ(kinds->rowCount(), 2);
  EXPECT_FALSE(kinds->horizontalHeaderItem(0)->text().isEmpty());
  QStringList counts;
  for (int r = 0; r < kinds->rowCount(); ++r) counts << kinds->item(r, 1)->text();
  EXPECT_EQ(counts, (QStringList{"5", "5"}));

  // A search for one kind's name leaves one row of five, and a range narrows it further.
  QLineEdit* search = mainWindow().findChild<QLineEdit*>("searchEdit");
  search->setFocus();
  Type(search, QString::fromUtf8("nadprądowe"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return kinds->rowCount() == 1; }));
  EXPECT_EQ(kinds->item(0, 1)->text(), "5");
  Enter(mainWindow().findChild<QLineEdit*>("rangeFromEdit"), "2016-12-07");
  EXPECT_TRUE(QTest::qWaitFor([&] { return kinds->item(0, 1)->text() == "2"; }));

  // English after the switch, typed on the main window.
  mainWindow().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow()));
  Table()->setFocus();
  Type(Table(), "ENG ");
  ASSERT_TRUE(session().English());
  EXPECT_EQ(summary->windowTitle(), QString::fromUtf8("Summary – ZEV2 LOG"));
  EXPECT_TRUE(summary->titles()[1]->text() == "Event kinds") << summary->titles()[1]->text().toStdString();

  summary->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(summary));
  QTest::keyClick(summary, Qt::Key_Escape);
  EXPECT_FALSE(summary->isVisible());
}

// The +12V column's cell of table row `row`.
QModelIndex Supply12V(QTableView* table, int row) { return table->model()->index(row, 8); }

TEST_F(ReadingTest, AValueJustUnderItsLimitIsMarkedInColourAndShapeItsTextUnchanged) {
  Start();
  auto image = ImageWithKinds({3, 3, 3});
  image->memory[1].supply12V = 113;  // row 3: under 11,4 V
  image->memory[2].supply12V = 114;  // row 2: the limit itself
  image->memory[3].supply12V = 127;  // row 1: over 12,6 V
  Show(*image);
  QTableView* table = Table();
  EXPECT_TRUE(Supply12V(table, 3).data(kOutOfRangeRole).toBool());
  EXPECT_FALSE(Supply12V(table, 2).data(kOutOfRangeRole).toBool());
  EXPECT_TRUE(Supply12V(table, 1).data(kOutOfRangeRole).toBool());
  EXPECT_FALSE(table->model()->index(3, 7).data(kOutOfRangeRole).toBool()) << "+5V is within its limits";
  // The text is the cell's as ever (both read "11,0"); the tool tip names the exact
  // value and the limits.
  EXPECT_EQ(Supply12V(table, 3).data().toString(), "11,0");
  EXPECT_EQ(Supply12V(table, 2).data().toString(), "11,0");
  EXPECT_EQ(Supply12V(table, 3).data(Qt::ToolTipRole).toString(),
            QString::fromUtf8("+12V[V] = 11,3 V; granice 11,4–12,6 V"));
  EXPECT_FALSE(Supply12V(table, 2).data(Qt::ToolTipRole).isValid());

  // Drawn: the marked cell's corner carries the triangle, the unmarked one's does not;
  // its background differs from the plain cell's as well.
  table->clearSelection();
  table->setCurrentIndex(table->model()->index(1, 1));
  const QImage shot = table->viewport()->grab().toImage();
  const QRect marked = table->visualRect(Supply12V(table, 3));
  const QRect plain = table->visualRect(Supply12V(table, 2));
  const QColor corner = shot.pixelColor(marked.right() - 1, marked.top() + 1);
  EXPECT_GT(corner.red(), 150);
  EXPECT_LT(corner.green(), 40);
  EXPECT_NE(shot.pixelColor(plain.right() - 1, plain.top() + 1), corner);
  EXPECT_EQ(shot.pixelColor(marked.left() + 1, marked.bottom() - 1), kOutOfRangeColour);
  EXPECT_NE(shot.pixelColor(plain.left() + 1, plain.bottom() - 1), kOutOfRangeColour);
}

class LimitsTest : public ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    QSettings(QStringLiteral("zev2log"), QStringLiteral("zev2log")).remove(QStringLiteral("limits"));
  }
  void TearDown() override {
    QSettings(QStringLiteral("zev2log"), QStringLiteral("zev2log")).remove(QStringLiteral("limits"));
    ReadingTest::TearDown();
  }
  LimitsDialog* OpenLimits() {
    Button("limitsButton")->click();
    LimitsDialog* dialog = mainWindow().limitsDialog();
    EXPECT_NE(dialog, nullptr);
    if (dialog != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    return dialog;
  }
  QAbstractButton* DialogButton(LimitsDialog* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  }
};

TEST_F(LimitsTest, NewLimitsMarkOtherCellsAndAreKeptForTheNextStart) {
  ShowTenDays();  // every +12V value is 12,1 V
  EXPECT_FALSE(Supply12V(Table(), 1).data(kOutOfRangeRole).toBool());
  LimitsDialog* dialog = OpenLimits();
  ASSERT_NE(dialog, nullptr);
  using V = zev::MeasuredValue;
  // The defaults, with the table's decimal separator; Usz and R open.
  EXPECT_EQ(dialog->lowEdit(V::Supply5V)->text(), "4,75");
  EXPECT_EQ(dialog->highEdit(V::Supply5V)->text(), "5,25");
  EXPECT_EQ(dialog->lowEdit(V::Supply12V)->text(), "11,4");
  EXPECT_EQ(dialog->highEdit(V::SupplyD12V)->text(), "12,6");
  EXPECT_EQ(dialog->lowEdit(V::Usz)->text(), "");
  EXPECT_EQ(dialog->highEdit(V::Resistance)->text(), "");

  dialog->lowEdit(V::Supply12V)->setText("12,2");
  dialog->highEdit(V::Resistance)->setText("5.5");  // a point is read as well
  DialogButton(dialog, "limitsOkButton")->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
  const zev::ValueLimits& limits = session().Records().Limits();
  EXPECT_EQ(limits.Of(V::Supply12V).low, 1220);
  EXPECT_EQ(limits.Of(V::Supply12V).high, 1260);
  EXPECT_EQ(limits.Of(V::Resistance).high, 550);
  EXPECT_FALSE(limits.Of(V::Resistance).low.has_value());
  for (int row = 1; row <= kRecords; ++row) EXPECT_TRUE(Supply12V(Table(), row).data(kOutOfRangeRole).toBool()) << row;
  // R is 1,3 .. 10,3 Ohm (record i: i*10+3 tenths): over 5,5 from record 6 on, rows 1 .. 5.
  for (int row = 1; row <= kRecords; ++row) {
    EXPECT_EQ(Table()->model()->index(row, 5).data(kOutOfRangeRole).toBool(), row <= 5) << row;
  }

  // Kept per user, and what the next start reads.
  EXPECT_EQ(LimitsSettingOrDefaults(), limits);
  EXPECT_EQ(SettingsFromEnvironment().limits, limits);
  // The dialog opens on the limits in force; "Domyślne" puts the defaults back.
  dialog = OpenLimits();
  EXPECT_EQ(dialog->lowEdit(V::Supply12V)->text(), "12,2");
  DialogButton(dialog, "defaultLimitsButton")->click();
  EXPECT_EQ(dialog->lowEdit(V::Supply12V)->text(), "11,4");
  EXPECT_EQ(dialog->highEdit(V::Resistance)->text(), "");
  DialogButton(dialog, "limitsOkButton")->click();
  EXPECT_EQ(session().Records().Limits(), zev::ValueLimits::Defaults());
  EXPECT_EQ(LimitsSettingOrDefaults(), zev::ValueLimits::Defaults());
  EXPECT_FALSE(Supply12V(Table(), 1).data(kOutOfRangeRole).toBool());
}

struct BadLimitCase {
  const char* low;
  const char* high;
  const char* message;  // a part of the box's text
};

const BadLimitCase kBadLimits[] = {
    {"abc", "12,6", "„abc” nie jest liczbą"},
    {"11,4", "12,65 V", "„12,65 V” nie jest liczbą"},
    {"11,456", "", "„11,456” nie jest liczbą"},
    {"12,7", "12,6", "dolna granica jest większa niż górna"},
};

class BadLimitTest : public LimitsTest, public ::testing::WithParamInterface<BadLimitCase> {};

TEST_P(BadLimitTest, IsRefusedWithAMessageAndChangesNothing) {
  const BadLimitCase& c = GetParam();
  ShowTenDays();
  LimitsDialog* dialog = OpenLimits();
  ASSERT_NE(dialog, nullptr);
  dialog->lowEdit(zev::MeasuredValue::Supply12V)->setText(QString::fromUtf8(c.low));
  dialog->highEdit(zev::MeasuredValue::Supply12V)->setText(QString::fromUtf8(c.high));
  DialogButton(dialog, "limitsOkButton")->click();
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_TRUE(seam.boxes[0].text.contains(QString::fromUtf8(c.message))) << seam.Shown();
  EXPECT_TRUE(seam.boxes[0].text.startsWith("+12V[V]")) << seam.Shown();
  EXPECT_TRUE(dialog->isVisible()) << "the dialog stays for the field to be put right";
  EXPECT_EQ(session().Records().Limits(), zev::ValueLimits::Defaults());
  EXPECT_EQ(LimitsSettingOrDefaults(), zev::ValueLimits::Defaults());
  EXPECT_FALSE(QSettings(QStringLiteral("zev2log"), QStringLiteral("zev2log")).contains("limits/values"));
}

INSTANTIATE_TEST_SUITE_P(Fields, BadLimitTest, ::testing::ValuesIn(kBadLimits));

}  // namespace
