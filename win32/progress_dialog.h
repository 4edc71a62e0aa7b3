// The download's progress dialog: a small modeless window that stays on top, its
// caption naming the phase, a bar, a line of figures under it and "Anuluj". Cancelling, Escape and closing it all
// cancel the running download.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace zev {
class Session;
}

namespace zev::win32 {

class ProgressDialog {
 public:
  explicit ProgressDialog(Session& session);
  ~ProgressDialog();
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;

  void Create(HWND owner);
  HWND Handle() const { return window_; }
  void ShowTexts();
  void SetCaption(const std::string& caption);
  // The bar at `position` of `maximum`; a maximum of 0 is an empty bar.
  void SetProgress(std::uint32_t position, std::uint32_t maximum);
  // The lines under the bar: the phase, then pages, records and the time left, or the
  // handshake's countdown.
  void SetDetail(const std::string& text);
  void Show(bool shown);
  bool Visible() const { return ::IsWindowVisible(window_) != FALSE; }
  // Escape and Enter, as in a dialog.
  bool PreTranslate(MSG& message);

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  Session& session_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace zev::win32
