#include "log/sample_log.h"

#include <array>
#include <cstring>

namespace zev {
namespace {

// Small, fixed generator: the same seed gives the same log on every host.
struct Lcg {
  std::uint32_t state;
  std::uint8_t Byte() {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  }
  int Range(int lo, int hi) { return lo + Byte() % (hi - lo + 1); }
};

// Mostly measurements, now and then everything else the device reports.
constexpr std::array<std::uint8_t, 20> kKindCycle = {1, 1, 65, 1, 3, 1, 4, 1, 9, 66,
                                                     1, 67, 68, 1, 129, 130, 131, 132, 255, 7};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

struct Clock {
  int year = 2026, month = 11, day = 30, hour = 14, minute = 37, second = 12;
  // Steps back by a number of minutes, keeping a real calendar date.
  void Back(int minutes) {
    minute -= minutes;
    while (minute < 0) { minute += 60; --hour; }
    while (hour < 0) { hour += 24; --day; }
    while (day < 1) {
      if (--month < 1) { month = 12; --year; }
      day += DaysIn(month, year);
    }
  }
  // Steps forward by a number of minutes, keeping a real calendar date. The record keeps
  // two digits of the year past 2000: a clock run past 2255 starts over, as the device's would.
  void Forward(int minutes) {
    minute += minutes;
    hour += minute / 60;
    minute %= 60;
    day += hour / 24;
    hour %= 24;
    while (day > DaysIn(month, year)) {
      day -= DaysIn(month, year);
      if (++month > 12) { month = 1; ++year; }
    }
    if (year > 2255) year = 2000;
  }
  // The record's own time where it is a real one; otherwise `fallback`.
  static Clock Of(const EventRecord& e, Clock fallback) {
    const int y = 2000 + e.year;
    if (e.month < 1 || e.month > 12 || e.day < 1 || e.day > DaysIn(e.month, y) || e.hour > 23 || e.minute > 59 ||
        e.second > 59) {
      return fallback;
    }
    return Clock{y, e.month, e.day, e.hour, e.minute, e.second};
  }
};

// The kinds and values of one plausible event, the time from `clock`.
void FillEvent(EventRecord& e, std::uint8_t status, const Clock& clock, Lcg& rng) {
  e.status = status;
  e.resistance = static_cast<std::uint8_t>(rng.Range(3, 250));
  for (auto& b : e.extra1) b = rng.Byte();
  e.second = static_cast<std::uint8_t>(clock.second);
  e.minute = static_cast<std::uint8_t>(clock.minute);
  e.hour = static_cast<std::uint8_t>(clock.hour);
  e.day = static_cast<std::uint8_t>(clock.day);
  e.month = static_cast<std::uint8_t>(clock.month);
  e.year = static_cast<std::uint8_t>(clock.year - 2000);
  e.usz = static_cast<std::int8_t>(rng.Range(-20, 120));
  e.alarm = static_cast<std::uint8_t>(rng.Range(0, 3) == 3 ? rng.Range(1, 255) : 0);
  e.supply5V = static_cast<std::uint8_t>(rng.Range(47, 53));
  e.supply12V = static_cast<std::uint8_t>(rng.Range(114, 126));
  e.supplyD12V = static_cast<std::uint8_t>(rng.Range(110, 128));
  for (auto& b : e.extra2) b = rng.Byte();
}

}  // namespace

LogImage MakeSampleLog(std::uint32_t recordCount, std::uint32_t newestIndex, std::uint32_t seed,
                       std::uint32_t firstPage) {
  LogImage image{};
  static constexpr char kVersion[] = "ZEV2 v3.14 SIM";
  std::memcpy(image.header.deviceVersion.data(), kVersion, sizeof kVersion - 1);
  image.header.firstPage = firstPage;
  image.header.recordCount = recordCount;
  image.header.newestIndex = newestIndex;

  Lcg rng{seed * 2654435761u + 17u};
  Clock clock;
  // The whole ring, not just the part a view walks: a device whose ring is larger than
  // the memory still has every record 1..4999.
  std::uint32_t r = newestIndex;
  for (std::uint32_t k = 0; k < recordCount; ++k, r = NextOlder(r, recordCount)) {
    if (!IsShownSlot(r)) continue;
    EventRecord& e = image.memory[r];
    e.marker = kRecordMarker;
    e.recordIndex = r;
    FillEvent(e, kKindCycle[(k + seed) % kKindCycle.size()], clock, rng);
    clock.Back(rng.Range(1, 180));
    clock.second = rng.Range(0, 59);
  }
  return image;
}

void AdvanceRing(LogImage& image, std::uint32_t count, std::uint32_t seed) {
  const std::uint32_t ring = image.header.recordCount;
  if (ring == 0 || count == 0) return;
  std::uint32_t r = image.header.newestIndex;
  if (r < 1 || r > ring) r = ring;  // the next one written is then record 1
  // New events come after the newest one the device holds.
  Clock clock = Clock::Of(HoldsRecord(image.memory, r) ? image.memory[r] : EventRecord{}, Clock{2026, 12, 1, 8, 0, 0});
  Lcg rng{seed * 2246822519u + 0x9E3779B9u};
  for (std::uint32_t k = 0; k < count; ++k) {
    r = r == ring ? 1 : r + 1;
    clock.Forward(rng.Range(1, 240));
    clock.second = rng.Range(0, 59);
    if (!IsShownSlot(r)) continue;
    EventRecord& e = image.memory[r];
    const EventRecord old = e;
    e.marker = kRecordMarker;
    e.recordIndex = r;
    FillEvent(e, kKindCycle[(k + seed) % kKindCycle.size()], clock, rng);
    // A new record is a new event: it must never read as the one it replaces.
    if (e == old) e.extra2[0] = static_cast<std::uint8_t>(e.extra2[0] + 1);
  }
  image.header.newestIndex = r;
}

}  // namespace zev
