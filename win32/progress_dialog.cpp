/*
 * Builds a hidden popup with a bar, a text and a button, and keeps it in step with a running
 * download. Create must run before the setters, since they look the child controls up by
 * identifier in the window it makes. Show then reveals or hides that one window, so it is reused
 * and not rebuilt for each download. Keys reach it when the message loop offers them to
 * PreTranslate, which turns them into the commands that HandleMessage passes to the session as a
 * cancel.
 */
#include "win32/progress_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>

#include "session/access_keys.h"
#include "session/session.h"
#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

// The dialog's sizes are designed for 96 dots per inch.
constexpr int kDesignDpi = 96;

}  // namespace

ProgressDialog::ProgressDialog(Session& session) : session_(session) {}

// The window goes before the font, because its controls draw with that font until they are
// destroyed. Both handles are null if Create never ran.
ProgressDialog::~ProgressDialog() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

// The window is made without WS_VISIBLE, so nothing appears until Show(true). `this` travels as
// the creation parameter for the window procedure.
void ProgressDialog::Create(HWND owner) {
  RegisterWindowClass(kProgressDialogClass, &RoutedWindowProc<ProgressDialog>);
  window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_CONTROLPARENT, kProgressDialogClass, L"",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 100, 100, owner, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  // The scale is taken from the window itself, so the window has to exist first; its 100 by 100
  // size is a placeholder until the SetWindowPos at the end.
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(11));
  const HWND bar = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, sc(16), sc(24), sc(473), sc(25),
                                     window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PROGRESS_BAR)),
                                     ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(bar, PBM_SETRANGE32, 0, 1);
  // The phase, and under it the pages, records and time left (or the handshake's time).
  ::CreateWindowExW(0, WC_STATICW, L"", WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_LEFT, sc(16), sc(56), sc(473),
                    sc(40), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PROGRESS_DETAIL)),
                    ::GetModuleHandleW(nullptr), nullptr);
  ::CreateWindowExW(0, WC_BUTTONW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, sc(414), sc(104), sc(75),
                    sc(25), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)),
                    ::GetModuleHandleW(nullptr), nullptr);
  SetChildrenFont(window_, font_);
  // A screen position: the dialog stands over the main window's left column.
  const SIZE outer = OuterSize(window_, sc(509), sc(150));
  ::SetWindowPos(window_, nullptr, 0, 200, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Create leaves the button without a caption, so this has to run once after it, and again when the
// language changes.
void ProgressDialog::ShowTexts() {
  const std::vector<AccessKeyed> keys = AssignAccessKeys({{session_.Translate("Anuluj"), {}}});
  SetText(::GetDlgItem(window_, IDCANCEL), keys[0].caption);
}

void ProgressDialog::SetCaption(const std::string& caption) { SetText(window_, caption); }

void ProgressDialog::SetProgress(std::uint32_t position, std::uint32_t maximum) {
  // A range of 0..0 draws nothing sensible; 0..1 at position 0 is the empty bar that a
  // maximum of 0 means.
  const HWND bar = ::GetDlgItem(window_, IDC_PROGRESS_BAR);
  // The bar takes signed limits, so a maximum of 3000000000 becomes 2147483647. For a maximum of
  // 0, `top` is 0, the range is raised to 0..1 and the position is cut to 0.
  const int top = static_cast<int>(std::min<std::uint32_t>(maximum, INT_MAX));
  ::SendMessageW(bar, PBM_SETRANGE32, 0, std::max(top, 1));
  ::SendMessageW(bar, PBM_SETPOS, std::min(position, maximum), 0);
}

void ProgressDialog::SetDetail(const std::string& text) {
  // A static control breaks its lines at CR LF.
  std::string lines;
  for (const char c : text) {
    // "A\nB" becomes "A\r\nB". Text should come with bare LF, since an existing CR LF would get a
    // second CR.
    if (c == '\n') lines += '\r';
    lines += c;
  }
  SetText(::GetDlgItem(window_, IDC_PROGRESS_DETAIL), lines);
}

void ProgressDialog::Show(bool shown) {
  // A repeated call changes nothing, so it does not pull the focus back to the button.
  if (shown == Visible()) return;
  ::ShowWindow(window_, shown ? SW_SHOW : SW_HIDE);
  if (shown) {
    ::SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetFocus(::GetDlgItem(window_, IDCANCEL));
  }
}

bool ProgressDialog::PreTranslate(MSG& message) {
  if (window_ == nullptr || (message.hwnd != window_ && !::IsChild(window_, message.hwnd))) return false;
  // Printable characters skip the dialog handling, which would take a plain letter as an access
  // key and press the button without Alt. Enter, Tab and Escape lie below 0x20 and go on; Alt with
  // a letter comes as WM_SYSCHAR and goes on too.
  if (message.message == WM_CHAR && message.wParam >= 0x20) return false;
  // IsDialogMessageW has already dispatched a message it accepts, so after true the caller must
  // not dispatch it again.
  return ::IsDialogMessageW(window_, &message) != FALSE;
}

LRESULT ProgressDialog::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // "Anuluj", Escape and Enter on "Anuluj" alike: the session hides the dialog.
      if (HIWORD(w) == BN_CLICKED && (LOWORD(w) == IDCANCEL || LOWORD(w) == IDOK)) session_.CancelDownload();
      return 0;
    // The message ends here because DefWindowProcW would destroy the window, while `window_` has
    // to stay valid for the next download.
    case WM_CLOSE:
      session_.CancelDownload();
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
