// UTF-8 inside the program, UTF-16 at the Win32 boundary: the only conversions.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zev::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// A window's text (a caption, an edit's contents), whole.
std::wstring WindowText(HWND window);

}  // namespace zev::win32
