/*
 * Collects log lines in a read-only edit control and shows them on demand. The control's text is
 * the only store: AppendLine adds to its end, and Lines splits it up again. Closing hides the
 * window instead of destroying it, so lines can be added while it is out of sight. Create must run
 * first, as it makes the control the other methods work on.
 */
#include "win32/log_window.h"

#include <commctrl.h>

#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

// The window's sizes are designed for 96 dots per inch.
constexpr int kDesignDpi = 96;

}  // namespace

LogWindow::~LogWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void LogWindow::Create(HWND owner) {
  RegisterWindowClass(kLogWindowClass, &RoutedWindowProc<LogWindow>, ProgramIcon(32));
  // The 100 x 100 size holds only until the density and the frame are known; the last call in this
  // method sets the real one.
  window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kLogWindowClass, L"Log", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, owner,
                              nullptr, ::GetModuleHandleW(nullptr), this);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(11));
  // A full download writes hundreds of lines: the earlier ones stay reachable.
  text_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                            WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0,
                            sc(569), sc(377), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LOG_TEXT)),
                            ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(text_, EM_SETLIMITTEXT, 0, 0);
  ::SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  const SIZE outer = OuterSize(window_, sc(571), sc(378));
  ::SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void LogWindow::AppendLine(const std::string& line) {
  // A line break goes before each line except the first, so "a" and "b" are held as "a\r\nb". An
  // empty line added to an empty log leaves no trace.
  const bool first = ::GetWindowTextLengthW(text_) == 0;
  const std::wstring added = (first ? L"" : L"\r\n") + Wide(line);
  // Equal start and end put the caret behind the text with nothing selected, so the replacement
  // inserts there.
  const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(text_));
  ::SendMessageW(text_, EM_SETSEL, end, static_cast<LPARAM>(end));
  ::SendMessageW(text_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

std::vector<std::string> LogWindow::Lines() const {
  const std::string text = Utf8(WindowText(text_));
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    // For "a\r\nb" the break is found at 1, "a" is taken and the search goes on at 3; no further
    // break means "b" is the last line.
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

void LogWindow::Bring() {
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
  ::BringWindowToTop(window_);
  ::SetFocus(text_);
}

bool LogWindow::PreTranslate(MSG& message) {
  if (window_ == nullptr || (message.hwnd != window_ && !::IsChild(window_, message.hwnd))) return false;
  // Escape goes through WM_CLOSE, the same path as the close button.
  if (message.message != WM_KEYDOWN || message.wParam != VK_ESCAPE) return false;
  ::SendMessageW(window_, WM_CLOSE, 0, 0);
  return true;
}

LRESULT LogWindow::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SIZE:
      if (text_ != nullptr) ::SetWindowPos(text_, nullptr, 0, 0, LOWORD(l), HIWORD(l), SWP_NOZORDER | SWP_NOMOVE);
      return 0;
    case WM_SETFOCUS:
      // Coming back to the window (a click on its frame, Alt+Tab) puts the keys on the text.
      if (text_ != nullptr) ::SetFocus(text_);
      return 0;
    case WM_CLOSE:
      // Closing only hides it: the lines stay collected.
      ::ShowWindow(window, SW_HIDE);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
