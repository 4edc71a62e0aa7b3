// The one-line progress display of zevlog download on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/dictionary.h"

namespace zev::cli {

// What the line shows, its texts already in the user's language and printable.
struct ProgressView {
  std::string device;  // the device's version text; may be empty
  std::string phase;   // what the download is doing ("Odbieranie danych")
  std::uint32_t done = 0;
  std::uint32_t total = 0;  // pages; 0 while the pages have not started (no bar, no page count)
  std::string pages;        // "Strona 123 z 556"; empty: none
  std::string records;      // "1107 rekordów"; empty: none
  std::string left;         // "zostało ok. 1:23", or the handshake's countdown; empty: none
};

// Terminal columns a UTF-8 text takes (one a code point).
std::size_t TextColumns(std::string_view utf8);

// The progress line for a terminal `columns` wide. It stays narrower than the terminal,
// so that redrawing it in place never wraps onto a new line. As the terminal narrows it
// drops the device text, shortens and drops the bar, drops the record count, gives the
// pages as "123/556", drops the phase's words from the end, and only then the time left
// (with as many of the phase's words as then fit). A number is never cut: a figure that
// does not fit goes whole. Only the phase's first word may at last be cut, when nothing
// else is left.
std::string FitProgressLine(const ProgressView& view, int columns);

// The figures of the line in the dictionary's language: "Strona 123 z 556",
// "1107 rekordów" (the Polish plural form the number asks for), "zostało ok. 1:23" from
// the measured rate, and during the handshake "najwyżej jeszcze 0:42", the latest its
// remaining passes can end.
std::string PagesFigure(const Dictionary& dictionary, std::uint32_t done, std::uint32_t total);
std::string RecordsFigure(const Dictionary& dictionary, std::uint32_t records);
std::string TimeLeftFigure(const Dictionary& dictionary, std::chrono::seconds left);
std::string HandshakeLeftFigure(const Dictionary& dictionary, std::chrono::seconds left);

}  // namespace zev::cli
