// Every modal thing the windows show goes through here: message boxes, questions, file
// dialogs and the end of the process. The program uses the system's own; tests script
// the answers, so that no test ever waits on a modal window.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "session/session_view.h"

namespace zev::win32 {

class UiSeam {
 public:
  virtual ~UiSeam() = default;

  // A box with the warning icon.
  virtual void Warn(HWND owner, const std::wstring& title, const std::wstring& text) = 0;
  // A plain box without icon, titled with the program's name.
  virtual void Inform(HWND owner, const std::wstring& text) = 0;
  // A warning that also offers a button that opens the log window; true when the user
  // pressed that one.
  virtual bool WarnOfferingLog(HWND owner, const std::wstring& title, const std::wstring& text,
                               const std::wstring& logButton) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(HWND owner, const std::wstring& title, const std::wstring& question) = 0;
  // The question before a log that is kept nowhere is replaced: three buttons, Escape
  // and the close box mean `cancelText`'s.
  virtual SaveChoice AskSaveBeforeReplacing(HWND owner, const std::wstring& title, const std::wstring& question,
                                            const std::wstring& saveText, const std::wstring& discardText,
                                            const std::wstring& cancelText) = 0;
  // The chosen file with its folder; nothing when the user cancelled. The save dialog
  // never asks about replacing a file: the session asks that itself. `filter` as for
  // AskOpenFile: the file type the name will get.
  virtual std::optional<std::wstring> AskSaveFile(HWND owner, const std::wstring& title, const std::wstring& proposed,
                                                  const std::wstring& filter) = 0;
  // `filter` as the session gives it: "Text (*.a)|*.a|All (*.*)|*.*".
  virtual std::optional<std::wstring> AskOpenFile(HWND owner, const std::wstring& title,
                                                  const std::wstring& proposed, const std::wstring& filter) = 0;
  // The program ends with `status`: with `now` at once, without unwinding anything;
  // otherwise the message loop ends and the program returns from its main function.
  virtual void EndProgram(int status, bool now) = 0;
};

// The system's boxes and dialogs. `presetAnswer`: questions are not shown but answered
// so (the window-close test of a child process sets it through ZEV2LOG_ANSWER); the
// question before replacing a log takes "yes" as going on without saving and "no" as
// staying, since nobody is there to choose a file.
class SystemUiSeam : public UiSeam {
 public:
  explicit SystemUiSeam(std::optional<bool> presetAnswer = std::nullopt) : presetAnswer_(presetAnswer) {}

  void Warn(HWND owner, const std::wstring& title, const std::wstring& text) override;
  void Inform(HWND owner, const std::wstring& text) override;
  bool WarnOfferingLog(HWND owner, const std::wstring& title, const std::wstring& text,
                       const std::wstring& logButton) override;
  bool Ask(HWND owner, const std::wstring& title, const std::wstring& question) override;
  SaveChoice AskSaveBeforeReplacing(HWND owner, const std::wstring& title, const std::wstring& question,
                                    const std::wstring& saveText, const std::wstring& discardText,
                                    const std::wstring& cancelText) override;
  std::optional<std::wstring> AskSaveFile(HWND owner, const std::wstring& title, const std::wstring& proposed,
                                          const std::wstring& filter) override;
  std::optional<std::wstring> AskOpenFile(HWND owner, const std::wstring& title, const std::wstring& proposed,
                                          const std::wstring& filter) override;
  void EndProgram(int status, bool now) override;

 private:
  std::optional<bool> presetAnswer_;
};

// "Text (*.a)|*.a|All (*.*)|*.*" as the file dialogs take it: the same pairs, each part
// ended by a NUL, the whole by a second one.
std::wstring DialogFilter(const std::wstring& pairs);

// The caption of the warning's log button, with an access key that does not clash with
// the box's own "OK".
std::wstring LogButtonCaption(const std::wstring& logButton);

// The three answers of the question before replacing a log, each with an access key of
// its own.
std::array<std::wstring, 3> SaveChoiceCaptions(const std::wstring& saveText, const std::wstring& discardText,
                                               const std::wstring& cancelText);

}  // namespace zev::win32
