// The device question: after a download the archive could not file by itself, and
// before "Odbierz nowe" builds on a device's last download when several fit. It lists
// the devices to choose from (name, site, last download, records in common) and, where
// a new device may be made, a name and a site to type (both may stay empty). Modal over
// its owner when run by the system's seam; tests make it and press its buttons.
#pragma once

#include <windows.h>

#include <optional>

#include "session/session_view.h"

namespace zev::win32 {

class DeviceQuestionDialog {
 public:
  explicit DeviceQuestionDialog(const DeviceQuestion& question);
  ~DeviceQuestionDialog();
  DeviceQuestionDialog(const DeviceQuestionDialog&) = delete;
  DeviceQuestionDialog& operator=(const DeviceQuestionDialog&) = delete;

  // Makes the window over `owner`, shown, with the first choice made.
  void Create(HWND owner);
  HWND Handle() const { return window_; }
  HWND Item(int id) const { return ::GetDlgItem(window_, id); }
  // Whether OK or "Pomiń" (or Escape, or the close box) ended it.
  bool Finished() const { return finished_; }
  // The answer once finished: nothing when skipped.
  const std::optional<DeviceAnswer>& Answer() const { return answer_; }
  // Its owner disabled, messages served until it is finished; the answer.
  std::optional<DeviceAnswer> RunModal(HWND owner);

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  // The list's row that stands for a new device (after the offered ones), if any.
  int NewDeviceRow() const;
  bool NewDeviceChosen() const;
  void ShowNameFields();
  void Finish(bool ok);

  DeviceQuestion question_;
  HWND window_ = nullptr;
  HWND list_ = nullptr;
  HFONT font_ = nullptr;
  bool finished_ = false;
  std::optional<DeviceAnswer> answer_;
};

}  // namespace zev::win32
