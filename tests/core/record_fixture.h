// Event records built for tests: a dated record with healthy supplies, and the
// positions a window shows for a list of them. Each test sets on top what it is about.
#pragma once

#include <cstdint>
#include <vector>

#include "log/log_image.h"
#include "log/record_query.h"

namespace zev::test_support {

// A record of `status` at the given time (the year as written, 2000 to 2255; out-of-
// calendar values are kept as given), +5V 5,0, +12V and D12V 12,0, everything else 0.
inline EventRecord DatedRecord(std::uint8_t status, int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0) {
  EventRecord r;
  r.marker = kRecordMarker;
  r.status = status;
  r.year = static_cast<std::uint8_t>(year - 2000);
  r.month = static_cast<std::uint8_t>(month);
  r.day = static_cast<std::uint8_t>(day);
  r.hour = static_cast<std::uint8_t>(hour);
  r.minute = static_cast<std::uint8_t>(minute);
  r.second = static_cast<std::uint8_t>(second);
  r.supply5V = 50;
  r.supply12V = 120;
  r.supplyD12V = 120;
  return r;
}

// `records` as shown newest first at positions 0, 1, ... numbered 1, 2, ...; a position
// whose `empty` is true holds no record.
inline std::vector<ShownRecord> ShownRecords(const std::vector<EventRecord>& records,
                                             const std::vector<bool>& empty = {}) {
  std::vector<ShownRecord> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    ShownRecord s;
    s.position = static_cast<std::uint32_t>(i);
    s.number = static_cast<std::uint32_t>(i + 1);
    s.record = (i < empty.size() && empty[i]) ? nullptr : &records[i];
    s.source = i;
    out.push_back(s);
  }
  return out;
}

}  // namespace zev::test_support
