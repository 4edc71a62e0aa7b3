// Sizes, fonts and the window-class plumbing every window of the program shares.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zev::win32 {

// Sizes are designed for one screen density and scaled to the window's own.
class DesignScale {
 public:
  DesignScale(int screenDpi, int designDpi) : screen_(screenDpi), design_(designDpi) {}
  // `window`'s density (the monitor's, for a per-monitor aware program), or the
  // screen's before a window exists.
  static DesignScale For(HWND window, int designDpi);
  int operator()(int designPx) const;
  int ScreenDpi() const { return screen_; }

 private:
  int screen_;
  int design_;
};

// A font by family and height in pixels (the em height, as a negative LOGFONT height).
HFONT MakeFont(const wchar_t* family, int pixelSize, bool bold = false);
inline constexpr const wchar_t* kInterfaceFamily = L"Tahoma";
inline constexpr const wchar_t* kTableFamily = L"Arial";

// The width of `text` drawn in `font`.
int TextWidth(HFONT font, std::wstring_view text);

// The outer size of a window whose client area is `width` x `height`.
SIZE OuterSize(HWND window, int width, int height);

// A visible child control of a dialog laid out by hand, with its id and place.
HWND MakeChild(HWND parent, const wchar_t* windowClass, DWORD style, int id, int x, int y, int width, int height,
               DWORD exStyle = 0);

// Gives a dialog its outer size, over the middle of `owner` (where it stays when there
// is no owner), without activating or showing it.
void PlaceOverOwner(HWND dialog, HWND owner, SIZE outer);

// Serves messages for the modal `dialog` until `finished` holds, its owner disabled the
// while (when it was enabled) and brought forward afterwards. Waits in GetMessageW: no
// core spins while the user thinks. A quit message ends the wait and is posted again, so
// that the program's own loop ends too.
void ServeModal(HWND dialog, HWND owner, const bool& finished);

// Registers a window class whose procedure hands every message to the object passed as
// CreateWindowExW's last argument: `Handler::HandleMessage(HWND, UINT, WPARAM, LPARAM)`.
template <class Handler>
LRESULT CALLBACK RoutedWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* handler = reinterpret_cast<Handler*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    handler = static_cast<Handler*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handler));
  }
  if (handler == nullptr) return ::DefWindowProcW(window, message, w, l);
  return handler->HandleMessage(window, message, w, l);
}

// Registers the class once per process.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HICON icon = nullptr);

// The program's icon (from the resources; the system's when there is none).
HICON ProgramIcon(int size);

// Puts a window's text; the UTF-8 text is converted here.
void SetText(HWND window, std::string_view utf8);

// Gives every child of `parent` the font.
void SetChildrenFont(HWND parent, HFONT font);

// A table cell whose value lies outside its limits: a warm background and dark red,
// bold text (the second cue, for those who cannot tell the colours apart), the same on a
// selected row. Drawn here whole, in a list view's custom draw of cell `column` of row
// `item`, since the list view does not take every font a custom draw hands it.
inline constexpr COLORREF kMarkBackground = RGB(0xFF, 0xD8, 0xA8);
inline constexpr COLORREF kMarkText = RGB(0x9C, 0x00, 0x06);
void DrawMarkedCell(HWND list, HDC dc, int item, int column, const std::wstring& text, HFONT boldFont);

// A range field whose text is not a date stays so until put right, so that the user sees
// which end the table does not follow: its background is this (WM_CTLCOLOREDIT).
inline constexpr COLORREF kInvalidFieldBackground = RGB(0xFF, 0xD6, 0xD6);
HBRUSH InvalidFieldBrush();

}  // namespace zev::win32
