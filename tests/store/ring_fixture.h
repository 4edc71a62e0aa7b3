// A small stand-in for a device's ring: records written one after another into slots
// 1..C, wrapping, each with its own time and data, and a snapshot of the ring at any
// moment as a download would give it. The history tests build their cases from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "log/log_image.h"
#include "log/record_tally.h"
#include "store/archive.h"

namespace zev::store::test_support {

class FakeRing {
 public:
  // `seed` keeps the data of two devices apart (another installation, other readings).
  explicit FakeRing(std::uint32_t recordCount, std::uint32_t seed = 1, std::string version = "ZEV2 v1.07")
      : count_(recordCount), seed_(seed) {
    std::memcpy(image_.header.deviceVersion.data(), version.data(), std::min(version.size(), kVersionSize));
    image_.header.recordCount = recordCount;
    image_.header.firstPage = 3;
    image_.header.newestIndex = recordCount;  // an empty ring writes its first record into slot 1
  }

  // Writes `k` new records.
  FakeRing& Write(std::uint32_t k) {
    for (std::uint32_t i = 0; i < k; ++i) {
      const std::uint32_t slot = image_.header.newestIndex == count_ ? 1 : image_.header.newestIndex + 1;
      image_.memory[slot] = RecordFor(written_++);
      image_.header.newestIndex = slot;
    }
    return *this;
  }

  // The ring as a complete download gives it.
  LogImage Snapshot() const { return image_; }
  // The ring with slots `from`..`to` never received (a download cut short).
  LogImage SnapshotWithout(std::uint32_t from, std::uint32_t to) const {
    LogImage out = image_;
    for (std::uint32_t r = from; r <= to; ++r) out.memory[r] = EventRecord{};
    return out;
  }

  std::uint32_t written() const { return written_; }
  EventRecord& Slot(std::uint32_t r) { return image_.memory[r]; }

  // The n-th record this ring ever wrote (0 first): one minute apart from 2026-01-01,
  // the data varying with the seed.
  EventRecord RecordFor(std::uint32_t n) const {
    EventRecord r;
    r.marker = kRecordMarker;
    r.recordIndex = n;
    r.status = static_cast<std::uint8_t>(n % 3 == 0 ? 1 : 65);
    r.resistance = static_cast<std::uint8_t>((n * 7 + seed_ * 13) & 0xff);
    r.extra1[0] = static_cast<std::uint8_t>(seed_);
    const std::uint32_t minutes = n + seed_ * 1000;
    r.second = static_cast<std::uint8_t>(seed_ % 60);
    r.minute = static_cast<std::uint8_t>(minutes % 60);
    r.hour = static_cast<std::uint8_t>((minutes / 60) % 24);
    const std::uint32_t day = minutes / (60 * 24);
    r.day = static_cast<std::uint8_t>(1 + day % 28);
    r.month = static_cast<std::uint8_t>(1 + (day / 28) % 12);
    r.year = static_cast<std::uint8_t>(26 + day / (28 * 12));
    r.usz = 12;
    r.supply5V = 50;
    r.supply12V = 120;
    r.supplyD12V = 121;
    return r;
  }

 private:
  std::uint32_t count_;
  std::uint32_t seed_;
  std::uint32_t written_ = 0;
  LogImage image_{};
};

// The facts a test records a download of `image` with: taken at `takenUtc` by a PC an
// hour east of UTC, on a serial port, its records counted.
inline DownloadFacts DownloadFactsFor(std::int64_t takenUtc, const LogImage& image) {
  DownloadFacts f;
  f.takenUtc = takenUtc;
  f.utcOffsetMinutes = 60;
  f.port = "/dev/ttyUSB0";
  f.programVersion = "2.0.0";
  f.tally = TallyRecords(image);
  return f;
}

}  // namespace zev::store::test_support
