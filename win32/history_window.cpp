#include "win32/history_window.h"

#include <algorithm>
#include <array>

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
constexpr int kDeviceColumns = 4;

// Gap rows and conflicts must catch the eye in a table of thousands of records.
constexpr COLORREF kGapColour = RGB(255, 224, 150);
constexpr COLORREF kConflictColour = RGB(255, 190, 190);

HWND MakeChild(HWND parent, const wchar_t* windowClass, DWORD style, int id, DWORD exStyle = 0) {
  return ::CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

void SetColumnTitle(HWND list, int column, const std::wstring& text) {
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT;
  c.pszText = const_cast<wchar_t*>(text.c_str());
  ListView_SetColumn(list, column, &c);
}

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

void FitColumns(HWND list, int count) {
  for (int column = 0; column < count; ++column) ListView_SetColumnWidth(list, column, LVSCW_AUTOSIZE_USEHEADER);
}

}  // namespace

HistoryWindow::HistoryWindow(Session& session, UiSeam& seam) : session_(session), seam_(seam) {}

HistoryWindow::~HistoryWindow() {
  // The model's jobs post back to it; it goes before the window it shows in, and the
  // chart that follows its records before it.
  chartWindow_.reset();
  model_.reset();
  if (window_ != nullptr) ::DestroyWindow(window_);
  for (HFONT font : {font_, boldFont_}) {
    if (font != nullptr) ::DeleteObject(font);
  }
}

void HistoryWindow::Create(HWND owner) {
  RegisterWindowClass(kHistoryWindowClass, &RoutedWindowProc<HistoryWindow>, ProgramIcon(32));
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kHistoryWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 1100, 640, owner, nullptr, ::GetModuleHandleW(nullptr), this);
  dpi_ = DesignScale::For(window_, kDesignDpi).ScreenDpi();
  const DesignScale sc(dpi_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(13));
  boldFont_ = MakeFont(kInterfaceFamily, sc(13), true);

  devices_ = MakeChild(window_, WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                       IDC_HISTORY_DEVICES, WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(devices_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  AddColumns(devices_, kDeviceColumns);
  // Thousands of rows: the table asks for the cells it paints (LVN_GETDISPINFO).
  table_ = MakeChild(window_, WC_LISTVIEWW,
                     WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, IDC_HISTORY_TABLE,
                     WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(table_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
  AddColumns(table_, session::kHistoryColumnCount);
  MakeChild(window_, WC_COMBOBOXW, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, IDC_HISTORY_KIND);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_EXPORT);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_WRITE_ZEV);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_CHART);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_REPORT);
  MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_HISTORY_NAME, WS_EX_CLIENTEDGE);
  MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, IDC_HISTORY_SITE, WS_EX_CLIENTEDGE);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_LABEL);
  // A path or a message is shown as it is: "&" marks no access key there.
  MakeChild(window_, WC_STATICW, SS_NOPREFIX | SS_PATHELLIPSIS, IDC_HISTORY_ARCHIVE);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_HISTORY_ARCHIVE_PLACE);
  MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_HISTORY_STATUS);
  SetChildrenFont(window_, font_);
  ShowTexts();
  LayOut();
}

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
  SetText(Item(IDC_HISTORY_CHART), session_.Translate("&Wykres"));
  SetText(Item(IDC_HISTORY_REPORT), session_.Translate("&Raport…"));
  SetText(Item(IDC_HISTORY_LABEL), session_.Translate("&Nadaj nazwę"));
  SetText(Item(IDC_HISTORY_ARCHIVE_PLACE), session_.Translate("Zmień &miejsce archiwum…"));
  ::SendMessageW(Item(IDC_HISTORY_NAME), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(Wide(session_.Translate("Nazwa")).c_str()));
  ::SendMessageW(Item(IDC_HISTORY_SITE), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(Wide(session_.Translate("Miejsce")).c_str()));
  const ArchiveWorker* archive = session_.Archive();
  SetText(Item(IDC_HISTORY_ARCHIVE), session_.Translate("Archiwum:") + " " +
                                         (archive != nullptr ? Utf8(archive->Path().wstring()) : std::string()));
}

void HistoryWindow::FillKindBox() {
  const HWND box = Item(IDC_HISTORY_KIND);
  filling_ = true;
  const LRESULT chosen = std::max<LRESULT>(0, ::SendMessageW(box, CB_GETCURSEL, 0, 0));
  ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
  ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(session_.Translate("Wszystkie rodzaje")).c_str()));
  for (std::size_t i = 0; i <= kOtherKindsBox; ++i) {
    ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(session_.FilterKindName(i)).c_str()));
  }
  ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  filling_ = false;
}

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
  const int devicesHeight = std::max(sc(60), (listsBottom - margin) / 5);
  auto place = [](HWND control, int x, int y, int w, int h) {
    ::SetWindowPos(control, nullptr, x, y, std::max(0, w), std::max(0, h), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(devices_, margin, margin, width, devicesHeight);
  place(table_, margin, 2 * margin + devicesHeight, width, listsBottom - 2 * margin - devicesHeight);
  place(Item(IDC_HISTORY_KIND), margin, actionsY, sc(220), sc(300));
  place(Item(IDC_HISTORY_EXPORT), margin + sc(230), actionsY, sc(130), row);
  place(Item(IDC_HISTORY_WRITE_ZEV), margin + sc(370), actionsY, sc(200), row);
  place(Item(IDC_HISTORY_CHART), margin + sc(580), actionsY, sc(110), row);
  place(Item(IDC_HISTORY_REPORT), margin + sc(700), actionsY, sc(110), row);
  place(Item(IDC_HISTORY_NAME), margin, labelY, sc(260), row);
  place(Item(IDC_HISTORY_SITE), margin + sc(270), labelY, sc(260), row);
  place(Item(IDC_HISTORY_LABEL), margin + sc(540), labelY, sc(130), row);
  place(Item(IDC_HISTORY_ARCHIVE_PLACE), margin + sc(680), labelY, sc(220), row);
  place(Item(IDC_HISTORY_ARCHIVE), margin, archiveY, width, sc(18));
  place(Item(IDC_HISTORY_STATUS), margin, statusY, width, sc(18));
}

void HistoryWindow::Open(std::optional<std::int64_t> device) {
  if (model_ == nullptr) model_ = std::make_unique<HistoryWindowModel>(session_, static_cast<HistoryWindowView&>(*this));
  ShowTexts();
  model_->Load(device);
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
  ::SetFocus(table_);
}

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

void HistoryWindow::RowsChanging() {
  // The list view must never ask for a row the model no longer has.
  ListView_SetItemCountEx(table_, 0, LVSICF_NOSCROLL);
}

void HistoryWindow::RowsChanged() {
  ListView_SetItemCountEx(table_, static_cast<int>(model_->Rows().size()), 0);
  FitColumns(table_, session::kHistoryColumnCount);
  ::InvalidateRect(table_, nullptr, TRUE);
}

void HistoryWindow::HistoryStatusChanged(const std::string& text) { SetText(Item(IDC_HISTORY_STATUS), text); }

void HistoryWindow::OpenChart() {
  if (model_ == nullptr) return;
  if (!chartWindow_) {
    chartWindow_ = std::make_unique<ChartWindow>(model_->Records(), [this](std::size_t record) {
      const auto row = model_->RowOfRecord(record);
      if (!row) return;
      const int item = static_cast<int>(*row);
      ListView_SetItemState(table_, -1, 0, LVIS_SELECTED);
      ListView_SetItemState(table_, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      ListView_EnsureVisible(table_, item, FALSE);
    });
    chartWindow_->Create(window_);
  }
  chartWindow_->SetTexts(session_.Words(), session_.TableOptions().decimalSeparator);
  chartWindow_->Bring();
}

std::size_t HistoryWindow::SelectedRow() const {
  const int selected = ListView_GetNextItem(table_, -1, LVNI_SELECTED);
  return selected < 0 ? 0 : static_cast<std::size_t>(selected);
}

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

void HistoryWindow::OnArchivePlaceClicked() {
  const ArchiveWorker* archive = session_.Archive();
  const std::wstring proposed = archive != nullptr ? archive->Path().wstring() : std::wstring(L"archive.sqlite");
  // An existing archive is a fine choice: no question before "replacing" it.
  const auto chosen = seam_.AskSaveFile(window_, Wide(session_.Translate("Miejsce archiwum historii")), proposed,
                                        Wide(session_.Translate("Archiwum historii (*.sqlite)|*.sqlite")));
  if (!chosen || chosen->empty()) return;
  if (!SetArchivePlaceSetting(std::filesystem::path(*chosen))) {
    const auto file = SettingsFile();
    seam_.Warn(window_, Wide(session_.Translate("UWAGA")),
               Wide(session_.Show(Text("Nie można zapisać ustawień w pliku %1.",
                                       {file ? Utf8(file->wstring()) : std::string("zev2log.ini")}))));
    return;
  }
  seam_.Inform(window_, Wide(session_.Translate("Nowe miejsce archiwum obowiązuje od następnego uruchomienia programu.")));
}

void HistoryWindow::OnCommand(int id, int code) {
  if (model_ == nullptr) return;
  if (id == IDC_HISTORY_KIND) {
    if (code == CBN_SELCHANGE) OnKindChosen();
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_HISTORY_EXPORT: model_->ExportCsv(); break;
    case IDC_HISTORY_WRITE_ZEV: model_->WriteDownload(SelectedRow()); break;
    case IDC_HISTORY_CHART: OpenChart(); break;
    case IDC_HISTORY_REPORT: OpenWrittenReport(window_, model_->WriteReport(".html", ReportHtml, true)); break;
    case IDC_HISTORY_LABEL:
      // Stored exactly as typed; the lists show it through the device text's escaping.
      model_->Label(Utf8(WindowText(Item(IDC_HISTORY_NAME))), Utf8(WindowText(Item(IDC_HISTORY_SITE))));
      break;
    case IDC_HISTORY_ARCHIVE_PLACE: OnArchivePlaceClicked(); break;
    case IDCANCEL: ::ShowWindow(window_, SW_HIDE); break;
    default: break;
  }
}

LRESULT HistoryWindow::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      const auto index = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
      if (model_ == nullptr || index >= model_->Rows().size()) return CDRF_DODEFAULT;
      const session::HistoryTableRow& row = model_->Rows()[index];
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
        return CDRF_NEWFONT;
      }
      return CDRF_DODEFAULT;
    }
    default: return CDRF_DODEFAULT;
  }
}

LRESULT HistoryWindow::OnNotify(const NMHDR& header) {
  if (header.hwndFrom == table_ && header.code == LVN_GETDISPINFOW) {
    auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
    if ((info.item.mask & LVIF_TEXT) == 0 || model_ == nullptr) return 0;
    const auto index = static_cast<std::size_t>(info.item.iItem);
    if (index >= model_->Rows().size()) return 0;
    cellText_ = Wide(session::HistoryCell(model_->Rows()[index], info.item.iSubItem));
    info.item.pszText = const_cast<wchar_t*>(cellText_.c_str());
    return 0;
  }
  if (header.hwndFrom == table_ && header.code == NM_CUSTOMDRAW) {
    return OnCustomDraw(const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
  }
  if (header.hwndFrom == devices_ && header.code == LVN_ITEMCHANGED) {
    const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
    if ((change.uNewState & LVIS_SELECTED) != 0 && (change.uOldState & LVIS_SELECTED) == 0) OnDeviceChosen();
  }
  return 0;
}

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
    case WM_SIZE:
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
