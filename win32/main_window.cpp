#include "win32/main_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cwctype>

#include "i18n/printable.h"
#include "log/event_table.h"
#include "log/record_query.h"
#include "session/main_window_layout.h"
#include "session/report.h"
#include "session/session.h"
#include "win32/chart_window.h"
#include "win32/control_ids.h"
#include "win32/filter_dialog.h"
#include "win32/limits_dialog.h"
#include "win32/summary_window.h"
#include "win32/ui_seam.h"
#include "win32/look.h"
#include "win32/report_open.h"
#include "win32/wide_text.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace zev::win32 {
namespace {

// Each control's identifier, by the description's order; tests find the controls by them.
constexpr std::array<int, kMainControlCount> kControlIds = {
    IDC_PORT_GROUP, IDC_DEVICE_GROUP, IDC_DATA_GROUP, IDC_PORT_NAME,    IDC_DEVICE_LABEL, IDC_RECORD_COUNT,
    IDC_OPEN_PORT,  IDC_CLOSE_PORT,   IDC_PORT_BOX,   IDC_SPEED_BOX,    IDC_DOWNLOAD,     IDC_DOWNLOAD_NEW,
    IDC_OPEN_FILE,  IDC_SAVE,         IDC_EXPORT_CSV, IDC_LOG,          IDC_HISTORY,      IDC_EXIT,
    IDC_FILTER,     IDC_RANGE_FROM_LABEL, IDC_RANGE_FROM, IDC_RANGE_TO_LABEL, IDC_RANGE_TO, IDC_SEARCH_LABEL,
    IDC_SEARCH,     IDC_GO_TO_DATE,   IDC_SUMMARY,    IDC_CHART,        IDC_LIMITS,       IDC_FULL_EXPORT,
    IDC_REPORT,     IDC_EVENT_TABLE,  IDC_STATUS_BAR,
};
// A control the layout gains without an identifier here would get 0 and be unreachable.
static_assert(std::find(kControlIds.begin(), kControlIds.end(), 0) == kControlIds.end(),
              "every main-window control needs its identifier");

int IdOf(MainControl control) { return kControlIds[static_cast<std::size_t>(control)]; }

// A drop-down box is given the height of its open list; the closed box is as high as
// its selection field, which is set apart.
constexpr int kDroppedListHeight = 300;

const wchar_t* WindowClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::Group:
    case ControlKind::Button:
    case ControlKind::StateButton: return WC_BUTTONW;
    case ControlKind::Label: return WC_STATICW;
    case ControlKind::Combo: return WC_COMBOBOXW;
    case ControlKind::Table: return WC_LISTVIEWW;
    case ControlKind::StatusArea: return STATUSCLASSNAMEW;
    case ControlKind::Edit: return WC_EDITW;
  }
  return WC_STATICW;
}

DWORD StyleOf(const MainControlSpec& spec) {
  switch (spec.kind) {
    case ControlKind::Group: return BS_GROUPBOX;
    case ControlKind::Label:
      // A device's or a file's text is shown as it is: "&" is no access key's mark.
      switch (spec.alignment) {
        case TextAlignment::Left: return SS_NOPREFIX;
        case TextAlignment::Centre: return SS_NOPREFIX | SS_CENTER;
        case TextAlignment::Right: return SS_NOPREFIX | SS_RIGHT | SS_CENTERIMAGE;
      }
      return SS_NOPREFIX;
    case ControlKind::Button: return WS_TABSTOP | BS_PUSHBUTTON;
    // ">>>" stays pressed in while a filter hides records.
    case ControlKind::StateButton: return WS_TABSTOP | BS_CHECKBOX | BS_PUSHLIKE;
    case ControlKind::Combo: return WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
    case ControlKind::Table: return WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SINGLESEL;
    // What the last save or export did, along the bottom edge.
    case ControlKind::StatusArea: return SBARS_SIZEGRIP;
    case ControlKind::Edit: return WS_TABSTOP | ES_AUTOHSCROLL;
  }
  return 0;
}

HWND MakeControl(HWND parent, const wchar_t* windowClass, DWORD style, int id, DWORD exStyle = 0) {
  return ::CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

bool IsPushButton(HWND control) {
  if (control == nullptr) return false;
  if ((::SendMessageW(control, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0) return true;
  // ">>>", a button that stays pressed in, is pressed as the others are.
  const auto style = ::GetWindowLongPtrW(control, GWL_STYLE);
  return (style & BS_PUSHLIKE) != 0 && (style & BS_TYPEMASK) == BS_CHECKBOX;
}

}  // namespace

MainWindow::MainWindow(Session& session, FilterDialog& filterDialog, LimitsDialog& limitsDialog,
                       SummaryWindow& summaryWindow, UiSeam& seam)
    : session_(session),
      filterDialog_(filterDialog),
      limitsDialog_(limitsDialog),
      summaryWindow_(summaryWindow),
      seam_(seam) {}

MainWindow::~MainWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  for (HFONT font : {interfaceFont_, groupFont_, deviceFont_, tableFont_, filterOnFont_, tableMarkFont_}) {
    if (font != nullptr) ::DeleteObject(font);
  }
}

void MainWindow::Create() {
  RegisterWindowClass(kMainWindowClass, &RoutedWindowProc<MainWindow>, ProgramIcon(32));
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, L"ZEV2 LOG",
                              WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX, 0, 0, 800, 600, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(ProgramIcon(16)));
  dpi_ = DesignScale::For(window_, kMainDesignDpi).ScreenDpi();
  MakeFonts();
  CreateControls();
  LayOut();
  SizeColumns();
  const DesignScale sc(dpi_, kMainDesignDpi);
  // The status area comes below the designed client area, which stays as it was.
  const SIZE outer = OuterSize(window_, sc(974), sc(672) + StatusHeight());
  ::SetWindowPos(window_, nullptr, 0, 0, RuleOuterWidth(), outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  // The table's tool tip names a marked cell's exact value and its limits; its text is
  // asked for when it shows (TTN_GETDISPINFOW), for the cell under the pointer.
  SetToolTip(table_, std::wstring());
  ::SetFocus(Item(IDC_OPEN_PORT));
}

void MainWindow::MakeFonts() {
  for (HFONT font : {interfaceFont_, groupFont_, deviceFont_, tableFont_, filterOnFont_, tableMarkFont_}) {
    if (font != nullptr) ::DeleteObject(font);
  }
  const DesignScale sc(dpi_, kMainDesignDpi);
  interfaceFont_ = MakeFont(kInterfaceFamily, sc(14));
  filterOnFont_ = MakeFont(kInterfaceFamily, sc(14), true);
  groupFont_ = MakeFont(kInterfaceFamily, sc(15), true);
  deviceFont_ = MakeFont(kInterfaceFamily, sc(22), true);
  tableFont_ = MakeFont(kTableFamily, sc(14));
  // A value out of its limits is bold as well as coloured: seen without telling colours apart.
  tableMarkFont_ = MakeFont(kTableFamily, sc(14), true);
}

void MainWindow::CreateControls() {
  // In the description's order: the groups and labels first, then the controls that
  // take the focus, whose creation order is the tab order, then the status bar.
  for (const MainControlSpec& spec : kMainWindowControls) {
    const HWND made = MakeControl(window_, WindowClassOf(spec.kind), StyleOf(spec), IdOf(spec.control),
                                  spec.kind == ControlKind::Table || spec.kind == ControlKind::Edit ? WS_EX_CLIENTEDGE : 0);
    if (spec.kind == ControlKind::Table) table_ = made;
    if (spec.kind == ControlKind::StatusArea) statusBar_ = made;
  }

  FillPortBox();
  ::SendMessageW(Item(IDC_PORT_BOX), CB_SETCURSEL, 0, 0);
  const auto& speeds = Session::SpeedChoices();
  for (const std::string& entry : speeds) {
    ::SendMessageW(Item(IDC_SPEED_BOX), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(entry).c_str()));
  }
  const auto nineSixty = std::find(speeds.begin(), speeds.end(), "9600");
  ::SendMessageW(Item(IDC_SPEED_BOX), CB_SETCURSEL, static_cast<WPARAM>(nineSixty - speeds.begin()), 0);
  SetText(Item(IDC_DEVICE_LABEL), SpecOf(MainControl::DeviceLabel).text);

  ListView_SetExtendedListViewStyle(table_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
  for (int column = 0; column < kColumnCount; ++column) {
    LVCOLUMNW c{};
    c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    c.fmt = LVCFMT_LEFT;
    c.cx = 50;
    c.pszText = const_cast<wchar_t*>(L"");
    c.iSubItem = column;
    ListView_InsertColumn(table_, column, &c);
  }
  headers_.assign(kColumnCount, std::wstring());

  // Every typed character of the window reaches the session before its control.
  for (HWND child = ::GetWindow(window_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ::SetWindowSubclass(child, &MainWindow::ControlProc, 1, reinterpret_cast<DWORD_PTR>(this));
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    if (::GetComboBoxInfo(child, &info) && info.hwndItem != nullptr) {
      ::SetWindowSubclass(info.hwndItem, &MainWindow::ControlProc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
  }
}

void MainWindow::LayOut() {
  const DesignScale sc(dpi_, kMainDesignDpi);
  SetChildrenFont(window_, interfaceFont_);
  for (int id : {IDC_PORT_GROUP, IDC_DEVICE_GROUP, IDC_DATA_GROUP, IDC_PORT_BOX}) {
    ::SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(groupFont_), TRUE);
  }
  ::SendMessageW(Item(IDC_DEVICE_LABEL), WM_SETFONT, reinterpret_cast<WPARAM>(deviceFont_), TRUE);
  ::SendMessageW(table_, WM_SETFONT, reinterpret_cast<WPARAM>(tableFont_), TRUE);
  SetFilterActive(filterActive_);

  // The designed rectangles as they are: the port box's "COM10" fits its designed
  // width, so nothing here widens the left column. Each part is scaled on its own, as
  // the designed sizes were.
  for (const MainControlSpec& spec : kMainWindowControls) {
    // The device label is as wide as its text, the record count and the table follow
    // the columns, and the status bar places itself.
    if (spec.control == MainControl::DeviceLabel || spec.control == MainControl::RecordCount ||
        spec.kind == ControlKind::Table || spec.kind == ControlKind::StatusArea) {
      continue;
    }
    const DesignRect origin = spec.group ? SpecOf(*spec.group).rect : DesignRect{0, 0, 0, 0};
    const DesignRect& r = spec.rect;
    const int height = spec.kind == ControlKind::Combo ? kDroppedListHeight : r.height;
    ::SetWindowPos(Item(IdOf(spec.control)), nullptr, sc(origin.x) + sc(r.x), sc(origin.y) + sc(r.y), sc(r.width),
                   sc(height), SWP_NOZORDER | SWP_NOACTIVATE);
    if (spec.kind == ControlKind::Combo) {
      ::SendMessageW(Item(IdOf(spec.control)), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), sc(r.height) - 6);
    }
  }
  SetDeviceCaption(Utf8(WindowText(Item(IDC_DEVICE_LABEL))));

  RECT client{};
  ::GetClientRect(window_, &client);
  ::SendMessageW(statusBar_, WM_SIZE, 0, 0);
  const DesignRect& table = SpecOf(MainControl::EventTable).rect;
  ::SetWindowPos(table_, nullptr, sc(table.x), sc(table.y), std::max(tableWidth_, 1),
                 std::max<int>(client.bottom - StatusHeight() - sc(table.y) - 10, sc(table.height)),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // Rows as high as the design's; the list view takes its row height from the image list.
  HIMAGELIST rows = ImageList_Create(1, sc(24), ILC_COLOR, 1, 0);
  if (HIMAGELIST old = ListView_SetImageList(table_, rows, LVSIL_SMALL)) ImageList_Destroy(old);

  // No control may disappear: the window is never shorter than "Wyjście" needs.
  RECT exit{};
  ::GetWindowRect(Item(IDC_EXIT), &exit);
  ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&exit), 2);
  minimumClientHeight_ = exit.bottom + sc(10) + StatusHeight();
}

int MainWindow::StatusHeight() const {
  RECT status{};
  ::GetWindowRect(statusBar_, &status);
  return status.bottom - status.top;
}

void MainWindow::SetStatus(const std::string& text) { SetText(statusBar_, text); }

void MainWindow::SetFilterActive(bool active) {
  // Pressed in and bold: seen at a glance, also in a screenshot.
  filterActive_ = active;
  const HWND filter = Item(IDC_FILTER);
  ::SendMessageW(filter, BM_SETCHECK, active ? BST_CHECKED : BST_UNCHECKED, 0);
  ::SendMessageW(filter, WM_SETFONT, reinterpret_cast<WPARAM>(active ? filterOnFont_ : interfaceFont_), TRUE);
}

void MainWindow::SizeColumns() {
  for (int column = 0; column < kColumnCount; ++column) {
    const std::wstring sample = Wide(kColumns[static_cast<std::size_t>(column)].widthSample);
    ListView_SetColumnWidth(table_, column, TextWidth(tableFont_, sample) + 5);
  }
  FitWindowToTable();
}

void MainWindow::FitWindowToTable() {
  int sum = 0;
  for (int column = 0; column < kColumnCount; ++column) sum += ListView_GetColumnWidth(table_, column);
  tableWidth_ = sum + sum * 65 / 1000;
  RECT table{};
  ::GetWindowRect(table_, &table);
  ::SetWindowPos(table_, nullptr, 0, 0, tableWidth_, table.bottom - table.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const DesignScale sc(dpi_, kMainDesignDpi);
  RECT filter{};
  ::GetWindowRect(Item(IDC_FILTER), &filter);
  ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&filter), 2);
  const int left = filter.right + sc(10);
  const int right = sc(250) + tableWidth_;
  ::SetWindowPos(Item(IDC_RECORD_COUNT), nullptr, left, filter.top, std::max(0, right - left),
                 filter.bottom - filter.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The outer width always follows the table; only the height is the user's.
  RECT outer{};
  ::GetWindowRect(window_, &outer);
  if (outer.right - outer.left != RuleOuterWidth()) {
    ::SetWindowPos(window_, nullptr, 0, 0, RuleOuterWidth(), outer.bottom - outer.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

int MainWindow::RuleOuterWidth() const {
  const DesignScale sc(dpi_, kMainDesignDpi);
  return sc(SpecOf(MainControl::EventTable).rect.x) + tableWidth_ + 30;
}

void MainWindow::ShowTexts() {
  limitsDialog_.ShowTexts();
  summaryWindow_.ShowTexts();
  // The chart, once made, follows the language like every other window of the program.
  if (chartWindow_) chartWindow_->SetTexts(session_.Words(), session_.TableOptions().decimalSeparator);
  // The filter bar's labels and the format its empty fields show.
  for (const MainControlSpec& spec : kMainWindowControls) {
    if (spec.kind == ControlKind::Label && spec.translated && !spec.text.empty()) {
      SetText(Item(IdOf(spec.control)), session_.Translate(spec.text));
    }
  }
  const std::wstring dateCue = Wide(session_.Translate("RRRR-MM-DD gg:mm"));
  const std::wstring searchCue = Wide(session_.Translate("Szukany tekst"));
  ::SendMessageW(Item(IDC_RANGE_FROM), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(dateCue.c_str()));
  ::SendMessageW(Item(IDC_RANGE_TO), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(dateCue.c_str()));
  ::SendMessageW(Item(IDC_SEARCH), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(searchCue.c_str()));
  fieldKeys_.clear();
  for (const MainCaption& caption : MainWindowCaptions(session_)) {
    const HWND control = Item(IdOf(caption.control));
    const ControlKind kind = SpecOf(caption.control).kind;
    // A box or a field shows what is chosen or typed, never a caption.
    if (kind != ControlKind::Combo && kind != ControlKind::Edit) SetText(control, caption.text);
    // ">>>", the port box and the filter bar's fields have no letter of their own:
    // PreTranslate answers their keys.
    if (caption.control == MainControl::Filter) filterKey_ = caption.keyInCaption ? 0 : caption.key;
    if (caption.control == MainControl::PortBox) portKey_ = caption.key;
    if (kind == ControlKind::Edit && caption.key != 0) fieldKeys_.push_back({caption.key, control});
    if (caption.toolTip.empty()) continue;
    const std::wstring tip = Wide(caption.toolTip);
    SetToolTip(control, tip);
    // The editable box takes the pointer in its edit field too.
    COMBOBOXINFO box{};
    box.cbSize = sizeof(box);
    if (::GetComboBoxInfo(control, &box) && box.hwndItem != nullptr) SetToolTip(box.hwndItem, tip);
  }
}

void MainWindow::SetToolTip(HWND control, const std::wstring& text) {
  if (toolTips_ == nullptr) {
    toolTips_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0,
                                  0, 0, 0, window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  // Put anew after a language switch: removing a tool that is not there does nothing.
  ::SendMessageW(toolTips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // The table's tip depends on the cell: asked for each time.
  tool.lpszText = control == table_ ? LPSTR_TEXTCALLBACKW : const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void MainWindow::TrackCellUnderPointer(POINT inTable) {
  LVHITTESTINFO hit{};
  hit.pt = inTable;
  std::uint32_t row = 0;
  int column = -1;
  if (ListView_SubItemHitTest(table_, &hit) >= 0 && (hit.flags & LVHT_ONITEM) != 0) {
    row = static_cast<std::uint32_t>(hit.iItem) + 1;
    column = hit.iSubItem;
  }
  if (row == tipRow_ && column == tipColumn_) return;
  tipRow_ = row;
  tipColumn_ = column;
  // The tip follows the cell: a new one is asked for (TTN_GETDISPINFOW) when it shows again.
  if (toolTips_ != nullptr) ::SendMessageW(toolTips_, TTM_POP, 0, 0);
}

std::string MainWindow::CellToolTip(std::uint32_t row, int column) const {
  const auto mark = session_.Records().MarkAt(row, column);
  return mark ? mark->toolTip : std::string();
}

void MainWindow::TableChanging() {}

void MainWindow::TableChanged() {
  const Grid& grid = session_.Table();
  const std::size_t rows = grid.RowCount();
  const int items = rows > 0 ? static_cast<int>(rows - 1) : 0;
  if (ListView_GetItemCount(table_) != items) ListView_SetItemCountEx(table_, items, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
  // The grid's row 0 is the header row.
  for (int column = 0; column < kColumnCount; ++column) {
    std::wstring header = Wide(grid.Cell(column, 0));
    if (header == headers_[static_cast<std::size_t>(column)]) continue;
    headers_[static_cast<std::size_t>(column)] = header;
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT;
    c.pszText = header.data();
    ListView_SetColumn(table_, column, &c);
    // The header row is drawn here, as the grid's fixed row (see DrawHeaderItem).
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    item.fmt = HDF_OWNERDRAW | HDF_LEFT;
    Header_SetItem(ListView_GetHeader(table_), column, &item);
  }
  ::InvalidateRect(table_, nullptr, FALSE);
}

void MainWindow::SelectRow(std::uint32_t row) {
  // Rows that don't exist, and the header row, can't be selected.
  if (row == 0 || row >= session_.Table().RowCount()) return;
  const int item = static_cast<int>(row - 1);
  ListView_SetItemState(table_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemState(table_, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_EnsureVisible(table_, item, FALSE);
}

void MainWindow::SetControls(const ControlStates& enabled) {
  const HWND focused = ::GetFocus();
  for (std::size_t role = 0; role < kControlCount; ++role) {
    ::EnableWindow(Item(IdOf(ControlWithRole(static_cast<Control>(role)))), enabled[role]);
  }
  // A control that goes disabled with the focus leaves none behind, and the system's
  // choice of the next one could be "Wyjście": a space or Enter meant for the control
  // just used would end the program. The focus goes where a space ends nothing.
  if (focused == nullptr || ::GetAncestor(focused, GA_ROOT) != window_) return;
  bool lost = !::IsWindowEnabled(focused);
  for (HWND w = ::GetParent(focused); w != nullptr && w != window_; w = ::GetParent(w)) {
    lost = lost || !::IsWindowEnabled(w);
  }
  if (!lost) return;
  ::SetFocus(::IsWindowEnabled(Item(IDC_DOWNLOAD)) ? Item(IDC_DOWNLOAD) : table_);
}

void MainWindow::SetDeviceCaption(const std::string& text) {
  const HWND label = Item(IDC_DEVICE_LABEL);
  const std::wstring wide = Wide(text);
  ::SetWindowTextW(label, wide.c_str());
  const DesignScale sc(dpi_, kMainDesignDpi);
  const DesignRect& r = SpecOf(MainControl::DeviceLabel).rect;
  const int width = TextWidth(deviceFont_, wide) + 4;
  ::SetWindowPos(label, nullptr, sc(r.x), sc(r.y), width, sc(r.height), SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::SetRecordCount(const std::string& text) { SetText(Item(IDC_RECORD_COUNT), text); }

void MainWindow::SetPortCaption(const std::string& text) { SetText(Item(IDC_PORT_NAME), text); }

bool MainWindow::InPortBox(HWND control) const {
  // The editable box takes the focus in its edit field, a child of the box.
  const HWND box = Item(IDC_PORT_BOX);
  return control != nullptr && (control == box || ::GetParent(control) == box);
}

bool MainWindow::FeedTypedKey(HWND control, WPARAM character) {
  // Only what can be typed into a text counts (Tab, Enter and Backspace move or edit),
  // and Escape, which starts the typing afresh.
  const auto ch = static_cast<char32_t>(character);
  if (ch != 0x1b && (ch < 0x20 || ch == 0x7f)) return false;
  if (!session_.TypedKey(ch)) return false;
  // Only a space completes the switch. Its press has pushed a focused button, which
  // clicks when the key comes up: the capture is taken back and the release swallowed.
  swallowedKeyUp_ = VK_SPACE;
  if (::GetCapture() == control) ::ReleaseCapture();
  return true;
}

LRESULT CALLBACK MainWindow::ControlProc(HWND control, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                         DWORD_PTR self) {
  auto& window = *reinterpret_cast<MainWindow*>(self);
  switch (message) {
    case WM_CHAR:
      // A date or a search text typed into the filter bar is never the language switch.
      if (window.IsFilterBarField(control)) break;
      if (window.FeedTypedKey(control, w)) return 0;
      break;
    case WM_SETFOCUS:
      // Typing starts afresh on every control: a port path typed into the port box does
      // not spoil "ENG" typed later.
      window.session_.FocusMoved();
      break;
    case WM_KEYUP:
      if (window.swallowedKeyUp_ != 0 && w == window.swallowedKeyUp_) {
        window.swallowedKeyUp_ = 0;
        return 0;
      }
      break;
    case WM_NOTIFY: {
      // A column dragged wider or narrower takes the window along; the list view hears
      // of it from its header first.
      const auto& header = *reinterpret_cast<const NMHDR*>(l);
      if (control == window.table_ && header.hwndFrom == ListView_GetHeader(control) &&
          (header.code == HDN_ITEMCHANGEDW || header.code == HDN_ITEMCHANGEDA || header.code == HDN_ENDTRACKW ||
           header.code == HDN_ENDTRACKA)) {
        const LRESULT result = ::DefSubclassProc(control, message, w, l);
        window.FitWindowToTable();
        return result;
      }
      break;
    }
    case WM_DRAWITEM:
      if (control == window.table_ && reinterpret_cast<const DRAWITEMSTRUCT*>(l)->CtlType == ODT_HEADER) {
        window.DrawHeaderItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE:
      if (control == window.table_) window.TrackCellUnderPointer({GET_X_LPARAM(l), GET_Y_LPARAM(l)});
      break;
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(control, &MainWindow::ControlProc, id);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(control, message, w, l);
}

void MainWindow::DrawHeaderItem(const DRAWITEMSTRUCT& item) {
  // The header row in the buttons' colour with the grid's narrow cell margin: the
  // columns are sized from samples that leave no room for the header's own wider one.
  RECT cell = item.rcItem;
  ::FillRect(item.hDC, &cell, ::GetSysColorBrush(COLOR_BTNFACE));
  ::DrawEdge(item.hDC, &cell, BDR_RAISEDINNER, BF_RIGHT | BF_BOTTOM);
  if (item.itemID >= headers_.size()) return;
  const std::wstring& text = headers_[item.itemID];
  RECT textBox{cell.left + 2, cell.top, cell.right - 2, cell.bottom};
  const HGDIOBJ old = ::SelectObject(item.hDC, tableFont_);
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, ::GetSysColor(COLOR_BTNTEXT));
  ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &textBox,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(item.hDC, old);
}

bool MainWindow::PreTranslate(MSG& message) {
  if (window_ == nullptr || (message.hwnd != window_ && !::IsChild(window_, message.hwnd))) return false;
  // ">>>" has no letter of its own: Alt and the letter of its hint. The port box's key
  // puts the focus into it.
  if (message.message == WM_SYSCHAR) {
    const auto typed = std::towupper(static_cast<wint_t>(message.wParam));
    if (filterKey_ != 0 && typed == static_cast<wint_t>(filterKey_)) {
      OnCommand(IDC_FILTER, BN_CLICKED);
      return true;
    }
    if (portKey_ != 0 && typed == static_cast<wint_t>(portKey_)) {
      if (::IsWindowEnabled(Item(IDC_PORT_BOX))) ::SetFocus(Item(IDC_PORT_BOX));
      return true;
    }
    for (const auto& [key, field] : fieldKeys_) {
      if (typed != static_cast<wint_t>(key)) continue;
      if (::IsWindowEnabled(field)) {
        ::SetFocus(field);
        ::SendMessageW(field, EM_SETSEL, 0, -1);
      }
      return true;
    }
  }
  // Typing goes to the control as it is: the dialog manager would take a letter for an
  // access key without Alt ("e" for "&Export CSV").
  if (message.message == WM_CHAR && message.wParam >= 0x20) return false;
  return ::IsDialogMessageW(window_, &message) != FALSE;
}

void MainWindow::OnCommand(int id, int code) {
  if (id == IDC_PORT_BOX && code == CBN_DROPDOWN) {
    // The list looks for ports again each time it opens, so that an adapter just
    // plugged in is there without a restart; what the user typed stays in the box.
    if (session_.RefreshPorts()) FillPortBox();
    return;
  }
  if (id == IDC_SEARCH && code == EN_CHANGE) {
    RunMainAction(MainAction::Search, session_, *this);
    return;
  }
  if ((id == IDC_RANGE_FROM || id == IDC_RANGE_TO) && code == EN_KILLFOCUS) {
    ApplyRange(false);
    return;
  }
  if (code != BN_CLICKED) return;
  const HWND control = Item(id);
  if (control != nullptr && !::IsWindowEnabled(control)) return;
  const auto* pressed = std::find_if(kMainWindowControls.begin(), kMainWindowControls.end(),
                                     [id](const MainControlSpec& spec) { return IdOf(spec.control) == id; });
  // The fields act on Enter, on leaving them and as typed, never as a click.
  if (pressed != kMainWindowControls.end() && pressed->kind != ControlKind::Edit) {
    RunMainAction(pressed->action, session_, *this);
    return;
  }
  switch (id) {
    case IDOK: {
      // Enter presses the button that has the focus, and in the port field opens the
      // port typed or chosen there; elsewhere it does nothing.
      const HWND focused = ::GetFocus();
      if (IsPushButton(focused) && ::IsChild(window_, focused)) {
        ::SendMessageW(focused, BM_CLICK, 0, 0);
      } else if (InPortBox(focused)) {
        OnCommand(IDC_OPEN_PORT, BN_CLICKED);
      } else if (IsRangeField(focused)) {
        ApplyRange(true);
      }
      break;
    }
    case IDCANCEL:
      // Escape starts the typed keys afresh.
      session_.TypedKey(U'\x1b');
      break;
    default: break;
  }
}

bool MainWindow::IsFilterBarField(HWND control) const {
  return IsRangeField(control) || (control != nullptr && control == Item(IDC_SEARCH));
}

bool MainWindow::IsRangeField(HWND control) const {
  return control != nullptr && (control == Item(IDC_RANGE_FROM) || control == Item(IDC_RANGE_TO));
}

void MainWindow::ApplyRange(bool evenIfUnchanged) {
  const std::wstring from = WindowText(Item(IDC_RANGE_FROM));
  const std::wstring to = WindowText(Item(IDC_RANGE_TO));
  if (!evenIfUnchanged && from == appliedFrom_ && to == appliedTo_) return;
  // Kept before the session runs: its box about a wrong date takes the focus away.
  appliedFrom_ = from;
  appliedTo_ = to;
  ShowInvalidEnds();
  RunMainAction(MainAction::ApplyRange, session_, *this);
}

void MainWindow::ShowInvalidEnds() {
  struct End {
    MainControl control;
    RangeEnd end;
    const char* problem;
  };
  const End ends[] = {
      {MainControl::RangeFrom, RangeEnd::Start,
       "Początek zakresu „%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS])."},
      {MainControl::RangeTo, RangeEnd::End,
       "Koniec zakresu „%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS])."},
  };
  const std::vector<MainCaption> captions = MainWindowCaptions(session_);
  for (std::size_t i = 0; i < std::size(ends); ++i) {
    const HWND field = Item(IdOf(ends[i].control));
    std::string typed = Utf8(WindowText(field));
    const bool invalid = !typed.empty() && !ParseDateTime(typed, ends[i].end);
    invalidEnds_[i] = invalid;
    std::string tip;
    if (invalid) {
      tip = session_.Show(Text(ends[i].problem, {Printable(typed)}));
    } else {
      const auto caption = std::find_if(captions.begin(), captions.end(),
                                        [&](const MainCaption& c) { return c.control == ends[i].control; });
      if (caption != captions.end()) tip = caption->toolTip;
    }
    SetToolTip(field, Wide(tip));
    ::InvalidateRect(field, nullptr, TRUE);
  }
}

bool MainWindow::RangeEndInvalid(MainControl end) const {
  return invalidEnds_[end == MainControl::RangeFrom ? 0 : 1];
}

void MainWindow::FillPortBox() {
  const HWND box = Item(IDC_PORT_BOX);
  const std::wstring typed = WindowText(box);
  ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
  int widest = 0;
  const HDC dc = ::GetDC(box);
  const HGDIOBJ oldFont = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(box, WM_GETFONT, 0, 0)));
  for (const std::string& entry : session_.PortChoices()) {
    const std::wstring text = Wide(entry);
    ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    widest = std::max<int>(widest, size.cx);
  }
  ::SelectObject(dc, oldFont);
  ::ReleaseDC(box, dc);
  // A discovered port's entry carries its description: the list is as wide as that.
  ::SendMessageW(box, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + 2 * ::GetSystemMetrics(SM_CXVSCROLL)), 0);
  ::SetWindowTextW(box, typed.c_str());
}

LRESULT MainWindow::OnNotify(const NMHDR& header, LPARAM l) {
  if (header.hwndFrom == toolTips_ && header.code == TTN_GETDISPINFOW) {
    auto& info = *reinterpret_cast<NMTTDISPINFOW*>(l);
    if (info.hdr.idFrom == reinterpret_cast<UINT_PTR>(table_)) {
      // Nothing to say about an unmarked cell: an empty text shows no tip.
      tipText_ = tipRow_ > 0 ? Wide(CellToolTip(tipRow_, tipColumn_)) : std::wstring();
      info.lpszText = tipText_.data();
    }
    return 0;
  }
  if (header.hwndFrom == table_) {
    if (header.code == LVN_GETDISPINFOW) {
      auto& info = *reinterpret_cast<NMLVDISPINFOW*>(l);
      if ((info.item.mask & LVIF_TEXT) != 0 && info.item.pszText != nullptr && info.item.cchTextMax > 0) {
        cellText_ = Wide(session_.Table().Cell(info.item.iSubItem, static_cast<std::size_t>(info.item.iItem) + 1));
        lstrcpynW(info.item.pszText, cellText_.c_str(), info.item.cchTextMax);
      }
      return 0;
    }
    if (header.code == NM_CUSTOMDRAW) {
      // The "Nr" column is drawn as a fixed column, in the buttons' colour.
      auto& draw = *reinterpret_cast<NMLVCUSTOMDRAW*>(l);
      switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
          // A value out of its limits is drawn here (DrawMarkedCell).
          const auto row = static_cast<std::uint32_t>(draw.nmcd.dwItemSpec) + 1;
          if (session_.Records().MarkAt(row, draw.iSubItem)) {
            DrawMarkedCell(table_, draw.nmcd.hdc, static_cast<int>(draw.nmcd.dwItemSpec), draw.iSubItem,
                           Wide(session_.Table().Cell(draw.iSubItem, row)), tableMarkFont_);
            return CDRF_SKIPDEFAULT;
          }
          draw.clrText = CLR_DEFAULT;
          draw.clrTextBk = draw.iSubItem == 0 ? ::GetSysColor(COLOR_BTNFACE) : CLR_DEFAULT;
          return CDRF_DODEFAULT;
        }
        default: return CDRF_DODEFAULT;
      }
    }
    return 0;
  }
  return 0;
}

LRESULT MainWindow::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(w), HIWORD(w));
      return 0;
    case WM_NOTIFY: return OnNotify(*reinterpret_cast<const NMHDR*>(l), l);
    case WM_CTLCOLOREDIT: {
      const auto field = reinterpret_cast<HWND>(l);
      const bool invalid = (field == Item(IDC_RANGE_FROM) && invalidEnds_[0]) ||
                           (field == Item(IDC_RANGE_TO) && invalidEnds_[1]);
      if (!invalid) break;
      ::SetBkColor(reinterpret_cast<HDC>(w), kInvalidFieldBackground);
      return reinterpret_cast<LRESULT>(InvalidFieldBrush());
    }
    case WM_CHAR:
      if (FeedTypedKey(window, w)) return 0;
      break;
    case DM_GETDEFID: {
      // Enter presses the button that has the focus, and in the port field "Otwórz";
      // elsewhere it does nothing.
      const HWND focused = ::GetFocus();
      if (IsPushButton(focused) && ::IsChild(window, focused)) return MAKELRESULT(::GetDlgCtrlID(focused), DC_HASDEFID);
      if (InPortBox(focused)) return MAKELRESULT(IDC_OPEN_PORT, DC_HASDEFID);
      return 0;
    }
    case WM_SIZE:
      // The status bar places itself along the bottom edge; the table ends above it.
      if (statusBar_ != nullptr) ::SendMessageW(statusBar_, WM_SIZE, 0, 0);
      if (table_ != nullptr) {
        RECT table{};
        ::GetWindowRect(table_, &table);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&table), 2);
        ::SetWindowPos(table_, nullptr, 0, 0, tableWidth_,
                       std::max<int>(1, HIWORD(l) - StatusHeight() - table.top - 10),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_GETMINMAXINFO: {
      if (table_ == nullptr) break;
      auto& limits = *reinterpret_cast<MINMAXINFO*>(l);
      limits.ptMinTrackSize.x = limits.ptMaxTrackSize.x = limits.ptMaxSize.x = RuleOuterWidth();
      limits.ptMinTrackSize.y = OuterSize(window, 100, minimumClientHeight_).cy;
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back to the control that had it.
      if (LOWORD(w) == WA_INACTIVE) {
        const HWND focused = ::GetFocus();
        if (focused != nullptr && ::IsChild(window, focused)) lastFocus_ = focused;
      } else if (lastFocus_ != nullptr && ::IsWindow(lastFocus_) && ::IsWindowEnabled(lastFocus_)) {
        ::SetFocus(lastFocus_);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(w);
      const RECT& suggested = *reinterpret_cast<const RECT*>(l);
      MakeFonts();
      LayOut();
      SizeColumns();
      ::SetWindowPos(window, nullptr, suggested.left, suggested.top, RuleOuterWidth(),
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // The session asks first when something would be lost, and ends the program.
      session_.CloseWindow();
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

std::string MainWindow::PortText() const { return Utf8(WindowText(Item(IDC_PORT_BOX))); }

std::string MainWindow::SpeedText() const { return Utf8(WindowText(Item(IDC_SPEED_BOX))); }

void MainWindow::OpenFilterDialog() { filterDialog_.Open(); }

std::string MainWindow::EditText(MainControl control) const { return Utf8(WindowText(Item(IdOf(control)))); }

std::optional<std::string> MainWindow::AskGoToDate() {
  TextQuestion question;
  question.title = Wide(session_.Translate("Przejdź do daty"));
  question.label = Wide(session_.Translate("Data i godzina (RRRR-MM-DD gg:mm):"));
  question.cue = Wide(session_.Translate("RRRR-MM-DD gg:mm"));
  question.okText = L"OK";
  question.cancelText = Wide(session_.Translate("Anuluj"));
  // Offered: the current row's own time, so that a step back from it is a small edit.
  const int current = ListView_GetNextItem(table_, -1, LVNI_SELECTED);
  const RecordView& records = session_.Records();
  if (current >= 0 && static_cast<std::size_t>(current) < records.Shown().size()) {
    const ShownRecord& shown = records.Records()[records.Shown()[static_cast<std::size_t>(current)]];
    if (shown.record != nullptr) {
      if (const auto seconds = RecordSeconds(*shown.record)) question.proposed = Wide(DateTimeText(*seconds, false));
    }
  }
  const auto answer = seam_.AskText(window_, question);
  if (!answer) return std::nullopt;
  return Utf8(*answer);
}

void MainWindow::OpenSummaryWindow() { summaryWindow_.Open(session_.Records()); }

void MainWindow::OpenChartWindow() {
  if (!chartWindow_) {
    chartWindow_ = std::make_unique<ChartWindow>(session_.Records(),
                                                 [this](std::size_t record) { session_.SelectRecord(record); });
    chartWindow_->Create(window_);
  }
  chartWindow_->SetTexts(session_.Words(), session_.TableOptions().decimalSeparator);
  chartWindow_->Bring();
}

void MainWindow::OpenLimitsDialog() { limitsDialog_.Open(); }

void MainWindow::WriteReport() { OpenWrittenReport(window_, session_.WriteReport(".html", ReportHtml, true)); }

}  // namespace zev::win32
