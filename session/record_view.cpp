/*
 * Keeps a log's records with the filter, limits and render options set on them, and holds
 * everything derived from these in step. Setters that can change which records show store their
 * input and go through Apply, which refilters, drops the cached summary and calls the listeners; a
 * new source or new limits skip the refiltering. Table rows count from 1 and stand for positions
 * in outcome_.shown, whose entries in turn index records_.
 */
#include "session/record_view.h"

#include "i18n/printable.h"

namespace zev {
namespace {

const Dictionary& PolishOr(const Dictionary* dictionary) {
  // Static, so the returned reference outlives the call.
  static const Dictionary polish;
  return dictionary ? *dictionary : polish;
}

}  // namespace

void RecordView::SetRecords(std::vector<ShownRecord> records, RecordSourceInfo source) {
  records_ = std::move(records);
  source_ = std::move(source);
  Apply();
}

void RecordView::SetSource(RecordSourceInfo source) {
  source_ = std::move(source);
  Changed();
}

void RecordView::SetRenderOptions(const RenderOptions& options) {
  options_ = options;
  // The kind names the text is found in and the tool tips' language both change.
  Apply();
}

void RecordView::SetKinds(const StatusSelection& kinds) {
  filter_.kinds = kinds;
  filter_.kindsChosen = true;
  Apply();
}

void RecordView::ShowEveryKind() {
  filter_.kinds.set();
  filter_.kindsChosen = false;
  Apply();
}

// Both ends are parsed before either is stored, so a bad one leaves the old range in force and
// calls no listener. An empty text opens its end; error may be null.
bool RecordView::SetRange(std::string_view fromText, std::string_view toText, std::string* error) {
  const Dictionary& words = PolishOr(options_.dictionary);
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  if (!fromText.empty()) {
    from = ParseDateTime(fromText, RangeEnd::Start);
    if (!from) {
      if (error) {
        *error = words.Show(Text("Początek zakresu „%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS]).",
                                 {Printable(fromText)}));
      }
      return false;
    }
  }
  if (!toText.empty()) {
    to = ParseDateTime(toText, RangeEnd::End);
    if (!to) {
      if (error) {
        *error = words.Show(Text("Koniec zakresu „%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS]).",
                                 {Printable(toText)}));
      }
      return false;
    }
  }
  filter_.from = from;
  filter_.to = to;
  Apply();
  return true;
}

void RecordView::SetText(std::string_view text) {
  filter_.text = std::string(text);
  Apply();
}

void RecordView::ClearFilter() {
  filter_ = RecordFilter{};
  Apply();
}

// Empty while no filter is active. With 40 of 500 records matching and 3 undated, the first text
// becomes %1 of the second: "Filtr: 40 z 500 rekordów (bez daty: 3)".
std::string RecordView::CountText(const Dictionary& dictionary) const {
  if (!filter_.Active()) return {};
  std::string text = dictionary.Show(
      Text("Filtr: %1 z %2 rekordów", {std::to_string(outcome_.matching), std::to_string(outcome_.records)}));
  if (outcome_.undated != 0) {
    text = dictionary.Show(Text("%1 (bez daty: %2)", {text, std::to_string(outcome_.undated)}));
  }
  return text;
}

std::optional<std::uint32_t> RecordView::RowAtOrBefore(std::string_view timeText, std::string* error) const {
  const Dictionary& words = PolishOr(options_.dictionary);
  // A date alone means the whole day: its newest record is the one asked for.
  const auto time = ParseDateTime(timeText, RangeEnd::End);
  if (!time) {
    if (error) {
      *error = words.Show(
          Text("„%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS]).", {Printable(timeText)}));
    }
    return std::nullopt;
  }
  const auto at = NewestAtOrBefore(records_, outcome_.shown, *time);
  if (!at) {
    if (error) {
      *error = words.Show(Text("Żaden pokazany rekord nie jest z %1 ani wcześniejszy.", {DateTimeText(*time)}));
    }
    return std::nullopt;
  }
  // Position 0 in the shown list is row 1.
  return static_cast<std::uint32_t>(*at + 1);
}

// Limits don't choose records, so no refiltering is needed, but the summary was computed with
// them.
void RecordView::SetLimits(const ValueLimits& limits) {
  limits_ = limits;
  summary_.reset();
  Changed();
}

std::optional<CellMark> RecordView::MarkAt(std::uint32_t row, int column) const {
  // Row 0 must go first, since row - 1 would wrap round. With 12 records shown, rows 1 to 12 can
  // carry a mark.
  if (row == 0 || row > outcome_.shown.size()) return std::nullopt;
  const auto value = ValueOfColumn(column);
  if (!value) return std::nullopt;
  const EventRecord* record = records_[outcome_.shown[row - 1]].record;
  if (record == nullptr || !limits_.OutOfRange(*record, *value)) return std::nullopt;
  const Dictionary& words = PolishOr(options_.dictionary);
  const char separator = options_.decimalSeparator;
  const ValueLimit& limit = limits_.Of(*value);
  const std::string header(HeaderOf(*value));
  const std::string unit(UnitOf(*value));
  const std::string exact = FormatHundredths(Hundredths(*record, *value), separator);
  // The dictionary splits its lines at the first '=', so the "=" stays out of the keys.
  std::string tip = header + " = ";
  if (limit.low && limit.high) {
    tip += words.Show(Text("%1 %2; granice %3–%4 %2", {exact, unit, FormatHundredths(*limit.low, separator),
                                                        FormatHundredths(*limit.high, separator)}));
  } else if (limit.low) {
    tip += words.Show(Text("%1 %2; dolna granica %3 %2", {exact, unit, FormatHundredths(*limit.low, separator)}));
  } else {
    // Reads the high limit unchecked, relying on OutOfRange to hold only where at least one limit
    // is set.
    tip += words.Show(Text("%1 %2; górna granica %3 %2", {exact, unit, FormatHundredths(*limit.high, separator)}));
  }
  return CellMark{*value, std::move(tip)};
}

// Computed on first use and then kept; the reference holds only until the next change of records,
// filter, options or limits.
const LogSummary& RecordView::Summary() const {
  if (!summary_) summary_ = Summarize(records_, outcome_.shown, limits_);
  return *summary_;
}

void RecordView::Apply() {
  outcome_ = ApplyRecordFilter(records_, filter_, options_);
  // Reset before the listeners run, so that one asking for the summary gets the new one.
  summary_.reset();
  Changed();
}

std::uint64_t RecordView::AddChangedListener(std::function<void()> listener) {
  // Ids count upwards and are not reused, so a stale id can't remove a later listener.
  listeners_.emplace_back(nextListener_, std::move(listener));
  return nextListener_++;
}

void RecordView::RemoveChangedListener(std::uint64_t id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void RecordView::Changed() {
  // A copy: a listener may remove itself (its window closing) while it is called.
  const auto listeners = listeners_;
  // A listener added during this round is first called at the next change.
  for (const auto& [id, listener] : listeners) listener();
}

}  // namespace zev
