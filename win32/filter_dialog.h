// The filter dialog: one check box per named event kind. "Zastosuj" shows the checked
// kinds only, "Pokaż wszystko" every record again; the dialog keeps the user's choice
// of boxes in the session however it is closed. It does not block the main window.
#pragma once

#include <windows.h>

#include "session/session.h"

namespace zev::win32 {

class FilterDialog {
 public:
  explicit FilterDialog(Session& session);
  ~FilterDialog();
  FilterDialog(const FilterDialog&) = delete;
  FilterDialog& operator=(const FilterDialog&) = delete;

  void Create(HWND owner);
  HWND Handle() const { return window_; }
  // ">>>": the boxes as the session keeps them, the dialog in front.
  void Open();
  // The boxes as the session keeps them (a dialog left open shows the choice of the log
  // now on screen, never ticks of an earlier one).
  void ShowChecks();
  void ShowTexts();
  // While a download fills the log, nothing may filter it.
  void SetActionsEnabled(bool enabled);
  FilterChecks Checks() const;
  bool PreTranslate(MSG& message);

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  void CheckAll(bool checked);
  void OnCommand(int id);
  // "Anuluj", Escape and the close box: the boxes are kept, the table stays.
  void Dismiss();

  Session& session_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace zev::win32
