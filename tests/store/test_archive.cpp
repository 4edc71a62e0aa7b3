// The SQLite archive in a scratch folder: round trips, filing downloads under devices,
// labels, forgetting, migrations, and what happens when the file or another program
// gets in the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "files/log_file.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_sqlite_detail.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;

// A random (version 4) uuid in its lower-case text form. Spelled out rather than as a
// regular expression: the Windows build of the test framework has only a simple
// regular-expression syntax without character classes or counts.
bool IsRandomUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zev::test_support::ScratchFolder("zev-store"); }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }

  fs::path ArchivePath() const { return dir_ / "archive.sqlite"; }

  static DownloadFacts Facts(std::int64_t takenUtc, const LogImage& image) {
    DownloadFacts f;
    f.takenUtc = takenUtc;
    f.utcOffsetMinutes = 60;
    f.port = "/dev/ttyUSB0";
    f.programVersion = "2.0.0";
    f.tally = TallyRecords(image);
    return f;
  }

  fs::path dir_;
};

TEST_F(ArchiveTest, ImageComesBackByteForByte) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(4999);
  ring.Write(6100);
  LogImage image = ring.Snapshot();
  image.header.pageEcho = 0x12345678;
  image.header.pageBuffer[7] = 0xEE;
  image.header.reservedTail = {1, 2, 3, 4};
  image.memory[0].marker = 0x77;  // slot 0 is no record, but it is the file's bytes
  image.memory[4].filler2 = 0x99;
  const RecordedDownload rec = archive->Record(image, Facts(1000, image), {});
  EXPECT_FALSE(rec.alreadyKept);
  EXPECT_TRUE(rec.newDevice);
  EXPECT_EQ(EncodeLogFile(archive->Image(rec.download)), EncodeLogFile(image));
  const auto summary = archive->FindDownload(std::to_string(rec.download));
  ASSERT_TRUE(summary.has_value());
  const std::string bytes = EncodeLogFile(image);
  EXPECT_EQ(summary->sha256, Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(summary->facts.port, "/dev/ttyUSB0");
  EXPECT_EQ(summary->facts.utcOffsetMinutes, 60);
  EXPECT_EQ(summary->facts.tally.present, 4999u);
  EXPECT_TRUE(archive->HoldsAnyDownload());
  // By its uuid too: a random version-4 one.
  EXPECT_TRUE(IsRandomUuid(summary->uuid)) << summary->uuid;
  EXPECT_EQ(archive->FindDownload(summary->uuid)->id, rec.download);
}

// A damaged file is kept as it came, like any other, and its history stays in the memory.
TEST_F(ArchiveTest, DamagedHeadersAreKeptAsTheyCame) {
  auto archive = OpenSqliteArchive(ArchivePath());
  for (const std::uint32_t count : {0u, 5000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    FakeRing ring(4999, count % 97 + 3);
    ring.Write(5100);
    LogImage image = ring.Snapshot();
    image.header.recordCount = count;
    image.header.newestIndex = 0xFFFFFFFFu;
    const RecordedDownload rec = archive->Record(image, Facts(count, image), {});
    EXPECT_EQ(EncodeLogFile(archive->Image(rec.download)), EncodeLogFile(image));
    const Archive::History history = archive->DeviceHistory(rec.device);
    EXPECT_LE(history.merged.rows.size(), 4999u);
    EXPECT_EQ(archive->Device(rec.device).recordCount, count);
  }
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
}

TEST_F(ArchiveTest, TheSameImageTwiceIsOneDownload) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(100);
  ring.Write(120);
  const LogImage image = ring.Snapshot();
  const RecordedDownload first = archive->Record(image, Facts(1000, image), {});
  DownloadFacts imported = Facts(2000, image);
  imported.ending = DownloadEnding::Imported;
  imported.sourceFile = "other-name.zev";
  const RecordedDownload again = archive->Record(image, imported, {});
  EXPECT_TRUE(again.alreadyKept);
  EXPECT_EQ(again.download, first.download);
  EXPECT_EQ(again.device, first.device);
  EXPECT_EQ(archive->Downloads(first.device).size(), 1u);
  EXPECT_EQ(archive->Devices().size(), 1u);
}

TEST_F(ArchiveTest, DownloadsOfOneRingAreRecognisedAndMerged) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ours(200, 1), theirs(200, 2);
  ours.Write(300);
  theirs.Write(300);
  const LogImage a = ours.Snapshot();
  const RecordedDownload ra = archive->Record(a, Facts(1000, a), {});
  const LogImage other = theirs.Snapshot();
  const RecordedDownload rOther = archive->Record(other, Facts(1500, other), {});
  EXPECT_TRUE(rOther.newDevice);
  EXPECT_NE(rOther.device, ra.device);
  ours.Write(40);
  const LogImage b = ours.Snapshot();
  const RecordedDownload rb = archive->Record(b, Facts(2000, b), {});
  EXPECT_FALSE(rb.newDevice);
  EXPECT_EQ(rb.device, ra.device);
  EXPECT_EQ(rb.commonRecords, 160u);
  EXPECT_EQ(rb.commonWithTakenUtc, std::optional<std::int64_t>(1000));
  EXPECT_EQ(rb.matchedDevices, std::vector<std::int64_t>{ra.device});

  const Archive::History history = archive->DeviceHistory(ra.device);
  ASSERT_EQ(history.downloads.size(), 2u);
  EXPECT_EQ(history.merged.distinctRecords, 240u);
  EXPECT_EQ(history.merged.gaps, 0u);
  const DeviceSummary summary = archive->Device(ra.device);
  EXPECT_EQ(summary.downloads, 2u);
  EXPECT_EQ(summary.distinctRecords, 240u);
  EXPECT_EQ(summary.lastDownloadUtc, std::optional<std::int64_t>(2000));
  EXPECT_EQ(summary.recordCount, 200u);
  EXPECT_EQ(summary.versionBytes, "ZEV2 v1.07");
  EXPECT_EQ(summary.firstEventTime, RecordTime(ours.RecordFor(100)));
  EXPECT_EQ(summary.lastEventTime, RecordTime(ours.RecordFor(339)));
}

TEST_F(ArchiveTest, LabelsAreDatedAndNamesUnique) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing one(100, 1), two(100, 2);
  one.Write(50);
  two.Write(50);
  DeviceChoice named;
  named.kind = DeviceChoice::Kind::New;
  named.name = "Stacja Poznań 3";
  named.site = "Poznań";
  const RecordedDownload r1 = archive->Record(one.Snapshot(), Facts(1, one.Snapshot()), named);
  EXPECT_TRUE(r1.newDevice);
  EXPECT_EQ(archive->Device(r1.device).name, "Stacja Poznań 3");
  EXPECT_EQ(archive->FindDevice("Stacja Poznań 3"), std::optional<std::int64_t>(r1.device));
  EXPECT_EQ(archive->FindDevice(std::to_string(r1.device)), std::optional<std::int64_t>(r1.device));
  EXPECT_EQ(archive->FindDevice("stacja poznań 3"), std::nullopt);  // exact names only

  // The name is taken: neither a new device nor a label may carry it.
  try {
    archive->Record(two.Snapshot(), Facts(2, two.Snapshot()), named);
    ADD_FAILURE() << "a second device got a name already taken";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NameTaken);
  }
  EXPECT_EQ(archive->Devices().size(), 1u);  // the refused download left nothing behind
  const RecordedDownload r2 = archive->Record(two.Snapshot(), Facts(2, two.Snapshot()), {});
  EXPECT_EQ(archive->Device(r2.device).name, "");
  EXPECT_EQ(Dictionary().Show(DeviceDisplayName(archive->Device(r2.device))),
            "Urządzenie bez nazwy " + std::to_string(r2.device));
  try {
    archive->Label(r2.device, "Stacja Poznań 3", "");
    ADD_FAILURE() << "a label took a name already taken";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NameTaken);
  }
  // Renaming frees the old name; the device keeps every label it had.
  archive->Label(r1.device, "Stacja Poznań 4", "Poznań, Dworcowa");
  archive->Label(r2.device, "Stacja Poznań 3", "Gniezno");
  EXPECT_EQ(archive->FindDevice("Stacja Poznań 3"), std::optional<std::int64_t>(r2.device));
  EXPECT_EQ(archive->Device(r1.device).site, "Poznań, Dworcowa");
  // The same device may take its own name again.
  EXPECT_NO_THROW(archive->Label(r2.device, "Stacja Poznań 3", "Gniezno, nowa"));
}

TEST_F(ArchiveTest, ErrorsForIdsThatAreNotThere) {
  auto archive = OpenSqliteArchive(ArchivePath());
  const auto kindOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const ArchiveError& e) {
      return e.kind();
    }
    return ArchiveError::Kind::Other;
  };
  EXPECT_EQ(kindOf([&] { archive->Image(42); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf([&] { archive->Device(42); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf([&] { archive->Label(42, "x", "y"); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf([&] { archive->Forget(42); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf([&] { archive->DeviceHistory(42); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(archive->FindDevice("42"), std::nullopt);
  EXPECT_EQ(archive->FindDownload("42"), std::nullopt);
  EXPECT_FALSE(archive->HoldsAnyDownload());
}

// Reads one value straight from the file, as another program would see it.
std::string Query(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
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

void Execute(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// The rows that matter of a merged history, comparable.
std::vector<std::string> Rows(const MergedHistory& merged) {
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

TEST_F(ArchiveTest, ANewFileGetsTheWholeSchemaInWalMode) {
  { OpenSqliteArchive(dir_ / "new" / "folder" / "archive.sqlite"); }
  const fs::path path = dir_ / "new" / "folder" / "archive.sqlite";
  EXPECT_EQ(Query(path, "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
  EXPECT_EQ(Query(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Query(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "assignments|continuations|device_classes|device_records|devices|downloads|fleet_records|fleet_state|images|"
            "labels|"
            "merged_histories|same_devices|tombstones");
  // Opening again changes nothing.
  { OpenSqliteArchive(path); }
  EXPECT_EQ(Query(path, "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
}

TEST_F(ArchiveTest, AnArchiveOfTheFirstVersionIsMigratedWithItsHistories) {
  FakeRing ring(200, 1), other(200, 2);
  ring.Write(300);
  other.Write(250);
  std::int64_t device = 0;
  std::vector<std::string> rowsBefore;
  {
    auto first = sqlite_detail::OpenSqliteArchiveAtVersion(ArchivePath(), 1);
    device = first->Record(ring.Snapshot(), Facts(1000, ring.Snapshot()), {}).device;
    ring.Write(230);  // a wrap: a gap row; no record in common, so filed by hand
    DeviceChoice same;
    same.kind = DeviceChoice::Kind::Existing;
    same.device = device;
    first->Record(ring.Snapshot(), Facts(2000, ring.Snapshot()), same);
    first->Record(other.Snapshot(), Facts(1500, other.Snapshot()), {});
    first->Label(device, "Stacja 1", "Kalisz");
    rowsBefore = Rows(first->DeviceHistory(device).merged);
  }
  ASSERT_EQ(Query(ArchivePath(), "PRAGMA user_version"), "1");
  ASSERT_EQ(Query(ArchivePath(), "SELECT count(*) FROM sqlite_master WHERE name = 'merged_histories'"), "0");

  auto archive = OpenSqliteArchive(ArchivePath());
  EXPECT_EQ(Query(ArchivePath(), "PRAGMA user_version"), std::to_string(sqlite_detail::LatestSchemaVersion()));
  // Every device's history was kept during the migration.
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM merged_histories"), "2");
  const Archive::History history = archive->DeviceHistory(device);
  EXPECT_EQ(Rows(history.merged), rowsBefore);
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

TEST_F(ArchiveTest, AnArchiveOfANewerProgramIsLeftAlone) {
  { OpenSqliteArchive(ArchivePath()); }
  Execute(ArchivePath(), "PRAGMA user_version = 99");
  try {
    OpenSqliteArchive(ArchivePath());
    ADD_FAILURE() << "opened a schema it does not know";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::Other);
    EXPECT_NE(std::string(e.what()).find("(99)"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Query(ArchivePath(), "PRAGMA user_version"), "99");
}

// The kept history is derived data: whatever happens to it, the history shown is the
// one the downloads give.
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
  for (std::size_t i = 0; i < images.size(); ++i) plain.push_back(HistoryDownload{0, 0, &images[i]});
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

TEST_F(ArchiveTest, ForgetLeavesATombstoneAndKeepsTheRest) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(100);
  ring.Write(150);
  const LogImage first = ring.Snapshot();
  const RecordedDownload r1 = archive->Record(first, Facts(1, first), {});
  ring.Write(30);
  const LogImage second = ring.Snapshot();
  const RecordedDownload r2 = archive->Record(second, Facts(2, second), {});
  ASSERT_EQ(archive->DeviceHistory(r1.device).merged.distinctRecords, 130u);
  const DownloadSummary gone = *archive->FindDownload(std::to_string(r1.download));

  archive->Forget(r1.download);
  EXPECT_EQ(Query(ArchivePath(), "SELECT download_uuid || ' ' || sha256 FROM tombstones"),
            gone.uuid + " " + gone.sha256);
  EXPECT_EQ(Query(ArchivePath(), "SELECT count(*) FROM images"), "1");
  EXPECT_EQ(archive->FindDownload(std::to_string(r1.download)), std::nullopt);
  EXPECT_EQ(archive->FindDownload(gone.uuid), std::nullopt);
  try {
    archive->Image(r1.download);
    ADD_FAILURE() << "a forgotten image came back";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NotFound);
  }
  const Archive::History history = archive->DeviceHistory(r1.device);
  ASSERT_EQ(history.downloads.size(), 1u);
  EXPECT_EQ(history.downloads[0].id, r2.download);
  EXPECT_EQ(history.merged.distinctRecords, 100u);
  EXPECT_EQ(archive->Device(r1.device).distinctRecords, 100u);
  EXPECT_EQ(EncodeLogFile(archive->Image(r2.download)), EncodeLogFile(second));
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});

  // Recording the forgotten image again on purpose keeps it as a new download.
  const RecordedDownload again = archive->Record(first, Facts(1, first), {});
  EXPECT_FALSE(again.alreadyKept);
  EXPECT_NE(again.download, r1.download);
  EXPECT_EQ(again.device, r1.device);
}

TEST_F(ArchiveTest, SeveralMatchingDevicesAreAllReported) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(200);
  ring.Write(250);
  DeviceChoice fresh;
  fresh.kind = DeviceChoice::Kind::New;
  const RecordedDownload a = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), fresh);
  ring.Write(50);
  // The technician took the same device for a new one.
  const RecordedDownload b = archive->Record(ring.Snapshot(), Facts(2, ring.Snapshot()), fresh);
  ASSERT_NE(a.device, b.device);
  ring.Write(10);
  const LogImage third = ring.Snapshot();
  const auto matches = archive->MatchDevices(third);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].first, b.device);  // more records in common
  EXPECT_EQ(matches[0].second.commonRecords, 190u);
  EXPECT_EQ(matches[1].first, a.device);
  EXPECT_EQ(matches[1].second.commonRecords, 140u);
  const RecordedDownload c = archive->Record(third, Facts(3, third), {});
  EXPECT_EQ(c.device, b.device);
  EXPECT_FALSE(c.newDevice);
  EXPECT_EQ(c.matchedDevices, (std::vector<std::int64_t>{b.device, a.device}));
  EXPECT_EQ(c.commonWithTakenUtc, std::optional<std::int64_t>(2));
}

TEST_F(ArchiveTest, AChosenDeviceTheRecordsContradictIsFlagged) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(100);
  ring.Write(150);
  const std::int64_t device = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), {}).device;
  ring.Write(5);
  LogImage changed = ring.Snapshot();
  changed.memory[70].alarm = 42;  // an old record that now reads otherwise
  EXPECT_TRUE(archive->MatchDevices(changed).empty());

  DeviceChoice chosen;
  chosen.kind = DeviceChoice::Kind::Existing;
  chosen.device = device;
  const RecordedDownload rec = archive->Record(changed, Facts(2, changed), chosen);
  EXPECT_EQ(rec.device, device);
  EXPECT_TRUE(rec.flagged);
  EXPECT_TRUE(archive->FindDownload(std::to_string(rec.download))->flagged);
  const Archive::History history = archive->DeviceHistory(device);
  EXPECT_EQ(history.merged.conflicts, 1u);

  // A download that agrees with the device's other downloads is filed unflagged: the
  // flagged one does not count against it.
  ring.Write(5);
  const RecordedDownload fine = archive->Record(ring.Snapshot(), Facts(3, ring.Snapshot()), chosen);
  EXPECT_FALSE(fine.flagged);
  chosen.device = 999;
  try {
    archive->Record(ring.SnapshotWithout(1, 1), Facts(4, ring.Snapshot()), chosen);
    ADD_FAILURE() << "filed under a device that is not there";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NotFound);
  }
}

TEST_F(ArchiveTest, CandidatesAreTheLastDownloadsOfDevicesOfTheSameShape) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing one(200, 1), two(200, 2), otherFirmware(200, 3, "ZEV2 v2.00");
  one.Write(300);
  two.Write(300);
  otherFirmware.Write(300);
  const std::int64_t d1 = archive->Record(one.Snapshot(), Facts(1, one.Snapshot()), {}).device;
  one.Write(10);
  archive->Record(one.Snapshot(), Facts(5, one.Snapshot()), {});
  const std::int64_t d2 = archive->Record(two.Snapshot(), Facts(2, two.Snapshot()), {}).device;
  archive->Record(otherFirmware.Snapshot(), Facts(3, otherFirmware.Snapshot()), {});

  const auto candidates = archive->Candidates(ShapeOf(one.Snapshot().header));
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].device, d1);
  EXPECT_EQ(candidates[0].image, one.Snapshot());
  EXPECT_EQ(candidates[1].device, d2);
  EXPECT_EQ(candidates[1].image, two.Snapshot());
  RingShape shape = ShapeOf(one.Snapshot().header);
  shape.recordCount = 201;
  EXPECT_TRUE(archive->Candidates(shape).empty());
}

TEST_F(ArchiveTest, ContinuationsAreDatedFacts) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing before(100, 1), after(100, 2, "ZEV2 v1.08");
  before.Write(60);
  after.Write(10);
  const std::int64_t old = archive->Record(before.Snapshot(), Facts(1, before.Snapshot()), {}).device;
  const std::int64_t updated = archive->Record(after.Snapshot(), Facts(2, after.Snapshot()), {}).device;
  ASSERT_NE(old, updated);
  EXPECT_EQ(archive->Device(updated).continues, std::nullopt);
  archive->Continues(updated, old);
  EXPECT_EQ(archive->Device(updated).continues, std::optional<std::int64_t>(old));
  EXPECT_EQ(archive->Device(old).continues, std::nullopt);
  try {
    archive->Continues(old, old);
    ADD_FAILURE() << "a device continued itself";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::Other);
  }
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
