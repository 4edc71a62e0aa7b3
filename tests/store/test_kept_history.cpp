// The SQLite archive's kept merged history at length: kept in chunks of rows and extended
// by appending, it must stay the merge of its downloads (across chunk boundaries, gaps
// and conflicts), leave the chunks before the last as they were, notice damage in any
// chunk, and come over from the one-blob layout of the schema before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "landed_schema_fixture.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_sqlite_detail.h"
#include "store/kept_history_encoding.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;

std::string Query(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!out.empty()) out += "|";
        const auto* text = sqlite3_column_text(stmt, 0);
        out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
    } else {
      out = std::string("<") + sqlite3_errmsg(db) + ">";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

void Execute(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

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

}  // namespace
}  // namespace zev::store
