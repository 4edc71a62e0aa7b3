// The one-line progress display of zevlog download on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zev::cli {

struct ProgressView {
  std::string device;   // the device's version text, already made printable; may be empty
  std::string caption;  // the phase
  std::uint32_t done = 0;
  std::uint32_t total = 0;  // pages; 0 while the pages have not started (no bar)
  double pagesPerSecond = 0;  // 0: not known yet
  int secondsLeft = -1;       // -1: not known yet
};

// Terminal columns a UTF-8 text takes (one a code point).
std::size_t TextColumns(std::string_view utf8);

// The progress line for a terminal `columns` wide. It stays narrower than the terminal,
// so that redrawing it in place never wraps onto a new line: as the terminal narrows it
// drops the rate, the time left and the device text, then shortens and drops the bar,
// and at last cuts the rest.
std::string FitProgressLine(const ProgressView& view, int columns);

}  // namespace zev::cli
