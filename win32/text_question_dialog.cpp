/*
 * Asks the user for one line of text in a small popup with a label, an edit field and two buttons.
 * RunModal builds the window, serves it until Finish sets finished_, and returns answer_. Both
 * buttons and the close box lead to Finish, which hides the window; the destructor destroys it.
 */
#include "win32/text_question_dialog.h"

#include <commctrl.h>

#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

constexpr int kDesignDpi = 96;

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
  // y runs down the client area and ends as its height. With unscaled values the label is at 12,
  // the field at 34, the buttons at 72 and the height is 112; the buttons span 122 to 222 and 232
  // to 332, level with the field's right edge.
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
  PlaceOverOwner(window_, owner, outer);
  ::ShowWindow(window_, SW_SHOW);
  ::SetWindowTextW(Item(IDC_TEXT_QUESTION_EDIT), question_.proposed.c_str());
  ::SetFocus(Item(IDC_TEXT_QUESTION_EDIT));
  // Typing replaces what was proposed; an arrow key keeps it for a small edit.
  ::SendMessageW(Item(IDC_TEXT_QUESTION_EDIT), EM_SETSEL, 0, -1);
}

void TextQuestionDialog::Finish(bool ok) {
  // The first outcome stands: a later click or close cannot replace the answer.
  if (finished_) return;
  // Only OK sets the answer, so an empty field confirmed with OK gives an empty string, while
  // cancelling leaves answer_ as it was.
  if (ok) answer_ = WindowText(Item(IDC_TEXT_QUESTION_EDIT));
  finished_ = true;
  ::ShowWindow(window_, SW_HIDE);
}

std::optional<std::wstring> TextQuestionDialog::RunModal(HWND owner) {
  Create(owner);
  ServeModal(window_, owner, finished_);
  return answer_;
}

LRESULT TextQuestionDialog::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // Enter in the field comes as IDOK too (the default button), Escape as IDCANCEL.
      if (HIWORD(w) == BN_CLICKED) {
        // The edit field's own notifications, such as EN_CHANGE, carry other codes and fall
        // outside this test.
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
