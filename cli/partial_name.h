// The names --keep-partial saves under beside an existing archive.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zev::cli {

// How a file system counts a name's length: POSIX systems in bytes, Windows in UTF-16
// code units.
enum class NameUnits { Bytes, Utf16 };

struct PartialName {
  std::string name;        // UTF-8
  bool shortened = false;  // the stem had to be cut to fit
};

// "STEM-partial.EXT" (n = 1) or "STEM-partial-N.EXT" (n >= 2), within `limit` units.
// Where the whole name would be too long, the stem is cut at the end, between
// characters (never inside a UTF-8 sequence), so that the suffix that marks the file as
// incomplete and the extension that opens it both stay. An extension that leaves no room
// for the suffix counts as part of the stem.
PartialName PartialFileName(std::string_view stem, std::string_view extension, int n, std::size_t limit,
                            NameUnits units);

// The longest file name the file system of `folder` accepts, and how it counts it.
std::size_t NameLimit(const std::filesystem::path& folder);
NameUnits SystemNameUnits();

}  // namespace zev::cli
