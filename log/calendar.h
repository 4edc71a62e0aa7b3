#pragma once
// Calendar arithmetic and the PC's local time, kept in one place: the record times, the
// history's UTC texts, the archive's offsets and the exports' local columns all count
// days the same way.

#include <cstdint>
#include <ctime>

namespace zev {

// Days from 1970-01-01 to a calendar date and back (proleptic Gregorian), for any day a
// 64-bit count of seconds can name: no time-zone table is involved, so the result is
// the same on every computer.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

// A count of seconds as a calendar date and time of day; the count starts at the
// beginning of day `dayZero` (days since 1970-01-01: 0 for Unix time).
struct CivilTime {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
CivilTime CivilFromSeconds(std::int64_t seconds, std::int64_t dayZero = 0);

// The calendar fields of a UTC time in the PC's local time (its time-zone rules).
std::tm LocalTm(std::int64_t utc);

}  // namespace zev
