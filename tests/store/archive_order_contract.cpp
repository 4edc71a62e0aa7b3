// Every store puts a device's downloads into the order their records prove, whatever
// order they were recorded in and whatever the PCs' clocks said, and merges them in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_contract.h"
#include "ring_fixture.h"
#include "store/history.h"

namespace zev::store::contract {
namespace {

using test_support::FakeRing;

constexpr std::uint32_t kRing = 200;
constexpr std::int64_t kIn2030 = 1893456000;

// A PC clock that was right: ten minutes after the newest record (2000-based seconds).
std::int64_t RightClock(const LogImage& image) {
  std::int64_t newest = 0;
  for (std::uint32_t r = 1; r <= image.header.recordCount; ++r) {
    if (HoldsRecord(image.memory, r)) newest = std::max(newest, RecordTime(image.memory[r]).value_or(0));
  }
  return newest + 946684800 + 600;
}

std::string Shown(const MergedHistory& merged) {
  std::string out;
  for (const HistoryRow& row : merged.rows) {
    out += row.kind == HistoryRowKind::Gap ? std::string("gap ")
                                           : std::to_string(row.number) + "/" + std::to_string(row.record.recordIndex) +
                                                 "@" + std::to_string(row.download) + " ";
  }
  return out;
}

// [clock-order] Four visits to one device, recorded in other orders with wrong or equal
// PC clocks: one device, its downloads in writing order, the history right clocks give.
TEST_F(ArchiveContract, DownloadsStandInTheOrderTheirRecordsProve) {
  struct Case {
    const char* name;
    std::uint32_t seed;                // keeps the cases' devices apart
    std::vector<std::size_t> recorded;  // the visits (in writing order 0..3) as recorded
    std::vector<std::int64_t> clocks;   // by visit; 0: right
  };
  const Case cases[] = {
      {"right clocks, recorded as taken", 11, {0, 1, 2, 3}, {0, 0, 0, 0}},
      {"one PC clock in 2030, recorded as taken", 12, {0, 1, 2, 3}, {0, kIn2030, 0, 0}},
      {"four old files with one file time, newest first", 13, {3, 2, 1, 0}, {kIn2030, kIn2030, kIn2030, kIn2030}},
      {"a visit recorded after a later one", 14, {0, 2, 1, 3}, {0, 0, 0, 0}},
  };
  auto archive = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRing ring(kRing, c.seed);
    std::vector<LogImage> visits;
    for (const std::uint32_t writes : {300u, 40u, 60u, 30u}) {
      ring.Write(writes);
      visits.push_back(ring.Snapshot());
    }
    std::vector<HistoryDownload> rightOrder;
    for (std::size_t i = 0; i < visits.size(); ++i) {
      rightOrder.push_back(HistoryDownload{static_cast<std::int64_t>(i), RightClock(visits[i]), &visits[i], {}});
    }
    const MergedHistory expected = MergeHistory(rightOrder);
    ASSERT_EQ(expected.gaps, 0u);

    std::vector<std::int64_t> idOfVisit(visits.size());
    std::int64_t device = 0;
    for (const std::size_t v : c.recorded) {
      const std::int64_t clock = c.clocks[v] != 0 ? c.clocks[v] : RightClock(visits[v]);
      const RecordedDownload rec = archive->Record(visits[v], Facts(clock, visits[v]), {});
      if (device == 0) device = rec.device;
      EXPECT_EQ(archive->FindDevice(std::to_string(rec.device)).device, archive->FindDevice(std::to_string(device)).device);
      idOfVisit[v] = rec.download;
    }
    std::vector<std::int64_t> listed;
    for (const DownloadSummary& d : archive->Downloads(device)) listed.push_back(d.id);
    EXPECT_EQ(listed, idOfVisit);
    const Archive::History history = archive->DeviceHistory(device);
    std::vector<std::int64_t> merged;
    for (const DownloadSummary& d : history.downloads) merged.push_back(d.id);
    EXPECT_EQ(merged, idOfVisit);
    EXPECT_EQ(history.merged.gaps, 0u);
    EXPECT_EQ(Shown(history.merged), Shown(expected));
    EXPECT_EQ(archive->Device(device).distinctRecords, expected.distinctRecords);
  }
  // Opened again: the kept histories agree with what the downloads derive.
  archive = Open();
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
}

// A device's newest download taken with a PC clock years behind: the next download,
// which shares records only with that newest one, is still recognised as the device's.
// Judged in PC-clock order, the walk from the "newest" would stop at an older visit that
// shares nothing with it, and the download would make a device of its own.
TEST_F(ArchiveContract, ANewDownloadIsJudgedAgainstTheNewestTheRecordsProve) {
  constexpr std::uint32_t kSmall = 100;
  constexpr std::int64_t kIn1999 = 915148800;
  auto archive = Open();
  FakeRing ring(kSmall, 21);
  std::int64_t device = 0;
  for (const std::uint32_t writes : {60u, 20u, 20u, 20u}) {
    ring.Write(writes);
    const RecordedDownload rec = archive->Record(ring.Snapshot(), Facts(RightClock(ring.Snapshot()), ring.Snapshot()), {});
    if (device == 0) device = rec.device;
    ASSERT_EQ(rec.device, device);
  }
  ring.Write(20);
  const RecordedDownload late = archive->Record(ring.Snapshot(), Facts(kIn1999, ring.Snapshot()), {});
  ASSERT_EQ(late.device, device);
  ring.Write(85);  // 15 records still in common with the newest visit, none with the others
  const RecordedDownload next = archive->Record(ring.Snapshot(), Facts(RightClock(ring.Snapshot()), ring.Snapshot()), {});
  EXPECT_FALSE(next.newDevice);
  EXPECT_EQ(next.device, device);
  EXPECT_EQ(archive->Devices().size(), 1u);
  EXPECT_EQ(archive->Downloads(device).back().id, next.download);
}

}  // namespace
}  // namespace zev::store::contract
