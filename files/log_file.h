// files/ — a log on disk: the .zev file (this header), the safe save that never leaves
// a file half-written (safe_save.h) and the CSV export. Uses log/ and i18n/.
//
// The .zev log file: LogHeader then EventMemory, 160296 bytes, nothing else.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/safe_save.h"  // WriteLogFile saves the way WriteFileAtomically does; its callers use both
#include "i18n/dictionary.h"
#include "log/log_image.h"

namespace zev {

// Reads a whole log file into `image`. Returns the reason for a failure, empty on
// success; on failure `image` is left exactly as it was (a file of the wrong size is
// refused rather than mixed into the old image).
[[nodiscard]] Text ReadLogFile(const std::filesystem::path& path, LogImage& image);

// The 160296 bytes of the image as a log file holds them.
std::string EncodeLogFile(const LogImage& image);

// Writes the image to `path` the safe way WriteFileAtomically does. Returns the reason
// for a failure, empty on success.
[[nodiscard]] Text WriteLogFile(const std::filesystem::path& path, const LogImage& image);

// `text` without any occurrence of `c`; byte for byte, case-sensitive.
std::string StripChar(std::string_view text, char c);

// The user's date and time formats, as far as the proposed file name needs them.
struct DateTimeFormat {
  std::string shortDate = "%Y-%m-%d";  // strftime pattern
  char dateSeparator = '-';
  std::string longTime = "%H:%M:%S";
  char timeSeparator = ':';
};
// "ZEV", date, "_", time, separators removed: ZEV20161213_161642.
std::string DefaultBaseName(const std::tm& now, const DateTimeFormat& format = {});
// The same for the current local time and the user's formats from the environment.
std::string DefaultBaseName();

// `name` with `extension` appended unless it contains it anywhere (exact, case-sensitive).
std::string WithExtension(std::string_view name, std::string_view extension);

}  // namespace zev
