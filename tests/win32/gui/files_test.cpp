// A log file opened into the table, compared cell by cell with zevlog show --tsv of the
// same file; the CSV export compared byte by byte with zevlog export; the filter dialog.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "gui_fixture.h"
#include "win32/wide_text.h"

namespace zev::win32::test {
namespace {

// Drives the window through clicks, keys and typed words, then compares the table's text, the
// files written and the recorded message boxes with files from a prepared folder. The seam stands
// in for file dialogs and questions, so an answer must be queued before the click that asks for
// it. Files holds the paths and shared steps, and the parameterised classes built on it repeat one
// scenario in Polish and in English. The boxes ticked in the filter dialog, the session's kept
// choice and the rows on show are three separate states, and the filter tests pin down when one
// follows another.
class Files : public GuiTest {
 protected:
  void SetUp() override {
    logFile_ = EnvText("ZEV_TEST_LOG_FILE");
    expected_ = EnvText("ZEV_TEST_EXPECTED_DIR");
    // With either variable missing, GTEST_SKIP returns from SetUp and the test body does not run,
    // so no test works with an empty path.
    if (logFile_.empty() || expected_.empty()) {
      GTEST_SKIP() << "ZEV_TEST_LOG_FILE and ZEV_TEST_EXPECTED_DIR are not set";
    }
    scratch_ = MakeScratchFolder("zev2log-gui");
  }
  std::filesystem::path Expected(const char* name) const { return expected_ / name; }
  // The table, every cell, against zevlog's TSV of the same view.
  void ExpectTableIs(const char* tsvName) {
    const std::vector<std::string> expected = ReadLines(Expected(tsvName));
    // More than the header line is required, or an empty table could match an empty listing. A
    // fatal failure here leaves only this helper; the calling test runs on.
    ASSERT_GT(expected.size(), 1u) << tsvName;
    const std::vector<std::string> shown = TableAsTsv();
    // Equal sizes are what make shown[row] valid in the loop below.
    ASSERT_EQ(shown.size(), expected.size()) << tsvName;
    int differing = 0;
    // Row 0 is the header line. The loop ends after the tenth differing row, so one shifted record
    // does not flood the report.
    for (std::size_t row = 0; row < expected.size() && differing < 10; ++row) {
      if (shown[row] != expected[row]) {
        ++differing;
        ADD_FAILURE() << tsvName << " row " << row << "\n shown:    " << shown[row] << "\n expected: " << expected[row];
      }
    }
  }
  void ExportTo(const std::filesystem::path& target) {
    // Queued first because the click itself asks for the file name.
    seam.fileAnswers.push_back(target.wstring());
    Click(Item(IDC_EXPORT_CSV));
  }
  // Leaves the dialog open with exactly these kinds ticked and nothing applied; the caller chooses
  // how to close it.
  void CheckOnly(const std::vector<int>& kinds) {
    Click(Item(IDC_FILTER));
    ASSERT_TRUE(Visible(Filter()));
    // Clearing first drops ticks kept from an earlier use, so the result does not depend on what
    // the dialog showed when it opened.
    Click(::GetDlgItem(Filter(), IDC_SELECT_NONE));
    for (const int kind : kinds) {
      ::SendMessageW(::GetDlgItem(Filter(), IDC_KIND_BOX + kind), BM_SETCHECK, BST_CHECKED, 0);
    }
  }

  std::filesystem::path logFile_;
  std::filesystem::path expected_;
  std::filesystem::path scratch_;
};

// The dialog's boxes for kOnlyCodes (1, 65, 68): kinds 0, 4 and 7 of the twelve.
const std::vector<int> kOnlyBoxes = {0, 4, 7};

struct LanguageCase {
  // Used as the test's name suffix, so it must be unique in the table and hold only characters
  // gtest accepts there.
  const char* name;
  bool polish;
  const char* tsv;
  const char* csv;
  // The spaces around the word keep a letter inside another word from matching.
  const char* countWord;  // of "N z M rekordów" / "N of M records"
};

const LanguageCase kLanguageCases[] = {
    {"Polish", true, "show-pl.tsv", "export-pl.csv", " z "},
    {"English", false, "show-en.tsv", "export-en.csv", " of "},
};

class OpenedLog : public Files, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(OpenedLog, ShowsEveryCellAsZevlogShowsItAndExportsZevlogsBytes) {
  const LanguageCase& c = GetParam();
  SessionSettings settings = Polish();
  // Only the language differs between the two runs; the other settings stay as Polish() gives
  // them.
  settings.polish = c.polish;
  Start(settings);
  OpenThroughDialog(logFile_);
  EXPECT_TRUE(seam.boxes.empty());
  ExpectTableIs(c.tsv);
  EXPECT_NE(Text(Item(IDC_RECORD_COUNT)).find(c.countWord), std::string::npos);

  ExportTo(scratch_ / "exported");
  // The open log's name with ".csv" is proposed; ".csv" is added to a name without it.
  ASSERT_EQ(seam.proposedNames.size(), 2u);
  // Entry 0 came from the open dialog, entry 1 from the export. Only the file names are compared,
  // so the proposed folder is left open.
  EXPECT_EQ(std::filesystem::path(seam.proposedNames[1]).filename(),
            std::filesystem::path(logFile_).replace_extension(".csv").filename());
  EXPECT_EQ(ReadBytes(scratch_ / "exported.csv"), ReadBytes(Expected(c.csv)));
  // Replacing a file is asked for the name really written; "no" leaves it.
  seam.askAnswers.push_back(false);
  // Read before the second export, as the state that a refused replacement must leave behind.
  const std::string before = ReadBytes(scratch_ / "exported.csv");
  ExportTo(scratch_ / "exported");
  // Stops the test here if nothing was asked, since back() on an empty vector is undefined.
  ASSERT_FALSE(seam.boxes.empty());
  EXPECT_EQ(seam.boxes.back().kind, "ask");
  EXPECT_NE(seam.boxes.back().text.find("exported.csv"), std::string::npos) << seam.boxes.back().text;
  EXPECT_EQ(ReadBytes(scratch_ / "exported.csv"), before);
}

// The lambda turns the case's name into the last part of the test name, as in
// Languages/OpenedLog.<test>/Polish.
INSTANTIATE_TEST_SUITE_P(Languages, OpenedLog, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, TheSwitchToEnglishTranslatesTheHeadersAndTheCount) {
  Start();
  OpenThroughDialog(logFile_);
  const std::vector<std::string> english = ReadLines(Expected("show-en.tsv"));
  ::SetFocus(Table());
  // The typed word changes the language of the table already on show; the log is not opened again.
  Type(Table(), "eng ");
  // Only the header line is compared here, not the records.
  EXPECT_EQ(TableAsTsv().front(), english.front());
  EXPECT_NE(Text(Item(IDC_RECORD_COUNT)).find(" of "), std::string::npos);
}

TEST_F(Files, AFileThatIsNoLogIsRefusedAndTheTableStays) {
  Start();
  OpenThroughDialog(logFile_);
  const std::vector<std::string> before = TableAsTsv();
  // The stream below is a temporary that closes at the end of its statement, so the three bytes
  // are in the file before the window opens it.
  const std::filesystem::path notALog = scratch_ / "short.zev";
  { std::ofstream(notALog, std::ios::binary) << "ZEV"; }
  OpenThroughDialog(notALog);
  // Exactly one box also proves that the first, good open raised none.
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "warn");
  EXPECT_EQ(seam.boxes[0].title, "UWAGA");
  EXPECT_NE(seam.boxes[0].text.find("short.zev"), std::string::npos) << seam.boxes[0].text;
  EXPECT_EQ(TableAsTsv(), before);
}

TEST_F(Files, TheFilterShowsTheCheckedKindsAndShowAllBringsEveryRecordBack) {
  Start();
  OpenThroughDialog(logFile_);
  CheckOnly(kOnlyBoxes);
  Click(::GetDlgItem(Filter(), IDC_APPLY));
  EXPECT_FALSE(Visible(Filter()));
  ExpectTableIs("show-pl-only.tsv");
  ExportTo(scratch_ / "only.csv");
  // The export follows the view: with a filter on, it is compared with the filtered listing, not
  // the whole log.
  EXPECT_EQ(ReadBytes(scratch_ / "only.csv"), ReadBytes(Expected("export-pl-only.csv")));

  // The boxes come back as they were left, and "Pokaż wszystko" keeps them.
  Click(Item(IDC_FILTER));
  // Thirteen boxes, 0 to 12. Kind 4 is in kOnlyBoxes and must be ticked; kind 12 is not and must
  // be clear.
  for (int kind = 0; kind < 13; ++kind) {
    const bool checked = std::find(kOnlyBoxes.begin(), kOnlyBoxes.end(), kind) != kOnlyBoxes.end();
    EXPECT_EQ(::SendMessageW(::GetDlgItem(Filter(), IDC_KIND_BOX + kind), BM_GETCHECK, 0, 0),
              checked ? BST_CHECKED : BST_UNCHECKED)
        << kind;
  }
  Click(::GetDlgItem(Filter(), IDC_SHOW_ALL));
  EXPECT_FALSE(Visible(Filter()));
  ExpectTableIs("show-pl.tsv");
  // Kind 1 was never ticked, and it stays false in the session although the table now shows its
  // records again.
  EXPECT_EQ(session().Filter()[1], false);
  ExportTo(scratch_ / "all.csv");
  EXPECT_EQ(ReadBytes(scratch_ / "all.csv"), ReadBytes(Expected("export-pl.csv")));
}

TEST_F(Files, NothingCheckedIsSaidAndTheDialogStaysWhileEscapeLeavesTheTable) {
  Start();
  OpenThroughDialog(logFile_);
  Click(Item(IDC_FILTER));
  Click(::GetDlgItem(Filter(), IDC_SELECT_NONE));
  Click(::GetDlgItem(Filter(), IDC_APPLY));
  // An empty choice is answered with a message instead of an empty table, and the dialog stays
  // open for another try.
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "inform");
  EXPECT_EQ(seam.boxes[0].text, "Nie zaznaczono żadnego rodzaju zdarzeń.");
  EXPECT_TRUE(Visible(Filter()));
  ExpectTableIs("show-pl.tsv");

  // Escape closes without applying; the boxes are kept.
  Click(::GetDlgItem(Filter(), IDC_SELECT_ALL));
  ::SendMessageW(::GetDlgItem(Filter(), IDC_KIND_BOX + 2), BM_SETCHECK, BST_UNCHECKED, 0);
  ::SetFocus(::GetDlgItem(Filter(), IDC_KIND_BOX));
  PressKey(::GetDlgItem(Filter(), IDC_KIND_BOX), VK_ESCAPE);
  EXPECT_FALSE(Visible(Filter()));
  ExpectTableIs("show-pl.tsv");
  // Escape stored the ticks without filtering: box 2, cleared by hand, is false, while box 3 keeps
  // the true from "select all". The table above still shows every kind.
  EXPECT_FALSE(session().Filter()[2]);
  EXPECT_TRUE(session().Filter()[3]);

  // Enter on a box applies.
  CheckOnly(kOnlyBoxes);
  ::SetFocus(::GetDlgItem(Filter(), IDC_KIND_BOX));
  // CheckOnly opened the dialog again after Escape, so this key alone has to apply the new ticks
  // and close it.
  PressKey(::GetDlgItem(Filter(), IDC_KIND_BOX), VK_RETURN);
  EXPECT_FALSE(Visible(Filter()));
  ExpectTableIs("show-pl-only.tsv");
}

struct SavedCase {
  const char* name;
  bool polish;
  const char* saved;      // the status text's start
  const char* zevFilter;  // the save dialogs' file types
  const char* csvFilter;
};

const SavedCase kSavedCases[] = {
    {"Polish", true, "Zapisano: ", "Log ZEV (*.zev)|*.zev", "Pliki CSV (*.csv)|*.csv"},
    {"English", false, "Saved: ", "ZEV log (*.zev)|*.zev", "CSV files (*.csv)|*.csv"},
};

class SavedStatus : public Files, public ::testing::WithParamInterface<SavedCase> {
 protected:
  std::string Status() { return Text(Item(IDC_STATUS_BAR)); }
  // Takes the file name without its folder: a path ending in saved.zev gives "saved.zev – ZEV2
  // LOG".
  static std::string Titled(const std::filesystem::path& file) {
    return Utf8(file.filename().wstring()) + " – ZEV2 LOG";
  }
};

TEST_P(SavedStatus, TheStatusAreaSaysWhereASaveWentAndTheTitleNamesTheFile) {
  const SavedCase& c = GetParam();
  SessionSettings settings = Polish();
  settings.polish = c.polish;
  Start(settings);
  // Before a log is open the title carries no file name and the status is empty.
  EXPECT_EQ(Text(Main()), "ZEV2 LOG");
  EXPECT_EQ(Status(), "");
  OpenThroughDialog(logFile_);
  EXPECT_EQ(Text(Main()), Titled(logFile_));
  EXPECT_EQ(Status(), "");

  // Saved under another name: the status says where, the title follows the new file.
  seam.fileAnswers.push_back((scratch_ / "saved").wstring());
  Click(Item(IDC_SAVE));
  // The streamed text is evaluated only when the assertion fails, so front() is not called on an
  // empty vector.
  ASSERT_TRUE(seam.boxes.empty()) << seam.boxes.front().text;
  EXPECT_EQ(seam.fileFilters.back(), c.zevFilter);
  // The answer was "saved" without an extension; the save adds ".zev".
  const std::filesystem::path saved = scratch_ / "saved.zev";
  // Opening and saving with no change in between must give back the same bytes.
  EXPECT_EQ(ReadBytes(saved), ReadBytes(logFile_));
  EXPECT_EQ(Status(), c.saved + Utf8(saved.wstring()));
  EXPECT_EQ(Text(Main()), Titled(saved));

  // The export proposes the name of the log just saved; the title stays the log's.
  ExportTo(scratch_ / "exported");
  EXPECT_EQ(seam.fileFilters.back(), c.csvFilter);
  EXPECT_EQ(std::filesystem::path(seam.proposedNames.back()).filename(), L"saved.csv");
  // The status gives the full path, unlike the title, which holds just the file name.
  EXPECT_EQ(Status(), c.saved + Utf8((scratch_ / "exported.csv").wstring()));
  EXPECT_EQ(Text(Main()), Titled(saved));

  // A save that is cancelled says nothing new; an open clears the status.
  seam.fileAnswers.push_back(std::nullopt);
  Click(Item(IDC_SAVE));
  // Still the export's path: the cancelled save neither clears the status nor replaces it.
  EXPECT_EQ(Status(), c.saved + Utf8((scratch_ / "exported.csv").wstring()));
  OpenThroughDialog(logFile_);
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(Text(Main()), Titled(logFile_));
}

INSTANTIATE_TEST_SUITE_P(Languages, SavedStatus, ::testing::ValuesIn(kSavedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The button keeps its pressed look as a check state, which is what BM_GETCHECK reads.
bool FilterButtonPressed(HWND button) { return ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// A control that reports no font makes GetObjectW fail; the zeroed structure then has weight 0 and
// the answer is false.
bool FilterButtonBold(HWND button) {
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(button, WM_GETFONT, 0, 0)), sizeof(font), &font);
  return font.lfWeight >= FW_BOLD;
}

struct FilterMarkCase {
  const char* name;
  bool polish;
  const char* tsv;
  const char* filterCount;  // how the count begins while a filter is on
};

const FilterMarkCase kFilterMarkCases[] = {
    {"Polish", true, "show-pl.tsv", "Filtr: "},
    {"English", false, "show-en.tsv", "Filter: "},
};

class FilterMark : public Files, public ::testing::WithParamInterface<FilterMarkCase> {
 protected:
  // The table scrolled to its end, the last row current: where a user leaves it.
  void ScrollToTheEnd() {
    // Selection and focus are both moved to the last row, so that a later reset has to bring back
    // each of them.
    ListView_SetItemState(Table(), Rows() - 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(Table(), Rows() - 1, FALSE);
    // Lets pending messages run before the scroll position is read.
    Pump();
    // The log must be longer than one page. Otherwise the top row would be 0 already and the
    // checks after filtering would prove nothing about scrolling.
    ASSERT_GT(ListView_GetTopIndex(Table()), 0);
  }
  // Scroll position, selection and focus are separate list states, so each is checked for row 0.
  // The text passed in names the step in a failure.
  void ExpectAtTheNewest(const char* after) {
    EXPECT_EQ(ListView_GetTopIndex(Table()), 0) << after;
    EXPECT_EQ(ListView_GetNextItem(Table(), -1, LVNI_SELECTED), 0) << after;
    EXPECT_EQ(ListView_GetNextItem(Table(), -1, LVNI_FOCUSED), 0) << after;
  }
};

TEST_P(FilterMark, TheButtonShowsAFilterIsOnAndTheTableStartsAtTheNewestShownRecord) {
  const FilterMarkCase& c = GetParam();
  SessionSettings settings = Polish();
  settings.polish = c.polish;
  Start(settings);
  OpenThroughDialog(logFile_);
  // The unfiltered look is checked first, so the change after applying is known to come from the
  // filter.
  EXPECT_FALSE(FilterButtonPressed(Item(IDC_FILTER)));
  EXPECT_FALSE(FilterButtonBold(Item(IDC_FILTER)));
  ScrollToTheEnd();

  CheckOnly(kOnlyBoxes);
  Click(::GetDlgItem(Filter(), IDC_APPLY));
  EXPECT_TRUE(FilterButtonPressed(Item(IDC_FILTER)));
  EXPECT_TRUE(FilterButtonBold(Item(IDC_FILTER)));
  EXPECT_EQ(Text(Item(IDC_FILTER)), ">>>");
  // rfind with position 0 can match only at the start of the text, which makes this a "begins
  // with" test.
  EXPECT_EQ(Text(Item(IDC_RECORD_COUNT)).rfind(c.filterCount, 0), 0u) << Text(Item(IDC_RECORD_COUNT));
  ExpectAtTheNewest("filtering");

  // Pressed in, it still opens the dialog by Enter and by its key.
  ::SetFocus(Item(IDC_FILTER));
  PressKey(Item(IDC_FILTER), VK_RETURN);
  EXPECT_TRUE(Visible(Filter()));
  // Acts on the dialog that Enter has just opened.
  Click(::GetDlgItem(Filter(), IDC_SHOW_ALL));
  EXPECT_FALSE(FilterButtonPressed(Item(IDC_FILTER)));
  EXPECT_FALSE(FilterButtonBold(Item(IDC_FILTER)));
  EXPECT_EQ(Text(Item(IDC_RECORD_COUNT)).find(c.filterCount), std::string::npos) << Text(Item(IDC_RECORD_COUNT));
  ExpectTableIs(c.tsv);
  ExpectAtTheNewest("showing all");

  // Scrolled down again with no filter on, so opening the file is the only step that can bring the
  // table back to the top.
  ScrollToTheEnd();
  OpenThroughDialog(logFile_);
  ExpectAtTheNewest("opening a file");
}

INSTANTIATE_TEST_SUITE_P(Languages, FilterMark, ::testing::ValuesIn(kFilterMarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OtherKindsCase {
  const char* name;
  bool polish;
  const char* tsv;
  const char* box;
};

const OtherKindsCase kOtherKindsCases[] = {
    {"Polish", true, "show-pl.tsv", "Inne rodzaje"},
    {"English", false, "show-en.tsv", "Other kinds"},
};

class OtherKinds : public Files, public ::testing::WithParamInterface<OtherKindsCase> {};

TEST_P(OtherKinds, TheThirteenthBoxStartsUncheckedAndShowsTheRecordsNoOtherBoxCanSelect) {
  const OtherKindsCase& c = GetParam();
  SessionSettings settings = Polish();
  settings.polish = c.polish;
  Start(settings);
  OpenThroughDialog(logFile_);
  Click(Item(IDC_FILTER));
  // The box ids run on from IDC_KIND_BOX, so offset 12 is the thirteenth box.
  const HWND other = ::GetDlgItem(Filter(), IDC_KIND_BOX + 12);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Text(other), c.box);
  EXPECT_TRUE(Visible(other));
  EXPECT_EQ(::SendMessageW(other, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // "Select all" and "select none" must both reach this box too, though it starts clear.
  Click(::GetDlgItem(Filter(), IDC_SELECT_ALL));
  EXPECT_EQ(::SendMessageW(other, BM_GETCHECK, 0, 0), BST_CHECKED);
  Click(::GetDlgItem(Filter(), IDC_SELECT_NONE));
  EXPECT_EQ(::SendMessageW(other, BM_GETCHECK, 0, 0), BST_UNCHECKED);

  // Only the other kinds: the records whose kind has no box of its own ("PUSTY", codes
  // without a name), never a slot that holds no record.
  std::set<std::string> named;
  // The names come from the session in its current language, the same language as the listing they
  // are compared with.
  for (std::size_t i = 0; i < 12; ++i) named.insert(session().FilterKindName(i));
  std::vector<std::string> expected;
  const std::vector<std::string> all = ReadLines(Expected(c.tsv));
  // The header line is kept because TableAsTsv also begins with one.
  expected.push_back(all.front());
  for (std::size_t row = 1; row < all.size(); ++row) {
    const std::string status = SplitTabs(all[row])[1];
    // The second column holds the kind's name. A row with one of the twelve names is left out, a
    // row with "PUSTY" is kept, and an empty cell marks a slot without a record.
    if (!status.empty() && named.count(status) == 0) expected.push_back(all[row]);
  }
  // Without such a record in the log the comparison below would cover the header alone.
  ASSERT_GT(expected.size(), 1u) << "the log holds no record of another kind";
  ::SendMessageW(other, BM_SETCHECK, BST_CHECKED, 0);
  Click(::GetDlgItem(Filter(), IDC_APPLY));
  EXPECT_FALSE(Visible(Filter()));
  const std::vector<std::string> shown = TableAsTsv();
  // The view may pad the table with empty rows below the records.
  ASSERT_GE(shown.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + static_cast<long>(expected.size())), expected);
  // With 5 expected lines and 8 shown, rows 5, 6 and 7 must each have an empty kind.
  for (std::size_t row = expected.size(); row < shown.size(); ++row) EXPECT_EQ(SplitTabs(shown[row])[1], "") << row;
  EXPECT_TRUE(session().Filter()[12]);
}

INSTANTIATE_TEST_SUITE_P(Languages, OtherKinds, ::testing::ValuesIn(kOtherKindsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, ADialogLeftOpenShowsTheSessionsChoiceOnceAFileIsOpened) {
  Start();
  OpenThroughDialog(logFile_);
  CheckOnly(kOnlyBoxes);
  Click(::GetDlgItem(Filter(), IDC_APPLY));
  // The dialog opened again and ticked anew, then left open beside the main window.
  Click(Item(IDC_FILTER));
  // These ticks are neither applied nor closed with Escape, so they have not reached the session
  // when the file is opened.
  Click(::GetDlgItem(Filter(), IDC_SELECT_ALL));
  OpenThroughDialog(logFile_);
  ASSERT_TRUE(Visible(Filter()));
  // Opening a file shows every kind again, whatever choice the session keeps.
  ExpectTableIs("show-pl.tsv");
  const FilterChecks& kept = session().Filter();
  // First the boxes are compared with the session, then the session with the kinds applied
  // earlier; together they show that the loose ticks were dropped.
  for (int kind = 0; kind < 13; ++kind) {
    EXPECT_EQ(::SendMessageW(::GetDlgItem(Filter(), IDC_KIND_BOX + kind), BM_GETCHECK, 0, 0),
              kept[static_cast<std::size_t>(kind)] ? BST_CHECKED : BST_UNCHECKED)
        << kind;
  }
  // That choice is the one applied before, not the ticks left in the dialog.
  for (int kind = 0; kind < 12; ++kind) {
    // True is expected for 0, 4 and 7 alone, although "select all" had ticked every box.
    EXPECT_EQ(kept[static_cast<std::size_t>(kind)],
              std::find(kOnlyBoxes.begin(), kOnlyBoxes.end(), kind) != kOnlyBoxes.end())
        << kind;
  }
}

TEST_F(Files, TheFilterDialogSpeaksTheSessionsLanguageAndLeavesTheMainWindowUsable) {
  Start();
  // No log has been opened here; the dialog must work without one.
  Click(Item(IDC_FILTER));
  EXPECT_EQ(Text(Filter()), "Filtr");
  EXPECT_EQ(Text(::GetDlgItem(Filter(), IDC_KIND_BOX)), session().FilterKindName(0));
  EXPECT_EQ(Text(::GetDlgItem(Filter(), IDC_SHOW_ALL)), "&Pokaż wszystko");
  // The click must take effect while the filter dialog is open, which a modal dialog would
  // prevent.
  Click(Item(IDC_LOG));
  EXPECT_TRUE(Visible(LogWindowHandle()));
  EXPECT_TRUE(Visible(Filter()));
  // The language word is typed outside the table this time, and the open dialog must be translated
  // in place.
  Type(Item(IDC_LOG), "eng ");
  EXPECT_EQ(Text(Filter()), "Filter");
  // The name is asked for again, so it is now the English one.
  EXPECT_EQ(Text(::GetDlgItem(Filter(), IDC_KIND_BOX)), session().FilterKindName(0));
  // The ampersand marks the access key and is part of the caption, so the key moves from P to H
  // with the language.
  EXPECT_EQ(Text(::GetDlgItem(Filter(), IDC_SHOW_ALL)), "S&how all");
}

}  // namespace
}  // namespace zev::win32::test
