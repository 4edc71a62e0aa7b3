/*
 * Turns a device's merged history into table rows, and those rows into tab-separated or CSV text.
 * The merged rows are stored oldest first and listed newest first, and each table row keeps its
 * merged index so that it can be traced back. HistoryRecordsOf makes the same history available as
 * records for filtering, with a map from merged rows to records; the BuildHistoryTable overload
 * that takes this map uses it to decide which rows to show. Both text forms go through
 * HistoryHeader and HistoryCell, so their columns agree.
 */
#include "session/history_table.h"

#include "i18n/printable.h"

#include <cstdio>
#include <unordered_map>

#include "i18n/interface_texts.h"
#include "log/calendar.h"
#include "log/record_query.h"

namespace zev::session {
namespace {

// No time-zone table is involved, so the text is the same on every computer.
std::string DateTimeText(std::int64_t seconds, char between, const char* suffix) {
  const CivilTime t = CivilFromSeconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u%c%02u:%02u:%02u%s", static_cast<long long>(t.year), t.month,
                t.day, between, t.hour, t.minute, t.second, suffix);
  return text;
}

// The default dictionary is static, so the returned reference stays valid after the call when no
// dictionary was given.
const Dictionary& PolishOr(const Dictionary* dictionary) {
  static const Dictionary polish;
  return dictionary ? *dictionary : polish;
}

// One bound of a gap: the record's own time where it is valid, otherwise the date of
// the download on that side.
std::string GapBound(const std::optional<std::int64_t>& recordTime, std::size_t download,
                     const std::vector<store::DownloadSummary>& downloads) {
  if (recordTime) return RecordTimeText(*recordTime);
  // `download` is a position in `downloads`, not a download's id; a position past the end gives
  // "?".
  if (download < downloads.size()) return IsoUtc(downloads[download].facts.takenUtc);
  return "?";
}

}  // namespace

// These are fixed words that do not pass through the dictionary, so they are the same in every
// interface language.
std::string_view HistoryKindName(store::HistoryRowKind kind) {
  switch (kind) {
    case store::HistoryRowKind::Record: return "record";
    case store::HistoryRowKind::Gap: return "gap";
    case store::HistoryRowKind::Conflict: return "conflict";
  }
  return "record";
}

std::string IsoUtc(std::int64_t utcSeconds) { return DateTimeText(utcSeconds, 'T', "Z"); }

// The zev:: is needed: the three-argument DateTimeText above hides the function of that name in
// the outer namespace.
std::string RecordTimeText(std::int64_t recordTime) { return zev::DateTimeText(recordTime); }

Text CarriedNote(const store::DownloadFacts& facts, const std::vector<store::DownloadSummary>& downloads) {
  if (facts.carriedFrom.empty()) return Text();
  std::uint64_t records = 0;
  // Both ends of a range belong to it, hence the + 1: 10 to 14 is 5 records. Widening first keeps
  // the count in 64 bits.
  for (const auto& [from, to] : facts.carriedRanges) records += std::uint64_t{to} - from + 1;
  // The uuid stands in for the source when its download is not in the list; otherwise the loop
  // replaces it with that download's time.
  std::string source = Printable(facts.carriedFrom);
  for (const store::DownloadSummary& d : downloads) {
    if (d.uuid == facts.carriedFrom) source = IsoUtc(d.facts.takenUtc);
  }
  return Text("%1 rekordów przeniesionych z odczytu z %2", {std::to_string(records), source});
}

Text GapNote(const store::HistoryRow& gap, const std::vector<store::DownloadSummary>& downloads) {
  const std::string after = GapBound(gap.gapAfterRecordTime, gap.gapAfterDownload, downloads);
  const std::string before = GapBound(gap.gapBeforeRecordTime, gap.gapBeforeDownload, downloads);
  // The placeholders shift between the two texts: with a known minimum %1 is the count and the
  // bounds are %2 and %3, without one the bounds are %1 and %2.
  if (gap.lostAtLeast) {
    return Text("co najmniej %1 rekordów nadpisanych przed odczytem (między %2 a %3)",
                {std::to_string(*gap.lostAtLeast), after, before});
  }
  return Text("nieznana liczba rekordów mogła zostać nadpisana przed odczytem (między %1 a %2)", {after, before});
}

// Filters by the record's status alone. The predicate is not asked about gaps, so it can read the
// record of whatever row it is given.
std::vector<HistoryTableRow> BuildHistoryTable(const store::TechnicianHistory::History& history,
                                               const StatusSelection& selected, const RenderOptions& options) {
  const auto& source = history.merged.rows;
  return BuildHistoryTable(
      history, [&](std::size_t index) { return selected[source[index].record.status]; }, options);
}

// The other two overloads end here. `shows` receives an index into the merged rows, not into the
// resulting table.
std::vector<HistoryTableRow> BuildHistoryTable(const store::TechnicianHistory::History& history,
                                               const std::function<bool(std::size_t)>& shows,
                                               const RenderOptions& options) {
  const auto& downloads = history.downloads;
  const auto& source = history.merged.rows;
  const Dictionary& dictionary = PolishOr(options.dictionary);
  std::vector<HistoryTableRow> rows;
  rows.reserve(source.size());
  // The index is tested before it is decremented, so three rows are visited as 2, 1, 0 and an
  // empty history skips the loop without the unsigned index wrapping.
  for (std::size_t index = source.size(); index-- > 0;) {
    const store::HistoryRow& from = source[index];
    const bool gap = from.kind == store::HistoryRowKind::Gap;
    // A gap is listed whatever the filter says, so a filtered table still tells where records may
    // be missing.
    if (!gap && !shows(index)) continue;
    HistoryTableRow row;
    row.kind = from.kind;
    row.conflicted = from.conflicted;
    row.mergedRow = index;
    // A gap belongs to no single download; it is filed under the one that follows it, whose
    // reading revealed the loss.
    const std::size_t download = gap ? from.gapBeforeDownload : from.download;
    if (download < downloads.size()) {
      row.download = downloads[download].id;
      row.downloadDate = IsoUtc(downloads[download].facts.takenUtc);
    }
    if (gap) {
      row.note = GapNote(from, downloads);
      // A gap has no record to render, so its note is put into the second cell. row.note keeps the
      // untranslated Text as well.
      row.cells[1] = dictionary.Show(row.note);
    } else {
      row.cells = RecordCells(std::to_string(from.number), from.record, options);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The result points into `history` instead of copying its records, so the history must outlive it
// and its merged rows must not be moved or changed meanwhile.
HistoryRecords HistoryRecordsOf(const store::TechnicianHistory::History& history) {
  HistoryRecords out;
  const auto& rows = history.merged.rows;
  const auto& downloads = history.downloads;
  // Gaps keep this value, and so does a conflict with no earlier record of its number.
  out.recordOfRow.assign(rows.size(), kNoRecord);
  // Newest first, as the table lists them.
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (rows[i].kind != store::HistoryRowKind::Record) continue;
    ShownRecord shown;
    shown.position = rows[i].number;
    shown.number = rows[i].number;
    shown.record = &rows[i].record;
    if (rows[i].download < downloads.size()) shown.downloadUtc = downloads[rows[i].download].facts.takenUtc;
    shown.source = i;
    // The size before the push is the index the record is about to get.
    out.recordOfRow[i] = out.records.size();
    out.records.push_back(shown);
  }
  // Oldest first, so that a Conflict row finds the Record row of its number kept before it.
  std::unordered_map<std::uint32_t, std::size_t> latest;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == store::HistoryRowKind::Record) {
      // A number can occur more than once, and a later row replaces the earlier one here. With
      // rows Record 7, Conflict 7, Record 7 the conflict is tied to the first: the newest record
      // has index 0 and the oldest 1, so recordOfRow becomes 1, 1, 0.
      latest[rows[i].number] = i;
    } else if (rows[i].kind == store::HistoryRowKind::Conflict) {
      if (const auto found = latest.find(rows[i].number); found != latest.end()) {
        out.recordOfRow[i] = out.recordOfRow[found->second];
      }
    }
  }
  return out;
}

// `shown` holds indices into records.records. A conflict row follows the record it is tied to, so
// both appear or disappear together under a filter.
std::vector<HistoryTableRow> BuildHistoryTable(const store::TechnicianHistory::History& history,
                                               const HistoryRecords& records, const std::vector<std::size_t>& shown,
                                               const RenderOptions& options) {
  // One flag per record spares searching `shown` again for each merged row.
  std::vector<bool> isShown(records.records.size(), false);
  for (const std::size_t i : shown) {
    if (i < isShown.size()) isShown[i] = true;
  }
  return BuildHistoryTable(
      history,
      [&](std::size_t row) {
        const std::size_t record = row < records.recordOfRow.size() ? records.recordOfRow[row] : kNoRecord;
        // A row tied to no record cannot be judged by the filter, so it stays in the table.
        return record == kNoRecord || isShown[record];
      },
      options);
}

std::array<std::string, kHistoryColumnCount> HistoryHeader(const Dictionary& dictionary) {
  std::array<std::string, kHistoryColumnCount> header;
  for (const InterfaceText& t : kInterfaceTexts) {
    // The interface texts also cover other targets, and the column check keeps the index inside
    // the record columns. The two history columns are filled separately below.
    if (t.target == TextTarget::TableHeader && t.column >= 0 && t.column < kColumnCount) {
      header[static_cast<std::size_t>(t.column)] = InterfaceTextValue(t, dictionary);
    }
  }
  header[kHistoryDownloadColumn] = dictionary.Translate("Data odczytu");
  header[kHistoryKindColumn] = dictionary.Translate("Rodzaj wiersza");
  return header;
}

// The view may point into `row`, so it must not be kept longer than the row. An unknown column
// gives an empty text.
std::string_view HistoryCell(const HistoryTableRow& row, int column) {
  if (column >= 0 && column < kColumnCount) return row.cells[static_cast<std::size_t>(column)];
  if (column == kHistoryDownloadColumn) return row.downloadDate;
  if (column == kHistoryKindColumn) return HistoryKindName(row.kind);
  return {};
}

std::string HistoryTsv(const std::vector<HistoryTableRow>& rows, const Dictionary& dictionary) {
  std::string text;
  const auto header = HistoryHeader(dictionary);
  for (int c = 0; c < kHistoryColumnCount; ++c) {
    if (c > 0) text += '\t';
    text += header[static_cast<std::size_t>(c)];
  }
  text += '\n';
  for (const HistoryTableRow& row : rows) {
    for (int c = 0; c < kHistoryColumnCount; ++c) {
      // The separator goes before each cell but the first, so a line does not end in a tab.
      if (c > 0) text += '\t';
      text += HistoryCell(row, c);
    }
    text += '\n';
  }
  return text;
}

std::string CsvField(std::string_view text) {
  std::string field;
  // A spreadsheet runs a cell that starts like a formula; the apostrophe makes it text.
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) field += '\'';
  field += text;
  // The separator is a semicolon, so a comma alone needs no quotes. A field holding a semicolon, a
  // quote or a line break is wrapped and its quotes doubled: a;b"c becomes "a;b""c".
  if (field.find_first_of(";\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string HistoryCsv(const std::vector<HistoryTableRow>& rows, const Dictionary& dictionary) {
  // The UTF-8 byte order mark lets a spreadsheet recognise the encoding, without which Polish
  // letters could be read in another code page.
  std::string text = "\xEF\xBB\xBF";
  const auto header = HistoryHeader(dictionary);
  for (int c = 0; c < kHistoryColumnCount; ++c) {
    if (c > 0) text += ';';
    text += CsvField(header[static_cast<std::size_t>(c)]);
  }
  text += "\r\n";
  for (const HistoryTableRow& row : rows) {
    for (int c = 0; c < kHistoryColumnCount; ++c) {
      if (c > 0) text += ';';
      text += CsvField(HistoryCell(row, c));
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace zev::session
