// zev2log.exe: reads, shows, filters, archives and exports the event log of a ZEV
// device. "zev2log FILE.zev" opens that log at start, as Explorer's "Open with" and a
// double click on a .zev file do; "--archive PATH" keeps the history in another archive
// for this run.
#include <windows.h>

#include <shellapi.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "win32/application.h"
#include "win32/ui_seam.h"
#include "win32/wide_text.h"

namespace {

// ZEV2LOG_ANSWER=yes|no answers the program's questions without showing them: the test
// that closes the window of a running program from outside has nobody to answer.
std::optional<bool> PresetAnswer() {
  wchar_t value[8] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"ZEV2LOG_ANSWER", value, 8);
  if (n == 0 || n >= 8) return std::nullopt;
  if (lstrcmpiW(value, L"yes") == 0) return true;
  if (lstrcmpiW(value, L"no") == 0) return false;
  return std::nullopt;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  zev::win32::SystemUiSeam seam(PresetAnswer());
  try {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::wstring> arguments;
    for (int i = 1; argv != nullptr && i < argc; ++i) arguments.emplace_back(argv[i]);
    if (argv != nullptr) ::LocalFree(argv);
    const zev::win32::ProgramArguments parsed = zev::win32::ParseProgramArguments(arguments);
    zev::win32::ApplicationWindows windows(seam, zev::win32::SettingsFromEnvironment(parsed.archive));
    windows.Start(show);
    if (parsed.file) windows.session().OpenFileAtStart(*parsed.file);
    return windows.RunMessageLoop();
  } catch (const std::exception& e) {
    ::MessageBoxW(nullptr, zev::win32::Wide(e.what()).c_str(), L"ZEV2 LOG", MB_OK | MB_ICONERROR);
  }
  return 1;
}
