/*
 * Asks a modal question that ends with one of the offered devices, a name and site for a new one,
 * or no answer at all. Create builds the controls from the question; from then on the controls
 * hold the state, and the list's selection decides both whether the name fields are enabled and
 * what kind of answer Finish stores. RunModal calls Create and then serves messages until
 * HandleMessage, through Finish, sets finished_. Finish only hides the window, and the destructor
 * destroys it.
 */
#include "win32/device_question_dialog.h"

#include <commctrl.h>

#include <array>
#include <string>

#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

constexpr int kDesignDpi = 96;

}  // namespace

DeviceQuestionDialog::DeviceQuestionDialog(const DeviceQuestion& question) : question_(question) {}

DeviceQuestionDialog::~DeviceQuestionDialog() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

// With three offered devices this is row 3, one past the last offer, so a selected row below
// devices.size() indexes question_.devices directly. -1 means there is no such row: a new device
// is not allowed, or nothing is offered and the list is not made.
int DeviceQuestionDialog::NewDeviceRow() const {
  return question_.mayMakeNew && !question_.devices.empty() ? static_cast<int>(question_.devices.size()) : -1;
}

bool DeviceQuestionDialog::NewDeviceChosen() const {
  if (question_.devices.empty()) return question_.mayMakeNew;
  const int selected = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
  // Both calls use -1 for none: without the first test, no selection and no such row would compare
  // equal and count as a new device.
  return selected >= 0 && selected == NewDeviceRow();
}

void DeviceQuestionDialog::Create(HWND owner) {
  RegisterWindowClass(kDeviceQuestionClass, &RoutedWindowProc<DeviceQuestionDialog>);
  // The size is provisional: the outer size is known only once the controls below have added up y.
  window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kDeviceQuestionClass,
                              Wide(question_.title).c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT,
                              CW_USEDEFAULT, 100, 100, owner, nullptr, ::GetModuleHandleW(nullptr), this);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(13));
  const int margin = sc(12);
  const int width = sc(560);
  int y = margin;
  // The question and the problem are shown as they are: "&" marks no access key there.
  MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_QUESTION_TEXT, margin, y, width, sc(36));
  SetText(Item(IDC_QUESTION_TEXT), question_.text);
  y += sc(42);
  if (!question_.devices.empty()) {
    list_ = MakeChild(window_, WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                      IDC_QUESTION_DEVICES, margin, y, width, sc(150), WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // Together 540 of the list's 560 design units, which leaves room for its border and a scroll
    // bar.
    const std::array<int, 4> widths = {sc(190), sc(150), sc(120), sc(80)};
    for (int column = 0; column < 4; ++column) {
      LVCOLUMNW c{};
      c.mask = LVCF_WIDTH | LVCF_SUBITEM;
      c.cx = widths[static_cast<std::size_t>(column)];
      c.iSubItem = column;
      ListView_InsertColumn(list_, column, &c);
    }
    // The offered devices' texts are printable already (typed names escaped).
    for (std::size_t i = 0; i < question_.devices.size(); ++i) {
      const DeviceOffer& d = question_.devices[i];
      const std::array<std::wstring, 4> cells = {Wide(d.name), Wide(d.site), Wide(d.lastDownload),
                                                 std::to_wstring(d.commonRecords)};
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = const_cast<wchar_t*>(cells[0].c_str());
      const int at = ListView_InsertItem(list_, &item);
      for (int column = 1; column < 4; ++column) {
        ListView_SetItemText(list_, at, column, const_cast<wchar_t*>(cells[static_cast<std::size_t>(column)].c_str()));
      }
    }
    if (NewDeviceRow() >= 0) {
      const std::wstring text = Wide(question_.newDeviceText);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = NewDeviceRow();
      item.pszText = const_cast<wchar_t*>(text.c_str());
      ListView_InsertItem(list_, &item);
    }
    // Sends LVN_ITEMCHANGED at once, so ShowNameFields already runs here, before the name fields
    // exist.
    ListView_SetItemState(list_, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    y += sc(158);
  }
  if (question_.mayMakeNew) {
    MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_QUESTION_NAME_LABEL, margin, y + sc(4), sc(90), sc(20));
    SetText(Item(IDC_QUESTION_NAME_LABEL), question_.nameLabel);
    MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_QUESTION_NAME, margin + sc(96), y,
              width - sc(96), sc(24), WS_EX_CLIENTEDGE);
    y += sc(30);
    MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_QUESTION_SITE_LABEL, margin, y + sc(4), sc(90), sc(20));
    SetText(Item(IDC_QUESTION_SITE_LABEL), question_.siteLabel);
    MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_QUESTION_SITE, margin + sc(96), y,
              width - sc(96), sc(24), WS_EX_CLIENTEDGE);
    y += sc(30);
  }
  MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_QUESTION_PROBLEM, margin, y, width, sc(20));
  SetText(Item(IDC_QUESTION_PROBLEM), question_.problem);
  y += sc(26);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, margin + width - sc(210), y, sc(100), sc(28));
  SetText(Item(IDOK), question_.okText);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, margin + width - sc(100), y, sc(100), sc(28));
  SetText(Item(IDCANCEL), question_.skipText);
  y += sc(28) + margin;
  SetChildrenFont(window_, font_);
  // The call made by the selection above came too early for the fields, and without a list there
  // was none.
  ShowNameFields();
  const SIZE outer = OuterSize(window_, width + 2 * margin, y);
  PlaceOverOwner(window_, owner, outer);
  ::ShowWindow(window_, SW_SHOW);
  ::SetFocus(list_ != nullptr ? list_ : Item(IDC_QUESTION_NAME));
}

void DeviceQuestionDialog::ShowNameFields() {
  // The name and site belong to a new device only.
  const BOOL typing = NewDeviceChosen() ? TRUE : FALSE;
  for (int id : {IDC_QUESTION_NAME, IDC_QUESTION_SITE, IDC_QUESTION_NAME_LABEL, IDC_QUESTION_SITE_LABEL}) {
    // Missing when no new device may be made, and while Create is still filling the list.
    if (const HWND control = Item(id)) ::EnableWindow(control, typing);
  }
}

// The first outcome stands: later calls return at once. OK with nothing chosen leaves finished_
// and answer_ as they were, so the question stays open; skipping sets finished_ but leaves answer_
// empty.
void DeviceQuestionDialog::Finish(bool ok) {
  if (finished_) return;
  if (ok) {
    DeviceAnswer answer;
    if (NewDeviceChosen()) {
      // Stored exactly as typed.
      answer.name = Utf8(WindowText(Item(IDC_QUESTION_NAME)));
      answer.site = Utf8(WindowText(Item(IDC_QUESTION_SITE)));
    } else {
      const int selected = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
      // The upper bound also stops OK when no device is offered and none may be made.
      if (selected < 0 || static_cast<std::size_t>(selected) >= question_.devices.size()) return;  // nothing chosen yet
      answer.existing = question_.devices[static_cast<std::size_t>(selected)].id;
    }
    answer_ = answer;
  }
  finished_ = true;
  ::ShowWindow(window_, SW_HIDE);
}

std::optional<DeviceAnswer> DeviceQuestionDialog::RunModal(HWND owner) {
  Create(owner);
  ServeModal(window_, owner, finished_);
  return answer_;
}

LRESULT DeviceQuestionDialog::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // BN_CLICKED is 0, so the commands that dialog keyboard handling makes of Enter and Escape
      // pass as clicks too.
      if (HIWORD(w) == BN_CLICKED) {
        if (LOWORD(w) == IDOK) Finish(true);
        if (LOWORD(w) == IDCANCEL) Finish(false);
      }
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(l);
      if (header->hwndFrom == list_ && header->code == LVN_ITEMCHANGED) ShowNameFields();
      // Counts as OK, so a double click that leaves no row selected ends nothing.
      if (header->hwndFrom == list_ && header->code == NM_DBLCLK) Finish(true);
      return 0;
    }
    // Answered here because DefWindowProcW would destroy the window, while Finish only hides it.
    case WM_CLOSE: Finish(false); return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
