/*
 * Passes a written report's path to the shell's open verb, given a report with its open flag set.
 */
#include "win32/report_open.h"

#include <shellapi.h>

namespace zev::win32 {

void OpenWrittenReport(HWND owner, const std::optional<Session::WrittenReport>& written) {
  if (!written || !written->open) return;
  ::ShellExecuteW(owner, L"open", written->path.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace zev::win32
