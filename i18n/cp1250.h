// Windows-1250 where a file format asks for it; UTF-8 everywhere else.
#pragma once

#include <string>
#include <string_view>

namespace zev {

// Characters Windows-1250 lacks become '?'; malformed UTF-8 bytes too.
std::string Utf8ToCp1250(std::string_view utf8);
// The same conversion appended to `out`, for building a file without a second copy.
void AppendAsCp1250(std::string& out, std::string_view utf8);
std::string Cp1250ToUtf8(std::string_view cp1250);

// The code point `cp` as UTF-8, appended to `out`.
void AppendUtf8(std::string& out, char32_t cp);

// Upper case for keys: ASCII and the Latin letters of Windows-1250 (ą→Ą, ł→Ł, ó→Ó …).
std::string Utf8ToUpper(std::string_view utf8);

}  // namespace zev
