// The names --keep-partial saves under beside an existing archive, and the save itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "i18n/dictionary.h"
#include "log/log_image.h"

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

// Saves what arrived without ever replacing a file: under FILE itself while no file has
// that name, otherwise under the first free name of FILE-partial.zev,
// FILE-partial-2.zev, ... beside it, the stem shortened where such a name would be
// longer than the file system allows (`shortened` says so). Returns the error of the
// last attempt when none succeeds.
Text SavePartial(const std::filesystem::path& target, const LogImage& image, std::string& savedAs, bool& shortened);

}  // namespace zev::cli
