// The archive in one SQLite file: WAL, so that a reader never waits for a writer; a 5 s
// busy wait before a second writer gives up; one transaction per change (BEGIN
// IMMEDIATE, so that two writers never deadlock half-way); the schema version in
// PRAGMA user_version, raised one migration step at a time, each in its own transaction.
// Every value reaches SQL as a bound parameter; the statements themselves are constants.
#include <sqlite3.h>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>

#include "i18n/printable.h"
#include "store/archive.h"
#include "store/archive_common.h"
#include "store/archive_sqlite_detail.h"
#include "store/kept_history_encoding.h"
#include "store/sqlite_statement.h"
#include "store/fleet_answers.h"
#include "store/fact_checks.h"

namespace zev::store {
namespace {

using Kind = ArchiveError::Kind;

std::string Shown(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

using common::EndingFrom;
using common::EndingName;
using common::EventSpan;
using common::Guarded;
using common::NowUtc;
using common::ParseId;
using common::RangesFrom;
using common::RangesText;

}  // namespace

namespace {

using sqlite_detail::DecodeRows;
using sqlite_detail::DownloadsKey;
using sqlite_detail::EncodeRows;
using sqlite_detail::HistoryChecksum;
using sqlite_detail::OrderByKey;
using sqlite_detail::RecordHash;
using sqlite_detail::RowsChecksum;
using sqlite_detail::Statement;

// The schema, one step per version; a step never changes once released, a change is a
// new step. Step N brings the archive from version N-1 to N.
const std::vector<std::string_view>& MigrationSteps() {
  static const std::vector<std::string_view> steps = {
      // 1: the facts.
      R"sql(
CREATE TABLE images(
  sha256 TEXT PRIMARY KEY NOT NULL,
  bytes BLOB NOT NULL CHECK (length(bytes) = 160296)
);
CREATE TABLE devices(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  created_utc INTEGER NOT NULL
);
CREATE TABLE downloads(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL UNIQUE REFERENCES images(sha256),
  taken_utc INTEGER NOT NULL,
  utc_offset_min INTEGER NOT NULL,
  port TEXT NOT NULL,
  program_version TEXT NOT NULL,
  source_file TEXT NOT NULL,
  ending TEXT NOT NULL,
  tally_present INTEGER NOT NULL,
  tally_expected INTEGER NOT NULL,
  tally_beyond_memory INTEGER NOT NULL,
  tally_missing TEXT NOT NULL,
  version_bytes BLOB NOT NULL,
  record_count INTEGER NOT NULL,
  first_page INTEGER NOT NULL,
  newest_index INTEGER NOT NULL
);
CREATE INDEX downloads_shape ON downloads(version_bytes, record_count, first_page);
CREATE TABLE assignments(
  download INTEGER PRIMARY KEY REFERENCES downloads(id),
  device INTEGER NOT NULL REFERENCES devices(id),
  assigned_utc INTEGER NOT NULL,
  flagged INTEGER NOT NULL
);
CREATE INDEX assignments_device ON assignments(device);
CREATE TABLE labels(
  id INTEGER PRIMARY KEY,
  device INTEGER NOT NULL REFERENCES devices(id),
  name TEXT NOT NULL,
  site TEXT NOT NULL,
  assigned_utc INTEGER NOT NULL
);
CREATE INDEX labels_device ON labels(device, assigned_utc, id);
CREATE TABLE continuations(
  id INTEGER PRIMARY KEY,
  device INTEGER NOT NULL REFERENCES devices(id),
  earlier_device INTEGER NOT NULL REFERENCES devices(id),
  recorded_utc INTEGER NOT NULL
);
CREATE TABLE tombstones(
  id INTEGER PRIMARY KEY,
  download_uuid TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  forgotten_utc INTEGER NOT NULL
);
)sql",
      // 2: each device's merged history kept ready (derived data, rebuilt from the
      // downloads whenever they change or the merge rules do), so that opening a long
      // history reads one row instead of merging a hundred images.
      R"sql(
CREATE TABLE merged_histories(
  device INTEGER PRIMARY KEY REFERENCES devices(id),
  merge_version INTEGER NOT NULL,
  downloads TEXT NOT NULL,
  distinct_records INTEGER NOT NULL,
  first_event INTEGER,
  last_event INTEGER,
  rows BLOB NOT NULL
);
-- The records of each device's history that count for recognition, by a 63-bit hash of
-- their identity: finds the devices a new download may belong to without reading any
-- image; the rule itself then runs on the images of those few.
CREATE TABLE device_records(
  hash INTEGER NOT NULL,
  device INTEGER NOT NULL REFERENCES devices(id),
  PRIMARY KEY (hash, device)
) WITHOUT ROWID;
)sql",
      // 3: the facts travel between archives. One image may now stand behind several
      // downloads (two laptops' reads of a quiet device); labels and continuations get
      // uuids and labels the number a team's server gives them; "these two devices are
      // one" is a fact of its own. Runs with foreign keys off (the downloads table is
      // rebuilt without its unique image); the uuids of the rows kept so far are filled
      // in by the program, which also builds the derived tables.
      R"sql(
CREATE TABLE downloads_v3(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL REFERENCES images(sha256),
  taken_utc INTEGER NOT NULL,
  utc_offset_min INTEGER NOT NULL,
  port TEXT NOT NULL,
  program_version TEXT NOT NULL,
  source_file TEXT NOT NULL,
  ending TEXT NOT NULL,
  tally_present INTEGER NOT NULL,
  tally_expected INTEGER NOT NULL,
  tally_beyond_memory INTEGER NOT NULL,
  tally_missing TEXT NOT NULL,
  version_bytes BLOB NOT NULL,
  record_count INTEGER NOT NULL,
  first_page INTEGER NOT NULL,
  newest_index INTEGER NOT NULL
);
INSERT INTO downloads_v3 SELECT id, uuid, sha256, taken_utc, utc_offset_min, port, program_version, source_file,
  ending, tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, record_count,
  first_page, newest_index FROM downloads;
DROP TABLE downloads;
ALTER TABLE downloads_v3 RENAME TO downloads;
CREATE INDEX downloads_shape ON downloads(version_bytes, record_count, first_page);
CREATE INDEX downloads_sha256 ON downloads(sha256);
ALTER TABLE labels ADD COLUMN uuid TEXT;
ALTER TABLE labels ADD COLUMN server_seq INTEGER;
ALTER TABLE continuations ADD COLUMN uuid TEXT;
DELETE FROM tombstones WHERE id NOT IN (SELECT min(id) FROM tombstones GROUP BY download_uuid);
CREATE UNIQUE INDEX tombstones_download ON tombstones(download_uuid);
CREATE TABLE same_devices(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  a INTEGER NOT NULL REFERENCES devices(id),
  b INTEGER NOT NULL REFERENCES devices(id),
  recorded_utc INTEGER NOT NULL
);
-- Derived: each device's class of devices joined by same_devices, named by its lowest id.
CREATE TABLE device_classes(
  device INTEGER PRIMARY KEY REFERENCES devices(id),
  class INTEGER NOT NULL
);
CREATE INDEX device_classes_class ON device_classes(class);
INSERT INTO device_classes SELECT id, id FROM devices;
-- Derived: every record of each class's merged history with the fields the fleet
-- questions ask about, so that they are answered in SQL without reading an image. Kept
-- up to date when a fleet question is asked (fleet_state: which downloads, how many
-- merged rows it holds), not on every recording, which a technician waits for.
CREATE TABLE fleet_records(
  device INTEGER NOT NULL,
  number INTEGER NOT NULL,
  record_time INTEGER,
  status INTEGER NOT NULL,
  supply5 INTEGER NOT NULL,
  supply12 INTEGER NOT NULL,
  supplyd12 INTEGER NOT NULL,
  bytes BLOB NOT NULL
);
CREATE INDEX fleet_records_device ON fleet_records(device, status, record_time);
CREATE INDEX fleet_records_status ON fleet_records(status, record_time);
CREATE TABLE fleet_state(
  device INTEGER PRIMARY KEY,
  downloads TEXT NOT NULL,
  rows INTEGER NOT NULL,
  records INTEGER NOT NULL
);
)sql",
      // 4: derived data carries a checksum kept with it, so that a damaged stored copy
      // is noticed before it is shown (and merged afresh instead): one of the rows, and
      // a SHA-256 over what the history's summary reads without the rows (and the rows'
      // checksum). The program fills both in for every history kept so far.
      R"sql(
ALTER TABLE merged_histories ADD COLUMN rows_checksum TEXT;
ALTER TABLE merged_histories ADD COLUMN checksum TEXT;
)sql",
      // 5: carried records: a
      // second visit that read only what was new says which download the records it
      // did not read came from (its uuid) and which record numbers they are ("1-1233,
      // 1275-4999"); both empty for a download that read the whole ring.
      R"sql(
ALTER TABLE downloads ADD COLUMN carried_from TEXT NOT NULL DEFAULT '';
ALTER TABLE downloads ADD COLUMN carried_ranges TEXT NOT NULL DEFAULT '';
)sql",
      // 6: facts that arrived from another archive or a folder and were not believed (a
      // uuid held here with other content, an image that is not its SHA-256, a tombstone
      // naming another image, a label that is no text), kept aside for a person to see.
      R"sql(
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
)sql",
      // 7: which devices are one is derived, not kept as a fact: from the downloads (the
      // recognition rule, judged again whenever a device's downloads change) and a
      // person's decisions. same_devices stays as history and decides nothing. The
      // program fills the derived tables.
      R"sql(
CREATE TABLE device_decisions(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  a INTEGER NOT NULL REFERENCES devices(id),
  b INTEGER NOT NULL REFERENCES devices(id),
  same INTEGER NOT NULL,
  who TEXT NOT NULL,
  decided_utc INTEGER NOT NULL
);
-- Derived: the pairs of devices (a < b) the recognition rule finds to be one, kept so
-- that a change to one device judges again only that device's pairs.
CREATE TABLE device_matches(
  a INTEGER NOT NULL REFERENCES devices(id),
  b INTEGER NOT NULL REFERENCES devices(id),
  PRIMARY KEY (a, b)
) WITHOUT ROWID;
CREATE INDEX device_matches_b ON device_matches(b);
-- Who recorded that a device continues another, who filed a download by hand (before:
-- not known; a download the rule filed has no one).
ALTER TABLE continuations ADD COLUMN who TEXT NOT NULL DEFAULT '';
ALTER TABLE assignments ADD COLUMN who TEXT NOT NULL DEFAULT '';
)sql",
      // 8: a person's decision that a download belongs to a device (one held aside as
      // misfiled then takes part in that device's merged history). Named by uuids, not
      // ids: a decision may arrive before the download it names.
      R"sql(
CREATE TABLE download_confirmations(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  download TEXT NOT NULL,
  device TEXT NOT NULL,
  who TEXT NOT NULL,
  decided_utc INTEGER NOT NULL
);
CREATE INDEX download_confirmations_download ON download_confirmations(download);
)sql",
  };
  return steps;
}

// The schema version from which the kept merged histories carry their checksums.
constexpr int kChecksummedHistories = 4;

// The merge rules' own version: a program that merges differently rebuilds every kept
// history instead of showing one merged by other rules.
constexpr std::int64_t kMergeVersion = 2;

// The migration step from which which devices are one is derived (decisions, matches).
constexpr int kDerivedClassesStep = 7;


class SqliteArchive final : public Archive, private common::FilingFacts {
 public:
  explicit SqliteArchive(const std::filesystem::path& path, int targetVersion) : where_(Shown(path)) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw ArchiveError(Kind::CannotOpen, Text("Nie można otworzyć archiwum %1: %2", {where_, ec.message()}));
    const std::u8string u8 = path.u8string();
    const std::string name(u8.begin(), u8.end());
    // A file the user may not write is opened for reading only: its history can still be
    // shown, and every change says plainly that the archive is read-only.
    readOnly_ = WriteProtected(path);
    std::error_code existsError;
    const bool existed = std::filesystem::exists(path, existsError);
    int version = 0;
    if (readOnly_) {
      version = ConnectReadOnly(name);
    } else {
      try {
        version = Connect(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        EnterWalMode();
      } catch (const ArchiveError& e) {
        sqlite3_close(db_);
        db_ = nullptr;
        // A file we may write in a folder we may not (another user's folder, a share
        // that refuses new files) cannot get the WAL's files: it is read-only for us.
        if (!existed || (e.kind() != Kind::ReadOnly && e.kind() != Kind::CannotOpen)) throw;
        readOnly_ = true;
        version = ConnectReadOnly(name);
      }
    }
    try {
      if (version > static_cast<int>(MigrationSteps().size())) {
        throw ArchiveError(Kind::Other,
                           Text("Archiwum %1 ma nowszy schemat (%2) niż ten program (%3)",
                                {where_, std::to_string(version), std::to_string(MigrationSteps().size())}));
      }
      if (readOnly_ && version < targetVersion) {
        // Nothing can be migrated in a file we may not write, and every query is written
        // for the current schema only: an older archive is read from a migrated private
        // copy, the file itself never touched.
        ReadFromMigratedCopy(version, targetVersion);
      } else if (!readOnly_) {
        Migrate(version, targetVersion);
      }
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
  }
  ~SqliteArchive() override { sqlite3_close(db_); }

  std::vector<std::pair<std::int64_t, DeviceMatch>> MatchDevices(const LogImage& image) override {
    return InTransaction(Access::Read, [&] {
      auto out = MatchAll(image, NowUtc());
      return out;
    });
  }

  RecordedDownload Record(const LogImage& image, const DownloadFacts& facts, const DeviceChoice& choice) override {
    return InTransaction(Access::Write, [&] {
      std::string bytes(kLogFileSize, '\0');
      EncodeImage(image,
                  std::span<std::uint8_t, kLogFileSize>(reinterpret_cast<std::uint8_t*>(bytes.data()), kLogFileSize));
      const std::string sha = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

      RecordedDownload out;
      std::optional<std::int64_t> keptUnder;  // the device an earlier visit with this image is filed under
      {
        Statement known(
            db_,
            "SELECT d.id, a.device, a.flagged FROM downloads d JOIN assignments a ON a.download = d.id WHERE "
            "d.sha256 = ? ORDER BY d.uuid LIMIT 1",
            where_);
        known.Bind(1, sha);
        if (known.Step()) {
          // A file brought in again is no visit to the device: nothing happened that the
          // history lacks. A visit is, even when the device had nothing new to say.
          if (common::IsImport(facts)) {
            out.download = known.Int(0);
            out.device = ClassOf(known.Int(1));
            out.flagged = known.Int(2) != 0;
            out.alreadyKept = true;
            return out;
          }
          out.imageKept = true;
          keptUnder = known.Int(1);
        }
      }

      const std::int64_t now = NowUtc();
      // The record index is asked once about this image: for recognition, and again for
      // judging its device's pairs once it is kept.
      struct SharingScope {
        SqliteArchive& self;
        SharingScope(SqliteArchive& s, const LogImage& image) : self(s) { self.sharingImage_ = &image; }
        ~SharingScope() {
          self.sharingImage_ = nullptr;
          self.sharingKnown_ = false;
        }
      } sharingScope(*this, image);
      common::FileDownload(*this, image, facts.takenUtc, common::ChoiceForKeptImage(choice, keptUnder), now, out);

      out.download = KeepDownload(NewRandomUuid(), sha, bytes, facts, image, out.device, now, out.flagged,
                                  choice.kind == DeviceChoice::Kind::Recognised ? std::string() : CurrentUserName());
      if (choice.kind == DeviceChoice::Kind::New) KeepApartFromMatches(out.device);
      // The download may have made its device one with another: the device as shown now.
      out.device = ClassOf(out.device);
      return out;
    });
  }

  std::vector<DeviceSummary> Devices() override {
    return InTransaction(Access::Read, [&] {
      std::vector<DeviceSummary> out;
      std::vector<std::int64_t> ids;
      {
        Statement all(db_, "SELECT DISTINCT class FROM device_classes ORDER BY class", where_);
        while (all.Step()) ids.push_back(all.Int(0));
      }
      for (const std::int64_t id : ids) out.push_back(Summary(id));
      return out;
    });
  }

  DeviceSummary Device(std::int64_t device) override {
    return InTransaction(Access::Read, [&] {
      RequireDevice(device);
      DeviceSummary out = Summary(ClassOf(device));
      return out;
    });
  }

  std::vector<DownloadSummary> Downloads(std::int64_t device) override {
    return InTransaction(Access::Read, [&] {
      RequireDevice(device);
      auto out = DownloadsOf(ClassOf(device));
      MarkHeldAside(out);
      return out;
    });
  }

  std::optional<DownloadSummary> FindDownload(const std::string& idOrUuid) override {
    return InTransaction(Access::Read, [&] {
      std::optional<DownloadSummary> out;
      if (const auto id = ParseId(idOrUuid)) {
        Statement q(db_, std::string(DownloadColumns()) + " WHERE d.id = ?", where_);
        q.Bind(1, *id);
        if (q.Step()) out = ReadDownload(q);
      }
      if (!out) {
        Statement q(db_, std::string(DownloadColumns()) + " WHERE d.uuid = ?", where_);
        q.Bind(1, idOrUuid);
        if (q.Step()) out = ReadDownload(q);
      }
      return out;
    });
  }

  LogImage Image(std::int64_t download) override {
    return InTransaction(Access::Read, [&] {
      Statement q(db_, "SELECT i.bytes, i.sha256 FROM downloads d JOIN images i ON i.sha256 = d.sha256 WHERE d.id = ?",
                  where_);
      q.Bind(1, download);
      if (!q.Step()) {
        throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
      }
      const std::string bytes = q.String(0);
      // What goes back out as a .zev file must be what came in: a changed blob is damage.
      if (bytes.size() != kLogFileSize ||
          Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) != q.String(1)) {
        throw ArchiveError(Kind::Damaged, Text("Archiwum jest uszkodzone: %1", {where_}));
      }
      LogImage image;
      DecodeImage(std::span<const std::uint8_t, kLogFileSize>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                              kLogFileSize),
                  image);
      return image;
    });
  }

  History DeviceHistory(std::int64_t device) override {
    return InTransaction(Access::Read, [&] {
      RequireDevice(device);
      History out;
      device = ClassOf(device);
      out.downloads = MergingDownloadsOf(device);
      out.merged = MergedOf(device, out.downloads);
      return out;
    });
  }

  std::vector<PriorDownload> Candidates(const RingShape& shape) override {
    return InTransaction(Access::Read, [&] {
      std::vector<PriorDownload> out;
      std::vector<std::pair<std::int64_t, std::int64_t>> lasts;  // device, its last download of the shape
      {
        Statement q(db_,
                    "SELECT c.class, d.id FROM downloads d JOIN assignments a ON a.download = d.id "
                    "JOIN device_classes c ON c.device = a.device "
                    "WHERE d.version_bytes = ? AND d.record_count = ? AND d.first_page = ? "
                    "ORDER BY c.class",
                    where_);
        q.BindBlob(1, shape.versionBytes.data(), shape.versionBytes.size())
            .Bind(2, shape.recordCount)
            .Bind(3, shape.firstPage);
        std::map<std::int64_t, std::set<std::int64_t>> ofShape;  // device → its downloads of the shape
        while (q.Step()) ofShape[q.Int(0)].insert(q.Int(1));
        // The last is the newest the records prove, not the one the PC's clock says.
        for (const auto& [device, downloads] : ofShape) {
          std::int64_t last = *downloads.rbegin();
          if (downloads.size() > 1) {
            for (const std::int64_t id : DerivedIds(device)) {
              if (downloads.contains(id)) last = id;
            }
          }
          lasts.emplace_back(device, last);
        }
      }
      for (const auto& [device, download] : lasts) out.push_back(PriorDownload{device, download, LoadImage(download)});
      return out;
    });
  }

  void Label(std::int64_t device, const std::string& name, const std::string& site) override {
    return InTransaction(Access::Write, [&] {
      RequireDevice(device);
      AddLabel(device, name, site, NowUtc());
    });
  }

  void Continues(std::int64_t device, std::int64_t earlier) override {
    return InTransaction(Access::Write, [&] {
      RequireDevice(device);
      RequireDevice(earlier);
      if (device == earlier) {
        throw ArchiveError(Kind::Other, Text("Urządzenie nie może być kontynuacją samego siebie"));
      }
      Statement q(db_,
                  "INSERT INTO continuations(device, earlier_device, recorded_utc, uuid, who) VALUES(?, ?, ?, ?, ?)",
                  where_);
      q.Bind(1, device).Bind(2, earlier).Bind(3, NowUtc()).Bind(4, NewRandomUuid()).Bind(5, CurrentUserName()).Run();
    });
  }

  void Join(std::int64_t device, std::int64_t other) override { Decide(device, other, true); }

  void Confirm(std::int64_t download, std::int64_t device) override {
    InTransaction(Access::Write, [&] {
      RequireDevice(device);
      std::string downloadUuid;
      {
        Statement q(db_, "SELECT uuid FROM downloads WHERE id = ?", where_);
        q.Bind(1, download);
        if (!q.Step()) {
          throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
        }
        downloadUuid = q.String(0);
      }
      std::string deviceUuid;
      {
        Statement q(db_, "SELECT uuid FROM devices WHERE id = ?", where_);
        q.Bind(1, device);
        if (q.Step()) deviceUuid = q.String(0);
      }
      // Later than every decision on this download known here, also within one second
      // or by a clock set back, so that the one made now wins.
      std::int64_t latest = 0;
      {
        Statement q(db_, "SELECT coalesce(max(decided_utc), 0) FROM download_confirmations WHERE download = ?",
                    where_);
        q.Bind(1, downloadUuid);
        if (q.Step()) latest = q.Int(0);
      }
      std::string who = CurrentUserName();
      Statement(db_,
                "INSERT INTO download_confirmations(uuid, download, device, who, decided_utc) VALUES(?, ?, ?, ?, ?)",
                where_)
          .Bind(1, NewRandomUuid())
          .Bind(2, downloadUuid)
          .Bind(3, deviceUuid)
          .Bind(4, who)
          .Bind(5, std::max(NowUtc(), latest + 1))
          .Run();
      KeepMerged(ClassOf(device));
    });
  }
  void Separate(std::int64_t device, std::int64_t other) override { Decide(device, other, false); }

  std::optional<std::int64_t> FindMember(const std::string& idOrUuid) override {
    return InTransaction(Access::Read, [&] {
      std::optional<std::int64_t> out;
      if (const auto id = ParseId(idOrUuid)) {
        Statement q(db_, "SELECT id FROM devices WHERE id = ?", where_);
        q.Bind(1, *id);
        if (q.Step()) out = q.Int(0);
      }
      if (!out) {
        Statement q(db_, "SELECT id FROM devices WHERE uuid = ?", where_);
        q.Bind(1, idOrUuid);
        if (q.Step()) out = q.Int(0);
      }
      return out;
    });
  }

  void Forget(std::int64_t download) override {
    return InTransaction(Access::Write, [&] {
      std::string uuid, sha;
      {
        Statement q(db_, "SELECT d.uuid, d.sha256 FROM downloads d WHERE d.id = ?", where_);
        q.Bind(1, download);
        if (!q.Step()) {
          throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
        }
        uuid = q.String(0);
        sha = q.String(1);
      }
      RemoveDownload(download, TombstoneFact{uuid, sha, NowUtc()});
    });
  }

  std::vector<std::string> Check() override {
    // Derived data found wrong is rebuilt in the same transaction, where the file can be written.
    return InTransaction(readOnly_ ? Access::Read : Access::Write, [&] {
      std::vector<std::string> problems;
      {
        Statement q(db_, "PRAGMA integrity_check", where_);
        while (q.Step()) {
          const std::string line = q.String(0);
          if (line != "ok") problems.push_back(line);
        }
      }
      {
        Statement q(db_, "PRAGMA foreign_key_check", where_);
        while (q.Step()) problems.push_back("foreign key: " + q.String(0) + " row " + std::to_string(q.Int(1)));
      }
      {
        Statement q(db_, "SELECT sha256, bytes FROM images", where_);
        while (q.Step()) {
          const std::string sha = q.String(0);
          const std::string bytes = q.String(1);
          if (bytes.size() != kLogFileSize ||
              Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) != sha) {
            problems.push_back("image " + sha + ": bytes do not match their SHA-256");
          }
        }
      }
      {
        Statement q(db_, "SELECT uuid FROM downloads WHERE id NOT IN (SELECT download FROM assignments) ORDER BY uuid",
                    where_);
        while (q.Step()) problems.push_back("download " + q.String(0) + ": filed under no device");
      }
      if (problems.empty()) CheckDerived(problems);
      for (const QuarantinedFact& f : QuarantinedRows()) {
        problems.push_back("quarantined " + f.kind + " " + Printable(f.uuid) + " from " + Printable(f.source) + ": " +
                           Printable(f.reason));
      }
      if (problems.empty()) problems.push_back("ok");
      return problems;
    });
  }

  bool HoldsAnyDownload() override {
    return InTransaction(Access::Read, [&] {
      Statement q(db_, "SELECT EXISTS(SELECT 1 FROM downloads)", where_);
      const bool any = q.Step() && q.Int(0) != 0;
      return any;
    });
  }


  Inventory TakeInventory() override {
    return InTransaction(Access::Read, [&] {
      Inventory out;
      {
        Statement q(db_,
                    "SELECT d.uuid, d.sha256, v.uuid, d.taken_utc FROM downloads d JOIN assignments a ON a.download = "
                    "d.id JOIN devices v ON v.id = a.device ORDER BY d.uuid",
                    where_);
        while (q.Step()) out.downloads.push_back({q.String(0), q.String(1), q.String(2), q.Int(3)});
      }
      {
        Statement q(db_, "SELECT sha256 FROM images ORDER BY sha256", where_);
        while (q.Step()) out.images.push_back(q.String(0));
      }
      {
        Statement q(db_, "SELECT uuid, created_utc FROM devices ORDER BY uuid", where_);
        while (q.Step()) out.devices.push_back({q.String(0), q.Int(1)});
      }
      {
        Statement q(db_,
                    "SELECT l.uuid, v.uuid, l.name, l.site, l.assigned_utc, l.server_seq FROM labels l "
                    "JOIN devices v ON v.id = l.device ORDER BY l.uuid",
                    where_);
        while (q.Step()) {
          LabelFact l{q.String(0), q.String(1), q.String(2), q.String(3), q.Int(4), std::nullopt};
          if (!q.IsNull(5)) l.serverSeq = q.Int(5);
          out.labels.push_back(std::move(l));
        }
      }
      {
        Statement q(db_,
                    "SELECT s.uuid, a.uuid, b.uuid, s.recorded_utc FROM same_devices s JOIN devices a ON a.id = s.a "
                    "JOIN devices b ON b.id = s.b ORDER BY s.uuid",
                    where_);
        while (q.Step()) out.sameDevices.push_back({q.String(0), q.String(1), q.String(2), q.Int(3)});
      }
      {
        Statement q(db_,
                    "SELECT c.uuid, a.uuid, b.uuid, c.recorded_utc, c.who FROM continuations c JOIN devices a ON "
                    "a.id = c.device JOIN devices b ON b.id = c.earlier_device ORDER BY c.uuid",
                    where_);
        while (q.Step()) {
          out.continuations.push_back({q.String(0), q.String(1), q.String(2), q.Int(3), q.String(4)});
        }
      }
      {
        Statement q(db_, "SELECT download_uuid, sha256, forgotten_utc FROM tombstones ORDER BY download_uuid", where_);
        while (q.Step()) out.tombstones.push_back({q.String(0), q.String(1), q.Int(2)});
      }
      {
        Statement q(db_,
                    "SELECT s.uuid, a.uuid, b.uuid, s.same, s.who, s.decided_utc FROM device_decisions s "
                    "JOIN devices a ON a.id = s.a JOIN devices b ON b.id = s.b ORDER BY s.uuid",
                    where_);
        while (q.Step()) {
          out.decisions.push_back({q.String(0), q.String(1), q.String(2), q.Int(3) != 0, q.String(4), q.Int(5)});
        }
      }
      out.confirmations = ConfirmationRows();
      {
        Statement q(db_,
                    "SELECT v.uuid, k.uuid FROM device_classes c JOIN devices v ON v.id = c.device "
                    "JOIN devices k ON k.id = c.class ORDER BY v.uuid",
                    where_);
        while (q.Step()) out.classes.emplace_back(q.String(0), q.String(1));
      }
      return out;
    });
  }

  DownloadFact ReadDownload(const std::string& uuid, bool withImage) override {
    return InTransaction(Access::Read, [&] {
      Statement q(db_,
                  "SELECT d.id, d.uuid, d.sha256, d.taken_utc, d.utc_offset_min, d.port, d.program_version, "
                  "d.source_file, d.ending, d.tally_present, d.tally_expected, d.tally_beyond_memory, "
                  "d.tally_missing, v.uuid, a.assigned_utc, a.flagged, i.bytes" + std::string(CarriedColumns()) +
                      ", a.who FROM downloads d JOIN assignments a ON a.download = d.id JOIN devices v ON v.id = a.device "
                      "JOIN images i ON i.sha256 = d.sha256 WHERE d.uuid = ?",
                  where_);
      q.Bind(1, uuid);
      if (!q.Step()) throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {uuid}));
      DownloadFact f;
      f.uuid = q.String(1);
      f.sha256 = q.String(2);
      f.takenUtc = q.Int(3);
      f.utcOffsetMinutes = static_cast<std::int32_t>(q.Int(4));
      f.port = q.String(5);
      f.programVersion = q.String(6);
      f.sourceFile = q.String(7);
      f.ending = EndingFrom(q.String(8));
      f.tally.present = static_cast<std::uint32_t>(q.Int(9));
      f.tally.expected = static_cast<std::uint32_t>(q.Int(10));
      f.tally.beyondMemory = static_cast<std::uint32_t>(q.Int(11));
      f.tally.missing = RangesFrom(q.String(12));
      f.assignment = {f.uuid, q.String(13), q.Int(14), q.Int(15) != 0, q.String(19)};
      f.carriedFrom = q.String(17);
      f.carriedRanges = RangesFrom(q.String(18));
      // Held aside here, it travels as it arrived: unflagged, for the next archive's rule
      // to judge (a flag that travels is a person's choice, which nobody made).
      if (f.assignment.flagged) {
        Statement aside(db_, "SELECT 1 FROM quarantine WHERE kind = ? AND uuid = ?", where_);
        aside.Bind(1, std::string_view(common::kMisfiledKind)).Bind(2, f.uuid);
        if (aside.Step()) f.assignment.flagged = false;
      }
      if (withImage) {
        f.image = q.String(16);
        if (f.image.size() != kLogFileSize ||
            Sha256Hex(reinterpret_cast<const std::uint8_t*>(f.image.data()), f.image.size()) != f.sha256) {
          throw ArchiveError(Kind::Damaged, Text("Archiwum jest uszkodzone: %1", {where_}));
        }
      }
      return f;
    });
  }

  bool AddDownload(const DownloadFact& f) override {
    return InTransaction(Access::Write, [&] {
      {
        Statement q(db_,
                    "SELECT EXISTS(SELECT 1 FROM downloads WHERE uuid = ?) OR "
                    "EXISTS(SELECT 1 FROM tombstones WHERE download_uuid = ?)",
                    where_);
        q.Bind(1, f.uuid).Bind(2, f.uuid);
        if (q.Step() && q.Int(0) != 0) return false;
      }
      const std::int64_t device = DeviceByUuid(f.assignment.deviceUuid);
      // The bytes come from another archive or a shared folder: they must be what their
      // name says before anything is kept.
      std::string bytes = f.image;
      if (bytes.empty()) {
        Statement q(db_, "SELECT bytes FROM images WHERE sha256 = ?", where_);
        q.Bind(1, f.sha256);
        if (!q.Step()) throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {f.uuid}));
        bytes = q.String(0);
      }
      if (bytes.size() != kLogFileSize ||
          Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) != f.sha256) {
        throw ArchiveError(Kind::Damaged, Text("Obraz odczytu %1 nie zgadza się ze swoim SHA-256", {f.uuid}));
      }
      LogImage image;
      DecodeImage(std::span<const std::uint8_t, kLogFileSize>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                              kLogFileSize),
                  image);
      // Filed elsewhere by the rule, not by a person against its records: believed only
      // where this archive's rule agrees. Otherwise it is held aside (listed, flagged,
      // out of the merged history) before it is kept, so that no history is merged with it.
      bool flagged = f.assignment.flagged;
      if (!flagged) {
        if (const auto why = common::MisfiledUnder(*this, f, device, image)) {
          flagged = true;
          Statement(db_,
                    "INSERT OR IGNORE INTO quarantine(kind, uuid, source, arrived_utc, reason, content) "
                    "VALUES(?, ?, ?, ?, ?, ?)",
                    where_)
              .Bind(1, std::string_view(common::kMisfiledKind))
              .Bind(2, f.uuid)
              .Bind(3, f.source)
              .Bind(4, NowUtc())
              .Bind(5, EnglishReason(*why))
              .Bind(6, ContentOf(f))
              .Run();
        }
      }
      KeepDownload(f.uuid, f.sha256, bytes, common::FactsOf(f), image, device, f.assignment.assignedUtc, flagged,
                   f.assignment.who);
      return true;
    });
  }

  void AddFacts(const FactBatch& facts) override {
    return InTransaction(Access::Write, [&] {
      bool newDevices = false;  // a decision kept before may name one of them
      for (const DeviceFact& d : facts.devices) {
        Statement q(db_, "INSERT OR IGNORE INTO devices(uuid, created_utc) VALUES(?, ?)", where_);
        q.Bind(1, d.uuid).Bind(2, d.createdUtc).Run();
        if (sqlite3_changes(db_) > 0) {
          const std::int64_t id = sqlite3_last_insert_rowid(db_);
          Statement(db_, "INSERT INTO device_classes(device, class) VALUES(?, ?)", where_).Bind(1, id).Bind(2, id).Run();
          newDevices = true;
        }
      }
      for (const LabelFact& l : facts.labels) {
        if (const auto why = LabelProblem(l)) throw ArchiveError(Kind::Damaged, *why);
        const std::int64_t device = DeviceByUuid(l.deviceUuid);
        Statement q(db_, "SELECT server_seq FROM labels WHERE uuid = ?", where_);
        q.Bind(1, l.uuid);
        if (q.Step()) {
          if (q.IsNull(0) && l.serverSeq) {
            Statement(db_, "UPDATE labels SET server_seq = ? WHERE uuid = ?", where_)
                .Bind(1, *l.serverSeq)
                .Bind(2, l.uuid)
                .Run();
          }
          continue;
        }
        InsertLabel(device, l, l.serverSeq);
      }
      // Recognition's joins of before are history: the derivation finds them again.
      for (const SameDeviceFact& f : facts.sameDevices) {
        const std::int64_t a = DeviceByUuid(f.a);
        const std::int64_t b = DeviceByUuid(f.b);
        Statement q(db_, "INSERT OR IGNORE INTO same_devices(uuid, a, b, recorded_utc) VALUES(?, ?, ?, ?)", where_);
        q.Bind(1, f.uuid).Bind(2, a).Bind(3, b).Bind(4, f.recordedUtc).Run();
      }
      bool decided = false;
      for (const DeviceDecisionFact& f : facts.decisions) {
        Statement q(db_,
                    "INSERT OR IGNORE INTO device_decisions(uuid, a, b, same, who, decided_utc) "
                    "VALUES(?, ?, ?, ?, ?, ?)",
                    where_);
        q.Bind(1, f.uuid)
            .Bind(2, DeviceByUuid(f.a))
            .Bind(3, DeviceByUuid(f.b))
            .Bind(4, f.same ? 1 : 0)
            .Bind(5, f.who)
            .Bind(6, f.decidedUtc)
            .Run();
        decided = decided || sqlite3_changes(db_) > 0;
      }
      if (decided || newDevices) Rederive();
      std::set<std::int64_t> confirmedClasses;
      for (const ConfirmationFact& f : facts.confirmations) {
        Statement(db_,
                  "INSERT OR IGNORE INTO download_confirmations(uuid, download, device, who, decided_utc) "
                  "VALUES(?, ?, ?, ?, ?)",
                  where_)
            .Bind(1, f.uuid)
            .Bind(2, f.downloadUuid)
            .Bind(3, f.deviceUuid)
            .Bind(4, f.who)
            .Bind(5, f.decidedUtc)
            .Run();
        if (sqlite3_changes(db_) == 0) continue;
        Statement q(db_, "SELECT a.device FROM assignments a JOIN downloads d ON d.id = a.download WHERE d.uuid = ?",
                    where_);
        q.Bind(1, f.downloadUuid);
        if (q.Step()) confirmedClasses.insert(ClassOf(q.Int(0)));
      }
      for (const std::int64_t cls : confirmedClasses) KeepMerged(cls);
      for (const ContinuationFact& f : facts.continuations) {
        const std::int64_t device = DeviceByUuid(f.deviceUuid);
        const std::int64_t earlier = DeviceByUuid(f.earlierUuid);
        Statement(db_,
                  "INSERT OR IGNORE INTO continuations(uuid, device, earlier_device, recorded_utc, who) "
                  "VALUES(?, ?, ?, ?, ?)",
                  where_)
            .Bind(1, f.uuid)
            .Bind(2, device)
            .Bind(3, earlier)
            .Bind(4, f.recordedUtc)
            .Bind(5, f.who)
            .Run();
      }
      for (const TombstoneFact& t : facts.tombstones) {
        std::optional<std::int64_t> download;
        std::string sha;
        {
          Statement q(db_, "SELECT id, sha256 FROM downloads WHERE uuid = ?", where_);
          q.Bind(1, t.downloadUuid);
          if (q.Step()) {
            download = q.Int(0);
            sha = q.String(1);
          }
        }
        // A tombstone forgets the download it names, by its image too: one naming another
        // image (or none) would remove what nobody forgot.
        if (const auto why = TombstoneProblem(t, download ? &sha : nullptr)) throw ArchiveError(Kind::Damaged, *why);
        if (download) {
          RemoveDownload(*download, t);
        } else {
          Statement(db_, "INSERT OR IGNORE INTO tombstones(download_uuid, sha256, forgotten_utc) VALUES(?, ?, ?)",
                    where_)
              .Bind(1, t.downloadUuid)
              .Bind(2, t.sha256)
              .Bind(3, t.forgottenUtc)
              .Run();
        }
      }
    });
  }

  std::vector<LabelFact> SequenceLabels(const std::vector<LabelFact>& labels) override {
    return InTransaction(Access::Write, [&] {
      std::vector<LabelFact> out;
      for (LabelFact l : labels) {
        std::optional<std::int64_t> kept;
        bool known = false;
        {
          Statement q(db_, "SELECT server_seq FROM labels WHERE uuid = ?", where_);
          q.Bind(1, l.uuid);
          if (q.Step()) {
            known = true;
            if (!q.IsNull(0)) kept = q.Int(0);
          }
        }
        if (!kept) {
          // The write transaction holds the archive: no second writer can take the same number.
          Statement next(db_, "SELECT coalesce(max(server_seq), 0) + 1 FROM labels", where_);
          next.Step();
          kept = next.Int(0);
          if (known) {
            Statement(db_, "UPDATE labels SET server_seq = ? WHERE uuid = ?", where_)
                .Bind(1, *kept)
                .Bind(2, l.uuid)
                .Run();
          } else {
            InsertLabel(DeviceByUuid(l.deviceUuid), l, kept);
          }
        }
        l.serverSeq = kept;
        out.push_back(std::move(l));
      }
      return out;
    });
  }

  void Quarantine(const QuarantinedFact& f) override {
    return InTransaction(Access::Write, [&] {
      Statement(db_,
                "INSERT OR IGNORE INTO quarantine(kind, uuid, source, arrived_utc, reason, content) "
                "VALUES(?, ?, ?, ?, ?, ?)",
                where_)
          .Bind(1, f.kind)
          .Bind(2, f.uuid)
          .Bind(3, f.source)
          .Bind(4, f.arrivedUtc)
          .Bind(5, f.reason)
          .BindBlob(6, f.content.data(), f.content.size())
          .Run();
    });
  }

  std::vector<QuarantinedFact> Quarantined() override {
    return InTransaction(Access::Read, [&] { return QuarantinedRows(); });
  }

  std::vector<FleetDeviceRow> FleetDevices(const RecordTimeRange& range) override {
    if (!FleetIndexReady()) {
      return InTransaction(Access::Read, [&] {
        return fleet::DevicesOf(FleetFromFacts(), range);
      });
    }
    return InTransaction(Access::Read, [&] {
      std::vector<FleetDeviceRow> out;
      Statement q(db_,
                  std::string(kCurrentLabels) + ", " + std::string(kClassUuids) +
                      ", dl AS (SELECT m.class AS class, max(d.taken_utc) AS last, count(*) AS n FROM assignments a "
                      " JOIN downloads d ON d.id = a.download JOIN device_classes m ON m.device = a.device "
                      " GROUP BY m.class) "
                      "SELECT k.class, coalesce(cur.name, ''), coalesce(cur.site, ''), dl.last, coalesce(dl.n, 0), "
                      "coalesce(s.records, 0), "
                      "(SELECT count(*) FROM fleet_records f WHERE f.device = k.class AND f.status = 68 "
                      " AND (? OR f.record_time BETWEEN ? AND ?)), u.uuid "
                      "FROM (SELECT DISTINCT class FROM device_classes) k LEFT JOIN current cur ON cur.class = k.class "
                      "LEFT JOIN dl ON dl.class = k.class LEFT JOIN fleet_state s ON s.device = k.class "
                      "JOIN uuids u ON u.class = k.class ORDER BY coalesce(cur.name, ''), u.uuid",
                  where_);
      // An open range asks no date: every AWARIA counts, the undated too (archive.h).
      q.Bind(1, std::int64_t{!range.from && !range.to})
          .Bind(2, range.from.value_or(std::numeric_limits<std::int64_t>::min()))
          .Bind(3, range.to.value_or(std::numeric_limits<std::int64_t>::max()));
      while (q.Step()) {
        FleetDeviceRow r;
        r.device = q.Int(0);
        r.name = q.String(1);
        r.site = q.String(2);
        if (!q.IsNull(3)) r.lastDownloadUtc = q.Int(3);
        r.downloads = static_cast<std::uint32_t>(q.Int(4));
        r.records = static_cast<std::uint32_t>(q.Int(5));
        r.alarms = static_cast<std::uint32_t>(q.Int(6));
        r.uuid = q.String(7);
        out.push_back(std::move(r));
      }
      return out;
    });
  }

  std::vector<FleetEventRow> FleetEvents(const std::vector<std::uint8_t>& codes, const RecordTimeRange& range,
                                         const std::optional<std::string>& site) override {
    if (!FleetIndexReady()) {
      return InTransaction(Access::Read, [&] {
        return fleet::EventsOf(FleetFromFacts(), codes, range, site);
      });
    }
    return InTransaction(Access::Read, [&] {
      std::vector<FleetEventRow> out;
      std::set<std::uint8_t> distinct(codes.begin(), codes.end());
      if (distinct.empty()) return out;
      // Only the number of placeholders depends on the question; every value is bound.
      std::string in = "?";
      for (std::size_t i = 1; i < distinct.size(); ++i) in += ",?";
      const bool ranged = range.from || range.to;
      Statement q(db_,
                  std::string(kCurrentLabels) + ", " + std::string(kClassUuids) +
                      " SELECT f.device, coalesce(cur.name, ''), coalesce(cur.site, ''), f.number, f.record_time, "
                      "f.bytes, u.uuid FROM fleet_records f LEFT JOIN current cur ON cur.class = f.device "
                      "JOIN uuids u ON u.class = f.device WHERE f.status IN (" +
                      in + ")" + (ranged ? " AND f.record_time BETWEEN ? AND ?" : "") +
                      (site ? " AND coalesce(cur.site, '') = ?" : "") +
                      " ORDER BY coalesce(cur.name, ''), u.uuid, f.record_time IS NULL, f.record_time DESC, "
                      "f.number DESC, f.bytes DESC",
                  where_);
      int at = 1;
      for (const std::uint8_t code : distinct) q.Bind(at++, std::int64_t{code});
      if (ranged) {
        q.Bind(at++, range.from.value_or(std::numeric_limits<std::int64_t>::min()));
        q.Bind(at++, range.to.value_or(std::numeric_limits<std::int64_t>::max()));
      }
      if (site) q.Bind(at++, *site);
      while (q.Step()) {
        FleetEventRow r;
        r.device = q.Int(0);
        r.name = q.String(1);
        r.site = q.String(2);
        r.number = static_cast<std::uint32_t>(q.Int(3));
        if (!q.IsNull(4)) r.recordTime = q.Int(4);
        r.record = q.String(5);
        r.uuid = q.String(6);
        out.push_back(std::move(r));
      }
      return out;
    });
  }

  std::vector<StaleDeviceRow> StaleDevices(std::int64_t beforeUtc) override {
    return InTransaction(Access::Read, [&] {
      std::vector<StaleDeviceRow> out;
      Statement q(db_,
                  std::string(kCurrentLabels) + ", " + std::string(kClassUuids) +
                      " SELECT k.class, coalesce(cur.name, ''), coalesce(cur.site, ''), k.last, u.uuid FROM "
                      "(SELECT m.class AS class, max(d.taken_utc) AS last FROM device_classes m "
                      " LEFT JOIN assignments a ON a.device = m.device LEFT JOIN downloads d ON d.id = a.download "
                      " GROUP BY m.class) k LEFT JOIN current cur ON cur.class = k.class "
                      "JOIN uuids u ON u.class = k.class "
                      "WHERE k.last IS NULL OR k.last < ? ORDER BY k.last IS NOT NULL, k.last, coalesce(cur.name, ''), "
                      "u.uuid",
                  where_);
      q.Bind(1, beforeUtc);
      while (q.Step()) {
        StaleDeviceRow r;
        r.device = q.Int(0);
        r.name = q.String(1);
        r.site = q.String(2);
        if (!q.IsNull(3)) r.lastDownloadUtc = q.Int(3);
        r.uuid = q.String(4);
        out.push_back(std::move(r));
      }
      return out;
    });
  }

  std::vector<TrendRow> Trend(std::int64_t device, FleetValue value, const RecordTimeRange& range) override {
    if (!FleetIndexReady()) {
      return InTransaction(Access::Read, [&] {
        RequireDevice(device);
        const std::vector<fleet::FleetDevice> one = FleetFromFacts(ClassOf(device));
        return one.empty() ? std::vector<TrendRow>{} : fleet::TrendOf(one.front(), value, range);
      });
    }
    return InTransaction(Access::Read, [&] {
      RequireDevice(device);
      std::string_view column = "supply12";
      if (value == FleetValue::Supply5V) column = "supply5";
      if (value == FleetValue::SupplyD12V) column = "supplyd12";
      // "PUSTY" (255) marks a slot the device has cleared: its values are no readings.
      const std::string v(column);
      Statement q(db_,
                  "SELECT record_time / 86400 AS day, count(*), min(" + v + "), max(" + v + "), sum(" + v +
                      ") FROM fleet_records WHERE device = ? AND status <> 255 AND record_time BETWEEN ? AND ? "
                      "GROUP BY day ORDER BY day",
                  where_);
      q.Bind(1, ClassOf(device))
          .Bind(2, range.from.value_or(std::numeric_limits<std::int64_t>::min()))
          .Bind(3, range.to.value_or(std::numeric_limits<std::int64_t>::max()));
      std::vector<TrendRow> out;
      while (q.Step()) {
        TrendRow r;
        r.day = q.Int(0);
        r.count = static_cast<std::uint32_t>(q.Int(1));
        r.min = static_cast<std::uint32_t>(q.Int(2));
        r.max = static_cast<std::uint32_t>(q.Int(3));
        r.sum = static_cast<std::uint64_t>(q.Int(4));
        out.push_back(r);
      }
      return out;
    });
  }

 private:
  enum class Access { Read, Write };

  // One Archive call: one transaction under the object's lock, committed when `body`
  // returns, rolled back when it throws, and nothing but ArchiveError leaving it.
  template <class F>
  auto InTransaction(Access access, F&& body) -> decltype(body()) {
    return Guarded([&]() -> decltype(body()) {
      std::lock_guard lock(mutex_);
      Transaction tx(*this, access == Access::Write);
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        tx.Commit();
      } else {
        auto out = body();
        tx.Commit();
        return out;
      }
    });
  }

  static constexpr std::string_view kDownloadColumns =
      "SELECT d.id, d.uuid, d.sha256, a.device, a.flagged, d.taken_utc, d.utc_offset_min, d.port, "
      "d.program_version, d.source_file, d.ending, d.tally_present, d.tally_expected, d.tally_beyond_memory, "
      "d.tally_missing";
  // The same with the download filed under its device's class (what every view shows).
  static constexpr std::string_view kClassDownloadColumns =
      "SELECT d.id, d.uuid, d.sha256, c.class, a.flagged, d.taken_utc, d.utc_offset_min, d.port, "
      "d.program_version, d.source_file, d.ending, d.tally_present, d.tally_expected, d.tally_beyond_memory, "
      "d.tally_missing";
  // What a download carried.
  static std::string_view CarriedColumns() { return ", d.carried_from, d.carried_ranges"; }
  static std::string DownloadColumns() {
    return std::string(kClassDownloadColumns) + std::string(CarriedColumns()) +
           " FROM downloads d JOIN assignments a ON a.download = d.id JOIN device_classes c ON c.device = a.device";
  }

  // The current label of each class: the latest to reach a server, unless one made here
  // has not reached one yet (then the latest of those).
  static constexpr std::string_view kCurrentLabels =
      "WITH current AS (SELECT class, name, site FROM (SELECT m.class AS class, l.name AS name, l.site AS site, "
      "row_number() OVER (PARTITION BY m.class ORDER BY (l.server_seq IS NULL) DESC, l.server_seq DESC, "
      "l.assigned_utc DESC, l.uuid DESC) AS r FROM labels l JOIN device_classes m ON m.device = l.device) "
      "WHERE r = 1) ";
  // Each class's identity for the fleet questions: the lowest uuid of its members (to
  // follow "WITH current AS ..." after a comma).
  static constexpr std::string_view kClassUuids =
      "uuids AS (SELECT m.class AS class, min(v.uuid) AS uuid FROM device_classes m JOIN devices v ON v.id = m.device "
      "GROUP BY m.class)";

  // One transaction; rolled back unless committed (an exception on the way out).
  class Transaction {
   public:
    Transaction(SqliteArchive& archive, bool write) : archive_(archive) {
      if (write && archive_.readOnly_) {
        open_ = false;
        throw ArchiveError(Kind::ReadOnly, Text("Archiwum jest tylko do odczytu: %1", {archive_.where_}));
      }
      archive_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    void Commit() {
      archive_.Exec("COMMIT");
      open_ = false;
    }
    ~Transaction() {
      if (open_) sqlite3_exec(archive_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

   private:
    SqliteArchive& archive_;
    bool open_ = true;
  };

  // Opens the connection and reads the schema version, which also tells a file that is
  // no database at all (Damaged). On failure nothing stays open.
  int Connect(const std::string& name, int flags) {
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw ArchiveError(sqlite_detail::KindFor(rc), sqlite_detail::ReasonFor(rc, where_, message));
    }
    try {
      sqlite3_busy_timeout(db_, 5000);
      sqlite3_extended_result_codes(db_, 1);
      Exec("PRAGMA foreign_keys=ON");
      // Every page is checked as it is read, so a damaged page is reported as damage
      // instead of reading as a row that is not there (a device or a download missing)
      // and being built on by the next write.
      Exec("PRAGMA cell_size_check=ON");
      return UserVersion();
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
  }

  // Switching a file to WAL needs it to itself for a moment, and SQLite answers busy at
  // once instead of waiting (several programs creating the archive together: eight
  // imports at once into a new file). So the switch is tried again, sleeping between
  // tries, for as long as any other wait of the archive.
  void EnterWalMode() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::minstd_rand jitter(std::random_device{}());
    for (int attempt = 0;; ++attempt) {
      try {
        Exec("PRAGMA journal_mode=WAL");
        return;
      } catch (const ArchiveError& e) {
        if (e.kind() != Kind::Busy || std::chrono::steady_clock::now() >= deadline) throw;
      }
      const int ceiling = std::min(2 << std::min(attempt, 6), 100);  // 2 ms .. 100 ms
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, ceiling)(jitter)));
    }
  }

  // Opens a file we may only read. A WAL archive in a folder we may not write either
  // (read-only media, another user's folder) cannot get its shared-memory file, and
  // SQLite says so as read-only or as cannot-open by the medium: it is read as the
  // unchanging file it is for us.
  int ConnectReadOnly(const std::string& name) {
    try {
      return Connect(name, SQLITE_OPEN_READONLY);
    } catch (const ArchiveError& e) {
      if (e.kind() != Kind::ReadOnly && e.kind() != Kind::CannotOpen) throw;
      return Connect(ImmutableUri(name), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    }
  }

  // Copies the open file, which we may only read, into a private database, migrates the
  // copy to `to` and answers everything from it; changes are still refused (readOnly_).
  // The copy is SQLite's private temporary database: a file in the user's temporary
  // folder, owner-only, unlinked as soon as it is made (deleted on close where a file
  // cannot lose its name while open), so it is gone however the program ends and nothing
  // is written beside the archive. On disk rather than in memory: an archive of a fleet
  // runs to hundreds of MB, and only the pages in use are held in memory.
  void ReadFromMigratedCopy(int from, int to) {
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> original(db_, sqlite3_close);
    db_ = nullptr;
    Connect("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* backup = sqlite3_backup_init(db_, "main", original.get(), "main");
    int rc = sqlite3_errcode(db_);
    if (backup != nullptr) {
      sqlite3_backup_step(backup, -1);
      rc = sqlite3_backup_finish(backup);
    }
    if (rc != SQLITE_OK) {
      throw ArchiveError(sqlite_detail::KindFor(rc), sqlite_detail::ReasonFor(rc, where_, sqlite3_errmsg(db_)));
    }
    // The copy keeps the archive's WAL mark, which a private database has no use for.
    Exec("PRAGMA journal_mode=DELETE");
    readOnly_ = false;
    Migrate(from, to);
    readOnly_ = true;
  }

  // "file:" and the name with every byte that could mean something in a URI escaped.
  static std::string ImmutableUri(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '/' || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        uri.push_back(c);
      } else {
        uri.push_back('%');
        uri.push_back(kHex[u >> 4]);
        uri.push_back(kHex[u & 0xf]);
      }
    }
    return uri + "?immutable=1";
  }

  void Exec(std::string_view sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      const std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
      sqlite3_free(message);
      throw ArchiveError(sqlite_detail::KindFor(rc), sqlite_detail::ReasonFor(rc, where_, detail));
    }
  }

  int UserVersion() {
    Statement q(db_, "PRAGMA user_version", where_);
    return q.Step() ? static_cast<int>(q.Int(0)) : 0;
  }

  void Migrate(int from, int to) {
    const auto& steps = MigrationSteps();
    const int last = std::min(to, static_cast<int>(steps.size()));
    if (from >= last) return;
    // Step 3 rebuilds a table others refer to, which SQLite allows only with foreign
    // keys off (outside a transaction); they are checked before the migration commits.
    const bool rebuildsTables = from < 3 && last >= 3;
    if (rebuildsTables) Exec("PRAGMA foreign_keys=OFF");
    struct KeysBackOn {
      SqliteArchive* self;
      bool on;
      ~KeysBackOn() {
        if (on) sqlite3_exec(self->db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
      }
    } keysBackOn{this, rebuildsTables};
    // Every step in one transaction and what they derive made once at the end: the
    // queries that derive it are written for the current schema only, and a migration
    // that breaks off leaves the file as it was, never half-derived.
    Transaction tx(*this, true);
    // Another program may have migrated meanwhile: the version is read again under the lock.
    const int now = UserVersion();
    if (now >= last) {
      tx.Commit();
      return;
    }
    for (int version = now + 1; version <= last; ++version) {
      Exec(steps[static_cast<std::size_t>(version - 1)]);
      // PRAGMA takes no parameters; the number is this program's own constant.
      Exec("PRAGMA user_version = " + std::to_string(version));
      if (version == 3) {
        for (const char* table : {"labels", "continuations"}) {
          std::vector<std::int64_t> ids;
          {
            Statement q(db_, std::string("SELECT id FROM ") + table + " WHERE uuid IS NULL", where_);
            while (q.Step()) ids.push_back(q.Int(0));
          }
          Statement fill(db_, std::string("UPDATE ") + table + " SET uuid = ? WHERE id = ?", where_);
          for (const std::int64_t id : ids) {
            fill.Bind(1, NewRandomUuid()).Bind(2, id).Run();
            fill.Reset();
          }
        }
        Exec("CREATE UNIQUE INDEX labels_uuid ON labels(uuid)");
        Exec("CREATE UNIQUE INDEX continuations_uuid ON continuations(uuid)");
      }
    }
    if (rebuildsTables) {
      Statement q(db_, "PRAGMA foreign_key_check", where_);
      if (q.Step()) throw ArchiveError(Kind::Damaged, Text("Archiwum jest uszkodzone: %1", {where_}));
    }
    // An archive made at an older schema on purpose (a test's) gets the tables only: what
    // is derived is derived by the current schema's queries once it gets there.
    if (last == static_cast<int>(steps.size())) {
      if (now < kChecksummedHistories) {
        // Every kept history merged again rather than trusted: its checksum is made of
        // what the downloads say now, not of whatever an older program kept.
        std::vector<std::int64_t> classes;
        {
          Statement q(db_, "SELECT DISTINCT class FROM device_classes", where_);
          while (q.Step()) classes.push_back(q.Int(0));
        }
        for (const std::int64_t cls : classes) KeepMerged(cls);
      }
      if (now < kDerivedClassesStep) {
        // The joins recognition made so far are found again from the downloads.
        std::vector<std::int64_t> devices;
        {
          Statement q(db_, "SELECT id FROM devices ORDER BY uuid", where_);
          while (q.Step()) devices.push_back(q.Int(0));
        }
        for (const std::int64_t device : devices) Rematch(device);
        Rederive();
      }
    }
    tx.Commit();
  }

  // Keeps a download's image, its row and its filing under `device`, and brings the
  // device's merged history up to date; inside a write transaction. Returns the row's id.
  std::int64_t KeepDownload(const std::string& uuid, const std::string& sha, std::string_view bytes,
                            const DownloadFacts& facts, const LogImage& image, std::int64_t device,
                            std::int64_t assignedUtc, bool flagged, const std::string& who) {
    Statement(db_, "INSERT OR IGNORE INTO images(sha256, bytes) VALUES(?, ?)", where_)
        .Bind(1, sha)
        .BindBlob(2, bytes.data(), bytes.size())
        .Run();
    const std::string version = VersionBytes(image.header);
    Statement insert(db_,
                     "INSERT INTO downloads(uuid, sha256, taken_utc, utc_offset_min, port, program_version, "
                     "source_file, ending, tally_present, tally_expected, tally_beyond_memory, tally_missing, "
                     "version_bytes, record_count, first_page, newest_index, carried_from, carried_ranges) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     where_);
    insert.Bind(1, uuid)
        .Bind(2, sha)
        .Bind(3, facts.takenUtc)
        .Bind(4, facts.utcOffsetMinutes)
        .Bind(5, facts.port)
        .Bind(6, facts.programVersion)
        .Bind(7, facts.sourceFile)
        .Bind(8, EndingName(facts.ending))
        .Bind(9, facts.tally.present)
        .Bind(10, facts.tally.expected)
        .Bind(11, facts.tally.beyondMemory)
        .Bind(12, RangesText(facts.tally.missing))
        .BindBlob(13, version.data(), version.size())
        .Bind(14, image.header.recordCount)
        .Bind(15, image.header.firstPage)
        .Bind(16, image.header.newestIndex);
    insert.Bind(17, facts.carriedFrom).Bind(18, RangesText(facts.carriedRanges));
    insert.Run();
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    Statement(db_, "INSERT INTO assignments(download, device, assigned_utc, flagged, who) VALUES(?, ?, ?, ?, ?)",
              where_)
        .Bind(1, id)
        .Bind(2, device)
        .Bind(3, assignedUtc)
        .Bind(4, flagged ? 1 : 0)
        .Bind(5, who)
        .Run();
    KeepMerged(device, &image, id);
    // The image's records are in its device's class's index now.
    if (sharingImage_ == &image && sharingKnown_) sharingClasses_.insert(ClassOf(device));
    if (Rematch(MemberOf(id), id, &image)) Rederive();
    return id;
  }

  // The device a download is filed under (a member, not its class).
  std::int64_t MemberOf(std::int64_t download) override {
    Statement q(db_, "SELECT device FROM assignments WHERE download = ?", where_);
    q.Bind(1, download);
    return q.Step() ? q.Int(0) : 0;
  }

  void Decide(std::int64_t device, std::int64_t other, bool same) {
    InTransaction(Access::Write, [&] {
      RequireDevice(device);
      RequireDevice(other);
      if (device == other) throw ArchiveError(Kind::Other, Text("Urządzenie jest zawsze samym sobą"));
      InsertDecision(device, other, same);
      Rederive();
    });
  }

  // A person made a new device for a download whose records match other devices: a
  // decision that they are different devices, kept as one (a later join takes it back).
  // Inside a write transaction, after the download's pairs were judged.
  void KeepApartFromMatches(std::int64_t device) {
    std::vector<std::int64_t> others;
    {
      Statement q(db_, "SELECT b FROM device_matches WHERE a = ? UNION SELECT a FROM device_matches WHERE b = ?",
                  where_);
      q.Bind(1, device).Bind(2, device);
      while (q.Step()) others.push_back(q.Int(0));
    }
    if (others.empty()) return;
    for (const std::int64_t other : others) InsertDecision(device, other, false);
    Rederive();
  }

  void InsertDecision(std::int64_t device, std::int64_t other, bool same) {
    // A decision takes back those it was made against: it counts as later than every
    // one on the pair known here, even within the same second or by a slow clock.
    std::int64_t latest = 0;
    {
      Statement q(db_,
                  "SELECT coalesce(max(decided_utc), 0) FROM device_decisions WHERE (a = ? AND b = ?) OR "
                  "(a = ? AND b = ?)",
                  where_);
      q.Bind(1, device).Bind(2, other).Bind(3, other).Bind(4, device);
      if (q.Step()) latest = q.Int(0);
    }
    Statement(db_,
              "INSERT INTO device_decisions(uuid, a, b, same, who, decided_utc) VALUES(?, ?, ?, ?, ?, ?)", where_)
        .Bind(1, NewRandomUuid())
        .Bind(2, device)
        .Bind(3, other)
        .Bind(4, same ? 1 : 0)
        .Bind(5, CurrentUserName())
        .Bind(6, std::max(NowUtc(), latest + 1))
        .Run();
  }

  // Judges the device's pairs again (its downloads changed); inside a write transaction.
  // Whether they changed: only then can the classes derived from them change.
  bool Rematch(std::int64_t device, std::int64_t knownDownload = 0, const LogImage* known = nullptr) {
    if (device == 0) return false;
    const std::vector<std::int64_t> others = common::AutomaticMatches(*this, device, knownDownload, known);
    {
      std::vector<std::int64_t> before;
      Statement q(db_, "SELECT b FROM device_matches WHERE a = ? UNION SELECT a FROM device_matches WHERE b = ?",
                  where_);
      q.Bind(1, device).Bind(2, device);
      while (q.Step()) before.push_back(q.Int(0));
      std::sort(before.begin(), before.end());
      if (before == others) return false;
    }
    Statement(db_, "DELETE FROM device_matches WHERE a = ? OR b = ?", where_).Bind(1, device).Bind(2, device).Run();
    Statement put(db_, "INSERT OR IGNORE INTO device_matches(a, b) VALUES(?, ?)", where_);
    for (const std::int64_t other : others) {
      put.Bind(1, std::min(device, other)).Bind(2, std::max(device, other)).Run();
      put.Reset();
    }
    return true;
  }

  // Derives the classes afresh from the matches and the decisions and rebuilds what is
  // kept of every class that changed; inside a write transaction.
  void Rederive() {
    std::map<std::int64_t, std::string> devices;
    {
      Statement q(db_, "SELECT id, uuid FROM devices", where_);
      while (q.Step()) devices[q.Int(0)] = q.String(1);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> matches;
    {
      Statement q(db_, "SELECT a, b FROM device_matches", where_);
      while (q.Step()) matches.emplace_back(q.Int(0), q.Int(1));
    }
    std::vector<DeviceDecisionFact> decisions;
    {
      Statement q(db_,
                  "SELECT s.uuid, a.uuid, b.uuid, s.same, s.who, s.decided_utc FROM device_decisions s "
                  "JOIN devices a ON a.id = s.a JOIN devices b ON b.id = s.b",
                  where_);
      while (q.Step()) {
        decisions.push_back({q.String(0), q.String(1), q.String(2), q.Int(3) != 0, q.String(4), q.Int(5)});
      }
    }
    ApplyClasses(common::DeriveClasses(devices, matches, decisions));
  }

  // Keeps `classes` (every device's class) and what is kept of the classes that changed.
  void ApplyClasses(const std::map<std::int64_t, std::int64_t>& classes) {
    std::map<std::int64_t, std::int64_t> before;
    {
      Statement q(db_, "SELECT device, class FROM device_classes", where_);
      while (q.Step()) before[q.Int(0)] = q.Int(1);
    }
    std::set<std::int64_t> changed;
    Statement put(db_, "INSERT OR REPLACE INTO device_classes(device, class) VALUES(?, ?)", where_);
    for (const auto& [device, cls] : classes) {
      const auto was = before.find(device);
      if (was != before.end() && was->second == cls) continue;
      put.Bind(1, device).Bind(2, cls).Run();
      put.Reset();
      changed.insert(cls);
      sharingKnown_ = false;  // the index is kept by class: asked afresh
      // The class it left holds fewer downloads now.
      if (was != before.end()) changed.insert(was->second);
      // What was kept under the device's old class is no one's now.
      for (const char* table : {"merged_histories", "device_records", "fleet_records", "fleet_state"}) {
        Statement(db_, std::string("DELETE FROM ") + table + " WHERE device = ?", where_).Bind(1, device).Run();
      }
    }
    for (const std::int64_t cls : changed) {
      if (ClassOf(cls) == cls) KeepMerged(cls);
    }
  }

  void RequireDevice(std::int64_t device) override {
    Statement q(db_, "SELECT 1 FROM devices WHERE id = ?", where_);
    q.Bind(1, device);
    if (!q.Step()) {
      throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma urządzenia %1", {std::to_string(device)}));
    }
  }

  std::int64_t NewDevice(std::int64_t now) override {
    Statement q(db_, "INSERT INTO devices(uuid, created_utc) VALUES(?, ?)", where_);
    q.Bind(1, NewRandomUuid()).Bind(2, now).Run();
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    Statement(db_, "INSERT INTO device_classes(device, class) VALUES(?, ?)", where_).Bind(1, id).Bind(2, id).Run();
    return id;
  }

  // The device whose current label carries `name` exactly.
  std::optional<std::int64_t> DeviceNamed(const std::string& name) {
    Statement q(db_, std::string(kCurrentLabels) + "SELECT class FROM current WHERE name = ? ORDER BY class LIMIT 1",
                where_);
    q.Bind(1, name);
    if (q.Step()) return q.Int(0);
    return std::nullopt;
  }

  void AddLabel(std::int64_t device, const std::string& name, const std::string& site, std::int64_t now) override {
    for (const std::string* text : {&name, &site}) {
      if (const auto why = LabelTextProblem(*text)) throw ArchiveError(Kind::Other, *why);
    }
    // Checked inside the write transaction, so that two programs cannot both take a name.
    if (!name.empty()) {
      const auto holder = DeviceNamed(name);
      if (holder && *holder != ClassOf(device)) {
        throw ArchiveError(Kind::NameTaken, Text("Nazwa %1 należy już do innego urządzenia", {name}));
      }
    }
    // Labels not yet on a server are ordered by when they were made: a rename is made
    // after every label of the device this archive knows, also where the PC's clock
    // stands still within a second or was set back.
    std::int64_t made = now;
    {
      Statement q(db_,
                  "SELECT max(assigned_utc) + 1 FROM labels WHERE device IN "
                  "(SELECT device FROM device_classes WHERE class = ?)",
                  where_);
      q.Bind(1, ClassOf(device));
      if (q.Step() && !q.IsNull(0)) made = std::max(made, q.Int(0));
    }
    Statement q(db_, "INSERT INTO labels(device, name, site, assigned_utc, uuid) VALUES(?, ?, ?, ?, ?)", where_);
    q.Bind(1, device).Bind(2, name).Bind(3, site).Bind(4, made).Bind(5, NewRandomUuid()).Run();
  }

  DownloadSummary ReadDownload(const Statement& q) {
    DownloadSummary d;
    d.id = q.Int(0);
    d.uuid = q.String(1);
    d.sha256 = q.String(2);
    d.device = q.Int(3);
    d.flagged = q.Int(4) != 0;
    d.facts.takenUtc = q.Int(5);
    d.facts.utcOffsetMinutes = static_cast<std::int32_t>(q.Int(6));
    d.facts.port = q.String(7);
    d.facts.programVersion = q.String(8);
    d.facts.sourceFile = q.String(9);
    d.facts.ending = EndingFrom(q.String(10));
    d.facts.tally.present = static_cast<std::uint32_t>(q.Int(11));
    d.facts.tally.expected = static_cast<std::uint32_t>(q.Int(12));
    d.facts.tally.beyondMemory = static_cast<std::uint32_t>(q.Int(13));
    d.facts.tally.missing = RangesFrom(q.String(14));
    d.facts.carriedFrom = q.String(15);
    d.facts.carriedRanges = RangesFrom(q.String(16));
    return d;
  }

  std::vector<DownloadSummary> DownloadsOf(std::int64_t device) {
    std::vector<DownloadSummary> out = FiledDownloads(device);
    PutInDerivedOrder(device, out);
    return out;
  }

  // The ids of DownloadsOf(device): the order the judging of a new download follows.
  std::vector<std::int64_t> DerivedIds(std::int64_t device) {
    std::vector<std::int64_t> out;
    for (const DownloadSummary& d : DownloadsOf(device)) out.push_back(d.id);
    return out;
  }

  // The device's downloads by their uuids: an order of the facts alone, not yet their history's.
  std::vector<DownloadSummary> FiledDownloads(std::int64_t device) {
    std::vector<DownloadSummary> out;
    Statement q(db_,
                DownloadColumns() + " WHERE c.class = ? ORDER BY d.uuid",
                where_);
    q.Bind(1, device);
    while (q.Step()) out.push_back(ReadDownload(q));
    return out;
  }

  // The device's downloads just after `recordedId` (its image `recorded`) was filed: the
  // kept order of the others with the new one last where that is provably the derived
  // order, so that recording reads no other image; otherwise derived afresh.
  std::vector<DownloadSummary> DownloadsAfterRecording(std::int64_t device, const LogImage& recorded,
                                                       std::int64_t recordedId) {
    std::vector<DownloadSummary> downloads = FiledDownloads(device);
    const auto mine = std::find_if(downloads.begin(), downloads.end(),
                                   [&](const DownloadSummary& d) { return d.id == recordedId; });
    if (mine != downloads.end() && downloads.size() >= 2) {
      const DownloadSummary recordedSummary = *mine;
      std::vector<DownloadSummary> others = downloads;
      others.erase(others.begin() + (mine - downloads.begin()));
      Statement q(db_, "SELECT downloads, rows FROM merged_histories WHERE device = ? AND merge_version = ?", where_);
      q.Bind(1, device).Bind(2, kMergeVersion);
      if (q.Step() && OrderByKey(others, q.String(0))) {
        MergedHistory merged;
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.raw(), 1));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(q.raw(), 1));
        std::vector<std::int64_t> taken;
        for (const DownloadSummary& d : others) taken.push_back(d.facts.takenUtc);
        const LogImage last = LoadImage(others.back().id);
        if (p != nullptr && DecodeRows(p, n, others.size(), merged) &&
            ComesLast(merged, taken, &last,
                      HistoryDownload{recordedId, recordedSummary.facts.takenUtc, &recorded, recordedSummary.uuid})) {
          others.push_back(recordedSummary);
          return others;
        }
      }
    }
    PutInDerivedOrder(device, downloads);
    return downloads;
  }

  // The device's downloads in the order their records prove (OrderDownloads): the order
  // kept with its merged history while that covers exactly these downloads, otherwise
  // derived from their images.
  void PutInDerivedOrder(std::int64_t device, std::vector<DownloadSummary>& downloads) {
    if (downloads.size() < 2) return;
    {
      Statement q(db_, "SELECT downloads FROM merged_histories WHERE device = ? AND merge_version = ?", where_);
      q.Bind(1, device).Bind(2, kMergeVersion);
      if (q.Step() && OrderByKey(downloads, q.String(0))) return;
    }
    const std::vector<LogImage> images = ImagesOf(downloads);
    std::vector<HistoryDownload> history;
    history.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      history.push_back(HistoryDownload{downloads[i].id, downloads[i].facts.takenUtc, &images[i], downloads[i].uuid});
    }
    OrderDownloads(history);
    std::string key;
    for (const HistoryDownload& d : history) key += (key.empty() ? "" : ",") + std::to_string(d.id);
    OrderByKey(downloads, key);
  }

  LogImage LoadImage(std::int64_t download) {
    Statement q(db_, "SELECT i.bytes FROM downloads d JOIN images i ON i.sha256 = d.sha256 WHERE d.id = ?", where_);
    q.Bind(1, download);
    if (!q.Step()) {
      throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
    }
    return DecodeBlob(q);
  }

  LogImage DecodeBlob(const Statement& q) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.raw(), 0));
    const int n = sqlite3_column_bytes(q.raw(), 0);
    if (p == nullptr || n != static_cast<int>(kLogFileSize)) {
      throw ArchiveError(Kind::Damaged, Text("Archiwum jest uszkodzone: %1", {where_}));
    }
    LogImage image;
    DecodeImage(std::span<const std::uint8_t, kLogFileSize>(p, kLogFileSize), image);
    return image;
  }

  std::vector<LogImage> ImagesOf(const std::vector<DownloadSummary>& downloads) {
    std::vector<LogImage> images;
    images.reserve(downloads.size());
    for (const DownloadSummary& d : downloads) images.push_back(LoadImage(d.id));
    return images;
  }

  DeviceSummary Summary(std::int64_t device) {
    DeviceSummary s;
    s.id = device;
    {
      Statement q(db_, "SELECT uuid FROM devices WHERE id = ?", where_);
      q.Bind(1, device);
      if (q.Step()) s.uuid = q.String(0);
    }
    {
      Statement q(db_,
                  "SELECT v.uuid FROM device_classes c JOIN devices v ON v.id = c.device WHERE c.class = ? "
                  "ORDER BY v.uuid",
                  where_);
      q.Bind(1, device);
      while (q.Step()) s.members.push_back(q.String(0));
    }
    {
      Statement q(db_,
                  "SELECT name, site FROM labels WHERE device IN (SELECT device FROM device_classes WHERE class "
                  "= ?) ORDER BY (server_seq IS NULL) DESC, server_seq DESC, assigned_utc DESC, uuid DESC "
                  "LIMIT 1",
                  where_);
      q.Bind(1, device);
      if (q.Step()) {
        s.name = q.String(0);
        s.site = q.String(1);
      }
    }
    {
      Statement q(
          db_,
          "SELECT earlier_device FROM continuations WHERE device IN (SELECT device FROM device_classes WHERE "
          "class = ?) ORDER BY recorded_utc DESC, uuid DESC LIMIT 1",
          where_);
      q.Bind(1, device);
      if (q.Step()) s.continues = q.Int(0);
    }
    const std::vector<DownloadSummary> listed = DownloadsOf(device);
    s.downloads = static_cast<std::uint32_t>(listed.size());
    if (listed.empty()) return s;
    // The latest PC time, wherever the records place that download.
    for (const DownloadSummary& d : listed) {
      s.lastDownloadUtc = std::max(s.lastDownloadUtc.value_or(d.facts.takenUtc), d.facts.takenUtc);
    }
    const std::vector<DownloadSummary> downloads = WithoutHeldAside(listed);
    if (downloads.empty()) return s;
    {
      Statement q(db_, "SELECT d.version_bytes, d.record_count, d.first_page FROM downloads d WHERE d.id = ?", where_);
      q.Bind(1, downloads.back().id);
      if (q.Step()) {
        s.versionBytes = q.String(0);
        s.recordCount = static_cast<std::uint32_t>(q.Int(1));
        s.firstPage = static_cast<std::uint32_t>(q.Int(2));
      }
    }
    {
      const std::string key = DownloadsKey(downloads);
      Statement q(db_,
                  "SELECT distinct_records, first_event, last_event, rows_checksum, checksum FROM merged_histories "
                  "WHERE device = ? AND merge_version = ? AND downloads = ?",
                  where_);
      q.Bind(1, device).Bind(2, kMergeVersion).Bind(3, key);
      if (q.Step()) {
        std::optional<std::int64_t> first, last;
        if (!q.IsNull(1)) first = q.Int(1);
        if (!q.IsNull(2)) last = q.Int(2);
        // A summary that does not match its checksum is damage: the history is merged afresh.
        if (q.String(4) == HistoryChecksum(device, kMergeVersion, key, q.Int(0), first, last, q.String(3))) {
          s.distinctRecords = static_cast<std::uint32_t>(q.Int(0));
          s.firstEventTime = first;
          s.lastEventTime = last;
          return s;
        }
      }
    }
    const MergedHistory merged = Merge(downloads);
    s.distinctRecords = merged.distinctRecords;
    std::tie(s.firstEventTime, s.lastEventTime) = EventSpan(merged);
    return s;
  }

  MergedHistory Merge(const std::vector<DownloadSummary>& downloads) {
    std::vector<LogImage> images = ImagesOf(downloads);
    std::vector<HistoryDownload> history;
    history.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      history.push_back(HistoryDownload{downloads[i].id, downloads[i].facts.takenUtc, &images[i], downloads[i].uuid});
    }
    return MergeHistory(history);
  }

  // The device's merged history: the kept one while it was merged from exactly these
  // downloads by these rules, otherwise merged afresh.
  MergedHistory MergedOf(std::int64_t device, const std::vector<DownloadSummary>& downloads) {
    if (auto kept = KeptMerged(device, downloads)) return std::move(*kept);
    return Merge(downloads);
  }

  // The kept merged history of exactly these downloads by these rules, when it is there
  // and matches its checksums; nothing otherwise (what cannot be checked is merged
  // again, never shown unchecked).
  std::optional<MergedHistory> KeptMerged(std::int64_t device, const std::vector<DownloadSummary>& downloads) {
    const std::string key = DownloadsKey(downloads);
    Statement q(db_,
                "SELECT rows, rows_checksum, checksum, distinct_records, first_event, last_event FROM merged_histories "
                "WHERE device = ? AND merge_version = ? AND downloads = ?",
                where_);
    q.Bind(1, device).Bind(2, kMergeVersion).Bind(3, key);
    if (!q.Step()) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.raw(), 0));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(q.raw(), 0));
    if (p == nullptr || RowsChecksum(p, n) != q.String(1)) return std::nullopt;
    std::optional<std::int64_t> first, last;
    if (!q.IsNull(4)) first = q.Int(4);
    if (!q.IsNull(5)) last = q.Int(5);
    if (q.String(2) != HistoryChecksum(device, kMergeVersion, key, q.Int(3), first, last, q.String(1))) {
      return std::nullopt;
    }
    MergedHistory merged;
    if (!DecodeRows(p, n, downloads.size(), merged)) return std::nullopt;
    return merged;
  }

  // Keeps the device's merged history; inside a write transaction. `recorded`, when
  // given, is the image of the download `recordedId` just filed: when it is the device's
  // latest, the kept history is extended by it instead of merged again.
  void KeepMerged(std::int64_t device, const LogImage* recorded = nullptr, std::int64_t recordedId = 0) {
    device = ClassOf(device);
    const std::vector<DownloadSummary> downloads = WithoutHeldAside(
        recorded != nullptr ? DownloadsAfterRecording(device, *recorded, recordedId) : DownloadsOf(device));
    MergedHistory merged;
    bool extended = false;
    std::size_t rowsBefore = 0;  // extended: the rows that were kept already
    if (recorded != nullptr && !downloads.empty() && downloads.back().id == recordedId) {
      const std::vector<DownloadSummary> before(downloads.begin(), downloads.end() - 1);
      std::vector<HistoryDownload> history(downloads.size());
      history.back().image = recorded;
      if (before.empty()) {
        extended = AppendToHistory(merged, history);
      } else {
        // Only a kept history that matches its checksums is extended; a damaged one is
        // merged again in full.
        if (auto kept = KeptMerged(device, before)) {
          merged = std::move(*kept);
          const LogImage previous = LoadImage(before.back().id);
          history[history.size() - 2].image = &previous;
          rowsBefore = merged.rows.size();
          extended = AppendToHistory(merged, history);
        }
      }
    }
    if (!extended) merged = Merge(downloads);
    KeepRecordHashes(device, merged, extended ? rowsBefore : 0, !extended);
    StoreMerged(device, DownloadsKey(downloads), merged);
  }

  // Writes the class's merged history row with its checksums; inside a write transaction.
  void StoreMerged(std::int64_t device, const std::string& key, const MergedHistory& merged) {
    const auto [first, last] = EventSpan(merged);
    const std::string rows = EncodeRows(merged);
    Statement q(db_,
                "INSERT OR REPLACE INTO merged_histories(device, merge_version, downloads, distinct_records, "
                "first_event, last_event, rows, rows_checksum, checksum) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                where_);
    q.Bind(1, device).Bind(2, kMergeVersion).Bind(3, key).Bind(4, merged.distinctRecords);
    if (first) {
      q.Bind(5, *first);
    } else {
      q.BindNull(5);
    }
    if (last) {
      q.Bind(6, *last);
    } else {
      q.BindNull(6);
    }
    q.BindBlob(7, rows.data(), rows.size());
    const std::string rowsSum = RowsChecksum(reinterpret_cast<const std::uint8_t*>(rows.data()), rows.size());
    q.Bind(8, rowsSum).Bind(9, HistoryChecksum(device, kMergeVersion, key, merged.distinctRecords, first, last, rowsSum));
    q.Run();
  }

  // The recognition index's entries for the history's rows from `from` on, in order, once each.
  static std::vector<std::int64_t> RecognitionHashes(const MergedHistory& merged, std::size_t from) {
    std::vector<std::int64_t> hashes;
    for (std::size_t i = from; i < merged.rows.size(); ++i) {
      const HistoryRow& row = merged.rows[i];
      if (row.kind != HistoryRowKind::Gap && CountsForRecognition(row.record)) {
        hashes.push_back(RecordHash(row.number, row.record));
      }
    }
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    return hashes;
  }

  // The hashes of the history's rows from `from` on; `replace`: the device's old ones go first.
  void KeepRecordHashes(std::int64_t device, const MergedHistory& merged, std::size_t from, bool replace) {
    // No index by device: a full rebuild is rare (a forgotten download, a kept history
    // that no longer fits), an insert on every recording; the rare one scans.
    if (replace) Statement(db_, "DELETE FROM device_records WHERE device = ?", where_).Bind(1, device).Run();
    // In the index's order and many to a statement: random inserts into a large index
    // cost a page each, ordered ones share them.
    const std::vector<std::int64_t> hashes = RecognitionHashes(merged, from);
    constexpr std::size_t kBatch = 200;
    std::string sql = "INSERT OR IGNORE INTO device_records(hash, device) VALUES(?, ?)";
    for (std::size_t i = 1; i < kBatch; ++i) sql += ",(?, ?)";
    Statement batch(db_, sql, where_);
    Statement single(db_, "INSERT OR IGNORE INTO device_records(hash, device) VALUES(?, ?)", where_);
    std::size_t at = 0;
    for (; at + kBatch <= hashes.size(); at += kBatch) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        batch.Bind(static_cast<int>(2 * i + 1), hashes[at + i]).Bind(static_cast<int>(2 * i + 2), device);
      }
      batch.Run();
      batch.Reset();
    }
    for (; at < hashes.size(); ++at) {
      single.Bind(1, hashes[at]).Bind(2, device).Run();
      single.Reset();
    }
  }

  // The devices whose histories hold any record of `image` that counts for recognition.
  std::set<std::int64_t> DevicesSharingRecords(const LogImage& image) {
    if (&image == sharingImage_ && sharingKnown_) return sharingClasses_;
    std::set<std::int64_t> out = LookUpSharing(image);
    if (&image == sharingImage_) {
      sharingClasses_ = out;
      sharingKnown_ = true;
    }
    return out;
  }
  std::set<std::int64_t> LookUpSharing(const LogImage& image) {
    std::vector<std::int64_t> hashes;
    for (std::uint32_t r = 1; r <= std::min(image.header.recordCount, kRecordSlots - 1); ++r) {
      if (HoldsRecord(image.memory, r) && CountsForRecognition(image.memory[r])) {
        hashes.push_back(RecordHash(r, image.memory[r]));
      }
    }
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    // In batches of bound values; the statement's text is only the count of placeholders.
    constexpr std::size_t kBatch = 250;
    std::set<std::int64_t> devices;
    std::string sql = "SELECT DISTINCT device FROM device_records WHERE hash IN (?";
    for (std::size_t i = 1; i < kBatch; ++i) sql += ",?";
    sql += ")";
    Statement q(db_, sql, where_);
    for (std::size_t at = 0; at < hashes.size(); at += kBatch) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        // A short last batch repeats its first value: the same answer, one statement.
        q.Bind(static_cast<int>(i + 1), hashes[at + i < hashes.size() ? at + i : at]);
      }
      while (q.Step()) devices.insert(ClassOf(q.Int(0)));
      q.Reset();
    }
    return devices;
  }

  // The device's downloads of the image's shape, run through the rule. A flagged download
  // (filed by hand against its records) is left out: it is the doubtful one, and the
  // device's next download must not be judged by it.
  DeviceMatch MatchOne(std::int64_t device, const LogImage& image, std::int64_t takenUtc) override {
    const RingShape shape = ShapeOf(image.header);
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> times;
    {
      Statement q(db_,
                  std::string("SELECT d.id, d.taken_utc FROM downloads d JOIN assignments a ON a.download = d.id "
                              "WHERE ") +
                      "a.device IN (SELECT device FROM device_classes WHERE class = ?)"
                      " AND a.flagged = 0 AND d.version_bytes = ? AND d.record_count = ? "
                      "AND d.first_page = ? ORDER BY d.uuid",
                  where_);
      q.Bind(1, ClassOf(device))
          .BindBlob(2, shape.versionBytes.data(), shape.versionBytes.size())
          .Bind(3, shape.recordCount)
          .Bind(4, shape.firstPage);
      while (q.Step()) {
        ids.push_back(q.Int(0));
        times.push_back(q.Int(1));
      }
    }
    if (ids.size() > 1) common::FollowDerivedOrder(ids, times, DerivedIds(ClassOf(device)));
    return common::JudgeDevice(std::move(ids), std::move(times), [this](std::int64_t id) { return LoadImage(id); },
                               image, takenUtc);
  }

  std::vector<std::pair<std::int64_t, DeviceMatch>> MatchAll(const LogImage& image, std::int64_t takenUtc) override {
    const RingShape shape = ShapeOf(image.header);
    std::vector<std::int64_t> devices;
    {
      Statement q(db_,
                  "SELECT DISTINCT c.class FROM downloads d JOIN assignments a ON a.download = d.id "
                  "JOIN device_classes c ON c.device = a.device "
                  "WHERE d.version_bytes = ? AND d.record_count = ? AND d.first_page = ? ORDER BY c.class",
                  where_);
      q.BindBlob(1, shape.versionBytes.data(), shape.versionBytes.size())
          .Bind(2, shape.recordCount)
          .Bind(3, shape.firstPage);
      while (q.Step()) devices.push_back(q.Int(0));
    }
    if (!devices.empty()) {
      // Without a record in common there is no match: only those devices are read.
      const std::set<std::int64_t> sharing = DevicesSharingRecords(image);
      std::erase_if(devices, [&sharing](std::int64_t d) { return !sharing.contains(d); });
    }
    return common::RankedMatches(*this, devices, image, takenUtc);
  }

  std::vector<RingShape> ShapesOf(std::int64_t device) override {
    std::vector<RingShape> out;
    Statement q(db_,
                "SELECT DISTINCT d.version_bytes, d.record_count, d.first_page FROM downloads d "
                "JOIN assignments a ON a.download = d.id WHERE a.device = ? AND a.flagged = 0 ORDER BY 1, 2, 3",
                where_);
    q.Bind(1, device);
    while (q.Step()) {
      out.push_back(RingShape{q.String(0), static_cast<std::uint32_t>(q.Int(1)), static_cast<std::uint32_t>(q.Int(2))});
    }
    return out;
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> MemberDownloads(std::int64_t device,
                                                                     const RingShape& shape) override {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    Statement q(db_,
                "SELECT d.id, d.taken_utc FROM downloads d JOIN assignments a ON a.download = d.id "
                "WHERE a.device = ? AND a.flagged = 0 AND d.version_bytes = ? AND d.record_count = ? "
                "AND d.first_page = ? ORDER BY d.uuid",
                where_);
    q.Bind(1, device)
        .BindBlob(2, shape.versionBytes.data(), shape.versionBytes.size())
        .Bind(3, shape.recordCount)
        .Bind(4, shape.firstPage);
    std::vector<std::int64_t> ids, times;
    while (q.Step()) {
      ids.push_back(q.Int(0));
      times.push_back(q.Int(1));
    }
    if (ids.size() > 1) common::FollowDerivedOrder(ids, times, DerivedIds(ClassOf(device)));
    for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], times[i]);
    return out;
  }

  // The members of every class whose record index shares a record with `image`.
  std::vector<std::int64_t> MembersSharing(const LogImage& image, const RingShape& shape) override {
    std::vector<std::int64_t> out;
    Statement q(db_,
                "SELECT DISTINCT a.device FROM downloads d JOIN assignments a ON a.download = d.id "
                "JOIN device_classes c ON c.device = a.device WHERE c.class = ? AND d.version_bytes = ? "
                "AND d.record_count = ? AND d.first_page = ? ORDER BY a.device",
                where_);
    for (const std::int64_t cls : DevicesSharingRecords(image)) {
      q.Bind(1, cls)
          .BindBlob(2, shape.versionBytes.data(), shape.versionBytes.size())
          .Bind(3, shape.recordCount)
          .Bind(4, shape.firstPage);
      while (q.Step()) out.push_back(q.Int(0));
      q.Reset();
    }
    return out;
  }

  LogImage DownloadImage(std::int64_t download) override { return LoadImage(download); }

  // Removes a download (its image too once nothing else refers to it) and leaves its
  // tombstone; inside a write transaction.
  void RemoveDownload(std::int64_t download, const TombstoneFact& tombstone) {
    std::int64_t device = 0;
    {
      Statement q(db_, "SELECT device FROM assignments WHERE download = ?", where_);
      q.Bind(1, download);
      if (q.Step()) device = q.Int(0);
    }
    Statement(db_,
              "INSERT OR IGNORE INTO tombstones(download_uuid, sha256, forgotten_utc) VALUES(?, ?, ?)",
              where_)
        .Bind(1, tombstone.downloadUuid)
        .Bind(2, tombstone.sha256)
        .Bind(3, tombstone.forgottenUtc)
        .Run();
    Statement(db_, "DELETE FROM assignments WHERE download = ?", where_).Bind(1, download).Run();
    Statement(db_, "DELETE FROM downloads WHERE id = ?", where_).Bind(1, download).Run();
    Statement(db_, "DELETE FROM images WHERE sha256 = ? AND NOT EXISTS (SELECT 1 FROM downloads WHERE sha256 = ?)",
              where_)
        .Bind(1, tombstone.sha256)
        .Bind(2, tombstone.sha256)
        .Run();
    if (device != 0) {
      KeepMerged(ClassOf(device));
      if (Rematch(device)) Rederive();
    }
  }

  // The downloads a device's merged history is made of: its downloads but those held
  // aside as misfiled.
  std::vector<DownloadSummary> MergingDownloadsOf(std::int64_t device) { return WithoutHeldAside(DownloadsOf(device)); }

  // `downloads` less those held aside as filed under a device they contradict.
  std::vector<DownloadSummary> WithoutHeldAside(std::vector<DownloadSummary> downloads) {
    MarkHeldAside(downloads);
    std::erase_if(downloads, [](const DownloadSummary& d) { return d.heldAside; });
    return downloads;
  }

  // Marks the downloads that arrived filed under a device they contradict: held aside,
  // unless the winning confirmation of a person files them under the device (any member
  // of its class) they are listed under.
  void MarkHeldAside(std::vector<DownloadSummary>& downloads) {
    std::set<std::string> aside;
    {
      Statement q(db_, "SELECT uuid FROM quarantine WHERE kind = ?", where_);
      q.Bind(1, std::string_view(common::kMisfiledKind));
      while (q.Step()) aside.insert(q.String(0));
    }
    if (aside.empty()) return;
    const std::map<std::string, std::string> confirmed = common::ConfirmedDevices(ConfirmationRows());
    for (DownloadSummary& d : downloads) {
      if (!aside.contains(d.uuid)) continue;
      const auto c = confirmed.find(d.uuid);
      if (c != confirmed.end()) {
        Statement q(db_, "SELECT id FROM devices WHERE uuid = ?", where_);
        q.Bind(1, c->second);
        if (q.Step() && ClassOf(q.Int(0)) == ClassOf(d.device)) {
          d.confirmed = true;
          continue;
        }
      }
      d.heldAside = true;
    }
  }

  std::vector<ConfirmationFact> ConfirmationRows() {
    std::vector<ConfirmationFact> out;
    Statement q(db_, "SELECT uuid, download, device, who, decided_utc FROM download_confirmations ORDER BY uuid",
                where_);
    while (q.Step()) out.push_back({q.String(0), q.String(1), q.String(2), q.String(3), q.Int(4)});
    return out;
  }

  std::vector<QuarantinedFact> QuarantinedRows() {
    std::vector<QuarantinedFact> out;
    Statement q(db_, "SELECT kind, uuid, source, arrived_utc, reason, content FROM quarantine ORDER BY id", where_);
    while (q.Step()) out.push_back({q.String(0), q.String(1), q.String(2), q.Int(3), q.String(4), q.String(5)});
    return out;
  }

  std::int64_t DeviceByUuid(const std::string& uuid) {
    Statement q(db_, "SELECT id FROM devices WHERE uuid = ?", where_);
    q.Bind(1, uuid);
    if (!q.Step()) throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma urządzenia %1", {uuid}));
    return q.Int(0);
  }

  // A label that came from elsewhere: kept as it was made, without the name check (two
  // archives may each have given a name; the views show the current one).
  void InsertLabel(std::int64_t device, const LabelFact& l, std::optional<std::int64_t> seq) {
    Statement q(db_, "INSERT INTO labels(device, name, site, assigned_utc, uuid, server_seq) VALUES(?, ?, ?, ?, ?, ?)",
                where_);
    q.Bind(1, device).Bind(2, l.name).Bind(3, l.site).Bind(4, l.madeUtc).Bind(5, l.uuid);
    if (seq) {
      q.Bind(6, *seq);
    } else {
      q.BindNull(6);
    }
    q.Run();
  }

  // The class a device belongs to: its lowest id of those joined with it.
  std::int64_t ClassOf(std::int64_t device) override {
    Statement q(db_, "SELECT class FROM device_classes WHERE device = ?", where_);
    q.Bind(1, device);
    return q.Step() ? q.Int(0) : device;
  }

  // Whether the fleet index answers for the facts, brought up to them first where the
  // archive may write. An archive opened read-only, or one whose disk is full, keeps its
  // index as it is: the question is then answered from the facts (FleetFromFacts), unless
  // the index happens to be up to date already.
  bool FleetIndexReady() {
    if (!readOnly_) {
      try {
        RefreshFleetIndex();
        return true;
      } catch (const ArchiveError& e) {
        if (e.kind() != Kind::Full && e.kind() != Kind::ReadOnly) throw;
      }
    }
    return InTransaction(Access::Read, [&] {
      std::map<std::int64_t, std::string> state;
      {
        Statement q(db_, "SELECT device, downloads FROM fleet_state", where_);
        while (q.Step()) state[q.Int(0)] = q.String(1);
      }
      Statement q(db_, "SELECT DISTINCT class FROM device_classes", where_);
      while (q.Step()) {
        const auto known = state.find(q.Int(0));
        if (known == state.end() || known->second != DownloadsKey(DownloadsOf(q.Int(0)))) return false;
      }
      return true;
    });
  }

  // Every class (or only the class `only`) as the fleet questions see it, read from the
  // facts and the kept merged histories without writing anything; inside a transaction.
  std::vector<fleet::FleetDevice> FleetFromFacts(std::optional<std::int64_t> only = std::nullopt) {
    std::vector<fleet::FleetDevice> out;
    {
      Statement q(db_,
                  std::string(kCurrentLabels) + ", " + std::string(kClassUuids) +
                      " SELECT u.class, coalesce(cur.name, ''), coalesce(cur.site, ''), u.uuid FROM uuids u "
                      "LEFT JOIN current cur ON cur.class = u.class WHERE ? IS NULL OR u.class = ?",
                  where_);
      if (only) {
        q.Bind(1, *only).Bind(2, *only);
      } else {
        q.BindNull(1).BindNull(2);
      }
      while (q.Step()) {
        fleet::FleetDevice d;
        d.id = q.Int(0);
        d.name = q.String(1);
        d.site = q.String(2);
        d.uuid = q.String(3);
        out.push_back(std::move(d));
      }
    }
    for (fleet::FleetDevice& d : out) {
      const std::vector<DownloadSummary> downloads = DownloadsOf(d.id);
      d.downloads = static_cast<std::uint32_t>(downloads.size());
      for (const DownloadSummary& download : downloads) {
        d.lastDownloadUtc = std::max(d.lastDownloadUtc.value_or(download.facts.takenUtc), download.facts.takenUtc);
      }
      d.merged = MergedOf(d.id, downloads);
    }
    return out;
  }

  // Merges every class's history afresh from its downloads and compares what is kept of
  // it (the merged history, the fleet index) with that; what differs is reported and,
  // where the file can be written, rebuilt. Only on an archive whose images are sound
  // (the caller checks them first): a merge of damaged images proves nothing.
  // A device as a check names it: by its uuid (the lowest of its class), never by this
  // archive's own number.
  std::string ClassUuid(std::int64_t device) {
    Statement q(db_,
                "SELECT min(v.uuid) FROM devices v WHERE v.id = ? OR v.id IN (SELECT m.device FROM device_classes m "
                "WHERE m.class = ?)",
                where_);
    q.Bind(1, device).Bind(2, device);
    return q.Step() && !q.IsNull(0) ? q.String(0) : std::to_string(device);
  }

  // Which devices are one, derived again from the downloads (the recognition rule judged
  // afresh for every device) and the person's decisions, against the kept classes; what
  // differs is reported and, where the archive may be written, derived again.
  // The classes to keep when they differ.
  std::optional<std::map<std::int64_t, std::int64_t>> CheckClasses(std::vector<std::string>& problems,
                                                                   const std::string& outcome) {
    std::map<std::int64_t, std::string> devices;
    {
      Statement q(db_, "SELECT id, uuid FROM devices", where_);
      while (q.Step()) devices[q.Int(0)] = q.String(1);
    }
    std::set<std::pair<std::int64_t, std::int64_t>> matches;
    for (const auto& entry : devices) {
      for (const std::int64_t other : common::AutomaticMatches(*this, entry.first)) {
        matches.emplace(std::min(entry.first, other), std::max(entry.first, other));
      }
    }
    std::map<std::int64_t, std::int64_t> stored;
    {
      Statement q(db_, "SELECT device, class FROM device_classes", where_);
      while (q.Step()) stored[q.Int(0)] = q.Int(1);
    }
    const auto derived =
        common::DeriveClasses(devices, {matches.begin(), matches.end()}, DecisionRows());
    const std::vector<std::string> differing = common::ClassDifferences(devices, stored, derived);
    for (const std::string& line : differing) problems.push_back("device classes: " + line + outcome);
    if (differing.empty()) return std::nullopt;
    return derived;
  }

  std::vector<DeviceDecisionFact> DecisionRows() {
    std::vector<DeviceDecisionFact> decisions;
    Statement q(db_,
                "SELECT s.uuid, a.uuid, b.uuid, s.same, s.who, s.decided_utc FROM device_decisions s "
                "JOIN devices a ON a.id = s.a JOIN devices b ON b.id = s.b",
                where_);
    while (q.Step()) decisions.push_back({q.String(0), q.String(1), q.String(2), q.Int(3) != 0, q.String(4), q.Int(5)});
    return decisions;
  }

  void CheckDerived(std::vector<std::string>& problems) {
    // An index behind its downloads is brought up first (as a fleet question would),
    // so that every current one is compared, also what an extension built on.
    if (!readOnly_) BringFleetIndexUpToDate();
    const std::string outcome = readOnly_ ? "; not rebuilt: the archive is read-only" : "; rebuilt";
    // Which devices are one comes first: the histories below are those of the classes
    // (what a class repair rebuilds of the classes it changes needs no report of its own).
    if (const auto classesToKeep = CheckClasses(problems, outcome); classesToKeep && !readOnly_) {
      std::vector<std::int64_t> ids;
      {
        Statement q(db_, "SELECT id FROM devices", where_);
        while (q.Step()) ids.push_back(q.Int(0));
      }
      for (const std::int64_t id : ids) Rematch(id);
      ApplyClasses(*classesToKeep);
    }
    std::vector<std::int64_t> classes;
    {
      Statement q(db_, "SELECT DISTINCT class FROM device_classes ORDER BY class", where_);
      while (q.Step()) classes.push_back(q.Int(0));
    }
    // The recognition index in one pass (it has no index by device).
    std::map<std::int64_t, std::vector<std::int64_t>> indexed;
    {
      Statement q(db_, "SELECT device, hash FROM device_records ORDER BY device, hash", where_);
      while (q.Step()) indexed[q.Int(0)].push_back(q.Int(1));
    }
    for (const std::int64_t cls : classes) {
      // What the history shows: downloads held aside stay out of it.
      const std::vector<DownloadSummary> downloads = MergingDownloadsOf(cls);
      const MergedHistory fresh = downloads.empty() ? MergedHistory{} : Merge(downloads);
      // Recognition finds a device by these: one missing and the device's next download
      // goes under a new device.
      if (indexed[cls] != RecognitionHashes(fresh, 0)) {
        problems.push_back("recognition index of device " + ClassUuid(cls) + ": does not match its downloads" +
                           outcome);
        if (!readOnly_) KeepRecordHashes(cls, fresh, 0, true);
      }
      indexed.erase(cls);
      if (downloads.empty()) continue;
      const std::string key = DownloadsKey(downloads);
      const std::optional<MergedHistory> kept = KeptMerged(cls, downloads);
      if (!kept || EncodeRows(*kept) != EncodeRows(fresh)) {
        problems.push_back("merged history of device " + ClassUuid(cls) +
                           ": the stored copy does not match its downloads" + outcome);
        if (!readOnly_) StoreMerged(cls, key, fresh);
      }
      // The fleet index is brought up to new downloads before each fleet question; an
      // index of exactly these downloads must hold exactly their records.
      std::optional<std::int64_t> indexedRecords;
      {
        Statement q(db_, "SELECT records FROM fleet_state WHERE device = ? AND downloads = ?", where_);
        q.Bind(1, cls).Bind(2, key);
        if (q.Step()) indexedRecords = q.Int(0);
      }
      if (!indexedRecords) continue;
      if (FleetIndexOf(cls) != FleetIndexFrom(fresh) ||
          *indexedRecords != static_cast<std::int64_t>(FleetIndexFrom(fresh).size())) {
        problems.push_back("fleet index of device " + ClassUuid(cls) + ": does not match its downloads" +
                           outcome);
        if (!readOnly_) {
          KeepFleetRecords(cls, fresh, 0, true);
          Statement(db_, "INSERT OR REPLACE INTO fleet_state(device, downloads, rows, records) VALUES(?, ?, ?, ?)",
                    where_)
              .Bind(1, cls)
              .Bind(2, key)
              .Bind(3, static_cast<std::int64_t>(fresh.rows.size()))
              .Bind(4, static_cast<std::int64_t>(FleetIndexFrom(fresh).size()))
              .Run();
        }
      }
    }
    // What is indexed under a device that is no class of its own any more.
    for (const auto& [device, hashes] : indexed) {
      if (hashes.empty()) continue;
      problems.push_back("recognition index of device " + ClassUuid(device) +
                         ": rows of a device that is no device of its own" + outcome);
      if (!readOnly_) Statement(db_, "DELETE FROM device_records WHERE device = ?", where_).Bind(1, device).Run();
    }
  }

  // A fleet index row as text of its columns, so that two indexes compare as sorted lists.
  using FleetIndexRows = std::vector<std::string>;
  static std::string FleetIndexRow(std::int64_t number, std::optional<std::int64_t> time, std::int64_t status,
                                   std::int64_t s5, std::int64_t s12, std::int64_t sd12, const std::string& bytes) {
    return std::to_string(number) + "|" + (time ? std::to_string(*time) : "-") + "|" + std::to_string(status) + "|" +
           std::to_string(s5) + "|" + std::to_string(s12) + "|" + std::to_string(sd12) + "|" + bytes;
  }
  FleetIndexRows FleetIndexOf(std::int64_t device) {
    FleetIndexRows out;
    Statement q(db_,
                "SELECT number, record_time, status, supply5, supply12, supplyd12, bytes FROM fleet_records "
                "WHERE device = ?",
                where_);
    q.Bind(1, device);
    while (q.Step()) {
      std::optional<std::int64_t> time;
      if (!q.IsNull(1)) time = q.Int(1);
      out.push_back(FleetIndexRow(q.Int(0), time, q.Int(2), q.Int(3), q.Int(4), q.Int(5), q.String(6)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static FleetIndexRows FleetIndexFrom(const MergedHistory& merged) {
    FleetIndexRows out;
    for (const HistoryRow& row : merged.rows) {
      if (row.kind == HistoryRowKind::Gap) continue;
      std::array<std::uint8_t, kRecordSize> bytes{};
      EncodeRecord(row.record, bytes);
      out.push_back(FleetIndexRow(row.number, RecordTime(row.record), row.record.status, row.record.supply5V,
                                  row.record.supply12V, row.record.supplyD12V,
                                  std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Brings the fleet index up to the facts: every class whose downloads changed since it
  // was indexed, extended by the new rows where only downloads were added at the end.
  void RefreshFleetIndex() {
    if (readOnly_) return;
    InTransaction(Access::Write, [&] { BringFleetIndexUpToDate(); });
  }

  // RefreshFleetIndex's work, inside a write transaction.
  void BringFleetIndexUpToDate() {
    {
      std::map<std::int64_t, std::pair<std::string, std::int64_t>> state;
      {
        Statement q(db_, "SELECT device, downloads, rows FROM fleet_state", where_);
        while (q.Step()) state[q.Int(0)] = {q.String(1), q.Int(2)};
      }
      std::vector<std::int64_t> classes;
      {
        Statement q(db_, "SELECT DISTINCT class FROM device_classes ORDER BY class", where_);
        while (q.Step()) classes.push_back(q.Int(0));
      }
      for (const std::int64_t cls : classes) {
        const std::vector<DownloadSummary> downloads = MergingDownloadsOf(cls);
        const std::string key = DownloadsKey(downloads);
        const auto known = state.find(cls);
        if (known != state.end() && known->second.first == key) continue;
        const MergedHistory merged = MergedOf(cls, downloads);
        // Downloads added after the indexed ones add rows after the indexed ones.
        const bool extends = known != state.end() && !known->second.first.empty() &&
                             key.starts_with(known->second.first + ",") &&
                             static_cast<std::size_t>(known->second.second) <= merged.rows.size();
        KeepFleetRecords(cls, merged, extends ? static_cast<std::size_t>(known->second.second) : 0, !extends);
        const auto records = std::count_if(merged.rows.begin(), merged.rows.end(),
                                           [](const HistoryRow& r) { return r.kind != HistoryRowKind::Gap; });
        Statement(db_, "INSERT OR REPLACE INTO fleet_state(device, downloads, rows, records) VALUES(?, ?, ?, ?)",
                  where_)
            .Bind(1, cls)
            .Bind(2, key)
            .Bind(3, static_cast<std::int64_t>(merged.rows.size()))
            .Bind(4, static_cast<std::int64_t>(records))
            .Run();
      }
      // What was indexed under a device that is no class of its own any more.
      Statement(db_, "DELETE FROM fleet_records WHERE device NOT IN (SELECT class FROM device_classes)", where_).Run();
      Statement(db_, "DELETE FROM fleet_state WHERE device NOT IN (SELECT class FROM device_classes)", where_).Run();
    }
  }

  // The fleet index of the history's rows from `from` on; `replace`: the class's old ones go first.
  void KeepFleetRecords(std::int64_t device, const MergedHistory& merged, std::size_t from, bool replace) {
    if (replace) Statement(db_, "DELETE FROM fleet_records WHERE device = ?", where_).Bind(1, device).Run();
    std::vector<const HistoryRow*> rows;
    for (std::size_t i = from; i < merged.rows.size(); ++i) {
      if (merged.rows[i].kind != HistoryRowKind::Gap) rows.push_back(&merged.rows[i]);
    }
    // Many rows to a statement: a full download adds thousands, and one statement a row
    // costs more than the rest of recording it.
    constexpr std::size_t kBatch = 200;
    constexpr std::string_view kInsert =
        "INSERT INTO fleet_records(device, number, record_time, status, supply5, supply12, supplyd12, bytes) VALUES";
    const auto sqlFor = [&](std::size_t n) {
      std::string sql(kInsert);
      for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?)" : ",(?, ?, ?, ?, ?, ?, ?, ?)";
      return sql;
    };
    const auto bindRow = [&](Statement& q, std::size_t slot, const HistoryRow& row) {
      const int at = static_cast<int>(slot * 8);
      std::array<std::uint8_t, kRecordSize> bytes{};
      EncodeRecord(row.record, bytes);
      q.Bind(at + 1, device).Bind(at + 2, row.number);
      if (const auto t = RecordTime(row.record)) {
        q.Bind(at + 3, *t);
      } else {
        q.BindNull(at + 3);
      }
      q.Bind(at + 4, row.record.status)
          .Bind(at + 5, row.record.supply5V)
          .Bind(at + 6, row.record.supply12V)
          .Bind(at + 7, row.record.supplyD12V)
          .BindBlob(at + 8, bytes.data(), bytes.size());
    };
    std::size_t at = 0;
    if (rows.size() >= kBatch) {
      Statement batch(db_, sqlFor(kBatch), where_);
      for (; at + kBatch <= rows.size(); at += kBatch) {
        for (std::size_t i = 0; i < kBatch; ++i) bindRow(batch, i, *rows[at + i]);
        batch.Run();
        batch.Reset();
      }
    }
    if (at < rows.size()) {
      Statement rest(db_, sqlFor(rows.size() - at), where_);
      for (std::size_t i = 0; at + i < rows.size(); ++i) bindRow(rest, i, *rows[at + i]);
      rest.Run();
    }
  }

  static bool WriteProtected(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
#ifdef _WIN32
    const auto perms = std::filesystem::status(path, ec).permissions();
    return !ec && (perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
#else
    return access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
#endif
  }

  std::string where_;
  bool readOnly_ = false;
  // Within one Record: the image being recorded and, once looked up, the classes whose
  // record index shares a record with it.
  const LogImage* sharingImage_ = nullptr;
  bool sharingKnown_ = false;
  std::set<std::int64_t> sharingClasses_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace

namespace sqlite_detail {

void MakeSqliteArchiveAtVersion(const std::filesystem::path& path, int version) {
  Guarded([&] { SqliteArchive made(path, version); });
}

int LatestSchemaVersion() { return static_cast<int>(MigrationSteps().size()); }

}  // namespace sqlite_detail

std::unique_ptr<Archive> OpenSqliteArchive(const std::filesystem::path& path) {
  return Guarded([&]() -> std::unique_ptr<Archive> {
    return std::make_unique<SqliteArchive>(path, static_cast<int>(MigrationSteps().size()));
  });
}

std::optional<std::filesystem::path> DefaultArchivePath() {
#ifdef _WIN32
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local != nullptr && *local != L'\0') return std::filesystem::path(local) / L"zev2log" / L"archive.sqlite";
  return std::nullopt;
#else
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid by its own rules and is ignored.
  if (data != nullptr && *data == '/') return std::filesystem::path(data) / "zev2log" / "archive.sqlite";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share" / "zev2log" / "archive.sqlite";
  }
  return std::nullopt;
#endif
}

}  // namespace zev::store
