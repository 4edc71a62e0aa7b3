// Rendering the log image into the event table: columns, cell formats and the fill.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// What a fill writes into the record rows.
enum class TableFill {
  All,       // every record, newest first
  Selected,  // the selected kinds' records from row 1 on; rows below them keep their texts
  Blank,     // every record row emptied
};

// Event kinds the filtered view shows (TableFill::Selected), by code.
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

// The ten cells of one record as a table row shows it, with `number` in the "Nr"
// column: for views that show records one by one rather than a whole image.
std::array<std::string, kColumnCount> RecordCells(std::string_view number, const EventRecord& record,
                                                  const RenderOptions& options = {});

// Columns 2..9 of a record (date, time and the values) as a table row shows them, each
// after a line break, appended to `out`: what a text search looks in besides the kind
// name, without building the row's strings.
void AppendValueCells(std::string& out, const EventRecord& record, char decimalSeparator);

// Sets the row count and writes record rows as `fill` says; row 0 is never written.
// Selected asks `selected` for each record's status; a slot that holds no record never
// matches. Record numbers outside the memory (0, 5000 and above) give a row with only
// its "Nr" and never read a slot. Returns the record rows written (Selected: the
// matches; Blank: none).
std::size_t FillEventTable(Grid& grid, const LogImage& image, TableFill fill,
                           const StatusSelection& selected = StatusSelection().set(),
                           const RenderOptions& options = {});

// The filtered view in one pass: the selected kinds' records from row 1 on and every
// other record row empty, the grid a Blank fill followed by a Selected fill leaves
// (so an empty log's 100 rows keep their texts, as Blank leaves them). Returns the
// matches.
std::size_t FillFilteredTable(Grid& grid, const LogImage& image, const StatusSelection& selected,
                              const RenderOptions& options = {});

// One record row of a list the caller has chosen (a filter's outcome): the "Nr" it
// shows and its record; nullptr: the position holds no record, the row shows its "Nr"
// alone.
struct RecordRow {
  std::uint32_t position = 0;
  const EventRecord* record = nullptr;
};

// The table of a view of `positions` positions (ViewRecordCount) showing `rows` from
// row 1 on and every other record row empty: with every position in `rows` this is
// the All fill, with a kind filter's matches the FillFilteredTable one (an empty log's
// 100 rows keep their texts). Returns rows.size().
std::size_t FillRecordRows(Grid& grid, std::uint32_t positions, const std::vector<RecordRow>& rows,
                           const RenderOptions& options = {});

// Row 0 in the dictionary's language: the table part of the interface texts.
void WriteHeaderRow(Grid& grid, const Dictionary& dictionary);

}  // namespace zev
