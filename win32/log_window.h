// The diagnostic log window: the lines about the conversation with the device,
// collected whether or not the window is shown. A tool window owned by the main window,
// so that it stays above it and goes with it; Escape closes it, and its text takes the
// keyboard focus, so that the arrows and Page Up/Down scroll through a download's lines.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zev::win32 {

class LogWindow {
 public:
  LogWindow() = default;
  ~LogWindow();
  LogWindow(const LogWindow&) = delete;
  LogWindow& operator=(const LogWindow&) = delete;

  void Create(HWND owner);
  HWND Handle() const { return window_; }
  void AppendLine(const std::string& line);
  // The lines as the window holds them (UTF-8).
  std::vector<std::string> Lines() const;
  // Shown and brought to the front, the text focused.
  void Bring();
  // Escape closes the window wherever its focus is. True when the message was handled.
  bool PreTranslate(MSG& message);

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  HWND window_ = nullptr;
  HWND text_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace zev::win32
