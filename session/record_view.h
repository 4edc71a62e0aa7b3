// The records a window shows and everything a technician reads from them, once for the
// main window's log and for a device's merged history: the filters (kinds, time range,
// text), the count, "Przejdź do daty…", values out of range, the summary, and what the
// chart, the full export and the report are made from. Toolkit-neutral; used on the UI
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/dictionary.h"
#include "log/log_summary.h"
#include "log/record_query.h"
#include "log/value_limits.h"

namespace zev {

// What the exports and the report say about where the records came from; texts as
// shown (outside text already made printable).
struct RecordSourceInfo {
  std::string versionText;  // the device's version text
  std::string deviceName;   // as the history knows the device; "" when it does not
  std::string site;
  std::int64_t downloadUtc = 0;  // a single log's download (0: unknown, e.g. a file)
  std::string fileName;          // the .zev the log came from or was saved as; ""
};

// A table cell whose value lies outside its limits: the cue's tool tip, in the view's
// language ("+12V[V] = 11,3 V; granice 11,4–12,6 V").
struct CellMark {
  MeasuredValue value;
  std::string toolTip;
};

class RecordView {
 public:
  // Replaces the records (newest first) and where they came from; the filter stays and
  // is applied anew. The records point into an image or a history that the owner keeps
  // alive and unchanged until the next SetRecords.
  void SetRecords(std::vector<ShownRecord> records, RecordSourceInfo source);
  const std::vector<ShownRecord>& Records() const { return records_; }
  const RecordSourceInfo& Source() const { return source_; }
  // Where the same records came from, learnt later (the history names the device).
  void SetSource(RecordSourceInfo source);

  // The language of the cells the text is searched in, and of the tool tips.
  void SetRenderOptions(const RenderOptions& options);

  // The filters. Each applies at once and recomputes Outcome().
  // The kind filter dialog's choice (RecordFilter::kindsChosen), and its end.
  void SetKinds(const StatusSelection& kinds);
  void ShowEveryKind();
  // The range as typed ("" an open end). False, and nothing changes, when a non-empty
  // end is not a date (`error` then says which, in the view's language).
  bool SetRange(std::string_view fromText, std::string_view toText, std::string* error = nullptr);
  void SetText(std::string_view text);
  // Every record again: kinds, range and text cleared.
  void ClearFilter();
  const RecordFilter& Filter() const { return filter_; }
  // What the filters show: the table's record rows 1, 2, ... are Records()[Shown()[0]], ...
  const FilterOutcome& Outcome() const { return outcome_; }
  const std::vector<std::size_t>& Shown() const { return outcome_.shown; }

  // "Filtr: 37 z 4999 rekordów" while a filter is active ("" otherwise), with
  // " (bez daty: 3)" where a range left undated records out.
  std::string CountText(const Dictionary& dictionary) const;

  // "Przejdź do daty…": the table row (1-based, as the table counts) of the newest shown
  // record at or before the time typed; nothing (and `error`) when the text is not a
  // date or no shown record is that old.
  std::optional<std::uint32_t> RowAtOrBefore(std::string_view timeText, std::string* error = nullptr) const;

  // Values out of range.
  void SetLimits(const ValueLimits& limits);
  const ValueLimits& Limits() const { return limits_; }
  // Table row `row` (1-based), column `column` of the event table's ten.
  std::optional<CellMark> MarkAt(std::uint32_t row, int column) const;

  // The summary of what the filters show (computed when asked, kept until the records,
  // the filter or the limits change).
  const LogSummary& Summary() const;

  // Every window that follows the view (the summary, the chart; several may be open at
  // once) adds a listener, called after every change of Outcome(), Limits() or the
  // records, and removes it when it goes.
  std::uint64_t AddChangedListener(std::function<void()> listener);
  void RemoveChangedListener(std::uint64_t id);

 private:
  void Apply();

  std::vector<ShownRecord> records_;
  RecordSourceInfo source_;
  RenderOptions options_;
  RecordFilter filter_;
  FilterOutcome outcome_;
  ValueLimits limits_ = ValueLimits::Defaults();
  mutable std::optional<LogSummary> summary_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
  std::uint64_t nextListener_ = 1;
  void Changed();
};

}  // namespace zev
