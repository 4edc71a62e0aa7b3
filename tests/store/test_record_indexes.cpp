// What a recording keeps besides the download itself in the SQLite archive: the fleet
// index, kept in the recording's own transaction so that a fleet question only reads,
// and the recognition index in levels, merged level into level as they fill. And the
// migration of an archive of the schema before both.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "raw_sqlite.h"
#include "one_blob_history.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_sqlite_detail.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;

using test_support::Execute;
using test_support::Query;

// The archive's file and its write-ahead log as they are on disk: what any write changes.
std::string OnDisk(const fs::path& path) {
  std::string out;
  for (const fs::path& file : {path, fs::path(path.string() + "-wal")}) {
    std::ifstream in(file, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    out += "\n--\n";
  }
  return out;
}

// How many of the records FakeRing numbers `from` .. `to` - 1 are of kind `status`.
std::size_t OfKind(std::uint32_t from, std::uint32_t to, std::uint8_t status) {
  const FakeRing ring(100);
  std::size_t n = 0;
  for (std::uint32_t i = from; i < to; ++i) n += ring.RecordFor(i).status == status ? 1 : 0;
  return n;
}

class RecordIndexesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zev::test_support::ScratchFolder("zev-record-indexes"); }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }
  fs::path ArchivePath() const { return dir_ / "archive.sqlite"; }
  static DownloadFacts Facts(std::int64_t takenUtc, const LogImage& image) {
    return test_support::DownloadFactsFor(takenUtc, image);
  }
  fs::path dir_;
};

// Three devices, each read twice; the archive closed, opened again and asked: the
// answers are those of every record, and the file is as it was.
TEST_F(RecordIndexesTest, AFleetQuestionAfterRecordingsWritesNothingAndAnswersFromTheIndex) {
  std::vector<std::int64_t> devices;
  {
    auto archive = OpenSqliteArchive(ArchivePath());
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      FakeRing ring(100, seed);
      ring.Write(80 + seed);
      devices.push_back(archive->Record(ring.Snapshot(), Facts(1000 * seed, ring.Snapshot()), {}).device);
      ring.Write(30);  // a second visit, the index extended
      archive->Record(ring.Snapshot(), Facts(1000 * seed + 500, ring.Snapshot()), {});
    }
  }
  const std::string before = OnDisk(ArchivePath());
  {
    auto archive = OpenSqliteArchive(ArchivePath());
    const std::vector<FleetDeviceRow> fleet = archive->FleetDevices({});
    ASSERT_EQ(fleet.size(), 3u);
    std::size_t plain = 0;
    for (const FleetDeviceRow& row : fleet) {
      const auto at = std::find(devices.begin(), devices.end(), row.device);
      ASSERT_NE(at, devices.end());
      const auto seed = static_cast<std::uint32_t>(at - devices.begin() + 1);
      // 80 + seed records, then 30 more that overwrote the oldest: all are history.
      EXPECT_EQ(row.records, 110 + seed) << row.device;
      EXPECT_EQ(row.downloads, 2u);
      plain += OfKind(0, 110 + seed, 1);
    }
    EXPECT_EQ(archive->FleetEvents({1}, {}, std::nullopt).size(), plain);
    const std::vector<TrendRow> trend = archive->Trend(devices.front(), FleetValue::Supply12V, {});
    ASSERT_FALSE(trend.empty());
    std::uint32_t counted = 0;
    for (const TrendRow& day : trend) {
      counted += day.count;
      EXPECT_EQ(day.min, 120u);
      EXPECT_EQ(day.max, 120u);
    }
    EXPECT_EQ(counted, 111u);
  }
  EXPECT_EQ(OnDisk(ArchivePath()), before) << "a fleet question wrote to the archive";
}

// A small first level, so that a few devices fill it, and the next, and the one after:
// every device is recognised by its next download wherever its keys are by then, a ring
// of none of them is no one's, and no key is lost or kept twice on the way.
TEST_F(RecordIndexesTest, TheRecognitionIndexFindsEveryDeviceThroughItsMergedLevels) {
  auto archive = OpenSqliteArchive(ArchivePath());
  sqlite_detail::SetRecognitionFirstLevelKeys(*archive, 60);
  std::vector<FakeRing> rings;
  std::vector<std::int64_t> devices;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    rings.emplace_back(100, seed);
    rings.back().Write(90);
    const RecordedDownload first = archive->Record(rings.back().Snapshot(), Facts(seed * 100, rings.back().Snapshot()), {});
    EXPECT_TRUE(first.newDevice) << seed;
    devices.push_back(first.device);
  }
  // 12 x 90 keys through levels of 60, 480, 3840: the last level is reached by then.
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM device_records"), "1080");
  EXPECT_NE(Query(ArchivePath(), "SELECT count(*) FROM device_records WHERE level > 0"), "0");
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM (SELECT hash, device FROM device_records "
                                 "GROUP BY hash, device HAVING count(*) > 1)"),
            "0");
  for (std::size_t i = 0; i < rings.size(); ++i) {
    rings[i].Write(5);
    const RecordedDownload next =
        archive->Record(rings[i].Snapshot(), Facts(10000 + static_cast<std::int64_t>(i), rings[i].Snapshot()), {});
    EXPECT_FALSE(next.newDevice) << i;
    EXPECT_EQ(next.device, devices[i]) << i;
  }
  FakeRing stranger(100, 99);
  stranger.Write(90);
  EXPECT_TRUE(archive->MatchDevices(stranger.Snapshot()).empty());
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
}

// An archive of the schema before (version 8): its recognition index one table keyed by
// hash alone, and a fleet index an older program left behind its downloads (it was
// brought up by the next fleet question), with rows of a device that is no class of its
// own. Opened, it keeps every key, its fleet index is brought up to its downloads, and
// the stray rows go: the first question only reads, and the device is still recognised.
TEST_F(RecordIndexesTest, AnArchiveOfTheSchemaBeforeIsMigratedWithItsIndexes) {
  FakeRing ring(100, 4);
  ring.Write(120);
  std::int64_t device = 0;
  MergedHistory merged;
  {
    auto archive = OpenSqliteArchive(ArchivePath());
    device = archive->Record(ring.Snapshot(), Facts(1000, ring.Snapshot()), {}).device;
    ring.Write(20);
    archive->Record(ring.Snapshot(), Facts(2000, ring.Snapshot()), {});
    merged = archive->DeviceHistory(device).merged;
  }
  // A ring of 100 holds records 20 .. 119, then 40 .. 139: 120 in the history.
  const std::string keys = Query(ArchivePath(), "SELECT count(*) FROM device_records");
  ASSERT_EQ(keys, "120");
  // The tables step 9 changes as version 8 had them, its rows kept.
  Execute(ArchivePath(),
          "CREATE TABLE device_records_v8(hash INTEGER NOT NULL, device INTEGER NOT NULL REFERENCES devices(id), "
          "PRIMARY KEY (hash, device)) WITHOUT ROWID;"
          "INSERT INTO device_records_v8 SELECT hash, device FROM device_records;"
          "DROP TABLE device_records;"
          "ALTER TABLE device_records_v8 RENAME TO device_records;"
          "CREATE INDEX fleet_records_status ON fleet_records(status, record_time);"
          // Never asked a fleet question since its downloads.
          "DELETE FROM fleet_records;"
          "DELETE FROM fleet_state;"
          "INSERT INTO fleet_records VALUES(77, 1, 1760000000, 68, 50, 120, 121, x'00');"
          "INSERT INTO fleet_state VALUES(77, '9', 1, 1);"
          // Step 10's chunked histories did not exist yet: the history is one blob.
          "DROP TRIGGER merged_histories_gone;"
          "DROP TABLE merged_chunks;"
          "DROP TABLE merged_keys;"
          "DELETE FROM merged_histories;"
          "INSERT INTO merged_histories VALUES " +
              test_support::OneBlobHistoryRow(device, "1,2", merged, false) +
              ";"
          "PRAGMA user_version = 8;");
  ASSERT_EQ(Query(ArchivePath(), "SELECT count(*) FROM fleet_records"), "1");

  auto archive = OpenSqliteArchive(ArchivePath());
  EXPECT_EQ(Query(ArchivePath(), "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
  EXPECT_EQ(Query(ArchivePath(), "SELECT level, count(*) FROM device_records GROUP BY level"), "3");
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM device_records WHERE level = 3"), keys);
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM fleet_records WHERE device = 77"), "0");
  EXPECT_EQ(Query(ArchivePath(), "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'fleet_records'"),
            "fleet_records_device");
  EXPECT_EQ(Query(ArchivePath(), "SELECT downloads || ':' || rows || ':' || records FROM fleet_state"), "1,2:120:120");
  const std::string migrated = OnDisk(ArchivePath());
  const std::vector<FleetDeviceRow> fleet = archive->FleetDevices({});
  ASSERT_EQ(fleet.size(), 1u);
  EXPECT_EQ(fleet.front().records, 120u);
  EXPECT_EQ(archive->FleetEvents({65}, {}, std::nullopt).size(), OfKind(20, 140, 65));
  EXPECT_EQ(OnDisk(ArchivePath()), migrated);
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  ring.Write(5);
  const RecordedDownload next = archive->Record(ring.Snapshot(), Facts(3000, ring.Snapshot()), {});
  EXPECT_FALSE(next.newDevice);
  EXPECT_EQ(next.device, device);
}

}  // namespace
}  // namespace zev::store
