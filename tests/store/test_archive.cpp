// What only the SQLite archive does, in a scratch folder: its file, WAL, migrations, the
// histories it keeps ready, and what happens when the file or another program gets in
// the way. What every store does alike runs in archive_contract.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "raw_sqlite.h"
#include "landed_schema_fixture.h"
#include "files/log_file.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_sqlite_detail.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zev::test_support::ScratchFolder("zev-store"); }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }

  // Gives the same path on each call, so a test can close an archive and open it again, or reach
  // the file through a second connection with Query and Execute.
  fs::path ArchivePath() const { return dir_ / "archive.sqlite"; }

  static DownloadFacts Facts(std::int64_t takenUtc, const LogImage& image) {
    return test_support::DownloadFactsFor(takenUtc, image);
  }

  fs::path dir_;
};

using test_support::Execute;
using test_support::Query;

// The rows that matter of a merged history, comparable.
std::vector<std::string> Rows(const MergedHistory& merged) {
  // Writes each row as one line of text, so that two histories compare with == and a failure
  // prints readable rows. An unknown loss shows as "?", and a missing gap time as -1. A field
  // added to HistoryRow has to be added here too, or differences in it go unnoticed.
  std::vector<std::string> out;
  for (const HistoryRow& row : merged.rows) {
    out.push_back(std::to_string(static_cast<int>(row.kind)) + ":" + std::to_string(row.number) + ":" +
                  std::to_string(row.record.recordIndex) + ":" + std::to_string(row.download) + ":" +
                  (row.conflicted ? "c" : "") + ":" + (row.lostAtLeast ? std::to_string(*row.lostAtLeast) : "?") + ":" +
                  std::to_string(row.gapAfterRecordTime.value_or(-1)) + ":" +
                  std::to_string(row.gapBeforeRecordTime.value_or(-1)));
  }
  return out;
}

// Every record of a merged history byte for byte, dates included.
std::vector<std::array<std::uint8_t, kRecordSize>> RecordBytes(const MergedHistory& merged) {
  std::vector<std::array<std::uint8_t, kRecordSize>> out;
  for (const HistoryRow& row : merged.rows) {
    out.emplace_back();
    if (row.kind != HistoryRowKind::Gap) EncodeRecord(row.record, out.back());
  }
  return out;
}

TEST_F(ArchiveTest, ANewFileGetsTheWholeSchemaInWalMode) {
  { OpenSqliteArchive(dir_ / "new" / "folder" / "archive.sqlite"); }
  const fs::path path = dir_ / "new" / "folder" / "archive.sqlite";
  EXPECT_EQ(Query(path, "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
  EXPECT_EQ(Query(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Query(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "assignments|continuations|device_classes|device_decisions|device_matches|device_records|devices|"
            "download_confirmations|downloads|"
            "fleet_records|fleet_state|images|labels|"
            "merged_chunks|merged_histories|merged_keys|quarantine|same_devices|tombstones");
  // Opening again changes nothing.
  { OpenSqliteArchive(path); }
  EXPECT_EQ(Query(path, "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
}

// Keeps the image's bytes in the archive file at `path` as a program of any schema kept
// them and returns its SHA-256, the name the rows refer to it by.
std::string AddImage(const fs::path& path, const LogImage& image) {
  const std::string bytes = EncodeLogFile(image);
  const std::string sha = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO images(sha256, bytes) VALUES(?, ?)", -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, sha.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return sha;
}

// An archive of the first schema, written as its rows: a device read twice across a wrap
// (a gap row), another device, a label. Opened by this program, every device's history is
// kept during the migration and is the one the same reads give in a new archive.
TEST_F(ArchiveTest, AnArchiveOfTheFirstVersionIsMigratedWithItsHistories) {
  FakeRing ring(200, 1), other(200, 2);
  ring.Write(300);
  const LogImage firstRead = ring.Snapshot();
  ring.Write(230);  // a wrap: a gap row; no record in common, so filed by hand
  const LogImage secondRead = ring.Snapshot();
  other.Write(250);
  const LogImage otherRead = other.Snapshot();

  std::vector<std::string> expectedRows;
  {
    auto fresh = OpenSqliteArchive(dir_ / "fresh.sqlite");
    const std::int64_t device = fresh->Record(firstRead, Facts(1000, firstRead), {}).device;
    DeviceChoice same;
    same.kind = DeviceChoice::Kind::Existing;
    same.device = device;
    fresh->Record(secondRead, Facts(2000, secondRead), same);
    fresh->Record(otherRead, Facts(1500, otherRead), {});
    expectedRows = Rows(fresh->DeviceHistory(device).merged);
  }

  sqlite_detail::MakeSqliteArchiveAtVersion(ArchivePath(), 1);
  ASSERT_EQ(Query(ArchivePath(), "PRAGMA user_version"), "1");
  ASSERT_EQ(Query(ArchivePath(), "SELECT count(*) FROM sqlite_master WHERE name = 'merged_histories'"), "0");
  using Row = test_support::LandedSchemaArchive;  // its downloads rows are the first schema's too
  const std::string a = AddImage(ArchivePath(), firstRead);
  const std::string b = AddImage(ArchivePath(), secondRead);
  const std::string c = AddImage(ArchivePath(), otherRead);
  Execute(ArchivePath(),
          ("INSERT INTO devices VALUES(1, '00000000-0000-4000-8000-000000000001', 900), "
           "(2, '00000000-0000-4000-8000-000000000002', 1400);"
           "INSERT INTO downloads VALUES " +
           Row::DownloadRow(1, "00000000-0000-4000-8000-000000000011", a, 1000, firstRead) + ", " +
           Row::DownloadRow(2, "00000000-0000-4000-8000-000000000012", b, 2000, secondRead) + ", " +
           Row::DownloadRow(3, "00000000-0000-4000-8000-000000000013", c, 1500, otherRead) +
           ";"
           "INSERT INTO assignments VALUES(1, 1, 1000, 0), (2, 1, 2000, 0), (3, 2, 1500, 0);"
           "INSERT INTO labels VALUES(1, 1, 'Stacja 1', 'Kalisz', 1100);")
              .c_str());
  const std::int64_t device = 1;

  auto archive = OpenSqliteArchive(ArchivePath());
  EXPECT_EQ(Query(ArchivePath(), "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
  // Every device's history was kept during the migration.
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM merged_histories"), "2");
  const Archive::History history = archive->DeviceHistory(device);
  EXPECT_EQ(Rows(history.merged), expectedRows);
  EXPECT_EQ(history.merged.gaps, 1u);
  EXPECT_EQ(archive->Device(device).name, "Stacja 1");
  EXPECT_EQ(archive->Devices().size(), 2u);
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  // What the migration derived finds the device again.
  ring.Write(15);
  const RecordedDownload next = archive->Record(ring.Snapshot(), Facts(3000, ring.Snapshot()), {});
  EXPECT_EQ(next.device, device);
  EXPECT_EQ(next.commonRecords, 185u);
}

// Before, recognition's joins were same-device facts; now they are derived. An archive
// of that schema (the landed one, as its rows: two reads of one ring kept as two devices
// joined by a fact, another device) opens with the devices it showed, its facts kept as
// they were.
TEST_F(ArchiveTest, AnArchiveWhoseJoinsWereFactsDerivesTheSameDevices) {
  FakeRing ring(300, 4), other(300, 5);
  ring.Write(250);
  const LogImage firstRead = ring.Snapshot();
  ring.Write(40);
  const LogImage secondRead = ring.Snapshot();
  other.Write(120);
  const LogImage otherRead = other.Snapshot();
  const std::string joinedFirst = "00000000-0000-4000-8000-00000000000b";
  const std::string joinedSecond = "00000000-0000-4000-8000-00000000000a";
  {
    test_support::LandedSchemaArchive old(ArchivePath());
    using Row = test_support::LandedSchemaArchive;
    const std::string a = old.AddImage(firstRead);
    const std::string b = old.AddImage(secondRead);
    const std::string c = old.AddImage(otherRead);
    old.Exec("INSERT INTO devices VALUES(1, '" + joinedFirst + "', 900), (2, '" + joinedSecond +
             "', 1900), (3, '00000000-0000-4000-8000-00000000000c', 1400);"
             "INSERT INTO downloads VALUES " +
             Row::DownloadRow(1, "00000000-0000-4000-8000-000000000011", a, 1000, firstRead) + ", " +
             Row::DownloadRow(2, "00000000-0000-4000-8000-000000000012", b, 2000, secondRead) + ", " +
             Row::DownloadRow(3, "00000000-0000-4000-8000-000000000013", c, 1500, otherRead) +
             ";"
             "INSERT INTO assignments VALUES(1, 1, 1000, 0), (2, 2, 2000, 0), (3, 3, 1500, 0);"
             "INSERT INTO same_devices VALUES(1, '00000000-0000-4000-8000-000000000031', 1, 2, 2500);"
             // The classes that program derived from the join.
             "INSERT INTO device_classes VALUES(1, 1), (2, 1), (3, 3);");
  }
  ASSERT_EQ(Query(ArchivePath(), "PRAGMA user_version"), "3");

  auto archive = OpenSqliteArchive(ArchivePath());
  const auto devices = archive->Devices();
  ASSERT_EQ(devices.size(), 2u);
  const auto joined = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.downloads == 2; });
  ASSERT_NE(joined, devices.end());
  EXPECT_EQ(joined->uuid, std::min(joinedFirst, joinedSecond));
  EXPECT_EQ(joined->members.size(), 2u);
  EXPECT_EQ(joined->distinctRecords, 290u);
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM device_matches"), "1") << "found again from the downloads";
  EXPECT_EQ(archive->TakeInventory().sameDevices.size(), 1u) << "kept as history";
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
}

TEST_F(ArchiveTest, AnArchiveOfANewerProgramIsLeftAlone) {
  { OpenSqliteArchive(ArchivePath()); }
  // Stands for a schema later than the program knows, so the latest schema version has to stay
  // below 99 for this test to mean anything.
  Execute(ArchivePath(), "PRAGMA user_version = 99");
  try {
    OpenSqliteArchive(ArchivePath());
    ADD_FAILURE() << "opened a schema it does not know";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::Other);
    // The message has to name the version found, so the user can see why the file was refused.
    EXPECT_NE(std::string(e.what()).find("(99)"), std::string::npos) << e.what();
  }
  // Refusing must not write to the file: the version is not set back to one this program knows.
  EXPECT_EQ(Query(ArchivePath(), "PRAGMA user_version"), "99");
}

// The kept history is derived data: whatever happens to it, the history shown is the
// one the downloads give.
// The file keeps no image that no download uses any more (a server keeps them: its sync
// role may not delete).
TEST_F(ArchiveTest, ForgetRemovesTheImageNothingElseUses) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(100);
  ring.Write(150);
  const LogImage first = ring.Snapshot();
  const RecordedDownload r1 = archive->Record(first, Facts(1, first), {});
  ring.Write(30);
  archive->Record(ring.Snapshot(), Facts(2, ring.Snapshot()), {});
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM images"), "2");
  archive->Forget(r1.download);
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM images"), "1");
}

TEST_F(ArchiveTest, TheKeptHistoryNeverOverrulesTheDownloads) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(100);
  ring.Write(150);
  const std::int64_t device = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), {}).device;
  ring.Write(20);
  archive->Record(ring.Snapshot(), Facts(2, ring.Snapshot()), {});
  std::vector<HistoryDownload> plain;
  std::vector<LogImage> images;
  for (const DownloadSummary& d : archive->Downloads(device)) images.push_back(archive->Image(d.id));
  for (std::size_t i = 0; i < images.size(); ++i) plain.push_back(HistoryDownload{0, 0, &images[i], {}});
  const std::vector<std::string> expected = Rows(MergeHistory(plain));
  ASSERT_EQ(expected.size(), 120u);
  // As kept while recording (extended download by download).
  EXPECT_EQ(Rows(archive->DeviceHistory(device).merged), expected);

  const char* spoilers[] = {
      "UPDATE merged_histories SET rows = x'00'",
      "UPDATE merged_histories SET rows = substr(rows, 1, length(rows) - 3)",
      "UPDATE merged_histories SET merge_version = merge_version + 1, rows = x''",
      "UPDATE merged_histories SET downloads = '1', rows = x''",
      "DELETE FROM merged_histories",
  };
  for (const char* spoiler : spoilers) {
    SCOPED_TRACE(spoiler);
    Execute(ArchivePath(), spoiler);
    EXPECT_EQ(Rows(archive->DeviceHistory(device).merged), expected);
    EXPECT_EQ(archive->Device(device).distinctRecords, 120u);
    // The next change keeps it right again.
    archive->Label(device, "", "");
  }
}

// A stored merged history is derived data checked before it is shown: damage to its rows
// or to what its summary reads is noticed, the history shown is the one its downloads
// give, and `history check` reports the device and stores the right copy again.
TEST_F(ArchiveTest, ADamagedStoredHistoryIsNotShownAndCheckRebuildsIt) {
  FakeRing ring(100);
  ring.Write(150);
  std::int64_t device = 0;
  std::vector<std::string> expected;
  std::vector<std::array<std::uint8_t, kRecordSize>> expectedRecords;
  {
    auto archive = OpenSqliteArchive(ArchivePath());
    device = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), {}).device;
    ring.Write(20);
    archive->Record(ring.Snapshot(), Facts(2, ring.Snapshot()), {});
    expected = Rows(archive->DeviceHistory(device).merged);
    expectedRecords = RecordBytes(archive->DeviceHistory(device).merged);
  }
  ASSERT_EQ(expected.size(), 120u);
  const std::string found =
      "merged history of device " + Query(ArchivePath(), ("SELECT uuid FROM devices WHERE id = " + std::to_string(device)).c_str()) +
      ": the stored copy does not match its downloads";
  // Eight bytes of the first row's record (its bytes 13..20: its date and time), so that
  // a record shown from the damaged copy would carry a date such as 2067-91-95.
  const std::string flipEight =
      "UPDATE merged_histories SET rows = substr(rows, 1, 39) || x'5B5F435B5F435B5F' || substr(rows, 48)";
  const std::string damages[] = {
      flipEight,
      "UPDATE merged_histories SET distinct_records = 7",
      "UPDATE merged_histories SET last_event = 0",
      "UPDATE merged_histories SET rows_checksum = substr(checksum, 1, 16)",
  };
  const char* whole =
      "SELECT hex(rows) || '|' || distinct_records || '|' || last_event || '|' || rows_checksum || '|' || checksum "
      "FROM merged_histories";
  const std::string kept = Query(ArchivePath(), whole);
  for (const std::string& damage : damages) {
    SCOPED_TRACE(damage);
    Execute(ArchivePath(), damage.c_str());
    ASSERT_NE(Query(ArchivePath(), whole), kept) << "no damage made";
    auto archive = OpenSqliteArchive(ArchivePath());
    EXPECT_EQ(Rows(archive->DeviceHistory(device).merged), expected);
    EXPECT_EQ(RecordBytes(archive->DeviceHistory(device).merged), expectedRecords);
    const DeviceSummary summary = archive->Device(device);
    EXPECT_EQ(summary.distinctRecords, 120u);
    EXPECT_EQ(summary.lastEventTime, RecordTime(ring.RecordFor(169)));
    EXPECT_EQ(archive->Check(), std::vector<std::string>{found + "; rebuilt"});
    EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
    // The stored copy is the one its downloads give again, checksums and all.
    EXPECT_EQ(Query(ArchivePath(), whole), kept);
  }
}


// The recognition index is derived too: with its rows gone the device's next download
// would go under a new device. `history check` finds that, rebuilds it, and the next
// download is recognised again; rows of a device that is no class of its own go.
TEST_F(ArchiveTest, CheckRebuildsTheRecognitionIndex) {
  FakeRing ring(100);
  ring.Write(150);
  std::int64_t device = 0;
  {
    auto archive = OpenSqliteArchive(ArchivePath());
    device = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), {}).device;
  }
  Execute(ArchivePath(), "DELETE FROM device_records");
  Execute(ArchivePath(), "INSERT INTO devices(id, uuid, created_utc) VALUES(7, 'joined-away', 5)");
  Execute(ArchivePath(), "INSERT INTO device_classes VALUES(7, 1)");
  // Joined by a person's decision, so that the class row is what the facts say.
  Execute(ArchivePath(),
          "INSERT INTO device_decisions(uuid, a, b, same, who, decided_utc) "
          "VALUES('5b000000-0000-4000-8000-000000000007', 7, 1, 1, 'kowalski', 6)");
  Execute(ArchivePath(), "INSERT INTO device_records(level, hash, device) VALUES(0, 12345, 7)");
  auto archive = OpenSqliteArchive(ArchivePath());
  const std::string found = "recognition index of device ";
  const std::string uuid = archive->Device(device).uuid;
  EXPECT_EQ(archive->Check(),
            (std::vector<std::string>{found + uuid + ": does not match its downloads; rebuilt",
                                      found + "joined-away: rows of a device that is no device of its own; rebuilt"}));
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM device_records WHERE device = 7"), "0");
  ring.Write(10);
  const RecordedDownload next = archive->Record(ring.Snapshot(), Facts(2, ring.Snapshot()), {});
  EXPECT_FALSE(next.newDevice);
  EXPECT_EQ(next.device, device);
}

// An archive of the landed schema, written as its rows: two visits of a quiet device
// sharing one image, a later visit, a synced and an unsynced label, and a stored
// merged history that is stale. Opened by this program it gains the checksums, shows
// every visit, and keeps nothing derived that it did not derive again.
TEST_F(ArchiveTest, AnArchiveOfTheLandedSchemaIsMigratedWithItsVisitsAndChecksums) {
  FakeRing ring(100, 3);
  ring.Write(120);
  const LogImage quiet = ring.Snapshot();
  ring.Write(10);
  const LogImage later = ring.Snapshot();
  const std::string device = "00000000-0000-4000-8000-000000000001";
  {
    test_support::LandedSchemaArchive old(ArchivePath());
    const std::string a = old.AddImage(quiet);
    const std::string b = old.AddImage(later);
    using Row = test_support::LandedSchemaArchive;
    old.Exec("INSERT INTO devices VALUES(1, '" + device + "', 900);"
             "INSERT INTO device_classes VALUES(1, 1);"
             "INSERT INTO downloads VALUES " +
             Row::DownloadRow(1, "00000000-0000-4000-8000-000000000011", a, 1000, quiet) + ", " +
             Row::DownloadRow(2, "00000000-0000-4000-8000-000000000012", a, 2000, quiet) + ", " +
             Row::DownloadRow(3, "00000000-0000-4000-8000-000000000013", b, 3000, later) +
             ";"
             "INSERT INTO assignments VALUES(1, 1, 1000, 0), (2, 1, 2000, 0), (3, 1, 3000, 0);"
             "INSERT INTO labels(id, device, name, site, assigned_utc, uuid, server_seq) VALUES"
             " (1, 1, 'Stacja Kalisz', 'Kalisz', 950, '00000000-0000-4000-8000-000000000021', 4),"
             " (2, 1, 'Stacja Kalisz 2', 'Kalisz', 990, '00000000-0000-4000-8000-000000000022', NULL);"
             // Kept by an older program and stale: it must not be believed.
             "INSERT INTO merged_histories VALUES(1, 1, '1,2,3', 999, NULL, NULL, x'00');");
  }
  ASSERT_EQ(Query(ArchivePath(), "PRAGMA user_version"), "3");

  auto archive = OpenSqliteArchive(ArchivePath());
  EXPECT_EQ(Query(ArchivePath(), "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM merged_histories WHERE length(rows_checksum) = 16 AND "
                                 "length(checksum) = 64"),
            "1");
  const auto id = archive->FindDevice("Stacja Kalisz 2");
  ASSERT_TRUE(id.device.has_value());
  const DeviceSummary summary = archive->Device(*id);
  EXPECT_EQ(summary.uuid, device);
  EXPECT_EQ(summary.downloads, 3u);
  EXPECT_EQ(summary.distinctRecords, 110u);
  EXPECT_EQ(summary.lastDownloadUtc, std::optional<std::int64_t>(3000));
  EXPECT_EQ(summary.site, "Kalisz");
  const auto downloads = archive->Downloads(*id);
  ASSERT_EQ(downloads.size(), 3u);
  EXPECT_EQ(downloads[0].sha256, downloads[1].sha256);
  const Archive::History history = archive->DeviceHistory(*id);
  EXPECT_EQ(history.merged.distinctRecords, 110u);
  EXPECT_EQ(history.merged.gaps, 0u);
  EXPECT_EQ(history.merged.conflicts, 0u);
  EXPECT_TRUE(archive->StaleDevices(2500).empty());
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  // The device goes on being recognised from what the migration derived.
  ring.Write(5);
  const RecordedDownload next = archive->Record(ring.Snapshot(), Facts(4000, ring.Snapshot()), {});
  EXPECT_EQ(next.device, *id);
  EXPECT_FALSE(next.newDevice);
}

#ifndef _WIN32
TEST(DefaultArchivePath, FollowsTheDataFolder) {
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/data/x", "/home/t", "/data/x/zev2log/archive.sqlite"},
      {nullptr, "/home/t", "/home/t/.local/share/zev2log/archive.sqlite"},
      {"", "/home/t", "/home/t/.local/share/zev2log/archive.sqlite"},
      {"relative/dir", "/home/t", "/home/t/.local/share/zev2log/archive.sqlite"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    const auto path = DefaultArchivePath();
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.expected)
        << (c.xdg ? c.xdg : "(unset)");
  }
  for (const Saved& s : saved) s.value ? setenv(s.name.c_str(), s.value->c_str(), 1) : unsetenv(s.name.c_str());
}
#endif

}  // namespace
}  // namespace zev::store
