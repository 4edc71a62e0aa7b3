// A device's merged history as the rows a history view shows, newest first: the same
// ten cells the event table shows for a record, then the date of the download that
// brought it and the row's kind. The history window of both window programs and
// `zevlog history show/export` all read these rows, so a record reads the same
// everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/record_query.h"
#include "store/archive.h"

namespace zev::session {

// Columns of a history row: the event table's ten, then these two.
inline constexpr int kHistoryDownloadColumn = kColumnCount;      // ISO 8601 UTC
inline constexpr int kHistoryKindColumn = kColumnCount + 1;      // record, gap, conflict
inline constexpr int kHistoryColumnCount = kColumnCount + 2;

struct HistoryTableRow {
  store::HistoryRowKind kind = store::HistoryRowKind::Record;
  // The event table's ten cells; "Nr" holds the record's number in the device's ring
  // (the one thing that ties a record to its conflicting version). A gap row has
  // its note in the "Status" column and every other table cell empty.
  std::array<std::string, kColumnCount> cells;
  // "2026-09-12T08:15:00Z": when the download that brought the row was taken (a gap:
  // the download that found it).
  std::string downloadDate;
  // The archive's id of that download (0 when the history does not name it).
  std::int64_t download = 0;
  // A Record row whose number another download holds with other data.
  bool conflicted = false;
  // A gap row's note as a Text, for a view that changes language while shown.
  Text note;
  // The row of the merged history (history.merged.rows) it shows: where a click on the
  // chart finds its row.
  std::size_t mergedRow = 0;
};

// "record", "gap", "conflict": the kind column's text, the same in every language so
// that scripts can rely on it.
std::string_view HistoryKindName(store::HistoryRowKind kind);

// `utcSeconds` (since 1970) as "2026-09-12T08:15:00Z".
std::string IsoUtc(std::int64_t utcSeconds);

// What a second visit carried from an earlier download instead of reading it: "4932
// rekordów przeniesionych z odczytu z 2026-09-12T08:15:00Z" (the earlier download found
// among `downloads` by its uuid; the uuid itself where it is not among them). Empty for
// a download that read the whole ring.
Text CarriedNote(const store::DownloadFacts& facts, const std::vector<store::DownloadSummary>& downloads);

// A record time (seconds since 2000-01-01, the device's clock, no zone) as
// "2026-09-12 08:15:00".
std::string RecordTimeText(std::int64_t recordTime);

// The note of a gap row: how many records at least were overwritten before anyone
// read them, and between which times (the records' own times where valid, otherwise
// the dates of the two downloads).
Text GapNote(const store::HistoryRow& gap, const std::vector<store::DownloadSummary>& downloads);

// The rows of `history`, newest first. Record rows show when `selected` holds their
// kind; a Conflict row follows its own record's kind; gap rows always show (a loss is
// never filtered away). `options` gives the language of the kind names and the notes
// and the decimal separator.
std::vector<HistoryTableRow> BuildHistoryTable(const store::TechnicianHistory::History& history,
                                               const StatusSelection& selected = StatusSelection().set(),
                                               const RenderOptions& options = {});
// The same with the rows chosen by `shows(index)`, an index into history.merged.rows,
// asked for every Record and Conflict row (gap rows always show).
std::vector<HistoryTableRow> BuildHistoryTable(const store::TechnicianHistory::History& history,
                                               const std::function<bool(std::size_t)>& shows,
                                               const RenderOptions& options);

// The Record rows of `history` newest first as a view's records (ShownRecord: the ring
// number as "Nr", source the row's index in history.merged.rows, downloadUtc that
// download's time), and for every row of the history the place among them of the record
// it shows or, for a Conflict row, contradicts (the latest earlier Record row of its
// number); kNoRecord for gap rows and a contradiction whose record cannot be named.
inline constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
struct HistoryRecords {
  std::vector<ShownRecord> records;
  std::vector<std::size_t> recordOfRow;
};
HistoryRecords HistoryRecordsOf(const store::TechnicianHistory::History& history);

// The rows of `history` whose record a filter shows (`shown`: indices into
// records.records, as FilterOutcome::shown): a Conflict row with the record it
// contradicts, so the two versions never part; gap rows, and a contradiction whose
// record cannot be named, always.
std::vector<HistoryTableRow> BuildHistoryTable(const store::TechnicianHistory::History& history,
                                               const HistoryRecords& records, const std::vector<std::size_t>& shown,
                                               const RenderOptions& options);

// The header row: the event table's ten headers as the main window shows them, then
// "Data odczytu" and "Rodzaj wiersza", in the dictionary's language.
std::array<std::string, kHistoryColumnCount> HistoryHeader(const Dictionary& dictionary);

// Cell `column` (0 .. kHistoryColumnCount-1) of a row.
std::string_view HistoryCell(const HistoryTableRow& row, int column);

// The header row and one line per row, cells separated by tabs, lines ending in LF:
// the bytes of `zevlog history show --tsv`.
std::string HistoryTsv(const std::vector<HistoryTableRow>& rows, const Dictionary& dictionary);

// The same cells as a spreadsheet file: UTF-8 with a byte-order mark, ";" between
// fields, CR LF; a field holding ";", a quote or a line end is quoted, and a field
// starting with "=", "+", "-" or "@" gets a leading "'" so that no spreadsheet takes it
// for a formula.
std::string HistoryCsv(const std::vector<HistoryTableRow>& rows, const Dictionary& dictionary);

// One CSV field as HistoryCsv writes it.
std::string CsvField(std::string_view text);

}  // namespace zev::session
