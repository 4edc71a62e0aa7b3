// What the user's environment says about language and number format (POSIX variables;
// the system's own settings on Windows). Works where no locale data is installed.
#pragma once

#include <functional>
#include <string>

namespace zev {

// Reads a variable; tests pass their own.
using EnvLookup = std::function<const char*(const char*)>;
EnvLookup ProcessEnvironment();

// The start-up language rule: a Polish user-interface language gives Polish.
// POSIX: LANGUAGE, LC_ALL, LC_MESSAGES, LANG, the first one set and not empty.
bool UiLanguageIsPolish(const EnvLookup& env = ProcessEnvironment());

// The regional decimal separator: LC_ALL, LC_NUMERIC, LANG, first one set wins;
// Polish gives ',', anything else or nothing '.'.
char DecimalSeparator(const EnvLookup& env = ProcessEnvironment());

}  // namespace zev
