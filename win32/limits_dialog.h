// The limits dialog ("Granice wartości…"): per measured value a low and a high limit
// (an empty field: no limit on that side), "Domyślne" puts the defaults back, OK applies
// them to the table's marks, the summary and the chart and keeps them in the user's
// settings file for the next start. It does not block the main window.
#pragma once

#include <windows.h>

#include <optional>

#include "log/value_limits.h"
#include "session/session.h"

namespace zev::win32 {

class LimitsDialog {
 public:
  explicit LimitsDialog(Session& session);
  ~LimitsDialog();
  LimitsDialog(const LimitsDialog&) = delete;
  LimitsDialog& operator=(const LimitsDialog&) = delete;

  void Create(HWND owner);
  HWND Handle() const { return window_; }
  HWND Item(int id) const { return ::GetDlgItem(window_, id); }
  // The fields as the session's limits are, the dialog in front.
  void Open();
  void ShowTexts();
  bool PreTranslate(MSG& message);

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  void ShowLimits(const ValueLimits& limits);
  // The fields read; nothing (and a box says which field) when one is not a number or
  // a low limit lies above its high one.
  std::optional<ValueLimits> ReadFields();
  void Apply();

  Session& session_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace zev::win32
