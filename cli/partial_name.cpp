#include "cli/partial_name.h"

#include "files/log_file.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zev::cli {
namespace {

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of one character starting at text[i] (a lead byte and its continuation bytes).
std::size_t CharBytes(std::string_view text, std::size_t i) {
  std::size_t end = i + 1;
  while (end < text.size() && Continues(text[end])) ++end;
  return end - i;
}

std::size_t Units(std::string_view text, NameUnits units) {
  if (units == NameUnits::Bytes) return text.size();
  // UTF-16: a four-byte sequence is a surrogate pair, everything else one unit.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t bytes = CharBytes(text, i);
    n += bytes >= 4 ? 2 : 1;
    i += bytes;
  }
  return n;
}

// The longest beginning of `text` that takes at most `room` units and ends between characters.
std::string_view CutToUnits(std::string_view text, std::size_t room, NameUnits units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t bytes = CharBytes(text, i);
    const std::size_t cost = Units(text.substr(i, bytes), units);
    if (used + cost > room) break;
    used += cost;
    i += bytes;
  }
  return text.substr(0, i);
}

}  // namespace

PartialName PartialFileName(std::string_view stem, std::string_view extension, int n, std::size_t limit,
                            NameUnits units) {
  std::string suffix = "-partial";
  if (n > 1) suffix += "-" + std::to_string(n);
  std::string wholeStem(stem);
  std::string ending = suffix + std::string(extension);
  if (Units(ending, units) >= limit) {
    // No room for the stem beside this extension: keep the suffix, cut the rest.
    wholeStem += extension;
    ending = suffix;
  }
  PartialName out;
  const std::size_t endingUnits = Units(ending, units);
  const std::size_t room = limit > endingUnits ? limit - endingUnits : 0;
  const std::string_view kept = CutToUnits(wholeStem, room, units);
  out.shortened = kept.size() < wholeStem.size();
  out.name = std::string(kept) + ending;
  return out;
}

std::size_t NameLimit(const std::filesystem::path& folder) {
  constexpr std::size_t kCommonLimit = 255;
#ifdef _WIN32
  (void)folder;
  return kCommonLimit;
#else
  const std::string where = folder.empty() ? std::string(".") : folder.string();
  const long limit = ::pathconf(where.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kCommonLimit;
#endif
}

NameUnits SystemNameUnits() {
#ifdef _WIN32
  return NameUnits::Utf16;
#else
  return NameUnits::Bytes;
#endif
}

Text SavePartial(const std::filesystem::path& target, const LogImage& image, std::string& savedAs, bool& shortened) {
  const std::string bytes = EncodeLogFile(image);
  // The name is cut by characters, so it is handled as UTF-8 whatever the system's own
  // narrow encoding.
  const std::u8string stem8 = target.stem().u8string();
  const std::u8string extension8 = target.extension().u8string();
  const std::string stem(stem8.begin(), stem8.end());
  const std::string extension(extension8.begin(), extension8.end());
  const std::size_t limit = NameLimit(target.parent_path());
  constexpr int kNames = 1000;
  Text error;
  for (int n = 0; n < kNames; ++n) {
    std::filesystem::path candidate = target;
    shortened = false;
    if (n > 0) {
      const PartialName name = PartialFileName(stem, extension, n, limit, SystemNameUnits());
      shortened = name.shortened;
      candidate.replace_filename(std::filesystem::path(std::u8string(name.name.begin(), name.name.end())));
    }
    bool exists = false;
    error = WriteNewFileAtomically(candidate, bytes, &exists);
    if (error.empty()) {
      savedAs = candidate.string();
      return {};
    }
    if (!exists) return error;
  }
  return error;
}

}  // namespace zev::cli
