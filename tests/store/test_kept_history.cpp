// The SQLite archive's kept merged history at length: kept in chunks of rows and extended
// by appending, it must stay the merge of its downloads (across chunk boundaries, gaps
// and conflicts), leave the chunks before the last as they were, notice damage in any
// chunk, and come over from the one-blob layout of the schema before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "raw_sqlite.h"
#include "landed_schema_fixture.h"
#include "one_blob_history.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_sqlite_detail.h"
#include "store/kept_history_encoding.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;

using test_support::Execute;
using test_support::Query;

// Every field of every row, so that two histories compare as text.
std::vector<std::string> Rows(const MergedHistory& merged) {
  std::vector<std::string> out;
  for (const HistoryRow& row : merged.rows) {
    std::array<std::uint8_t, kRecordSize> bytes{};
    EncodeRecord(row.record, bytes);
    std::string text = std::to_string(static_cast<int>(row.kind)) + ":" + std::to_string(row.number) + ":" +
                       std::to_string(row.download) + ":" + (row.conflicted ? "c" : "") + ":" +
                       (row.lostAtLeast ? std::to_string(*row.lostAtLeast) : "?") + ":" +
                       std::to_string(row.gapAfterRecordTime.value_or(-1)) + ":" +
                       std::to_string(row.gapBeforeRecordTime.value_or(-1)) + ":" +
                       std::to_string(row.gapAfterDownload) + ":" + std::to_string(row.gapBeforeDownload) + ":";
    if (row.kind != HistoryRowKind::Gap) text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out.push_back(std::move(text));
  }
  out.push_back(std::to_string(merged.distinctRecords) + "/" + std::to_string(merged.gaps) + "/" +
                std::to_string(merged.conflicts));
  return out;
}

class KeptHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zev::test_support::ScratchFolder("zev-kept-history"); }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }
  fs::path ArchivePath() const { return dir_ / "archive.sqlite"; }

  // The merge of the device's downloads afresh, from their images, in the archive's order.
  static MergedHistory FreshMerge(Archive& archive, std::int64_t device) {
    std::vector<LogImage> images;
    const auto downloads = archive.Downloads(device);
    for (const DownloadSummary& d : downloads) images.push_back(archive.Image(d.id));
    std::vector<HistoryDownload> history;
    for (std::size_t i = 0; i < images.size(); ++i) {
      history.push_back(HistoryDownload{downloads[i].id, downloads[i].facts.takenUtc, &images[i], downloads[i].uuid});
    }
    return MergeHistory(history);
  }

  // Records `visits` downloads of a ring of 100 records, `step` new records before each.
  // `chosen`: filed under that device by a person (the records alone would not say so).
  std::int64_t RecordVisits(Archive& archive, FakeRing& ring, int visits, std::uint32_t step,
                            std::optional<std::int64_t> chosen = std::nullopt) {
    std::int64_t device = 0;
    DeviceChoice choice;
    if (chosen) {
      choice.kind = DeviceChoice::Kind::Existing;
      choice.device = *chosen;
    }
    for (int v = 0; v < visits; ++v) {
      ring.Write(step);
      device =
          archive.Record(ring.Snapshot(), test_support::DownloadFactsFor(1000 + taken_++, ring.Snapshot()), choice)
              .device;
    }
    return device;
  }

  std::string Chunk(std::int64_t device, int chunk) const {
    return Query(ArchivePath(), "SELECT hex(rows) FROM merged_chunks WHERE device = " + std::to_string(device) +
                                    " AND chunk = " + std::to_string(chunk));
  }

  fs::path dir_;
  int taken_ = 0;
};

// Visit after visit, over more than two chunks, with a wrap that loses records (a gap)
// and a record changed where no wrap explains it (a conflict, whose contradicted row lies
// in a chunk before the last): what is kept is the merge of the downloads, the chunks
// before the last are left as they were, and the check finds nothing to rebuild.
TEST_F(KeptHistoryTest, AHistoryExtendedVisitByVisitIsTheMergeOfItsDownloads) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(100);
  std::int64_t device = RecordVisits(*archive, ring, 1, 150);
  // 100 rows, then 40 more a visit: 1020 rows after 24 visits, the first chunk nearly full.
  device = RecordVisits(*archive, ring, 23, 40);
  ASSERT_EQ(archive->DeviceHistory(device).merged.rows.size(), 1020u);
  device = RecordVisits(*archive, ring, 1, 40);  // rows 1020..1059: the second chunk begins
  ASSERT_NE(Chunk(device, 0), "");
  ASSERT_NE(Chunk(device, 1), "");
  // Slot 30 holds a record of row < 1024; changed where the next visit writes nothing.
  const std::uint32_t newest = ring.Snapshot().header.newestIndex;
  const std::uint32_t slot = (newest + 50) % 100 + 1;
  ring.Slot(slot).alarm = static_cast<std::uint8_t>(ring.Slot(slot).alarm + 1);
  ASSERT_EQ(RecordVisits(*archive, ring, 1, 10, device), device);
  EXPECT_EQ(archive->DeviceHistory(device).merged.conflicts, 1u);
  // A wrap: 250 new records on a ring of 100, some lost unread.
  ASSERT_EQ(RecordVisits(*archive, ring, 1, 250, device), device);
  EXPECT_EQ(archive->DeviceHistory(device).merged.gaps, 1u);
  const std::string fullChunk = Chunk(device, 0);
  ASSERT_EQ(RecordVisits(*archive, ring, 30, 40), device);
  EXPECT_EQ(Rows(archive->DeviceHistory(device).merged), Rows(FreshMerge(*archive, device)));
  EXPECT_GE(archive->DeviceHistory(device).merged.rows.size(), 2 * sqlite_detail::kChunkRows);
  EXPECT_EQ(Chunk(device, 0), fullChunk) << "a chunk before the last was rewritten";
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  // Reopened, the kept copy is read and still the merge.
  archive.reset();
  archive = OpenSqliteArchive(ArchivePath());
  EXPECT_EQ(Rows(archive->DeviceHistory(device).merged), Rows(FreshMerge(*archive, device)));
  EXPECT_EQ(archive->Device(device).distinctRecords, FreshMerge(*archive, device).distinctRecords);
}

// Damage anywhere in a history of three chunks, in a chunk before the last as in the
// last, in what the summary says it is made of, or in a bucket of record hashes: the
// history shown is its downloads' merge, the check rebuilds what it found, and the next
// visit extends a sound copy.
TEST_F(KeptHistoryTest, DamageInAnyChunkIsFoundAndTheHistoryMergedAgain) {
  struct Damage {
    const char* what;
    std::string sql;
    bool checkFinds;  // what `history check` reports (a bucket is rebuilt by the next visit)
  };
  const Damage damages[] = {
      {"a record's date in the first chunk",
       "UPDATE merged_chunks SET rows = substr(rows, 1, 523) || x'5B5F435B5F435B5F' || substr(rows, 532) "
       "WHERE chunk = 0",
       true},
      {"a byte in the last chunk",
       "UPDATE merged_chunks SET rows = substr(rows, 1, 99) || x'7F' || substr(rows, 101) "
       "WHERE chunk = (SELECT max(chunk) FROM merged_chunks)",
       true},
      {"a chunk gone", "DELETE FROM merged_chunks WHERE chunk = 1", true},
      {"a chunk too short", "UPDATE merged_chunks SET rows = substr(rows, 1, length(rows) - 42) WHERE chunk = 1",
       true},
      {"two chunks swapped",
       "UPDATE merged_chunks SET chunk = 1 - chunk + 100 WHERE chunk IN (0, 1); "
       "UPDATE merged_chunks SET chunk = chunk - 100 WHERE chunk >= 100",
       true},
      {"what the summary says it is made of", "UPDATE merged_histories SET rows = substr(rows, 1, 30) || x'00' || "
                                              "substr(rows, 32)",
       true},
      {"a bucket of record hashes", "UPDATE merged_keys SET hashes = x'0000000000000000' || hashes", false},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    FakeRing ring(100);
    std::int64_t id = 0;
    std::vector<std::string> expected;
    {
      auto archive = OpenSqliteArchive(ArchivePath());
      id = RecordVisits(*archive, ring, 1, 150);
      id = RecordVisits(*archive, ring, 55, 40);
      expected = Rows(FreshMerge(*archive, id));
      ASSERT_EQ(Query(ArchivePath(), "SELECT count(*) FROM merged_chunks"), "3");
    }
    const std::string whole =
        "SELECT (SELECT hex(rows) || checksum FROM merged_histories) || (SELECT group_concat(chunk || hex(rows)) "
        "FROM merged_chunks) || (SELECT group_concat(bucket || hex(hashes)) FROM merged_keys)";
    const std::string kept = Query(ArchivePath(), whole);
    Execute(ArchivePath(), damage.sql);
    ASSERT_NE(Query(ArchivePath(), whole), kept) << "no damage made";
    auto archive = OpenSqliteArchive(ArchivePath());
    EXPECT_EQ(Rows(archive->DeviceHistory(id).merged), expected);
    if (damage.checkFinds) {
      const std::vector<std::string> found = archive->Check();
      ASSERT_EQ(found.size(), 1u);
      EXPECT_NE(found[0].find("the stored copy does not match its downloads; rebuilt"), std::string::npos) << found[0];
      EXPECT_EQ(Query(ArchivePath(), whole), kept) << "not stored as its downloads give it";
    }
    EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
    // The next visits extend a sound copy: the merge of every download.
    id = RecordVisits(*archive, ring, 3, 40);
    EXPECT_EQ(Rows(archive->DeviceHistory(id).merged), Rows(FreshMerge(*archive, id)));
    EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  }
}

// What the schema's steps 4 to 8 added to the landed schema: the archive a program of the
// schema before the chunked histories left (version 8), its SQL as that program ran it.
constexpr const char* kSchemaEightSql = R"sql(
ALTER TABLE merged_histories ADD COLUMN rows_checksum TEXT;
ALTER TABLE merged_histories ADD COLUMN checksum TEXT;
ALTER TABLE downloads ADD COLUMN carried_from TEXT NOT NULL DEFAULT '';
ALTER TABLE downloads ADD COLUMN carried_ranges TEXT NOT NULL DEFAULT '';
CREATE TABLE quarantine(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  uuid TEXT NOT NULL,
  source TEXT NOT NULL,
  arrived_utc INTEGER NOT NULL,
  reason TEXT NOT NULL,
  content BLOB NOT NULL,
  UNIQUE (kind, uuid, source, reason, content)
);
CREATE TABLE device_decisions(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  a INTEGER NOT NULL REFERENCES devices(id),
  b INTEGER NOT NULL REFERENCES devices(id),
  same INTEGER NOT NULL,
  who TEXT NOT NULL,
  decided_utc INTEGER NOT NULL
);
CREATE TABLE device_matches(
  a INTEGER NOT NULL REFERENCES devices(id),
  b INTEGER NOT NULL REFERENCES devices(id),
  PRIMARY KEY (a, b)
) WITHOUT ROWID;
CREATE INDEX device_matches_b ON device_matches(b);
ALTER TABLE continuations ADD COLUMN who TEXT NOT NULL DEFAULT '';
ALTER TABLE assignments ADD COLUMN who TEXT NOT NULL DEFAULT '';
CREATE TABLE download_confirmations(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  download TEXT NOT NULL,
  device TEXT NOT NULL,
  who TEXT NOT NULL,
  decided_utc INTEGER NOT NULL
);
CREATE INDEX download_confirmations_download ON download_confirmations(download);
PRAGMA user_version = 8;
)sql";

using test_support::Hex;
using test_support::OneBlobHistoryRow;

// The recognition index rows version 8 kept for a device's history.
std::string RecognitionRows(std::int64_t device, const MergedHistory& merged) {
  std::set<std::int64_t> hashes;
  for (const HistoryRow& row : merged.rows) {
    if (row.kind != HistoryRowKind::Gap && CountsForRecognition(row.record)) {
      hashes.insert(sqlite_detail::RecordHash(row.number, row.record));
    }
  }
  std::string out;
  for (const std::int64_t h : hashes) {
    out += (out.empty() ? "" : ", ") + ("(" + std::to_string(h) + ", " + std::to_string(device) + ")");
  }
  return out;
}

// An archive of version 8 with two devices, each history kept as one blob: a sound one,
// kept in chunks as it was (no image read), and a damaged one, merged afresh. Both are
// then their downloads' merge, extended by the next visit, and the check finds nothing.
TEST_F(KeptHistoryTest, AnArchiveOfOneBlobHistoriesIsMigratedToChunks) {
  FakeRing first(100, 1), second(100, 2);
  first.Write(150);
  const LogImage a1 = first.Snapshot();
  first.Write(30);
  const LogImage a2 = first.Snapshot();
  second.Write(120);
  const LogImage b1 = second.Snapshot();
  const auto mergeOf = [](const std::vector<const LogImage*>& images) {
    std::vector<HistoryDownload> history;
    for (const LogImage* image : images) history.push_back(HistoryDownload{0, 0, image, {}});
    return MergeHistory(history);
  };
  {
    test_support::LandedSchemaArchive old(ArchivePath());
    old.Exec(kSchemaEightSql);
    const std::string shaA1 = old.AddImage(a1), shaA2 = old.AddImage(a2), shaB1 = old.AddImage(b1);
    using Row = test_support::LandedSchemaArchive;
    const char* columns =
        "INSERT INTO downloads(id, uuid, sha256, taken_utc, utc_offset_min, port, program_version, source_file, "
        "ending, tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, record_count, "
        "first_page, newest_index) VALUES ";
    old.Exec(
        "INSERT INTO devices VALUES(1, '00000000-0000-4000-8000-000000000001', 900), "
        "(2, '00000000-0000-4000-8000-000000000002', 900);"
        "INSERT INTO device_classes VALUES(1, 1), (2, 2);" +
        std::string(columns) + Row::DownloadRow(1, "00000000-0000-4000-8000-000000000011", shaA1, 1000, a1) + ", " +
        Row::DownloadRow(2, "00000000-0000-4000-8000-000000000012", shaA2, 2000, a2) + ", " +
        Row::DownloadRow(3, "00000000-0000-4000-8000-000000000013", shaB1, 1500, b1) +
        ";"
        "INSERT INTO assignments(download, device, assigned_utc, flagged) VALUES(1, 1, 1000, 0), (2, 1, 2000, 0), "
        "(3, 2, 1500, 0);"
        "INSERT INTO merged_histories VALUES " +
        OneBlobHistoryRow(1, "1,2", mergeOf({&a1, &a2}), false) + ", " +
        OneBlobHistoryRow(2, "3", mergeOf({&b1}), true) + ";" + "INSERT INTO device_records VALUES " +
        RecognitionRows(1, mergeOf({&a1, &a2})) + ", " + RecognitionRows(2, mergeOf({&b1})) + ";");
  }
  ASSERT_EQ(Query(ArchivePath(), "PRAGMA user_version"), "8");

  auto archive = OpenSqliteArchive(ArchivePath());
  EXPECT_EQ(Query(ArchivePath(), "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
  EXPECT_EQ(Query(ArchivePath(), "SELECT device || ':' || count(*) FROM merged_chunks GROUP BY device ORDER BY device"),
            "1:1|2:1");
  EXPECT_EQ(Rows(archive->DeviceHistory(1).merged), Rows(mergeOf({&a1, &a2})));
  EXPECT_EQ(Rows(archive->DeviceHistory(2).merged), Rows(mergeOf({&b1})));
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  first.Write(20);
  const LogImage a3 = first.Snapshot();
  EXPECT_EQ(archive->Record(a3, test_support::DownloadFactsFor(3000, a3), {}).device, 1);
  EXPECT_EQ(Rows(archive->DeviceHistory(1).merged), Rows(mergeOf({&a1, &a2, &a3})));
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace zev::store
