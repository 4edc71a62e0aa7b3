// Rendering the log image into the event table: columns, cell formats and the fill.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "log/grid.h"
#include "log/log_image.h"

namespace zev {

class Dictionary;

struct ColumnSpec {
  std::string_view headerKey;    // Polish header, the dictionary key
  std::string_view widthSample;  // the text whose measured width sizes the column
  bool translated;               // header passes through the dictionary
};
extern const std::array<ColumnSpec, kColumnCount> kColumns;

enum FillMode : int { kFillAll = 1, kFillSelected = 2, kFillBlank = 255 };

// Event kinds the filtered view shows (mode 2), by code.
using StatusSelection = std::bitset<256>;

// Cell formats.
std::string TwoDigits(std::uint8_t b);
std::string FormatDate(const EventRecord& r);
std::string FormatTime(const EventRecord& r);
std::string FormatTenths(std::uint8_t b);
// b * 0.1 with two significant digits and one decimal: 0..99 exact, 100..255 rounded
// to whole volts halves up ("12,0" for 123 with a comma).
std::string FormatVolts(std::uint8_t b, char decimalSeparator);

struct RenderOptions {
  char decimalSeparator = '.';
  // Translates the event kind names; none: the Polish names.
  const Dictionary* dictionary = nullptr;
};

// Sets the row count and writes record rows as the mode says; row 0 is never written.
// Mode 2 asks `selected` for each record's status; a slot that holds no record never
// matches. Record numbers outside the memory (0, 5000 and above) give a row with only
// its "Nr" and never read a slot. Returns the record rows written (mode 2: the matches).
std::size_t FillEventTable(Grid& grid, const LogImage& image, int mode,
                    const StatusSelection& selected = StatusSelection().set(),
                    const RenderOptions& options = {});

// Row 0 in the dictionary's language: the table part of the interface texts.
void WriteHeaderRow(Grid& grid, const Dictionary& dictionary);

}  // namespace zev
