/*
 * Turns the summary of a record view into rows of text and shows them in one owner-data list view,
 * which stores no text itself. Fill builds rows_ and the parallel kinds_ and sizes the columns;
 * the list then asks for texts and drawing through WM_NOTIFY, which HandleMessage answers from
 * those two vectors. Create must come before Open, since Open works on the window and list made
 * there. Open keeps only a pointer to the view, which later refreshes read again.
 */
#include "win32/summary_window.h"

#include <commctrl.h>

#include <algorithm>

#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

constexpr int kDesignDpi = 96;

}  // namespace

SummaryWindow::SummaryWindow(Session& session) : session_(session) {}

// The window goes first and takes its child list with it. WM_SETFONT does not hand over ownership
// of a font, so the list may use font_ until then and the fonts are deleted here.
SummaryWindow::~SummaryWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  for (HFONT font : {font_, boldFont_}) {
    if (font != nullptr) ::DeleteObject(font);
  }
}

void SummaryWindow::Create(HWND owner) {
  RegisterWindowClass(kSummaryWindowClass, &RoutedWindowProc<SummaryWindow>, ProgramIcon(32));
  // The 100 by 100 size is provisional: the scale is taken from the window itself, so the real
  // size can only be set once it exists.
  window_ = ::CreateWindowExW(0, kSummaryWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                              owner, nullptr, ::GetModuleHandleW(nullptr), this);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(13));
  boldFont_ = MakeFont(kInterfaceFamily, sc(13), true);
  // The sections' columns differ: the list has no header of its own, each section shows
  // its columns' titles as a row.
  list_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_NOCOLUMNHEADER |
                                LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                            0, 0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SUMMARY_TABLE)),
                            ::GetModuleHandleW(nullptr), nullptr);
  ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
  ::SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  const SIZE outer = OuterSize(window_, sc(860), sc(560));
  ::SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut();
}

void SummaryWindow::ShowTexts() {
  if (window_ == nullptr) return;
  SetText(window_, session_.Translate("Podsumowanie") + " – ZEV2 LOG");
  // A hidden window gets only its new caption here; Open fills the rows before showing it.
  if (::IsWindowVisible(window_)) Fill();
}

void SummaryWindow::Open(const RecordView& view) {
  // Set before ShowTexts, which may already call Fill, and Fill reads view_.
  view_ = &view;
  ShowTexts();
  const bool wasShown = ::IsWindowVisible(window_) != FALSE;
  Fill();
  // Must follow Fill, because it adds up the column widths set there. A window already on screen
  // keeps the size the user gave it.
  if (!wasShown) FitWidth();
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
  ::SetFocus(list_);
}

void SummaryWindow::ViewChanged() {
  if (view_ != nullptr && window_ != nullptr && ::IsWindowVisible(window_)) Fill();
}

void SummaryWindow::Fill() {
  if (view_ == nullptr) return;
  const std::vector<SummarySection> sections =
      SummarySections(*view_, session_.Words(), session_.TableOptions().decimalSeparator);
  // rows_ and kinds_ grow in step, one kind for each row: drawing and measuring look up both with
  // the same index.
  rows_.clear();
  kinds_.clear();
  std::size_t columns = 1;
  for (const SummarySection& section : sections) {
    if (!rows_.empty()) {
      // A row without cells: every column of it is past its end, so it reads as empty text.
      rows_.emplace_back();
      kinds_.push_back(RowKind::Gap);
    }
    rows_.push_back({section.title});
    kinds_.push_back(RowKind::Title);
    rows_.push_back(section.header);
    kinds_.push_back(RowKind::Header);
    for (const auto& row : section.rows) {
      rows_.push_back(row);
      kinds_.push_back(RowKind::Figures);
    }
    columns = std::max(columns, section.header.size());
  }
  // Columns are added but never removed. If one fill needs 5 columns and the next 3, columns_
  // stays 5 and the last two shrink to the minimum width below.
  while (columns_ < static_cast<int>(columns)) {
    LVCOLUMNW c{};
    c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
    c.fmt = LVCFMT_LEFT;
    c.cx = 100;
    c.iSubItem = columns_;
    ListView_InsertColumn(list_, columns_, &c);
    ++columns_;
  }
  // An owner-data list knows just this count and asks for the texts by row number. LVSICF_NOSCROLL
  // keeps the scroll position through a refresh.
  ListView_SetItemCountEx(list_, static_cast<int>(rows_.size()), LVSICF_NOSCROLL);
  // Each column as wide as its widest text (titles span the row: they are left out).
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  for (int column = 0; column < columns_; ++column) {
    int widest = sc(40);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (kinds_[r] == RowKind::Title || static_cast<std::size_t>(column) >= rows_[r].size()) continue;
      const HFONT font = kinds_[r] == RowKind::Header ? boldFont_ : font_;
      // Header rows are measured in the bold font they are drawn with. With scaled values of 40
      // and 14, a text 90 wide gives 104, while one of 20 gives 34 and the column stays at 40.
      widest = std::max(widest, TextWidth(font, Wide(rows_[r][static_cast<std::size_t>(column)])) + sc(14));
    }
    ListView_SetColumnWidth(list_, column, widest);
  }
  ::InvalidateRect(list_, nullptr, FALSE);
}

void SummaryWindow::FitWidth() {
  // As wide as the widest section, within the screen's work area.
  int columns = 0;
  for (int column = 0; column < columns_; ++column) columns += ListView_GetColumnWidth(list_, column);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT client{};
  ::GetClientRect(window_, &client);
  // Adds the margins LayOut leaves on both sides, room for a vertical scroll bar and a little
  // spare to the columns.
  const int wanted = columns + 2 * sc(8) + ::GetSystemMetrics(SM_CXVSCROLL) + sc(6);
  const SIZE outer = OuterSize(window_, wanted, client.bottom);
  // At most nine tenths of the work area: 1728 of 1920. The max below then keeps the present width
  // if that is larger, so this step never narrows the window.
  const int width = std::min<int>(outer.cx, (work.right - work.left) * 9 / 10);
  RECT at{};
  ::GetWindowRect(window_, &at);
  ::SetWindowPos(window_, nullptr, 0, 0, std::max<int>(width, at.right - at.left), at.bottom - at.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SummaryWindow::LayOut() {
  RECT client{};
  ::GetClientRect(window_, &client);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  const int margin = sc(8);
  ::SetWindowPos(list_, nullptr, margin, margin, std::max(0, static_cast<int>(client.right) - 2 * margin),
                 std::max(0, static_cast<int>(client.bottom) - 2 * margin), SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT SummaryWindow::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NOTIFY: {
      const auto& header = *reinterpret_cast<const NMHDR*>(l);
      if (header.hwndFrom != list_) break;
      if (header.code == LVN_GETDISPINFOW) {
        auto& info = *reinterpret_cast<NMLVDISPINFOW*>(l);
        const auto row = static_cast<std::size_t>(info.item.iItem);
        const auto column = static_cast<std::size_t>(info.item.iSubItem);
        if ((info.item.mask & LVIF_TEXT) != 0 && info.item.pszText != nullptr && info.item.cchTextMax > 0) {
          // A row or column outside the current rows gives empty text, as short title rows need.
          // The copy below cuts the text to the list's buffer, terminator included.
          cellText_ = row < rows_.size() && column < rows_[row].size() ? Wide(rows_[row][column]) : std::wstring();
          lstrcpynW(info.item.pszText, cellText_.c_str(), info.item.cchTextMax);
        }
        return 0;
      }
      if (header.code == NM_CUSTOMDRAW) {
        // A section's title and its columns' titles in bold, the title on the buttons'
        // colour: the sections stand apart in one list.
        auto& draw = *reinterpret_cast<NMLVCUSTOMDRAW*>(l);
        switch (draw.nmcd.dwDrawStage) {
          // Without this answer the list would send no notification for the single rows, and the
          // case below would not run.
          case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
          case CDDS_ITEMPREPAINT: {
            const auto row = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
            const RowKind kind = row < kinds_.size() ? kinds_[row] : RowKind::Figures;
            draw.clrTextBk = kind == RowKind::Title ? ::GetSysColor(COLOR_BTNFACE) : CLR_DEFAULT;
            ::SelectObject(draw.nmcd.hdc, kind == RowKind::Title || kind == RowKind::Header ? boldFont_ : font_);
            // Tells the list that the font in the device context was changed; it is selected for
            // every row, so bold does not carry over to the next one.
            return CDRF_NEWFONT;
          }
          default: return CDRF_DODEFAULT;
        }
      }
      break;
    }
    case WM_SIZE:
      // Sizing messages can arrive while the window is being created, before there is a list to
      // lay out.
      if (list_ != nullptr) LayOut();
      return 0;
    case WM_CLOSE:
      ::ShowWindow(window, SW_HIDE);
      // Closing only hides the window, so Open can show it again with its list and fonts intact;
      // the destructor destroys it.
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
