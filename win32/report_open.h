// "Raport…" in zev2log.exe's windows: the report is written as HTML by the session (the
// main window's log or a history window's records); what is left to the window is to
// open it in the user's browser when the user said yes.
#pragma once

#include <windows.h>

#include <optional>

#include "session/session.h"

namespace zev::win32 {

// Opens `written` with the program Windows has for HTML files when the user asked
// for it; nothing otherwise. A browser that cannot be started changes nothing about
// the file written.
void OpenWrittenReport(HWND owner, const std::optional<Session::WrittenReport>& written);

}  // namespace zev::win32
