/*
 * Converts between calendar fields, typed dates and seconds counted from 2000-01-01, and chooses
 * the records a view lists by comparing those seconds. ImageRecords lays out an image's positions,
 * ApplyRecordFilter reduces them to a list of indices, and FillShownRecords and NewestAtOrBefore
 * both read that list against the same records vector. The indices therefore mean something only
 * together with the vector they were made from. Invalid dates travel as an empty optional, so each
 * caller decides for itself what an undated record means.
 */
#include "log/record_query.h"

#include <array>
#include <cstdio>

#include "i18n/cp1250.h"
#include "i18n/dictionary.h"
#include "log/calendar.h"

namespace zev {
namespace {

constexpr bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month must already be known to lie in 1..12, since it indexes the table directly; callers
// test it first.
int DaysIn(std::int64_t year, int month) { return kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0); }

// 2000-01-01 counted in days from 1970-01-01.
constexpr std::int64_t kEpochDays = 10957;

// Reads exactly `count` digits, with no sign or space allowed. The length test comes before any
// indexing. On failure `value` may hold a partly read number, so callers drop the whole result.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::int64_t> SecondsOf(const CalendarTime& t) {
  // The month is tested before the day because DaysIn indexes by month, and || stops at the first
  // failure. With the year at hand, 29 February passes in 2024 and is refused in 2026.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysIn(t.year, t.month) || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  const std::int64_t days =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kEpochDays;
  // Each unit is folded into the next smaller one: one day, 0 h, 1 min, 5 s gives 24 hours, 1441
  // minutes, then 86465 seconds. The arithmetic is 64-bit because days is.
  return ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

std::optional<std::int64_t> RecordSeconds(const EventRecord& r) {
  // The table works on this for every record of every filter pass, so the common case
  // avoids the general calendar: the days before each of the 256 years a record can
  // name are worked out once.
  if (r.month < 1 || r.month > 12 || r.day < 1 || r.hour > 23 || r.minute > 59 || r.second > 59) return std::nullopt;
  const int year = 2000 + r.year;
  if (r.day > DaysIn(year, r.month)) return std::nullopt;
  // Built on the first call and then shared; the language makes that initialisation happen once
  // even with several threads. Entry 0 is 0, entry 1 is 366 because 2000 is a leap year, entry 2
  // is 731.
  static const std::array<std::int64_t, 256> kYearStart = [] {
    std::array<std::int64_t, 256> start{};
    for (int i = 1; i < 256; ++i) start[i] = start[i - 1] + (IsLeap(2000 + i - 1) ? 366 : 365);
    return start;
  }();
  std::int64_t days = kYearStart[r.year];
  // Adds the full months before this one. For 2001-03-02 that is 366 + 31 + 28, and the day adds 1
  // more, giving 426 days.
  for (int m = 1; m < r.month; ++m) days += DaysIn(year, m);
  days += r.day - 1;
  return ((days * 24 + r.hour) * 60 + r.minute) * 60 + r.second;
}

CalendarTime CalendarOf(std::int64_t seconds) {
  const CivilTime civil = CivilFromSeconds(seconds, kEpochDays);
  CalendarTime t;
  t.year = static_cast<int>(civil.year);
  t.month = static_cast<int>(civil.month);
  t.day = static_cast<int>(civil.day);
  t.hour = static_cast<int>(civil.hour);
  t.minute = static_cast<int>(civil.minute);
  t.second = static_cast<int>(civil.second);
  return t;
}

std::string DateTimeText(std::int64_t seconds, bool withSeconds) {
  const CalendarTime t = CalendarOf(seconds);
  char text[48];
  if (withSeconds) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  }
  return text;
}

std::optional<std::int64_t> ParseDateTime(std::string_view text, RangeEnd end) {
  text = Trimmed(text);
  // Exactly YYYY-MM-DD, then optionally T or a space and hh:mm or hh:mm:ss: a short
  // form such as "2026-9-1" is refused rather than guessed at.
  CalendarTime t;
  if (text.size() < 10 || !Digits(text, 0, 4, t.year) || text[4] != '-' || !Digits(text, 5, 2, t.month) ||
      text[7] != '-' || !Digits(text, 8, 2, t.day)) {
    // Digits writes straight into t, so a refused text may leave t half filled; it is discarded
    // here.
    return std::nullopt;
  }
  const bool atEnd = end == RangeEnd::End;
  if (text.size() == 10) {
    if (atEnd) {
      t.hour = 23;
      t.minute = 59;
      t.second = 59;
    }
    // The digits alone do not make a date: "2026-02-30" gets this far and is refused by SecondsOf.
    return SecondsOf(t);
  }
  // The only lengths left are 16 (hh:mm) and 19 (hh:mm:ss). Fixing them here is what allows the
  // indexing of text[13] and text[16] below, and it also refuses trailing text such as a zone
  // suffix.
  if ((text[10] != 'T' && text[10] != ' ') || (text.size() != 16 && text.size() != 19)) return std::nullopt;
  if (!Digits(text, 11, 2, t.hour) || text[13] != ':' || !Digits(text, 14, 2, t.minute)) return std::nullopt;
  if (text.size() == 19) {
    if (text[16] != ':' || !Digits(text, 17, 2, t.second)) return std::nullopt;
  } else {
    t.second = atEnd ? 59 : 0;
  }
  return SecondsOf(t);
}

// The returned entries point into image.memory, so the image must outlive them and its records
// must stay in place.
std::vector<ShownRecord> ImageRecords(const LogImage& image, std::int64_t downloadUtc) {
  std::vector<ShownRecord> out;
  out.reserve(ViewRecordCount(image.header));
  ForEachNewestFirst(image.header, [&](std::uint32_t position, std::uint32_t number) {
    ShownRecord shown;
    shown.position = position;
    shown.number = number;
    // HoldsRecord is asked before the slot is addressed, so a number without a record becomes
    // nullptr and its position is still listed.
    shown.record = HoldsRecord(image.memory, number) ? &image.memory[number] : nullptr;
    shown.downloadUtc = downloadUtc;
    // Taken before the push, so each entry's source equals its own index in the result.
    shown.source = out.size();
    out.push_back(shown);
  });
  return out;
}

namespace {

// What the text is looked for in: a record's cells as the table shows them (the "Nr"
// cell apart, which counts positions of a view, not anything the device recorded),
// upper-cased and kept apart by a line break so that no match spans two cells.
class SearchCells {
 public:
  // Keeps a reference to the options and caches names made from them, so the options must outlive
  // this object and stay unchanged while it is in use.
  explicit SearchCells(const RenderOptions& options) : options_(options) {}

  // The needle must already be upper-cased, since only the cells are folded here. The buffer is a
  // member so that its storage can be reused from one record to the next.
  bool Contains(const EventRecord& record, std::string_view upperNeedle) {
    hay_.clear();
    hay_.append(UpperStatus(record.status));
    // Columns 2..9 hold digits, '-', ':', '.' and ',' only: no case to fold.
    AppendValueCells(hay_, record, options_.decimalSeparator);
    return hay_.find(upperNeedle) != std::string::npos;
  }

 private:
  // Translates and upper-cases a kind's name the first time its code turns up, then returns the
  // stored text. A one-byte code always fits the 256 entries. Without a dictionary the Polish name
  // is used.
  const std::string& UpperStatus(std::uint8_t code) {
    if (!known_[code]) {
      const std::string_view polish = StatusText(code);
      status_[code] = Utf8ToUpper(options_.dictionary ? options_.dictionary->Translate(polish) : polish);
      known_[code] = true;
    }
    return status_[code];
  }

  const RenderOptions& options_;
  std::array<std::string, 256> status_;
  std::array<bool, 256> known_{};
  std::string hay_;
};

}  // namespace

// Runs the cheap test of the kind first, then the time, and the text search last, because that one
// has to build the cells. Indices are appended in input order, so the result keeps the order of
// `records`.
FilterOutcome ApplyRecordFilter(const std::vector<ShownRecord>& records, const RecordFilter& filter,
                                const RenderOptions& options) {
  FilterOutcome out;
  const bool active = filter.Active();
  const bool ranged = filter.HasRange();
  const std::string needle = Utf8ToUpper(filter.text);
  SearchCells cells(options);
  out.shown.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const EventRecord* record = records[i].record;
    if (record == nullptr) {
      // An empty position is listed without being counted, so `shown` can be longer than
      // `matching`: ten positions with two empty and no active filter give 10 shown, 8 records and
      // 8 matching.
      if (!active) out.shown.push_back(i);
      continue;
    }
    ++out.records;
    if (!filter.kinds[record->status]) continue;
    bool inRange = true;
    bool undated = false;
    if (ranged) {
      const auto t = RecordSeconds(*record);
      if (!t) {
        inRange = false;
        undated = true;
      } else {
        // An open bound lets everything through on its side, and a record exactly on a bound is
        // kept.
        inRange = (!filter.from || *t >= *filter.from) && (!filter.to || *t <= *filter.to);
      }
    }
    // An undated record is counted as left out by the range only when the kinds and the
    // text would have shown it: that is the count the technician can win back.
    if (!inRange && !undated) continue;
    if (!needle.empty() && !cells.Contains(*record, needle)) continue;
    // Reached by an undated record only after its kind and text have matched; it is counted but
    // not listed.
    if (undated) {
      ++out.undated;
      continue;
    }
    out.shown.push_back(i);
    ++out.matching;
  }
  return out;
}

std::size_t FillShownRecords(Grid& grid, std::uint32_t positions, const std::vector<ShownRecord>& records,
                             const std::vector<std::size_t>& shown, const RenderOptions& options) {
  std::vector<RecordRow> rows;
  rows.reserve(shown.size());
  for (const std::size_t index : shown) {
    // An index past the end of `records` adds no row, so the rows after it move up by one.
    if (index < records.size()) rows.push_back(RecordRow{records[index].position, records[index].record});
  }
  return FillRecordRows(grid, positions, rows, options);
}

// Looks at the whole list instead of stopping at the first fit, because nothing here requires the
// times to fall steadily along it. With times 500, 300, 300, 100 and a limit of 400 the answer is
// place 1.
std::optional<std::size_t> NewestAtOrBefore(const std::vector<ShownRecord>& records,
                                            const std::vector<std::size_t>& shown, std::int64_t time) {
  std::optional<std::size_t> best;
  std::int64_t bestTime = 0;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    const std::size_t index = shown[at];
    if (index >= records.size() || records[index].record == nullptr) continue;
    const auto t = RecordSeconds(*records[index].record);
    if (!t || *t > time) continue;
    // Strictly greater, so that the earliest place in the list wins among equal times.
    if (!best || *t > bestTime) {
      best = at;
      bestTime = *t;
    }
  }
  return best;
}

}  // namespace zev
