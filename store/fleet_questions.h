// The fleet questions: what a team asks of its archive about every device at once
// (`zevlog fleet`). One of an archive's three roles (store/archive.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/archive_error.h"
#include "store/facts.h"

namespace zev::store {

class FleetQuestions {
 public:
  virtual ~FleetQuestions() = default;

  // A device joined with others counts once, under its first member's id. The questions
  // run in the archive (SQL), not by reading every image. Every store answers them by
  // one definition, a pure function of the facts it holds:
  //  - A device's records are the distinct records (number and data bytes) of its
  //    merged history over its live downloads, "PUSTY" (255) included: it is a record
  //    the device wrote, shown by the history as one.
  //  - A record lies within a range when its date is valid and between the ends, both
  //    included. An open range (neither end given) asks no date at all: it takes every
  //    record, the undated too, so that "every AWARIA" counts what `FleetEvents` lists.
  //    A half-open range asks a date: an undated record cannot be shown to lie in it.
  //  - Rows come by the device's current name, byte for byte (UTF-8, unnamed first),
  //    then by its uuid: never by an archive's local ids or arrival order, so that two
  //    archives holding the same facts give the same answers.
  //  - An archive that may not write its fleet index (opened read-only, a full disk)
  //    answers from the facts without writing anything.

  // Every device, its last download and records; `alarms` counts AWARIA within `range`.
  virtual std::vector<FleetDeviceRow> FleetDevices(const RecordTimeRange& range) = 0;
  // Every record whose kind (status byte) is one of `codes`, within `range`, of the
  // devices whose current site is `site` exactly (every device when absent); by device,
  // then newest first (undated last), then by number and bytes, highest first.
  virtual std::vector<FleetEventRow> FleetEvents(const std::vector<std::uint8_t>& codes, const RecordTimeRange& range,
                                                 const std::optional<std::string>& site) = 0;
  // The devices whose last download was taken before `beforeUtc`, or never; the longest
  // unread first (never first), then by name and uuid.
  virtual std::vector<StaleDeviceRow> StaleDevices(std::int64_t beforeUtc) = 0;
  // A device's value per day of its records within `range`, oldest day first. Only
  // measurements count: no "PUSTY" record (a cleared slot holds no reading) and no
  // record without a valid date (it lies on no day), whatever the range.
  virtual std::vector<TrendRow> Trend(std::int64_t device, FleetValue value, const RecordTimeRange& range) = 0;
};

}  // namespace zev::store
