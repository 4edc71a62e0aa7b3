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
};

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
    e.status = kKindCycle[(k + seed) % kKindCycle.size()];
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
    clock.Back(rng.Range(1, 180));
    clock.second = rng.Range(0, 59);
  }
  return image;
}

}  // namespace zev
