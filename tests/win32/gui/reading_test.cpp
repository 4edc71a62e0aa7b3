// Reading a log through the real windows: the filter bar's range and search drive the
// table and the count, a wrong date is refused with a box, "Przejdź do daty…" selects the
// newest record at or before the time asked, a value out of its limits is drawn
// highlighted with its exact value in the tool tip, the limits dialog changes the marks
// and keeps the limits for the next start, and the summary window shows the figures.
#include <windows.h>

#include <commctrl.h>

#include <fstream>

#include "files/log_file.h"
#include "gui_fixture.h"
#include "log/value_limits.h"
#include "ring_fixture.h"
#include "win32/look.h"
#include "win32/summary_window.h"
#include "win32/text_question_dialog.h"
#include "win32/wide_text.h"

namespace zev::win32::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using store::test_support::FakeRing;

// The log: 200 records written a minute apart, record n (0 the oldest) at 2026-01-01
// 16:40:01 + n minutes, so 16:40 .. 19:59 of one day; every third (n % 3 == 0) a
// "DANE", the others "START ZEV". Record 100 has month 13 (no date); record 50's +12V
// is 11,3 V (below the default 11,4), record 51's exactly 11,4 (on the limit): both
// cells read "11,0".
constexpr int kRecords = 200;
constexpr int kUndated = 100;
constexpr int kLowSupply = 50;
constexpr int kOnLimit = 51;
constexpr int kSupply12VColumn = 8;

// The table's item (0 the newest) of record n, with nothing filtered.
int ItemOf(int n) { return kRecords - 1 - n; }

class Reading : public GuiTest {
 protected:
  void SetUp() override {
    dir_ = MakeScratchFolder("zev-win32-reading");
    // The limits dialog keeps its choice in %LOCALAPPDATA%: the scratch folder's here.
    had_ = ::GetEnvironmentVariableW(L"LOCALAPPDATA", saved_, 32768);
    const fs::path local = dir_ / L"Local";
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
    _wputenv_s(L"LOCALAPPDATA", local.c_str());
    // A full ring: the table shows every slot, an empty one as an empty row.
    FakeRing ring(kRecords);
    ring.Write(kRecords);
    // Slot n + 1 holds record n (the ring starts at slot 1).
    ring.Slot(kUndated + 1).month = 13;
    ring.Slot(kLowSupply + 1).supply12V = 113;
    ring.Slot(kOnLimit + 1).supply12V = 114;
    log_ = dir_ / L"odczyt.zev";
    std::ofstream(log_, std::ios::binary) << EncodeLogFile(ring.Snapshot());
  }
  void TearDown() override {
    GuiTest::TearDown();
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", had_ > 0 ? saved_ : nullptr);
    _wputenv_s(L"LOCALAPPDATA", had_ > 0 ? saved_ : L"");
  }

  void StartWithLog(const SessionSettings& settings = Polish()) {
    Start(settings);
    OpenThroughDialog(log_);
    ASSERT_EQ(Rows(), kRecords);
  }

  // Put into a field (a typed ':' needs Shift, which the fixture's keys do not press),
  // then Enter.
  void Enter(int id, const std::string& text) {
    ::SetFocus(Item(id));
    ::SetWindowTextW(Item(id), Wide(text).c_str());
    Pump();
    PressKey(Item(id), VK_RETURN);
  }

  // The table shows the chosen records from its first row on, the rest of its rows blank.
  int ShownRows() {
    int shown = 0;
    while (shown < Rows() && !Cell(0, shown).empty()) ++shown;
    for (int item = shown; item < Rows(); ++item) EXPECT_EQ(Cell(0, item), "") << item;
    return shown;
  }

  int SelectedItem() { return ListView_GetNextItem(Table(), -1, LVNI_SELECTED); }

  // The colour drawn in the middle of a cell's right margin, where no text stands.
  COLORREF CellBackground(int item, int column) {
    ListView_EnsureVisible(Table(), item, FALSE);
    ::RedrawWindow(Table(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
    RECT cell{};
    ListView_GetSubItemRect(Table(), item, column, LVIR_BOUNDS, &cell);
    const HDC dc = ::GetDC(Table());
    const COLORREF colour = ::GetPixel(dc, cell.right - 3, (cell.top + cell.bottom) / 2);
    ::ReleaseDC(Table(), dc);
    return colour;
  }

  fs::path dir_;
  fs::path log_;
  wchar_t saved_[32768] = {};
  DWORD had_ = 0;
};

TEST_F(Reading, TheFilterBarDrivesTheTableAndTheCount) {
  StartWithLog();
  struct Case {
    const char* from;
    const char* to;
    const char* search;
    int rows;
    const char* count;  // the count as shown; "": no filter, the ring's count shows
  };
  // Counted here from the log's own rule, not from the program.
  const Case cases[] = {
      {"2026-01-01 19:00", "", "", 60, "Filtr: 60 z 200 rekordów (bez daty: 1)"},
      {"", "2026-01-01 16:59:30", "", 20, "Filtr: 20 z 200 rekordów (bez daty: 1)"},
      {"2026-01-01 17:00", "2026-01-01 17:58:30", "", 59, "Filtr: 59 z 200 rekordów (bez daty: 1)"},
      // A date alone spans its day; the undated record stays out of any range.
      {"2026-01-01", "2026-01-01", "", 199, "Filtr: 199 z 200 rekordów (bez daty: 1)"},
      {"2026-01-02", "", "", 0, "Filtr: 0 z 200 rekordów (bez daty: 1)"},
      // The search alone keeps the undated record: it is a "START ZEV".
      {"", "", "START", 133, "Filtr: 133 z 200 rekordów"},
      {"2026-01-01 17:00", "2026-01-01 17:58:30", "START", 39, "Filtr: 39 z 200 rekordów (bez daty: 1)"},
      {"", "", "", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " | " + c.to + " | " + c.search);
    Enter(IDC_RANGE_FROM, c.from);
    Enter(IDC_RANGE_TO, c.to);
    ::SetFocus(Item(IDC_SEARCH));
    ::SetWindowTextW(Item(IDC_SEARCH), L"");
    Pump();
    // The search applies as it is typed: no Enter.
    Type(Item(IDC_SEARCH), c.search);
    EXPECT_EQ(ShownRows(), c.rows);
    const std::string count = Text(Item(IDC_RECORD_COUNT));
    if (*c.count != '\0') {
      EXPECT_EQ(count, c.count);
    } else {
      EXPECT_EQ(count.rfind("Filtr", 0), std::string::npos) << count;
    }
    EXPECT_TRUE(seam.boxes.empty()) << seam.boxes.front().text;
  }
}

// "ENG" and a space typed anywhere else switch the window to English; typed as a search
// text they are searched for.
TEST_F(Reading, TypingIntoTheSearchIsNeverTheLanguageSwitch) {
  StartWithLog();
  ::SetFocus(Item(IDC_SEARCH));
  Pump();
  Type(Item(IDC_SEARCH), "eng ");
  EXPECT_FALSE(session().English());
  EXPECT_EQ(Text(Item(IDC_SEARCH)), "eng ");
  EXPECT_EQ(ShownRows(), 0);
  // The same keys on the table do switch.
  ::SetFocus(Table());
  Pump();
  Type(Table(), "eng ");
  EXPECT_TRUE(session().English());
}

TEST_F(Reading, AWrongDateIsRefusedAndTheTableStays) {
  StartWithLog();
  Enter(IDC_RANGE_FROM, "2026-01-01 19:00");
  ASSERT_EQ(ShownRows(), 60);
  Enter(IDC_RANGE_TO, "2026-02-30");
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "warn");
  EXPECT_NE(seam.boxes[0].text.find("„2026-02-30” nie jest datą"), std::string::npos) << seam.boxes[0].text;
  EXPECT_EQ(ShownRows(), 60);
  // The field says so until it is put right.
  EXPECT_TRUE(app().mainWindow().RangeEndInvalid(MainControl::RangeTo));
  EXPECT_FALSE(app().mainWindow().RangeEndInvalid(MainControl::RangeFrom));
  // Leaving the field with the same wrong text does not ask again.
  ::SetFocus(Item(IDC_SEARCH));
  Pump();
  EXPECT_EQ(seam.boxes.size(), 1u);
  Enter(IDC_RANGE_TO, "2026-01-01 19:30");
  EXPECT_FALSE(app().mainWindow().RangeEndInvalid(MainControl::RangeTo));
  // An end given to the minute takes that whole minute: 19:00:01 .. 19:30:01.
  EXPECT_EQ(ShownRows(), 31);
  EXPECT_EQ(seam.boxes.size(), 1u);
}

TEST_F(Reading, GoToDateSelectsTheNewestRecordAtOrBefore) {
  StartWithLog();
  seam.textAnswers.push_back(L"2026-01-01 18:00:30");
  Click(Item(IDC_GO_TO_DATE));
  ASSERT_EQ(seam.textQuestions.size(), 1u);
  EXPECT_EQ(seam.textQuestions[0].cue, L"RRRR-MM-DD gg:mm");
  // Offered: the current row's time, the newest record's after opening.
  EXPECT_EQ(seam.textQuestions[0].proposed, L"2026-01-01 19:59");
  EXPECT_EQ(SelectedItem(), ItemOf(80));  // 18:00:01
  EXPECT_TRUE(seam.boxes.empty());

  // Not a date: a box, and the selection stays.
  seam.textAnswers.push_back(L"jutro");
  Click(Item(IDC_GO_TO_DATE));
  EXPECT_EQ(seam.textQuestions.back().proposed, L"2026-01-01 18:00");
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_NE(seam.boxes[0].text.find("„jutro” nie jest datą"), std::string::npos) << seam.boxes[0].text;
  EXPECT_EQ(SelectedItem(), ItemOf(80));
  // Cancelled: nothing happens.
  Click(Item(IDC_GO_TO_DATE));
  EXPECT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(SelectedItem(), ItemOf(80));
}

TEST_F(Reading, TheQuestionDialogGivesTheTypedTextOrNothing) {
  Start();
  TextQuestion question{L"Przejdź do daty", L"Kiedy:", L"RRRR-MM-DD gg:mm", L"OK", L"Anuluj", L""};
  for (const bool ok : {true, false}) {
    question.proposed = L"2025-12-31 23:59";
    TextQuestionDialog dialog(question);
    dialog.Create(Main());
    Pump();
    EXPECT_EQ(::GetFocus(), dialog.Item(IDC_TEXT_QUESTION_EDIT));
    EXPECT_EQ(Text(dialog.Item(IDC_TEXT_QUESTION_EDIT)), "2025-12-31 23:59");
    // What is typed replaces the proposed text, which starts selected.
    Type(dialog.Item(IDC_TEXT_QUESTION_EDIT), "2026-01-01");
    Click(dialog.Item(ok ? IDOK : IDCANCEL));
    EXPECT_TRUE(dialog.Finished());
    EXPECT_EQ(dialog.Answer(), ok ? std::optional<std::wstring>(L"2026-01-01") : std::nullopt);
  }
}

TEST_F(Reading, AValueOutOfItsLimitsIsHighlightedWithItsExactValue) {
  StartWithLog();
  MainWindow& window = app().mainWindow();
  const COLORREF plain = CellBackground(ItemOf(kOnLimit), kSupply12VColumn);
  const COLORREF marked = CellBackground(ItemOf(kLowSupply), kSupply12VColumn);
  EXPECT_NE(marked, plain);
  EXPECT_EQ(marked, kMarkBackground);
  // The row's other cells are not marked.
  EXPECT_EQ(CellBackground(ItemOf(kLowSupply), 7), plain);
  EXPECT_EQ(window.CellToolTip(ItemOf(kLowSupply) + 1, kSupply12VColumn), "+12V[V] = 11,3 V; granice 11,4–12,6 V");
  EXPECT_EQ(window.CellToolTip(ItemOf(kOnLimit) + 1, kSupply12VColumn), "");
  // The cells read the same; the mark is never part of their text.
  EXPECT_EQ(Cell(kSupply12VColumn, ItemOf(kLowSupply)), "11,0");
  EXPECT_EQ(Cell(kSupply12VColumn, ItemOf(kOnLimit)), "11,0");
}

TEST_F(Reading, TheLimitsDialogChangesTheMarksAndKeepsThem) {
  StartWithLog();
  MainWindow& window = app().mainWindow();
  LimitsDialog& dialog = app().limitsDialog();
  Click(Item(IDC_LIMITS));
  ASSERT_TRUE(Visible(dialog.Handle()));
  // The fields as the limits are: +12V is the fourth value.
  const int low12 = IDC_LIMIT_LOW + 2 * 3;
  EXPECT_EQ(Text(dialog.Item(low12)), "11,4");
  EXPECT_EQ(Text(dialog.Item(low12 + 1)), "12,6");
  EXPECT_EQ(Text(dialog.Item(IDC_LIMIT_LOW)), "");  // Usz: no limit

  // Not a number: a box, the dialog stays, nothing changes.
  ::SetWindowTextW(dialog.Item(low12), L"11,x");
  Click(dialog.Item(IDOK));
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_NE(seam.boxes[0].text.find("„11,x” nie jest liczbą"), std::string::npos) << seam.boxes[0].text;
  EXPECT_TRUE(Visible(dialog.Handle()));
  EXPECT_NE(window.CellToolTip(ItemOf(kLowSupply) + 1, kSupply12VColumn), "");

  // 11,3 on the limit is within it; 11,5 marks the record that read 11,4.
  ::SetWindowTextW(dialog.Item(low12), L"11,5");
  Click(dialog.Item(IDOK));
  EXPECT_FALSE(Visible(dialog.Handle()));
  EXPECT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(window.CellToolTip(ItemOf(kOnLimit) + 1, kSupply12VColumn), "+12V[V] = 11,4 V; granice 11,5–12,6 V");
  const auto kept = ValueLimitsSetting();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->Of(MeasuredValue::Supply12V).low, 1150);
  EXPECT_EQ(SettingsFromEnvironment().limits, *kept);

  // "Domyślne" puts the defaults back into the fields.
  Click(Item(IDC_LIMITS));
  Click(dialog.Item(IDC_LIMITS_DEFAULTS));
  EXPECT_EQ(Text(dialog.Item(low12)), "11,4");
  Click(dialog.Item(IDOK));
  EXPECT_EQ(window.CellToolTip(ItemOf(kOnLimit) + 1, kSupply12VColumn), "");
  EXPECT_EQ(ValueLimitsSetting(), ValueLimits::Defaults());
}

TEST_F(Reading, LimitsKeptFromAnEarlierRunMarkTheTable) {
  ValueLimits limits = ValueLimits::Defaults();
  limits.Of(MeasuredValue::Supply12V).low = 1150;
  ASSERT_TRUE(SetValueLimitsSetting(limits));
  SessionSettings settings = Polish();
  settings.limits = SettingsFromEnvironment().limits;
  StartWithLog(settings);
  EXPECT_NE(app().mainWindow().CellToolTip(ItemOf(kOnLimit) + 1, kSupply12VColumn), "");
}

// The figure beside `label` in the summary's rows; "" when no row has that label.
std::string SummaryFigure(const SummaryWindow& window, const std::string& label) {
  for (const auto& row : window.Rows()) {
    if (row.size() >= 2 && row[0] == label) return row[1];
  }
  return {};
}

TEST_F(Reading, TheSummaryWindowShowsTheFiguresAndFollowsTheFilter) {
  StartWithLog();
  SummaryWindow& summary = app().summaryWindow();
  Click(Item(IDC_SUMMARY));
  ASSERT_TRUE(Visible(summary.Handle()));
  const HWND list = summary.Item(IDC_SUMMARY_TABLE);
  // The list shows the rows the window holds, cell for cell.
  ASSERT_EQ(ListView_GetItemCount(list), static_cast<int>(summary.Rows().size()));
  wchar_t first[256] = {};
  ListView_GetItemText(list, 0, 0, first, 256);
  EXPECT_EQ(Utf8(first), "Podsumowanie");
  // One record out of range (record 50's +12V), one undated (record 100).
  EXPECT_EQ(SummaryFigure(summary, "Rekordy poza granicami"), "1");
  EXPECT_EQ(SummaryFigure(summary, "Rekordy bez daty"), "1");
  EXPECT_EQ(SummaryFigure(summary, "Rekordy"), "200");

  // The range 19:00 on leaves record 50 out: the open window follows.
  Enter(IDC_RANGE_FROM, "2026-01-01 19:00");
  EXPECT_EQ(SummaryFigure(summary, "Rekordy"), "60 z 200");
  EXPECT_EQ(SummaryFigure(summary, "Rekordy poza granicami"), "0");
  // So do the limits: 12,1 V as the lower one puts every record's 12,0 V out of range.
  Click(Item(IDC_LIMITS));
  ::SetWindowTextW(app().limitsDialog().Item(IDC_LIMIT_LOW + 2 * 3), L"12,1");
  Click(app().limitsDialog().Item(IDOK));
  EXPECT_EQ(SummaryFigure(summary, "Rekordy poza granicami"), "60");

  // The close box hides it; hidden, it no longer follows.
  ::SendMessageW(summary.Handle(), WM_CLOSE, 0, 0);
  Pump();
  EXPECT_FALSE(Visible(summary.Handle()));
}

}  // namespace
}  // namespace zev::win32::test
