// The fleet questions on a small archive whose answers are worked out here from the
// images themselves (every distinct record of each device's downloads), not through
// the archive's index.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/sync.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;

class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zev::test_support::ScratchFolder("zev-fleet");
    archive_ = OpenSqliteArchive(dir_ / "fleet.sqlite");
  }
  void TearDown() override {
    archive_.reset();
    zev::test_support::RemoveScratchFolder(dir_);
  }

  // Writes `k` records into `ring`, every 7th an AWARIA, the +12 V supply varying.
  static void Write(FakeRing& ring, std::uint32_t k) {
    for (std::uint32_t i = 0; i < k; ++i) {
      ring.Write(1);
      const std::uint32_t n = ring.written() - 1;
      EventRecord& r = ring.Slot(ring.Snapshot().header.newestIndex);
      if (n % 7 == 0) r.status = 68;
      r.supply12V = static_cast<std::uint8_t>(100 + (n * 37) % 50);
      if (n % 11 == 0) r.status = 255;  // "PUSTY": no reading
    }
  }
  std::int64_t Keep(const LogImage& image, std::int64_t taken, std::int64_t existing = 0) {
    DownloadFacts f;
    f.takenUtc = taken;
    f.tally = TallyRecords(image);
    DeviceChoice choice;
    if (existing != 0) {
      choice.kind = DeviceChoice::Kind::Existing;
      choice.device = existing;
    }
    const std::int64_t device = archive_->Record(image, f, choice).device;
    images_[device].push_back(image);
    return device;
  }

  // Every distinct record of a device's downloads, as its number and record.
  std::vector<std::pair<std::uint32_t, EventRecord>> Records(std::int64_t device) {
    std::map<RecordKey, std::pair<std::uint32_t, EventRecord>> distinct;
    for (const LogImage& image : images_[device]) {
      for (std::uint32_t r = 1; r <= image.header.recordCount; ++r) {
        if (HoldsRecord(image.memory, r)) distinct[KeyOf(r, image.memory[r])] = {r, image.memory[r]};
      }
    }
    std::vector<std::pair<std::uint32_t, EventRecord>> out;
    for (auto& [key, value] : distinct) out.push_back(value);
    return out;
  }

  fs::path dir_;
  std::unique_ptr<Archive> archive_;
  std::map<std::int64_t, std::vector<LogImage>> images_;
};

TEST_F(FleetTest, FiguresAgreeWithTheImages) {
  FakeRing one(300, 1), two(200, 2);
  Write(one, 250);
  const std::int64_t a = Keep(one.Snapshot(), 1000);
  // Asked once in between: the index is then extended by the later download, not rebuilt.
  ASSERT_EQ(archive_->FleetDevices({}).at(0).records, 250u);
  Write(one, 120);  // wraps: some records overwritten, the history keeps them
  Keep(one.Snapshot(), 2000, a);
  Write(two, 180);
  const std::int64_t b = Keep(two.Snapshot(), 50);
  archive_->Label(a, "Stacja 1", "Kalisz");
  archive_->Label(b, "Stacja 2", "Koło");

  const std::int64_t day = 86400;
  struct Range {
    const char* what;
    RecordTimeRange range;
  };
  const auto firstTime = *RecordTime(one.RecordFor(0));
  const Range ranges[] = {
      {"open", {}},
      {"from two hours in", {firstTime + 2 * 3600, std::nullopt}},
      {"its first hour", {firstTime, firstTime + 3599}},
  };
  for (const Range& c : ranges) {
    SCOPED_TRACE(c.what);
    const auto within = [&](const EventRecord& r) {
      const auto t = RecordTime(r);
      return t && (!c.range.from || *t >= *c.range.from) && (!c.range.to || *t <= *c.range.to);
    };
    const auto rows = archive_->FleetDevices(c.range);
    ASSERT_EQ(rows.size(), 2u);
    for (const FleetDeviceRow& row : rows) {
      const auto records = Records(row.device);
      EXPECT_EQ(row.records, records.size());
      EXPECT_EQ(row.alarms, std::count_if(records.begin(), records.end(), [&](const auto& r) {
                  return r.second.status == 68 && within(r.second);
                }));
      EXPECT_EQ(row.downloads, images_[row.device].size());
    }
    EXPECT_EQ(rows[0].name, "Stacja 1");
    EXPECT_EQ(rows[1].site, "Koło");
    EXPECT_EQ(*rows[0].lastDownloadUtc, 2000);

    // AWARIA and "PUSTY" across devices, and of one site only.
    for (const std::optional<std::string>& site : {std::optional<std::string>(), std::optional<std::string>("Koło")}) {
      const auto events = archive_->FleetEvents({68, 255}, c.range, site);
      std::multiset<std::pair<std::int64_t, std::uint32_t>> got, want;
      for (const FleetEventRow& e : events) got.insert({e.device, e.number});
      for (const std::int64_t device : {a, b}) {
        if (site && device != b) continue;
        for (const auto& [number, record] : Records(device)) {
          if ((record.status == 68 || record.status == 255) && within(record)) want.insert({device, number});
        }
      }
      EXPECT_EQ(got, want);
      if (!site) {
        EXPECT_FALSE(want.empty());
      }
      // By device, newest first.
      for (std::size_t i = 1; i < events.size(); ++i) {
        if (events[i].device == events[i - 1].device) {
          EXPECT_LE(*events[i].recordTime, *events[i - 1].recordTime);
        }
      }
    }
  }

  // The daily trend of +12 V, "PUSTY" left out.
  struct Day {
    std::uint32_t count = 0, min = 255, max = 0;
    std::uint64_t sum = 0;
  };
  std::map<std::int64_t, Day> want;
  for (const auto& [number, record] : Records(a)) {
    const auto t = RecordTime(record);
    if (!t || record.status == 255) continue;
    Day& d = want[*t / day];
    ++d.count;
    d.min = std::min<std::uint32_t>(d.min, record.supply12V);
    d.max = std::max<std::uint32_t>(d.max, record.supply12V);
    d.sum += record.supply12V;
  }
  const auto trend = archive_->Trend(a, FleetValue::Supply12V, {});
  ASSERT_EQ(trend.size(), want.size());
  for (const TrendRow& t : trend) {
    ASSERT_TRUE(want.contains(t.day));
    EXPECT_EQ(t.count, want[t.day].count);
    EXPECT_EQ(t.min, want[t.day].min);
    EXPECT_EQ(t.max, want[t.day].max);
    EXPECT_EQ(t.sum, want[t.day].sum);
  }
  EXPECT_GE(trend.size(), 1u);

  // Stale: b was last read at 50, a at 2000.
  EXPECT_EQ(archive_->StaleDevices(1000).size(), 1u);
  EXPECT_EQ(archive_->StaleDevices(1000).at(0).device, b);
  EXPECT_EQ(archive_->StaleDevices(3000).size(), 2u);
  EXPECT_TRUE(archive_->StaleDevices(10).empty());
}

// A site is outside text: matched exactly as typed, never as SQL or a pattern.
TEST_F(FleetTest, HostileSitesAreMatchedExactly) {
  const std::string sites[] = {"'; DROP TABLE fleet_records; --", "%", "K_o\\", std::string("a\x01" "b\x1b[2J"),
                               std::string(10 * 1024, 's')};
  std::vector<std::int64_t> devices;
  for (std::uint32_t i = 0; i < std::size(sites); ++i) {
    FakeRing ring(100, 50 + i);
    Write(ring, 60);
    devices.push_back(Keep(ring.Snapshot(), 1000 + i));
    archive_->Label(devices.back(), "S" + std::to_string(i), sites[i]);
  }
  for (std::size_t i = 0; i < std::size(sites); ++i) {
    const auto events = archive_->FleetEvents({68}, {}, sites[i]);
    ASSERT_FALSE(events.empty());
    for (const FleetEventRow& e : events) {
      EXPECT_EQ(e.device, devices[i]);
      EXPECT_EQ(e.site, sites[i]);
    }
  }
  EXPECT_TRUE(archive_->FleetEvents({68}, {}, std::string("K_o")).empty());
  EXPECT_EQ(archive_->FleetDevices({}).size(), std::size(sites));
}

// Devices joined as one (two laptops met it first) count once, with every record of both.
TEST_F(FleetTest, JoinedDevicesCountOnce) {
  FakeRing ring(300, 3);
  Write(ring, 200);
  auto laptop = OpenSqliteArchive(dir_ / "laptop.sqlite");
  DownloadFacts f;
  f.takenUtc = 1000;
  laptop->Record(ring.Snapshot(), f, {});
  Write(ring, 50);
  f.takenUtc = 2000;
  archive_->Record(ring.Snapshot(), f, {});
  SyncOptions options;
  RunSync(*laptop, *archive_, options);
  const auto rows = archive_->FleetDevices({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].downloads, 2u);
  EXPECT_EQ(rows[0].records, 250u);
  EXPECT_EQ(archive_->Trend(rows[0].device, FleetValue::Supply12V, {}).size(),
            laptop->Trend(laptop->Devices().at(0).id, FleetValue::Supply12V, {}).size());
}

}  // namespace
}  // namespace zev::store
