/*
 * Counts which record slots of a log image are filled, gathers the unfilled ones into ranges and
 * writes such ranges as text. TallyRecords builds the ranges in rising order, and FormatRanges
 * prints them in the order given.
 */
#include "log/record_tally.h"

#include <algorithm>

namespace zev {

RecordTally TallyRecords(const LogImage& image) {
  RecordTally tally;
  const std::uint32_t count = image.header.recordCount;
  constexpr std::uint32_t kLastSlot = kRecordSlots - 1;
  tally.expected = std::min(count, kLastSlot);
  // A recordCount of 6000 gives 4999 expected and 1001 beyond memory; the comparison keeps a
  // smaller count from wrapping round.
  tally.beyondMemory = count > kLastSlot ? count - kLastSlot : 0;
  for (std::uint32_t r = 1; r <= tally.expected; ++r) {
    if (image.memory[r].marker == kRecordMarker) {
      ++tally.present;
      continue;
    }
    // Slots are walked upward, so only the last range can grow: 7 after {5, 6} makes {5, 7}, while
    // 9 would start {9, 9}.
    if (!tally.missing.empty() && tally.missing.back().second + 1 == r) {
      tally.missing.back().second = r;
    } else {
      tally.missing.emplace_back(r, r);
    }
  }
  return tally;
}

std::string FormatRanges(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
                         std::size_t maxRanges, std::string (*more)(std::size_t)) {
  std::string out;
  const std::size_t shown = maxRanges == 0 ? ranges.size() : std::min(maxRanges, ranges.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(ranges[i].first);
    if (ranges[i].second != ranges[i].first) {
      out += "\u2013";  // an en dash, as ranges are written
      out += std::to_string(ranges[i].second);
    }
  }
  if (shown < ranges.size() && more) {
    out += ", ";
    out += more(ranges.size() - shown);
  }
  return out;
}

}  // namespace zev
