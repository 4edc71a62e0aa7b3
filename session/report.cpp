/*
 * Turns the records a view shows into a Report of finished texts, tables and a loaded chart model,
 * which a writer then only has to lay out. BuildReport fills it from top to bottom: the head's
 * facts, the summary, the chart, then the records, while the helpers before it word the filter and
 * decide how columns are aligned. Nothing is kept between calls; all of it is read from the view,
 * so the records the view points to must stay alive until BuildReport returns.
 */
#include "session/report.h"

#include <string>
#include <vector>

#include "i18n/printable.h"
#include "log/filter_kinds.h"
#include "log/grid.h"
#include "log/record_query.h"
#include "session/session.h"
#include "session/summary_table.h"

namespace zev {
namespace {

constexpr std::string_view kNothing = "—";

// A missing value becomes a dash, so its line still appears in the head.
std::string OrNothing(const std::string& text) { return text.empty() ? std::string(kNothing) : text; }

// The kinds a filter lets through, by the filter dialog's names: "wszystkie" when it
// lets through every kind.
std::string KindsText(const StatusSelection& kinds, const Dictionary& words) {
  if (kinds.all()) return std::string(words.Translate("wszystkie"));
  std::string out;
  const auto add = [&](std::string_view name) {
    if (!out.empty()) out += ", ";
    out += words.Translate(name);
  };
  for (const FilterKind& kind : kFilterKinds) {
    if (kinds.test(kind.code)) add(kind.name);
  }
  // Kinds without a name of their own share one entry, which appears even when only some of them
  // are let through.
  if ((kinds & OtherKinds()).any()) add(kOtherKindsName);
  return out.empty() ? std::string(kNothing) : out;
}

std::string RangeText(const RecordFilter& filter, const Dictionary& words) {
  if (filter.from && filter.to) {
    return words.Show(Text("od %1 do %2", {DateTimeText(*filter.from), DateTimeText(*filter.to)}));
  }
  if (filter.from) return words.Show(Text("od %1", {DateTimeText(*filter.from)}));
  if (filter.to) return words.Show(Text("do %1", {DateTimeText(*filter.to)}));
  return std::string(words.Translate("bez ograniczeń"));
}

// A column of figures ("12", "-3", "11,4", "36,0 h") is drawn right-aligned; one with
// any other text (a name, a date) left-aligned.
bool IsFigure(std::string_view cell) {
  // A gap does not speak against a column of figures.
  if (cell.empty()) return true;
  // "36,0 h" is tested as "36,0"; a bare " h" is too short to be cut and fails at its space.
  if (cell.size() > 2 && cell.substr(cell.size() - 2) == " h") cell.remove_suffix(2);
  bool digit = false;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    // A minus counts only in front: "-3" passes, while "2026-12-16" fails at its fifth character.
    if (c >= '0' && c <= '9') digit = true;
    else if (!(c == ',' || c == '.' || (c == '-' && i == 0))) return false;
  }
  return digit;
}

ReportTable SummaryTable(const SummarySection& section) {
  ReportTable table;
  table.heading = section.title;
  table.headers = section.header;
  table.rows = section.rows;
  // Each column starts as figures and one other cell settles it as text; without rows there is
  // nothing to judge by, so all stay left-aligned.
  table.numeric.assign(table.headers.size(), !table.rows.empty());
  for (const auto& row : table.rows) {
    // A row may be longer or shorter than the header; cells beyond the header are not judged.
    for (std::size_t c = 0; c < row.size() && c < table.numeric.size(); ++c) {
      if (!IsFigure(row[c])) table.numeric[c] = false;
    }
  }
  return table;
}

ReportTable RecordsTable(const RecordView& view, const Dictionary& words, const RenderOptions& options) {
  ReportTable table;
  table.heading = words.Translate("Pokazane rekordy");
  for (const ColumnSpec& column : kColumns) {
    table.headers.emplace_back(column.translated ? words.Translate(column.headerKey) : column.headerKey);
  }
  // Nr, then the figures: Usz, R, Alarm and the three supplies.
  table.numeric = {true, false, false, false, true, true, true, true, true, true};
  const std::vector<ShownRecord>& records = view.Records();
  table.rows.reserve(view.Shown().size());
  for (const std::size_t index : view.Shown()) {
    const ShownRecord& shown = records[index];
    // A position that holds no record has nothing to report.
    if (shown.record == nullptr) continue;
    // The number is the record's own position, not a count of the rows written, so a filtered
    // table keeps the log's numbering with gaps.
    const auto cells = RecordCells(std::to_string(shown.position), *shown.record, options);
    table.rows.emplace_back(cells.begin(), cells.end());
  }
  return table;
}

}  // namespace

// Labels come from `words`, but the chart's texts from `options.dictionary`: pass the same
// dictionary in both, as WriteReportOf does, or the report mixes languages.
Report BuildReport(const RecordView& view, const Dictionary& words, const RenderOptions& options,
                   std::int64_t createdUtc) {
  Report report;
  report.language = words.EnglishLoaded() ? "en" : "pl";
  report.title = words.Translate("Raport serwisowy");
  // Translated only, with %1 and %2 left in place, since page numbers are known only when the
  // pages are laid out.
  report.pagePattern = words.Translate("Strona %1 z %2");
  report.created = words.Show(Text("Utworzono %1", {LocalTimeText(createdUtc, true)}));

  const RecordSourceInfo& source = view.Source();
  const auto fact = [&](std::string_view label, std::string value) {
    report.facts.push_back({std::string(words.Translate(label)), std::move(value)});
  };
  fact("Urządzenie", OrNothing(source.deviceName));
  fact("Miejsce", OrNothing(source.site));
  fact("Wersja", OrNothing(source.versionText));
  // Zero is tested first, as it would otherwise be printed as a date around 1970.
  fact("Data odczytu", source.downloadUtc != 0 ? LocalTimeText(source.downloadUtc, true) : std::string(kNothing));
  if (!source.fileName.empty()) fact("Plik", source.fileName);

  const FilterOutcome& outcome = view.Outcome();
  fact("Rekordy", words.Show(Text("%1 z %2 rekordów", {std::to_string(outcome.matching), std::to_string(outcome.records)})));
  const RecordFilter& filter = view.Filter();
  fact("Rodzaje zdarzeń", KindsText(filter.kinds, words));
  fact("Zakres czasu", RangeText(filter, words));
  if (outcome.undated > 0) fact("Bez daty (poza zakresem)", std::to_string(outcome.undated));
  // The search text is held as typed, so it is made printable here, unlike the source's texts,
  // which arrive that way.
  fact("Wyszukiwany tekst", filter.text.empty() ? std::string(kNothing) : "„" + Printable(filter.text) + "”");

  report.summaryHeading = words.Translate("Podsumowanie pokazanych rekordów");
  for (const SummarySection& section : SummarySections(view, words, options.decimalSeparator)) {
    report.summary.push_back(SummaryTable(section));
  }
  report.chartHeading = words.Translate("Przebieg wartości i zdarzeń");
  report.chart.SetTexts(options.dictionary, options.decimalSeparator);
  report.chart.Load(view);
  report.records = RecordsTable(view, words, options);
  return report;
}

}  // namespace zev
