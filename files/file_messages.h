// How the file layer words its messages: each is a Polish dictionary key with
// placeholders (%1 the file as the user named it, then the details), handed to the
// caller as a Text that is translated when it is shown, so a translation may put the
// parts in its own order. The built-in English table holds an English line for every key.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/dictionary.h"

namespace zev::files_detail {

// A path as the user wrote it, UTF-8.
inline std::string Shown(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

inline Text Message(std::string_view key, std::initializer_list<std::string_view> args) {
  std::vector<std::string> owned;
  owned.reserve(args.size());
  for (const std::string_view a : args) owned.emplace_back(a);
  return Text(std::string(key), std::move(owned));
}

}  // namespace zev::files_detail
