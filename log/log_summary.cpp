/*
 * Tallies the chosen records in one pass, then turns the running totals into the finished summary.
 * Undated records still count towards their kind, the value extremes and the means, but not
 * towards days, months or failure intervals. Maps keyed by period start gather the day and month
 * counts, while sums and failure times wait until the loop ends to become means.
 */
#include "log/log_summary.h"

#include <algorithm>
#include <map>

namespace zev {
namespace {

constexpr std::int64_t kDay = 86400;

// Rounds down to midnight for times before the epoch too: -1 gives day -1, so -86400 and not 0.
std::int64_t DayStart(std::int64_t seconds) {
  const std::int64_t days = seconds >= 0 ? seconds / kDay : (seconds - kDay + 1) / kDay;
  return days * kDay;
}

std::int64_t MonthStart(std::int64_t seconds) {
  CalendarTime t = CalendarOf(seconds);
  t.day = 1;
  t.hour = t.minute = t.second = 0;
  return *SecondsOf(t);
}

// The map creates a zeroed entry the first time a period is met. A status outside kKeyKinds raises
// only the record total.
void Count(std::map<std::int64_t, PeriodCounts>& periods, std::int64_t start, std::uint8_t status) {
  PeriodCounts& p = periods[start];
  p.start = start;
  ++p.records;
  for (std::size_t k = 0; k < kKeyKinds.size(); ++k) {
    if (kKeyKinds[k] == status) ++p.counts[k];
  }
}

// The map iterates in ascending key order, so the result is oldest first without a sort.
std::vector<PeriodCounts> Oldest(const std::map<std::int64_t, PeriodCounts>& periods) {
  std::vector<PeriodCounts> out;
  out.reserve(periods.size());
  for (const auto& [start, counts] : periods) out.push_back(counts);
  return out;
}

// Whether record b, at time tb, comes before the record held at ta as "the earliest
// record with the extreme": a dated record before an undated one, dated ones by time,
// and among equals the one met first.
bool Earlier(const std::optional<std::int64_t>& tb, const std::optional<std::int64_t>& ta) {
  if (!tb) return false;
  return !ta || *tb < *ta;
}

}  // namespace

LogSummary Summarize(const std::vector<ShownRecord>& records, const std::vector<std::size_t>& shown,
                     const ValueLimits& limits) {
  LogSummary out;
  std::array<KindSummary, 256> kinds{};
  std::map<std::int64_t, PeriodCounts> days;
  std::map<std::int64_t, PeriodCounts> months;
  std::array<std::int64_t, kMeasuredValueCount> sums{};
  std::vector<std::int64_t> failures;

  for (const std::size_t index : shown) {
    // An index listed twice in `shown` is counted twice.
    if (index >= records.size() || records[index].record == nullptr) continue;
    const EventRecord& r = *records[index].record;
    const auto t = RecordSeconds(r);
    ++out.records;
    if (!t) ++out.undated;

    KindSummary& kind = kinds[r.status];
    kind.code = r.status;
    ++kind.count;
    if (t) {
      if (!kind.first || *t < *kind.first) kind.first = t;
      if (!kind.last || *t > *kind.last) kind.last = t;
      Count(days, DayStart(*t), r.status);
      Count(months, MonthStart(*t), r.status);
      if (r.status == kFailureKind) failures.push_back(*t);
    }

    bool outOfRange = false;
    for (std::size_t v = 0; v < kMeasuredValueCount; ++v) {
      const MeasuredValue value = kMeasuredValues[v];
      const std::int32_t h = Hundredths(r, value);
      ValueSummary& s = out.values[v];
      // A count of 0 marks the first value, which must replace the default 0; hence s.count rises
      // only after both comparisons. The stored index refers to `records`, not to a position in
      // `shown`.
      if (s.count == 0 || h < s.min || (h == s.min && Earlier(t, s.minTime))) {
        s.min = h;
        s.minRecord = index;
        s.minTime = t;
      }
      if (s.count == 0 || h > s.max || (h == s.max && Earlier(t, s.maxTime))) {
        s.max = h;
        s.maxRecord = index;
        s.maxTime = t;
      }
      ++s.count;
      sums[v] += h;
      if (limits.OutOfRange(r, value)) {
        ++s.outOfRange;
        outOfRange = true;
      }
    }
    // A record with two values out of range adds one here, but one to each value's own tally.
    if (outOfRange) ++out.outOfRangeRecords;
  }

  // The array is indexed by code, so the kinds come out in code order.
  for (const KindSummary& k : kinds) {
    if (k.count != 0) out.kinds.push_back(k);
  }
  out.days = Oldest(days);
  out.months = Oldest(months);
  for (std::size_t v = 0; v < kMeasuredValueCount; ++v) {
    ValueSummary& s = out.values[v];
    if (s.count != 0) s.mean = static_cast<double>(sums[v]) / s.count;
  }
  // Failures at 100, 1000 and 400 give (1000 - 100) / 2 = 450 seconds, whatever order they were
  // met in.
  if (failures.size() >= 2) {
    const auto [first, last] = std::minmax_element(failures.begin(), failures.end());
    // The successive differences of the sorted times add up to last - first.
    out.meanSecondsBetweenFailures = static_cast<double>(*last - *first) / static_cast<double>(failures.size() - 1);
  }
  return out;
}

}  // namespace zev
