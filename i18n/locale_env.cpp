#include "i18n/locale_env.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zev {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A locale name such as "pl", "pl_PL", "pl_PL.UTF-8", "pl_PL@euro" or the Windows-style
// "Polish_Poland.1250". Parsed by hand: the test must not depend on installed locale data.
bool NamesPolish(std::string_view name) {
  const std::string_view language = name.substr(0, name.find_first_of("_.@-"));
  return IEquals(language, "pl") || IEquals(language, "polish");
}

// The first of the variables that is set and not empty; LANGUAGE is a colon list
// whose first non-empty entry counts.
std::string_view FirstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = env(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view v(value);
    if (std::string_view(name) == "LANGUAGE") {
      while (!v.empty() && v.front() == ':') v.remove_prefix(1);
      v = v.substr(0, v.find(':'));
      if (v.empty()) continue;
    }
    return v;
  }
  return {};
}

}  // namespace

EnvLookup ProcessEnvironment() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

// On Windows the variables are honoured when one of them is set (a user or a test
// can still choose); otherwise the system's own user-interface language decides.
bool UiLanguageIsPolish(const EnvLookup& env) {
  const std::string_view chosen = FirstSet(env, {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
#ifdef _WIN32
  if (chosen.empty()) return GetUserDefaultUILanguage() == 1045;
#endif
  return !chosen.empty() && NamesPolish(chosen);
}

char DecimalSeparator(const EnvLookup& env) {
  const std::string_view chosen = FirstSet(env, {"LC_ALL", "LC_NUMERIC", "LANG"});
#ifdef _WIN32
  if (chosen.empty()) {
    wchar_t buffer[8] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8) > 0 && buffer[0] == L',') return ',';
    return '.';
  }
#endif
  return !chosen.empty() && NamesPolish(chosen) ? ',' : '.';
}

}  // namespace zev
