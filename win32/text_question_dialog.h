// A small modal question for one line of text ("Przejdź do daty…"): a label, a field
// whose empty state shows the format it takes, OK and "Anuluj". Run by the system's
// seam; tests make it and press its buttons.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "win32/ui_seam.h"

namespace zev::win32 {

class TextQuestionDialog {
 public:
  explicit TextQuestionDialog(const TextQuestion& question);
  ~TextQuestionDialog();
  TextQuestionDialog(const TextQuestionDialog&) = delete;
  TextQuestionDialog& operator=(const TextQuestionDialog&) = delete;

  // Makes the window over `owner`, shown, the field focused.
  void Create(HWND owner);
  HWND Handle() const { return window_; }
  HWND Item(int id) const { return ::GetDlgItem(window_, id); }
  bool Finished() const { return finished_; }
  // The text typed once OK ended it; nothing when cancelled.
  const std::optional<std::wstring>& Answer() const { return answer_; }
  // Its owner disabled, messages served until it is finished; the answer.
  std::optional<std::wstring> RunModal(HWND owner);

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  void Finish(bool ok);

  TextQuestion question_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  bool finished_ = false;
  std::optional<std::wstring> answer_;
};

}  // namespace zev::win32
