/*
 * Drives the program's real windows inside the test process and stands in for the user at its
 * dialogs. A test queues answers in the seam, starts the windows, then clicks or types; handlers
 * call the seam, which records the request and replies at once, so nothing blocks. Posted messages
 * run only while the fixture pumps them, so the input helpers pump before they return. Answers
 * must therefore be queued before the input that leads to the question. The remaining helpers read
 * results back, from controls as UTF-8 and from files as raw bytes.
 */
#include "gui_fixture.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "win32/wide_text.h"

namespace zev::win32::test {

// A variable that is unset and one that is set but empty both give "", so callers need only test
// empty().
std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Binary mode keeps "\r\n" as it is on disk, which byte-for-byte comparisons need. A file that
// can't be opened gives an empty string, not an error.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A line end at the end of the file adds no empty last line: "a\r\n\r\nb\r\n" gives "a", "" and
// "b".
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::istringstream in(ReadBytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Empty cells are kept, so n tabs give n + 1 cells: "a\t\tb" gives "a", "" and "b", and an empty
// line gives one empty cell.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

void ScriptedSeam::Warn(HWND owner, const std::wstring& title, const std::wstring& text) {
  boxes.push_back({"warn", Utf8(title), Utf8(text), owner});
}

void ScriptedSeam::Inform(HWND owner, const std::wstring& text) {
  boxes.push_back({"inform", "ZEV2 LOG", Utf8(text), owner});
}

bool ScriptedSeam::WarnOfferingLog(HWND owner, const std::wstring& title, const std::wstring& text,
                                   const std::wstring& logButton) {
  boxes.push_back({"warn-offering-log", Utf8(title), Utf8(text) + " [" + Utf8(logButton) + "]", owner});
  // A standing answer, not a queue: it holds for each such box until the test changes it.
  return showLogAnswer;
}

bool ScriptedSeam::Ask(HWND owner, const std::wstring& title, const std::wstring& question) {
  boxes.push_back({"ask", Utf8(title), Utf8(question), owner});
  // An unscripted question fails the test but still returns, so the handler that asked can finish.
  if (askAnswers.empty()) {
    ADD_FAILURE() << "unexpected question: " << Utf8(question);
    return false;
  }
  const bool answer = askAnswers.front();
  askAnswers.pop_front();
  return answer;
}

SaveChoice ScriptedSeam::AskSaveBeforeReplacing(HWND owner, const std::wstring& title, const std::wstring& question,
                                                const std::wstring& saveText, const std::wstring& discardText,
                                                const std::wstring& cancelText) {
  // The buttons as the box shows them, with their access keys.
  const auto captions = SaveChoiceCaptions(saveText, discardText, cancelText);
  boxes.push_back({"ask-save", Utf8(title),
                   Utf8(question) + " [" + Utf8(captions[0]) + "|" + Utf8(captions[1]) + "|" + Utf8(captions[2]) + "]",
                   owner});
  if (saveChoices.empty()) {
    ADD_FAILURE() << "unexpected question: " << Utf8(question);
    return SaveChoice::Cancel;
  }
  const SaveChoice answer = saveChoices.front();
  saveChoices.pop_front();
  return answer;
}

// The three lists grow together, so one index describes one dialog. A scripted nullopt is a
// cancelled dialog and passes quietly; an empty queue is a failure.
std::optional<std::wstring> ScriptedSeam::AskSaveFile(HWND, const std::wstring& title, const std::wstring& proposed,
                                                      const std::wstring& filter) {
  fileTitles.push_back(Utf8(title));
  fileFilters.push_back(Utf8(filter));
  proposedNames.push_back(proposed);
  if (fileAnswers.empty()) {
    ADD_FAILURE() << "unexpected file dialog: " << Utf8(title);
    return std::nullopt;
  }
  auto answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

std::optional<std::wstring> ScriptedSeam::AskOpenFile(HWND owner, const std::wstring& title,
                                                      const std::wstring& proposed, const std::wstring& filter) {
  // Open and save dialogs draw on one queue, so answers must be queued in the order the dialogs
  // appear.
  return AskSaveFile(owner, title, proposed, filter);
}

void ScriptedSeam::EndProgram(int status, bool) { endStatus = status; }

std::optional<DeviceAnswer> ScriptedSeam::AskDevice(HWND, const DeviceQuestion& question) {
  deviceQuestions.push_back(question);
  // Unlike Ask, an empty queue is an ordinary answer here and no failure; the question is already
  // recorded for the test to check.
  if (deviceAnswers.empty()) return std::nullopt;
  auto answer = deviceAnswers.front();
  deviceAnswers.pop_front();
  return answer;
}

std::optional<std::wstring> ScriptedSeam::AskText(HWND, const TextQuestion& question) {
  textQuestions.push_back(question);
  if (textAnswers.empty()) return std::nullopt;
  auto answer = textAnswers.front();
  textAnswers.pop_front();
  return answer;
}

void GuiTest::TearDown() {
  // The windows go first, then their leftover messages, which Pump dispatches itself once app_ is
  // null.
  app_.reset();
  Pump();
  for (const std::filesystem::path& dir : scratchFolders_) {
    // With an error code a folder that can't be removed doesn't throw, and the others still get
    // their turn.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  scratchFolders_.clear();
}

std::filesystem::path GuiTest::MakeScratchFolder(const std::string& prefix) {
  // Separates folders made by one process, even within one test; the process id separates test
  // programs running side by side.
  static std::atomic<int> serial{0};
  // A parameterised test's name holds a "/": one folder, not two.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (prefix + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(serial++) + "-" + name);
  // Process ids are reused, so an earlier run may have left a folder of the same name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  scratchFolders_.push_back(dir);
  return dir;
}

SessionSettings GuiTest::Polish() {
  SessionSettings settings;
  settings.polish = true;
  settings.decimalSeparator = ',';
  return settings;
}

SessionSettings GuiTest::English() {
  SessionSettings settings;
  settings.polish = false;
  settings.decimalSeparator = '.';
  return settings;
}

void GuiTest::Start(const SessionSettings& settings) {
  app_ = std::make_unique<ApplicationWindows>(seam, settings);
  app_->Start(SW_SHOW);
  ::SetForegroundWindow(Main());
  Pump();
}

void GuiTest::Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // Dropped so that the messages behind it are still handled and the test goes on.
    if (message.message == WM_QUIT) continue;
    if (app_) {
      app_->HandleMessage(message);
    } else {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

// The condition is tested before the deadline, so even a zero limit gives one full round. The wait
// ends early on a message and after 10 ms at the latest, which lets `done` notice files or other
// threads' work that post nothing here.
bool GuiTest::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                        const std::function<void()>& watch) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Pump();
    if (watch) watch();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void GuiTest::Click(HWND button) {
  ::SendMessageW(button, BM_CLICK, 0, 0);
  Pump();
}

// The keys are posted, not sent, so that they pass through the loop's translation. The low word is
// the repeat count, the scan code starts at bit 16, bit 29 tells that Alt is held, and bits 30 and
// 31 mark a release. With scan code 0x1C and no Alt, the press carries 0x001C0001 and the release
// 0xC01C0001.
void GuiTest::PressKey(HWND target, UINT virtualKey, bool alt) {
  const auto scan = static_cast<LPARAM>(::MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
  const LPARAM context = alt ? (1 << 29) : 0;
  const UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
  const UINT up = alt ? WM_SYSKEYUP : WM_KEYUP;
  ::PostMessageW(target, down, virtualKey, 1 | (scan << 16) | context);
  // The press's character is made and handled before the release comes, as with a
  // keyboard, whose release is input that follows the character the press posted.
  Pump();
  ::PostMessageW(target, up, virtualKey, 1 | (scan << 16) | context | (1 << 30) | (1LL << 31));
  Pump();
}

void GuiTest::Type(HWND target, const std::string& keys) {
  for (const char c : keys) {
    // The low byte is the key and the high byte its shift state, which is dropped: "S" and "s"
    // press the same key, without Shift.
    const SHORT key = ::VkKeyScanW(static_cast<wchar_t>(c));
    ASSERT_NE(key, -1) << c;
    PressKey(target, static_cast<UINT>(key & 0xff));
  }
}

std::string GuiTest::Text(HWND window) { return Utf8(WindowText(window)); }

int GuiTest::Rows() { return static_cast<int>(::SendMessageW(Table(), LVM_GETITEMCOUNT, 0, 0)); }

std::string GuiTest::Cell(int column, int item) {
  wchar_t buffer[256] = {};
  LVITEMW request{};
  request.iSubItem = column;
  request.pszText = buffer;
  request.cchTextMax = 256;
  ::SendMessageW(Table(), LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&request));
  return Utf8(buffer);
}

std::string GuiTest::Header(int column) {
  wchar_t buffer[256] = {};
  LVCOLUMNW request{};
  // Without this flag the list view would not fill in the text.
  request.mask = LVCF_TEXT;
  request.pszText = buffer;
  request.cchTextMax = 256;
  ::SendMessageW(Table(), LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&request));
  return Utf8(buffer);
}

std::vector<std::string> GuiTest::TableAsTsv() {
  std::vector<std::string> lines;
  auto row = [&](const std::function<std::string(int)>& cell) {
    std::string line;
    for (int column = 0; column < 10; ++column) {
      if (column > 0) line += '\t';
      line += cell(column);
    }
    lines.push_back(line);
  };
  row([&](int column) { return Header(column); });
  // Row numbers start at 0 below the header, so item i becomes lines[i + 1].
  const int rows = Rows();
  for (int item = 0; item < rows; ++item) row([&](int column) { return Cell(column, item); });
  return lines;
}

void GuiTest::OpenThroughDialog(const std::filesystem::path& path) {
  // Queued first, because the click runs its handler before it returns.
  seam.fileAnswers.push_back(path.wstring());
  Click(Item(IDC_OPEN_FILE));
}

}  // namespace zev::win32::test
