// The SQLite archive's facts as they travel: the inventory, a download read out or
// added from elsewhere (verified first), the small facts, and what was kept aside.
#include "store/sqlite_archive.h"

#include <map>
#include <set>
#include <string_view>

namespace zev::store::sqlite_detail {

// Moves an archive's facts between SQLite rows and the structures another archive can exchange.
// The inventory lists what is held by uuid, one download can be read out with or without its
// image, and what arrives is checked against its SHA-256 or its own rules before it is kept. Facts
// travel with uuids, while most tables here join on local row ids, so incoming device uuids are
// resolved first and an unknown one stops the work. Devices must therefore be added before the
// labels, decisions and downloads that name them. Misfiled downloads are kept but noted in the
// quarantine table, which later decides whether a summary counts as held aside.
Inventory SqliteArchive::TakeInventory() {
  return InTransaction(Access::Read, [&] {
    Inventory out;
    {
      // The joins are inner ones: a download is listed only if it has an assignment and that
      // assignment's device exists.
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
        // The number starts as nullopt, because a label may not have been given one yet. Reading a
        // NULL column as a plain integer would make it look like a real number to the receiver.
        LabelFact l{q.String(0), q.String(1), q.String(2), q.String(3), q.Int(4), std::nullopt};
        if (!q.IsNull(5)) l.serverSeq = q.Int(5);
        out.labels.push_back(std::move(l));
      }
    }
    {
      // The devices table is joined twice, once for each side of the pair, to turn both local ids
      // into uuids that mean something in another archive.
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
      // A class is stored as the id of one of the devices, so it can travel as that device's uuid.
      // A device alone in its class gives a pair with the same uuid twice.
      Statement q(db_,
                  "SELECT v.uuid, k.uuid FROM device_classes c JOIN devices v ON v.id = c.device "
                  "JOIN devices k ON k.id = c.class ORDER BY v.uuid",
                  where_);
      while (q.Step()) out.classes.emplace_back(q.String(0), q.String(1));
    }
    return out;
  });
}

// Reads one download by uuid and throws NotFound if there is none. With withImage false the image
// stays empty, which AddDownload takes to mean that the receiver already holds the bytes.
DownloadFact SqliteArchive::ReadDownload(const std::string& uuid, bool withImage) {
  return InTransaction(Access::Read, [&] {
    // Columns are read by position below. The image bytes are column 16, CarriedColumns has to
    // supply exactly columns 17 and 18, and the assignment's who is column 19. A column added in
    // the middle shifts all the reads after it.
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
      // Only a row of the misfiled kind clears the flag. A flagged download without such a row
      // keeps its flag when it travels.
      Statement aside(db_, "SELECT 1 FROM quarantine WHERE kind = ? AND uuid = ?", where_);
      aside.Bind(1, std::string_view(common::kMisfiledKind)).Bind(2, f.uuid);
      if (aside.Step()) f.assignment.flagged = false;
    }
    if (withImage) {
      f.image = q.String(16);
      // The stored bytes are checked again on the way out, so a damaged image is reported here and
      // not passed on. The length is compared first, so a blob of the wrong size fails without
      // being hashed.
      if (f.image.size() != kLogFileSize ||
          Sha256Hex(reinterpret_cast<const std::uint8_t*>(f.image.data()), f.image.size()) != f.sha256) {
        throw ArchiveError(Kind::Damaged, Text("Archiwum jest uszkodzone: %1", {where_}));
      }
    }
    return f;
  });
}

// Keeps a download that came from elsewhere. Returns false, changing nothing, if its uuid is
// already held or has a tombstone, so offering the same download twice does no harm and a
// forgotten one does not come back.
bool SqliteArchive::AddDownload(const DownloadFact& f) {
  return InTransaction(Access::Write, [&] {
    {
      Statement q(db_,
                  "SELECT EXISTS(SELECT 1 FROM downloads WHERE uuid = ?) OR "
                  "EXISTS(SELECT 1 FROM tombstones WHERE download_uuid = ?)",
                  where_);
      q.Bind(1, f.uuid).Bind(2, f.uuid);
      if (q.Step() && q.Int(0) != 0) return false;
    }
    // Throws NotFound if the device is unknown, so the device has to be added through AddFacts
    // before its downloads.
    const std::int64_t device = DeviceByUuid(f.assignment.deviceUuid);
    // The bytes come from another archive or a shared folder: they must be what their
    // name says before anything is kept.
    std::string bytes = f.image;
    // No bytes were sent: the image is looked up by its hash among those already here. If it is
    // missing there too, the download cannot be kept.
    if (bytes.empty()) {
      Statement q(db_, "SELECT bytes FROM images WHERE sha256 = ?", where_);
      q.Bind(1, f.sha256);
      if (!q.Step()) throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {f.uuid}));
      bytes = q.String(0);
    }
    // Applies to bytes found in the images table as well as to those received. The size test must
    // also stand before DecodeImage, whose fixed-length span reads exactly kLogFileSize bytes.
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
    // A download that arrives flagged carries a person's choice, so the rule is not asked and no
    // quarantine row is written for it.
    if (!flagged) {
      // The rule is asked before KeepDownload runs, so it judges the download against the archive
      // as it stood without it.
      if (const auto why = common::MisfiledUnder(*this, f, device, image)) {
        flagged = true;
        // This row is what tells a download flagged by the rule from one flagged by a person:
        // ReadDownload and MarkHeldAside both look for it by kind and uuid.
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
    // Passes the local flag, which may now be set although the sender's was not. The time and the
    // person of the assignment stay as they arrived.
    KeepDownload(f.uuid, f.sha256, bytes, common::FactsOf(f), image, device, f.assignment.assignedUtc, flagged,
                 f.assignment.who);
    return true;
  });
}

// Adds a batch of small facts, leaving those already held as they are. The order matters: devices
// come first because later facts look them up, and classes are derived again before confirmations
// use them.
void SqliteArchive::AddFacts(const FactBatch& facts) {
  return InTransaction(Access::Write, [&] {
    bool newDevices = false;  // a decision kept before may name one of them
    for (const DeviceFact& d : facts.devices) {
      Statement q(db_, "INSERT OR IGNORE INTO devices(uuid, created_utc) VALUES(?, ?)", where_);
      q.Bind(1, d.uuid).Bind(2, d.createdUtc).Run();
      // The count is 0 when the insert was ignored, so the last inserted row id is read only for a
      // device that is really new.
      if (sqlite3_changes(db_) > 0) {
        const std::int64_t id = sqlite3_last_insert_rowid(db_);
        // A new device starts in a class of its own: one given id 7 gets the row (7, 7). Rederive
        // may then join it to others.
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
        // Only a missing number is filled in. A label held without one takes an arriving 12, but
        // one already numbered 12 stays 12 even if 15 arrives, and an arriving label without a
        // number erases nothing.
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
      // Remembers whether at least one decision was new. A batch holding only known decisions and
      // devices skips the derivation.
      decided = decided || sqlite3_changes(db_) > 0;
    }
    // Has to run before the confirmations, because ClassOf below must see the classes that the new
    // devices and decisions lead to.
    if (decided || newDevices) Rederive();
    std::set<std::int64_t> confirmedClasses;
    for (const ConfirmationFact& f : facts.confirmations) {
      // Both uuids are stored as they came, with no lookup, so a confirmation may arrive before
      // the download it is about.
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
      // A confirmation already held changes nothing, so its class need not be merged again.
      if (sqlite3_changes(db_) == 0) continue;
      Statement q(db_, "SELECT a.device FROM assignments a JOIN downloads d ON d.id = a.download WHERE d.uuid = ?",
                  where_);
      q.Bind(1, f.downloadUuid);
      // Without a matching download there is no class to merge yet. The set keeps each class once,
      // so ten confirmations in one class cause one KeepMerged call.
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
      // If the download is not here the tombstone is still recorded, and AddDownload will then
      // refuse that uuid should it arrive later.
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

// Gives each label a server number and returns the labels in the order they came, with the numbers
// filled in. The number held here wins over one the caller sent, so sending the same labels again
// yields the same numbers.
std::vector<LabelFact> SqliteArchive::SequenceLabels(const std::vector<LabelFact>& labels) {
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
      // Numbers go on from the highest one held: after 41 come 42 and 43, and with none held
      // coalesce makes the first one 1. Each number is written before the next label is looked at,
      // so two labels in one call cannot share it.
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

// Keeps an arrived fact aside with its reason and its content. One already held aside is ignored,
// so the first arrival's time and reason remain. The content is bound with its length, so zero
// bytes inside it do not cut it short.
void SqliteArchive::Quarantine(const QuarantinedFact& f) {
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

std::vector<QuarantinedFact> SqliteArchive::Quarantined() {
  return InTransaction(Access::Read, [&] { return QuarantinedRows(); });
}

// Turns the current row of the caller's query into a summary, so the caller must have stepped it
// already. Columns go by position and differ from the other ReadDownload: the local device id is 3
// and the flag 4, which puts the time taken at 5. Whether the download is held aside is left for
// MarkHeldAside.
DownloadSummary SqliteArchive::ReadDownload(const Statement& q) {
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

// Takes the list by value, marks it and drops what is held aside. Downloads flagged without a
// quarantine row stay in, as do confirmed ones.
std::vector<DownloadSummary> SqliteArchive::WithoutHeldAside(std::vector<DownloadSummary> downloads) {
  MarkHeldAside(downloads);
  std::erase_if(downloads, [](const DownloadSummary& d) { return d.heldAside; });
  return downloads;
}

// Marks as held aside the downloads with a misfiled row in quarantine, unless a confirmation names
// a device of the class they are filed under. The quarantine row itself is left in place, so the
// answer is worked out afresh on each call.
void SqliteArchive::MarkHeldAside(std::vector<DownloadSummary>& downloads) {
  std::set<std::string> aside;
  {
    Statement q(db_, "SELECT uuid FROM quarantine WHERE kind = ?", where_);
    q.Bind(1, std::string_view(common::kMisfiledKind));
    while (q.Step()) aside.insert(q.String(0));
  }
  // With nothing misfiled there is no need to read the confirmations.
  if (aside.empty()) return;
  const std::map<std::string, std::string> confirmed = common::ConfirmedDevices(ConfirmationRows());
  for (DownloadSummary& d : downloads) {
    if (!aside.contains(d.uuid)) continue;
    const auto c = confirmed.find(d.uuid);
    if (c != confirmed.end()) {
      Statement q(db_, "SELECT id FROM devices WHERE uuid = ?", where_);
      q.Bind(1, c->second);
      // Classes are compared, not device ids. A download filed under device 3 and confirmed for
      // device 9 counts as confirmed if both are in one class. If the classes differ, or the
      // confirmed device is unknown here, it falls through and is held aside.
      if (q.Step() && ClassOf(q.Int(0)) == ClassOf(d.device)) {
        d.confirmed = true;
        continue;
      }
    }
    d.heldAside = true;
  }
}

// Opens no transaction of its own, so TakeInventory can call it inside the one it already has. The
// download and device columns hold uuids, so no join is needed.
std::vector<ConfirmationFact> SqliteArchive::ConfirmationRows() {
  std::vector<ConfirmationFact> out;
  Statement q(db_, "SELECT uuid, download, device, who, decided_utc FROM download_confirmations ORDER BY uuid",
              where_);
  while (q.Step()) out.push_back({q.String(0), q.String(1), q.String(2), q.String(3), q.Int(4)});
  return out;
}

std::vector<QuarantinedFact> SqliteArchive::QuarantinedRows() {
  std::vector<QuarantinedFact> out;
  Statement q(db_, "SELECT kind, uuid, source, arrived_utc, reason, content FROM quarantine ORDER BY id", where_);
  while (q.Step()) out.push_back({q.String(0), q.String(1), q.String(2), q.Int(3), q.String(4), q.String(5)});
  return out;
}

// Turns a travelling uuid into the local row id. An unknown device throws and never gives a
// placeholder id, so callers can use the result without checking it.
std::int64_t SqliteArchive::DeviceByUuid(const std::string& uuid) {
  Statement q(db_, "SELECT id FROM devices WHERE uuid = ?", where_);
  q.Bind(1, uuid);
  if (!q.Step()) throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma urządzenia %1", {uuid}));
  return q.Int(0);
}

}  // namespace zev::store::sqlite_detail
