// The user's stories against the session, with no toolkit: what the user sees (boxes,
// log lines, enabled controls, the table) and what lands on disk.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>

#include "files/log_file.h"
#include "link/rs232.h"
#include "log/event_table.h"
#include "session_fixture.h"

namespace zev::test {
namespace {

using std::chrono::milliseconds;
using sim::Command;
using sim::FaultKind;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

constexpr const char* kCancelled = "UWAGA: Odbieranie danych przerwane przez użytkownika!";

// The table as the core renders the image, in Polish with a decimal comma.
TextGrid Rendered(const LogImage& image) {
  TextGrid grid;
  FillEventTable(grid, image, TableFill::All, StatusSelection().set(), RenderOptions{',', nullptr});
  return grid;
}

void ExpectTableShows(const Grid& table, const LogImage& image, std::size_t rows) {
  const TextGrid expected = Rendered(image);
  ASSERT_EQ(table.RowCount(), rows + 1);
  for (std::size_t row = 1; row <= rows; ++row) {
    for (int c = 0; c < kColumnCount; ++c) ASSERT_EQ(table.Cell(c, row), expected.Cell(c, row)) << c << "," << row;
  }
}

TEST_F(SessionTest, OpenPortDownloadAndSave) {
  StartSession();
  const LogImage source = MakeSampleLog(200, 77, 5, 3);
  StartDevice(source);
  // At start: the port list and the file buttons, no download.
  EXPECT_TRUE(view.Enabled(Control::PortBox));
  EXPECT_FALSE(view.Enabled(Control::Download));
  EXPECT_FALSE(view.Enabled(Control::SpeedBox));
  EXPECT_EQ(session->Table().RowCount(), 100u);
  EXPECT_EQ(session->Table().Cell(1, 0), "Status");

  OpenDevicePort();
  EXPECT_FALSE(view.Enabled(Control::PortBox));
  EXPECT_TRUE(view.Enabled(Control::Download));

  session->Download();
  // While the download runs, nothing that reads or changes the log image can be used,
  // and "Zamknij" does not cancel it behind the user's back: "Anuluj" does.
  EXPECT_EQ(session->State(), PortState::Downloading);
  for (Control c : {Control::Download, Control::OpenFile, Control::Save, Control::ExportCsv, Control::FullExport,
                    Control::Filter, Control::OpenPort, Control::PortBox, Control::ClosePort}) {
    EXPECT_FALSE(view.Enabled(c)) << static_cast<int>(c);
  }
  EXPECT_TRUE(view.Enabled(Control::Exit));
  ASSERT_TRUE(RunUntilIdle());

  EXPECT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);
  EXPECT_TRUE(view.Enabled(Control::Download));
  EXPECT_TRUE(view.Enabled(Control::Save));
  EXPECT_EQ(view.deviceCaption, "ZEV2 v3.14 SIM");
  EXPECT_FALSE(view.progressShown);
  EXPECT_EQ(view.progressPosition, 23u);
  EXPECT_EQ(view.progressMaximum, 23u);
  EXPECT_EQ(view.captions.back(), "Odbieranie danych");
  EXPECT_EQ(view.selectedRow, 1u);  // the newest record, the table's first row
  EXPECT_EQ(view.recordCount, "200 z 200 rekordów");
  ASSERT_GE(view.log.size(), 3u);
  // The download's own line, then the exact protocol lines.
  EXPECT_THAT(view.log[0], MatchesRegex("—— Odbieranie danych: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}, port " +
                                        device->SlavePath() + " ——"));
  EXPECT_EQ(view.log[1], "GetVer OK");
  EXPECT_EQ(view.log.back(), "200 z 200 rekordów");
  EXPECT_EQ(view.log, session->LogLines());
  ExpectTableShows(session->Table(), source, 200);

  // "Zapisz" proposes a name, adds ".zev" and writes the image as the device holds it.
  view.answers.push_back(dir / "archive");
  session->Save();
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_THAT(view.questions[0], HasSubstr("Zapisz jako [ZEV"));
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(dir / "archive.zev", saved), Text());
  EXPECT_EQ(saved.header.recordCount, 200u);
  for (std::uint32_t r = 1; r <= 200; ++r) ASSERT_EQ(saved.memory[r], source.memory[r]) << r;

  // A second download appends its lines after the first's.
  const std::size_t lines = view.log.size();
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.log.size(), 2 * lines);
}

struct CancelCase {
  const char* name;
  std::vector<sim::FaultRule> faults;
  std::string cancelAfterLine;  // the cancel comes once this line is in the log ("": at once)
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class SessionCancel : public SessionTest, public testing::WithParamInterface<CancelCase> {};

// A cancel ends the download in every phase: the cancel box comes once the download has
// ended, the controls are back, and the image keeps what arrived.
TEST_P(SessionCancel, EveryPhaseEndsWithTheCancelBox) {
  const CancelCase& c = GetParam();
  StartSession();
  StartDevice(MakeSampleLog(90, 40), c.faults);
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(queue.RunUntil([&] {
    return c.cancelAfterLine.empty() || std::find(view.log.begin(), view.log.end(), c.cancelAfterLine) != view.log.end();
  }));
  EXPECT_TRUE(view.progressShown || c.cancelAfterLine.empty());
  const auto cancelled = std::chrono::steady_clock::now();
  session->CancelDownload();
  EXPECT_FALSE(view.progressShown);  // "Anuluj" hides the dialog at once
  ASSERT_TRUE(RunUntilIdle(milliseconds(2000)));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, milliseconds(300));
  EXPECT_EQ(view.boxes, std::vector<std::string>{kCancelled});
  EXPECT_EQ(session->State(), PortState::PortOpen);
  EXPECT_TRUE(view.Enabled(Control::Download));
  EXPECT_TRUE(view.Enabled(Control::OpenFile));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, SessionCancel,
    testing::Values(
        CancelCase{"BeforeTheWorkerStarts", {}, ""},
        CancelCase{"HandshakeWait", {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)}, "GetVer Buf=0 "},
        CancelCase{"Parameters", {Fault(FaultKind::NoAnswer, Command::GetPara)}, "GetVer OK"},
        CancelCase{"PageRecovery", {Fault(FaultKind::NoAnswer, Command::GetPage, 5, 0)}, "GetPage 5 Error -1"}),
    [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// Closing the window during a download: no box, a log line, the port free within 2 s.
TEST_F(SessionTest, ClosingTheWindowDuringADownloadEndsTheProgramAndFreesThePort) {
  for (const bool exitButton : {false, true}) {
    SCOPED_TRACE(exitButton ? "Wyjście" : "window closed");
    view = RecordingView();
    StartSession();
    // Newest first: pages 7 .. 3, then 102 down to 8; page 39 is never answered.
    StartDevice(MakeSampleLog(900, 40), {Fault(FaultKind::NoAnswer, Command::GetPage, 39, 0)});
    OpenDevicePort();
    session->Download();
    ASSERT_TRUE(queue.RunUntil([&] { return std::find(view.log.begin(), view.log.end(), "Page 40 OK") != view.log.end(); }));
    const auto start = std::chrono::steady_clock::now();
    if (exitButton) session->Exit();
    else session->CloseWindow();
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
    ASSERT_TRUE(view.ended.has_value());
    EXPECT_EQ(view.ended->first, 0);
    EXPECT_EQ(view.ended->second, exitButton);  // "Wyjście" ends at once
    queue.RunPending();
    EXPECT_EQ(view.warnings, 0);
    EXPECT_EQ(view.log.back(), "Zamykanie programu: odbieranie danych przerwane");
    // The port is free again.
    SerialPort other;
    EXPECT_EQ(other.Open(device->SlavePath()), PortResult::Ok) << other.LastErrorText();
    other.Close();
    session.reset();
    device->Stop();
  }
}

// "Zamknij" during a download cancels it and closes the port once it has unwound.
TEST_F(SessionTest, ClosingThePortDuringADownloadClosesItAfterwards) {
  StartSession();
  // Newest first: pages 7 .. 3, then 102 down to 8; page 19 (records 145..153) is never
  // answered.
  StartDevice(MakeSampleLog(900, 40), {Fault(FaultKind::NoAnswer, Command::GetPage, 19, 0)});
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(queue.RunUntil([&] { return std::find(view.log.begin(), view.log.end(), "Page 20 OK") != view.log.end(); }));
  session->ClosePort();
  EXPECT_EQ(session->State(), PortState::ClosingAfterDownload);
  EXPECT_FALSE(view.Enabled(Control::PortBox));
  ASSERT_TRUE(queue.RunUntil([&] { return session->State() == PortState::NoPort; }, milliseconds(2000)));
  EXPECT_TRUE(view.Enabled(Control::PortBox));
  EXPECT_FALSE(view.Enabled(Control::Download));
  EXPECT_EQ(view.boxes, std::vector<std::string>{kCancelled});
  SerialPort other;
  EXPECT_EQ(other.Open(device->SlavePath()), PortResult::Ok) << other.LastErrorText();
  // What arrived is the session's image: a save keeps it.
  EXPECT_EQ(session->Image().memory[1].marker, kRecordMarker);
  EXPECT_EQ(session->Image().memory[150].marker, 0);
}

// While a download runs, the actions that read or change the image do nothing: no
// question is asked, no file written, the table stays.
TEST_F(SessionTest, ActionsOnTheImageWaitForTheDownload) {
  StartSession();
  StartDevice(MakeSampleLog(900, 40), {}, 115200);
  OpenDevicePort();
  session->Download();
  view.answers.assign(4, dir / "x.zev");
  const int changes = view.tableChanges;
  session->OpenFile();
  session->Save();
  session->ExportCsv();
  FilterChecks none{};
  session->ApplyFilter(none);
  session->Download();  // a second one
  session->OpenPort("COM1", "9600");
  EXPECT_TRUE(view.questions.empty());
  EXPECT_EQ(view.tableChanges, changes);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(session->State(), PortState::Downloading);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);
  EXPECT_EQ(view.log.back(), "900 z 900 rekordów");
}

// A download that ends with records missing warns once it has ended, naming them.
TEST_F(SessionTest, MissingRecordsAreNamedAfterTheDownload) {
  StartSession();
  StartDevice(MakeSampleLog(30, 20), {Fault(FaultKind::NoAnswer, Command::GetPage, 6, 0)});
  OpenDevicePort();
  view.onBox = [&] { EXPECT_EQ(session->State(), PortState::PortOpen) << "a box over a running download"; };
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.boxes,
            std::vector<std::string>{"UWAGA: Odebrano 27 z 30 rekordów. Brakuje rekordów: 28\u201330 [Pokaż log]"});
  EXPECT_EQ(view.log.back(), "27 z 30 rekordów");
  EXPECT_EQ(view.recordCount, "27 z 30 rekordów");
}

TEST_F(SessionTest, FilterShowsTheChosenKindsAndKeepsTheBoxes) {
  StartSession();
  const std::filesystem::path file = dir / "log.zev";
  LogImage image = MakeSampleLog(6, 6);
  const std::uint8_t kinds[] = {1, 68, 1, 130, 255, 1};  // records 1..6
  for (std::uint32_t r = 1; r <= 6; ++r) image.memory[r].status = kinds[r - 1];
  ASSERT_EQ(WriteLogFile(file, image), Text());
  view.answers.push_back(file);
  session->OpenFile();
  EXPECT_EQ(session->Table().Cell(1, 1), "DANE");  // record 6, the newest

  FilterChecks checks{};
  checks[0] = true;  // DANE
  session->ApplyFilter(checks);
  // Records 6, 3, 1 in newest-first order at positions 0, 3, 5; the other rows empty.
  const Grid& t = session->Table();
  EXPECT_EQ(t.Cell(0, 1), "0");
  EXPECT_EQ(t.Cell(0, 2), "3");
  EXPECT_EQ(t.Cell(0, 3), "5");
  for (std::size_t row = 4; row <= 6; ++row) EXPECT_EQ(t.Cell(1, row), "") << row;
  EXPECT_EQ(session->Filter(), checks);

  // Cancelling the dialog keeps the boxes, not the view.
  FilterChecks other{};
  other[7] = true;  // AWARIA
  session->KeepFilterChecks(other);
  EXPECT_EQ(session->Filter(), other);
  EXPECT_EQ(t.Cell(0, 2), "3");

  // Opening a file shows every record again, whatever the boxes say.
  view.answers.push_back(file);
  session->OpenFile();
  EXPECT_EQ(t.Cell(1, 2), "PUSTY");  // record 5
}

TEST_F(SessionTest, LanguageSwitchAppliesToWhatIsShownNext) {
  StartSession();
  EXPECT_FALSE(session->English());
  EXPECT_EQ(session->InterfaceText(TextTarget::DownloadButton), "Odbierz");
  const int before = view.textChanges;
  for (const char32_t ch : std::u32string(U"eng")) EXPECT_FALSE(session->TypedKey(ch));
  EXPECT_TRUE(session->TypedKey(U' '));
  EXPECT_EQ(view.textChanges, before + 1);
  EXPECT_EQ(session->InterfaceText(TextTarget::DownloadButton), "Get data");
  EXPECT_EQ(session->Table().Cell(0, 0), "No.");
  EXPECT_EQ(session->Translate("Anuluj"), "Cancel");
}

// A language switch while the worker downloads: its texts are keys until shown, so
// what the user sees after the switch is English.
TEST_F(SessionTest, LanguageSwitchDuringADownload) {
  StartSession();
  StartDevice(MakeSampleLog(30, 20), {Fault(FaultKind::NoAnswer, Command::GetPage, 6, 0)});
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(queue.RunUntil([&] { return std::find(view.log.begin(), view.log.end(), "Page 5 OK") != view.log.end(); }));
  for (const char32_t ch : std::u32string(U"ENG ")) session->TypedKey(ch);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.log.back(), "27 of 30 records");
  EXPECT_EQ(view.boxes,
            std::vector<std::string>{"WARNING: Received 27 of 30 records. Missing records: 28\u201330 [Show log]"});
  EXPECT_EQ(view.recordCount, "27 of 30 records");
}

// The progress dialog names each phase as it comes, in the user's language; until the
// first phase after the connection it shows its own title.
TEST_F(SessionTest, TheProgressDialogNamesEachPhase) {
  StartSession(false);  // English
  StartDevice(MakeSampleLog(18, 3));
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  // A loaded machine may make the first version reply late, which brings the handshake's
  // own captions in between: only the ends are fixed.
  ASSERT_GE(view.captions.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(view.captions.begin(), view.captions.begin() + 2),
            (std::vector<std::string>{"ZEV connecting", "Progress"}));
  EXPECT_EQ(std::vector<std::string>(view.captions.end() - 2, view.captions.end()),
            (std::vector<std::string>{"Data transfer - parameters", "Data transfer"}));
  EXPECT_FALSE(view.progressShown);
}

TEST_F(SessionTest, FileProblemsAreWarnedAndTheImageStays) {
  StartSession(false);  // English
  const std::filesystem::path good = dir / "good.zev";
  ASSERT_EQ(WriteLogFile(good, MakeSampleLog(10, 10)), Text());
  view.answers.push_back(good);
  session->OpenFile();
  const LogImage before = session->Image();

  std::ofstream(dir / "short.zev") << "not a log";
  view.answers.push_back(dir / "short.zev");
  session->OpenFile();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_THAT(view.boxes[0], HasSubstr("WARNING: "));
  EXPECT_THAT(view.boxes[0], HasSubstr("short.zev is not a log file"));
  EXPECT_TRUE(session->Image() == before);
  // The open dialog proposes the name last chosen; the export the name of the log on
  // screen, which the refused file did not replace.
  EXPECT_THAT(view.questions[1], HasSubstr("[" + good.string() + "]"));
  view.answers.push_back(dir / "missing" / "x");
  session->ExportCsv();
  EXPECT_THAT(view.questions.back(), HasSubstr("[" + (dir / "good.csv").string() + "]"));
  ASSERT_EQ(view.boxes.size(), 2u);
  EXPECT_THAT(view.boxes[1], HasSubstr((dir / "missing" / "x.csv").string()));

  // A cancelled question changes nothing.
  session->Save();
  EXPECT_EQ(view.boxes.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / "ZEV"));
}

TEST_F(SessionTest, PortsThatCannotBeOpenedSayWhy) {
  StartSession();
  session->OpenPort("", "9600");  // an empty entry: no port
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_THAT(view.boxes[0], HasSubstr("nie oznacza żadnego portu szeregowego"));
  // A blank entry opens a name no port has, and the user reads which name that was.
  EXPECT_EQ(view.boxes[0], "„ERROR” nie oznacza żadnego portu szeregowego.");
  session->OpenPort("/nonexistent/tty", "9600");
  ASSERT_EQ(view.boxes.size(), 2u);
  EXPECT_THAT(view.boxes[1], HasSubstr("/nonexistent/tty"));
  session->OpenPort("not a port", "9600");  // matches no entry: nothing happens
  EXPECT_EQ(view.boxes.size(), 2u);
  EXPECT_EQ(session->State(), PortState::NoPort);
  EXPECT_TRUE(view.Enabled(Control::PortBox));
}

// The UI thread never waits for the device: a download against a paced device leaves
// the thread that drains the queue idle but for the posted calls.
TEST_F(SessionTest, TheUiThreadDoesNotWaitForTheDevice) {
  StartSession(true, LinkTimings{});
  StartDevice(MakeSampleLog(45, 45), {}, 9600);  // about 1.5 s of line time
  OpenDevicePort();
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  const auto start = std::chrono::steady_clock::now();
  session->Download();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(50));  // returns at once
  ASSERT_TRUE(RunUntilIdle());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::getrusage(RUSAGE_THREAD, &after);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  EXPECT_GT(wall, 1.3);
  EXPECT_LT(cpu, 0.05 * wall) << cpu << " s of " << wall << " s";
  EXPECT_EQ(view.log.back(), "45 z 45 rekordów");
}

}  // namespace
}  // namespace zev::test

namespace zev::test {
namespace {

// Quitting asks first when it would lose something: a download still running, or a
// downloaded log that no save has written. Nothing else is asked.
TEST_F(SessionTest, QuittingAsksOnlyWhenSomethingWouldBeLost) {
  StartSession();
  StartDevice(MakeSampleLog(30, 20));
  EXPECT_TRUE(session->CloseWindow());  // nothing downloaded: no question
  EXPECT_TRUE(view.asked.empty());
  ASSERT_TRUE(view.ended.has_value());

  view = RecordingView();
  StartSession();
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  view.yesNo = {false};
  EXPECT_FALSE(session->CloseWindow());  // "no": the window stays
  EXPECT_THAT(view.asked, ElementsAre("ZEV2 LOG: Pobrany dziennik nie został zapisany. Zakończyć program mimo to?"));
  EXPECT_FALSE(view.ended.has_value());
  EXPECT_EQ(session->State(), PortState::PortOpen);
  view.answers.push_back(dir / "kept");
  session->Save();
  EXPECT_TRUE(session->Exit());  // saved: no question
  EXPECT_EQ(view.asked.size(), 1u);
  EXPECT_EQ(view.ended, std::make_pair(0, true));
}

TEST_F(SessionTest, QuittingDuringADownloadAsksAndNoKeepsItRunning) {
  StartSession();
  StartDevice(MakeSampleLog(90, 20), {}, 115200);
  OpenDevicePort();
  session->Download();
  view.yesNo = {false};
  EXPECT_FALSE(session->CloseWindow());
  EXPECT_THAT(view.asked, ElementsAre("ZEV2 LOG: Trwa odbieranie danych. Przerwać je i zakończyć program?"));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.log.back(), "90 z 90 rekordów");  // the download went on to its end
  EXPECT_FALSE(view.ended.has_value());
}

// The question about replacing a file names the file that will really be written,
// also when the extension is added to the name the user typed.
TEST_F(SessionTest, ReplacingAFileIsAskedForTheNameReallyWritten) {
  StartSession();
  const std::filesystem::path victim = dir / "victim.zev";
  std::ofstream(victim) << "an older archive";
  view.answers = {dir / "victim", dir / "victim"};
  view.yesNo = {false, true};
  session->Save();
  EXPECT_THAT(view.asked, ElementsAre("ZEV2 LOG: Plik " + victim.string() + " już istnieje. Czy zastąpić go?"));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older archive");
  session->Save();
  EXPECT_EQ(std::filesystem::file_size(victim), kLogFileSize);
  EXPECT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);

  // "Export CSV" proposes the open log's name with .csv for its .zev.
  view.answers = {victim, dir / "victim"};
  session->OpenFile();
  session->ExportCsv();
  EXPECT_THAT(view.questions.back(), HasSubstr("Eksport do pliku CSV [" + (dir / "victim.csv").string() + "]"));
  EXPECT_TRUE(std::filesystem::exists(dir / "victim.csv"));
  EXPECT_EQ(view.asked.size(), 2u);  // victim.csv did not exist: nothing asked
}

TEST_F(SessionTest, FilterWithNothingCheckedSaysSoAndShowAllShowsEveryRecord) {
  StartSession();
  const std::filesystem::path file = dir / "log.zev";
  LogImage image = MakeSampleLog(4, 4);
  const std::uint8_t kinds[] = {255, 1, 0, 1};  // PUSTY, DANE, a kind without a name, DANE
  for (std::uint32_t r = 1; r <= 4; ++r) image.memory[r].status = kinds[r - 1];
  ASSERT_EQ(WriteLogFile(file, image), Text());
  session->OpenFileAtStart(file);
  FilterChecks none{};
  const int changes = view.tableChanges;
  EXPECT_FALSE(session->ApplyFilter(none));
  EXPECT_THAT(view.boxes, ElementsAre("Nie zaznaczono żadnego rodzaju zdarzeń."));
  EXPECT_EQ(view.tableChanges, changes);

  FilterChecks dane{};
  dane[0] = true;
  EXPECT_TRUE(session->ApplyFilter(dane));
  EXPECT_EQ(session->Table().Cell(1, 3), "");
  session->ShowAllRecords();
  const Grid& t = session->Table();
  EXPECT_EQ(t.Cell(1, 1), "DANE");
  EXPECT_EQ(t.Cell(1, 2), "0");
  EXPECT_EQ(t.Cell(1, 3), "DANE");
  EXPECT_EQ(t.Cell(1, 4), "PUSTY");
  EXPECT_EQ(session->Filter(), dane);  // the boxes stay as they were
  EXPECT_EQ(session->FilterKindName(0), "DANE");
  EXPECT_EQ(session->FilterKindName(7), "AWARIA");
}

// A silent device: the long waits show how long the user still waits.
TEST_F(SessionTest, TheHandshakesLongWaitsShowTheSecondsLeft) {
  StartSession();
  StartDevice(MakeSampleLog(30, 20), {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)});
  OpenDevicePort();
  session->Download();
  // 15 "seconds" of 250 ms each here: the countdown starts at 4 s.
  ASSERT_TRUE(queue.RunUntil([&] {
    return std::find(view.captions.begin(), view.captions.end(), "Połączenie z ZEV - czekaj (jeszcze 3 s)") !=
           view.captions.end();
  }));
  EXPECT_NE(std::find(view.captions.begin(), view.captions.end(), "Połączenie z ZEV - czekaj (jeszcze 4 s)"),
            view.captions.end());
  session->CancelDownload();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.recordCount, "");  // the parameters never came: no count
}

struct FailureCase {
  const char* name;
  std::vector<sim::FaultRule> faults;
  std::string box;  // %1: the port
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SessionFailure : public SessionTest, public testing::WithParamInterface<FailureCase> {};

// A failed download's warning offers the log; the table shows what arrived.
TEST_P(SessionFailure, WarningOffersTheLogAndTheTableShowsWhatArrived) {
  const FailureCase& c = GetParam();
  StartSession();
  const LogImage source = MakeSampleLog(30, 30);
  StartDevice(source, c.faults);
  OpenDevicePort();
  view.openLogFromWarnings = true;
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_THAT(view.boxes, ElementsAre(FormatText(c.box, {device->SlavePath()}) + " [Pokaż log]"));
  EXPECT_EQ(view.logShown, 1);
  EXPECT_FALSE(view.progressShown);  // no dialog is left up for a download that is over
  // Newest first: records 30 .. 1. What arrived shows its data; the rest only numbers.
  const Grid& t = session->Table();
  for (std::uint32_t row = 1; row <= 30; ++row) {
    const std::uint32_t record = 31 - row;
    const bool arrived = session->Image().memory[record].marker == kRecordMarker;
    EXPECT_EQ(t.Cell(0, row), std::to_string(row - 1));
    EXPECT_EQ(t.Cell(2, row).empty(), !arrived) << row;
    if (arrived) {
      EXPECT_EQ(session->Image().memory[record], source.memory[record]) << record;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SessionFailure,
    testing::Values(FailureCase{"CommunicationError",
                                {Fault(FaultKind::BadChecksum, Command::GetPage, 5, 2)},
                                "UWAGA: Błąd komunikacji!\nStrona 5 (rekordy 19–27) nie dała się odczytać z portu %1 "
                                "mimo powtórzeń. Spróbuj ponownie; to, co dotarło, jest widoczne w tabeli."},
                    FailureCase{"MissingRecords",
                                {Fault(FaultKind::NoAnswer, Command::GetPage, 6, 0)},
                                "UWAGA: Odebrano 27 z 30 rekordów. Brakuje rekordów: 28\u201330"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(SessionTest, TypingStartsAfreshWhereverTheFocusGoes) {
  StartSession();
  for (const char32_t ch : std::u32string(U"/dev/ttyUSB0")) session->TypedKey(ch);
  for (const char32_t ch : std::u32string(U"eng")) session->TypedKey(ch);
  EXPECT_FALSE(session->TypedKey(U' '));  // "/dev/ttyUSB0eng" is no "ENG"
  session->FocusMoved();
  for (const char32_t ch : std::u32string(U"eng")) session->TypedKey(ch);
  EXPECT_TRUE(session->TypedKey(U' '));
}

TEST_F(SessionTest, TheSwitchToEnglishStartsAFreshKeyBuffer) {
  StartSession();
  for (const char32_t ch : std::u32string(U"eng")) session->TypedKey(ch);
  EXPECT_TRUE(session->TypedKey(U' '));
  // The next space is a space again: it may press a button.
  EXPECT_FALSE(session->TypedKey(U' '));
  EXPECT_TRUE(session->English());
}

TEST_F(SessionTest, AFileNamedAtStartIsOpenedAndCounted) {
  StartSession();
  const std::filesystem::path file = dir / "partial.zev";
  LogImage image = MakeSampleLog(30, 30);
  image.memory[7] = EventRecord{};
  ASSERT_EQ(WriteLogFile(file, image), Text());
  session->OpenFileAtStart(file);
  EXPECT_EQ(view.recordCount, "29 z 30 rekordów");
  EXPECT_EQ(session->Table().RowCount(), 31u);
  session->OpenFileAtStart(dir / "missing.zev");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_THAT(view.boxes[0], HasSubstr("missing.zev"));
  EXPECT_EQ(view.recordCount, "29 z 30 rekordów");  // the log on screen stays
  // The export proposes the .csv of the file the log on screen came from.
  view.answers.clear();
  session->ExportCsv();
  EXPECT_THAT(view.questions.back(), HasSubstr("[" + (dir / "partial.csv").string() + "]"));
}

TEST_F(SessionTest, TheOpenPortIsNamedAndEachDownloadStartsWithAnEmptyBar) {
  StartSession();
  StartDevice(MakeSampleLog(18, 18));
  OpenDevicePort();
  EXPECT_EQ(view.portCaption, device->SlavePath());
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.progressPosition, 2u);
  view.saveChoices.push_back(SaveChoice::Discard);  // the first download is let go
  session->Download();
  EXPECT_EQ(view.progressPosition, 0u);  // at once, before the worker says anything
  // The table empties at once too: the records on screen are no longer the log's.
  EXPECT_EQ(session->Table().Cell(0, 1), "0");
  EXPECT_EQ(session->Table().Cell(2, 1), "");
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_NE(session->Table().Cell(2, 1), "");
  session->ClosePort();
  EXPECT_EQ(view.portCaption, "");
}

}  // namespace
}  // namespace zev::test

namespace zev::test {
namespace {

// A technician picks the adapter from the list by its name; an adapter plugged in
// later appears when the list is looked at again.
TEST_F(SessionTest, DiscoveredPortsComeFirstAndOpenByTheirEntry) {
  StartDevice(MakeSampleLog(18, 18));
  const auto dev = dir / "dev";
  std::filesystem::create_directories(dev);
  std::filesystem::create_symlink(device->SlavePath(), dev / "ttyACM0");
  StartSession();
  const auto& choices = session->PortChoices();
  ASSERT_EQ(choices.size(), 24u);
  EXPECT_THAT(choices[0], testing::StartsWith((dev / "ttyACM0").string() + " \u2014 "));
  EXPECT_EQ(choices[1], "COM1");
  EXPECT_EQ(choices[20], "COM20");
  EXPECT_EQ(choices[23], "");
  EXPECT_FALSE(session->RefreshPorts());  // nothing new

  session->OpenPort(choices[0], "9600");
  ASSERT_EQ(session->State(), PortState::PortOpen) << testing::PrintToString(view.boxes);
  EXPECT_EQ(view.portCaption, (dev / "ttyACM0").string());
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.log.back(), "18 z 18 rekordów");

  std::filesystem::create_symlink(device->SlavePath(), dev / "ttyUSB3");
  EXPECT_TRUE(session->RefreshPorts());
  ASSERT_EQ(session->PortChoices().size(), 25u);
  EXPECT_THAT(session->PortChoices()[1], testing::StartsWith((dev / "ttyUSB3").string()));
  EXPECT_EQ(session->PortChoices()[2], "COM1");
}

// An adapter unplugged during the pages: the download ends at once with the warning
// that says so, the port is closed, and the re-plugged device (here: the next one) opens.
TEST_F(SessionTest, AVanishedPortEndsTheDownloadAndIsClosed) {
  StartSession();
  sim::FaultRule vanish = Fault(sim::FaultKind::Vanish, sim::Command::GetPage);
  vanish.occurrence = 2;
  StartDevice(MakeSampleLog(30, 20), {vanish});
  OpenDevicePort();
  const std::string port = device->SlavePath();
  view.openLogFromWarnings = false;
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(session->State(), PortState::NoPort);
  EXPECT_EQ(view.portCaption, "");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0],
            "UWAGA: Błąd komunikacji!\nPort " + port +
                " zniknął w trakcie odczytu: system zgłosił, że urządzenia już nie ma. Sprawdź kabel USB i adapter, "
                "podłącz je ponownie, a potem otwórz port jeszcze raz. To, co dotarło, jest widoczne w tabeli. "
                "[Pokaż log]");
  // What arrived is kept: page 5, records 19..27.
  EXPECT_EQ(session->Image().memory[19].marker, kRecordMarker);
  EXPECT_EQ(session->Image().memory[18].marker, 0);

  device->Stop();
  StartDevice(MakeSampleLog(9, 9));
  OpenDevicePort();
  // What arrived was never saved: the next download asks first, and is let go.
  view.saveChoices.push_back(SaveChoice::Discard);
  session->Download();
  EXPECT_EQ(view.asked.size(), 1u);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.log.back(), "9 z 9 rekordów");
}

}  // namespace
}  // namespace zev::test
