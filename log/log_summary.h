// The figures a technician asks of a log: per event kind how many and when first and
// last; per day and per month the kinds that matter; the measured values' minimum,
// maximum and mean with when the extremes happened; the records out of range; the
// mean time between failures. Computed over the records a filter shows, so the summary
// always answers for what the table shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "log/record_query.h"
#include "log/value_limits.h"

namespace zev {

// The kinds counted per day and per month, in this order: AWARIA, Obwód rozwarty,
// Przekroczenie Usz, Wyłaczenie nadprądowe, Ładowanie przerwane.
inline constexpr std::array<std::uint8_t, 5> kKeyKinds = {68, 3, 9, 4, 66};
inline constexpr std::uint8_t kFailureKind = 68;  // AWARIA

struct KindSummary {
  std::uint8_t code = 0;
  std::uint32_t count = 0;
  // RecordSeconds of the oldest and the newest dated record of the kind.
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
};

struct PeriodCounts {
  std::int64_t start = 0;  // RecordSeconds of the day's (month's) first second
  std::uint32_t records = 0;               // dated records of the period
  std::array<std::uint32_t, kKeyKinds.size()> counts{};  // per kKeyKinds
};

struct ValueSummary {
  std::uint32_t count = 0;  // records that hold the value
  std::int32_t min = 0;     // hundredths (Hundredths())
  std::int32_t max = 0;
  double mean = 0;          // hundredths
  // The earliest record (by its own time; undated ones only when no dated one has the
  // value) that holds the minimum and the maximum: an index into the records given.
  std::size_t minRecord = 0;
  std::size_t maxRecord = 0;
  std::optional<std::int64_t> minTime;
  std::optional<std::int64_t> maxTime;
  std::uint32_t outOfRange = 0;
};

struct LogSummary {
  std::uint32_t records = 0;  // records summarised
  std::uint32_t undated = 0;  // of those, with an invalid date or time
  std::vector<KindSummary> kinds;    // by code, only the kinds present
  std::vector<PeriodCounts> days;    // oldest first, the days that have a dated record
  std::vector<PeriodCounts> months;  // likewise
  std::array<ValueSummary, kMeasuredValueCount> values{};  // kMeasuredValues' order
  std::uint32_t outOfRangeRecords = 0;  // records with at least one value out of range
  // The mean time between successive AWARIA records (dated ones, in time order);
  // nothing with fewer than two.
  std::optional<double> meanSecondsBetweenFailures;
};

// The summary of records[shown[0]], records[shown[1]], ...; positions without a record
// are passed over.
LogSummary Summarize(const std::vector<ShownRecord>& records, const std::vector<std::size_t>& shown,
                     const ValueLimits& limits);

}  // namespace zev
