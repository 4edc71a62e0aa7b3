// zev2log_probe.exe: finds the window of a running zev2log.exe (started by someone else,
// say through the .zev file type) and reports what its table holds, then closes it.
//   zev2log_probe [SECONDS]
// Prints "rows N" (the event table's item count, once it holds records) and "count
// TEXT" (the record count beside the table), sends the window WM_CLOSE and waits for
// its process to end. Exit 0 when all of that happened within SECONDS (default 30).
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win32/control_ids.h"
#include "win32/wide_text.h"

int main(int argc, char** argv) {
  using namespace zev::win32;
  const DWORD limitMs = static_cast<DWORD>((argc > 1 ? std::atoi(argv[1]) : 30) * 1000);
  const DWORD start = ::GetTickCount();
  auto timeLeft = [&] { return ::GetTickCount() - start < limitMs; };
  HWND main = nullptr;
  while (timeLeft() && (main == nullptr || !::IsWindowVisible(main))) {
    main = ::FindWindowW(kMainWindowClass, nullptr);
    ::Sleep(50);
  }
  if (main == nullptr) {
    std::puts("no zev2log window");
    return 1;
  }
  const HWND table = ::GetDlgItem(main, IDC_EVENT_TABLE);
  LRESULT rows = 0;
  // The empty table has 99 rows; a log's has its records'.
  while (timeLeft() && (rows = ::SendMessageW(table, LVM_GETITEMCOUNT, 0, 0)) == 99) ::Sleep(50);
  wchar_t count[128] = {};
  ::SendMessageW(::GetDlgItem(main, IDC_RECORD_COUNT), WM_GETTEXT, 128, reinterpret_cast<LPARAM>(count));
  std::printf("rows %lld\ncount %s\n", static_cast<long long>(rows), Utf8(count).c_str());
  DWORD processId = 0;
  ::GetWindowThreadProcessId(main, &processId);
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, processId);
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  const bool ended = process != nullptr && ::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  if (process != nullptr) ::CloseHandle(process);
  std::puts(ended ? "closed" : "still running");
  return ended && rows != 99 ? 0 : 1;
}
