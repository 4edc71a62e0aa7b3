/*
 * Shows one check box per event kind and hands the ticked set to the session, which does the
 * filtering. The window is made once and hidden rather than destroyed, so the session holds the
 * lasting choice: Open loads the boxes from it, and dismissing or showing everything stores them
 * back. Create has to come first, and ShowTexts fills in the captions that Create leaves blank.
 * Keys pass through PreTranslate, and button presses and Enter end up in OnCommand.
 */
#include "win32/filter_dialog.h"

#include <commctrl.h>

#include <vector>

#include "session/access_keys.h"
#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

// The dialog's sizes are designed for 120 dots per inch.
constexpr int kDesignDpi = 120;
// Taken from the session's type, so the boxes follow its size. Box i has the identifier
// IDC_KIND_BOX + i and stands for element i of FilterChecks; the identifiers from 410 up must stay
// free for them.
constexpr int kKindCount = static_cast<int>(std::tuple_size_v<FilterChecks>);

HWND MakeButton(HWND parent, int id, DWORD style, int x, int y, int width, int height) {
  return ::CreateWindowExW(0, WC_BUTTONW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

FilterDialog::FilterDialog(Session& session) : session_(session) {}

FilterDialog::~FilterDialog() {
  // The window goes first, since its controls use the font until they are destroyed.
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void FilterDialog::Create(HWND owner) {
  RegisterWindowClass(kFilterDialogClass, &RoutedWindowProc<FilterDialog>);
  window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kFilterDialogClass, L"",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 100, 100, owner, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(14));
  // The boxes stand in screen pixels, unscaled, as they always did.
  for (int i = 0; i < kKindCount; ++i) {
    // Box 3 has identifier 413 and its top at 70, where box 2 ends.
    MakeButton(window_, IDC_KIND_BOX + i, BS_AUTOCHECKBOX, 20, 10 + 20 * i, 180, 20);
  }
  MakeButton(window_, IDC_SELECT_ALL, BS_PUSHBUTTON, sc(278), sc(20), sc(203), sc(32));
  MakeButton(window_, IDC_SELECT_NONE, BS_PUSHBUTTON, sc(278), sc(62), sc(203), sc(32));
  MakeButton(window_, IDC_SHOW_ALL, BS_PUSHBUTTON, sc(278), sc(104), sc(203), sc(32));
  // Enter on a check box applies; on a button it presses that button.
  MakeButton(window_, IDC_APPLY, BS_DEFPUSHBUTTON, sc(278), sc(335), sc(98), sc(32));
  MakeButton(window_, IDCANCEL, BS_PUSHBUTTON, sc(392), sc(335), sc(89), sc(32));
  SetChildrenFont(window_, font_);
  // Only the boxes are set here; the window stays hidden until Open.
  ShowChecks();
  const SIZE outer = OuterSize(window_, sc(503), sc(398));
  ::SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FilterDialog::ShowChecks() {
  const FilterChecks& checks = session_.Filter();
  for (int i = 0; i < kKindCount; ++i) {
    ::SendMessageW(::GetDlgItem(window_, IDC_KIND_BOX + i), BM_SETCHECK,
                   checks[static_cast<std::size_t>(i)] ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

void FilterDialog::Open() {
  // Reloaded on each opening, because the session's choice may have changed while the dialog was
  // hidden.
  ShowChecks();
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
  ::SetFocus(::GetDlgItem(window_, IDC_KIND_BOX));
}

void FilterDialog::ShowTexts() {
  SetText(window_, session_.Translate("Filtr"));
  for (int i = 0; i < kKindCount; ++i) {
    SetText(::GetDlgItem(window_, IDC_KIND_BOX + i), session_.FilterKindName(static_cast<std::size_t>(i)));
  }
  // Must keep the order of the captions below, as ids[i] receives caption i. The five buttons get
  // their access keys in one call; the kind boxes are captioned separately.
  const int ids[] = {IDC_APPLY, IDCANCEL, IDC_SELECT_ALL, IDC_SELECT_NONE, IDC_SHOW_ALL};
  const std::vector<AccessKeyed> keys = AssignAccessKeys({
      {session_.Translate("Zastosuj"), {}},
      {session_.Translate("Anuluj"), {}},
      {session_.Translate("Zaznacz wszystkie"), {}},
      {session_.Translate("Odznacz wszystkie"), {}},
      {session_.Translate("Pokaż wszystko"), {}},
  });
  for (std::size_t i = 0; i < keys.size(); ++i) SetText(::GetDlgItem(window_, ids[i]), keys[i].caption);
}

void FilterDialog::SetActionsEnabled(bool enabled) {
  ::EnableWindow(::GetDlgItem(window_, IDC_APPLY), enabled);
  ::EnableWindow(::GetDlgItem(window_, IDC_SHOW_ALL), enabled);
}

FilterChecks FilterDialog::Checks() const {
  FilterChecks checks{};
  for (int i = 0; i < kKindCount; ++i) {
    checks[static_cast<std::size_t>(i)] =
        ::SendMessageW(::GetDlgItem(window_, IDC_KIND_BOX + i), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  return checks;
}

void FilterDialog::CheckAll(bool checked) {
  for (int i = 0; i < kKindCount; ++i) {
    ::SendMessageW(::GetDlgItem(window_, IDC_KIND_BOX + i), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

void FilterDialog::Dismiss() {
  // Stored before hiding, or the next Open would put back the session's earlier ticks.
  session_.KeepFilterChecks(Checks());
  ::ShowWindow(window_, SW_HIDE);
}

// Messages for other windows are left to the caller. Of this dialog's WM_CHAR messages, those
// above the space are swallowed, while the space and control codes such as Tab (9) and Enter (13)
// go on to IsDialogMessageW. Alt with a letter arrives as WM_SYSCHAR, so access keys still work.
bool FilterDialog::PreTranslate(MSG& message) {
  if (window_ == nullptr || (message.hwnd != window_ && !::IsChild(window_, message.hwnd))) return false;
  // Typing a letter on a box must not press the button that has it as access key.
  if (message.message == WM_CHAR && message.wParam >= 0x20 && message.wParam != L' ') return true;
  return ::IsDialogMessageW(window_, &message) != FALSE;
}

void FilterDialog::OnCommand(int id) {
  const HWND control = ::GetDlgItem(window_, id);
  // A command can come from the keyboard without a click, so a disabled button is checked here
  // too. IDOK has no control of its own in this dialog and passes, to be resolved below.
  if (control != nullptr && !::IsWindowEnabled(control)) return;
  switch (id) {
    case IDC_SELECT_ALL: CheckAll(true); break;
    case IDC_SELECT_NONE: CheckAll(false); break;
    case IDC_APPLY:
      // With nothing checked the session says so, and the dialog stays for another choice.
      if (session_.ApplyFilter(Checks())) ::ShowWindow(window_, SW_HIDE);
      break;
    case IDC_SHOW_ALL:
      // The ticks are kept although every record is shown, so the user can return to the same
      // choice.
      session_.KeepFilterChecks(Checks());
      session_.ShowAllRecords();
      ::ShowWindow(window_, SW_HIDE);
      break;
    case IDOK: {
      // Enter: the focused button, or "Zastosuj" from anywhere else.
      const HWND focused = ::GetFocus();
      // A check box is a button too, but its dialog code has neither push button flag, so Enter on
      // one applies the filter. BM_CLICK on a push button comes back through WM_COMMAND with that
      // button's own identifier.
      const bool button = focused != nullptr && ::IsChild(window_, focused) &&
                          (::SendMessageW(focused, WM_GETDLGCODE, 0, 0) &
                           (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
      if (button) {
        ::SendMessageW(focused, BM_CLICK, 0, 0);
      } else {
        // Goes through OnCommand again so that the enabled test covers "Zastosuj" as well.
        OnCommand(IDC_APPLY);
      }
      break;
    }
    case IDCANCEL: Dismiss(); break;
    default: break;
  }
}

LRESULT FilterDialog::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // Clicks on the kind boxes arrive here too and fall through OnCommand unused, since
      // BS_AUTOCHECKBOX makes a box change its own tick.
      if (HIWORD(w) == BN_CLICKED) OnCommand(LOWORD(w));
      return 0;
    case DM_GETDEFID: {
      // Enter presses the focused button, and from anywhere else "Zastosuj".
      const HWND focused = ::GetFocus();
      const bool button = focused != nullptr && ::IsChild(window, focused) &&
                          (::SendMessageW(focused, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON) != 0;
      // IsDialogMessageW reads the identifier from the low word and accepts it only with
      // DC_HASDEFID in the high word. With the focus on box 410 the reply names 401, "Zastosuj".
      return MAKELRESULT(button ? ::GetDlgCtrlID(focused) : IDC_APPLY, DC_HASDEFID);
    }
    case WM_CLOSE:
      // Returning without DefWindowProcW keeps the window alive for the next Open.
      Dismiss();
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
