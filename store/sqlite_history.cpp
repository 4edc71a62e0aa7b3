// The SQLite archive as the technician's history: recording a download, the devices and
// their downloads, the merged histories kept with their checksums, labels, decisions,
// forgetting, and the check.
#include "store/sqlite_archive.h"

#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>

namespace zev::store::sqlite_detail {

// The matching runs in one read transaction, so the answer describes a single state of the
// archive, and the clock is read once for the whole comparison.
std::vector<std::pair<std::int64_t, DeviceMatch>> SqliteArchive::MatchDevices(const LogImage& image) {
  return InTransaction(Access::Read, [&] {
    auto out = MatchAll(image, NowUtc());
    return out;
  });
}

// Encodes the image, looks its hash up, and then either returns the kept download or files a new
// one. The whole path is one write transaction, so the lookup, the choice of device and the
// inserts cannot be separated by another program's write, and a failure leaves nothing half
// recorded.
RecordedDownload SqliteArchive::Record(const LogImage& image, const DownloadFacts& facts, const DeviceChoice& choice) {
  return InTransaction(Access::Write, [&] {
    std::string bytes(kLogFileSize, '\0');
    EncodeImage(image,
                std::span<std::uint8_t, kLogFileSize>(reinterpret_cast<std::uint8_t*>(bytes.data()), kLogFileSize));
    const std::string sha = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

    RecordedDownload out;
    std::optional<std::int64_t> keptUnder;  // the device an earlier visit with this image is filed under
    {
      // Several visits may share one image. Ordering by uuid makes the one picked here the same on
      // each run.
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
          // The answer describes the download already kept, with its device translated to the
          // class shown now. Nothing has been written at this point.
          out.download = known.Int(0);
          out.device = ClassOf(known.Int(1));
          out.flagged = known.Int(2) != 0;
          out.alreadyKept = true;
          return out;
        }
        // The visit still gets a download row of its own, and only the image bytes are shared. The
        // earlier device is passed on through ChoiceForKeptImage below.
        out.imageKept = true;
        keptUnder = known.Int(1);
      }
    }

    // One time serves both the recognition and the assignment, so the two cannot disagree.
    const std::int64_t now = NowUtc();
    // The record index is asked once about this image: for recognition, and again for
    // judging its device's pairs once it is kept.
    struct SharingScope {
      SqliteArchive& self;
      SharingScope(SqliteArchive& s, const LogImage& image) : self(s) { self.sharingImage_ = &image; }
      // Runs on exceptions too. The member holds a pointer to the caller's image, so it must not
      // outlast this call, and clearing sharingKnown_ stops the sharing classes found for this
      // image from being used for the next one.
      ~SharingScope() {
        self.sharingImage_ = nullptr;
        self.sharingKnown_ = false;
      }
    } sharingScope(*this, image);
    // Has to come before KeepDownload, which takes out.device and out.flagged as they stand after
    // this call.
    common::FileDownload(*this, image, facts.takenUtc, common::ChoiceForKeptImage(choice, keptUnder), now, out);

    // The name of the user is stored only where somebody chose the device; for a recognised one it
    // stays empty.
    out.download = KeepDownload(NewRandomUuid(), sha, bytes, facts, image, out.device, now, out.flagged,
                                choice.kind == DeviceChoice::Kind::Recognised ? std::string() : CurrentUserName());
    if (choice.kind == DeviceChoice::Kind::New) KeepApartFromMatches(out.device);
    // The download may have made its device one with another: the device as shown now.
    out.device = ClassOf(out.device);
    return out;
  });
}

// The ids are collected and the statement closed before Summary runs its own queries for each
// class.
std::vector<DeviceSummary> SqliteArchive::Devices() {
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

// Accepts the id of any member and describes its class, so the id in the answer may differ from
// the one asked for.
DeviceSummary SqliteArchive::Device(std::int64_t device) {
  return InTransaction(Access::Read, [&] {
    RequireDevice(device);
    DeviceSummary out = Summary(ClassOf(device));
    return out;
  });
}

// Downloads held aside stay in this list and are marked, while the merged history is built without
// them.
std::vector<DownloadSummary> SqliteArchive::Downloads(std::int64_t device) {
  return InTransaction(Access::Read, [&] {
    RequireDevice(device);
    auto out = DownloadsOf(ClassOf(device));
    MarkHeldAside(out);
    return out;
  });
}

// Text that reads as a number is tried as an id first and, when no download has that id, still as
// a uuid. The inner joins in DownloadColumns mean that a download without an assignment is not
// found by either.
std::optional<DownloadSummary> SqliteArchive::FindDownload(const std::string& idOrUuid) {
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

// Checks the stored bytes against their hash before decoding, which LoadImage does not do. An
// unknown id and a download whose image row is absent both end as NotFound, because the join gives
// no row in either case.
LogImage SqliteArchive::Image(std::int64_t download) {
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

// The list and the merged history are read in one transaction, and the history is asked for with
// that very list, so the two belong together.
SqliteArchive::History SqliteArchive::DeviceHistory(std::int64_t device) {
  return InTransaction(Access::Read, [&] {
    RequireDevice(device);
    History out;
    device = ClassOf(device);
    out.downloads = MergingDownloadsOf(device);
    out.merged = MergedOf(device, out.downloads);
    return out;
  });
}

// Gives for each class the last of its downloads with this ring shape, together with its image. A
// class without a download of the shape is left out. Only one image per class is loaded, after the
// queries have picked the ids.
std::vector<PriorDownload> SqliteArchive::Candidates(const RingShape& shape) {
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
      q.BindShape(1, shape);
      std::map<std::int64_t, std::set<std::int64_t>> ofShape;  // device → its downloads of the shape
      while (q.Step()) ofShape[q.Int(0)].insert(q.Int(1));
      // The last is the newest the records prove, not the one the PC's clock says.
      for (const auto& [device, downloads] : ofShape) {
        // The highest id serves when there is one download of the shape, which spares working out
        // the order. Otherwise the loop walks the derived order and keeps the last match: with the
        // order 9, 4, 7 and the downloads 4 and 9 of this shape, the answer is 4, although 9 is
        // the higher id.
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

void SqliteArchive::Label(std::int64_t device, const std::string& name, const std::string& site) {
  return InTransaction(Access::Write, [&] {
    RequireDevice(device);
    AddLabel(device, name, site, NowUtc());
  });
}

// Adds a row and leaves earlier ones in place. Summary shows the one with the latest recorded_utc
// among the members of the class, so a second statement takes over from the first.
void SqliteArchive::Continues(std::int64_t device, std::int64_t earlier) {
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

// Records a decision as a new row that names the download and the device by uuid, and leaves
// earlier decisions as they are. The uuids are looked up first because the numeric ids are given
// out by this database file.
void SqliteArchive::Confirm(std::int64_t download, std::int64_t device) {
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
    // With the latest decision at 1000, a clock showing 1000 or 900 gives 1001, and a clock
    // showing 2000 gives 2000.
    Statement(db_,
              "INSERT INTO download_confirmations(uuid, download, device, who, decided_utc) VALUES(?, ?, ?, ?, ?)",
              where_)
        .Bind(1, NewRandomUuid())
        .Bind(2, downloadUuid)
        .Bind(3, deviceUuid)
        .Bind(4, who)
        .Bind(5, std::max(NowUtc(), latest + 1))
        .Run();
    // The kept history is worked out again in the same transaction, so the decision and what is
    // derived under it are committed together.
    KeepMerged(ClassOf(device));
  });
}

// Returns the device's own id and not the id of its class, unlike the calls that go through
// ClassOf. As in FindDownload, the number is tried before the uuid.
std::optional<std::int64_t> SqliteArchive::FindMember(const std::string& idOrUuid) {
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

// The uuid and the hash are read before the rows go, because the tombstone needs both and
// RemoveDownload uses the hash to find the image.
void SqliteArchive::Forget(std::int64_t download) {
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

// Collects problems as text and returns the single entry "ok" when there are none. An archive
// opened read-only is checked under a read transaction.
std::vector<std::string> SqliteArchive::Check() {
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
      // Such a download would otherwise go unnoticed, since the listings join through assignments
      // and leave it out.
      Statement q(db_, "SELECT uuid FROM downloads WHERE id NOT IN (SELECT download FROM assignments) ORDER BY uuid",
                  where_);
      while (q.Step()) problems.push_back("download " + q.String(0) + ": filed under no device");
    }
    // Derived data is compared and rebuilt from the images and downloads, so this waits until
    // those have passed the checks above; rebuilding from damaged sources would replace good data
    // with bad. Quarantined rows are added afterwards and do not hold it back, but they do keep
    // the result from being "ok".
    if (problems.empty()) CheckDerived(problems);
    for (const QuarantinedFact& f : QuarantinedRows()) {
      problems.push_back("quarantined " + f.kind + " " + Printable(f.uuid) + " from " + Printable(f.source) + ": " +
                         Printable(f.reason));
    }
    if (problems.empty()) problems.push_back("ok");
    return problems;
  });
}

bool SqliteArchive::HoldsAnyDownload() {
  return InTransaction(Access::Read, [&] {
    Statement q(db_, "SELECT EXISTS(SELECT 1 FROM downloads)", where_);
    const bool any = q.Step() && q.Int(0) != 0;
    return any;
  });
}

// Ends after the joins, so callers append their own WHERE with the aliases d, a and c.
// ReadDownload reads the columns by position, so a change to the list has to be made there as
// well.
std::string SqliteArchive::DownloadColumns() {
  return std::string(kClassDownloadColumns) + std::string(CarriedColumns()) +
         " FROM downloads d JOIN assignments a ON a.download = d.id JOIN device_classes c ON c.device = a.device";
}

// Writes the image, the download and its assignment, and then what is derived from them. The order
// matters: KeepMerged finds a class's downloads through assignments, so it would miss this one if
// it ran earlier. It expects to run inside the caller's write transaction.
std::int64_t SqliteArchive::KeepDownload(const std::string& uuid, const std::string& sha, std::string_view bytes,
                                         const DownloadFacts& facts, const LogImage& image, std::int64_t device,
                                         std::int64_t assignedUtc, bool flagged, const std::string& who) {
  // An image is stored once per hash. A second visit with the same contents leaves the existing
  // row alone, and its download refers to it by the hash.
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
  // Has to be read before the next INSERT on this connection, which would change it.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  Statement(db_, "INSERT INTO assignments(download, device, assigned_utc, flagged, who) VALUES(?, ?, ?, ?, ?)",
            where_)
      .Bind(1, id)
      .Bind(2, device)
      .Bind(3, assignedUtc)
      .Bind(4, flagged ? 1 : 0)
      .Bind(5, who)
      .Run();
  // Handing over the image and the id lets the kept history be extended from memory when this
  // download comes last.
  KeepMerged(device, &image, id);
  // The image's records are in its device's class's index now.
  if (sharingImage_ == &image && sharingKnown_) sharingClasses_.insert(ClassOf(device));
  // When Rematch returns true, Rederive runs before the transaction ends. The device may then
  // stand in another class, which is why Record asks ClassOf again.
  if (Rematch(MemberOf(id), id, &image)) Rederive();
  return id;
}

// Looks at current labels only, so a name that a device has given up is free again. Should several
// classes hold the name, the lowest class is returned.
std::optional<std::int64_t> SqliteArchive::DeviceNamed(const std::string& name) {
  Statement q(db_, std::string(kCurrentLabels) + "SELECT class FROM current WHERE name = ? ORDER BY class LIMIT 1",
              where_);
  q.Bind(1, name);
  if (q.Step()) return q.Int(0);
  return std::nullopt;
}

// Checks both texts, then the name, and adds a new row; the earlier labels stay as history. The
// row belongs to the device given, though the name and the time are judged for its whole class. An
// empty name skips the uniqueness test, so many devices may be unnamed.
void SqliteArchive::AddLabel(std::int64_t device, const std::string& name, const std::string& site, std::int64_t now) {
  for (const std::string* text : {&name, &site}) {
    if (const auto why = LabelTextProblem(*text)) throw ArchiveError(Kind::Other, *why);
  }
  // Checked inside the write transaction, so that two programs cannot both take a name.
  if (!name.empty()) {
    const auto holder = DeviceNamed(name);
    // The class may take its own name again, which is what happens when only the site changes.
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
    // With the newest label at 5000 and the clock at 4990, the new one is made at 5001. For a
    // device without labels max() gives a row holding NULL, hence the test.
    if (q.Step() && !q.IsNull(0)) made = std::max(made, q.Int(0));
  }
  // No server_seq is given here. Summary sorts labels without one ahead of those with one, so a
  // label made here shows before older ones that came with a number.
  Statement q(db_, "INSERT INTO labels(device, name, site, assigned_utc, uuid) VALUES(?, ?, ?, ?, ?)", where_);
  q.Bind(1, device).Bind(2, name).Bind(3, site).Bind(4, made).Bind(5, NewRandomUuid()).Run();
}

std::vector<DownloadSummary> SqliteArchive::DownloadsOf(std::int64_t device) {
  std::vector<DownloadSummary> out = FiledDownloads(device);
  PutInDerivedOrder(device, out);
  return out;
}

// Gives the ids of a class's downloads in derived order, from the kept key where it can be trusted
// to be complete, and otherwise by way of DownloadsOf.
std::vector<std::int64_t> SqliteArchive::DerivedIds(std::int64_t device) {
  // Asked several times while one download is judged: where the kept order names exactly
  // the device's downloads, only their ids are read, not a thousand downloads' rows.
  std::vector<std::int64_t> filed;
  {
    Statement q(db_,
                "SELECT a.download FROM assignments a JOIN device_classes c ON c.device = a.device WHERE c.class = ?",
                where_);
    q.Bind(1, device);
    while (q.Step()) filed.push_back(q.Int(0));
  }
  if (filed.size() >= 2) {
    Statement q(db_, "SELECT downloads FROM merged_histories WHERE device = ? AND merge_version = ?", where_);
    q.Bind(1, device).Bind(2, kMergeVersion);
    if (q.Step()) {
      const std::string key = q.String(0);
      std::vector<std::int64_t> kept;
      std::size_t from = 0;
      bool sound = !key.empty();
      // For "12,7" the first pass takes 12 and moves to position 3; the second finds no comma,
      // takes 7 up to the end and moves to 5, which ends the loop. A piece that is no id makes the
      // whole key unsound.
      while (sound && from <= key.size()) {
        const std::size_t comma = std::min(key.find(',', from), key.size());
        const std::optional<std::int64_t> id = ParseId(key.substr(from, comma - from));
        if (id) kept.push_back(*id);
        sound = id.has_value();
        from = comma + 1;
      }
      // The copy is sorted so that kept retains its order. Comparing the sorted lists rejects a
      // key with an id missing, added or repeated. A class with downloads held aside fails here as
      // well, since KeepMerged leaves those out of the key, and takes the longer path.
      std::vector<std::int64_t> sortedKept = kept;
      std::sort(sortedKept.begin(), sortedKept.end());
      std::sort(filed.begin(), filed.end());
      if (sound && sortedKept == filed) return kept;
    }
  }
  std::vector<std::int64_t> out;
  for (const DownloadSummary& d : DownloadsOf(device)) out.push_back(d.id);
  return out;
}

std::vector<DownloadSummary> SqliteArchive::FiledDownloads(std::int64_t device) {
  std::vector<DownloadSummary> out;
  Statement q(db_,
              DownloadColumns() + " WHERE c.class = ? ORDER BY d.uuid",
              where_);
  q.Bind(1, device);
  while (q.Step()) out.push_back(ReadDownload(q));
  return out;
}

// Gives the class's downloads in order just after one was recorded. It takes the kept order of the
// others and asks whether the new one comes last; if so, it is appended. In every other case, such
// as an unusable key or a summary that fails its checksums, PutInDerivedOrder works the order out.
std::vector<DownloadSummary> SqliteArchive::DownloadsAfterRecording(std::int64_t device, const LogImage& recorded,
                                                                    std::int64_t recordedId) {
  // Only what ordering and merging them read: a device of a thousand downloads is read
  // on every recording.
  std::vector<DownloadSummary> downloads;
  {
    Statement q(db_,
                "SELECT d.id, d.uuid, c.class, a.flagged, d.taken_utc FROM downloads d JOIN assignments a ON "
                "a.download = d.id JOIN device_classes c ON c.device = a.device WHERE c.class = ? ORDER BY d.uuid",
                where_);
    q.Bind(1, device);
    while (q.Step()) {
      // Five fields are filled and the rest keep their defaults, so these summaries serve for
      // ordering and merging but not for display.
      DownloadSummary d;
      d.id = q.Int(0);
      d.uuid = q.String(1);
      d.device = q.Int(2);
      d.flagged = q.Int(3) != 0;
      d.facts.takenUtc = q.Int(4);
      downloads.push_back(std::move(d));
    }
  }
  const auto mine = std::find_if(downloads.begin(), downloads.end(),
                                 [&](const DownloadSummary& d) { return d.id == recordedId; });
  if (mine != downloads.end() && downloads.size() >= 2) {
    const DownloadSummary recordedSummary = *mine;
    std::vector<DownloadSummary> others = downloads;
    // The iterator belongs to downloads, so its distance from the start is used to find the same
    // entry in the copy.
    others.erase(others.begin() + (mine - downloads.begin()));
    std::optional<std::string> key;
    {
      Statement q(db_, "SELECT downloads FROM merged_histories WHERE device = ? AND merge_version = ?", where_);
      q.Bind(1, device).Bind(2, kMergeVersion);
      if (q.Step()) key = q.String(0);
    }
    // Only the summary and the buckets of record hashes the new download's newest record
    // falls in are read: no row, no image but the last.
    if (key && OrderByKey(others, *key)) {
      if (const auto kept = KeptSummary(device, *key)) {
        std::vector<std::int64_t> taken;
        for (const DownloadSummary& d : others) taken.push_back(d.facts.takenUtc);
        // There is a last one, because at least two downloads were found and one was taken out.
        // The image and the buckets are used by reference in the check below and have to live
        // until it returns.
        const LogImage last = LoadImage(others.back().id);
        KeptBuckets buckets;
        if (ComesLast(EarlierRecordsOf(device, kept->contents, last, buckets), kept->lastEvent, taken, &last,
                      HistoryDownload{recordedId, recordedSummary.facts.takenUtc, &recorded, recordedSummary.uuid})) {
          others.push_back(recordedSummary);
          return others;
        }
      }
    }
  }
  PutInDerivedOrder(device, downloads);
  return downloads;
}

// Uses the kept order when OrderByKey can apply it to these downloads, and otherwise loads all
// their images and orders them by their records. That second path grows with the number of
// downloads, so the key is tried first.
void SqliteArchive::PutInDerivedOrder(std::int64_t device, std::vector<DownloadSummary>& downloads) {
  if (downloads.size() < 2) return;
  {
    Statement q(db_, "SELECT downloads FROM merged_histories WHERE device = ? AND merge_version = ?", where_);
    q.Bind(1, device).Bind(2, kMergeVersion);
    if (q.Step() && OrderByKey(downloads, q.String(0))) return;
  }
  // The history entries point into this vector, so it must stay alive and unchanged until
  // OrderDownloads has finished.
  const std::vector<LogImage> images = ImagesOf(downloads);
  std::vector<HistoryDownload> history;
  history.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    history.push_back(HistoryDownload{downloads[i].id, downloads[i].facts.takenUtc, &images[i], downloads[i].uuid});
  }
  OrderDownloads(history);
  // The order found is written as a key, so that the same function that applies a kept order can
  // apply this one: ids 5 and 2 in that order give "5,2".
  std::string key;
  for (const HistoryDownload& d : history) key += (key.empty() ? "" : ",") + std::to_string(d.id);
  OrderByKey(downloads, key);
}

// Checks that the image has the right size but does not hash it; Image and Check do that.
LogImage SqliteArchive::LoadImage(std::int64_t download) {
  Statement q(db_, "SELECT i.bytes FROM downloads d JOIN images i ON i.sha256 = d.sha256 WHERE d.id = ?", where_);
  q.Bind(1, download);
  if (!q.Step()) {
    throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
  }
  return DecodeBlob(q);
}

// Expects a statement that stands on a row with the image bytes in column 0. SQLite's pointer is
// good until the statement moves on, so the bytes are decoded before returning.
LogImage SqliteArchive::DecodeBlob(const Statement& q) {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.raw(), 0));
  const int n = sqlite3_column_bytes(q.raw(), 0);
  if (p == nullptr || n != static_cast<int>(kLogFileSize)) {
    throw ArchiveError(Kind::Damaged, Text("Archiwum jest uszkodzone: %1", {where_}));
  }
  LogImage image;
  DecodeImage(std::span<const std::uint8_t, kLogFileSize>(p, kLogFileSize), image);
  return image;
}

// Keeps the order of the list, one image to a download, since the callers pair the two by index. A
// missing image throws, so the result cannot come out shorter.
std::vector<LogImage> SqliteArchive::ImagesOf(const std::vector<DownloadSummary>& downloads) {
  std::vector<LogImage> images;
  images.reserve(downloads.size());
  for (const DownloadSummary& d : downloads) images.push_back(LoadImage(d.id));
  return images;
}

// Gathers a class's identity, label, download facts and history figures, and returns early where
// there is nothing further to tell. The id must already be a class id, as the queries compare it
// with the class column.
DeviceSummary SqliteArchive::Summary(std::int64_t device) {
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
    // The current label comes from any member of the class. Labels without a server number go
    // first, then the highest number; time and uuid settle the rest, so the result does not depend
    // on the order of the rows.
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
    // For the first download value_or supplies its own time, so the maximum starts from a real
    // value and not from zero.
    s.lastDownloadUtc = std::max(s.lastDownloadUtc.value_or(d.facts.takenUtc), d.facts.takenUtc);
  }
  // Downloads held aside count in the number of downloads and in the last time above, but not in
  // the shape and record figures below.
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
    // The kept row is used only if it was built from exactly these downloads in this order. A
    // changed list gives another key and finds nothing.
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
  // The result is used for this answer and not stored, because Summary also runs in read
  // transactions.
  const MergedHistory merged = Merge(downloads);
  s.distinctRecords = merged.distinctRecords;
  std::tie(s.firstEventTime, s.lastEventTime) = EventSpan(merged);
  return s;
}

MergedHistory SqliteArchive::Merge(const std::vector<DownloadSummary>& downloads) {
  std::vector<LogImage> images = ImagesOf(downloads);
  std::vector<HistoryDownload> history;
  history.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    history.push_back(HistoryDownload{downloads[i].id, downloads[i].facts.takenUtc, &images[i], downloads[i].uuid});
  }
  return MergeHistory(history);
}

// Falls back to a full merge when the kept history is absent, built from other downloads or
// damaged. It writes nothing, so reading calls can use it.
MergedHistory SqliteArchive::MergedOf(std::int64_t device, const std::vector<DownloadSummary>& downloads) {
  if (auto kept = KeptMerged(device, downloads)) return std::move(*kept);
  return Merge(downloads);
}

// Returns the kept summary only if everything in it agrees. The blob must match its checksum, the
// overall checksum must cover the key, the figures and that first checksum, and the decoded
// contents must repeat the record count. The contents carry the checksums of the chunks and
// buckets, so those can be verified later, when they are read.
std::optional<SqliteArchive::KeptHistory> SqliteArchive::KeptSummary(std::int64_t device, const std::string& key) {
  Statement q(db_,
              "SELECT rows, rows_checksum, checksum, distinct_records, first_event, last_event FROM merged_histories "
              "WHERE device = ? AND merge_version = ? AND downloads = ?",
              where_);
  q.Bind(1, device).Bind(2, kMergeVersion).Bind(3, key);
  if (!q.Step()) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.raw(), 0));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(q.raw(), 0));
  if (p == nullptr || RowsChecksum(p, n) != q.String(1)) return std::nullopt;
  KeptHistory out;
  if (!q.IsNull(4)) out.firstEvent = q.Int(4);
  if (!q.IsNull(5)) out.lastEvent = q.Int(5);
  if (q.String(2) != HistoryChecksum(device, kMergeVersion, key, q.Int(3), out.firstEvent, out.lastEvent,
                                     q.String(1))) {
    return std::nullopt;
  }
  if (!DecodeContents(p, n, out.contents) || out.contents.distinctRecords != q.Int(3)) return std::nullopt;
  return out;
}

// Reads the chunks from fromChunk to the end and appends their rows. They must be numbered without
// a break and match their checksums, and neither a missing nor an extra chunk is accepted. On
// false some rows may already have been appended, so the caller has to drop the vector.
bool SqliteArchive::ReadChunks(std::int64_t device, const KeptHistoryContents& contents, std::size_t fromChunk,
                               std::size_t downloads, std::vector<HistoryRow>& rows) {
  Statement q(db_, "SELECT chunk, rows FROM merged_chunks WHERE device = ? AND chunk >= ? ORDER BY chunk", where_);
  q.Bind(1, device).Bind(2, static_cast<std::int64_t>(fromChunk));
  std::size_t next = fromChunk;
  while (q.Step()) {
    if (next >= contents.chunkSums.size() || q.Int(0) != static_cast<std::int64_t>(next)) return false;
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.raw(), 1));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(q.raw(), 1));
    if (p == nullptr || RowsChecksum(p, n) != contents.chunkSums[next]) return false;
    // The last chunk may be shorter. If a chunk held 100 rows and the history 250, chunks 0 and 1
    // would have 100 rows and chunk 2 would have 50.
    const std::size_t count = std::min<std::size_t>(kChunkRows, contents.rows - next * kChunkRows);
    if (!DecodeRowRange(p, n, count, downloads, rows)) return false;
    ++next;
  }
  return next == contents.chunkSums.size();
}

std::optional<MergedHistory> SqliteArchive::KeptMerged(std::int64_t device,
                                                       const std::vector<DownloadSummary>& downloads) {
  const auto kept = KeptSummary(device, DownloadsKey(downloads));
  if (!kept) return std::nullopt;
  MergedHistory merged;
  merged.distinctRecords = kept->contents.distinctRecords;
  merged.gaps = kept->contents.gaps;
  merged.conflicts = kept->contents.conflicts;
  merged.rows.reserve(kept->contents.rows);
  if (!ReadChunks(device, kept->contents, 0, downloads.size(), merged.rows)) return std::nullopt;
  return merged;
}

// Gives the record hashes of one bucket, read at the first request and then taken from buckets. An
// empty set means the history has no record there, while null means the stored bucket cannot be
// used; callers must not treat the two alike.
const std::unordered_set<std::uint64_t>* SqliteArchive::BucketHashes(std::int64_t device,
                                                                    const KeptHistoryContents& contents,
                                                                    std::uint32_t bucket, KeptBuckets& buckets) {
  const auto known = buckets.find(bucket);
  if (known != buckets.end()) return known->second ? &known->second->set : nullptr;
  // The entry is made before reading and stays empty if reading fails, so a second request gets
  // null at once without another query.
  std::optional<KeptBucket>& slot = buckets[bucket];
  // The binary search needs bucketSums in order of bucket, which WriteBuckets ensures by filling
  // them from a map.
  const auto sum = std::lower_bound(contents.bucketSums.begin(), contents.bucketSums.end(), bucket,
                                    [](const auto& entry, std::uint32_t b) { return entry.first < b; });
  if (sum == contents.bucketSums.end() || sum->first != bucket) {
    slot.emplace();  // no record of the history stands at these positions
    return &slot->set;
  }
  Statement q(db_, "SELECT hashes FROM merged_keys WHERE device = ? AND bucket = ?", where_);
  q.Bind(1, device).Bind(2, bucket);
  if (!q.Step()) return nullptr;
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.raw(), 0));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(q.raw(), 0));
  if (p == nullptr || n % 8 != 0 || RowsChecksum(p, n) != sum->second) return nullptr;
  KeptBucket read;
  read.bytes.assign(reinterpret_cast<const char*>(p), n);
  read.set.reserve(n / 8);
  for (std::size_t at = 0; at < n; at += 8) {
    std::uint64_t h = 0;
    // The lowest byte comes first: the bytes 1, 2 and then zeros give 513. ExtendKeptMerged and
    // StoreMerged write the hashes the same way, and the three have to agree.
    for (int i = 0; i < 8; ++i) h |= std::uint64_t{p[at + static_cast<std::size_t>(i)]} << (8 * i);
    read.set.insert(h);
  }
  slot = std::move(read);
  return &slot->set;
}

// Returns a function that holds references to the contents, the previous image and the buckets, so
// these must outlive it. It answers Absent when the bucket was readable and lacks the hash, and
// Unknown when the bucket was unreadable or the hash was found.
EarlierRecords SqliteArchive::EarlierRecordsOf(std::int64_t device, const KeptHistoryContents& contents,
                                               const LogImage& previous, KeptBuckets& buckets) {
  return [this, device, &contents, &previous, &buckets](const RecordKey& key) {
    // Every record the last download held is among the rows: most of a next visit's
    // records are found there without asking the buckets.
    if (key.number < previous.memory.size() && HoldsRecord(previous.memory, key.number) &&
        KeyOf(key.number, previous.memory[key.number]) == key) {
      return EarlierRecord::Present;
    }
    const auto* hashes = BucketHashes(device, contents, BucketOf(key.number), buckets);
    if (hashes == nullptr) return EarlierRecord::Unknown;
    // A hash found may be another record's: only the rows could tell.
    return hashes->contains(HashOf(key)) ? EarlierRecord::Unknown : EarlierRecord::Absent;
  };
}

// Brings the kept history and the indexes in line with the class's present downloads. It tries to
// extend what is kept, then to build a first download's history from the image in hand, and last
// merges in full. With no downloads left the full path still runs and replaces the old contents.
void SqliteArchive::KeepMerged(std::int64_t device, const LogImage* recorded, std::int64_t recordedId) {
  device = ClassOf(device);
  const std::vector<DownloadSummary> downloads = WithoutHeldAside(
      recorded != nullptr ? DownloadsAfterRecording(device, *recorded, recordedId) : DownloadsOf(device));
  const bool recordedLast = recorded != nullptr && !downloads.empty() && downloads.back().id == recordedId;
  // ExtendKeptMerged has written the history and the indexes when it returns true, so nothing
  // remains to be done.
  if (recordedLast && downloads.size() >= 2 && ExtendKeptMerged(device, downloads, *recorded)) return;
  MergedHistory merged;
  bool extended = false;
  // A first download is appended to an empty history, which spares reading back the image just
  // written.
  if (recordedLast && downloads.size() == 1) {
    std::vector<HistoryDownload> history(1);
    history.back().image = recorded;
    extended = AppendToHistory(merged, history);
  }
  if (!extended) merged = Merge(downloads);
  KeepIndexes(device, DownloadsKey(downloads), merged, 0, !extended);
  StoreMerged(device, DownloadsKey(downloads), merged);
}

// Adds the newest download's rows to the kept history without reading the earlier chunks. Each
// return of false comes before the first write, so KeepMerged can go on to a full merge with
// nothing to undo. New checks belong above the chunk loop for the same reason.
bool SqliteArchive::ExtendKeptMerged(std::int64_t device, const std::vector<DownloadSummary>& downloads,
                                     const LogImage& recorded) {
  const std::vector<DownloadSummary> before(downloads.begin(), downloads.end() - 1);
  // Only a kept history that matches its checksums is extended; a damaged one is merged
  // again in full.
  auto kept = KeptSummary(device, DownloadsKey(before));
  if (!kept) return false;
  KeptHistoryContents& contents = kept->contents;
  // The last chunk is taken up again (it may have room left); those before stay as written.
  const std::size_t lastChunk = contents.rows == 0 ? 0 : (contents.rows - 1) / kChunkRows;
  // The counters start from the whole history's totals, while the rows are just those of its last
  // chunk. If a chunk held 100 rows, a history of 250 would give chunk 2 and 50 held rows, and one
  // of 200 would give chunk 1 and 100 held rows.
  MergedHistory tail;
  tail.distinctRecords = contents.distinctRecords;
  tail.gaps = contents.gaps;
  tail.conflicts = contents.conflicts;
  if (contents.rows > 0 && !ReadChunks(device, contents, lastChunk, before.size(), tail.rows)) return false;
  const std::size_t held = tail.rows.size();
  // The fleet index is extended with the new rows too, and only where it holds exactly
  // the rows kept so far; otherwise the history is merged in full, which writes it afresh.
  if (!FleetIndexHolds(device, lastChunk * kChunkRows + held)) return false;
  const LogImage previous = LoadImage(before.back().id);
  // The list is as long as the downloads, but only the last two entries get an image; the earlier
  // ones just keep their places.
  std::vector<HistoryDownload> history(downloads.size());
  history[history.size() - 2].image = &previous;
  history.back().image = &recorded;
  KeptBuckets buckets;
  // The tail is extended in place. If this fails it is dropped, and the stored history is still as
  // it was.
  if (!AppendToHistoryTail(tail, history, EarlierRecordsOf(device, contents, previous, buckets))) return false;

  // The hashes of the new rows, bucket by bucket, appended to what each bucket held.
  std::map<std::uint32_t, std::string> added;
  for (std::size_t i = held; i < tail.rows.size(); ++i) {
    const HistoryRow& row = tail.rows[i];
    if (row.kind == HistoryRowKind::Gap) continue;
    std::string& bytes = added[BucketOf(row.number)];
    const std::uint64_t h = HashOf(KeyOf(row.number, row.record));
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(h >> (8 * b)));
  }
  for (auto& [bucket, bytes] : added) {
    // This call also fills the entry that the next line reads. The old bytes go in front because
    // WriteBuckets replaces the whole blob; with the new hashes alone, the earlier records of the
    // bucket would be lost.
    if (BucketHashes(device, contents, bucket, buckets) == nullptr) return false;
    bytes.insert(0, buckets[bucket]->bytes);
  }

  const std::size_t firstRow = lastChunk * kChunkRows;
  Statement chunk(db_,
                  "INSERT INTO merged_chunks(device, chunk, rows) VALUES(?, ?, ?) "
                  "ON CONFLICT(device, chunk) DO UPDATE SET rows = excluded.rows",
                  where_);
  // Drops the checksum of the chunk being rewritten, and the loop adds its new one. With 100 rows
  // to a chunk, a first row of 200 and a tail of 130 rows, chunk 2 is replaced with 100 rows and
  // chunk 3 is added with 30.
  contents.chunkSums.resize(lastChunk);
  for (std::size_t from = 0; from < tail.rows.size(); from += kChunkRows) {
    const std::string rows = EncodeRowRange(tail, from, std::min(from + kChunkRows, tail.rows.size()));
    chunk.Bind(1, device)
        .Bind(2, static_cast<std::int64_t>((firstRow + from) / kChunkRows))
        .BindBlob(3, rows.data(), rows.size())
        .Run();
    chunk.Reset();
    contents.chunkSums.push_back(RowsChecksum(reinterpret_cast<const std::uint8_t*>(rows.data()), rows.size()));
  }
  // Must come before WriteSummary, because it updates the bucket checksums that the summary
  // stores.
  WriteBuckets(device, added, contents);
  // Only the new rows can widen the span, as the kept one covers the earlier rows. Undated records
  // leave it alone.
  std::optional<std::int64_t> first = kept->firstEvent, last = kept->lastEvent;
  for (std::size_t i = held; i < tail.rows.size(); ++i) {
    if (tail.rows[i].kind == HistoryRowKind::Gap) continue;
    if (const auto t = RecordTime(tail.rows[i].record)) {
      first = std::min(first.value_or(*t), *t);
      last = std::max(last.value_or(*t), *t);
    }
  }
  contents.rows = static_cast<std::uint32_t>(firstRow + tail.rows.size());
  contents.distinctRecords = tail.distinctRecords;
  contents.gaps = tail.gaps;
  contents.conflicts = tail.conflicts;
  WriteSummary(device, DownloadsKey(downloads), contents, first, last);
  KeepRecordHashes(device, tail, held, false);
  // Here firstRow and held add up to the row count that FleetIndexHolds confirmed above.
  ExtendFleetIndex(device, DownloadsKey(downloads), tail, firstRow, held);
  return true;
}

// Writes the buckets it is given and puts their checksums into contents, keeping those of the
// other buckets. Each blob must be the complete bucket, since an existing row is overwritten.
void SqliteArchive::WriteBuckets(std::int64_t device, const std::map<std::uint32_t, std::string>& buckets,
                                 KeptHistoryContents& contents) {
  Statement put(db_,
                "INSERT INTO merged_keys(device, bucket, hashes) VALUES(?, ?, ?) "
                "ON CONFLICT(device, bucket) DO UPDATE SET hashes = excluded.hashes",
                where_);
  std::map<std::uint32_t, std::string> sums(contents.bucketSums.begin(), contents.bucketSums.end());
  for (const auto& [bucket, bytes] : buckets) {
    put.Bind(1, device).Bind(2, bucket).BindBlob(3, bytes.data(), bytes.size()).Run();
    put.Reset();
    sums[bucket] = RowsChecksum(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  contents.bucketSums.assign(sums.begin(), sums.end());
}

// Keeps one row per device and replaces it on conflict. Contents must already hold the final chunk
// and bucket checksums, as they are encoded at the start.
void SqliteArchive::WriteSummary(std::int64_t device, const std::string& key, const KeptHistoryContents& contents,
                                 std::optional<std::int64_t> first, std::optional<std::int64_t> last) {
  const std::string rows = EncodeContents(contents);
  Statement q(db_,
              "INSERT INTO merged_histories(device, merge_version, downloads, distinct_records, first_event, "
              "last_event, rows, rows_checksum, checksum) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) "
              "ON CONFLICT(device) DO UPDATE SET merge_version = excluded.merge_version, downloads = "
              "excluded.downloads, distinct_records = excluded.distinct_records, first_event = excluded.first_event, "
              "last_event = excluded.last_event, rows = excluded.rows, rows_checksum = excluded.rows_checksum, "
              "checksum = excluded.checksum",
              where_);
  q.Bind(1, device).Bind(2, kMergeVersion).Bind(3, key).Bind(4, contents.distinctRecords);
  // A history without a dated record has no span. NULL is read back by KeptSummary as an empty
  // value, so the checksum is computed from the same input both times.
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
  // This sum goes into its own column and also into the overall checksum, in the form in which
  // KeptSummary verifies them.
  const std::string rowsSum = RowsChecksum(reinterpret_cast<const std::uint8_t*>(rows.data()), rows.size());
  q.Bind(8, rowsSum).Bind(9, HistoryChecksum(device, kMergeVersion, key, contents.distinctRecords, first, last,
                                             rowsSum));
  q.Run();
}

// Writes a complete history in place of the old one. The old chunks and buckets are deleted first,
// because a shorter history would otherwise leave chunks behind, and ReadChunks refuses a history
// with more chunks than its summary lists.
void SqliteArchive::StoreMerged(std::int64_t device, const std::string& key, const MergedHistory& merged) {
  Statement(db_, "DELETE FROM merged_chunks WHERE device = ?", where_).Bind(1, device).Run();
  Statement(db_, "DELETE FROM merged_keys WHERE device = ?", where_).Bind(1, device).Run();
  KeptHistoryContents contents;
  contents.rows = static_cast<std::uint32_t>(merged.rows.size());
  contents.distinctRecords = merged.distinctRecords;
  contents.gaps = merged.gaps;
  contents.conflicts = merged.conflicts;
  Statement chunk(db_, "INSERT INTO merged_chunks(device, chunk, rows) VALUES(?, ?, ?)", where_);
  for (std::size_t from = 0; from < merged.rows.size(); from += kChunkRows) {
    const std::string rows = EncodeRowRange(merged, from, std::min(from + kChunkRows, merged.rows.size()));
    chunk.Bind(1, device)
        .Bind(2, static_cast<std::int64_t>(from / kChunkRows))
        .BindBlob(3, rows.data(), rows.size())
        .Run();
    chunk.Reset();
    contents.chunkSums.push_back(RowsChecksum(reinterpret_cast<const std::uint8_t*>(rows.data()), rows.size()));
  }
  // Hashes are gathered per bucket in memory, so that each bucket is written once as a whole. Gaps
  // hold no record and get no hash.
  std::map<std::uint32_t, std::string> buckets;
  for (const HistoryRow& row : merged.rows) {
    if (row.kind == HistoryRowKind::Gap) continue;
    std::string& bytes = buckets[BucketOf(row.number)];
    const std::uint64_t h = HashOf(KeyOf(row.number, row.record));
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(h >> (8 * b)));
  }
  WriteBuckets(device, buckets, contents);
  const auto [first, last] = EventSpan(merged);
  WriteSummary(device, key, contents, first, last);
}

// Takes a download out and leaves a tombstone, then brings the derived data of its device up to
// date. It needs the caller's write transaction, since the steps in between leave the archive
// inconsistent.
void SqliteArchive::RemoveDownload(std::int64_t download, const TombstoneFact& tombstone) {
  std::int64_t device = 0;
  {
    // The device has to be read before the assignment is deleted. If there is none it stays 0, and
    // the rebuilding at the end is skipped.
    Statement q(db_, "SELECT device FROM assignments WHERE download = ?", where_);
    q.Bind(1, download);
    if (q.Step()) device = q.Int(0);
  }
  // A tombstone already there is kept as it is, so forgetting the same uuid again does not change
  // its time.
  Statement(db_,
            "INSERT OR IGNORE INTO tombstones(download_uuid, sha256, forgotten_utc) VALUES(?, ?, ?)",
            where_)
      .Bind(1, tombstone.downloadUuid)
      .Bind(2, tombstone.sha256)
      .Bind(3, tombstone.forgottenUtc)
      .Run();
  Statement(db_, "DELETE FROM assignments WHERE download = ?", where_).Bind(1, download).Run();
  Statement(db_, "DELETE FROM downloads WHERE id = ?", where_).Bind(1, download).Run();
  // Comes after the download's own row is gone, or that row would keep the image. Another download
  // with the same hash still does.
  Statement(db_, "DELETE FROM images WHERE sha256 = ? AND NOT EXISTS (SELECT 1 FROM downloads WHERE sha256 = ?)",
            where_)
      .Bind(1, tombstone.sha256)
      .Bind(2, tombstone.sha256)
      .Run();
  if (device != 0) {
    // Runs after the deletions, so the history is built from the downloads that remain.
    KeepMerged(ClassOf(device));
    if (Rematch(device)) Rederive();
  }
}

// Stores a label with the name, time and uuid it already has. Unlike AddLabel it checks neither
// the text nor the name and does not move the time forward. Without a sequence number the column
// is NULL, and Summary then ranks the label ahead of the numbered ones.
void SqliteArchive::InsertLabel(std::int64_t device, const LabelFact& l, std::optional<std::int64_t> seq) {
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

}  // namespace zev::store::sqlite_detail
