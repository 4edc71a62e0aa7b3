#include "win32/ui_seam.h"

#include <commctrl.h>
#include <commdlg.h>

#include <filesystem>
#include <vector>

#include "session/access_keys.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

constexpr int kLogButtonId = 1000;

// The file dialogs' name buffer: long enough for any path Windows takes.
constexpr std::size_t kNameCapacity = 32768;

struct FileQuestion {
  std::vector<wchar_t> name = std::vector<wchar_t>(kNameCapacity, L'\0');
  std::wstring folder;
  OPENFILENAMEW dialog{};

  FileQuestion(HWND owner, const std::wstring& title, const std::wstring& proposed) {
    const std::filesystem::path path(proposed);
    const std::wstring file = path.filename().wstring();
    folder = path.parent_path().wstring();
    file.copy(name.data(), std::min(file.size(), kNameCapacity - 1));
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  }
  std::optional<std::wstring> Chosen(BOOL answered) const {
    if (!answered || name[0] == L'\0') return std::nullopt;
    return std::wstring(name.data());
  }
};

}  // namespace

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
  const std::vector<AccessKeyed> keys = AssignAccessKeys({{"OK", {}}, {Utf8(logButton), {}}});
  return Wide(keys[1].caption);
}

void SystemUiSeam::Warn(HWND owner, const std::wstring& title, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
}

void SystemUiSeam::Inform(HWND owner, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), L"ZEV2 LOG", MB_OK);
}

bool SystemUiSeam::WarnOfferingLog(HWND owner, const std::wstring& title, const std::wstring& text,
                                   const std::wstring& logButton) {
  // The task dialog is in the common controls 6 only (the manifest asks for them).
  using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  const HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  const auto taskDialog = controls == nullptr ? nullptr
                                              : reinterpret_cast<TaskDialogFunction>(reinterpret_cast<void*>(
                                                    ::GetProcAddress(controls, "TaskDialogIndirect")));
  if (taskDialog == nullptr) {
    Warn(owner, title, text);
    return false;
  }
  const std::wstring caption = LogButtonCaption(logButton);
  const TASKDIALOG_BUTTON buttons[] = {{kLogButtonId, caption.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = text.c_str();
  config.cButtons = 1;
  config.pButtons = buttons;
  config.nDefaultButton = IDOK;
  int pressed = 0;
  if (FAILED(taskDialog(&config, &pressed, nullptr, nullptr))) {
    Warn(owner, title, text);
    return false;
  }
  return pressed == kLogButtonId;
}

bool SystemUiSeam::Ask(HWND owner, const std::wstring& title, const std::wstring& question) {
  if (presetAnswer_) return *presetAnswer_;
  return ::MessageBoxW(owner, question.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::optional<std::wstring> SystemUiSeam::AskSaveFile(HWND owner, const std::wstring& title,
                                                      const std::wstring& proposed) {
  FileQuestion question(owner, title, proposed);
  // No OFN_OVERWRITEPROMPT: the session asks for the name it will really write.
  return question.Chosen(::GetSaveFileNameW(&question.dialog));
}

std::optional<std::wstring> SystemUiSeam::AskOpenFile(HWND owner, const std::wstring& title,
                                                      const std::wstring& proposed, const std::wstring& filter) {
  FileQuestion question(owner, title, proposed);
  const std::wstring patterns = DialogFilter(filter);
  question.dialog.lpstrFilter = patterns.c_str();
  question.dialog.Flags |= OFN_FILEMUSTEXIST;
  return question.Chosen(::GetOpenFileNameW(&question.dialog));
}

void SystemUiSeam::EndProgram(int status, bool now) {
  if (now) ::ExitProcess(static_cast<UINT>(status));
  ::PostQuitMessage(status);
}

}  // namespace zev::win32
