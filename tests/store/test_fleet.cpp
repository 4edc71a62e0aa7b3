// The fleet questions on a small archive whose answers are worked out here from the
// images themselves (every distinct record of each device's downloads), not through
// the archive's index.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "log/record_tally.h"
#include "archive_contract.h"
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
      if (n % 53 == 0) {
        r.status = 68;  // an AWARIA whose date is no calendar value
        r.month = 13;
      }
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
    // An open range asks no date; one with an end asks a valid one.
    const auto within = [&](const EventRecord& r) {
      const auto t = RecordTime(r);
      if (!c.range.from && !c.range.to) return true;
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

namespace zev::store {
namespace {

class FleetWithoutWritingTest : public FleetTest {
 protected:
  // Two devices, one of them read twice; the fleet asked in between, so that the index
  // holds the first download only when the archive is closed. Some records have no valid
  // date. Returns the time of the first record.
  std::int64_t Fill(Archive& archive) {
    FakeRing one(300, 1), two(200, 2);
    Write(one, 250);
    for (const std::uint32_t slot : {3u, 10u}) one.Slot(slot).month = 13;
    DownloadFacts f;
    f.takenUtc = 1000;
    f.tally = TallyRecords(one.Snapshot());
    const std::int64_t a = archive.Record(one.Snapshot(), f, {}).device;
    Write(two, 180);
    f.takenUtc = 1500;
    archive.Record(two.Snapshot(), f, {});
    archive.Label(a, "Stacja 1", "Kalisz");
    EXPECT_EQ(archive.FleetDevices({}).back().records, 250u);  // "Stacja 1" after the unnamed one
    Write(one, 120);
    f.takenUtc = 2000;
    EXPECT_EQ(archive.Record(one.Snapshot(), f, {}).device, a);
    // A third device met as two and joined, and a download of the second forgotten.
    FakeRing three(200, 3);
    Write(three, 100);
    DeviceChoice fresh;
    fresh.kind = DeviceChoice::Kind::New;
    f.takenUtc = 1200;
    const std::int64_t c = archive.Record(three.Snapshot(), f, fresh).device;
    Write(three, 30);
    f.takenUtc = 1300;
    const std::int64_t other = archive.Record(three.Snapshot(), f, fresh).device;
    archive.Join(c, other);
    Write(two, 40);
    f.takenUtc = 1600;
    archive.Forget(archive.Record(two.Snapshot(), f, {}).download);
    return *RecordTime(one.RecordFor(0));
  }
};

#ifndef _WIN32

// An archive the user may not write answers from its facts, not from an index that
// stopped at the download before the last one, and writes nothing.
TEST_F(FleetWithoutWritingTest, AReadOnlyArchiveAnswersFromTheFacts) {
  const std::int64_t firstTime = Fill(*archive_);
  archive_.reset();
  const fs::path file = dir_ / "fleet.sqlite";
  fs::copy_file(file, dir_ / "copy.sqlite");
  const std::string expected = contract::FleetAnswersText(*OpenSqliteArchive(dir_ / "copy.sqlite"), firstTime);
  ASSERT_NE(expected.find(" 370 "), std::string::npos) << expected;  // both downloads of the first device
  const std::string before = zev::test_support::ReadBytes(file);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const bool folderWritable : {true, false}) {
    SCOPED_TRACE(folderWritable ? "folder writable" : "folder read-only");
    fs::permissions(dir_, folderWritable ? fs::perms::all
                                         : fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(zev::test_support::RunUnprivileged([&]() -> std::string {
                try {
                  return contract::FleetAnswersText(*OpenSqliteArchive(file), firstTime);
                } catch (const ArchiveError& e) {
                  return std::string("threw: ") + e.what();
                }
              }),
              expected);
    EXPECT_EQ(zev::test_support::ReadBytes(file), before);
  }
  fs::permissions(dir_, fs::perms::all);
}

// A small file system of its own, mounted for one test and unmounted on every way out
// (a failed expectation, an exception); the test is skipped where mounting is not allowed.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Fills what is left, to the last byte the file system gives.
  void Fill() {
    std::FILE* filler = std::fopen((at_ / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string chunk(64 * 1024, 'x');
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
      while (std::fwrite(chunk.data(), 1, size, filler) == size) {
      }
      std::clearerr(filler);
    }
    std::fclose(filler);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

// On a full disk the index cannot be brought up to date: the questions are answered
// from the facts all the same, and the archive's file is left as it was.
TEST_F(FleetWithoutWritingTest, AFullDiskAnswersFromTheFactsAndWritesNothing) {
  SmallDisk disk(dir_ / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own could be mounted: " << disk.error();
  const fs::path file = dir_ / "disk" / "fleet.sqlite";
  std::int64_t firstTime = 0;
  {
    auto archive = OpenSqliteArchive(file);
    firstTime = Fill(*archive);
  }
  fs::copy_file(file, dir_ / "copy.sqlite");
  const std::string expected = contract::FleetAnswersText(*OpenSqliteArchive(dir_ / "copy.sqlite"), firstTime);
  ASSERT_NE(expected.find(" 370 "), std::string::npos) << expected;
  auto archive = OpenSqliteArchive(file);
  const std::string before = zev::test_support::ReadBytes(file);
  disk.Fill();
  std::string answers;
  try {
    answers = contract::FleetAnswersText(*archive, firstTime);
  } catch (const ArchiveError& e) {
    answers = std::string("threw: ") + e.what();
  }
  EXPECT_EQ(answers, expected);
  // Nothing reached the file, nor its write-ahead log, which a write would go to first.
  EXPECT_EQ(zev::test_support::ReadBytes(file), before);
  const fs::path wal = file.string() + "-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal);
  archive.reset();
}

#endif

}  // namespace
}  // namespace zev::store
