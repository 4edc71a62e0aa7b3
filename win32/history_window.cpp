/*
 * Shows the archive's devices and the chosen one's records, and turns the user's actions into
 * calls on a HistoryWindowModel, which reports back through this window's view methods. Create
 * comes first and makes the controls; the first Open makes the model, so message handling before
 * that has to cope with a null model_. The record table is virtual: its texts, colours and marks
 * are fetched from the model as it paints, so its item count must not run ahead of the model's
 * rows. While filling_ is set, selection changes made by the code are not taken for the user's.
 */
#include "win32/history_window.h"

#include <algorithm>
#include <array>

#include "log/record_query.h"
#include "session/history_table.h"
#include "session/report.h"
#include "session/session.h"
#include "win32/application.h"
#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/report_open.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

// The window's sizes are designed for 96 dots per inch.
constexpr int kDesignDpi = 96;
// Sizes both the headings in ShowTexts and the cells in DevicesChanged. Raising it without adding
// a heading there would leave a null pointer in deviceHeaders.
constexpr int kDeviceColumns = 4;

// Gap rows and conflicts must catch the eye in a table of thousands of records.
constexpr COLORREF kGapColour = RGB(255, 224, 150);
constexpr COLORREF kConflictColour = RGB(255, 190, 190);


// Makes the control without text or size: ShowTexts and LayOut supply them. For a child window the
// menu parameter carries the identifier, which comes back in WM_COMMAND.
HWND MakeChild(HWND parent, const wchar_t* windowClass, DWORD style, int id, DWORD exStyle = 0) {
  return ::CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

// Only LVCF_TEXT is set in the mask, so a change of language leaves the column's width and
// alignment alone.
void SetColumnTitle(HWND list, int column, const std::wstring& text) {
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT;
  c.pszText = const_cast<wchar_t*>(text.c_str());
  ListView_SetColumn(list, column, &c);
}

// The empty title and the width of 80 are placeholders until ShowTexts names the columns and
// FitColumns sizes them.
void AddColumns(HWND list, int count) {
  for (int column = 0; column < count; ++column) {
    LVCOLUMNW c{};
    c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    c.fmt = LVCFMT_LEFT;
    c.cx = 80;
    c.pszText = const_cast<wchar_t*>(L"");
    c.iSubItem = column;
    ListView_InsertColumn(list, column, &c);
  }
}

// Each column gets at least its heading's width, so an empty list still shows its headings in
// full. With this flag the last column also stretches over what is left of the list's width, so
// count has to cover all the columns.
void FitColumns(HWND list, int count) {
  for (int column = 0; column < count; ++column) ListView_SetColumnWidth(list, column, LVSCW_AUTOSIZE_USEHEADER);
}

}  // namespace

HistoryWindow::HistoryWindow(Session& session, UiSeam& seam) : session_(session), seam_(seam), summary_(session) {}

HistoryWindow::~HistoryWindow() {
  // The model's jobs post back to it; it goes before the window it shows in, and the
  // chart that follows its records before it.
  chartWindow_.reset();
  model_.reset();
  // Destroying the window can still send it commands, such as a field losing the focus. model_ is
  // null by now, so OnCommand drops them.
  if (window_ != nullptr) ::DestroyWindow(window_);
  // After the window, whose controls use the fonts until they are destroyed.
  for (HFONT font : {font_, boldFont_}) {
    if (font != nullptr) ::DeleteObject(font);
  }
}

void HistoryWindow::Create(HWND owner) {
  RegisterWindowClass(kHistoryWindowClass, &RoutedWindowProc<HistoryWindow>, ProgramIcon(32));
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kHistoryWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 1100, 640, owner, nullptr, ::GetModuleHandleW(nullptr), this);
  // Kept for LayOut, which scales the same design sizes again at each resize.
  dpi_ = DesignScale::For(window_, kDesignDpi).ScreenDpi();
  const DesignScale sc(dpi_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(13));
  boldFont_ = MakeFont(kInterfaceFamily, sc(13), true);

  devices_ = MakeChild(window_, WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                       IDC_HISTORY_DEVICES, WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(devices_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  AddColumns(devices_, kDeviceColumns);
  // The filter bar, as the main window's: the range's ends and the search, the count;
  // over the table in the tab order as on the screen.
  MakeChild(window_, WC_STATICW, SS_NOPREFIX | SS_CENTERIMAGE, IDC_HISTORY_RANGE_FROM_LABEL);
  MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_HISTORY_RANGE_FROM, WS_EX_CLIENTEDGE);
  MakeChild(window_, WC_STATICW, SS_NOPREFIX | SS_CENTERIMAGE, IDC_HISTORY_RANGE_TO_LABEL);
  MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_HISTORY_RANGE_TO, WS_EX_CLIENTEDGE);
  MakeChild(window_, WC_STATICW, SS_NOPREFIX | SS_CENTERIMAGE, IDC_HISTORY_SEARCH_LABEL);
  MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_HISTORY_SEARCH, WS_EX_CLIENTEDGE);
  MakeChild(window_, WC_STATICW, SS_NOPREFIX | SS_CENTERIMAGE, IDC_HISTORY_COUNT);
  // Thousands of rows: the table asks for the cells it paints (LVN_GETDISPINFO).
  table_ = MakeChild(window_, WC_LISTVIEWW,
                     WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, IDC_HISTORY_TABLE,
                     WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(table_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
  AddColumns(table_, session::kHistoryColumnCount);
  // Tab visits the controls in the order they are made, so where a new one is inserted here
  // decides its place in that order, wherever LayOut puts it.
  MakeChild(window_, WC_COMBOBOXW, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, IDC_HISTORY_KIND);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_EXPORT);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_WRITE_ZEV);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_FULL_EXPORT);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_SUMMARY);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_CHART);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_REPORT);
  MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_HISTORY_NAME, WS_EX_CLIENTEDGE);
  MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_HISTORY_SITE, WS_EX_CLIENTEDGE);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_LABEL);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_JOIN);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_SEPARATE);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_CONFIRM);
  // A path or a message is shown as it is: "&" marks no access key there.
  MakeChild(window_, WC_STATICW, SS_NOPREFIX | SS_PATHELLIPSIS, IDC_HISTORY_ARCHIVE);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_ARCHIVE_PLACE);
  MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_HISTORY_STATUS);
  SetChildrenFont(window_, font_);
  // Before ShowTexts, which passes the call on to the summary window.
  summary_.Create(window_);
  ShowTexts();
  LayOut();
}

// Runs at the end of Create, when there is no model yet, and again at each Open. What the user has
// typed stays: for the range, search, name and site fields only the grey cue texts are replaced.
void HistoryWindow::ShowTexts() {
  if (window_ == nullptr) return;
  SetText(window_, session_.Translate("Historia") + " – ZEV2 LOG");
  const std::array<const char*, kDeviceColumns> deviceHeaders = {"Urządzenie", "Miejsce", "Ostatni odczyt",
                                                                  "Rekordy"};
  for (int i = 0; i < kDeviceColumns; ++i) SetColumnTitle(devices_, i, Wide(session_.Translate(deviceHeaders[i])));
  const auto header = session::HistoryHeader(session_.Words());
  for (int i = 0; i < session::kHistoryColumnCount; ++i) {
    SetColumnTitle(table_, i, Wide(header[static_cast<std::size_t>(i)]));
  }
  FillKindBox();
  SetText(Item(IDC_HISTORY_EXPORT), session_.Translate("&Eksport CSV"));
  SetText(Item(IDC_HISTORY_WRITE_ZEV), session_.Translate("&Zapisz odczyt jako .zev"));
  SetText(Item(IDC_HISTORY_FULL_EXPORT), session_.Translate("Eksport &pełny…"));
  SetText(Item(IDC_HISTORY_SUMMARY), session_.Translate("Podsumowanie"));
  SetText(Item(IDC_HISTORY_RANGE_FROM_LABEL), session_.Translate("Od:"));
  SetText(Item(IDC_HISTORY_RANGE_TO_LABEL), session_.Translate("Do:"));
  SetText(Item(IDC_HISTORY_SEARCH_LABEL), session_.Translate("Szukaj:"));
  for (const int id : {IDC_HISTORY_RANGE_FROM, IDC_HISTORY_RANGE_TO}) {
    ::SendMessageW(Item(id), EM_SETCUEBANNER, TRUE,
                   reinterpret_cast<LPARAM>(Wide(session_.Translate("RRRR-MM-DD gg:mm")).c_str()));
  }
  ::SendMessageW(Item(IDC_HISTORY_SEARCH), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(Wide(session_.Translate("Szukany tekst")).c_str()));
  summary_.ShowTexts();
  if (model_ != nullptr) SetText(Item(IDC_HISTORY_COUNT), model_->CountText());
  SetText(Item(IDC_HISTORY_CHART), session_.Translate("&Wykres"));
  SetText(Item(IDC_HISTORY_REPORT), session_.Translate("&Raport…"));
  SetText(Item(IDC_HISTORY_LABEL), session_.Translate("&Nadaj nazwę"));
  SetText(Item(IDC_HISTORY_JOIN), session_.Translate("To samo &urządzenie…"));
  SetText(Item(IDC_HISTORY_SEPARATE), session_.Translate("To ró&żne urządzenia…"));
  SetText(Item(IDC_HISTORY_CONFIRM), session_.Translate("Potwierdź &odczyt…"));
  SetText(Item(IDC_HISTORY_ARCHIVE_PLACE), session_.Translate("Zmień &miejsce archiwum…"));
  ::SendMessageW(Item(IDC_HISTORY_NAME), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(Wide(session_.Translate("Nazwa")).c_str()));
  ::SendMessageW(Item(IDC_HISTORY_SITE), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(Wide(session_.Translate("Miejsce")).c_str()));
  const ArchiveWorker* archive = session_.Archive();
  SetText(Item(IDC_HISTORY_ARCHIVE), session_.Translate("Archiwum:") + " " +
                                         (archive != nullptr ? Utf8(archive->Path().wstring()) : std::string()));
}

// Entry 0 is "all kinds"; entry i + 1 is filter box i, the numbering OnKindChosen undoes. The
// order does not depend on the language, so the choice can be carried over a refill by its index
// alone.
void HistoryWindow::FillKindBox() {
  const HWND box = Item(IDC_HISTORY_KIND);
  filling_ = true;
  // An empty box answers CB_ERR, which is -1: the first fill therefore chooses entry 0.
  const LRESULT chosen = std::max<LRESULT>(0, ::SendMessageW(box, CB_GETCURSEL, 0, 0));
  ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
  ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(session_.Translate("Wszystkie rodzaje")).c_str()));
  // Up to and including kOtherKindsBox, which is a box of its own.
  for (std::size_t i = 0; i <= kOtherKindsBox; ++i) {
    ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(session_.FilterKindName(i)).c_str()));
  }
  ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  filling_ = false;
}

// Fixed rows are stacked up from the bottom edge, the device list takes a fifth of what remains,
// and the table gets the rest. At 96 dots per inch with a client height of 600: the status line is
// at 574, the archive line at 554, the label row at 520, the actions at 490 and the lists end at
// 482. The device list is (482 - 8 - 26) / 5 = 89 high, the filter bar stands at 105, and the
// table runs from 135 for 347.
void HistoryWindow::LayOut() {
  RECT client{};
  ::GetClientRect(window_, &client);
  const DesignScale sc(dpi_, kDesignDpi);
  const int margin = sc(8);
  const int row = sc(26);
  const int width = std::max(0, static_cast<int>(client.right) - 2 * margin);
  const int bottom = client.bottom;
  // From the bottom up: the status line, the archive's place, the label row, the actions.
  const int statusY = bottom - margin - sc(18);
  const int archiveY = statusY - sc(20);
  const int labelY = archiveY - margin - row;
  const int actionsY = labelY - margin / 2 - row;
  const int listsBottom = actionsY - margin;
  // The floor keeps some devices visible in a low window. It is the table that gives way then, and
  // its height can come out negative, which place turns into 0.
  const int devicesHeight = std::max(sc(60), (listsBottom - margin - row) / 5);
  // The filter bar stands over the rows it filters, under the device list.
  const int filterY = 2 * margin + devicesHeight;
  const int tableY = filterY + row + margin / 2;
  // SWP_NOZORDER matters beyond speed: the order of the siblings is also their tab order, which a
  // resize must not change.
  auto place = [](HWND control, int x, int y, int w, int h) {
    ::SetWindowPos(control, nullptr, x, y, std::max(0, w), std::max(0, h), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(devices_, margin, margin, width, devicesHeight);
  place(table_, margin, tableY, width, listsBottom - tableY);
  // For a drop-down box the height includes the opened list; the closed box takes its height from
  // the font. With only a row's height here the list would have no room to open.
  place(Item(IDC_HISTORY_KIND), margin, actionsY, sc(220), sc(300));
  place(Item(IDC_HISTORY_EXPORT), margin + sc(230), actionsY, sc(130), row);
  place(Item(IDC_HISTORY_WRITE_ZEV), margin + sc(370), actionsY, sc(200), row);
  place(Item(IDC_HISTORY_SUMMARY), margin + sc(580), actionsY, sc(120), row);
  place(Item(IDC_HISTORY_RANGE_FROM_LABEL), margin, filterY, sc(36), row);
  place(Item(IDC_HISTORY_RANGE_FROM), margin + sc(40), filterY, sc(140), row);
  place(Item(IDC_HISTORY_RANGE_TO_LABEL), margin + sc(190), filterY, sc(36), row);
  place(Item(IDC_HISTORY_RANGE_TO), margin + sc(230), filterY, sc(140), row);
  place(Item(IDC_HISTORY_SEARCH_LABEL), margin + sc(380), filterY, sc(56), row);
  place(Item(IDC_HISTORY_SEARCH), margin + sc(440), filterY, sc(200), row);
  // The count leaves the row's end to "Potwierdź odczyt…", within the first width too.
  place(Item(IDC_HISTORY_COUNT), margin + sc(650), filterY, sc(270), row);
  place(Item(IDC_HISTORY_CONFIRM), margin + sc(930), filterY, sc(150), row);
  place(Item(IDC_HISTORY_CHART), margin + sc(710), actionsY, sc(100), row);
  place(Item(IDC_HISTORY_REPORT), margin + sc(820), actionsY, sc(100), row);
  place(Item(IDC_HISTORY_FULL_EXPORT), margin + sc(930), actionsY, sc(150), row);
  // The label row holds the device's decisions too: all of it within the window's
  // first width (1100).
  place(Item(IDC_HISTORY_NAME), margin, labelY, sc(200), row);
  place(Item(IDC_HISTORY_SITE), margin + sc(210), labelY, sc(200), row);
  place(Item(IDC_HISTORY_LABEL), margin + sc(420), labelY, sc(130), row);
  place(Item(IDC_HISTORY_JOIN), margin + sc(560), labelY, sc(165), row);
  place(Item(IDC_HISTORY_SEPARATE), margin + sc(735), labelY, sc(165), row);
  place(Item(IDC_HISTORY_ARCHIVE_PLACE), margin + sc(910), labelY, sc(170), row);
  place(Item(IDC_HISTORY_ARCHIVE), margin, archiveY, width, sc(18));
  place(Item(IDC_HISTORY_STATUS), margin, statusY, width, sc(18));
}

// Needs Create first, as the loaded devices and rows go into its controls. The first call makes
// the model with this window as its view; later calls load again into the same one, so the
// listener is added once.
void HistoryWindow::Open(std::optional<std::int64_t> device) {
  if (model_ == nullptr) {
    // model_ is assigned only after the model's constructor returns, and the view methods below
    // use it unchecked, so they must not be called from that constructor.
    model_ = std::make_unique<HistoryWindowModel>(session_, static_cast<HistoryWindowView&>(*this));
    // The listener goes with the model's view.
    model_->Records().AddChangedListener([this] { summary_.ViewChanged(); });
  }
  ShowTexts();
  model_->Load(device);
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
  ::SetFocus(table_);
}

// Rebuilds the whole device list from the model and then restores the selection. Deleting rows and
// selecting one both send LVN_ITEMCHANGED, which without filling_ would reach OnDeviceChosen as if
// the user had clicked.
void HistoryWindow::DevicesChanged() {
  filling_ = true;
  const auto& devices = model_->Devices();
  ListView_DeleteAllItems(devices_);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const HistoryDeviceRow& d = devices[i];
    // The model's texts are printable already (a typed name's control characters escaped).
    const std::array<std::wstring, kDeviceColumns> cells = {Wide(d.name), Wide(d.site), Wide(d.lastDownload),
                                                             Wide(d.records)};
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    // This list, unlike the record table, copies the texts it is given, so cells need not outlive
    // the pass.
    item.pszText = const_cast<wchar_t*>(cells[0].c_str());
    const int at = ListView_InsertItem(devices_, &item);
    for (int column = 1; column < kDeviceColumns; ++column) {
      ListView_SetItemText(devices_, at, column, const_cast<wchar_t*>(cells[static_cast<std::size_t>(column)].c_str()));
    }
  }
  FitColumns(devices_, kDeviceColumns);
  if (const auto chosen = model_->ChosenIndex()) {
    const int at = static_cast<int>(*chosen);
    ListView_SetItemState(devices_, at, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(devices_, at, FALSE);
    // The label as typed, to be edited; the list shows it escaped.
    ::SetWindowTextW(Item(IDC_HISTORY_NAME), Wide(devices[*chosen].labelName).c_str());
    ::SetWindowTextW(Item(IDC_HISTORY_SITE), Wide(devices[*chosen].labelSite).c_str());
  }
  filling_ = false;
}

// The first half of a pair with RowsChanged. Between the two the table has no items, so a repaint
// asks for nothing while recordRows_ and the model's rows may disagree.
void HistoryWindow::RowsChanging() {
  // The list view must never ask for a row the model no longer has.
  ListView_SetItemCountEx(table_, 0, LVSICF_NOSCROLL);
}

// Numbers the record rows from 1 so that 0 can mean "not a record". Rows of the kinds Record, Gap,
// Record, Conflict give 1, 0, 2, 0; the marks are looked up by these numbers.
void HistoryWindow::RowsChanged() {
  // The Record rows show the view's records in its order; gap and conflict rows between.
  recordRows_.assign(model_->Rows().size(), 0);
  std::uint32_t record = 0;
  for (std::size_t i = 0; i < recordRows_.size(); ++i) {
    if (model_->Rows()[i].kind == store::HistoryRowKind::Record) recordRows_[i] = ++record;
  }
  SetText(Item(IDC_HISTORY_COUNT), model_->CountText());
  // Last of the data steps: from here on the table asks for rows again, and recordRows_ must
  // already match them.
  ListView_SetItemCountEx(table_, static_cast<int>(model_->Rows().size()), 0);
  FitColumns(table_, session::kHistoryColumnCount);
  ::InvalidateRect(table_, nullptr, TRUE);
}

void HistoryWindow::HistoryStatusChanged(const std::string& text) { SetText(Item(IDC_HISTORY_STATUS), text); }

// The chart window is made once and follows the model's record view from then on. Its texts are
// set at each opening, since the language or the decimal separator may have changed in between.
void HistoryWindow::OpenChart() {
  if (model_ == nullptr) return;
  if (!chartWindow_) {
    chartWindow_ = std::make_unique<ChartWindow>(model_->Records(), [this](std::size_t record) {
      // The chart counts records only, while the table also has gap and conflict rows, so the
      // model has to translate. No row comes back for a record the table does not show, and the
      // selection then stays where it is.
      const auto row = model_->RowOfRecord(record);
      if (!row) return;
      const int item = static_cast<int>(*row);
      // Item -1 stands for all items: the old selection is cleared before the new row is selected.
      ListView_SetItemState(table_, -1, 0, LVIS_SELECTED);
      ListView_SetItemState(table_, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      ListView_EnsureVisible(table_, item, FALSE);
    });
    chartWindow_->Create(window_);
  }
  chartWindow_->SetTexts(session_.Words(), session_.TableOptions().decimalSeparator);
  chartWindow_->Bring();
}

// With nothing selected this is row 0, so the result does not promise that the table has such a
// row.
std::size_t HistoryWindow::SelectedRow() const {
  const int selected = ListView_GetNextItem(table_, -1, LVNI_SELECTED);
  return selected < 0 ? 0 : static_cast<std::size_t>(selected);
}

// The record's number from 1, or 0 for a gap row, a conflict row or a row past the end, so callers
// need no bounds check of their own.
std::uint32_t HistoryWindow::RecordRowOf(std::size_t row) const {
  return row < recordRows_.size() ? recordRows_[row] : 0;
}

// Empty means no tip. Marks are looked up only in the first kColumnCount columns, the same bound
// OnCustomDraw uses, so a tip appears for the cells that are drawn as marked.
std::string HistoryWindow::CellToolTip(std::size_t row, int column) const {
  if (model_ == nullptr || column >= kColumnCount) return {};
  const std::uint32_t record = RecordRowOf(row);
  if (record == 0) return {};
  const auto mark = model_->Records().MarkAt(record, column);
  return mark ? mark->toolTip : std::string();
}

// A repaint is enough, because the marks are not stored here but looked up for each cell as it is
// drawn.
void HistoryWindow::MarksChanged() { ::InvalidateRect(table_, nullptr, FALSE); }

// Leaving a range field calls this with false, so merely tabbing through unchanged fields does not
// query again; Enter passes true and applies the range in any case. The flags in invalidEnds_
// serve only the fields' colour: an empty field is not flagged, a text such as "abc" is, and both
// texts go to the model either way.
void HistoryWindow::ApplyRange(bool evenIfUnchanged) {
  const std::wstring from = WindowText(Item(IDC_HISTORY_RANGE_FROM));
  const std::wstring to = WindowText(Item(IDC_HISTORY_RANGE_TO));
  if (!evenIfUnchanged && from == appliedFrom_ && to == appliedTo_) return;
  appliedFrom_ = from;
  appliedTo_ = to;
  // A field whose text is not a date is shown so until put right.
  invalidEnds_ = {!from.empty() && !ParseDateTime(Utf8(from), RangeEnd::Start),
                  !to.empty() && !ParseDateTime(Utf8(to), RangeEnd::End)};
  ::InvalidateRect(Item(IDC_HISTORY_RANGE_FROM), nullptr, TRUE);
  ::InvalidateRect(Item(IDC_HISTORY_RANGE_TO), nullptr, TRUE);
  model_->SetRange(Utf8(from), Utf8(to));
}

// Selecting the device that is already chosen does nothing, so it neither loads again nor
// overwrites a name being typed. Choosing another one replaces both label fields with that
// device's own label.
void HistoryWindow::OnDeviceChosen() {
  if (filling_ || model_ == nullptr) return;
  const int selected = ListView_GetNextItem(devices_, -1, LVNI_SELECTED);
  if (selected < 0) return;
  const auto index = static_cast<std::size_t>(selected);
  if (index >= model_->Devices().size() || model_->ChosenIndex() == index) return;
  model_->ChooseDevice(index);
  ::SetWindowTextW(Item(IDC_HISTORY_NAME), Wide(model_->Devices()[index].labelName).c_str());
  ::SetWindowTextW(Item(IDC_HISTORY_SITE), Wide(model_->Devices()[index].labelSite).c_str());
}

// Entry 0, and the -1 of a box without a choice, show everything. Entry 3 ticks checks[2] alone,
// so the table is filtered to one kind at a time.
void HistoryWindow::OnKindChosen() {
  if (filling_ || model_ == nullptr) return;
  const LRESULT index = ::SendMessageW(Item(IDC_HISTORY_KIND), CB_GETCURSEL, 0, 0);
  if (index <= 0) {
    model_->ShowAll();
    return;
  }
  FilterChecks checks{};
  checks[static_cast<std::size_t>(index - 1)] = true;
  model_->ApplyFilter(checks);
}

// Only the setting is written; the session goes on with its present archive until the program is
// started again. A cancelled question changes nothing, and a setting that could not be saved gives
// a warning instead of the closing message.
void HistoryWindow::OnArchivePlaceClicked() {
  const ArchiveWorker* archive = session_.Archive();
  const std::wstring proposed = archive != nullptr ? archive->Path().wstring() : std::wstring(L"archive.sqlite");
  // An existing archive is a fine choice: no question before "replacing" it.
  const auto chosen = seam_.AskSaveFile(window_, Wide(session_.Translate("Miejsce archiwum historii")), proposed,
                                        Wide(session_.Translate("Archiwum historii (*.sqlite)|*.sqlite")));
  if (!chosen || chosen->empty()) return;
  if (!SetArchivePlaceSetting(std::filesystem::path(*chosen))) {
    // The settings file's place may be unknown, in which case the warning names the plain file
    // name.
    const auto file = SettingsFile();
    seam_.Warn(window_, Wide(session_.Translate("UWAGA")),
               Wide(session_.Show(Text("Nie można zapisać ustawień w pliku %1.",
                                       {file ? Utf8(file->wstring()) : std::string("zev2log.ini")}))));
    return;
  }
  seam_.Inform(window_, Wide(session_.Translate("Nowe miejsce archiwum obowiązuje od następnego uruchomienia programu.")));
}

// The box and the edit fields come first because their notifications have codes of their own; past
// them only clicks count. Before the first Open every command is dropped, as they all work on the
// model.
void HistoryWindow::OnCommand(int id, int code) {
  if (model_ == nullptr) return;
  if (id == IDC_HISTORY_KIND) {
    if (code == CBN_SELCHANGE) OnKindChosen();
    return;
  }
  if (id == IDC_HISTORY_SEARCH) {
    // Applied as it is typed.
    if (code == EN_CHANGE) model_->SetText(Utf8(WindowText(Item(IDC_HISTORY_SEARCH))));
    return;
  }
  if (id == IDC_HISTORY_RANGE_FROM || id == IDC_HISTORY_RANGE_TO) {
    if (code == EN_KILLFOCUS) ApplyRange(false);
    return;
  }
  // BN_CLICKED is 0, so the IDOK and IDCANCEL commands that IsDialogMessageW makes of Enter and
  // Escape get through as well, though this window has no such buttons.
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_HISTORY_EXPORT: model_->ExportCsv(); break;
    case IDC_HISTORY_FULL_EXPORT: model_->ExportFull(); break;
    case IDC_HISTORY_WRITE_ZEV: model_->WriteDownload(SelectedRow()); break;
    case IDC_HISTORY_CHART: OpenChart(); break;
    case IDC_HISTORY_REPORT: OpenWrittenReport(window_, model_->WriteReport(".html", ReportHtml, true)); break;
    case IDC_HISTORY_LABEL:
      // Stored exactly as typed; the lists show it through the device text's escaping.
      model_->Label(Utf8(WindowText(Item(IDC_HISTORY_NAME))), Utf8(WindowText(Item(IDC_HISTORY_SITE))));
      break;
    case IDC_HISTORY_ARCHIVE_PLACE: OnArchivePlaceClicked(); break;
    case IDC_HISTORY_JOIN:
    case IDC_HISTORY_SEPARATE: {
      // Which device (or member) the person means, asked as the device question is.
      const bool join = id == IDC_HISTORY_JOIN;
      std::string why;
      const auto question = join ? model_->JoinQuestion(why) : model_->SeparateQuestion(why);
      // No question with a reason in why tells the user that reason; no question and an empty why
      // ends quietly.
      if (!question) {
        if (!why.empty()) seam_.Inform(window_, Wide(why));
        break;
      }
      // No answer means the question was skipped, and the model is left alone.
      if (const auto answer = seam_.AskDevice(window_, *question)) {
        if (join) {
          model_->AnswerJoin(*answer);
        } else {
          model_->AnswerSeparate(*answer);
        }
      }
      break;
    }
    case IDC_HISTORY_CONFIRM: {
      // Which held-aside download belongs to the chosen device, asked as the device question is.
      std::string why;
      const auto question = model_->ConfirmQuestion(why);
      if (!question) {
        if (!why.empty()) seam_.Inform(window_, Wide(why));
        break;
      }
      if (const auto answer = seam_.AskDevice(window_, *question)) model_->AnswerConfirm(*answer);
      break;
    }
    case IDC_HISTORY_SUMMARY: summary_.Open(model_->Records()); break;
    case IDOK: {
      // Enter: in a range field it applies the range.
      const HWND focused = ::GetFocus();
      if (focused == Item(IDC_HISTORY_RANGE_FROM) || focused == Item(IDC_HISTORY_RANGE_TO)) ApplyRange(true);
      break;
    }
    case IDCANCEL: ::ShowWindow(window_, SW_HIDE); break;
    default: break;
  }
}

// Each return value asks for the next stage: the table first asks for its rows, and a record row
// then asks for its cells, where single values can be marked. Gap and conflict rows are settled as
// whole rows and never reach the cell stage. A conflicted record gets both, the row's colour here
// and its cells after.
LRESULT HistoryWindow::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      const auto index = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
      if (model_ == nullptr || index >= model_->Rows().size()) return CDRF_DODEFAULT;
      const session::HistoryTableRow& row = model_->Rows()[index];
      // A record's cells are drawn one by one: a value out of range is marked.
      if (row.kind == store::HistoryRowKind::Record && !row.conflicted) return CDRF_NOTIFYSUBITEMDRAW;
      if (row.kind == store::HistoryRowKind::Gap) {
        draw.clrTextBk = kGapColour;
      } else if (row.kind == store::HistoryRowKind::Conflict || row.conflicted) {
        draw.clrTextBk = kConflictColour;
      } else {
        return CDRF_DODEFAULT;
      }
      // Gap and conflict rows in bold, so that they read apart from records even in print.
      if (row.kind != store::HistoryRowKind::Record) {
        ::SelectObject(draw.nmcd.hdc, boldFont_);
        // Tells the table that another font was selected into its device context, so that it draws
        // the row with it.
        return CDRF_NEWFONT;
      }
      return CDRF_NOTIFYSUBITEMDRAW;
    }
    // Reached only for rows the previous stage has checked against the model, which is why Rows()
    // is indexed here without a test.
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      // As in the main window: a value out of its limits is drawn here (DrawMarkedCell).
      const auto index = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
      const std::uint32_t record = RecordRowOf(index);
      if (record > 0 && draw.iSubItem < kColumnCount && model_->Records().MarkAt(record, draw.iSubItem)) {
        DrawMarkedCell(table_, draw.nmcd.hdc, static_cast<int>(index), draw.iSubItem,
                       Wide(session::HistoryCell(model_->Rows()[index], draw.iSubItem)), boldFont_);
        // The cell is already drawn; without this the table would draw its own text over it.
        return CDRF_SKIPDEFAULT;
      }
      const session::HistoryTableRow& row = model_->Rows()[index];
      // Colours set for one cell carry over to the next ones, so both are set anew for each cell.
      draw.clrTextBk = row.conflicted ? kConflictColour : CLR_DEFAULT;
      draw.clrText = CLR_DEFAULT;
      return CDRF_DODEFAULT;
    }
    default: return CDRF_DODEFAULT;
  }
}

// The result goes back to the control that sent the notice. It matters for custom drawing, where
// it steers the next stage; the other notices handled here are answered with 0.
LRESULT HistoryWindow::OnNotify(const NMHDR& header) {
  if (header.hwndFrom == table_ && header.code == LVN_GETDISPINFOW) {
    auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
    if ((info.item.mask & LVIF_TEXT) == 0 || model_ == nullptr) return 0;
    const auto index = static_cast<std::size_t>(info.item.iItem);
    if (index >= model_->Rows().size()) return 0;
    // Kept in a member because the table reads the text after this call has returned; a local
    // string would be gone by then. The next cell asked for overwrites it.
    cellText_ = Wide(session::HistoryCell(model_->Rows()[index], info.item.iSubItem));
    info.item.pszText = const_cast<wchar_t*>(cellText_.c_str());
    return 0;
  }
  if (header.hwndFrom == table_ && header.code == NM_CUSTOMDRAW) {
    return OnCustomDraw(const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
  }
  if (header.hwndFrom == devices_ && header.code == LVN_ITEMCHANGED) {
    const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
    // Moving the selection sends one notice for the row that loses it and one for the row that
    // gains it, and focus changes send more. Only the change from unselected to selected is a
    // choice.
    if ((change.uNewState & LVIS_SELECTED) != 0 && (change.uOldState & LVIS_SELECTED) == 0) OnDeviceChosen();
  }
  return 0;
}

// True means IsDialogMessageW has dealt with the message, which must then not be translated or
// dispatched again. Messages for windows other than this one and its children are left to the
// caller.
bool HistoryWindow::PreTranslate(MSG& message) {
  if (window_ == nullptr || (message.hwnd != window_ && !::IsChild(window_, message.hwnd))) return false;
  // Typing goes to the name and site fields as it is, never to an access key.
  if (message.message == WM_CHAR) return false;
  return ::IsDialogMessageW(window_, &message) != FALSE;
}

LRESULT HistoryWindow::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND: OnCommand(LOWORD(w), HIWORD(w)); return 0;
    case WM_NOTIFY: return OnNotify(*reinterpret_cast<const NMHDR*>(l));
    case WM_CTLCOLOREDIT: {
      const auto field = reinterpret_cast<HWND>(l);
      const bool invalid = (field == Item(IDC_HISTORY_RANGE_FROM) && invalidEnds_[0]) ||
                           (field == Item(IDC_HISTORY_RANGE_TO) && invalidEnds_[1]);
      // Default colours come from DefWindowProcW below.
      if (!invalid) break;
      ::SetBkColor(reinterpret_cast<HDC>(w), kInvalidFieldBackground);
      // The brush fills the field around the text and the colour set above lies behind the
      // letters; both are needed for an even background.
      return reinterpret_cast<LRESULT>(InvalidFieldBrush());
    }
    case WM_SIZE:
      // A size message that comes before Create has made the controls has nothing to place.
      if (devices_ != nullptr) LayOut();
      return 0;
    case WM_CLOSE:
      // Closing only hides it: the model and its device stay for the next "Historia".
      ::ShowWindow(window, SW_HIDE);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
