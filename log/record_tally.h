// How much of a device's ring a log image holds: after a download every record the
// device has is either present or named as missing, never silently absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "log/log_image.h"

namespace zev {

struct RecordTally {
  // Records 1 .. expected (min(recordCount, 4999)) whose slot holds a record (marker 26).
  std::uint32_t present = 0;
  std::uint32_t expected = 0;
  // Records the device claims past the memory's last slot (4999): they cannot be kept.
  std::uint32_t beyondMemory = 0;
  // Missing record numbers, as inclusive ranges in rising order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;

  bool Complete() const { return present == expected; }
};

RecordTally TallyRecords(const LogImage& image);

// "298–300, 412, 500–511"; after `maxRanges` ranges the rest is left out and `more`
// (given the count of ranges left out) is appended instead. 0: no limit.
std::string FormatRanges(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
                         std::size_t maxRanges = 0, std::string (*more)(std::size_t) = nullptr);

}  // namespace zev
