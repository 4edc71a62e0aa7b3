// Stories about what the log on screen is: the question before a downloaded log is
// replaced, the device caption and title that describe it, and the filter's count,
// scroll and "Inne rodzaje".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "files/log_file.h"
#include "log/event_table.h"
#include "log/sample_log.h"
#include "session/progress_text.h"
#include "session_fixture.h"

namespace zev::test {
namespace {

using sim::Command;
using sim::FaultKind;
using testing::HasSubstr;

constexpr const char* kSaveQuestion = "ZEV2 LOG: Zapisać odczytany log? [Zapisz|Nie zapisuj|Anuluj]";

std::size_t DownloadLines(const std::vector<std::string>& log) {
  return static_cast<std::size_t>(std::count_if(
      log.begin(), log.end(), [](const std::string& line) { return line.rfind("—— Odbieranie danych: ", 0) == 0; }));
}

// How the downloaded log is about to be replaced, and what the user answers.
enum class Replacement { Download, Open };
enum class Answer { None, SaveDone, SaveFails, SaveDialogCancelled, Discard, Cancel };

struct ReplaceCase {
  const char* name;
  Replacement by;
  std::uint32_t downloadedRecords;  // what the first download left on screen
  Answer answer;
  bool asked;
  bool replaced;
};

class ReplaceUnsaved : public SessionTest, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceUnsaved, AsksBeforeADownloadedLogIsLostAndReplacesOnlyWhenAllowed) {
  const ReplaceCase& c = GetParam();
  StartSession();
  StartDevice(MakeSampleLog(c.downloadedRecords, c.downloadedRecords));
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);
  const LogImage downloaded = session->Image();

  const std::filesystem::path other = dir / "other.zev";
  ASSERT_EQ(WriteLogFile(other, MakeSampleLog(10, 4, 7)), Text());
  switch (c.answer) {
    case Answer::None: break;
    case Answer::SaveDone:
      view.saveChoices.push_back(SaveChoice::Save);
      view.answers.push_back(dir / "kept");
      break;
    case Answer::SaveFails:
      view.saveChoices.push_back(SaveChoice::Save);
      view.answers.push_back(dir / "no-such-folder" / "kept");
      break;
    case Answer::SaveDialogCancelled:
      view.saveChoices.push_back(SaveChoice::Save);
      view.answers.push_back(std::nullopt);
      break;
    case Answer::Discard: view.saveChoices.push_back(SaveChoice::Discard); break;
    case Answer::Cancel: view.saveChoices.push_back(SaveChoice::Cancel); break;
  }
  if (c.by == Replacement::Open) {
    view.answers.push_front(other);  // the open dialog is asked first
    session->OpenFile();
  } else {
    session->Download();
    ASSERT_TRUE(RunUntilIdle());
  }

  if (c.asked) {
    EXPECT_EQ(view.asked, std::vector<std::string>{kSaveQuestion});
  } else {
    EXPECT_TRUE(view.asked.empty()) << testing::PrintToString(view.asked);
  }
  EXPECT_TRUE(view.saveChoices.empty()) << "an answer was left unasked";
  const bool saved = std::filesystem::exists(dir / "kept.zev");
  EXPECT_EQ(saved, c.answer == Answer::SaveDone);
  if (saved) {
    LogImage kept{};
    ASSERT_EQ(ReadLogFile(dir / "kept.zev", kept), Text());
    EXPECT_TRUE(kept == downloaded);
  }
  if (c.answer == Answer::SaveFails) {
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_THAT(view.boxes[0], HasSubstr("no-such-folder"));
  }
  if (c.by == Replacement::Open) {
    EXPECT_EQ(session->Image().header.recordCount == 10, c.replaced);
    if (!c.replaced) {
      EXPECT_TRUE(session->Image() == downloaded);
    }
  } else {
    EXPECT_EQ(DownloadLines(view.log), c.replaced ? 2u : 1u);
    if (!c.replaced) {
      EXPECT_TRUE(session->Image() == downloaded);
    }
  }
  // Once replaced by an open, nothing is left to lose: quitting asks nothing.
  if (c.by == Replacement::Open && c.replaced) {
    view.asked.clear();
    EXPECT_TRUE(session->CloseWindow());
    EXPECT_TRUE(view.asked.empty()) << testing::PrintToString(view.asked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stories, ReplaceUnsaved,
    testing::Values(ReplaceCase{"DownloadOverUnsavedDiscarded", Replacement::Download, 20, Answer::Discard, true, true},
                    ReplaceCase{"DownloadOverUnsavedSaved", Replacement::Download, 20, Answer::SaveDone, true, true},
                    ReplaceCase{"DownloadOverUnsavedCancelled", Replacement::Download, 20, Answer::Cancel, true, false},
                    ReplaceCase{"DownloadSaveFails", Replacement::Download, 20, Answer::SaveFails, true, false},
                    ReplaceCase{"OpenOverUnsavedDiscarded", Replacement::Open, 20, Answer::Discard, true, true},
                    ReplaceCase{"OpenOverUnsavedSaved", Replacement::Open, 20, Answer::SaveDone, true, true},
                    ReplaceCase{"OpenOverUnsavedCancelled", Replacement::Open, 20, Answer::Cancel, true, false},
                    ReplaceCase{"OpenSaveFails", Replacement::Open, 20, Answer::SaveFails, true, false},
                    ReplaceCase{"OpenSaveDialogCancelled", Replacement::Open, 20, Answer::SaveDialogCancelled, true,
                                false},
                    ReplaceCase{"DownloadOverNoRecords", Replacement::Download, 0, Answer::None, false, true},
                    ReplaceCase{"OpenOverNoRecords", Replacement::Open, 0, Answer::None, false, true}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ASavedOrOpenedLogIsNeverAskedAboutAndARefusedFileAsksNothing) {
  StartSession();
  StartDevice(MakeSampleLog(12, 12));
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  // A refused file replaces nothing: no question about the log it would not replace.
  std::ofstream(dir / "junk.zev") << "junk";
  view.answers.push_back(dir / "junk.zev");
  session->OpenFile();
  EXPECT_TRUE(view.asked.empty()) << testing::PrintToString(view.asked);
  ASSERT_EQ(view.boxes.size(), 1u);

  view.answers.push_back(dir / "first");
  ASSERT_TRUE(session->Save());
  EXPECT_EQ(view.status, "Zapisano: " + (dir / "first.zev").string());
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_TRUE(view.asked.empty()) << testing::PrintToString(view.asked);
  // Quitting keeps its own question for a downloaded log kept nowhere.
  view.yesNo.push_back(false);
  EXPECT_FALSE(session->CloseWindow());
  EXPECT_EQ(view.asked, std::vector<std::string>{
                            "ZEV2 LOG: Pobrany dziennik nie został zapisany. Zakończyć program mimo to?"});
}

// The device caption, the title and the export's proposed name describe the log on
// screen whatever happened before.
TEST_F(SessionTest, TheCaptionAndTitleAlwaysDescribeTheLogOnScreen) {
  StartSession();
  EXPECT_EQ(view.title, "ZEV2 LOG");
  LogImage archived = MakeSampleLog(15, 15);
  archived.header.deviceVersion.fill(0);
  const char version[] = "ZEV2 Bia\xb3ystok";  // Windows-1250 ł, as a device sends it
  std::memcpy(archived.header.deviceVersion.data(), version, sizeof version - 1);
  const std::filesystem::path file = dir / "bialystok.zev";
  ASSERT_EQ(WriteLogFile(file, archived), Text());

  // A fresh window opening an archive names its device and the file.
  session->OpenFileAtStart(file);
  EXPECT_EQ(view.deviceCaption, "ZEV2 Białystok · bialystok.zev");
  EXPECT_EQ(view.title, "bialystok.zev – ZEV2 LOG");
  // Junk replaces nothing: the caption stays the open log's.
  std::ofstream(dir / "junk.zev") << "junk";
  session->OpenFileAtStart(dir / "junk.zev");
  EXPECT_EQ(view.deviceCaption, "ZEV2 Białystok · bialystok.zev");

  // A download that ends in a failed handshake leaves no caption of an earlier device.
  StartDevice(MakeSampleLog(9, 9), {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)});
  OpenDevicePort();
  session->Download();
  EXPECT_EQ(view.deviceCaption, "");
  EXPECT_EQ(view.title, "ZEV2 LOG");
  ASSERT_TRUE(RunUntilIdle(std::chrono::seconds(60)));
  EXPECT_EQ(view.deviceCaption, "");
  EXPECT_EQ(view.title, "ZEV2 LOG");
  ASSERT_EQ(view.warnings, 2) << testing::PrintToString(view.boxes);  // the junk, then the handshake
  EXPECT_THAT(view.boxes.back(), HasSubstr("Próba połączenia nie powiodła się!"));

  // A device that answers names itself; saving names the file.
  device->Stop();
  session->ClosePort();
  StartDevice(MakeSampleLog(9, 9));
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.deviceCaption, "ZEV2 v3.14 SIM");
  view.answers.push_back(dir / "saved");
  ASSERT_TRUE(session->Save());
  EXPECT_EQ(view.title, "saved.zev – ZEV2 LOG");
  EXPECT_EQ(view.deviceCaption, "ZEV2 v3.14 SIM · saved.zev");
  EXPECT_THAT(view.questions.back(), HasSubstr("Zapisz jako"));
  // The export proposes the name just saved, with its own file type in the dialog.
  session->ExportCsv();
  EXPECT_THAT(view.questions.back(), HasSubstr("[" + (dir / "saved.csv").string() + "]"));
  EXPECT_EQ(session->SaveFilterFor(dir / "saved.zev"), "Log ZEV (*.zev)|*.zev");
  EXPECT_EQ(session->SaveFilterFor(dir / "saved.csv"), "Pliki CSV (*.csv)|*.csv");
  view.answers.push_back(dir / "table");
  session->ExportCsv();
  EXPECT_EQ(view.status, "Zapisano: " + (dir / "table.csv").string());
}

// A ring of 8 whose kinds cover named ones, "PUSTY", a code without a name and a slot
// that holds no record. Row "Nr" counts from the newest: record r shows as 8 - r.
std::unique_ptr<LogImage> MixedKinds() {
  auto image = std::make_unique<LogImage>(MakeSampleLog(8, 8));
  //                              record:  1    2    3   4  5  6    7   8
  const std::uint8_t kinds[] = {0, 1, 68, 255, 7, 1, 130, 68, 1};
  for (std::uint32_t r = 1; r <= 8; ++r) image->memory[r].status = kinds[r];
  image->memory[5] = EventRecord{};  // record 5 (Nr 3) never arrived
  return image;
}

struct FilterCase {
  const char* name;
  std::vector<std::size_t> boxes;  // checked boxes: kFilterKinds indexes, 12 = other kinds
  std::vector<std::string> rowNumbers;  // "Nr" of the rows shown, newest first
};

class FilterView : public SessionTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(FilterView, ShowsTheChosenKindsAtTheTopWithTheirCount) {
  const FilterCase& c = GetParam();
  StartSession();
  const std::filesystem::path file = dir / "mixed.zev";
  ASSERT_EQ(WriteLogFile(file, *MixedKinds()), Text());
  session->OpenFileAtStart(file);
  EXPECT_EQ(view.recordCount, "7 z 8 rekordów");
  EXPECT_FALSE(view.filterActive);

  FilterChecks checks{};
  for (std::size_t box : c.boxes) checks[box] = true;
  view.selectedRow.reset();
  ASSERT_TRUE(session->ApplyFilter(checks));
  std::vector<std::string> shown;
  for (std::size_t row = 1; row < session->Table().RowCount(); ++row) {
    if (!session->Table().Cell(1, row).empty()) shown.emplace_back(session->Table().Cell(0, row));
  }
  EXPECT_EQ(shown, c.rowNumbers);
  EXPECT_EQ(view.recordCount, "Filtr: " + std::to_string(c.rowNumbers.size()) + " z 7 rekordów");
  EXPECT_TRUE(view.filterActive);
  EXPECT_EQ(view.selectedRow, 1u);  // scrolled to the top, the newest shown record current

  // English says the same; "Pokaż wszystko" ends the filter.
  for (const char32_t ch : std::u32string(U"ENG ")) session->TypedKey(ch);
  EXPECT_EQ(view.recordCount, "Filter: " + std::to_string(c.rowNumbers.size()) + " of 7 records");
  session->ShowAllRecords();
  EXPECT_FALSE(view.filterActive);
  EXPECT_EQ(view.recordCount, "7 of 8 records");
}

// Kinds by box: 0 DANE (1), 7 AWARIA (68), 9 Połączenie z PC (130), 12 other kinds.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FilterView,
    testing::Values(FilterCase{"Dane", {0}, {"0", "7"}},  // the empty slot (Nr 3) never matches
                    FilterCase{"DaneAndAwaria", {0, 7}, {"0", "1", "6", "7"}},
                    FilterCase{"OtherKindsOnly", {12}, {"4", "5"}},  // code 7 and "PUSTY"
                    FilterCase{"EveryBox", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                               {"0", "1", "2", "4", "5", "6", "7"}},
                    FilterCase{"EveryNamedBox", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {"0", "1", "2", "6", "7"}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, OtherKindsStartUncheckedAndOpeningAFileEndsTheFilter) {
  StartSession();
  FilterChecks expected;
  expected.fill(true);
  expected[kOtherKindsBox] = false;
  EXPECT_EQ(session->Filter(), expected);
  EXPECT_EQ(session->FilterKindName(kOtherKindsBox), "Inne rodzaje");
  for (const char32_t ch : std::u32string(U"ENG ")) session->TypedKey(ch);
  EXPECT_EQ(session->FilterKindName(kOtherKindsBox), "Other kinds");
  // Codes 4 and 67 have English names; every other named kind keeps its old one.
  EXPECT_EQ(session->FilterKindName(2), "Overcurrent trip");
  EXPECT_EQ(session->FilterKindName(6), "Measurement lock");
  EXPECT_EQ(session->FilterKindName(0), "DATA");

  const std::filesystem::path file = dir / "mixed.zev";
  ASSERT_EQ(WriteLogFile(file, *MixedKinds()), Text());
  session->OpenFileAtStart(file);
  FilterChecks dane{};
  dane[0] = true;
  ASSERT_TRUE(session->ApplyFilter(dane));
  EXPECT_TRUE(view.filterActive);
  session->OpenFileAtStart(file);
  EXPECT_FALSE(view.filterActive);
  EXPECT_EQ(view.recordCount, "7 of 8 records");
  EXPECT_EQ(session->Filter(), dane);  // the dialog shows the session's choice
  EXPECT_EQ(view.selectedRow, 1u);
}

// What the progress dialog and the count show while a download runs: the phase, the
// pages with the records so far, and during the handshake's recovery one countdown of
// the whole handshake that never starts again with the next pass.
TEST_F(SessionTest, TheProgressShowsPhasePagesAndOneHandshakeCountdown) {
  StartSession();
  StartDevice(MakeSampleLog(200, 77));
  OpenDevicePort();
  std::vector<std::string> counts;
  session->Download();
  ASSERT_TRUE(queue.RunUntil([&] {
    counts.push_back(view.recordCount);
    return session->State() == PortState::PortOpen;
  }));
  ASSERT_FALSE(view.progressDetails.empty());
  EXPECT_EQ(view.progressDetails.front(), "");  // a new download starts with no figures
  EXPECT_NE(std::find(view.progressDetails.begin(), view.progressDetails.end(), "Połączenie z ZEV"),
            view.progressDetails.end());
  const std::string last = "Odbieranie danych\nStrona 23 z 23 · 200 rekordów";
  EXPECT_TRUE(std::any_of(view.progressDetails.begin(), view.progressDetails.end(),
                          [&](const std::string& d) { return d.rfind(last, 0) == 0; }))
      << testing::PrintToString(view.progressDetails);
  // While it ran, the count was the download's; at the end the log's.
  EXPECT_TRUE(std::any_of(counts.begin(), counts.end(),
                          [](const std::string& c) { return c.rfind("Odbieranie: ", 0) == 0; }));
  EXPECT_EQ(view.recordCount, "200 z 200 rekordów");

  device->Stop();
  session->ClosePort();
  StartDevice(MakeSampleLog(9, 9), {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)});
  OpenDevicePort();
  view.progressDetails.clear();
  view.saveChoices.push_back(SaveChoice::Discard);  // the first download is let go
  session->Download();
  ASSERT_TRUE(RunUntilIdle(std::chrono::seconds(60)));
  std::vector<int> left;  // the seconds shown, in order
  for (const std::string& d : view.progressDetails) {
    const std::size_t at = d.find("Łączenie potrwa najwyżej jeszcze ");
    if (at == std::string::npos) continue;
    const std::string time = d.substr(at + std::strlen("Łączenie potrwa najwyżej jeszcze "));
    left.push_back(std::stoi(time.substr(0, time.find(':'))) * 60 + std::stoi(time.substr(time.find(':') + 1)));
  }
  ASSERT_GE(left.size(), 3u) << testing::PrintToString(view.progressDetails);
  // Seconds round up as each pass recomputes the deadline: one second of slack, never
  // the climb back of a countdown that restarts with each pass.
  for (std::size_t i = 1; i < left.size(); ++i) EXPECT_LE(left[i], left[i - 1] + 1) << testing::PrintToString(left);
  EXPECT_GT(left.front(), left.back());
}

// The progress dialog's figures in both languages, and the times they show.
TEST(ProgressText, FiguresAndTimesInBothLanguages) {
  Dictionary polish, english;
  english.LoadBuiltInEnglish();
  struct Case {
    PageProgress progress;
    const char* pl;
    const char* en;
  };
  const Case cases[] = {
      {{123, 556, 1107, 4999, std::chrono::seconds(83)}, "Strona 123 z 556 · 1107 rekordów · zostało ok. 1:23",
       "Page 123 of 556 · 1107 records · about 1:23 left"},
      {{0, 556, 0, 4999, std::nullopt}, "Strona 0 z 556 · 0 rekordów", "Page 0 of 556 · 0 records"},
      {{1, 1, 5, 5, std::chrono::seconds(0)}, "Strona 1 z 1 · 5 rekordów · zostało ok. 0:00",
       "Page 1 of 1 · 5 records · about 0:00 left"},
      {{2, 556, 18, 4999, std::chrono::seconds(3725)}, "Strona 2 z 556 · 18 rekordów · zostało ok. 1:02:05",
       "Page 2 of 556 · 18 records · about 1:02:05 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(polish.Show(PageProgressText(c.progress)), c.pl);
    EXPECT_EQ(english.Show(PageProgressText(c.progress)), c.en);
  }
  EXPECT_EQ(polish.Show(DownloadCountText(cases[0].progress)), "Odbieranie: 1107 z 4999 rekordów");
  EXPECT_EQ(english.Show(DownloadCountText(cases[0].progress)), "Downloading: 1107 of 4999 records");
  EXPECT_EQ(polish.Show(HandshakeLeftText(std::chrono::seconds(45))), "Łączenie potrwa najwyżej jeszcze 0:45");
  EXPECT_EQ(english.Show(HandshakeLeftText(std::chrono::seconds(45))), "Connecting: at most 0:45 left");
  EXPECT_EQ(MinutesSeconds(std::chrono::seconds(-3)), "0:00");  // a deadline just passed
  EXPECT_EQ(MinutesSeconds(std::chrono::seconds(600)), "10:00");
  EXPECT_EQ(english.Show(PhaseText(DownloadPhase::Parameters)), "Data transfer - parameters");
  EXPECT_EQ(polish.Show(PhaseText(DownloadPhase::Pages)), "Odbieranie danych");
}

}  // namespace
}  // namespace zev::test
