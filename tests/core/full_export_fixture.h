// A small log with the edge cases of the full export, shared by its unit tests and by
// the program that writes the files the read-back tests (openpyxl, LibreOffice) open.
// tests/core/check_full_export.py spells out the same records on its own: change both.
#pragma once

#include <cstdint>
#include <vector>

#include "files/full_export.h"
#include "log/log_image.h"
#include "log/log_summary.h"
#include "log/record_query.h"
#include "tests/core/record_fixture.h"

namespace zev::test_support {

struct FullExportFixture {
  std::vector<EventRecord> slots;
  std::vector<ShownRecord> records;
  std::vector<std::size_t> shown;
  FullExportSource source;
  LogSummary summary;

  FullExportInput Input(bool withSummary = true) const {
    return FullExportInput{records, shown, source, withSummary ? &summary : nullptr};
  }
};

inline EventRecord FixtureRecord(std::uint8_t status, int year, int month, int day, int hour, int minute, int second,
                                 std::int8_t usz, std::uint8_t r, std::uint8_t alarm, std::uint8_t v5, std::uint8_t v12,
                                 std::uint8_t d12) {
  EventRecord e = DatedRecord(status, year, month, day, hour, minute, second);
  e.usz = usz;
  e.resistance = r;
  e.alarm = alarm;
  e.supply5V = v5;
  e.supply12V = v12;
  e.supplyD12V = d12;
  return e;
}

// Six positions newest first: an AWARIA with 113 and 114 tenths, a record whose date is
// no calendar value, a position without a record, a leap day from an older download,
// a record the filter hides, and a code without a name at the edges of the bytes.
inline FullExportFixture MakeFullExportFixture() {
  FullExportFixture f;
  f.slots = {
      FixtureRecord(68, 2026, 9, 12, 14, 5, 30, -3, 113, 2, 50, 113, 114),
      FixtureRecord(3, 2026, 13, 45, 25, 61, 0, 120, 0, 0, 47, 126, 120),
      FixtureRecord(9, 2024, 2, 29, 0, 0, 0, 0, 255, 255, 0, 255, 1),
      FixtureRecord(1, 2025, 5, 5, 5, 5, 5, 10, 10, 0, 50, 120, 120),
      FixtureRecord(200, 2026, 1, 1, 23, 59, 59, 127, 1, 1, 255, 99, 100),
  };
  f.records = {
      {1, 6, &f.slots[0], 0, 0},
      {2, 5, &f.slots[1], 0, 1},
      {3, 4, nullptr, 0, 2},
      {4, 3, &f.slots[2], 1788000000, 3},
      {5, 2, &f.slots[3], 0, 4},
      {6, 1, &f.slots[4], 0, 5},
  };
  f.shown = {0, 1, 2, 3, 5};
  f.source.versionText = "=SUM(A1) \"v2\";7";
  f.source.deviceName = "Stacja \"Poznań\", 3";
  f.source.site = "-Rondo\x1b[2J\r\nul. Łąkowa";
  f.source.downloadUtc = 1789000000;

  // A summary with figures of every kind a sheet cell can take (the writer is what is
  // tested here, not how the figures are computed).
  LogSummary& s = f.summary;
  s.records = 4;
  s.undated = 1;
  s.outOfRangeRecords = 3;
  s.meanSecondsBetweenFailures = 5400.0;
  s.kinds = {{3, 1, std::nullopt, std::nullopt}, {68, 2, 839858730, 840855600}};
  s.values[0] = {4, -300, 12700, 6100.0, 0, 3, 839858730, std::nullopt, 0};
  s.values[3] = {4, 990, 2550, 1482.5, 2, 1, 840855600, 840931200, 2};
  PeriodCounts day;
  day.start = 840931200;  // 2026-08-25 00:00
  day.records = 2;
  day.counts = {1, 0, 1, 0, 0};
  s.days = {day};
  PeriodCounts month;
  month.start = 838857600;  // 2026-08-01 00:00
  month.records = 3;
  month.counts = {2, 1, 0, 0, 0};
  s.months = {month};
  return f;
}

}  // namespace zev::test_support
