/*
 * Gives the program's windows their common look and the Win32 steps they share: scaling design
 * pixels to the screen, making fonts and controls, sizing and placing dialogs, running a modal
 * loop and painting marked cells. A window typically takes a DesignScale first, makes its children
 * with scaled sizes, sets their font, and then passes the client size through OuterSize to
 * PlaceOverOwner.
 */
#include "win32/look.h"

#include <commctrl.h>

#include "win32/resource.h"
#include "win32/wide_text.h"

namespace zev::win32 {

DesignScale DesignScale::For(HWND window, int designDpi) {
  int dpi = 0;
  // GetDpiForWindow exists from Windows 10 1607 on; older systems have one density.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  // Looked up at run time, since a direct import would keep the program from starting where
  // user32.dll lacks the function. The static keeps the result after the first call.
  static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (window != nullptr && dpiForWindow != nullptr) dpi = static_cast<int>(dpiForWindow(window));
  // Reached without a window, without the function or when it returns 0; the screen's density then
  // serves, and the design's own if that fails too.
  if (dpi <= 0) {
    const HDC screen = ::GetDC(nullptr);
    dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
  }
  return DesignScale(dpi > 0 ? dpi : designDpi, designDpi);
}

// With 13 design pixels at 144 dpi over 96: 1872 + 48 = 1920, divided by 96 gives 20 (from 19.5).
// Integer division cuts toward zero, so a negative number is rounded by its magnitude: -13 gives
// -20.
int DesignScale::operator()(int designPx) const {
  // Rounded to the nearest pixel, halves away from zero.
  const long long num = static_cast<long long>(designPx) * screen_;
  const long long half = design_ / 2;
  return static_cast<int>(num >= 0 ? (num + half) / design_ : -((-num + half) / design_));
}

HFONT MakeFont(const wchar_t* family, int pixelSize, bool bold) {
  LOGFONTW font{};
  // A negative height asks for the character height without internal leading. Zero would mean a
  // default size, hence the minimum of 1.
  font.lfHeight = -(pixelSize > 0 ? pixelSize : 1);
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(font.lfFaceName, family, LF_FACESIZE);
  return ::CreateFontIndirectW(&font);
}

int TextWidth(HFONT font, std::wstring_view text) {
  const HDC dc = ::GetDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return size.cx;
}

// Turns a client size into the window's full size. The styles are read from the window, so they
// must be final by now; FALSE means no menu bar.
SIZE OuterSize(HWND window, int width, int height) {
  RECT r{0, 0, width, height};
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
  ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// For a child window the menu argument carries the control id, which GetDlgItem looks up later.
HWND MakeChild(HWND parent, const wchar_t* windowClass, DWORD style, int id, int x, int y, int width, int height,
               DWORD exStyle) {
  return ::CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

void PlaceOverOwner(HWND dialog, HWND owner, SIZE outer) {
  RECT ownerRect{};
  if (owner != nullptr && ::GetWindowRect(owner, &ownerRect)) {
    // Centred on the owner: one spanning 100 to 900 with a 334 wide dialog gives (1000 - 334) / 2
    // = 333, leaving 233 on both sides.
    const int x = (ownerRect.left + ownerRect.right - outer.cx) / 2;
    const int top = (ownerRect.top + ownerRect.bottom - outer.cy) / 2;
    ::SetWindowPos(dialog, nullptr, x, top, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    ::SetWindowPos(dialog, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
}

// The flag is read again only after a message has been handled, so whatever ends the dialog must
// set it while a message is being processed. An owner that was already disabled stays so, which
// lets nested dialogs unwind in order.
void ServeModal(HWND dialog, HWND owner, const bool& finished) {
  const bool ownerWasEnabled = owner != nullptr && ::IsWindowEnabled(owner);
  if (ownerWasEnabled) ::EnableWindow(owner, FALSE);
  MSG message{};
  while (!finished) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // WM_QUIT was taken from the queue here, so it is posted again for the outer loop to end as
    // well.
    if (got == 0) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got == -1) break;
    if (::IsDialogMessageW(dialog, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (ownerWasEnabled) {
    ::EnableWindow(owner, TRUE);
    ::SetForegroundWindow(owner);
  }
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HICON icon) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof(c);
  // A second window of the same class reuses the first registration, including its procedure and
  // icon.
  if (::GetClassInfoExW(::GetModuleHandleW(nullptr), name, &c)) return;
  c = WNDCLASSEXW{};
  c.cbSize = sizeof(c);
  c.lpfnWndProc = procedure;
  c.hInstance = ::GetModuleHandleW(nullptr);
  c.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system colour passed as a class brush needs 1 added, so that colour 0 is not taken for no
  // brush.
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  c.lpszClassName = name;
  c.hIcon = icon;
  c.hIconSm = icon;
  ::RegisterClassExW(&c);
}

HICON ProgramIcon(int size) {
  const auto icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_ZEV2LOG),
                                                    IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  return icon != nullptr ? icon : ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

void SetText(HWND window, std::string_view utf8) { ::SetWindowTextW(window, Wide(utf8).c_str()); }

// Reaches direct children only. The controls do not take over the font; the caller keeps it alive
// and deletes it.
void SetChildrenFont(HWND parent, HFONT font) {
  for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
}

// The fill comes first and the text is drawn transparently over it. DT_NOPREFIX shows an ampersand
// as it is, and text too long for the cell ends in an ellipsis.
void DrawMarkedCell(HWND list, HDC dc, int item, int column, const std::wstring& text, HFONT boldFont) {
  RECT cell{};
  ListView_GetSubItemRect(list, item, column, LVIR_BOUNDS, &cell);
  // The grid lines at the right and the bottom stay.
  RECT inside{cell.left, cell.top, cell.right - 1, cell.bottom - 1};
  const HBRUSH brush = ::CreateSolidBrush(kMarkBackground);
  ::FillRect(dc, &inside, brush);
  ::DeleteObject(brush);
  // The list view's own margin before a cell's text.
  RECT textBox{cell.left + 6, cell.top, cell.right - 2, cell.bottom};
  const HGDIOBJ old = ::SelectObject(dc, boldFont);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, kMarkText);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textBox,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  ::SelectObject(dc, old);
}

HBRUSH InvalidFieldBrush() {
  // One for the program's life: a brush handed back from WM_CTLCOLOREDIT must outlive it.
  static const HBRUSH brush = ::CreateSolidBrush(kInvalidFieldBackground);
  return brush;
}

}  // namespace zev::win32
