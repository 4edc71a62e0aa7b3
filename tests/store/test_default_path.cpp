// Where the archive lives when nobody names a file: the user's own data folder of the
// system the program runs on. The environment is set per case and put back afterwards,
// so the other tests never see a changed one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/archive.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
using EnvString = std::wstring;
std::optional<EnvString> GetEnv(const EnvString& name) {
  const wchar_t* v = _wgetenv(name.c_str());
  return v ? std::optional<EnvString>(v) : std::nullopt;
}
void SetEnv(const EnvString& name, const std::optional<EnvString>& value) {
  // An empty value removes the variable on Windows; "unset" and "empty" are one there.
  _wputenv_s(name.c_str(), value ? value->c_str() : L"");
}
#else
using EnvString = std::string;
std::optional<EnvString> GetEnv(const EnvString& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<EnvString>(v) : std::nullopt;
}
void SetEnv(const EnvString& name, const std::optional<EnvString>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}
#endif

// Sets variables for one case and restores what was there before.
class ScopedEnv {
 public:
  void Set(const EnvString& name, const std::optional<EnvString>& value) {
    saved_.push_back({name, GetEnv(name)});
    SetEnv(name, value);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetEnv(it->first, it->second);
  }

 private:
  std::vector<std::pair<EnvString, std::optional<EnvString>>> saved_;
};

struct PathCase {
  const char* what;
  std::vector<std::pair<EnvString, std::optional<EnvString>>> env;
  std::optional<fs::path> expected;
};

#ifdef _WIN32
const std::vector<PathCase> kCases = {
    {"under the local application data",
     {{L"LOCALAPPDATA", L"C:\\Users\\Technik\\AppData\\Local"}},
     fs::path(L"C:\\Users\\Technik\\AppData\\Local") / L"zev2log" / L"archive.sqlite"},
    {"a folder name beyond the code page",
     {{L"LOCALAPPDATA", L"C:\\Użytkownicy\\Łukasz\\AppData\\Local"}},
     fs::path(L"C:\\Użytkownicy\\Łukasz\\AppData\\Local") / L"zev2log" / L"archive.sqlite"},
    {"no local application data: no default", {{L"LOCALAPPDATA", std::nullopt}}, std::nullopt},
};
#else
const std::vector<PathCase> kCases = {
    {"XDG_DATA_HOME wins over HOME",
     {{"XDG_DATA_HOME", "/srv/data"}, {"HOME", "/home/technik"}},
     fs::path("/srv/data/zev2log/archive.sqlite")},
    {"without XDG_DATA_HOME, under HOME",
     {{"XDG_DATA_HOME", std::nullopt}, {"HOME", "/home/technik"}},
     fs::path("/home/technik/.local/share/zev2log/archive.sqlite")},
    {"a relative XDG_DATA_HOME is ignored",
     {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/technik"}},
     fs::path("/home/technik/.local/share/zev2log/archive.sqlite")},
    {"an empty XDG_DATA_HOME is ignored",
     {{"XDG_DATA_HOME", ""}, {"HOME", "/home/technik"}},
     fs::path("/home/technik/.local/share/zev2log/archive.sqlite")},
    {"neither: no default", {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}}, std::nullopt},
    {"an empty HOME: no default", {{"XDG_DATA_HOME", std::nullopt}, {"HOME", ""}}, std::nullopt},
};
#endif

TEST(DefaultArchivePathTest, FollowsTheUsersDataFolder) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    const std::optional<fs::path> path = DefaultArchivePath();
    ASSERT_EQ(path.has_value(), c.expected.has_value()) << (path ? path->string() : std::string("(none)"));
    if (path) {
      EXPECT_EQ(*path, *c.expected);
    }
  }
}

}  // namespace
}  // namespace zev::store
