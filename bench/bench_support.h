// What the benchmarks share: timing a run and its median, and a device's ring written
// record after record, so that every benchmark's rings are made (and dated) one way.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "log/log_image.h"

namespace zev::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds since `t0`.
inline double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The median of `repeats` runs of `f` in milliseconds; `f` is given the run's number
// when it takes one.
template <class F>
double MedianMs(int repeats, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = Clock::now();
    if constexpr (std::is_invocable_v<F&, int>) {
      f(i);
    } else {
      f();
    }
    ms.push_back(Ms(t0));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// An empty ring of `count` records, as a device of one version reports it.
inline LogImage EmptyRing(std::uint32_t count) {
  LogImage image{};
  std::memcpy(image.header.deviceVersion.data(), "ZEV2 v1.07", 10);
  image.header.recordCount = count;
  image.header.firstPage = 3;
  image.header.newestIndex = count;
  return image;
}

// What every benchmark's record `n` of device `seed` carries alike: the marker, its
// number, a resistance and extra bytes of the device's own, and the date `minutes`
// after the start of year `firstYear` (since 2000; months of 28 days).
inline void StampRecord(EventRecord& r, std::uint32_t n, std::uint32_t seed, std::uint32_t minutes,
                        std::uint32_t firstYear) {
  r.marker = kRecordMarker;
  r.recordIndex = n;
  r.resistance = static_cast<std::uint8_t>(n * 7 + seed);
  r.extra1[0] = static_cast<std::uint8_t>(seed);
  r.extra1[1] = static_cast<std::uint8_t>(seed >> 8);
  r.minute = static_cast<std::uint8_t>(minutes % 60);
  r.hour = static_cast<std::uint8_t>(minutes / 60 % 24);
  r.day = static_cast<std::uint8_t>(1 + minutes / 1440 % 28);
  r.month = static_cast<std::uint8_t>(1 + minutes / (1440 * 28) % 12);
  r.year = static_cast<std::uint8_t>(firstYear + minutes / (1440 * 28 * 12));
}

// A device's ring of `count` records written one after another, record n at minute n
// of year `firstYear`; `fill(record, n)` sets what else a benchmark's records carry
// (their kind, the supplies).
template <class Fill>
class Ring {
 public:
  Ring(std::uint32_t count, std::uint32_t seed, std::uint32_t firstYear, Fill fill)
      : count_(count), seed_(seed), firstYear_(firstYear), fill_(std::move(fill)), image_(EmptyRing(count)) {}

  void Write(std::uint32_t k) {
    for (std::uint32_t i = 0; i < k; ++i) {
      const std::uint32_t slot = image_.header.newestIndex == count_ ? 1 : image_.header.newestIndex + 1;
      EventRecord& r = image_.memory[slot];
      const std::uint32_t n = written_++;
      StampRecord(r, n, seed_, n, firstYear_);
      fill_(r, n);
      image_.header.newestIndex = slot;
    }
  }
  const LogImage& image() const { return image_; }

 private:
  std::uint32_t count_;
  std::uint32_t seed_;
  std::uint32_t firstYear_;
  std::uint32_t written_ = 0;
  Fill fill_;
  LogImage image_;
};

// A fleet device's full ring at its `visit`-th reading: 4999 records, 300 new ones
// written between two visits, one in 50 an AWARIA, a minute apart, the 12 V supply
// wandering by the hour; `seed` keeps the devices apart.
inline LogImage FleetRing(std::uint32_t seed, std::uint32_t visit) {
  LogImage image = EmptyRing(4999);
  const std::uint32_t written = 4999 + visit * 300;
  for (std::uint32_t n = written - 4999; n < written; ++n) {
    const std::uint32_t slot = n % 4999 + 1;
    EventRecord& r = image.memory[slot];
    const std::uint32_t minutes = n + seed * 17;
    StampRecord(r, n, seed, minutes, 26);
    r.status = static_cast<std::uint8_t>(n % 50 == 0 ? 68 : n % 3 == 0 ? 1 : 65);
    r.supply5V = 50;
    r.supply12V = static_cast<std::uint8_t>(118 + (minutes / 60) % 7);
    r.supplyD12V = 119;
    image.header.newestIndex = slot;
  }
  return image;
}

// A fixed uuid for fact `b` of device `a`, so that a fleet's facts are the same in every run.
inline std::string FleetUuid(std::uint32_t a, std::uint32_t b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", a, b);
  return buf;
}

}  // namespace zev::bench
