// Which of the SQLite archive's devices are one: the rule's questions answered in SQL,
// the record index they are answered from, the derived matches and classes.
#include "store/sqlite_archive.h"

#include <map>
#include <set>

namespace zev::store::sqlite_detail {

std::int64_t SqliteArchive::MemberOf(std::int64_t download) {
  Statement q(db_, "SELECT device FROM assignments WHERE download = ?", where_);
  q.Bind(1, download);
  return q.Step() ? q.Int(0) : 0;
}

void SqliteArchive::Decide(std::int64_t device, std::int64_t other, bool same) {
  InTransaction(Access::Write, [&] {
    RequireDevice(device);
    RequireDevice(other);
    if (device == other) throw ArchiveError(Kind::Other, Text("Urządzenie jest zawsze samym sobą"));
    InsertDecision(device, other, same);
    Rederive();
  });
}

void SqliteArchive::KeepApartFromMatches(std::int64_t device) {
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

void SqliteArchive::InsertDecision(std::int64_t device, std::int64_t other, bool same) {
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

bool SqliteArchive::Rematch(std::int64_t device, std::int64_t knownDownload, const LogImage* known) {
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

void SqliteArchive::Rederive() {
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

void SqliteArchive::ApplyClasses(const std::map<std::int64_t, std::int64_t>& classes) {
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

void SqliteArchive::RequireDevice(std::int64_t device) {
  Statement q(db_, "SELECT 1 FROM devices WHERE id = ?", where_);
  q.Bind(1, device);
  if (!q.Step()) {
    throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma urządzenia %1", {std::to_string(device)}));
  }
}

std::int64_t SqliteArchive::NewDevice(std::int64_t now) {
  Statement q(db_, "INSERT INTO devices(uuid, created_utc) VALUES(?, ?)", where_);
  q.Bind(1, NewRandomUuid()).Bind(2, now).Run();
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  Statement(db_, "INSERT INTO device_classes(device, class) VALUES(?, ?)", where_).Bind(1, id).Bind(2, id).Run();
  return id;
}

std::vector<std::int64_t> SqliteArchive::RecognitionHashes(const MergedHistory& merged, std::size_t from) {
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

void SqliteArchive::KeepIndexes(std::int64_t device, const std::string& key, const MergedHistory& merged,
                                std::size_t from, bool replace) {
  KeepRecordHashes(device, merged, from, replace);
  // In the recording's own transaction: a fleet question then only reads, so a reader
  // that may not write answers from an index as current as the facts.
  KeepFleetIndex(device, key, merged, from, replace);
}

namespace {

// The recognition index in levels, each up to kLevelGrowth times the one before and
// the last without bound: a download's keys go into the smallest level, whose few pages
// they share, and a full level is merged into the next in the index's order, a page
// written once for all the keys it gets. Random keys put straight into one index of a
// thousand devices' keys would each cost a page of their own.
constexpr std::size_t kLevelGrowth = 8;
constexpr int kLastLevel = 3;

}  // namespace

void SetRecognitionFirstLevelKeys(Archive& archive, std::size_t keys) {
  dynamic_cast<SqliteArchive&>(archive).SetFirstLevelKeys(keys);
}

void SqliteArchive::KeepRecordHashes(std::int64_t device, const MergedHistory& merged, std::size_t from, bool replace) {
  // No index by device: a full rebuild is rare (a forgotten download, a kept history
  // that no longer fits), an insert on every recording; the rare one scans.
  if (replace) Statement(db_, "DELETE FROM device_records WHERE device = ?", where_).Bind(1, device).Run();
  // In the index's order and many to a statement: random inserts into a large index
  // cost a page each, ordered ones share them.
  const std::vector<std::int64_t> hashes = RecognitionHashes(merged, from);
  constexpr std::size_t kBatch = 200;
  std::string sql = "INSERT OR IGNORE INTO device_records(level, hash, device) VALUES(0, ?, ?)";
  for (std::size_t i = 1; i < kBatch; ++i) sql += ",(0, ?, ?)";
  Statement batch(db_, sql, where_);
  Statement single(db_, "INSERT OR IGNORE INTO device_records(level, hash, device) VALUES(0, ?, ?)", where_);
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
  if (!hashes.empty()) MergeFullRecordLevels();
}

void SqliteArchive::MergeFullRecordLevels() {
  std::size_t cap = firstLevelKeys_;
  Statement count(db_, "SELECT count(*) FROM device_records WHERE level = ?", where_);
  for (int level = 0; level < kLastLevel; ++level, cap *= kLevelGrowth) {
    count.Bind(1, level);
    const std::int64_t keys = count.Step() ? count.Int(0) : 0;
    count.Reset();
    if (keys <= static_cast<std::int64_t>(cap)) return;
    Statement(db_,
              "INSERT OR IGNORE INTO device_records(level, hash, device) SELECT ?, hash, device FROM device_records "
              "WHERE level = ? ORDER BY hash, device",
              where_)
        .Bind(1, level + 1)
        .Bind(2, level)
        .Run();
    Statement(db_, "DELETE FROM device_records WHERE level = ?", where_).Bind(1, level).Run();
  }
}

std::set<std::int64_t> SqliteArchive::DevicesSharingRecords(const LogImage& image) {
  if (&image == sharingImage_ && sharingKnown_) return sharingClasses_;
  std::set<std::int64_t> out = LookUpSharing(image);
  if (&image == sharingImage_) {
    sharingClasses_ = out;
    sharingKnown_ = true;
  }
  return out;
}

std::set<std::int64_t> SqliteArchive::LookUpSharing(const LogImage& image) {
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
  // Every level, each looked up by its own (level, hash) keys.
  std::string sql = "SELECT DISTINCT device FROM device_records WHERE level IN (0";
  for (int level = 1; level <= kLastLevel; ++level) sql += "," + std::to_string(level);
  sql += ") AND hash IN (?";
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

DeviceMatch SqliteArchive::MatchOne(std::int64_t device, const LogImage& image, std::int64_t takenUtc) {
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
        .BindShape(2, shape);
    while (q.Step()) {
      ids.push_back(q.Int(0));
      times.push_back(q.Int(1));
    }
  }
  if (ids.size() > 1) common::FollowDerivedOrder(ids, times, DerivedIds(ClassOf(device)));
  return common::JudgeDevice(std::move(ids), std::move(times), [this](std::int64_t id) { return LoadImage(id); },
                             image, takenUtc);
}

std::vector<std::pair<std::int64_t, DeviceMatch>> SqliteArchive::MatchAll(const LogImage& image,
                                                                          std::int64_t takenUtc) {
  const RingShape shape = ShapeOf(image.header);
  std::vector<std::int64_t> devices;
  {
    Statement q(db_,
                "SELECT DISTINCT c.class FROM downloads d JOIN assignments a ON a.download = d.id "
                "JOIN device_classes c ON c.device = a.device "
                "WHERE d.version_bytes = ? AND d.record_count = ? AND d.first_page = ? ORDER BY c.class",
                where_);
    q.BindShape(1, shape);
    while (q.Step()) devices.push_back(q.Int(0));
  }
  if (!devices.empty()) {
    // Without a record in common there is no match: only those devices are read.
    const std::set<std::int64_t> sharing = DevicesSharingRecords(image);
    std::erase_if(devices, [&sharing](std::int64_t d) { return !sharing.contains(d); });
  }
  return common::RankedMatches(*this, devices, image, takenUtc);
}

std::int64_t SqliteArchive::MemberHoldingShape(std::int64_t device, const RingShape& shape) {
  Statement q(db_,
              "SELECT a.device FROM downloads d JOIN assignments a ON a.download = d.id "
              "JOIN device_classes c ON c.device = a.device JOIN devices v ON v.id = a.device "
              "WHERE c.class = ? AND a.flagged = 0 AND d.version_bytes = ? AND d.record_count = ? "
              "AND d.first_page = ? ORDER BY v.uuid LIMIT 1",
              where_);
  q.Bind(1, ClassOf(device))
      .BindShape(2, shape);
  return q.Step() ? q.Int(0) : 0;
}

std::vector<RingShape> SqliteArchive::ShapesOf(std::int64_t device) {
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

std::vector<std::pair<std::int64_t, std::int64_t>> SqliteArchive::MemberDownloads(std::int64_t device,
                                                                                  const RingShape& shape) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  Statement q(db_,
              "SELECT d.id, d.taken_utc FROM downloads d JOIN assignments a ON a.download = d.id "
              "WHERE a.device = ? AND a.flagged = 0 AND d.version_bytes = ? AND d.record_count = ? "
              "AND d.first_page = ? ORDER BY d.uuid",
              where_);
  q.Bind(1, device)
      .BindShape(2, shape);
  std::vector<std::int64_t> ids, times;
  while (q.Step()) {
    ids.push_back(q.Int(0));
    times.push_back(q.Int(1));
  }
  if (ids.size() > 1) common::FollowDerivedOrder(ids, times, DerivedIds(ClassOf(device)));
  for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], times[i]);
  return out;
}

std::vector<std::int64_t> SqliteArchive::MembersSharing(const LogImage& image, const RingShape& shape) {
  std::vector<std::int64_t> out;
  Statement q(db_,
              "SELECT DISTINCT a.device FROM downloads d JOIN assignments a ON a.download = d.id "
              "JOIN device_classes c ON c.device = a.device WHERE c.class = ? AND d.version_bytes = ? "
              "AND d.record_count = ? AND d.first_page = ? ORDER BY a.device",
              where_);
  for (const std::int64_t cls : DevicesSharingRecords(image)) {
    q.Bind(1, cls)
        .BindShape(2, shape);
    while (q.Step()) out.push_back(q.Int(0));
    q.Reset();
  }
  return out;
}

std::int64_t SqliteArchive::ClassOf(std::int64_t device) {
  Statement q(db_, "SELECT class FROM device_classes WHERE device = ?", where_);
  q.Bind(1, device);
  return q.Step() ? q.Int(0) : device;
}

std::string SqliteArchive::ClassUuid(std::int64_t device) {
  Statement q(db_,
              "SELECT min(v.uuid) FROM devices v WHERE v.id = ? OR v.id IN (SELECT m.device FROM device_classes m "
              "WHERE m.class = ?)",
              where_);
  q.Bind(1, device).Bind(2, device);
  return q.Step() && !q.IsNull(0) ? q.String(0) : std::to_string(device);
}

std::optional<std::map<std::int64_t, std::int64_t>> SqliteArchive::CheckClasses(std::vector<std::string>& problems,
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

std::vector<DeviceDecisionFact> SqliteArchive::DecisionRows() {
  std::vector<DeviceDecisionFact> decisions;
  Statement q(db_,
              "SELECT s.uuid, a.uuid, b.uuid, s.same, s.who, s.decided_utc FROM device_decisions s "
              "JOIN devices a ON a.id = s.a JOIN devices b ON b.id = s.b",
              where_);
  while (q.Step()) decisions.push_back({q.String(0), q.String(1), q.String(2), q.Int(3) != 0, q.String(4), q.Int(5)});
  return decisions;
}

void SqliteArchive::CheckDerived(std::vector<std::string>& problems) {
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
  // The recognition index in one pass (it has no index by device), whatever level
  // each key is in; a key in two levels is one key too many.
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
    // The fleet index is kept with every recording: one of other downloads than the
    // history's, or of other rows, would answer fleet questions wrongly.
    std::optional<std::pair<std::string, std::int64_t>> state;
    {
      Statement q(db_, "SELECT downloads, records FROM fleet_state WHERE device = ?", where_);
      q.Bind(1, cls);
      if (q.Step()) state.emplace(q.String(0), q.Int(1));
    }
    const FleetIndexRows freshIndex = FleetIndexFrom(fresh);
    if (!state || state->first != key || FleetIndexOf(cls) != freshIndex ||
        state->second != static_cast<std::int64_t>(freshIndex.size())) {
      problems.push_back("fleet index of device " + ClassUuid(cls) + ": does not match its downloads" + outcome);
      if (!readOnly_) KeepFleetIndex(cls, key, fresh, 0, true);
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

}  // namespace zev::store::sqlite_detail
