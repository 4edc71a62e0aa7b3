// The fleet questions answered from the facts themselves, in memory: the definition
// every store's SQL follows (store/fleet_questions.h), and the answer of an archive that may not
// bring its fleet index up to date (opened read-only, a full disk).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/facts.h"
#include "store/history.h"

namespace zev::store::fleet {

// One device as the fleet questions see it: a class of joined devices, its current
// label, its live downloads and the records of its merged history.
struct FleetDevice {
  std::int64_t id = 0;  // the archive's id of the class
  std::string uuid;     // the lowest uuid of its members
  std::string name;
  std::string site;
  std::optional<std::int64_t> lastDownloadUtc;
  std::uint32_t downloads = 0;
  MergedHistory merged;
};

// Whether a record of time `t` (RecordTime) lies within `range` (store/fleet_questions.h): an open
// range takes every record, a range with an end only a dated one between the ends.
bool WithinRange(const std::optional<std::int64_t>& t, const RecordTimeRange& range);

// The fleet's order of devices: by name byte for byte, then by uuid.
bool ComesBefore(const std::string& name, const std::string& uuid, const std::string& otherName,
                 const std::string& otherUuid);

std::vector<FleetDeviceRow> DevicesOf(const std::vector<FleetDevice>& devices, const RecordTimeRange& range);
std::vector<FleetEventRow> EventsOf(const std::vector<FleetDevice>& devices, const std::vector<std::uint8_t>& codes,
                                    const RecordTimeRange& range, const std::optional<std::string>& site);
std::vector<TrendRow> TrendOf(const FleetDevice& device, FleetValue value, const RecordTimeRange& range);

}  // namespace zev::store::fleet
