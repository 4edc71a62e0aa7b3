// The summary as a technician reads it: sections of rows of texts in the dictionary's
// language, once for the Qt and the Win32 summary windows, `zevlog summary` and the
// service report, so that all four say the same figures in the same words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "i18n/dictionary.h"
#include "log/log_summary.h"
#include "log/record_query.h"
#include "session/record_view.h"

namespace zev {

enum class SummarySectionKind { Overview, Kinds, Days, Months, Values };

struct SummarySection {
  SummarySectionKind kind = SummarySectionKind::Overview;
  std::string title;                           // "Rodzaje zdarzeń"
  std::vector<std::string> header;             // the columns' titles
  std::vector<std::vector<std::string>> rows;  // each as many cells as the header
};

// "overview", "kinds", "days", "months", "values": the same in every language, for
// `zevlog summary --tsv` and scripts reading it.
std::string_view SummarySectionName(SummarySectionKind kind);

// The figures of `summary`, which answers for the records `outcome` shows under
// `filter`, with `limits` named beside the values; numbers with `decimalSeparator`.
// Sections in this order: the overview (the records shown, N of M while a filter is
// active, the undated ones, those out of range, the mean time between failures), the
// kinds (count, first, last), the days and the months (the key kinds' counts), the
// measured values (minimum and maximum with when, mean, out of range, limits).
std::vector<SummarySection> SummarySections(const LogSummary& summary, const FilterOutcome& outcome,
                                            const RecordFilter& filter, const ValueLimits& limits,
                                            const Dictionary& dictionary, char decimalSeparator);
// The same for what a view shows.
std::vector<SummarySection> SummarySections(const RecordView& view, const Dictionary& dictionary,
                                            char decimalSeparator);

// A time span in seconds as hours with one decimal ("36,0 h").
std::string HoursText(double seconds, char decimalSeparator);

}  // namespace zev
