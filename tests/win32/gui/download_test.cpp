// Downloads from the device simulator through the real windows: a whole one compared
// with the native zevlog's log lines and table, cancelled ones, a silent device, and
// zev2log.exe started as a program: closed during a download from outside, and opening
// the file named on its command line.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <set>

#include "gui_fixture.h"
#include "link/rs232.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32::test {
namespace {

using namespace std::chrono_literals;

class Download : public GuiTest {
 protected:
  // Opens `port` through the port group.
  void OpenPort(const std::string& port) {
    SetText(Item(IDC_PORT_BOX), port);
    Click(Item(IDC_OPEN_PORT));
    ASSERT_TRUE(Enabled(IDC_DOWNLOAD)) << port << (seam.boxes.empty() ? "" : ": " + seam.boxes.back().text);
  }
  bool Downloading() { return session().State() == PortState::Downloading; }
  int BarPosition() { return static_cast<int>(::SendMessageW(::GetDlgItem(Progress(), IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0)); }
  // Starts a download and waits until its first page has come.
  void StartAndAwaitFirstPage() {
    Click(Item(IDC_DOWNLOAD));
    ASSERT_TRUE(Downloading());
    ASSERT_TRUE(PumpUntil([&] { return BarPosition() >= 1 || !Downloading(); }, 30s));
    ASSERT_TRUE(Downloading()) << "the download ended before it could be cancelled";
  }
};

TEST_F(Download, AWholeLogLandsInTheTableWithTheNativeProgramsLogLines) {
  const std::string port = EnvText("ZEV_TEST_PORT");
  const std::filesystem::path expected = EnvText("ZEV_TEST_EXPECTED_DIR");
  if (port.empty() || expected.empty()) GTEST_SKIP() << "ZEV_TEST_PORT and ZEV_TEST_EXPECTED_DIR are not set";
  Start();
  OpenPort(port);
  // Seen before any message runs: a download of 90 records can end within one round.
  ::SendMessageW(Item(IDC_DOWNLOAD), BM_CLICK, 0, 0);
  // What the user sees while it runs: the controls that touch the log are disabled, and
  // "Zamknij" too: the progress dialog's "Anuluj" is the way to stop.
  EXPECT_TRUE(Downloading());
  for (int off : {IDC_DOWNLOAD, IDC_OPEN_FILE, IDC_SAVE, IDC_EXPORT_CSV, IDC_FILTER, IDC_PORT_BOX, IDC_CLOSE_PORT}) {
    EXPECT_FALSE(Enabled(off)) << off;
  }
  ASSERT_TRUE(PumpUntil([&] { return !Downloading(); }, 60s));
  EXPECT_FALSE(Visible(Progress()));
  EXPECT_TRUE(seam.boxes.empty()) << seam.boxes.front().text;
  // The log window: a line of its own saying when and through which port the download
  // began, then exactly the lines the command line writes.
  std::vector<std::string> lines = app().logWindow().Lines();
  ASSERT_FALSE(lines.empty());
  const std::string opening = lines.front();
  EXPECT_EQ(opening.rfind("—— Odbieranie danych: ", 0), 0u) << opening;
  const std::string closing = ", port " + port + " ——";
  EXPECT_TRUE(opening.size() > closing.size() && opening.compare(opening.size() - closing.size(), closing.size(),
                                                                 closing) == 0)
      << opening;
  lines.erase(lines.begin());
  EXPECT_EQ(lines, ReadLines(expected / "download.log"));
  const std::vector<std::string> table = ReadLines(expected / "download-pl.tsv");
  EXPECT_EQ(TableAsTsv(), table);
  // The newest record is the current row; the count says the whole ring came.
  EXPECT_EQ(ListView_GetNextItem(Table(), -1, LVNI_SELECTED), 0);
  EXPECT_EQ(Text(Item(IDC_RECORD_COUNT)), app().logWindow().Lines().back());
  for (int on : {IDC_DOWNLOAD, IDC_OPEN_FILE, IDC_SAVE, IDC_EXPORT_CSV, IDC_FILTER, IDC_CLOSE_PORT}) {
    EXPECT_TRUE(Enabled(on)) << on;
  }
  // The downloaded log is not saved yet: quitting asks first.
  seam.askAnswers.push_back(false);
  ::SendMessageW(Main(), WM_CLOSE, 0, 0);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "ask");
  EXPECT_FALSE(seam.endStatus.has_value());
}

// The ways a user cancels a running download from the progress dialog.
enum class CancelWay { CancelButton, EscapeKey, CloseBox };

struct CancelCase {
  const char* name;
  CancelWay way;
};

const CancelCase kCancelCases[] = {
    {"CancelButton", CancelWay::CancelButton}, {"EscapeKey", CancelWay::EscapeKey}, {"CloseBox", CancelWay::CloseBox}};

class CancelDownload : public Download, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelDownload, StopsWithTheUsersWarningAndKeepsThePort) {
  const std::string port = EnvText("ZEV_TEST_PACED_PORT");
  if (port.empty()) GTEST_SKIP() << "ZEV_TEST_PACED_PORT is not set";
  Start();
  OpenPort(port);
  StartAndAwaitFirstPage();
  ASSERT_TRUE(Visible(Progress()));
  // Under the bar, the phase and a line of figures: the pages so far and of all.
  const HWND detail = ::GetDlgItem(Progress(), IDC_PROGRESS_DETAIL);
  EXPECT_TRUE(Visible(detail));
  std::set<std::string> details;
  EXPECT_TRUE(PumpUntil([&] { return Text(detail).rfind("Odbieranie danych\r\nStrona ", 0) == 0; }, 10s,
                        [&] { details.insert(Text(detail)); }))
      << ::testing::PrintToString(details);
  // "Zamknij" is disabled: neither a click nor its access key stops the download.
  EXPECT_FALSE(Enabled(IDC_CLOSE_PORT));
  Click(Item(IDC_CLOSE_PORT));
  PressKey(Table(), 'Z', true);
  EXPECT_TRUE(Downloading());
  EXPECT_TRUE(Visible(Progress()));
  const HWND cancel = ::GetDlgItem(Progress(), IDCANCEL);
  EXPECT_EQ(Text(cancel), "&Anuluj");
  switch (GetParam().way) {
    case CancelWay::CancelButton: Click(cancel); break;
    case CancelWay::EscapeKey:
      ::SetFocus(cancel);
      PressKey(cancel, VK_ESCAPE);
      break;
    case CancelWay::CloseBox: ::SendMessageW(Progress(), WM_CLOSE, 0, 0); break;
  }
  EXPECT_FALSE(Visible(Progress()));
  const auto cancelled = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return !Downloading(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "warn");
  EXPECT_EQ(seam.boxes[0].title, "UWAGA");
  EXPECT_EQ(seam.boxes[0].text, "Odbieranie danych przerwane przez użytkownika!");
  // The port stays open for another try; what arrived is shown.
  EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
  EXPECT_TRUE(Enabled(IDC_CLOSE_PORT));
  EXPECT_EQ(Text(Item(IDC_PORT_NAME)), port);
  bool anyRecord = false;
  for (int item = 0; item < Rows() && !anyRecord; ++item) anyRecord = !Cell(1, item).empty();
  EXPECT_TRUE(anyRecord);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelDownload, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, ASilentDeviceEndsInTheConnectionWarningThatOffersTheLog) {
  const std::string port = EnvText("ZEV_TEST_SILENT_PORT");
  if (port.empty()) GTEST_SKIP() << "ZEV_TEST_SILENT_PORT is not set";
  SessionSettings settings = Polish();
  settings.timings.msPerWaitSecond = 40;  // the device's 15 s waits in 0.6 s
  Start(settings);
  OpenPort(port);
  seam.showLogAnswer = true;
  Click(Item(IDC_DOWNLOAD));
  std::set<std::string> captions;
  ASSERT_TRUE(PumpUntil([&] { return !Downloading(); }, 60s, [&] {
    if (Visible(Progress())) captions.insert(Text(Progress()));
  }));
  // The long waits count down in the caption.
  const bool countdown = std::any_of(captions.begin(), captions.end(), [](const std::string& c) {
    return c.find("Połączenie z ZEV - czekaj (jeszcze ") != std::string::npos;
  });
  EXPECT_TRUE(countdown) << ::testing::PrintToString(captions);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "warn-offering-log");
  EXPECT_EQ(seam.boxes[0].title, "UWAGA");
  // The warning names the port as the port box shows it (without a "\\.\" prefix).
  const std::string shownPort = port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
  EXPECT_EQ(seam.boxes[0].text, "Próba połączenia nie powiodła się!\nUrządzenie na porcie " + shownPort +
                                    " nie odpowiedziało. Sprawdź, czy jest włączone, czy kabel jest podłączony, czy "
                                    "wybrano właściwy port i czy urządzenie jest w trybie komunikacji RS-232. "
                                    "[Pokaż log]");
  // The user chose the log: it is shown, with what was tried.
  EXPECT_TRUE(Visible(LogWindowHandle()));
  EXPECT_FALSE(app().logWindow().Lines().empty());
  EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
}

// A downloaded log kept nowhere, and the user about to replace it: by a new download or
// by opening a file. The question comes first, and its answer decides.
enum class Replacing { Download, OpenFile };

struct ReplaceCase {
  const char* name;
  Replacing by;
  SaveChoice choice;
  bool fileChosen;  // Save: the save dialog answered with a name (or cancelled)
  bool replaced;    // the download ran, or the file was opened
};

const ReplaceCase kReplaceCases[] = {
    {"DownloadAfterSave", Replacing::Download, SaveChoice::Save, true, true},
    {"DownloadDiscarding", Replacing::Download, SaveChoice::Discard, false, true},
    {"DownloadCancelled", Replacing::Download, SaveChoice::Cancel, false, false},
    {"DownloadSaveDialogCancelled", Replacing::Download, SaveChoice::Save, false, false},
    {"OpenAfterSave", Replacing::OpenFile, SaveChoice::Save, true, true},
    {"OpenDiscarding", Replacing::OpenFile, SaveChoice::Discard, false, true},
    {"OpenCancelled", Replacing::OpenFile, SaveChoice::Cancel, false, false},
};

class ReplaceUnsaved : public Download, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceUnsaved, TheQuestionComesFirstAndItsAnswerDecides) {
  const ReplaceCase& c = GetParam();
  const std::string port = EnvText("ZEV_TEST_PORT");
  const std::string logFile = EnvText("ZEV_TEST_LOG_FILE");
  const std::filesystem::path expected = EnvText("ZEV_TEST_EXPECTED_DIR");
  if (port.empty() || logFile.empty() || expected.empty()) {
    GTEST_SKIP() << "ZEV_TEST_PORT, ZEV_TEST_LOG_FILE and ZEV_TEST_EXPECTED_DIR are not set";
  }
  const std::filesystem::path scratch = MakeScratchFolder("zev2log-replace");
  Start();
  OpenPort(port);
  Click(Item(IDC_DOWNLOAD));
  ASSERT_TRUE(PumpUntil([&] { return !Downloading(); }, 60s));
  ASSERT_TRUE(seam.boxes.empty()) << seam.boxes.front().text;
  const std::vector<std::string> downloaded = TableAsTsv();
  ASSERT_EQ(downloaded, ReadLines(expected / "download-pl.tsv"));

  // An open asks once the chosen file has been read as a log: its dialog comes first.
  if (c.by == Replacing::OpenFile) seam.fileAnswers.push_back(Wide(logFile));
  seam.saveChoices.push_back(c.choice);
  const std::filesystem::path target = scratch / "first.zev";
  if (c.choice == SaveChoice::Save) {
    seam.fileAnswers.push_back(c.fileChosen ? std::optional<std::wstring>(target.wstring()) : std::nullopt);
  }
  const std::size_t fileDialogsBefore = seam.fileTitles.size();
  // Seen before any message runs: a download of 90 records can end within one round.
  ::SendMessageW(Item(c.by == Replacing::Download ? IDC_DOWNLOAD : IDC_OPEN_FILE), BM_CLICK, 0, 0);

  // The question, over the main window, before anything was replaced.
  ASSERT_FALSE(seam.boxes.empty());
  EXPECT_EQ(seam.boxes[0].kind, "ask-save");
  EXPECT_EQ(seam.boxes[0].owner, Main());
  EXPECT_EQ(seam.boxes[0].text, "Zapisać odczytany log? [&Zapisz|&Nie zapisuj|&Anuluj]");
  EXPECT_TRUE(seam.saveChoices.empty());
  EXPECT_TRUE(seam.fileAnswers.empty());
  // Save: the save dialog for a log file, and the file written, before the log is replaced.
  EXPECT_EQ(seam.fileTitles.size() - fileDialogsBefore,
            (c.choice == SaveChoice::Save ? 1u : 0u) + (c.by == Replacing::OpenFile ? 1u : 0u));
  if (c.choice == SaveChoice::Save) {
    EXPECT_EQ(seam.fileFilters.back(), "Log ZEV (*.zev)|*.zev");
  }
  EXPECT_EQ(std::filesystem::exists(target), c.choice == SaveChoice::Save && c.fileChosen);
  if (std::filesystem::exists(target)) {
    EXPECT_EQ(std::filesystem::file_size(target), 160296u);
  }

  if (c.by == Replacing::Download) {
    EXPECT_EQ(Downloading(), c.replaced);
    ASSERT_TRUE(PumpUntil([&] { return !Downloading(); }, 60s));
    // The simulator gives the same log again: what shows that it ran is the log window,
    // which holds the lines of two downloads.
    EXPECT_EQ(TableAsTsv(), downloaded);
    const auto expectedLines = ReadLines(expected / "download.log");
    const auto shownLines = app().logWindow().Lines();
    const auto okLines = std::count(shownLines.begin(), shownLines.end(), expectedLines.back());
    EXPECT_EQ(okLines, c.replaced ? 2 : 1);
  } else {
    EXPECT_EQ(TableAsTsv() == ReadLines(expected / "show-pl.tsv"), c.replaced);
    EXPECT_EQ(TableAsTsv() == downloaded, !c.replaced);
  }
  EXPECT_EQ(seam.boxes.size(), 1u) << seam.boxes.back().text;
  // Quitting asks again while a downloaded log is kept nowhere: the new download's, or
  // the old one left on screen; a file opened over it is kept in its file.
  const bool keptNowhere = c.by == Replacing::Download || !c.replaced;
  if (keptNowhere) seam.askAnswers.push_back(false);
  ::SendMessageW(Main(), WM_CLOSE, 0, 0);
  EXPECT_EQ(seam.boxes.size(), keptNowhere ? 2u : 1u);
  EXPECT_EQ(seam.endStatus.has_value(), !keptNowhere);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReplaceUnsaved, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// zev2log.exe as a program of its own, its main window found among the system's.
class Program {
 public:
  Program(const std::string& exe, const std::wstring& arguments, const wchar_t* answer) {
    std::wstring command = L"\"" + Wide(exe) + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    if (answer != nullptr) ::SetEnvironmentVariableW(L"ZEV2LOG_ANSWER", answer);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process_) != FALSE;
    ::SetEnvironmentVariableW(L"ZEV2LOG_ANSWER", nullptr);
  }
  ~Program() {
    if (!started_) return;
    if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.hProcess, 99);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }
  bool Started() const { return started_; }
  // The process's top-level window of `windowClass`, once it is visible.
  HWND AwaitWindow(const wchar_t* windowClass, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (HWND w = ::FindWindowExW(nullptr, nullptr, windowClass, nullptr); w != nullptr;
           w = ::FindWindowExW(nullptr, w, windowClass, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        if (owner == process_.dwProcessId && ::IsWindowVisible(w)) return w;
      }
      ::Sleep(20);
    }
    return nullptr;
  }
  // The exit code, once the process has ended within `limit`.
  std::optional<DWORD> AwaitEnd(std::chrono::milliseconds limit) {
    if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

TEST(ProgramTest, ClosingTheWindowDuringADownloadEndsTheProcessAndFreesThePort) {
  const std::string exe = EnvText("ZEV_TEST_ZEV2LOG");
  const std::string port = EnvText("ZEV_TEST_PACED_PORT");
  if (exe.empty() || port.empty()) GTEST_SKIP() << "ZEV_TEST_ZEV2LOG and ZEV_TEST_PACED_PORT are not set";
  // The question before quitting is answered "yes" in the child.
  Program program(exe, L"", L"yes");
  ASSERT_TRUE(program.Started());
  const HWND main = program.AwaitWindow(kMainWindowClass, 20s);
  ASSERT_NE(main, nullptr);
  const HWND portBox = ::GetDlgItem(main, IDC_PORT_BOX);
  ::SendMessageW(portBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(port).c_str()));
  ::SendMessageW(::GetDlgItem(main, IDC_OPEN_PORT), BM_CLICK, 0, 0);
  const HWND download = ::GetDlgItem(main, IDC_DOWNLOAD);
  ASSERT_TRUE(::IsWindowEnabled(download));
  ::SendMessageW(download, BM_CLICK, 0, 0);
  const HWND progress = program.AwaitWindow(kProgressDialogClass, 20s);
  ASSERT_NE(progress, nullptr);
  const HWND bar = ::GetDlgItem(progress, IDC_PROGRESS_BAR);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (::SendMessageW(bar, PBM_GETPOS, 0, 0) < 1 && std::chrono::steady_clock::now() < deadline) ::Sleep(20);
  ASSERT_GE(::SendMessageW(bar, PBM_GETPOS, 0, 0), 1) << "no page came";

  ::PostMessageW(main, WM_CLOSE, 0, 0);
  const auto closed = std::chrono::steady_clock::now();
  const std::optional<DWORD> code = program.AwaitEnd(10s);
  ASSERT_TRUE(code.has_value()) << "the process goes on after its window was closed";
  EXPECT_EQ(*code, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
  SerialPort again;
  EXPECT_EQ(again.Open(port), PortResult::Ok) << again.LastErrorText();
}

TEST(ProgramTest, AFileNamedOnTheCommandLineIsOpenedAtStart) {
  const std::string exe = EnvText("ZEV_TEST_ZEV2LOG");
  const std::string logFile = EnvText("ZEV_TEST_LOG_FILE");
  const std::string expected = EnvText("ZEV_TEST_EXPECTED_DIR");
  if (exe.empty() || logFile.empty() || expected.empty()) {
    GTEST_SKIP() << "ZEV_TEST_ZEV2LOG, ZEV_TEST_LOG_FILE and ZEV_TEST_EXPECTED_DIR are not set";
  }
  Program program(exe, L"\"" + Wide(logFile) + L"\"", nullptr);
  ASSERT_TRUE(program.Started());
  const HWND main = program.AwaitWindow(kMainWindowClass, 20s);
  ASSERT_NE(main, nullptr);
  const HWND table = ::GetDlgItem(main, IDC_EVENT_TABLE);
  const auto rows = ReadLines(std::filesystem::path(expected) / "show-pl.tsv").size() - 1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (static_cast<std::size_t>(::SendMessageW(table, LVM_GETITEMCOUNT, 0, 0)) != rows &&
         std::chrono::steady_clock::now() < deadline) {
    ::Sleep(20);
  }
  EXPECT_EQ(static_cast<std::size_t>(::SendMessageW(table, LVM_GETITEMCOUNT, 0, 0)), rows);
  // "N z M rekordów" or "N of M records", as the program's language is.
  wchar_t count[64] = {};
  ::SendMessageW(::GetDlgItem(main, IDC_RECORD_COUNT), WM_GETTEXT, 64, reinterpret_cast<LPARAM>(count));
  const std::wstring shown(count);
  EXPECT_TRUE(!shown.empty() && shown[0] >= L'1' && shown[0] <= L'9' &&
              (shown.find(L" z ") != std::wstring::npos || shown.find(L" of ") != std::wstring::npos))
      << Utf8(shown);
  // A file's log is saved: closing asks nothing.
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  const std::optional<DWORD> code = program.AwaitEnd(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

// "--archive PATH" before the file: the file still opens, and the history lives in the
// archive named (made there when the program first reaches it), not in the user's own.
TEST(ProgramTest, AnArchiveNamedOnTheCommandLineIsTheOneUsed) {
  const std::string exe = EnvText("ZEV_TEST_ZEV2LOG");
  const std::string logFile = EnvText("ZEV_TEST_LOG_FILE");
  if (exe.empty() || logFile.empty()) GTEST_SKIP() << "ZEV_TEST_ZEV2LOG and ZEV_TEST_LOG_FILE are not set";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zev-win32-archive-arg-" + std::to_string(::GetCurrentProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path archive = dir / L"historia Łódź.sqlite";
  {
    Program program(exe, L"--archive \"" + archive.wstring() + L"\" \"" + Wide(logFile) + L"\"", nullptr);
    ASSERT_TRUE(program.Started());
    const HWND main = program.AwaitWindow(kMainWindowClass, 20s);
    ASSERT_NE(main, nullptr);
    const HWND table = ::GetDlgItem(main, IDC_EVENT_TABLE);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((::SendMessageW(table, LVM_GETITEMCOUNT, 0, 0) == 0 || !std::filesystem::exists(archive)) &&
           std::chrono::steady_clock::now() < deadline) {
      ::Sleep(20);
    }
    EXPECT_GT(::SendMessageW(table, LVM_GETITEMCOUNT, 0, 0), 0) << "the file after --archive PATH was not opened";
    EXPECT_TRUE(std::filesystem::exists(archive)) << "the archive named was not used";
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(main, IDC_HISTORY)));
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    const std::optional<DWORD> code = program.AwaitEnd(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zev::win32::test
