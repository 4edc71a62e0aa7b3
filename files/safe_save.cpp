// Saving a file so that an archive is never destroyed: every obstacle that can be known
// is found before anything is written, the bytes go to a temporary file beside the
// target, and one atomic step puts them in place. This is the part every system shares;
// the checks and the save themselves are in safe_save_posix.cpp and safe_save_win32.cpp.
#include "files/safe_save.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "files/safe_save_detail.h"

namespace zev {

namespace safe_save_detail {

std::string TemporaryName() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (ProcessNumber() << 32) ^ (++counter * 0x9E3779B97F4A7C15u);
  // splitmix64: neighbouring inputs give unrelated names.
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".zev-";
  for (int i = 0; i < 6; ++i) {
    name.push_back(kCharacters[x % 36]);
    x /= 36;
  }
  return name;
}

}  // namespace safe_save_detail

namespace {

using safe_save_detail::Existing;
using safe_save_detail::Target;

Text SaveSafely(const std::filesystem::path& path, std::string_view bytes, Existing existing, bool* alreadyExists) {
  if (alreadyExists != nullptr) *alreadyExists = false;
  Target target;
  if (Text refused = safe_save_detail::Inspect(path, existing, target, alreadyExists); !refused.empty()) {
    return refused;
  }
  return safe_save_detail::Save(path, target, bytes, existing, alreadyExists);
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

Text CheckSaveTarget(const std::filesystem::path& path) {
  Target target;
  return safe_save_detail::Inspect(path, Existing::kReplace, target, nullptr);
}

Text WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  return SaveSafely(path, bytes, Existing::kReplace, nullptr);
}

Text WriteNewFileAtomically(const std::filesystem::path& path, std::string_view bytes, bool* alreadyExists) {
  return SaveSafely(path, bytes, Existing::kRefuse, alreadyExists);
}

bool IsWindowsDeviceName(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' && AsciiUpper(name[0]) >= 'A' && AsciiUpper(name[0]) <= 'Z') {
    name.remove_prefix(2);
  }
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Windows looks only at the part before an extension or a stream, spaces trimmed.
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper;
  for (const char c : name) upper.push_back(AsciiUpper(c));
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // 1..9, or the superscript digits one to three (UTF-8 C2 B9, C2 B2, C2 B3).
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace zev
