// The history through the real windows: "Historia" opens the device's merged history
// from an archive in a scratch folder (never the user's own), with its gap row marked,
// the kind filter, the export, a recorded download written out again byte for byte and
// a typed name stored exactly and shown escaped; the device question's answers; a
// download from the simulator filed under the name the question was given; and
// zev2log.exe's --archive argument.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "files/log_file.h"
#include "gui_fixture.h"
#include "i18n/printable.h"
#include "log/value_limits.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "session/history_table.h"
#include "store/archive.h"
#include "win32/chart_window.h"
#include "win32/device_question_dialog.h"
#include "win32/look.h"
#include "win32/summary_window.h"
#include "win32/wide_text.h"

namespace zev::win32::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using store::test_support::FakeRing;

std::string ListText(HWND list, int item, int column) {
  wchar_t buffer[1024] = {};
  ListView_GetItemText(list, item, column, buffer, 1024);
  return Utf8(buffer);
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

class History : public GuiTest {
 protected:
  void SetUp() override { dir_ = MakeScratchFolder("zev-win32-history"); }

  fs::path ArchivePath() const { return dir_ / "archive.sqlite"; }

  static store::DownloadFacts Facts(std::int64_t takenUtc, const LogImage& image) {
    store::DownloadFacts f;
    f.takenUtc = takenUtc;
    f.port = "COM3";
    f.programVersion = "2.0.0";
    f.tally = TallyRecords(image);
    return f;
  }

  // One device, two downloads: 200 records, then after 350 more (the ring of 300 wrapped
  // and 50 records were overwritten before anyone read them). The device is labelled with
  // a control character in its name, as a careless technician could type it.
  void PrepareArchive() {
    auto archive = store::OpenSqliteArchive(ArchivePath());
    FakeRing ring(300);
    ring.Write(200);
    first_ = ring.Snapshot();
    store::DeviceChoice named;
    named.kind = store::DeviceChoice::Kind::New;
    named.name = kTypedName;
    named.site = "Poznań";
    const auto recorded = archive->Record(first_, Facts(1'780'000'000, first_), named);
    device_ = recorded.device;
    firstDownload_ = recorded.download;
    ring.Write(350);
    second_ = ring.Snapshot();
    store::DeviceChoice same;
    same.kind = store::DeviceChoice::Kind::Existing;
    same.device = device_;
    secondDownload_ = archive->Record(second_, Facts(1'790'000'000, second_), same).download;
  }

  void StartWithArchive() {
    SessionSettings settings = Polish();
    settings.archivePath = ArchivePath();
    Start(settings);
  }

  HistoryWindow& Window() { return app().historyWindow(); }
  HWND HistoryItem(int id) { return Window().Item(id); }
  HWND HistoryTable() { return HistoryItem(IDC_HISTORY_TABLE); }
  int TableRows() { return ListView_GetItemCount(HistoryTable()); }

  // "Historia" pressed, and the history read on the archive's thread.
  void OpenHistory() {
    ASSERT_TRUE(PumpUntil([&] { return Enabled(IDC_HISTORY); }, 10s)) << "\"Historia\" stays disabled";
    Click(Item(IDC_HISTORY));
    ASSERT_TRUE(PumpUntil([&] { return Visible(Window().Handle()) && TableRows() > 0; }, 20s))
        << "the history window shows no rows";
  }

  // The rows of the window's table whose kind column says `kind`.
  std::vector<int> RowsOfKind(const std::string& kind) {
    std::vector<int> rows;
    for (int i = 0; i < TableRows(); ++i) {
      if (ListText(HistoryTable(), i, session::kHistoryKindColumn) == kind) rows.push_back(i);
    }
    return rows;
  }

  static constexpr const char* kTypedName = "Stacja\x01 3";
  fs::path dir_;
  LogImage first_;
  LogImage second_;
  std::int64_t device_ = 0;
  std::int64_t firstDownload_ = 0;
  std::int64_t secondDownload_ = 0;
};

TEST_F(History, TheWindowShowsTheMergedHistoryWithItsGapRow) {
  PrepareArchive();
  StartWithArchive();
  OpenHistory();
  // The device list: one device, its typed name escaped, never a raw control character.
  const HWND devices = HistoryItem(IDC_HISTORY_DEVICES);
  ASSERT_EQ(ListView_GetItemCount(devices), 1);
  EXPECT_EQ(ListText(devices, 0, 0), Printable(kTypedName));
  EXPECT_FALSE(HasControlCharacter(ListText(devices, 0, 0)));
  EXPECT_EQ(ListText(devices, 0, 1), "Poznań");
  // 200 + 350 records written, the 50 after the first download overwritten unread: 500
  // distinct records and one gap row between them.
  EXPECT_EQ(RowsOfKind("record").size(), 500u);
  const std::vector<int> gaps = RowsOfKind("gap");
  ASSERT_EQ(gaps.size(), 1u);
  // A gap row's one filled table cell is its note.
  std::string note;
  for (int column = 0; column < kColumnCount; ++column) note += ListText(HistoryTable(), gaps[0], column);
  EXPECT_NE(note.find("co najmniej 50 rekordów nadpisanych przed odczytem"), std::string::npos) << note;
  EXPECT_TRUE(RowsOfKind("conflict").empty());
  // The name field holds the name as typed, to be edited.
  EXPECT_EQ(Utf8(WindowText(HistoryItem(IDC_HISTORY_NAME))), kTypedName);
}

// "Potwierdź odczyt…": with nothing held aside the box says so; a download that
// arrived filed under the device against its version text is offered, and once
// confirmed its records are in the window's history.
TEST_F(History, AHeldAsideDownloadIsConfirmedFromTheWindow) {
  PrepareArchive();
  {
    auto archive = store::OpenSqliteArchive(ArchivePath());
    FakeRing stranger(300, 9, "ZEV2 v9.99");
    stranger.Write(120);
    store::DownloadFact fact;
    fact.uuid = "3a1f6c0e-2b4d-4e8f-9a7b-5c6d7e8f9a01";
    fact.image = EncodeLogFile(stranger.Snapshot());
    fact.sha256 = store::Sha256Hex(reinterpret_cast<const std::uint8_t*>(fact.image.data()), fact.image.size());
    fact.takenUtc = 1'795'000'000;
    fact.tally = TallyRecords(stranger.Snapshot());
    fact.assignment = store::AssignmentFact{fact.uuid, archive->Device(device_).uuid, fact.takenUtc, false, {}};
    fact.source = "wymiana";
    ASSERT_TRUE(archive->AddDownload(fact));
  }
  StartWithArchive();
  OpenHistory();
  const int before = TableRows();
  Click(HistoryItem(IDC_HISTORY_CONFIRM));  // asked, then skipped: nothing changes
  ASSERT_EQ(seam.deviceQuestions.size(), 1u);
  ASSERT_EQ(seam.deviceQuestions[0].devices.size(), 1u);
  EXPECT_EQ(seam.deviceQuestions[0].devices[0].name, "3a1f6c");
  seam.deviceAnswers.push_back(DeviceAnswer{seam.deviceQuestions[0].devices[0].id, "", ""});
  Click(HistoryItem(IDC_HISTORY_CONFIRM));
  ASSERT_TRUE(PumpUntil([&] { return TableRows() > before; }, 20s)) << "the confirmed records are not shown";
  const std::size_t boxes = seam.boxes.size();
  Click(HistoryItem(IDC_HISTORY_CONFIRM));
  EXPECT_EQ(seam.deviceQuestions.size(), 2u);
  ASSERT_EQ(seam.boxes.size(), boxes + 1);
  EXPECT_EQ(seam.boxes.back().text, "To urządzenie nie ma odczytów odłożonych na bok.");
}

// "Wykres" over the merged history: a click on a point selects its record's row.
TEST_F(History, TheChartOfTheHistorySelectsTheRowOfTheRecordClicked) {
  PrepareArchive();
  StartWithArchive();
  OpenHistory();
  ASSERT_NE(Window().Model(), nullptr);
  const RecordView& records = Window().Model()->Records();
  Click(HistoryItem(IDC_HISTORY_CHART));
  Pump();
  HWND handle = nullptr;
  // The history's own chart: the one whose owner is the history window.
  for (HWND w = ::FindWindowW(L"Zev2LogChartWindow", nullptr); w != nullptr;
       w = ::FindWindowExW(nullptr, w, L"Zev2LogChartWindow", nullptr)) {
    if (::GetWindow(w, GW_OWNER) == Window().Handle()) handle = w;
  }
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(Visible(handle));
  const auto* chart = reinterpret_cast<const ChartWindow*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  const ChartModel& model = chart->Model();
  EXPECT_EQ(model.DatedRecords() + model.UndatedRecords(), 500u);  // the merged history's records

  const auto& line = model.Layout().panels[1].lines[0];
  ASSERT_FALSE(line.segments.empty());
  const auto& segment = line.segments.front();
  const ChartPoint point = segment[segment.size() / 2];
  const int x = static_cast<int>(std::lround(point.x)), y = static_cast<int>(std::lround(point.y));
  const auto record = model.HitTest(x, y);
  ASSERT_TRUE(record.has_value());
  ::SendMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  ::SendMessageW(handle, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  Pump();
  const int selected = ListView_GetNextItem(HistoryTable(), -1, LVNI_SELECTED);
  ASSERT_GE(selected, 0);
  EXPECT_EQ(Window().Model()->RowOfRecord(*record), std::optional<std::size_t>(selected));
  EXPECT_EQ(ListText(HistoryTable(), selected, session::kHistoryKindColumn), "record");
  EXPECT_EQ(ListText(HistoryTable(), selected, 0), std::to_string(records.Records()[*record].number));
}

TEST_F(History, TheKindFilterKeepsTheGapRow) {
  PrepareArchive();
  StartWithArchive();
  OpenHistory();
  const int all = TableRows();
  // The first kind of the box (after "Wszystkie rodzaje") is code 1, which the ring
  // writes for every third record: 67 of records 0..199 and 100 of 250..549.
  const HWND kind = HistoryItem(IDC_HISTORY_KIND);
  ::SendMessageW(kind, CB_SETCURSEL, 1, 0);
  ::SendMessageW(Window().Handle(), WM_COMMAND, MAKEWPARAM(IDC_HISTORY_KIND, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(kind));
  Pump();
  EXPECT_EQ(RowsOfKind("record").size(), 167u);
  EXPECT_EQ(RowsOfKind("gap").size(), 1u) << "a loss is never filtered away";
  ::SendMessageW(kind, CB_SETCURSEL, 0, 0);
  ::SendMessageW(Window().Handle(), WM_COMMAND, MAKEWPARAM(IDC_HISTORY_KIND, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(kind));
  Pump();
  EXPECT_EQ(TableRows(), all);
}

// The history's own filter bar, count, marks and summary. Record n of the ring is at
// 2026-01-01 16:40:01 + n minutes: the history holds 0..199 and 250..549, so the second
// of January (from 00:00:01, record 440) holds 440..549.
TEST_F(History, TheFilterBarCountMarksAndSummaryFollowTheHistory) {
  PrepareArchive();
  StartWithArchive();
  OpenHistory();
  const HWND from = HistoryItem(IDC_HISTORY_RANGE_FROM);
  ::SetFocus(from);
  ::SetWindowTextW(from, L"2026-01-02");
  PressKey(from, VK_RETURN);
  EXPECT_EQ(RowsOfKind("record").size(), 110u);
  EXPECT_EQ(RowsOfKind("gap").size(), 1u) << "a loss is never filtered away";
  EXPECT_EQ(Text(HistoryItem(IDC_HISTORY_COUNT)), "Filtr: 110 z 500 rekordów");
  // The search as typed, beside the range: every third record is a "DANE" (37 of them).
  ::SetFocus(HistoryItem(IDC_HISTORY_SEARCH));
  Type(HistoryItem(IDC_HISTORY_SEARCH), "START");
  EXPECT_EQ(RowsOfKind("record").size(), 73u);
  EXPECT_EQ(Text(HistoryItem(IDC_HISTORY_COUNT)), "Filtr: 73 z 500 rekordów");
  // A wrong date: a box, and the rows stay.
  ::SetFocus(from);
  ::SetWindowTextW(from, L"2026-13-01");
  PressKey(from, VK_RETURN);
  ASSERT_FALSE(seam.boxes.empty());
  EXPECT_NE(seam.boxes.back().text.find("„2026-13-01” nie jest datą"), std::string::npos) << seam.boxes.back().text;
  EXPECT_EQ(RowsOfKind("record").size(), 73u);

  // The main window's limits mark the history too: 12,1 V as the lower +12V limit puts
  // every record's 12,0 V out of range; the gap row has nothing to mark.
  const int record = RowsOfKind("record").front();
  EXPECT_EQ(Window().CellToolTip(static_cast<std::size_t>(record), 8), "");
  ValueLimits limits = ValueLimits::Defaults();
  limits.Of(MeasuredValue::Supply12V).low = 1210;
  session().SetLimits(limits);
  Pump();
  EXPECT_EQ(Window().CellToolTip(static_cast<std::size_t>(record), 8), "+12V[V] = 12,0 V; granice 12,1–12,6 V");
  EXPECT_EQ(Window().CellToolTip(static_cast<std::size_t>(record), 7), "");
  EXPECT_EQ(Window().CellToolTip(static_cast<std::size_t>(RowsOfKind("gap").front()), 8), "");

  // The summary answers for what the filters show.
  Click(HistoryItem(IDC_HISTORY_SUMMARY));
  SummaryWindow& summary = Window().Summary();
  ASSERT_TRUE(Visible(summary.Handle()));
  auto figure = [&](const std::string& label) {
    for (const auto& row : summary.Rows()) {
      if (row.size() >= 2 && row[0] == label) return row[1];
    }
    return std::string();
  };
  EXPECT_EQ(figure("Rekordy"), "73 z 500");
  EXPECT_EQ(figure("Rekordy poza granicami"), "73");
  // Cleared, the search gives the range's records back, and the open summary follows.
  ::SetWindowTextW(HistoryItem(IDC_HISTORY_SEARCH), L"");
  Pump();
  EXPECT_EQ(figure("Rekordy"), "110 z 500");
}

TEST_F(History, ARecordedDownloadIsWrittenOutByteForByte) {
  PrepareArchive();
  StartWithArchive();
  OpenHistory();
  // Each download, through a row it brought: the newest row came with the second
  // download, the oldest with the first.
  struct Case {
    int row;
    const LogImage* image;
    const char* file;
  };
  const std::vector<Case> cases = {{0, &second_, "second.zev"}, {TableRows() - 1, &first_, "first.zev"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ListView_SetItemState(HistoryTable(), -1, 0, LVIS_SELECTED);
    ListView_SetItemState(HistoryTable(), c.row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    const fs::path target = dir_ / c.file;
    seam.fileAnswers.push_back(target.wstring());
    Click(HistoryItem(IDC_HISTORY_WRITE_ZEV));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(target); }, 20s)) << "nothing written";
    ASSERT_TRUE(PumpUntil([&] { return ReadBytes(target).size() == EncodeLogFile(*c.image).size(); }, 5s));
    EXPECT_EQ(ReadBytes(target), EncodeLogFile(*c.image));
  }
  EXPECT_TRUE(seam.boxes.empty()) << seam.boxes.front().text;
}

TEST_F(History, TheExportHoldsEveryRowOfTheWindow) {
  PrepareArchive();
  StartWithArchive();
  OpenHistory();
  const fs::path target = dir_ / "history.csv";
  seam.fileAnswers.push_back(target.wstring());
  Click(HistoryItem(IDC_HISTORY_EXPORT));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(target); }, 10s));
  const std::vector<std::string> lines = ReadLines(target);
  // The header, then one line per row of the window, in its order, the kind last.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(TableRows()) + 1);
  EXPECT_EQ(lines[0].rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 with a byte-order mark";
  const std::vector<int> gaps = RowsOfKind("gap");
  ASSERT_FALSE(gaps.empty());
  for (int row : {0, gaps[0], TableRows() - 1}) {
    const std::string kind = ListText(HistoryTable(), row, session::kHistoryKindColumn);
    const std::string& line = lines[static_cast<std::size_t>(row) + 1];
    EXPECT_EQ(line.substr(line.size() - kind.size() - 1), ";" + kind) << line;
  }
  EXPECT_NE(Utf8(WindowText(HistoryItem(IDC_HISTORY_STATUS))).find("history.csv"), std::string::npos);
}

TEST_F(History, ATypedLabelIsStoredExactlyAndShownEscaped) {
  PrepareArchive();
  StartWithArchive();
  OpenHistory();
  struct Case {
    std::string name;
    std::string site;
  };
  const std::vector<Case> cases = {
      {"Stacja \"Poznań\" 3; =SUMA(A1)", "ul. O'Brien\t2"},
      {std::string(10000, 'x') + "\x1b[2J", "Łódź\x07Kaliska"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    ::SetWindowTextW(HistoryItem(IDC_HISTORY_NAME), Wide(c.name).c_str());
    ::SetWindowTextW(HistoryItem(IDC_HISTORY_SITE), Wide(c.site).c_str());
    Click(HistoryItem(IDC_HISTORY_LABEL));
    const HWND devices = HistoryItem(IDC_HISTORY_DEVICES);
    ASSERT_TRUE(PumpUntil([&] { return ListText(devices, 0, 1) == Printable(c.site); }, 20s))
        << ListText(devices, 0, 1);
    EXPECT_FALSE(HasControlCharacter(ListText(devices, 0, 0)));
    EXPECT_FALSE(HasControlCharacter(ListText(devices, 0, 1)));
    // The archive holds exactly what was typed (read beside the window's own connection).
    auto archive = store::OpenSqliteArchive(ArchivePath());
    const auto stored = archive->Devices();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, c.name);
    EXPECT_EQ(stored[0].site, c.site);
  }
}

TEST_F(History, WithoutAnArchiveThereIsNoHistoryButton) {
  Start();  // the tests' settings name no archive
  EXPECT_FALSE(Enabled(IDC_HISTORY));
  EXPECT_FALSE(Enabled(IDC_DOWNLOAD_NEW));
}

// The device question's dialog itself: which answer each way of closing it gives.
TEST(DeviceQuestion, EachWayOfClosingGivesItsAnswer) {
  DeviceQuestion question;
  question.title = "Urządzenie";
  question.text = "Odczyt pasuje do kilku urządzeń z historii. Wybierz urządzenie albo dodaj nowe.";
  question.devices = {{11, "Stacja 1", "Poznań", "2026-09-12 14:05", 4981},
                      {12, "Stacja 2", "Kalisz", "2026-08-01 09:00", 12}};
  question.nameLabel = "Nazwa:";
  question.siteLabel = "Miejsce:";
  question.newDeviceText = "Nowe urządzenie";
  question.okText = "OK";
  question.skipText = "Pomiń";
  struct Case {
    const char* what;
    int row;         // the list's row chosen; 2 is "Nowe urządzenie"
    int button;      // IDOK or IDCANCEL
    std::wstring name, site;
    std::optional<std::int64_t> existing;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"the first device, as offered", 0, IDOK, L"", L"", 11, true},
      {"the second device", 1, IDOK, L"", L"", 12, true},
      {"a new device, named as typed", 2, IDOK, L"Stacja \"nowa\"", L"Łódź", std::nullopt, true},
      {"a new device left unnamed", 2, IDOK, L"", L"", std::nullopt, true},
      {"skipped", 1, IDCANCEL, L"", L"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceQuestionDialog dialog(question);
    dialog.Create(nullptr);
    const HWND list = dialog.Item(IDC_QUESTION_DEVICES);
    ASSERT_EQ(ListView_GetItemCount(list), 3);
    EXPECT_EQ(ListText(list, 0, 3), "4981");
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(list, c.row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // The name and site are for a new device only.
    EXPECT_EQ(::IsWindowEnabled(dialog.Item(IDC_QUESTION_NAME)) != FALSE, c.row == 2);
    ::SetWindowTextW(dialog.Item(IDC_QUESTION_NAME), c.name.c_str());
    ::SetWindowTextW(dialog.Item(IDC_QUESTION_SITE), c.site.c_str());
    ::SendMessageW(dialog.Item(c.button), BM_CLICK, 0, 0);
    ASSERT_TRUE(dialog.Finished());
    ASSERT_EQ(dialog.Answer().has_value(), c.answered);
    if (!c.answered) continue;
    EXPECT_EQ(dialog.Answer()->existing, c.existing);
    EXPECT_EQ(dialog.Answer()->name, Utf8(c.name));
    EXPECT_EQ(dialog.Answer()->site, Utf8(c.site));
  }
}

TEST(DeviceQuestion, AnUnknownDeviceAsksOnlyForANameAndASite) {
  DeviceQuestion question;
  question.text = "Tego urządzenia nie ma jeszcze w historii.";
  question.problem = "Nazwa „Stacja 1” należy już do innego urządzenia.";
  DeviceQuestionDialog dialog(question);
  dialog.Create(nullptr);
  EXPECT_EQ(dialog.Item(IDC_QUESTION_DEVICES), nullptr);
  EXPECT_EQ(Utf8(WindowText(dialog.Item(IDC_QUESTION_PROBLEM))), question.problem);
  EXPECT_TRUE(::IsWindowEnabled(dialog.Item(IDC_QUESTION_NAME)));
  ::SetWindowTextW(dialog.Item(IDC_QUESTION_NAME), L"Stacja 2");
  ::SendMessageW(dialog.Handle(), WM_CLOSE, 0, 0);  // the close box skips, as "Pomiń"
  EXPECT_TRUE(dialog.Finished());
  EXPECT_FALSE(dialog.Answer().has_value());
}

// A download from the simulator with an archive: the question comes once, and the
// download is filed under the name it was given.
TEST_F(History, ADownloadOfAnUnknownDeviceIsFiledUnderTheNameGiven) {
  const std::string port = EnvText("ZEV_TEST_PORT");
  if (port.empty()) GTEST_SKIP() << "ZEV_TEST_PORT is not set";
  StartWithArchive();
  DeviceAnswer answer;
  answer.name = "Stacja z Wine";
  answer.site = "COM3";
  seam.deviceAnswers.push_back(answer);
  SetText(Item(IDC_PORT_BOX), port);
  Click(Item(IDC_OPEN_PORT));
  ASSERT_TRUE(Enabled(IDC_DOWNLOAD)) << (seam.boxes.empty() ? "" : seam.boxes.back().text);
  Click(Item(IDC_DOWNLOAD));
  ASSERT_TRUE(PumpUntil([&] { return session().State() != PortState::Downloading && !seam.deviceQuestions.empty(); },
                        60s));
  // Recorded on the archive's thread after the answer.
  std::vector<store::DeviceSummary> devices;
  ASSERT_TRUE(PumpUntil(
      [&] {
        devices = store::OpenSqliteArchive(ArchivePath())->Devices();
        return !devices.empty();
      },
      20s));
  EXPECT_EQ(seam.deviceQuestions.size(), 1u);
  EXPECT_TRUE(seam.deviceQuestions[0].devices.empty()) << "an empty archive knows no device to offer";
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Stacja z Wine");
  EXPECT_EQ(devices[0].site, "COM3");
  // The archive now holds a download: "Odbierz nowe" may build on it.
  EXPECT_TRUE(PumpUntil([&] { return Enabled(IDC_DOWNLOAD_NEW); }, 10s));
}

// "Zmień miejsce archiwum…" keeps the choice in the user's settings file, which the next
// start reads; %LOCALAPPDATA% points into the test's scratch folder meanwhile.
TEST_F(History, TheArchivePlaceChosenIsUsedFromTheNextStart) {
  PrepareArchive();
  wchar_t saved[32768] = {};
  const DWORD had = ::GetEnvironmentVariableW(L"LOCALAPPDATA", saved, 32768);
  const fs::path local = dir_ / L"Local Łódź";
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
  _wputenv_s(L"LOCALAPPDATA", local.c_str());  // the C runtime's copy, which the store reads
  StartWithArchive();
  OpenHistory();
  const fs::path chosen = dir_ / L"inne archiwum.sqlite";
  seam.fileAnswers.push_back(chosen.wstring());
  Click(HistoryItem(IDC_HISTORY_ARCHIVE_PLACE));
  ASSERT_FALSE(seam.boxes.empty());
  EXPECT_EQ(seam.boxes.back().kind, "inform");
  EXPECT_EQ(seam.boxes.back().text, "Nowe miejsce archiwum obowiązuje od następnego uruchomienia programu.");
  EXPECT_EQ(ArchivePlaceSetting(), chosen);
  EXPECT_TRUE(fs::exists(local / L"zev2log" / L"zev2log.ini"));
  // The next start: the setting wins over the default, an --archive argument over both.
  EXPECT_EQ(SettingsFromEnvironment().archivePath, chosen);
  EXPECT_EQ(SettingsFromEnvironment(ArchivePath()).archivePath, ArchivePath());
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", had > 0 ? saved : nullptr);
  _wputenv_s(L"LOCALAPPDATA", had > 0 ? saved : L"");
}

TEST(ProgramArguments, ArchiveAndFileAreTold) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::optional<fs::path> archive;
    std::optional<fs::path> file;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{L"C:\\logi\\a.zev"}, std::nullopt, fs::path(L"C:\\logi\\a.zev")},
      {{L"--archive", L"D:\\h.sqlite", L"a.zev"}, fs::path(L"D:\\h.sqlite"), fs::path(L"a.zev")},
      {{L"a.zev", L"--archive=D:\\Łódź\\h.sqlite"}, fs::path(L"D:\\Łódź\\h.sqlite"), fs::path(L"a.zev")},
      // "--archive" without its path is no choice of archive, and no file either.
      {{L"a.zev", L"--archive"}, std::nullopt, fs::path(L"a.zev")},
      {{L"--archive="}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ProgramArguments parsed = ParseProgramArguments(c.arguments);
    EXPECT_EQ(parsed.archive, c.archive) << c.arguments.size();
    EXPECT_EQ(parsed.file, c.file) << c.arguments.size();
  }
}

}  // namespace
}  // namespace zev::win32::test
