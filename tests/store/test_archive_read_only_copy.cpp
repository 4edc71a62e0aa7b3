// An archive of an older schema that this user may not write (read-only media, another
// user's folder): it is read from a private migrated copy, shows what the same archive
// shows once migrated in place, refuses changes, never writes beside itself, and leaves
// no copy behind, also when the copy cannot be migrated.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "landed_schema_fixture.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/history.h"

namespace zev::store {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using test_support::FakeRing;

// Everything a technician is shown of an archive, as text: the devices as the history
// list shows them, each one's downloads and merged history row by row, and the fleet's
// answers.
std::string ShownOf(Archive& archive) {
  std::string out;
  for (const DeviceSummary& d : archive.Devices()) {
    out += "device " + d.uuid + " " + d.name + "/" + d.site + " downloads=" + std::to_string(d.downloads) +
           " records=" + std::to_string(d.distinctRecords) +
           " last=" + std::to_string(d.lastDownloadUtc.value_or(-1)) +
           " events=" + std::to_string(d.firstEventTime.value_or(-1)) + ".." +
           std::to_string(d.lastEventTime.value_or(-1)) + "\n";
    for (const DownloadSummary& s : archive.Downloads(d.id)) {
      out += " download " + s.uuid + " " + std::to_string(s.facts.takenUtc) + (s.heldAside ? " aside" : "") + "\n";
    }
    const Archive::History history = archive.DeviceHistory(d.id);
    // Row by row, by a digest of the rows, so that a difference stays readable.
    std::string rows;
    for (const HistoryRow& row : history.merged.rows) {
      rows += std::to_string(static_cast<int>(row.kind)) + "/" + std::to_string(row.number) + "/" +
              std::to_string(row.record.recordIndex) + "/" + std::to_string(row.download) + "/" +
              std::to_string(RecordTime(row.record).value_or(-1)) +
              (row.lostAtLeast ? "/" + std::to_string(*row.lostAtLeast) : "") + "\n";
    }
    out += " history rows=" + std::to_string(history.merged.rows.size()) +
           " gaps=" + std::to_string(history.merged.gaps) + " conflicts=" + std::to_string(history.merged.conflicts) +
           " " + Sha256Hex(reinterpret_cast<const std::uint8_t*>(rows.data()), rows.size()).substr(0, 16) + "\n";
  }
  for (const FleetDeviceRow& r : archive.FleetDevices({})) {
    out += "fleet " + r.uuid + " " + r.name + " downloads=" + std::to_string(r.downloads) +
           " records=" + std::to_string(r.records) + " alarms=" + std::to_string(r.alarms) + "\n";
  }
  for (const StaleDeviceRow& r : archive.StaleDevices(2'000'000'000)) {
    out += "stale " + r.uuid + " " + std::to_string(r.lastDownloadUtc.value_or(-1)) + "\n";
  }
  return out;
}

// The files in `folder` this process holds open, each "unlinked" once it has lost its
// name: where SQLite keeps the private copy while the archive is open.
std::string OpenFilesIn(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (ec || !target.starts_with(folder.string() + "/")) continue;
    found.push_back(target.ends_with(" (deleted)") ? "unlinked" : "named");
  }
  std::sort(found.begin(), found.end());
  std::string out;
  for (const std::string& f : found) out += (out.empty() ? "" : ",") + f;
  return "[" + out + "]";
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return "[" + out + "]";
}

class ReadOnlyCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zev::test_support::ScratchFolder("zev-store-ro-copy");
    fs::create_directory(Folder());
    // Where the child's SQLite makes its temporary files: open to the unprivileged user.
    fs::create_directory(Temporary());
    fs::permissions(Temporary(), fs::perms::all);
  }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }

  fs::path Folder() const { return dir_ / "old"; }
  fs::path ArchivePath() const { return Folder() / "archive.sqlite"; }
  fs::path Temporary() const { return dir_ / "tmp"; }

  // An archive of the landed schema, written as its rows: a device read sixteen times
  // (larger than SQLite's page cache, so that its copy goes to a file), a second device,
  // a synced and an unsynced label.
  void MakeLandedArchive(const fs::path& path) {
    FakeRing ring(300, 7), other(300, 8);
    test_support::LandedSchemaArchive old(path);
    using Row = test_support::LandedSchemaArchive;
    std::string downloads, assignments;
    for (int i = 1; i <= 16; ++i) {
      ring.Write(i == 1 ? 250 : 30);
      const std::string sha = old.AddImage(ring.Snapshot());
      const std::string n = std::to_string(i);
      downloads += (i == 1 ? "" : ", ") +
                   Row::DownloadRow(i, "00000000-0000-4000-8000-0000000001" + std::string(n.size() == 1 ? "0" : "") + n,
                                    sha, 1000 * i, ring.Snapshot());
      assignments += (i == 1 ? "" : ", ") + std::string("(") + n + ", 1, " + std::to_string(1000 * i) + ", 0)";
    }
    other.Write(120);
    const std::string otherSha = old.AddImage(other.Snapshot());
    old.Exec("INSERT INTO devices VALUES(1, '00000000-0000-4000-8000-000000000001', 900), "
             "(2, '00000000-0000-4000-8000-000000000002', 950);"
             "INSERT INTO device_classes VALUES(1, 1), (2, 2);"
             "INSERT INTO downloads VALUES " +
             downloads + ", " +
             Row::DownloadRow(17, "00000000-0000-4000-8000-000000000200", otherSha, 1500, other.Snapshot()) +
             ";"
             "INSERT INTO assignments VALUES " +
             assignments +
             ", (17, 2, 1500, 0);"
             "INSERT INTO labels(id, device, name, site, assigned_utc, uuid, server_seq) VALUES"
             " (1, 1, 'Stacja Kalisz', 'Kalisz', 950, '00000000-0000-4000-8000-000000000021', 4),"
             " (2, 1, 'Stacja Kalisz 2', 'Kalisz', 990, '00000000-0000-4000-8000-000000000022', NULL),"
             " (3, 2, 'Stacja Konin', 'Konin', 960, '00000000-0000-4000-8000-000000000023', NULL);");
  }

  // The archive's folder and file as this user may only read them.
  void MakeReadOnly() {
    fs::permissions(ArchivePath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  }

  // In the child: the archive at `path` opened, shown and asked for two changes, with the
  // files it holds open in the temporary folder while open and after it is closed.
  std::string UseInChild(const fs::path& path) const {
    sqlite3_temp_directory = sqlite3_mprintf("%s", Temporary().c_str());
    std::string out;
    try {
      auto archive = OpenSqliteArchive(path);
      out += ShownOf(*archive);
      out += "open: " + OpenFilesIn(Temporary()) + " " + Joined(zev::test_support::Listing(Temporary())) + "\n";
      FakeRing ring(300, 9);
      ring.Write(50);
      DownloadFacts facts;
      facts.takenUtc = 5000;
      for (const auto& [what, change] : std::vector<std::pair<std::string, std::function<void()>>>{
               {"record", [&] { archive->Record(ring.Snapshot(), facts, {}); }},
               {"label", [&] { archive->Label(1, "Stacja", "Koło"); }}}) {
        try {
          change();
          out += what + ": done\n";
        } catch (const ArchiveError& e) {
          out += what + ": " + (e.kind() == ArchiveError::Kind::ReadOnly ? "ReadOnly " : "other ") + e.what() + "\n";
        }
      }
    } catch (const ArchiveError& e) {
      out += std::string("threw ") + (e.kind() == ArchiveError::Kind::Damaged ? "Damaged " : "other ") + e.what() +
             "\n";
    }
    out += "closed: " + OpenFilesIn(Temporary()) + " " + Joined(zev::test_support::Listing(Temporary()));
    return out;
  }

  fs::path dir_;
};

// Opened read-only (a folder this user may not write, or read-only media, where SQLite
// cannot even make the shared memory), the old archive shows exactly what it shows once
// migrated in place; the copy it is read from is a file in the user's temporary folder
// that has no name while open and is gone once closed; the archive's bytes and its
// folder stay as they were. An archive of the current schema is read as it is: no copy.
TEST_F(ReadOnlyCopyTest, AnOldArchiveThatCannotBeWrittenIsReadFromAMigratedPrivateCopy) {
  MakeLandedArchive(ArchivePath());
  const fs::path migrated = dir_ / "migrated" / "archive.sqlite";
  fs::create_directory(migrated.parent_path());
  fs::copy_file(ArchivePath(), migrated);
  std::string shownMigrated;
  {
    auto archive = OpenSqliteArchive(migrated);
    shownMigrated = ShownOf(*archive);
  }
  ASSERT_NE(shownMigrated.find("device 00000000-0000-4000-8000-000000000001 Stacja Kalisz 2/Kalisz downloads=16"),
            std::string::npos)
      << shownMigrated;
  ASSERT_NE(shownMigrated.find("fleet 00000000-0000-4000-8000-000000000002 Stacja Konin downloads=1 records=120"),
            std::string::npos)
      << shownMigrated;
  // The current schema, closed cleanly, beside the old one: read directly.
  const fs::path current = Folder() / "current.sqlite";
  fs::copy_file(migrated, current);
  fs::permissions(current, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  MakeReadOnly();
  const std::string before = zev::test_support::ReadBytes(ArchivePath());
  const std::vector<std::string> listing = zev::test_support::Listing(Folder());

  const auto refusals = [](const fs::path& at) {
    const std::string refused = "ReadOnly Archiwum jest tylko do odczytu: " + at.string() + "\n";
    return "record: " + refused + "label: " + refused;
  };
  struct Case {
    const char* what;
    bool onMedia;
    std::string file;
    std::string whileOpen;  // what the child holds open in the temporary folder
  };
  const Case cases[] = {
      {"old schema, folder read-only", false, "archive.sqlite", "[unlinked] []"},
      {"old schema, read-only media", true, "archive.sqlite", "[unlinked] []"},
      {"current schema, folder read-only", false, "current.sqlite", "[] []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path media = dir_ / "media";
    fs::create_directories(media);
    const fs::path at = (c.onMedia ? media / Folder().filename() : Folder()) / c.file;
    const auto use = [&] { return UseInChild(at); };
    const std::string got =
        c.onMedia ? zev::test_support::OnReadOnlyMedia(dir_, media, use) : zev::test_support::RunUnprivileged(use);
    if (got.starts_with("<skip")) {
      std::printf("%s: %s\n", c.what, got.c_str());
      continue;
    }
    EXPECT_EQ(got, shownMigrated + "open: " + c.whileOpen + "\n" + refusals(at) + "closed: [] []");
    EXPECT_EQ(zev::test_support::ReadBytes(ArchivePath()), before);
    EXPECT_EQ(zev::test_support::Listing(Folder()), listing);
  }
}

// A damaged page that the copy carries over makes its migration fail: the archive says
// it is damaged, and the copy is gone all the same.
TEST_F(ReadOnlyCopyTest, ACopyThatCannotBeMigratedIsGoneAfterTheFailure) {
  MakeLandedArchive(ArchivePath());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ArchivePath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                                     "WHERE name = 'downloads'",
                                 -1, &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    const std::int64_t root = sqlite3_column_int64(q, 0), pageSize = sqlite3_column_int64(q, 1);
    sqlite3_finalize(q);
    sqlite3_close(db);
    std::string bytes = zev::test_support::ReadBytes(ArchivePath());
    ASSERT_GT(static_cast<std::int64_t>(bytes.size()), root * pageSize);
    std::fill_n(bytes.begin() + (root - 1) * pageSize, pageSize, '\x5b');
    zev::test_support::WriteBytes(ArchivePath(), bytes);
  }
  MakeReadOnly();
  const std::string before = zev::test_support::ReadBytes(ArchivePath());
  const std::vector<std::string> listing = zev::test_support::Listing(Folder());
  EXPECT_EQ(zev::test_support::RunUnprivileged([&] { return UseInChild(ArchivePath()); }),
            "threw Damaged Archiwum jest uszkodzone: " + ArchivePath().string() + "\nclosed: [] []");
  EXPECT_EQ(zev::test_support::ReadBytes(ArchivePath()), before);
  EXPECT_EQ(zev::test_support::Listing(Folder()), listing);
}

#endif

}  // namespace
}  // namespace zev::store
