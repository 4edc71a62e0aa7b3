// Every modal thing the windows show goes through here: message boxes, questions, file
// dialogs and the end of the process. The program uses the system's own; tests script
// the answers, so that no test ever waits on a modal window.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "session/dialogs.h"
#include "session/session_view.h"

namespace zev::win32 {

// A one-line question ("Przejdź do daty…"): the texts in the current language, the cue
// the empty field shows for its format, and the text the field starts with (selected).
struct TextQuestion {
  std::wstring title;
  std::wstring label;
  std::wstring cue;
  std::wstring okText;
  std::wstring cancelText;
  std::wstring proposed;
};

// Over the window it names; nothing from a cancelled file dialog.
class UiSeam : public Dialogs<std::wstring, std::wstring, std::optional<std::wstring>, HWND> {
 public:
  // The device question (DeviceQuestionDialog); nothing: skipped.
  virtual std::optional<DeviceAnswer> AskDevice(HWND owner, const DeviceQuestion& question) = 0;
  // A text asked for (TextQuestionDialog); nothing: cancelled.
  virtual std::optional<std::wstring> AskText(HWND owner, const TextQuestion& question) = 0;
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
  std::optional<DeviceAnswer> AskDevice(HWND owner, const DeviceQuestion& question) override;
  std::optional<std::wstring> AskText(HWND owner, const TextQuestion& question) override;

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
