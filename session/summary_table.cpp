/*
 * Turns a log summary into sections of finished text cells, so that a caller only has to lay them
 * out. The longer SummarySections builds five sections in a fixed order: most figures come from
 * the summary, the filtered counts from the filter's outcome and the limits from ValueLimits. The
 * overload for a view fetches those parts from the view and forwards them. The helpers in the
 * unnamed namespace format times, limits and period rows. Nothing is kept between calls.
 */
#include "session/summary_table.h"

#include <cmath>

namespace zev {
namespace {

constexpr std::string_view kNone = "—";

std::string When(const std::optional<std::int64_t>& time, const Dictionary& words) {
  return time ? DateTimeText(*time) : std::string(words.Translate("bez daty"));
}

// Relies on DateTimeText starting with a four-digit year, a separator and a two-digit month; the
// days section cuts the same text at 10 characters instead.
std::string MonthText(std::int64_t seconds) { return DateTimeText(seconds).substr(0, 7); }

// Either bound may be missing: both give a span, one gives a sign and the bound, and neither gives
// the dash, so the cell is not left empty.
std::string LimitText(const ValueLimit& limit, char separator) {
  if (limit.low && limit.high) {
    return FormatHundredths(*limit.low, separator) + "–" + FormatHundredths(*limit.high, separator);
  }
  if (limit.low) return "≥ " + FormatHundredths(*limit.low, separator);
  if (limit.high) return "≤ " + FormatHundredths(*limit.high, separator);
  return std::string(kNone);
}

// The columns after the first two follow kKeyKinds. PeriodRow appends period.counts as it stands,
// so both must have the same order and length, or figures land under the wrong title.
std::vector<std::string> KeyKindHeader(std::string_view first, const Dictionary& words) {
  std::vector<std::string> header = {std::string(words.Translate(first)), std::string(words.Translate("Rekordy"))};
  for (const std::uint8_t code : kKeyKinds) header.emplace_back(words.Translate(StatusText(code)));
  return header;
}

std::vector<std::string> PeriodRow(std::string label, const PeriodCounts& period) {
  std::vector<std::string> row = {std::move(label), std::to_string(period.records)};
  for (const std::uint32_t count : period.counts) row.push_back(std::to_string(count));
  return row;
}

}  // namespace

std::string_view SummarySectionName(SummarySectionKind kind) {
  switch (kind) {
    case SummarySectionKind::Overview: return "overview";
    case SummarySectionKind::Kinds: return "kinds";
    case SummarySectionKind::Days: return "days";
    case SummarySectionKind::Months: return "months";
    case SummarySectionKind::Values: return "values";
  }
  return "overview";
}

// An hour has 3600 s, so 360 s make a tenth: 129600 s give 360 tenths, hence "36", the separator
// and "0". Halves round up, so 180 s read as 0.1 h. The span must not be negative: tenths % 10
// would be negative too and '0' plus it would be no digit.
std::string HoursText(double seconds, char decimalSeparator) {
  // Tenths of an hour, rounded, through the same formatting as every other number.
  const auto tenths = static_cast<std::int32_t>(std::llround(seconds / 360.0));
  std::string text = std::to_string(tenths / 10);
  text.push_back(decimalSeparator);
  text.push_back(static_cast<char>('0' + tenths % 10));
  return text + " h";
}

std::vector<SummarySection> SummarySections(const LogSummary& summary, const FilterOutcome& outcome,
                                            const RecordFilter& filter, const ValueLimits& limits,
                                            const Dictionary& words, char separator) {
  std::vector<SummarySection> sections;
  auto t = [&words](std::string_view key) { return std::string(words.Translate(key)); };

  SummarySection overview;
  overview.kind = SummarySectionKind::Overview;
  overview.title = t("Podsumowanie");
  overview.header = {t("Pozycja"), t("Wartość")};
  overview.rows.push_back(
      {t("Rekordy"), filter.Active() ? words.Show(Text("%1 z %2", {std::to_string(outcome.matching),
                                                                    std::to_string(outcome.records)}))
                                     : std::to_string(summary.records)});
  overview.rows.push_back({t("Rekordy bez daty"), std::to_string(summary.undated)});
  // This row exists only while the filter has a range, so the overview has four or five rows and a
  // reader cannot find a row by a fixed index.
  if (filter.HasRange()) overview.rows.push_back({t("Pominięte przez zakres (bez daty)"), std::to_string(outcome.undated)});
  overview.rows.push_back({t("Rekordy poza granicami"), std::to_string(summary.outOfRangeRecords)});
  // A missing mean shows as the dash, which keeps it apart from a real mean of zero hours.
  overview.rows.push_back({t("Średni czas między awariami"), summary.meanSecondsBetweenFailures
                                                                  ? HoursText(*summary.meanSecondsBetweenFailures, separator)
                                                                  : std::string(kNone)});
  sections.push_back(std::move(overview));

  SummarySection kinds;
  kinds.kind = SummarySectionKind::Kinds;
  kinds.title = t("Rodzaje zdarzeń");
  kinds.header = {t("Rodzaj zdarzenia"), t("Liczba"), t("Pierwsze"), t("Ostatnie")};
  for (const KindSummary& k : summary.kinds) {
    kinds.rows.push_back({t(StatusText(k.code)), std::to_string(k.count), When(k.first, words), When(k.last, words)});
  }
  sections.push_back(std::move(kinds));

  SummarySection days;
  days.kind = SummarySectionKind::Days;
  days.title = t("Zdarzenia według dni");
  days.header = KeyKindHeader("Dzień", words);
  for (const PeriodCounts& d : summary.days) days.rows.push_back(PeriodRow(DateTimeText(d.start).substr(0, 10), d));
  sections.push_back(std::move(days));

  SummarySection months;
  months.kind = SummarySectionKind::Months;
  months.title = t("Zdarzenia według miesięcy");
  months.header = KeyKindHeader("Miesiąc", words);
  for (const PeriodCounts& m : summary.months) months.rows.push_back(PeriodRow(MonthText(m.start), m));
  sections.push_back(std::move(months));

  SummarySection values;
  values.kind = SummarySectionKind::Values;
  values.title = t("Wartości mierzone");
  values.header = {t("Wartość"),  t("Minimum"),        t("Kiedy minimum"), t("Maksimum"),
                   t("Kiedy maksimum"), t("Średnia"), t("Poza granicami"), t("Granice")};
  // The index v reads both kMeasuredValues and summary.values, so the two must list the values in
  // the same order.
  for (std::size_t v = 0; v < kMeasuredValueCount; ++v) {
    const MeasuredValue value = kMeasuredValues[v];
    const ValueSummary& s = summary.values[v];
    std::vector<std::string> row = {t(HeaderOf(value))};
    if (s.count == 0) {
      // Five dashes stand for minimum, its time, maximum, its time and mean. With the name before
      // and the two cells after, the row keeps the header's eight cells.
      row.insert(row.end(), 5, std::string(kNone));
    } else {
      row.push_back(FormatHundredths(s.min, separator));
      row.push_back(When(s.minTime, words));
      row.push_back(FormatHundredths(s.max, separator));
      row.push_back(When(s.maxTime, words));
      // The mean has the same unit as the minimum and maximum but may have a fraction, so it is
      // rounded to a whole number first: 1234.5 becomes 1235.
      row.push_back(FormatHundredths(static_cast<std::int32_t>(std::llround(s.mean)), separator));
    }
    row.push_back(std::to_string(s.outOfRange));
    row.push_back(LimitText(limits.Of(value), separator));
    values.rows.push_back(std::move(row));
  }
  sections.push_back(std::move(values));
  return sections;
}

std::vector<SummarySection> SummarySections(const RecordView& view, const Dictionary& dictionary,
                                            char decimalSeparator) {
  return SummarySections(view.Summary(), view.Outcome(), view.Filter(), view.Limits(), dictionary, decimalSeparator);
}

}  // namespace zev
