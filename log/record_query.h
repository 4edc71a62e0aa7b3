// Which records a view shows and how a technician narrows them: the event kinds, a
// from–to range of the records' own times, and a text searched in the cells as shown.
// Works on records alone, so the event table, a device's merged history, the summary,
// the chart and the exports all choose the same records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_image.h"

namespace zev {

// A record's own time as seconds since 2000-01-01 00:00 of the device's clock (no time
// zone), or nothing when its date or time is not a valid calendar value.
std::optional<std::int64_t> RecordSeconds(const EventRecord& record);

// The calendar fields of a RecordSeconds value, and back (nothing for an invalid date).
struct CalendarTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CalendarTime CalendarOf(std::int64_t seconds);
std::optional<std::int64_t> SecondsOf(const CalendarTime& time);
// "2026-09-12 14:05:30"; with `withSeconds` false "2026-09-12 14:05".
std::string DateTimeText(std::int64_t seconds, bool withSeconds = true);

// An ISO 8601 date or date-time in the device's local time: "2026-09-12",
// "2026-09-12T14:05", "2026-09-12 14:05", "2026-09-12T14:05:30". A date alone means its
// first second at the start of a range and its last second at the end; a date-time
// without seconds likewise its :00 and its :59. Nothing: not such a text, or no such day.
enum class RangeEnd { Start, End };
std::optional<std::int64_t> ParseDateTime(std::string_view text, RangeEnd end);

struct RecordFilter {
  StatusSelection kinds = StatusSelection().set();
  // Inclusive bounds in RecordSeconds; either may be open. A record whose date or time
  // is invalid never matches a range that has either bound.
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  // Looked for in the record's shown cells (Status in the view's language, date, time
  // and the values as the table shows them), letter case ignored (Polish letters too);
  // "" looks for nothing.
  std::string text;
  // The kinds were chosen in a filter dialog: the filter is active even with every kind
  // chosen, and then, as with any chosen kinds, hides the positions that hold no record.
  bool kindsChosen = false;

  bool HasRange() const { return from.has_value() || to.has_value(); }
  // Whether the filter can hide a record (or a position without one).
  bool Active() const { return kindsChosen || !kinds.all() || HasRange() || !text.empty(); }
  bool operator==(const RecordFilter&) const = default;
};

// One position a view lists, newest first.
struct ShownRecord {
  std::uint32_t position = 0;           // what the "Nr" cell shows
  std::uint32_t number = 0;             // the record's number in the device's ring
  const EventRecord* record = nullptr;  // nullptr: the position holds no record
  std::int64_t downloadUtc = 0;         // when the download that brought it was taken; 0 unknown
  std::size_t source = 0;               // the view's own index for it (a history's row)
};

// The positions of an image newest first, as the event table lists them
// (ForEachNewestFirst): record is null where the slot holds no record or the number
// lies outside the memory.
std::vector<ShownRecord> ImageRecords(const LogImage& image, std::int64_t downloadUtc = 0);

struct FilterOutcome {
  // Indices into the records the filter shows, in their order. A position that holds
  // no record shows only while the filter is not Active().
  std::vector<std::size_t> shown;
  std::uint32_t records = 0;  // positions that hold a record
  std::uint32_t matching = 0; // of those, the ones shown
  std::uint32_t undated = 0;  // records left out by a range because their date or time is invalid ("bez daty")
};

// `options` gives the language of the kind names and the decimal separator of the
// cells the text is looked for in.
FilterOutcome ApplyRecordFilter(const std::vector<ShownRecord>& records, const RecordFilter& filter,
                                const RenderOptions& options);

// The event table showing records[shown[0]], records[shown[1]], ... from row 1 on and
// every other record row blank, for a view of `positions` positions (FillRecordRows).
std::size_t FillShownRecords(Grid& grid, std::uint32_t positions, const std::vector<ShownRecord>& records,
                             const std::vector<std::size_t>& shown, const RenderOptions& options);

// "Przejdź do daty…": among `shown` (indices into `records`), the one whose record is
// the newest at or before `time` (the first in list order among equal times), as its
// place in `shown` (the table's record row less one); nothing when no shown record is
// that old. Undated records are never that old.
std::optional<std::size_t> NewestAtOrBefore(const std::vector<ShownRecord>& records,
                                            const std::vector<std::size_t>& shown, std::int64_t time);

}  // namespace zev
