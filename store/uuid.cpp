#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "store/archive.h"

namespace zev::store {

// A random version-4 UUID: made where the fact was taken, so that a team's server can
// later merge archives without two facts ever sharing a name.
std::string NewRandomUuid() {
  // Straight from the system's random source every time: a generator kept in the process
  // would hand a forked child the same uuids as its parent.
  std::random_device device;
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const std::uint32_t v = device();
    for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

// The decisions a person makes carry their name: the login's, as the environment
// gives it, else (a service, a cron job) the account the program runs as.
std::string CurrentUserName() {
  for (const char* variable : {"USER", "LOGNAME", "USERNAME"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  }
#ifndef _WIN32
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
#endif
  return {};
}

}  // namespace zev::store
