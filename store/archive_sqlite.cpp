// The archive in one SQLite file: WAL, so that a reader never waits for a writer; a 5 s
// busy wait before a second writer gives up; one transaction per change (BEGIN
// IMMEDIATE, so that two writers never deadlock half-way); the schema version in
// PRAGMA user_version, every step a migration needs run in one transaction, so that one
// that breaks off leaves the file as it was. Every value reaches SQL as a bound
// parameter; the statements themselves are constants. This file opens, migrates and
// holds the transactions; the archive's jobs are the other sqlite_*.cpp files.
#include "store/sqlite_archive.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <cstdlib>
#include <random>
#include <string_view>
#include <thread>
#include <tuple>

namespace zev::store::sqlite_detail {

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
      // 9: the fleet index is kept in the transaction of every change to the facts, no
      // longer by the first fleet question after them (which then had to write, and took
      // as long as the recordings it caught up with). What an older program left under
      // a device that is no class of its own goes; the program brings the rest up. The
      // recognition index is kept in levels, so that a new device's keys are written
      // to a few pages instead of one page each.
      R"sql(
DELETE FROM fleet_records WHERE device NOT IN (SELECT class FROM device_classes);
DELETE FROM fleet_state WHERE device NOT IN (SELECT class FROM device_classes);
-- Written with every recording now, by kind and time it would take a new device's
-- records one page each: the questions go device by device (fleet_records_device).
DROP INDEX fleet_records_status;
-- The recognition index in levels (sqlite_recognition.cpp): a download's keys go into
-- the small level 0, a full level is merged into the next, level 3 has no bound. The
-- keys kept so far are one level of their own, the last.
CREATE TABLE device_records_levelled(
  level INTEGER NOT NULL,
  hash INTEGER NOT NULL,
  device INTEGER NOT NULL REFERENCES devices(id),
  PRIMARY KEY (level, hash, device)
) WITHOUT ROWID;
INSERT INTO device_records_levelled SELECT 3, hash, device FROM device_records;
DROP TABLE device_records;
ALTER TABLE device_records_levelled RENAME TO device_records;
)sql",
      // 10: a kept merged history in chunks of rows and buckets of record hashes, so that
      // a download that only adds newer records appends to it instead of rewriting it;
      // its summary row holds what it is made of in place of the rows. The program keeps
      // every history of the older layout again in the new one.
      R"sql(
CREATE TABLE merged_chunks(
  device INTEGER NOT NULL,
  chunk INTEGER NOT NULL,
  rows BLOB NOT NULL,
  PRIMARY KEY (device, chunk)
);
CREATE TABLE merged_keys(
  device INTEGER NOT NULL,
  bucket INTEGER NOT NULL,
  hashes BLOB NOT NULL,
  PRIMARY KEY (device, bucket)
);
-- A history dropped (its device joined another) takes its chunks and hashes with it.
CREATE TRIGGER merged_histories_gone AFTER DELETE ON merged_histories BEGIN
  DELETE FROM merged_chunks WHERE device = old.device;
  DELETE FROM merged_keys WHERE device = old.device;
END;
)sql",
  };
  return steps;
}

SqliteArchive::SqliteArchive(const std::filesystem::path& path, int targetVersion) : where_(Shown(path)) {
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

int SqliteArchive::Connect(const std::string& name, int flags) {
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

void SqliteArchive::EnterWalMode() {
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

int SqliteArchive::ConnectReadOnly(const std::string& name) {
  try {
    return Connect(name, SQLITE_OPEN_READONLY);
  } catch (const ArchiveError& e) {
    if (e.kind() != Kind::ReadOnly && e.kind() != Kind::CannotOpen) throw;
    return Connect(ImmutableUri(name), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  }
}

void SqliteArchive::ReadFromMigratedCopy(int from, int to) {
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

std::string SqliteArchive::ImmutableUri(const std::string& name) {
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

void SqliteArchive::Exec(std::string_view sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    const std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw ArchiveError(sqlite_detail::KindFor(rc), sqlite_detail::ReasonFor(rc, where_, detail));
  }
}

void SqliteArchive::Migrate(int from, int to) {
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
    if (now >= kChecksummedHistories && now < kChunkedHistories) KeepInChunks();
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
    if (now < kFleetIndexKeptStep) BringFleetIndexUpToDate();
  }
  tx.Commit();
}

void SqliteArchive::KeepInChunks() {
  struct Whole {
    std::int64_t device;
    std::string key;
    std::string rows;
    std::string rowsSum;
    std::string sum;
    std::int64_t distinct;
    std::optional<std::int64_t> first, last;
  };
  std::vector<Whole> histories;
  {
    Statement q(db_,
                "SELECT device, downloads, rows, rows_checksum, checksum, distinct_records, first_event, last_event "
                "FROM merged_histories WHERE merge_version = ?",
                where_);
    q.Bind(1, kMergeVersion);
    while (q.Step()) {
      Whole w{q.Int(0), q.String(1), q.String(2), q.String(3), q.String(4), q.Int(5), std::nullopt, std::nullopt};
      if (!q.IsNull(6)) w.first = q.Int(6);
      if (!q.IsNull(7)) w.last = q.Int(7);
      histories.push_back(std::move(w));
    }
  }
  for (const Whole& w : histories) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(w.rows.data());
    // The rows as one blob, checked as they were kept; one that fails is merged again.
    MergedHistory merged;
    const std::size_t downloads = static_cast<std::size_t>(std::count(w.key.begin(), w.key.end(), ',')) + 1;
    const bool sound = RowsChecksum(p, w.rows.size()) == w.rowsSum &&
                       w.sum == HistoryChecksum(w.device, kMergeVersion, w.key, w.distinct, w.first, w.last,
                                                w.rowsSum) &&
                       DecodeRows(p, w.rows.size(), downloads, merged);
    if (sound) {
      StoreMerged(w.device, w.key, merged);
    } else if (ClassOf(w.device) == w.device) {
      KeepMerged(w.device);
    }
  }
}

bool SqliteArchive::WriteProtected(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
#ifdef _WIN32
  const auto perms = std::filesystem::status(path, ec).permissions();
  return !ec && (perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
#else
  return access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
#endif
}

void MakeSqliteArchiveAtVersion(const std::filesystem::path& path, int version) {
  Guarded([&] { SqliteArchive made(path, version); });
}

int LatestSchemaVersion() { return static_cast<int>(MigrationSteps().size()); }

}  // namespace zev::store::sqlite_detail

namespace zev::store {

using common::Guarded;
using sqlite_detail::MigrationSteps;
using sqlite_detail::SqliteArchive;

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
