/*
 * Puts messages, questions and file choices before the user through Win32's modal boxes and turns
 * each result into a bool, an enum value or an optional. Warnings with an extra button and the
 * save question try the task dialog first and fall back to a plain message box when it is missing
 * or fails. The file dialogs share one prepared structure, and the device and text questions run
 * their own dialog objects. A preset answer, where a question honours it, is tested before any
 * window is made. The Win32 structures hold only pointers to strings, so the strings behind them
 * must live until the call returns.
 */
#include "win32/ui_seam.h"

#include <commctrl.h>
#include <commdlg.h>

#include <filesystem>
#include <vector>

#include "session/access_keys.h"
#include "win32/device_question_dialog.h"
#include "win32/text_question_dialog.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

// These ids come back as the pressed button, so they must differ from each other and from the
// system's small ones such as IDOK (1) and IDCANCEL (2).
constexpr int kLogButtonId = 1000;
constexpr int kSaveButtonId = 1001;
constexpr int kDiscardButtonId = 1002;

// The task dialog is in the common controls 6 only (the manifest asks for them); older
// systems show the plain boxes instead.
using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
// Looks only at a comctl32 already loaded in the process and loads nothing itself. Null means that
// the caller must use a plain box, whether the module or the export is absent.
TaskDialogFunction TaskDialog() {
  const HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  if (controls == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogFunction>(
      reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

// The file dialogs' name buffer: long enough for any path Windows takes.
constexpr std::size_t kNameCapacity = 32768;

// Owns the buffers that `dialog` points into. A copy's pointers would still lead to the source's
// buffers, so it is built in place and used there.
struct FileQuestion {
  std::vector<wchar_t> name = std::vector<wchar_t>(kNameCapacity, L'\0');
  std::wstring folder;
  OPENFILENAMEW dialog{};

  FileQuestion(HWND owner, const std::wstring& title, const std::wstring& proposed) {
    // "C:\logs\a.log" gives the folder "C:\logs" and the name "a.log"; a bare "a.log" leaves the
    // folder empty.
    const std::filesystem::path path(proposed);
    const std::wstring file = path.filename().wstring();
    folder = path.parent_path().wstring();
    // copy() writes no terminator: the buffer starts as all NULs and the last place is kept free,
    // so even a name cut to fit stays terminated.
    file.copy(name.data(), std::min(file.size(), kNameCapacity - 1));
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  }
  // The dialog writes the chosen path over the proposed name in the same buffer. A zero result,
  // from a cancel or from an error, gives nothing, so the proposed name is never mistaken for a
  // choice.
  std::optional<std::wstring> Chosen(BOOL answered) const {
    if (!answered || name[0] == L'\0') return std::nullopt;
    return std::wstring(name.data());
  }
};

// A task dialog with the warning icon over `owner`, closable by Escape, with the buttons
// given (the strings must outlive the dialog's call).
template <std::size_t N>
TASKDIALOGCONFIG WarningTaskDialog(HWND owner, const std::wstring& title, const std::wstring& text,
                                   const TASKDIALOG_BUTTON (&buttons)[N], int defaultButton) {
  // Zeroed first, so the fields not set here mean "none". The title, text and buttons are
  // borrowed, not copied.
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = text.c_str();
  config.cButtons = N;
  config.pButtons = buttons;
  config.nDefaultButton = defaultButton;
  return config;
}

}  // namespace

// "A|*.a" becomes A, NUL, *.a, NUL, NUL. The result has NULs inside, so it must be handled by its
// length and not rebuilt from a plain C string.
std::wstring DialogFilter(const std::wstring& pairs) {
  std::wstring out = pairs;
  for (wchar_t& c : out) {
    if (c == L'|') c = L'\0';
  }
  out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

std::wstring LogButtonCaption(const std::wstring& logButton) {
  // "OK" takes part only so that its key is reckoned with; its own result is dropped and entry 1,
  // the log button's, is used.
  const std::vector<AccessKeyed> keys = AssignAccessKeys({{"OK", {}}, {Utf8(logButton), {}}});
  return Wide(keys[1].caption);
}

// One call assigns all three keys together, since separate calls could not see each other's
// choices. The order save, discard, cancel is the one AskSaveBeforeReplacing indexes by.
std::array<std::wstring, 3> SaveChoiceCaptions(const std::wstring& saveText, const std::wstring& discardText,
                                               const std::wstring& cancelText) {
  const std::vector<AccessKeyed> keys =
      AssignAccessKeys({{Utf8(saveText), {}}, {Utf8(discardText), {}}, {Utf8(cancelText), {}}});
  return {Wide(keys[0].caption), Wide(keys[1].caption), Wide(keys[2].caption)};
}

void SystemUiSeam::Warn(HWND owner, const std::wstring& title, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
}

void SystemUiSeam::Inform(HWND owner, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), L"ZEV2 LOG", MB_OK);
}

// True only when the log button was pressed. OK, Escape and the plain box, which has no such
// button, all give false.
bool SystemUiSeam::WarnOfferingLog(HWND owner, const std::wstring& title, const std::wstring& text,
                                   const std::wstring& logButton) {
  const TaskDialogFunction taskDialog = TaskDialog();
  if (taskDialog == nullptr) {
    Warn(owner, title, text);
    return false;
  }
  const std::wstring caption = LogButtonCaption(logButton);
  const TASKDIALOG_BUTTON buttons[] = {{kLogButtonId, caption.c_str()}};
  // OK is the default, so Enter dismisses the warning without asking for the log.
  TASKDIALOGCONFIG config = WarningTaskDialog(owner, title, text, buttons, IDOK);
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  int pressed = 0;
  // `pressed` means something only on success; on failure the warning is still shown, in the plain
  // box.
  if (FAILED(taskDialog(&config, &pressed, nullptr, nullptr))) {
    Warn(owner, title, text);
    return false;
  }
  return pressed == kLogButtonId;
}

// A box that could not be shown returns 0, which is not IDYES and so counts as "no".
bool SystemUiSeam::Ask(HWND owner, const std::wstring& title, const std::wstring& question) {
  if (presetAnswer_) return *presetAnswer_;
  return ::MessageBoxW(owner, question.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

SaveChoice SystemUiSeam::AskSaveBeforeReplacing(HWND owner, const std::wstring& title, const std::wstring& question,
                                                const std::wstring& saveText, const std::wstring& discardText,
                                                const std::wstring& cancelText) {
  if (presetAnswer_) return *presetAnswer_ ? SaveChoice::Discard : SaveChoice::Cancel;
  const TaskDialogFunction taskDialog = TaskDialog();
  if (taskDialog != nullptr) {
    const std::array<std::wstring, 3> captions = SaveChoiceCaptions(saveText, discardText, cancelText);
    // The cancelling answer has IDCANCEL, which Escape and the close box give too.
    const TASKDIALOG_BUTTON buttons[] = {
        {kSaveButtonId, captions[0].c_str()}, {kDiscardButtonId, captions[1].c_str()}, {IDCANCEL, captions[2].c_str()}};
    const TASKDIALOGCONFIG config = WarningTaskDialog(owner, title, question, buttons, kSaveButtonId);
    int pressed = 0;
    // A failed call leaves this block and reaches the message box below, so the question is still
    // asked.
    if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr))) {
      if (pressed == kSaveButtonId) return SaveChoice::Save;
      if (pressed == kDiscardButtonId) return SaveChoice::Discard;
      return SaveChoice::Cancel;
    }
  }
  // Without the task dialog: the system's Yes / No / Cancel under the same question.
  switch (::MessageBoxW(owner, question.c_str(), title.c_str(), MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES: return SaveChoice::Save;
    case IDNO: return SaveChoice::Discard;
    // Takes in IDCANCEL and also 0, a box that failed to show: without a clear answer nothing is
    // discarded.
    default: return SaveChoice::Cancel;
  }
}

std::optional<std::wstring> SystemUiSeam::AskSaveFile(HWND owner, const std::wstring& title,
                                                      const std::wstring& proposed, const std::wstring& filter) {
  FileQuestion question(owner, title, proposed);
  // A named local, because the dialog structure keeps only its pointer until the call returns.
  const std::wstring patterns = DialogFilter(filter);
  question.dialog.lpstrFilter = patterns.c_str();
  // No OFN_OVERWRITEPROMPT: the session asks for the name it will really write.
  return question.Chosen(::GetSaveFileNameW(&question.dialog));
}

std::optional<std::wstring> SystemUiSeam::AskOpenFile(HWND owner, const std::wstring& title,
                                                      const std::wstring& proposed, const std::wstring& filter) {
  FileQuestion question(owner, title, proposed);
  const std::wstring patterns = DialogFilter(filter);
  question.dialog.lpstrFilter = patterns.c_str();
  // Added for opening only: when saving, a name that does not exist yet is a normal answer.
  question.dialog.Flags |= OFN_FILEMUSTEXIST;
  return question.Chosen(::GetOpenFileNameW(&question.dialog));
}

void SystemUiSeam::EndProgram(int status, bool now) {
  // ExitProcess does not return, so the line below runs only when `now` is false. That one merely
  // posts WM_QUIT to the calling thread, whose message loop must then end by itself with `status`.
  if (now) ::ExitProcess(static_cast<UINT>(status));
  ::PostQuitMessage(status);
}

std::optional<DeviceAnswer> SystemUiSeam::AskDevice(HWND owner, const DeviceQuestion& question) {
  // Nobody is there to answer: the question is skipped, as its "Pomiń" does.
  if (presetAnswer_) return std::nullopt;
  DeviceQuestionDialog dialog(question);
  return dialog.RunModal(owner);
}

std::optional<std::wstring> SystemUiSeam::AskText(HWND owner, const TextQuestion& question) {
  // The caller sees the same empty result as from a cancelled dialog.
  if (presetAnswer_) return std::nullopt;
  TextQuestionDialog dialog(question);
  return dialog.RunModal(owner);
}

}  // namespace zev::win32
