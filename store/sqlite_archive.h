// The SQLite archive's one class, shared by the files that each do one of its jobs:
// archive_sqlite.cpp opens, migrates and holds the transactions; sqlite_history.cpp is the
// technician's history; sqlite_exchange.cpp the facts that travel; sqlite_recognition.cpp
// which devices are one; sqlite_fleet.cpp the fleet questions and their index. Private to
// store/: everything outside sees Archive.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "i18n/printable.h"
#include "store/archive.h"
#include "store/archive_common.h"
#include "store/archive_sqlite_detail.h"
#include "store/kept_history_encoding.h"
#include "store/sqlite_statement.h"
#include "store/fact_checks.h"

namespace zev::store::sqlite_detail {

using Kind = ArchiveError::Kind;

inline std::string Shown(const std::filesystem::path& path) {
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

// The schema, one step per version (archive_sqlite.cpp).
const std::vector<std::string_view>& MigrationSteps();

// The schema version from which the kept merged histories carry their checksums.
inline constexpr int kChecksummedHistories = 4;

// The schema version from which a kept merged history is kept in chunks.
inline constexpr int kChunkedHistories = 10;

// The merge rules' own version: a program that merges differently rebuilds every kept
// history instead of showing one merged by other rules.
inline constexpr std::int64_t kMergeVersion = 2;

// The migration step from which which devices are one is derived (decisions, matches).
inline constexpr int kDerivedClassesStep = 7;
// The schema from which the fleet index is kept with every recording.
inline constexpr int kFleetIndexKeptStep = 9;

class SqliteArchive final : public Archive, private common::FilingFacts {
 public:
  explicit SqliteArchive(const std::filesystem::path& path, int targetVersion);
  ~SqliteArchive() override { sqlite3_close(db_); }

  // See sqlite_detail::SetRecognitionFirstLevelKeys.
  void SetFirstLevelKeys(std::size_t keys) { firstLevelKeys_ = std::max<std::size_t>(keys, 1); }

  // The technician's history (TechnicianHistory; sqlite_history.cpp).
  std::vector<std::pair<std::int64_t, DeviceMatch>> MatchDevices(const LogImage& image) override;
  RecordedDownload Record(const LogImage& image, const DownloadFacts& facts, const DeviceChoice& choice) override;
  std::vector<DeviceSummary> Devices() override;
  DeviceSummary Device(std::int64_t device) override;
  std::vector<DownloadSummary> Downloads(std::int64_t device) override;
  std::optional<DownloadSummary> FindDownload(const std::string& idOrUuid) override;
  LogImage Image(std::int64_t download) override;
  History DeviceHistory(std::int64_t device) override;
  std::vector<PriorDownload> Candidates(const RingShape& shape) override;
  void Label(std::int64_t device, const std::string& name, const std::string& site) override;
  void Continues(std::int64_t device, std::int64_t earlier) override;
  void Join(std::int64_t device, std::int64_t other) override { Decide(device, other, true); }
  void Separate(std::int64_t device, std::int64_t other) override { Decide(device, other, false); }
  void Confirm(std::int64_t download, std::int64_t device) override;
  std::optional<std::int64_t> FindMember(const std::string& idOrUuid) override;
  void Forget(std::int64_t download) override;
  std::vector<std::string> Check() override;
  bool HoldsAnyDownload() override;

  // The facts as they travel (FactExchange; sqlite_exchange.cpp).
  Inventory TakeInventory() override;
  DownloadFact ReadDownload(const std::string& uuid, bool withImage) override;
  bool AddDownload(const DownloadFact& f) override;
  void AddFacts(const FactBatch& facts) override;
  std::vector<LabelFact> SequenceLabels(const std::vector<LabelFact>& labels) override;
  void Quarantine(const QuarantinedFact& f) override;
  std::vector<QuarantinedFact> Quarantined() override;

  // The fleet questions (FleetQuestions; sqlite_fleet.cpp).
  std::vector<FleetDeviceRow> FleetDevices(const RecordTimeRange& range) override;
  std::vector<FleetEventRow> FleetEvents(const std::vector<std::uint8_t>& codes, const RecordTimeRange& range,
                                         const std::optional<std::string>& site) override;
  std::vector<StaleDeviceRow> StaleDevices(std::int64_t beforeUtc) override;
  std::vector<TrendRow> Trend(std::int64_t device, FleetValue value, const RecordTimeRange& range) override;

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
  static std::string DownloadColumns();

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
  int Connect(const std::string& name, int flags);

  // Switching a file to WAL needs it to itself for a moment, and SQLite answers busy at
  // once instead of waiting (several programs creating the archive together: eight
  // imports at once into a new file). So the switch is tried again, sleeping between
  // tries, for as long as any other wait of the archive.
  void EnterWalMode();

  // Opens a file we may only read. A WAL archive in a folder we may not write either
  // (read-only media, another user's folder) cannot get its shared-memory file, and
  // SQLite says so as read-only or as cannot-open by the medium: it is read as the
  // unchanging file it is for us.
  int ConnectReadOnly(const std::string& name);

  // Copies the open file, which we may only read, into a private database, migrates the
  // copy to `to` and answers everything from it; changes are still refused (readOnly_).
  // The copy is SQLite's private temporary database: a file in the user's temporary
  // folder, owner-only, unlinked as soon as it is made (deleted on close where a file
  // cannot lose its name while open), so it is gone however the program ends and nothing
  // is written beside the archive. On disk rather than in memory: an archive of a fleet
  // runs to hundreds of MB, and only the pages in use are held in memory.
  void ReadFromMigratedCopy(int from, int to);

  // "file:" and the name with every byte that could mean something in a URI escaped.
  static std::string ImmutableUri(const std::string& name);
  void Exec(std::string_view sql);
  int UserVersion() {
    Statement q(db_, "PRAGMA user_version", where_);
    return q.Step() ? static_cast<int>(q.Int(0)) : 0;
  }

  void Migrate(int from, int to);

  // Keeps every merged history kept as one blob (before kChunkedHistories) in chunks;
  // one that fails its checksums is merged again.
  void KeepInChunks();

  // Keeps a download's image, its row and its filing under `device`, and brings the
  // device's merged history up to date; inside a write transaction. Returns the row's id.
  std::int64_t KeepDownload(const std::string& uuid, const std::string& sha, std::string_view bytes,
                            const DownloadFacts& facts, const LogImage& image, std::int64_t device,
                            std::int64_t assignedUtc, bool flagged, const std::string& who);

  // The device a download is filed under (a member, not its class).
  std::int64_t MemberOf(std::int64_t download) override;
  std::int64_t MemberHoldingShape(std::int64_t device, const RingShape& shape) override;
  void Decide(std::int64_t device, std::int64_t other, bool same);

  // A person made a new device for a download whose records match other devices: a
  // decision that they are different devices, kept as one (a later join takes it back).
  // Inside a write transaction, after the download's pairs were judged.
  void KeepApartFromMatches(std::int64_t device);
  void InsertDecision(std::int64_t device, std::int64_t other, bool same);

  // Judges the device's pairs again (its downloads changed); inside a write transaction.
  // Whether they changed: only then can the classes derived from them change.
  bool Rematch(std::int64_t device, std::int64_t knownDownload = 0, const LogImage* known = nullptr);

  // Derives the classes afresh from the matches and the decisions and rebuilds what is
  // kept of every class that changed; inside a write transaction.
  void Rederive();

  // Keeps `classes` (every device's class) and what is kept of the classes that changed.
  void ApplyClasses(const std::map<std::int64_t, std::int64_t>& classes);
  void RequireDevice(std::int64_t device) override;
  std::int64_t NewDevice(std::int64_t now) override;

  // The device whose current label carries `name` exactly.
  std::optional<std::int64_t> DeviceNamed(const std::string& name);
  void AddLabel(std::int64_t device, const std::string& name, const std::string& site, std::int64_t now) override;
  DownloadSummary ReadDownload(const Statement& q);
  std::vector<DownloadSummary> DownloadsOf(std::int64_t device);

  // The ids of DownloadsOf(device): the order the judging of a new download follows.
  std::vector<std::int64_t> DerivedIds(std::int64_t device);

  // The device's downloads by their uuids: an order of the facts alone, not yet their history's.
  std::vector<DownloadSummary> FiledDownloads(std::int64_t device);

  // The device's downloads just after `recordedId` (its image `recorded`) was filed: the
  // kept order of the others with the new one last where that is provably the derived
  // order, so that recording reads no other image; otherwise derived afresh. Each with
  // its id, uuid, device, flag and PC time only (what merging reads).
  std::vector<DownloadSummary> DownloadsAfterRecording(std::int64_t device, const LogImage& recorded,
                                                       std::int64_t recordedId);

  // The device's downloads in the order their records prove (OrderDownloads): the order
  // kept with its merged history while that covers exactly these downloads, otherwise
  // derived from their images.
  void PutInDerivedOrder(std::int64_t device, std::vector<DownloadSummary>& downloads);
  LogImage LoadImage(std::int64_t download);
  LogImage DecodeBlob(const Statement& q);
  std::vector<LogImage> ImagesOf(const std::vector<DownloadSummary>& downloads);
  DeviceSummary Summary(std::int64_t device);
  MergedHistory Merge(const std::vector<DownloadSummary>& downloads);

  // The device's merged history: the kept one while it was merged from exactly these
  // downloads by these rules, otherwise merged afresh.
  MergedHistory MergedOf(std::int64_t device, const std::vector<DownloadSummary>& downloads);

  // The kept merged history of exactly these downloads by these rules, when it is there
  // and matches its checksums; nothing otherwise (what cannot be checked is merged
  // again, never shown unchecked).
  std::optional<MergedHistory> KeptMerged(std::int64_t device, const std::vector<DownloadSummary>& downloads);

  // A kept history's summary row for the downloads `key`, checked by its checksums:
  // what it is made of and its records' time span; nothing where it is missing or damaged.
  struct KeptHistory {
    KeptHistoryContents contents;
    std::optional<std::int64_t> firstEvent;
    std::optional<std::int64_t> lastEvent;
  };
  std::optional<KeptHistory> KeptSummary(std::int64_t device, const std::string& key);

  // Appends to `rows` the kept history's rows from chunk `fromChunk` on, each chunk checked
  // by its sum; false where one is missing, out of place or damaged.
  bool ReadChunks(std::int64_t device, const KeptHistoryContents& contents, std::size_t fromChunk,
                  std::size_t downloads, std::vector<HistoryRow>& rows);

  // A bucket of a kept history's record hashes as read: its bytes and its hashes.
  struct KeptBucket {
    std::string bytes;
    std::unordered_set<std::uint64_t> set;
  };
  // Nothing: the bucket is missing or damaged.
  using KeptBuckets = std::map<std::uint32_t, std::optional<KeptBucket>>;
  const std::unordered_set<std::uint64_t>* BucketHashes(std::int64_t device, const KeptHistoryContents& contents,
                                                       std::uint32_t bucket, KeptBuckets& buckets);

  // What the kept history whose last download is `previous` knows of a record among its
  // rows, asked of `previous` and of the buckets (read into `buckets` as needed).
  EarlierRecords EarlierRecordsOf(std::int64_t device, const KeptHistoryContents& contents, const LogImage& previous,
                                  KeptBuckets& buckets);

  // Extends the kept history of all but the last of `downloads` by the last, `recorded`:
  // its last chunk rewritten, new chunks and the buckets of the new rows written, the rows
  // before untouched. False (nothing written) where that is not the merge of them all.
  bool ExtendKeptMerged(std::int64_t device, const std::vector<DownloadSummary>& downloads,
                        const LogImage& recorded);

  // Writes the buckets' hashes and puts their sums into `contents`.
  void WriteBuckets(std::int64_t device, const std::map<std::uint32_t, std::string>& buckets,
                    KeptHistoryContents& contents);
  void WriteSummary(std::int64_t device, const std::string& key, const KeptHistoryContents& contents,
                    std::optional<std::int64_t> first, std::optional<std::int64_t> last);

  // Keeps the device's merged history; inside a write transaction. `recorded`, when
  // given, is the image of the download `recordedId` just filed: when it is the device's
  // latest, the kept history is extended by it instead of merged again.
  void KeepMerged(std::int64_t device, const LogImage* recorded = nullptr, std::int64_t recordedId = 0);

  // Writes the class's merged history row with its checksums; inside a write transaction.
  void StoreMerged(std::int64_t device, const std::string& key, const MergedHistory& merged);

  // What is derived from the class's merged history besides the history itself, the
  // recognition index and the fleet index, kept in the same write transaction: rows from
  // `from` on added, or (`replace`) the class's old ones replaced. `key`: the downloads
  // the history is made of.
  void KeepIndexes(std::int64_t device, const std::string& key, const MergedHistory& merged, std::size_t from,
                   bool replace);

  // The recognition index's entries for the history's rows from `from` on, in order, once each.
  static std::vector<std::int64_t> RecognitionHashes(const MergedHistory& merged, std::size_t from);

  // The hashes of the history's rows from `from` on; `replace`: the device's old ones go first.
  void KeepRecordHashes(std::int64_t device, const MergedHistory& merged, std::size_t from, bool replace);

  // Merges each level of the recognition index that holds more keys than it may into
  // the next; inside a write transaction.
  void MergeFullRecordLevels();

  // The devices whose histories hold any record of `image` that counts for recognition.
  std::set<std::int64_t> DevicesSharingRecords(const LogImage& image);
  std::set<std::int64_t> LookUpSharing(const LogImage& image);

  // The device's downloads of the image's shape, run through the rule. A flagged download
  // (filed by hand against its records) is left out: it is the doubtful one, and the
  // device's next download must not be judged by it.
  DeviceMatch MatchOne(std::int64_t device, const LogImage& image, std::int64_t takenUtc) override;
  std::vector<std::pair<std::int64_t, DeviceMatch>> MatchAll(const LogImage& image, std::int64_t takenUtc) override;
  std::vector<RingShape> ShapesOf(std::int64_t device) override;
  std::vector<std::pair<std::int64_t, std::int64_t>> MemberDownloads(std::int64_t device,
                                                                     const RingShape& shape) override;

  // The members of every class whose record index shares a record with `image`.
  std::vector<std::int64_t> MembersSharing(const LogImage& image, const RingShape& shape) override;
  LogImage DownloadImage(std::int64_t download) override { return LoadImage(download); }

  // Removes a download (its image too once nothing else refers to it) and leaves its
  // tombstone; inside a write transaction.
  void RemoveDownload(std::int64_t download, const TombstoneFact& tombstone);

  // The downloads a device's merged history is made of: its downloads but those held
  // aside as misfiled.
  std::vector<DownloadSummary> MergingDownloadsOf(std::int64_t device) { return WithoutHeldAside(DownloadsOf(device)); }

  // `downloads` less those held aside as filed under a device they contradict.
  std::vector<DownloadSummary> WithoutHeldAside(std::vector<DownloadSummary> downloads);

  // Marks the downloads that arrived filed under a device they contradict: held aside,
  // unless the winning confirmation of a person files them under the device (any member
  // of its class) they are listed under.
  void MarkHeldAside(std::vector<DownloadSummary>& downloads);
  std::vector<ConfirmationFact> ConfirmationRows();
  std::vector<QuarantinedFact> QuarantinedRows();
  std::int64_t DeviceByUuid(const std::string& uuid);

  // A label that came from elsewhere: kept as it was made, without the name check (two
  // archives may each have given a name; the views show the current one).
  void InsertLabel(std::int64_t device, const LabelFact& l, std::optional<std::int64_t> seq);

  // The class a device belongs to: its lowest id of those joined with it.
  std::int64_t ClassOf(std::int64_t device) override;

  // Merges every class's history afresh from its downloads and compares what is kept of
  // it (the merged history, the fleet index) with that; what differs is reported and,
  // where the file can be written, rebuilt. Only on an archive whose images are sound
  // (the caller checks them first): a merge of damaged images proves nothing.
  // A device as a check names it: by its uuid (the lowest of its class), never by this
  // archive's own number.
  std::string ClassUuid(std::int64_t device);

  // Which devices are one, derived again from the downloads (the recognition rule judged
  // afresh for every device) and the person's decisions, against the kept classes; what
  // differs is reported and, where the archive may be written, derived again.
  // The classes to keep when they differ.
  std::optional<std::map<std::int64_t, std::int64_t>> CheckClasses(std::vector<std::string>& problems,
                                                                   const std::string& outcome);
  std::vector<DeviceDecisionFact> DecisionRows();
  void CheckDerived(std::vector<std::string>& problems);

  // A fleet index row as text of its columns, so that two indexes compare as sorted lists.
  using FleetIndexRows = std::vector<std::string>;
  static std::string FleetIndexRow(std::int64_t number, std::optional<std::int64_t> time, std::int64_t status,
                                   std::int64_t s5, std::int64_t s12, std::int64_t sd12, const std::string& bytes);
  FleetIndexRows FleetIndexOf(std::int64_t device);
  static FleetIndexRows FleetIndexFrom(const MergedHistory& merged);

  // Brings the fleet index up to the facts where an older program left it behind (it
  // was once brought up only by a fleet question): every class whose downloads changed
  // since it was indexed; inside a write transaction.
  void BringFleetIndexUpToDate();

  // The class's fleet index and its state row for the history of downloads `key`; extended
  // from `from` only when what it holds is the first `from` rows of that history.
  void KeepFleetIndex(std::int64_t device, const std::string& key, const MergedHistory& merged, std::size_t from,
                      bool replace);
  // Whether the class's fleet index holds exactly the first `rows` rows of its history.
  bool FleetIndexHolds(std::int64_t device, std::size_t rows);
  // The fleet index of a history extended at its end: `tail` holds the history's rows from
  // row `offset` on, the new ones from `held`; the index held the rows before them
  // (FleetIndexHolds).
  void ExtendFleetIndex(std::int64_t device, const std::string& key, const MergedHistory& tail, std::size_t offset,
                        std::size_t held);

  // The fleet index of the history's rows from `from` on; `replace`: the class's old ones go first.
  void KeepFleetRecords(std::int64_t device, const MergedHistory& merged, std::size_t from, bool replace);
  static bool WriteProtected(const std::filesystem::path& path);
  std::string where_;
  // The recognition index's first level, in keys (SetFirstLevelKeys).
  std::size_t firstLevelKeys_ = 50000;
  bool readOnly_ = false;
  // Within one Record: the image being recorded and, once looked up, the classes whose
  // record index shares a record with it.
  const LogImage* sharingImage_ = nullptr;
  bool sharingKnown_ = false;
  std::set<std::int64_t> sharingClasses_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace zev::store::sqlite_detail
