// The progress dialog and the filter dialog with the main window's ">>>".
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableView>
#include <QPushButton>
#include <QTest>

#include <algorithm>

#include "gui_fixture.h"
#include "log/sample_log.h"

namespace {

using ProgressDialogTest = GuiTest;

TEST_F(ProgressDialogTest, StaysOnTopModelessWithItsCancelInTheSessionsLanguage) {
  Start();
  ProgressDialog& p = progress();
  EXPECT_EQ(p.pos(), QPoint(0, 200));
  EXPECT_TRUE(p.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(p.isModal());
  // The button is looked up once and read again after the language switch, so the dialog has to
  // change the caption of this very widget, not put a new one in its place.
  auto* cancel = p.findChild<QPushButton*>("cancelButton");
  EXPECT_EQ(cancel->text(), "&Anuluj");
  // Typing "eng " on the port button switches the running session from Polish to English, without
  // a restart.
  Type(Button("openPortButton"), "eng ");
  EXPECT_EQ(cancel->text(), "&Cancel");
}

TEST_F(ProgressDialogTest, TheBarRunsFromEmptyToFullAndAnEmptyBarIsNeverABusyOne) {
  Start();
  ProgressDialog& p = progress();
  auto* bar = p.findChild<QProgressBar*>("progressBar");
  struct Step {
    std::uint32_t position, maximum;
    int value, top;
  };
  // QProgressBar turns into a busy indicator when minimum and maximum are both 0, so 0 of 0 must
  // become the range 0..1 at value 0. A position past the end is held at the maximum: 7 of 5 shows
  // 5. One bar goes through the steps in order, so the last one also shows that a full bar returns
  // to empty for a new range.
  const Step steps[] = {{0, 0, 0, 1}, {0, 5, 0, 5}, {3, 5, 3, 5}, {5, 5, 5, 5}, {7, 5, 5, 5}, {0, 556, 0, 556}};
  for (const Step& s : steps) {
    p.SetProgress(s.position, s.maximum);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), s.top) << s.position << "/" << s.maximum;
    EXPECT_EQ(bar->value(), s.value) << s.position << "/" << s.maximum;
  }
}

// Kinds along the newest-first order 6, 5, 4, 3, 2, 1 of the fixture ring:
// START ZEV, 200 (no name), DANE, PUSTY, AWARIA, DANE.
const std::vector<std::uint8_t> kKinds = {1, 68, 255, 1, 200, 65};

class FilterDialogTest : public GuiTest {
 protected:
  // Loads the six-record fixture and opens the dialog as the user does, by the main window's
  // button. A failed ASSERT leaves just this helper, not the test that called it.
  void Open(bool polish = true) {
    Start(polish);
    Show(*ImageWithKinds(kKinds));
    Button("filterButton")->click();
    ASSERT_TRUE(filter().isVisible());
  }
  // Finds a box by the text it shows, so the caption must be in the session's current language.
  // With no match the test is marked as failed and null comes back.
  QCheckBox* Box(const char* caption) {
    for (QCheckBox* box : filter().findChildren<QCheckBox*>()) {
      if (box->text() == QString::fromUtf8(caption)) return box;
    }
    ADD_FAILURE() << "no box " << caption;
    return nullptr;
  }
  // Works by object name, unlike Box(), so the same call finds the button before and after a
  // language switch.
  QPushButton* DialogButton(const char* name) {
    auto* b = filter().findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
  }
  // Sets the boxes directly, "Inne rodzaje" included, without going through the dialog's own
  // select buttons. Nothing is applied to the table until a button is pressed.
  void SetAll(bool checked) {
    for (QCheckBox* box : filter().findChildren<QCheckBox*>()) box->setChecked(checked);
  }
};

// The names are the captions in box order: entry i belongs to the box called "kindBox" plus i, and
// the thirteenth is the catch-all.
struct KindsCase {
  bool polish;
  std::vector<const char*> names;
};

class FilterKinds : public FilterDialogTest, public ::testing::WithParamInterface<KindsCase> {};

// Twelve named kinds checked, then "Inne rodzaje" unchecked: a filter shows what it
// always showed unless the user asks for more.
TEST_P(FilterKinds, TwelveCheckedKindsNamedAsTheTableNamesThemAndOtherKindsUnchecked) {
  Open(GetParam().polish);
  const QList<QCheckBox*> boxes = filter().findChildren<QCheckBox*>();
  // This has to stop the test when it fails, because the loop below counts on thirteen boxes and
  // thirteen names.
  ASSERT_EQ(boxes.size(), 13);
  for (int i = 0; i < 13; ++i) {
    auto* box = filter().findChild<QCheckBox*>(QStringLiteral("kindBox%1").arg(i));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QString::fromUtf8(GetParam().names[static_cast<std::size_t>(i)]));
    EXPECT_EQ(box->isChecked(), i < 12);
    // The boxes stand in one column, 20 pixels apart: box 0 at y = 10, box 12 at y = 250.
    EXPECT_EQ(box->pos(), QPoint(20, 10 + 20 * i));
    EXPECT_EQ(box->width(), 180);
    // The name fits its box.
    EXPECT_LE(box->sizeHint().width(), box->width()) << box->text().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, FilterKinds,
    ::testing::Values(KindsCase{true,
                                {"DANE", "Obwód rozwarty", "Wyłaczenie nadprądowe", "Przekroczenie Usz", "START ZEV",
                                 "Ładowanie przerwane", "Blokada pomiaru", "AWARIA", "Skasowanie blokady",
                                 "Połączenie z PC", "Zmiana nastaw", "Zmiana czasu", "Inne rodzaje"}},
                      KindsCase{false,
                                {"DATA", "Circuit open", "Overcurrent trip", "Usz Overvoltage", "ZEV starts",
                                 "Charging canceled", "Measurement lock", "FAILURE", "Unlock", "Transfer to PC",
                                 "Change Setting", "Change Time", "Other kinds"}}),
    [](const auto& info) { return std::string(info.param.polish ? "Polish" : "English"); });

TEST_F(FilterDialogTest, ButtonsSpeakTheSessionsLanguage) {
  Open();
  EXPECT_EQ(filter().windowTitle(), "Filtr");
  // The "&" marks the Alt key of a button, so the table fixes the keys as well as the words. The
  // Polish ones are Z, A, W, O and P; two buttons with the same key would compete for it.
  const std::pair<const char*, const char*> polish[] = {{"applyButton", "&Zastosuj"},
                                                        {"cancelButton", "&Anuluj"},
                                                        {"selectAllButton", "Zaznacz &wszystkie"},
                                                        {"selectNoneButton", "&Odznacz wszystkie"},
                                                        {"showAllButton", "&Pokaż wszystko"}};
  for (const auto& [name, text] : polish) EXPECT_EQ(DialogButton(name)->text(), QString::fromUtf8(text)) << name;
  // The captions below are read while the dialog is hidden, so the language switch must reach it
  // without its being opened again.
  filter().close();
  Type(Button("openPortButton"), "eng ");
  EXPECT_EQ(filter().windowTitle(), "Filter");
  // The English keys must differ among themselves too: A, C, S, N and H, where "Show all" is
  // reached by H because S belongs to "Select all".
  const std::pair<const char*, const char*> english[] = {{"applyButton", "&Apply"},
                                                         {"cancelButton", "&Cancel"},
                                                         {"selectAllButton", "&Select all"},
                                                         {"selectNoneButton", "Select &none"},
                                                         {"showAllButton", "S&how all"}};
  for (const auto& [name, text] : english) EXPECT_EQ(DialogButton(name)->text(), QString::fromUtf8(text)) << name;
}

// An empty string in either list stands for a row that the filter leaves blank; both lists
// describe the same six rows.
struct FilterCase {
  const char* name;
  std::vector<const char*> unchecked;
  QStringList nr;      // column 0 of rows 1..6
  QStringList status;  // column 1 of rows 1..6
};

// Unfiltered, the rows are numbered 0 to 5. "all kinds" leaves the boxes as they open, with "Inne
// rodzaje" unchecked, so 200 (row number 1) and PUSTY (3) drop out and 0, 2, 4, 5 move up. Without
// DANE, 2 and 5 go as well and 0, 4 remain.
const FilterCase kFilterCases[] = {
    {"all kinds", {}, {"0", "2", "4", "5", "", ""}, {"START ZEV", "DANE", "AWARIA", "DANE", "", ""}},
    {"DANE unchecked", {"DANE"}, {"0", "4", "", "", "", ""}, {"START ZEV", "AWARIA", "", "", "", ""}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FilterCase; failures then print the case's name.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterApply : public FilterDialogTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterApply, ApplyingShowsTheCheckedKindsOnlyAndClosesTheDialog) {
  const FilterCase& c = GetParam();
  Open();
  EXPECT_EQ(Column(0, 6), (QStringList{"0", "1", "2", "3", "4", "5"}));
  for (const char* caption : c.unchecked) Box(caption)->setChecked(false);
  DialogButton("applyButton")->click();
  EXPECT_FALSE(filter().isVisible());
  // The grid keeps its size under a filter: row 0 and six record rows, with the unused rows left
  // blank at the bottom.
  EXPECT_EQ(Rows(), 7);
  EXPECT_EQ(Column(0, 6), c.nr);
  EXPECT_EQ(Column(1, 6), c.status);
  // The remaining columns must be filled exactly where the number column is, which shows that
  // records move up whole and that no stale cell stays in a blanked row.
  for (int column = 2; column < 10; ++column) {
    for (int row = 1; row <= 6; ++row) {
      EXPECT_EQ(Cell(column, row).isEmpty(), c.nr[row - 1].isEmpty()) << column << "," << row;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, FilterApply, ::testing::ValuesIn(kFilterCases), [](const auto& info) {
  std::string n = info.param.name;
  // GoogleTest takes letters, digits and underscores in the name of a parameterized test, so "DANE
  // unchecked" has to become "DANE_unchecked".
  for (char& ch : n) {
    if (ch == ' ') ch = '_';
  }
  return n;
});

TEST_F(FilterDialogTest, NothingCheckedSaysSoAndTheDialogStaysForAnotherChoice) {
  Open();
  const QStringList before = Column(1, 6);
  DialogButton("selectNoneButton")->click();
  for (QCheckBox* box : filter().findChildren<QCheckBox*>()) EXPECT_FALSE(box->isChecked());
  // Applying an empty choice must give one message, recorded by the seam, and change nothing else:
  // the dialog stays open and the table keeps its rows.
  DialogButton("applyButton")->click();
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].text, "Nie zaznaczono żadnego rodzaju zdarzeń.");
  EXPECT_TRUE(filter().isVisible());
  EXPECT_EQ(Column(1, 6), before);
  DialogButton("selectAllButton")->click();
  for (QCheckBox* box : filter().findChildren<QCheckBox*>()) EXPECT_TRUE(box->isChecked());
}

TEST_F(FilterDialogTest, CancelEscapeAndCloseLeaveTheTableButKeepTheBoxes) {
  Open();
  const QStringList before = Column(1, 6);
  struct Ending {
    const char* name;
    std::function<void()> end;
  };
  const Ending endings[] = {{"Anuluj", [&] { DialogButton("cancelButton")->click(); }},
                            {"close box", [&] { filter().close(); }},
                            {"Escape", [&] { QTest::keyClick(&filter(), Qt::Key_Escape); }}};
  for (const Ending& e : endings) {
    // In the first round the dialog is already open from Open(), so this press must leave it open;
    // in later rounds it opens it again.
    Button("filterButton")->click();
    ASSERT_TRUE(filter().isVisible()) << e.name;
    // The box is flipped rather than set, so every round brings a new value: DANE goes to
    // unchecked, then checked, then unchecked. A dialog that merely kept an older state would
    // fail.
    Box("DANE")->setChecked(!Box("DANE")->isChecked());
    const bool checked = Box("DANE")->isChecked();
    e.end();
    EXPECT_FALSE(filter().isVisible()) << e.name;
    EXPECT_EQ(Column(1, 6), before) << e.name;
    // Reopened, the dialog shows the box as the user left it.
    Button("filterButton")->click();
    EXPECT_EQ(Box("DANE")->isChecked(), checked) << e.name;
    // Closes the reopened dialog so that the next way of ending starts from a closed one.
    DialogButton("cancelButton")->click();
  }
}

TEST_F(FilterDialogTest, ShowAllBringsBackEveryRecordKeepsTheBoxesAndTheExportWritesItAll) {
  Open();
  Box("DANE")->setChecked(false);
  DialogButton("applyButton")->click();
  EXPECT_EQ(Column(1, 6), (QStringList{"START ZEV", "AWARIA", "", "", "", ""}));

  Button("filterButton")->click();
  // This choice is not applied: "show all" is pressed instead. It must still be remembered, next
  // to the DANE choice that was applied before.
  Box("AWARIA")->setChecked(false);
  DialogButton("showAllButton")->click();
  EXPECT_FALSE(filter().isVisible());
  // Every record, PUSTY and the nameless kind included.
  EXPECT_EQ(Column(1, 6), (QStringList{"START ZEV", "200", "DANE", "PUSTY", "AWARIA", "DANE"}));
  // The session's filter is indexed in the order of the boxes, so AWARIA, the eighth caption, is
  // entry 7.
  EXPECT_FALSE(session().Filter()[0]);  // DANE
  EXPECT_FALSE(session().Filter()[7]);  // AWARIA
  Button("filterButton")->click();
  EXPECT_FALSE(Box("DANE")->isChecked());
  EXPECT_FALSE(Box("AWARIA")->isChecked());
  DialogButton("cancelButton")->click();

  // The answer has no extension, yet the file is read back as "all.csv": the export adds it.
  seam.saveAnswers.push_back(dir.filePath("all"));
  Button("exportCsvButton")->click();
  const std::string csv = ReadBytes(dir.filePath("all.csv"));
  // PUSTY belongs to "Inne rodzaje" and AWARIA is unchecked, so finding both shows that the export
  // follows the table on screen and not the boxes.
  EXPECT_NE(csv.find("PUSTY"), std::string::npos) << csv;
  EXPECT_NE(csv.find("AWARIA"), std::string::npos) << csv;
}

TEST_F(FilterDialogTest, TheMainWindowWorksWhileTheDialogIsOpen) {
  Open();
  // Checked on its own because click() calls the button directly and would get past a modal
  // dialog, which real mouse input would not.
  EXPECT_FALSE(filter().isModal());
  Button("logButton")->click();
  EXPECT_TRUE(logWindow().isVisible());
  EXPECT_TRUE(filter().isVisible());
}

}  // namespace

namespace {

// A filter over a long log: the matches stand at the top, the view goes there, the
// count and ">>>" say that a filter is on, and "Pokaż wszystko" ends it.
TEST_F(FilterDialogTest, AFilterScrollsToTheTopAndTheWindowSaysItIsOn) {
  Start();
  Show(zev::MakeSampleLog(4999, 4999));
  QTableView* table = Table();
  // The view is moved away from the top first; otherwise a scroll value of 0 after filtering would
  // prove nothing.
  table->scrollToBottom();
  ASSERT_GT(table->verticalScrollBar()->value(), 0);
  EXPECT_EQ(Label("recordCountLabel")->text(), "4999 z 4999 rekordów");
  EXPECT_FALSE(Button("filterButton")->property("filterActive").toBool());

  Button("filterButton")->click();
  SetAll(false);
  Box("AWARIA")->setChecked(true);
  DialogButton("applyButton")->click();
  EXPECT_FALSE(filter().isVisible());
  // The expected count is taken from the table itself, blank rows not counting, so the label is
  // held to what is really shown.
  const QStringList kinds = Column(1, 4999);
  const int matches = static_cast<int>(std::count(kinds.begin(), kinds.end(), QStringLiteral("AWARIA")));
  ASSERT_GT(matches, 0);
  EXPECT_EQ(Label("recordCountLabel")->text(), QStringLiteral("Filtr: %1 z 4999 rekordów").arg(matches));
  EXPECT_TRUE(Button("filterButton")->property("filterActive").toBool());
  EXPECT_TRUE(Button("filterButton")->font().bold());
  EXPECT_EQ(table->verticalScrollBar()->value(), 0);
  EXPECT_EQ(table->currentIndex().row(), 1);
  EXPECT_EQ(Cell(1, 1), "AWARIA");

  Button("filterButton")->click();
  DialogButton("showAllButton")->click();
  EXPECT_EQ(Label("recordCountLabel")->text(), "4999 z 4999 rekordów");
  EXPECT_FALSE(Button("filterButton")->property("filterActive").toBool());
  EXPECT_FALSE(Button("filterButton")->font().bold());
}

// "Inne rodzaje" reaches "PUSTY" and the codes without a name; "select all" checks it.
TEST_F(FilterDialogTest, OtherKindsShowPustyAndNamelessCodesAndSelectAllChecksThem) {
  Open();
  QCheckBox* other = Box("Inne rodzaje");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->isChecked());
  SetAll(false);
  other->setChecked(true);
  DialogButton("applyButton")->click();
  // Newest first: START ZEV, 200, DANE, PUSTY, AWARIA, DANE.
  EXPECT_EQ(Column(1, 6), (QStringList{"200", "PUSTY", "", "", "", ""}));
  Button("filterButton")->click();
  // Everything is cleared so that "select all" has to check each box itself, the thirteenth
  // included.
  SetAll(false);
  DialogButton("selectAllButton")->click();
  EXPECT_TRUE(other->isChecked());
  DialogButton("applyButton")->click();
  EXPECT_EQ(Column(1, 6), (QStringList{"START ZEV", "200", "DANE", "PUSTY", "AWARIA", "DANE"}));
  // Opening a file ends the filter; an open dialog shows the session's choice.
  Button("filterButton")->click();
  // This change is not applied, so the choice the session holds is still all kinds, from the apply
  // above, and that is what the box must return to.
  other->setChecked(false);
  Show(*ImageWithKinds(kKinds));
  EXPECT_TRUE(other->isChecked());
  EXPECT_FALSE(Button("filterButton")->property("filterActive").toBool());
}

// The log window: a tool window of the main window, Escape closes it, the keys scroll it.
TEST_F(FilterDialogTest, TheLogWindowStaysWithTheMainWindowAndAnswersTheKeyboard) {
  Start();
  EXPECT_EQ(logWindow().parentWidget(), &mainWindow());
  EXPECT_EQ(logWindow().windowType(), Qt::Tool);
  // Enough lines to overflow the window, as the scroll checks below need a range to move in.
  for (int i = 0; i < 400; ++i) logWindow().AppendLine(QStringLiteral("Page %1 OK").arg(i));
  Button("logButton")->click();
  ASSERT_TRUE(logWindow().isVisible());
  auto* text = logWindow().findChild<QPlainTextEdit*>("logText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(logWindow().focusWidget(), text);  // the keys go to the text once the window is active
  text->verticalScrollBar()->setValue(0);
  QTest::keyClick(text, Qt::Key_PageDown);
  EXPECT_GT(text->verticalScrollBar()->value(), 0);
  const int paged = text->verticalScrollBar()->value();
  QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
  EXPECT_GT(text->verticalScrollBar()->value(), paged);
  // The key is sent to the text, the widget with the focus, so the window must react to Escape
  // although its child receives it first.
  QTest::keyClick(text, Qt::Key_Escape);
  EXPECT_FALSE(logWindow().isVisible());
  EXPECT_TRUE(mainWindow().isVisible());
}

}  // namespace
