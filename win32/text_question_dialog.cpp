#include "win32/text_question_dialog.h"

#include <commctrl.h>

#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

constexpr int kDesignDpi = 96;

HWND MakeChild(HWND parent, const wchar_t* windowClass, DWORD style, int id, int x, int y, int width, int height,
               DWORD exStyle = 0) {
  return ::CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

TextQuestionDialog::TextQuestionDialog(const TextQuestion& question) : question_(question) {}

TextQuestionDialog::~TextQuestionDialog() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void TextQuestionDialog::Create(HWND owner) {
  RegisterWindowClass(kTextQuestionClass, &RoutedWindowProc<TextQuestionDialog>);
  window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kTextQuestionClass,
                              question_.title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT,
                              CW_USEDEFAULT, 100, 100, owner, nullptr, ::GetModuleHandleW(nullptr), this);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(13));
  const int margin = sc(12);
  const int width = sc(320);
  int y = margin;
  MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_TEXT_QUESTION_LABEL, margin, y, width, sc(20));
  ::SetWindowTextW(Item(IDC_TEXT_QUESTION_LABEL), question_.label.c_str());
  y += sc(22);
  MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_TEXT_QUESTION_EDIT, margin, y, width, sc(24),
            WS_EX_CLIENTEDGE);
  // The format stands in the empty field, in grey, and goes as soon as one types.
  ::SendMessageW(Item(IDC_TEXT_QUESTION_EDIT), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(question_.cue.c_str()));
  y += sc(24) + sc(14);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, margin + width - sc(210), y, sc(100), sc(28));
  ::SetWindowTextW(Item(IDOK), question_.okText.c_str());
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, margin + width - sc(100), y, sc(100), sc(28));
  ::SetWindowTextW(Item(IDCANCEL), question_.cancelText.c_str());
  y += sc(28) + margin;
  SetChildrenFont(window_, font_);
  const SIZE outer = OuterSize(window_, width + 2 * margin, y);
  RECT ownerRect{};
  if (owner != nullptr && ::GetWindowRect(owner, &ownerRect)) {
    // Over the middle of the window it asks for.
    const int x = (ownerRect.left + ownerRect.right - outer.cx) / 2;
    const int top = (ownerRect.top + ownerRect.bottom - outer.cy) / 2;
    ::SetWindowPos(window_, nullptr, x, top, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    ::SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
  ::ShowWindow(window_, SW_SHOW);
  ::SetWindowTextW(Item(IDC_TEXT_QUESTION_EDIT), question_.proposed.c_str());
  ::SetFocus(Item(IDC_TEXT_QUESTION_EDIT));
  // Typing replaces what was proposed; an arrow key keeps it for a small edit.
  ::SendMessageW(Item(IDC_TEXT_QUESTION_EDIT), EM_SETSEL, 0, -1);
}

void TextQuestionDialog::Finish(bool ok) {
  if (finished_) return;
  if (ok) answer_ = WindowText(Item(IDC_TEXT_QUESTION_EDIT));
  finished_ = true;
  ::ShowWindow(window_, SW_HIDE);
}

std::optional<std::wstring> TextQuestionDialog::RunModal(HWND owner) {
  const bool ownerWasEnabled = owner != nullptr && ::IsWindowEnabled(owner);
  Create(owner);
  if (ownerWasEnabled) ::EnableWindow(owner, FALSE);
  MSG message{};
  // Waits in GetMessageW: no core spins while the technician types.
  while (!finished_) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      ::PostQuitMessage(static_cast<int>(message.wParam));  // the program's loop ends too
      break;
    }
    if (got == -1) break;
    if (::IsDialogMessageW(window_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (ownerWasEnabled) {
    ::EnableWindow(owner, TRUE);
    ::SetForegroundWindow(owner);
  }
  return answer_;
}

LRESULT TextQuestionDialog::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // Enter in the field comes as IDOK too (the default button), Escape as IDCANCEL.
      if (HIWORD(w) == BN_CLICKED) {
        if (LOWORD(w) == IDOK) Finish(true);
        if (LOWORD(w) == IDCANCEL) Finish(false);
      }
      return 0;
    case WM_CLOSE: Finish(false); return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
