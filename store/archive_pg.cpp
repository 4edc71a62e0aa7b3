// The team's archive on a PostgreSQL server. One connection per archive object; every
// Archive call is one transaction (SERIALIZABLE for a change, so that two laptops can
// never both take a name or both file one image; REPEATABLE READ for a reading, so that
// it sees one state), retried when the server reports a serialization failure or a
// deadlock (SQLSTATE 40001, 40P01). Every value reaches the server as a parameter of
// PQexecParams; the statements themselves are constants.
//
// The role the laptops sync with may only SELECT and INSERT, so nothing here updates or
// deletes: a forget inserts a tombstone that every query honours (live_downloads), and
// a device's merged history is merged from its images when asked for, by the same pure
// history logic (history.h) the SQLite archive keeps ready.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>

#include "i18n/printable.h"
#include "store/archive.h"
#include "store/archive_common.h"
#include "store/fact_checks.h"
#include "store/archive_pg_detail.h"
#include "store/pg_connection.h"

namespace zev::store {
namespace {

using Kind = ArchiveError::Kind;
using common::Guarded;
using common::NowUtc;

constexpr std::string_view kSchema =
#include "store/pg_schema.inc"
    ;

// The steps of pg_schema.sql, split at its "-- zev:step N" lines (N = 1, 2, ... in order).
std::vector<std::string> SchemaSteps() {
  std::vector<std::string> steps;
  constexpr std::string_view marker = "-- zev:step ";
  std::size_t at = kSchema.find(marker);
  while (at != std::string_view::npos) {
    const std::size_t next = kSchema.find(marker, at + marker.size());
    steps.emplace_back(kSchema.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    at = next;
  }
  return steps;
}

// What the sync role may do, given again after every step so that new tables are
// covered: read and add facts, never change or remove one.
constexpr const char* kGrants = R"sql(
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'zev_sync') THEN
    CREATE ROLE zev_sync NOLOGIN;
  END IF;
END $$;
GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO zev_sync;
REVOKE INSERT ON zev_schema, fleet_records FROM zev_sync;
DO $$ BEGIN
  IF to_regclass('device_matches') IS NOT NULL THEN
    REVOKE INSERT, UPDATE ON device_matches, device_classes FROM zev_sync;
  END IF;
END $$;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO zev_sync;
)sql";

// A failure the server reported, with its SQLSTATE.
struct PgFailure {
  std::string sqlstate;
  std::string message;
  bool connectionLost = false;
};

bool Retryable(const PgFailure& f) { return f.sqlstate == "40001" || f.sqlstate == "40P01"; }

class PgArchive;

// A parameter: text (checked for what the server cannot keep) or bytes.
struct Param {
  std::string value;
  bool binary = false;
  bool null = false;
  static Param Int(std::int64_t v) { return Param{std::to_string(v)}; }
  static Param Bool(bool v) { return Param{v ? "true" : "false"}; }
  static Param Bytes(std::string_view b) { return Param{std::string(b), true}; }
  static Param Str(std::string_view s) { return Param{std::string(s)}; }
};

// A result, freed on the way out.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { PQclear(r_); }
  int Rows() const { return PQntuples(r_); }
  const PGresult* raw() const { return r_; }
  bool IsNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  std::string Str(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), static_cast<std::size_t>(PQgetlength(r_, row, col)));
  }
  std::int64_t Int(int row, int col) const { return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10); }
  bool Bool(int row, int col) const { return PQgetvalue(r_, row, col)[0] == 't'; }
  // A bytea column of a text-format result ("\x..." hex).
  std::string Bytes(int row, int col) const {
    std::size_t n = 0;
    unsigned char* p = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, col)), &n);
    if (p == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(p), n);
    PQfreemem(p);
    return out;
  }
  // A column of a binary-format result, as its bytes.
  std::string_view Raw(int row, int col) const {
    return {PQgetvalue(r_, row, col), static_cast<std::size_t>(PQgetlength(r_, row, col))};
  }

 private:
  PGresult* r_;
};

class PgArchive final : public Archive, private common::FilingFacts {
 public:
  // `initialise`: brings the schema to `upTo` (this program's latest unless told).
  explicit PgArchive(const PgConnectionRules& rules, bool initialise, int upTo = 0) : where_(rules.shownAs) {
    conn_ = ConnectPg(rules);
    try {
      if (initialise) {
        Initialise(upTo);
      } else {
        CheckSchema();
      }
    } catch (...) {
      PQfinish(conn_);
      conn_ = nullptr;
      throw;
    }
  }
  ~PgArchive() override { PQfinish(conn_); }

  std::vector<std::pair<std::int64_t, DeviceMatch>> MatchDevices(const LogImage& image) override {
    return InTransaction(Access::Read, [&] { return MatchAll(image, NowUtc()); });
  }

  RecordedDownload Record(const LogImage& image, const DownloadFacts& facts, const DeviceChoice& choice) override {
    std::string bytes(kLogFileSize, '\0');
    EncodeImage(image, std::span<std::uint8_t, kLogFileSize>(reinterpret_cast<std::uint8_t*>(bytes.data()), kLogFileSize));
    const std::string sha = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    for (const std::string* text :
         {&facts.port, &facts.programVersion, &facts.sourceFile, &facts.carriedFrom, &choice.name, &choice.site}) {
      RequireStorableText(*text);
    }
    std::string filedBy = CurrentUserName();
    if (!Storable(filedBy)) filedBy.clear();
    return InTransaction(Access::Write, [&] {
      RecordedDownload out;
      std::optional<std::int64_t> keptUnder;  // the device an earlier visit with this image is filed under
      {
        const Result known = Query(
            "SELECT d.id, c.class, a.flagged FROM live_downloads d JOIN assignments a ON a.download = d.id "
            "JOIN device_classes c ON c.device = a.device WHERE d.sha256 = $1 ORDER BY d.uuid LIMIT 1",
            {Param::Str(sha)});
        if (known.Rows() > 0) {
          // An import of a kept image adds nothing; a visit is kept, sharing the image.
          if (common::IsImport(facts)) {
            out.download = known.Int(0, 0);
            out.device = known.Int(0, 1);  // the class, through kDownloadColumns
            out.flagged = known.Bool(0, 2);
            out.alreadyKept = true;
            return out;
          }
          out.imageKept = true;
          keptUnder = known.Int(0, 1);
        }
      }
      const std::int64_t now = NowUtc();
      common::FileDownload(*this, image, facts.takenUtc, common::ChoiceForKeptImage(choice, keptUnder), now, out);
      Query("INSERT INTO images(sha256, bytes) VALUES($1, $2) ON CONFLICT DO NOTHING",
            {Param::Str(sha), Param::Bytes(bytes)});
      // A fresh uuid: no row can hold it already.
      out.download = KeepDownload(NewRandomUuid(), sha, facts, image, out.device, now, out.flagged,
                                  choice.kind == DeviceChoice::Kind::Recognised ? std::string() : filedBy)
                         .value();
      if (choice.kind == DeviceChoice::Kind::New) KeepApartFromMatches(out.device);
      // The download may have made its device one with another: the device as shown now.
      out.device = ClassOf(out.device);
      return out;
    });
  }

  std::vector<DeviceSummary> Devices() override {
    return InTransaction(Access::Read, [&] {
      std::vector<DeviceSummary> out;
      const Result all = Query("SELECT DISTINCT class FROM device_classes ORDER BY class", {});
      for (int i = 0; i < all.Rows(); ++i) out.push_back(Summary(all.Int(i, 0)));
      return out;
    });
  }

  DeviceSummary Device(std::int64_t device) override {
    return InTransaction(Access::Read, [&] {
      RequireDevice(device);
      return Summary(ClassOf(device));
    });
  }

  std::vector<DownloadSummary> Downloads(std::int64_t device) override {
    return InTransaction(Access::Read, [&] {
      RequireDevice(device);
      std::vector<DownloadSummary> out = DownloadsOf(ClassOf(device));
      PutInDerivedOrder(out);
      MarkHeldAside(out);
      return out;
    });
  }

  std::optional<DownloadSummary> FindDownload(const std::string& idOrUuid) override {
    if (!Storable(idOrUuid)) return std::nullopt;
    return InTransaction(Access::Read, [&] {
      std::optional<DownloadSummary> out;
      if (const auto id = common::ParseId(idOrUuid)) {
        const Result q = Query(std::string(kDownloadColumns) + " WHERE d.id = $1", {Param::Int(*id)});
        if (q.Rows() > 0) out = ReadDownload(q, 0);
      }
      if (!out) {
        const Result q = Query(std::string(kDownloadColumns) + " WHERE d.uuid = $1", {Param::Str(idOrUuid)});
        if (q.Rows() > 0) out = ReadDownload(q, 0);
      }
      return out;
    });
  }

  LogImage Image(std::int64_t download) override {
    return InTransaction(Access::Read, [&] { return LoadImage(download); });
  }

  History DeviceHistory(std::int64_t device) override {
    return InTransaction(Access::Read, [&] {
      RequireDevice(device);
      History out;
      out.downloads = MergingDownloadsOf(ClassOf(device));
      out.merged = Merge(out.downloads);
      return out;
    });
  }

  std::vector<PriorDownload> Candidates(const RingShape& shape) override {
    return InTransaction(Access::Read, [&] {
      std::vector<PriorDownload> out;
      // Each device's last download of the shape.
      const Result q = Query(
          "SELECT c.class, d.id FROM live_downloads d JOIN assignments a ON a.download = d.id "
          "JOIN device_classes c ON c.device = a.device "
          "WHERE d.version_bytes = $1 AND d.record_count = $2 AND d.first_page = $3 ORDER BY c.class",
          {Param::Bytes(shape.versionBytes), Param::Int(shape.recordCount), Param::Int(shape.firstPage)});
      std::map<std::int64_t, std::set<std::int64_t>> ofShape;  // class → its downloads of the shape
      for (int i = 0; i < q.Rows(); ++i) ofShape[q.Int(i, 0)].insert(q.Int(i, 1));
      // The last is the newest the records prove, not the one the PC's clock says.
      for (const auto& [cls, downloads] : ofShape) {
        std::int64_t last = *downloads.rbegin();
        if (downloads.size() > 1) {
          for (const std::int64_t id : DerivedIds(cls)) {
            if (downloads.contains(id)) last = id;
          }
        }
        out.push_back(PriorDownload{cls, last, LoadImage(last)});
      }
      return out;
    });
  }

  void Label(std::int64_t device, const std::string& name, const std::string& site) override {
    for (const std::string* text : {&name, &site}) {
      if (const auto why = LabelTextProblem(*text)) throw ArchiveError(Kind::Other, *why);
    }
    InTransaction(Access::Write, [&] {
      RequireDevice(device);
      AddLabel(device, name, site, NowUtc());
    });
  }

  void Continues(std::int64_t device, std::int64_t earlier) override {
    const std::string who = CurrentUserName();
    RequireStorableText(who);
    InTransaction(Access::Write, [&] {
      RequireDevice(device);
      RequireDevice(earlier);
      if (device == earlier) {
        throw ArchiveError(Kind::Other, Text("Urządzenie nie może być kontynuacją samego siebie"));
      }
      Query("INSERT INTO continuations(uuid, device, earlier_device, recorded_utc, who) VALUES($1, $2, $3, $4, $5)",
            {Param::Str(NewRandomUuid()), Param::Int(device), Param::Int(earlier), Param::Int(NowUtc()),
             Param::Str(who)});
    });
  }

  void Join(std::int64_t device, std::int64_t other) override { Decide(device, other, true); }

  void Confirm(std::int64_t download, std::int64_t device) override {
    std::string who = CurrentUserName();
    if (!Storable(who)) who.clear();
    InTransaction(Access::Write, [&] {
      RequireDevice(device);
      const Result d = Query("SELECT uuid FROM downloads WHERE id = $1", {Param::Int(download)});
      if (d.Rows() == 0) {
        throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
      }
      // Later than every decision on this download known here, also within one second
      // or by a clock set back, so that the one made now wins.
      Query("INSERT INTO download_confirmations(uuid, download, device, who, decided_utc) "
            "SELECT $1, $2, (SELECT uuid FROM devices WHERE id = $3), $4, greatest($5::bigint, coalesce((SELECT "
            "max(decided_utc) FROM download_confirmations WHERE download = $2), 0) + 1)",
            {Param::Str(NewRandomUuid()), Param::Str(d.Str(0, 0)), Param::Int(device), Param::Str(who),
             Param::Int(NowUtc())});
    });
  }
  void Separate(std::int64_t device, std::int64_t other) override { Decide(device, other, false); }

  std::optional<std::int64_t> FindMember(const std::string& idOrUuid) override {
    if (!Storable(idOrUuid)) return std::nullopt;
    return InTransaction(Access::Read, [&] {
      std::optional<std::int64_t> out;
      if (const auto id = common::ParseId(idOrUuid)) {
        const Result q = Query("SELECT id FROM devices WHERE id = $1", {Param::Int(*id)});
        if (q.Rows() > 0) out = q.Int(0, 0);
      }
      if (!out) {
        const Result q = Query("SELECT id FROM devices WHERE uuid = $1", {Param::Str(idOrUuid)});
        if (q.Rows() > 0) out = q.Int(0, 0);
      }
      return out;
    });
  }

  void Forget(std::int64_t download) override {
    InTransaction(Access::Write, [&] {
      const Result q = Query("SELECT uuid, sha256 FROM live_downloads WHERE id = $1", {Param::Int(download)});
      if (q.Rows() == 0) {
        throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
      }
      Query("INSERT INTO tombstones(download_uuid, sha256, forgotten_utc) VALUES($1, $2, $3) ON CONFLICT DO NOTHING",
            {Param::Str(q.Str(0, 0)), Param::Str(q.Str(0, 1)), Param::Int(NowUtc())});
      if (RematchDownloadUuid(q.Str(0, 0))) Rederive();
    });
  }

  std::vector<std::string> Check() override {
    std::vector<std::int64_t> damagedIndexes;
    bool mayRebuild = false;
    bool classesDiffer = false;
    std::vector<std::string> found = InTransaction(Access::Read, [&] {
      std::vector<std::string> problems;
      // The server keeps its own pages consistent; what it cannot know is whether an
      // image still is what its name says.
      const Result images = Query(
          "SELECT sha256, encode(sha256(bytes), 'hex') = sha256, length(bytes) FROM images", {});
      for (int i = 0; i < images.Rows(); ++i) {
        if (!images.Bool(i, 1) || images.Int(i, 2) != static_cast<std::int64_t>(kLogFileSize)) {
          problems.push_back("image " + images.Str(i, 0) + ": bytes do not match their SHA-256");
        }
      }
      const Result lost = Query(
          "SELECT uuid FROM downloads WHERE id NOT IN (SELECT download FROM assignments) ORDER BY uuid", {});
      for (int i = 0; i < lost.Rows(); ++i) {
        problems.push_back("download " + lost.Str(i, 0) + ": filed under no device");
      }
      // An index of damaged images proves nothing: compared only when the images are sound.
      if (problems.empty()) {
        // The fleet index is derived: recomputed from the downloads and compared. Only the
        // owner may rebuild it (the function is not the sync role's to run).
        const Result differing = Query("SELECT zev_fleet_index_differences()", {});
        for (int i = 0; i < differing.Rows(); ++i) damagedIndexes.push_back(differing.Int(i, 0));
        mayRebuild =
            Query("SELECT has_function_privilege('zev_rebuild_fleet_index(bigint)', 'EXECUTE')", {}).Bool(0, 0);
        // Which devices are one, derived again from the downloads and the decisions.
        for (const std::string& line : ClassDifferencesNow()) {
          problems.push_back("device classes: " + line +
                             (mayRebuild ? "; rebuilt" : "; not rebuilt: only the server's owner may rebuild it"));
          classesDiffer = true;
        }
        for (const std::int64_t device : damagedIndexes) {
          problems.push_back("fleet index of device " + ClassUuid(ClassOf(device)) +
                             ": does not match its downloads" +
                             (mayRebuild ? "; rebuilt" : "; not rebuilt: only the server's owner may rebuild it"));
        }
      }
      for (const QuarantinedFact& f : QuarantinedRows()) {
        problems.push_back("quarantined " + f.kind + " " + Printable(f.uuid) + " from " + Printable(f.source) + ": " +
                           Printable(f.reason));
      }
      if (problems.empty()) problems.push_back("ok");
      return problems;
    });
    if (mayRebuild && classesDiffer) {
      InTransaction(Access::Write, [&] {
        const Result q = Query("SELECT id FROM devices ORDER BY uuid", {});
        for (int i = 0; i < q.Rows(); ++i) Rematch(q.Int(i, 0));
        Rederive();
      });
    }
    if (mayRebuild && !damagedIndexes.empty()) {
      InTransaction(Access::Write, [&] {
        for (const std::int64_t device : damagedIndexes) {
          Query("SELECT zev_rebuild_fleet_index($1)", {Param::Int(device)});
        }
      });
    }
    return found;
  }

  bool HoldsAnyDownload() override {
    return InTransaction(Access::Read, [&] {
      return Query("SELECT EXISTS(SELECT 1 FROM live_downloads)", {}).Bool(0, 0);
    });
  }

  Inventory TakeInventory() override {
    return InTransaction(Access::Read, [&] {
      Inventory out;
      {
        const Result q = Query(
            "SELECT d.uuid, d.sha256, v.uuid, d.taken_utc FROM live_downloads d JOIN assignments a ON a.download = d.id "
            "JOIN devices v ON v.id = a.device ORDER BY d.uuid", {});
        for (int i = 0; i < q.Rows(); ++i) {
          out.downloads.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Int(i, 3)});
        }
      }
      {
        const Result q = Query("SELECT sha256 FROM images ORDER BY sha256", {});
        for (int i = 0; i < q.Rows(); ++i) out.images.push_back(q.Str(i, 0));
      }
      {
        const Result q = Query("SELECT uuid, created_utc FROM devices ORDER BY uuid", {});
        for (int i = 0; i < q.Rows(); ++i) out.devices.push_back({q.Str(i, 0), q.Int(i, 1)});
      }
      {
        const Result q = Query(
            "SELECT l.uuid, v.uuid, l.name, l.site, l.made_utc, l.server_seq FROM labels l JOIN devices v ON "
            "v.id = l.device ORDER BY l.server_seq", {});
        for (int i = 0; i < q.Rows(); ++i) {
          out.labels.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Str(i, 3), q.Int(i, 4), q.Int(i, 5)});
        }
      }
      {
        const Result q = Query("SELECT uuid, a, b, recorded_utc FROM same_devices ORDER BY uuid", {});
        for (int i = 0; i < q.Rows(); ++i) out.sameDevices.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Int(i, 3)});
      }
      {
        const Result q = Query(
            "SELECT c.uuid, v.uuid, e.uuid, c.recorded_utc, c.who FROM continuations c JOIN devices v ON v.id = "
            "c.device JOIN devices e ON e.id = c.earlier_device ORDER BY c.uuid", {});
        for (int i = 0; i < q.Rows(); ++i) {
          out.continuations.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Int(i, 3), q.Str(i, 4)});
        }
      }
      {
        const Result q = Query("SELECT download_uuid, sha256, forgotten_utc FROM tombstones ORDER BY download_uuid", {});
        for (int i = 0; i < q.Rows(); ++i) out.tombstones.push_back({q.Str(i, 0), q.Str(i, 1), q.Int(i, 2)});
      }
      {
        const Result q = Query("SELECT uuid, a, b, same, who, decided_utc FROM device_decisions ORDER BY uuid", {});
        for (int i = 0; i < q.Rows(); ++i) {
          out.decisions.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Bool(i, 3), q.Str(i, 4), q.Int(i, 5)});
        }
      }
      out.confirmations = ConfirmationRows();
      {
        const Result q = Query(
            "SELECT v.uuid, k.uuid FROM device_classes c JOIN devices v ON v.id = c.device "
            "JOIN devices k ON k.id = c.class ORDER BY v.uuid", {});
        for (int i = 0; i < q.Rows(); ++i) out.classes.emplace_back(q.Str(i, 0), q.Str(i, 1));
      }
      return out;
    });
  }

  DownloadFact ReadDownload(const std::string& uuid, bool withImage) override {
    if (!Storable(uuid)) throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {Printable(uuid)}));
    return InTransaction(Access::Read, [&] {
      const Result q = Query(
          "SELECT d.id, d.uuid, d.sha256, d.taken_utc, d.utc_offset_min, d.port, d.program_version, d.source_file, "
          "d.ending, d.tally_present, d.tally_expected, d.tally_beyond_memory, d.tally_missing, v.uuid, "
          "a.assigned_utc, a.flagged, d.carried_from, d.carried_ranges, a.who FROM live_downloads d "
          "JOIN assignments a ON a.download = d.id JOIN devices v ON v.id = a.device WHERE d.uuid = $1",
          {Param::Str(uuid)});
      if (q.Rows() == 0) throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {Printable(uuid)}));
      DownloadFact f;
      f.uuid = q.Str(0, 1);
      f.sha256 = q.Str(0, 2);
      f.takenUtc = q.Int(0, 3);
      f.utcOffsetMinutes = static_cast<std::int32_t>(q.Int(0, 4));
      f.port = q.Str(0, 5);
      f.programVersion = q.Str(0, 6);
      f.sourceFile = q.Str(0, 7);
      f.ending = common::EndingFrom(q.Str(0, 8));
      f.tally.present = static_cast<std::uint32_t>(q.Int(0, 9));
      f.tally.expected = static_cast<std::uint32_t>(q.Int(0, 10));
      f.tally.beyondMemory = static_cast<std::uint32_t>(q.Int(0, 11));
      f.tally.missing = common::RangesFrom(q.Str(0, 12));
      f.assignment = AssignmentFact{f.uuid, q.Str(0, 13), q.Int(0, 14), q.Bool(0, 15), q.Str(0, 18)};
      f.carriedFrom = q.Str(0, 16);
      f.carriedRanges = common::RangesFrom(q.Str(0, 17));
      // Held aside here, it travels as it arrived: unflagged, for the next archive's rule
      // to judge (a flag that travels is a person's choice, which nobody made).
      if (f.assignment.flagged &&
          Query("SELECT 1 FROM quarantine WHERE kind = $1 AND uuid = $2",
                {Param::Str(common::kMisfiledKind), Param::Str(f.uuid)})
                  .Rows() > 0) {
        f.assignment.flagged = false;
      }
      if (withImage) f.image = ImageBytes(q.Int(0, 0));
      return f;
    });
  }

  bool AddDownload(const DownloadFact& download) override {
    for (const std::string* text : {&download.uuid, &download.sha256, &download.port, &download.programVersion,
                                    &download.sourceFile, &download.carriedFrom, &download.assignment.deviceUuid,
                                    &download.assignment.who}) {
      RequireStorableText(*text);
    }
    // Another archive's bytes are outside input: they must be what their name says.
    if (!download.image.empty() &&
        (download.image.size() != kLogFileSize ||
         Sha256Hex(reinterpret_cast<const std::uint8_t*>(download.image.data()), download.image.size()) !=
             download.sha256)) {
      throw ArchiveError(Kind::Damaged, Text("Obraz odczytu %1 nie zgadza się ze swoim SHA-256", {Printable(download.uuid)}));
    }
    return InTransaction(Access::Write, [&] {
      if (Query("SELECT 1 FROM tombstones WHERE download_uuid = $1", {Param::Str(download.uuid)}).Rows() > 0) return false;
      if (Query("SELECT 1 FROM downloads WHERE uuid = $1", {Param::Str(download.uuid)}).Rows() > 0) return false;
      const std::int64_t device = DeviceByUuid(download.assignment.deviceUuid);
      std::string bytes = download.image;
      if (bytes.empty()) {
        const Result kept = Query("SELECT bytes FROM images WHERE sha256 = $1", {Param::Str(download.sha256)}, true);
        if (kept.Rows() == 0) {
          throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma obrazu %1", {Printable(download.sha256)}));
        }
        bytes = std::string(kept.Raw(0, 0));
      } else {
        Query("INSERT INTO images(sha256, bytes) VALUES($1, $2) ON CONFLICT DO NOTHING",
              {Param::Str(download.sha256), Param::Bytes(bytes)});
      }
      if (bytes.size() != kLogFileSize) throw ArchiveError(Kind::Damaged, Text("Archiwum jest uszkodzone: %1", {where_}));
      LogImage image;
      DecodeImage(std::span<const std::uint8_t, kLogFileSize>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                              kLogFileSize),
                  image);
      // Filed by a laptop's rule, not by a person against its records: believed only where
      // this archive's rule agrees. Otherwise it is held aside (listed, flagged, out of the
      // merged history and the fleet index) before the assignment is inserted.
      bool flagged = download.assignment.flagged;
      if (!flagged) {
        if (const auto why = common::MisfiledUnder(*this, download, device, image)) {
          flagged = true;
          Query("INSERT INTO quarantine(kind, uuid, source, arrived_utc, reason, content) "
                "VALUES($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
                {Param::Str(common::kMisfiledKind), Param::Str(download.uuid),
                 Param::Str(Storable(download.source) ? download.source : Printable(download.source)),
                 Param::Int(NowUtc()), Param::Str(EnglishReason(*why)), Param::Bytes(ContentOf(download))});
        }
      }
      return KeepDownload(download.uuid, download.sha256, common::FactsOf(download), image, device,
                          download.assignment.assignedUtc, flagged, download.assignment.who)
          .has_value();
    });
  }

  void AddFacts(const FactBatch& facts) override {
    RequireStorableFacts(facts);
    InTransaction(Access::Write, [&] {
      bool changed = false;  // a decision kept before may name a new device
      for (const DeviceFact& d : facts.devices) {
        changed = Query("INSERT INTO devices(uuid, created_utc) VALUES($1, $2) ON CONFLICT (uuid) DO NOTHING "
                        "RETURNING id",
                        {Param::Str(d.uuid), Param::Int(d.createdUtc)})
                          .Rows() > 0 ||
                  changed;
      }
      // Here every label takes this server's number on arrival (whatever number it
      // may carry), and one kept already keeps its own.
      for (const LabelFact& l : facts.labels) InsertLabel(l);
      // Joins an earlier recognition made decide nothing any more (the derivation finds
      // them again): the server keeps those it has and takes no new ones.
      for (const DeviceDecisionFact& f : facts.decisions) {
        DeviceByUuid(f.a);
        DeviceByUuid(f.b);
        const Result q = Query(
            "INSERT INTO device_decisions(uuid, a, b, same, who, decided_utc) VALUES($1, $2, $3, $4, $5, $6) "
            "ON CONFLICT (uuid) DO NOTHING RETURNING id",
            {Param::Str(f.uuid), Param::Str(f.a), Param::Str(f.b), Param::Bool(f.same), Param::Str(f.who),
             Param::Int(f.decidedUtc)});
        changed = changed || q.Rows() > 0;
      }
      for (const ConfirmationFact& f : facts.confirmations) {
        Query("INSERT INTO download_confirmations(uuid, download, device, who, decided_utc) "
              "VALUES($1, $2, $3, $4, $5) ON CONFLICT (uuid) DO NOTHING",
              {Param::Str(f.uuid), Param::Str(f.downloadUuid), Param::Str(f.deviceUuid), Param::Str(f.who),
               Param::Int(f.decidedUtc)});
      }
      for (const ContinuationFact& c : facts.continuations) {
        const std::int64_t device = DeviceByUuid(c.deviceUuid);
        const std::int64_t earlier = DeviceByUuid(c.earlierUuid);
        Query("INSERT INTO continuations(uuid, device, earlier_device, recorded_utc, who) VALUES($1, $2, $3, $4, $5) "
              "ON CONFLICT (uuid) DO NOTHING",
              {Param::Str(c.uuid), Param::Int(device), Param::Int(earlier), Param::Int(c.recordedUtc),
               Param::Str(c.who)});
      }
      for (const TombstoneFact& t : facts.tombstones) {
        // A tombstone forgets the download it names, by its image too: one naming another
        // image (or none) would hide what nobody forgot.
        const Result held = Query("SELECT sha256 FROM downloads WHERE uuid = $1", {Param::Str(t.downloadUuid)});
        const std::string sha = held.Rows() > 0 ? held.Str(0, 0) : std::string();
        if (const auto why = TombstoneProblem(t, held.Rows() > 0 ? &sha : nullptr)) {
          throw ArchiveError(Kind::Damaged, *why);
        }
        const Result q = Query("INSERT INTO tombstones(download_uuid, sha256, forgotten_utc) VALUES($1, $2, $3) "
                               "ON CONFLICT (download_uuid) DO NOTHING RETURNING id",
                               {Param::Str(t.downloadUuid), Param::Str(t.sha256), Param::Int(t.forgottenUtc)});
        if (q.Rows() > 0 && RematchDownloadUuid(t.downloadUuid)) changed = true;
      }
      if (changed) Rederive();
    });
  }

  std::vector<LabelFact> SequenceLabels(const std::vector<LabelFact>& labels) override {
    FactBatch check;
    check.labels = labels;
    RequireStorableFacts(check);
    return InTransaction(Access::Write, [&] {
      std::vector<LabelFact> out;
      for (const LabelFact& l : labels) {
        InsertLabel(l);
        LabelFact numbered = l;
        numbered.serverSeq = Query("SELECT server_seq FROM labels WHERE uuid = $1", {Param::Str(l.uuid)}).Int(0, 0);
        out.push_back(numbered);
      }
      return out;
    });
  }

  void Quarantine(const QuarantinedFact& f) override {
    // What arrived may be no text at all: kept as bytes, shown only through Printable.
    for (const std::string* text : {&f.kind, &f.uuid, &f.source, &f.reason}) {
      if (!Storable(*text)) {
        QuarantinedFact plain = f;
        plain.kind = Printable(f.kind);
        plain.uuid = Printable(f.uuid);
        plain.source = Printable(f.source);
        plain.reason = Printable(f.reason);
        return Quarantine(plain);
      }
    }
    InTransaction(Access::Write, [&] {
      Query("INSERT INTO quarantine(kind, uuid, source, arrived_utc, reason, content) VALUES($1, $2, $3, $4, $5, $6) "
            "ON CONFLICT DO NOTHING",
            {Param::Str(f.kind), Param::Str(f.uuid), Param::Str(f.source), Param::Int(f.arrivedUtc),
             Param::Str(f.reason), Param::Bytes(f.content)});
    });
  }

  std::vector<QuarantinedFact> Quarantined() override {
    return InTransaction(Access::Read, [&] { return QuarantinedRows(); });
  }

  std::vector<FleetDeviceRow> FleetDevices(const RecordTimeRange& range) override {
    return InTransaction(Access::Read, [&] {
      const Result q = Query(
          std::string(kClasses) +
              ", live AS (SELECT c.class, d.taken_utc FROM live_downloads d JOIN assignments a ON a.download = d.id "
              "JOIN cls c ON c.device = a.device), "
              "dl AS (SELECT class, max(taken_utc) AS last, count(*) AS n FROM live GROUP BY class), " +
              std::string(kClassUuids) + ", "
              "recs AS (SELECT c.class, count(*) AS records, count(*) FILTER (WHERE r.status = 68 "
              "AND ($1::bigint IS NULL OR r.record_time >= $1) AND ($2::bigint IS NULL OR r.record_time <= $2) "
              "AND ($1::bigint IS NULL AND $2::bigint IS NULL OR r.record_time IS NOT NULL)) AS alarms "
              "FROM fleet_records r JOIN cls c ON c.device = r.device WHERE " +
              std::string(kFirstInClass) +
              " GROUP BY c.class) "
              "SELECT k.class, coalesce(cl.name, ''), coalesce(cl.site, ''), dl.last, coalesce(dl.n, 0), "
              "coalesce(recs.records, 0), coalesce(recs.alarms, 0), u.uuid "
              "FROM (SELECT DISTINCT class FROM cls) k LEFT JOIN class_labels cl ON cl.class = k.class "
              "LEFT JOIN dl ON dl.class = k.class LEFT JOIN recs ON recs.class = k.class "
              "JOIN uuids u ON u.class = k.class ORDER BY coalesce(cl.name, '') COLLATE \"C\", u.uuid COLLATE \"C\"",
          {Optional(range.from), Optional(range.to)});
      return DeviceRows<FleetDeviceRow>(q, [&q](FleetDeviceRow& row, int i) {
        if (!q.IsNull(i, 3)) row.lastDownloadUtc = q.Int(i, 3);
        row.downloads = static_cast<std::uint32_t>(q.Int(i, 4));
        row.records = static_cast<std::uint32_t>(q.Int(i, 5));
        row.alarms = static_cast<std::uint32_t>(q.Int(i, 6));
        row.uuid = q.Str(i, 7);
      });
    });
  }

  std::vector<FleetEventRow> FleetEvents(const std::vector<std::uint8_t>& codes, const RecordTimeRange& range,
                                         const std::optional<std::string>& site) override {
    if (site) RequireStorableText(*site);
    std::string codeList = "{";
    for (const std::uint8_t c : codes) codeList += (codeList.size() > 1 ? "," : "") + std::to_string(c);
    codeList += "}";
    return InTransaction(Access::Read, [&] {
      const Result q = Query(
          std::string(kClasses) + ", " + std::string(kClassUuids) +
              " SELECT c.class, coalesce(cl.name, ''), coalesce(cl.site, ''), r.number, r.record_time, r.record, "
              "u.uuid "
              "FROM fleet_records r JOIN cls c ON c.device = r.device LEFT JOIN class_labels cl ON cl.class = c.class "
              "JOIN uuids u ON u.class = c.class "
              "WHERE r.status = ANY($1::smallint[]) "
              "AND ($2::bigint IS NULL OR r.record_time >= $2) AND ($3::bigint IS NULL OR r.record_time <= $3) "
              "AND ($2::bigint IS NULL AND $3::bigint IS NULL OR r.record_time IS NOT NULL) "
              "AND ($4::text IS NULL OR coalesce(cl.site, '') = $4) AND " +
              std::string(kFirstInClass) +
              " ORDER BY coalesce(cl.name, '') COLLATE \"C\", u.uuid COLLATE \"C\", r.record_time DESC NULLS LAST, "
              "r.number DESC, r.record DESC",
          {Param::Str(codeList), Optional(range.from), Optional(range.to),
           site ? Param::Str(*site) : Param{"", false, true}});
      return DeviceRows<FleetEventRow>(q, [&q](FleetEventRow& row, int i) {
        row.number = static_cast<std::uint32_t>(q.Int(i, 3));
        if (!q.IsNull(i, 4)) row.recordTime = q.Int(i, 4);
        row.record = q.Bytes(i, 5);
        row.uuid = q.Str(i, 6);
      });
    });
  }

  std::vector<StaleDeviceRow> StaleDevices(std::int64_t beforeUtc) override {
    return InTransaction(Access::Read, [&] {
      const Result q = Query(
          std::string(kLiveByClass) + ", cls AS (SELECT device, class FROM device_classes), " +
              std::string(kClassUuids) +
              " SELECT k.class, coalesce(cl.name, ''), coalesce(cl.site, ''), "
              "(SELECT max(taken_utc) FROM live WHERE live.class = k.class) AS last, u.uuid "
              "FROM (SELECT DISTINCT class FROM cls) k LEFT JOIN class_labels cl ON cl.class = k.class "
              "JOIN uuids u ON u.class = k.class "
              "WHERE coalesce((SELECT max(taken_utc) FROM live WHERE live.class = k.class) < $1, true) "
              "ORDER BY last NULLS FIRST, coalesce(cl.name, '') COLLATE \"C\", u.uuid COLLATE \"C\"",
          {Param::Int(beforeUtc)});
      return DeviceRows<StaleDeviceRow>(q, [&q](StaleDeviceRow& row, int i) {
        if (!q.IsNull(i, 3)) row.lastDownloadUtc = q.Int(i, 3);
        row.uuid = q.Str(i, 4);
      });
    });
  }

  std::vector<TrendRow> Trend(std::int64_t device, FleetValue value, const RecordTimeRange& range) override {
    const char* column = value == FleetValue::Supply5V    ? "supply5v"
                         : value == FleetValue::Supply12V ? "supply12v"
                                                          : "supplyd12v";
    return InTransaction(Access::Read, [&] {
      RequireDevice(device);
      // The column's name is one of three constants of this program, never outside text.
      const Result q = Query(
          std::string() + "SELECT (e.record_time / 86400) AS day, count(*), min(e.v), max(e.v), sum(e.v) FROM "
              "(SELECT DISTINCT r.number, r.data, r.record_time, r." + column +
              " AS v FROM fleet_records r JOIN device_classes c ON c.device = r.device "
              " WHERE c.class = (SELECT class FROM device_classes WHERE device = $1) AND r.record_time IS NOT NULL "
              " AND r.status <> 255 "
              " AND ($2::bigint IS NULL OR r.record_time >= $2) AND ($3::bigint IS NULL OR r.record_time <= $3)) e "
              "GROUP BY day ORDER BY day",
          {Param::Int(device), Optional(range.from), Optional(range.to)});
      std::vector<TrendRow> out;
      for (int i = 0; i < q.Rows(); ++i) {
        TrendRow row;
        row.day = q.Int(i, 0);
        row.count = static_cast<std::uint32_t>(q.Int(i, 1));
        row.min = static_cast<std::uint32_t>(q.Int(i, 2));
        row.max = static_cast<std::uint32_t>(q.Int(i, 3));
        row.sum = static_cast<std::uint64_t>(q.Int(i, 4));
        out.push_back(row);
      }
      return out;
    });
  }

 private:
  enum class Access { Read, Write };

  // The live downloads with the class of the device each is filed under.
  static constexpr std::string_view kLiveByClass =
      "WITH live AS (SELECT d.id, d.taken_utc, c.class FROM live_downloads d JOIN assignments a ON a.download = d.id "
      "JOIN device_classes c ON c.device = a.device)";

  // The device classes computed once per query, and those with more than one member:
  // only there can one record stand in two devices' index.
  static constexpr std::string_view kClasses =
      "WITH cls AS MATERIALIZED (SELECT device, class FROM device_classes), "
      "multi AS MATERIALIZED (SELECT class FROM cls GROUP BY class HAVING count(*) > 1)";
  // A record of `r` (device `c`) counted once per class: unless an earlier member of a
  // joined class holds it too (the index's key answers that).
  static constexpr std::string_view kFirstInClass =
      "(c.class NOT IN (SELECT class FROM multi) OR NOT EXISTS (SELECT 1 FROM cls c2 JOIN fleet_records r2 "
      "ON r2.device = c2.device AND r2.number = r.number AND r2.data = r.data "
      "WHERE c2.class = c.class AND c2.device < r.device))";

  // Each class's identity for the fleet questions: the lowest uuid of its members, byte
  // for byte (the "C" collation, as SQLite compares), to follow a "WITH cls AS ...".
  static constexpr std::string_view kClassUuids =
      "uuids AS (SELECT c.class, min(v.uuid COLLATE \"C\") AS uuid FROM cls c JOIN devices v ON v.id = c.device "
      "GROUP BY c.class)";

  // The rows of a fleet question whose first columns are the device, its name and its
  // site; `rest` reads the columns after those.
  template <class Row, class Rest>
  static std::vector<Row> DeviceRows(const Result& q, Rest&& rest) {
    std::vector<Row> out;
    for (int i = 0; i < q.Rows(); ++i) {
      Row row;
      row.device = q.Int(i, 0);
      row.name = q.Str(i, 1);
      row.site = q.Str(i, 2);
      rest(row, i);
      out.push_back(std::move(row));
    }
    return out;
  }

  static Param Optional(const std::optional<std::int64_t>& v) { return v ? Param::Int(*v) : Param{"", false, true}; }

  void RequireStorableFacts(const FactBatch& facts) const {
    for (const auto& d : facts.devices) RequireStorableText(d.uuid);
    for (const auto& l : facts.labels) {
      for (const std::string* t : {&l.uuid, &l.deviceUuid, &l.name, &l.site}) RequireStorableText(*t);
    }
    for (const auto& f : facts.decisions) {
      for (const std::string* t : {&f.uuid, &f.a, &f.b, &f.who}) RequireStorableText(*t);
    }
    for (const auto& c : facts.continuations) {
      for (const std::string* t : {&c.uuid, &c.deviceUuid, &c.earlierUuid, &c.who}) RequireStorableText(*t);
    }
    for (const auto& c : facts.confirmations) {
      for (const std::string* t : {&c.uuid, &c.downloadUuid, &c.deviceUuid, &c.who}) RequireStorableText(*t);
    }
    for (const auto& t : facts.tombstones) {
      RequireStorableText(t.downloadUuid);
      RequireStorableText(t.sha256);
    }
  }

  std::int64_t DeviceByUuid(const std::string& uuid) {
    const Result q = Query("SELECT id FROM devices WHERE uuid = $1", {Param::Str(uuid)});
    if (q.Rows() == 0) throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma urządzenia %1", {Printable(uuid)}));
    return q.Int(0, 0);
  }

  void InsertLabel(const LabelFact& l) {
    const std::int64_t device = DeviceByUuid(l.deviceUuid);
    Query("INSERT INTO labels(uuid, device, name, site, made_utc) VALUES($1, $2, $3, $4, $5) "
          "ON CONFLICT (uuid) DO NOTHING",
          {Param::Str(l.uuid), Param::Int(device), Param::Str(l.name), Param::Str(l.site), Param::Int(l.madeUtc)});
  }

  std::string ImageBytes(std::int64_t download) {
    const Result q = Query(
        "SELECT i.bytes FROM live_downloads d JOIN images i ON i.sha256 = d.sha256 WHERE d.id = $1",
        {Param::Int(download)}, true);
    if (q.Rows() == 0) {
      throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
    }
    return std::string(q.Raw(0, 0));
  }

  // A download filed under its device's class: what every view shows.
  static constexpr std::string_view kDownloadColumns =
      "SELECT d.id, d.uuid, d.sha256, c.class, a.flagged, d.taken_utc, d.utc_offset_min, d.port, "
      "d.program_version, d.source_file, d.ending, d.tally_present, d.tally_expected, d.tally_beyond_memory, "
      "d.tally_missing, d.carried_from, d.carried_ranges FROM live_downloads d "
      "JOIN assignments a ON a.download = d.id JOIN device_classes c ON c.device = a.device";

  // Text columns hold UTF-8 without NUL (a parameter is a C string): anything else is
  // refused before it is sent, rather than cut short on the way.
  static bool Storable(std::string_view text) {
    return text.find('\0') == std::string_view::npos && ValidUtf8(text);
  }
  static bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > s.size()) return false;
      for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
      }
      i += n;
    }
    return true;
  }
  void RequireStorableText(std::string_view text) const {
    if (!Storable(text)) {
      throw ArchiveError(Kind::Other, Text("Serwer archiwum przechowuje tekst tylko w UTF-8 bez znaku NUL: %1",
                                           {Printable(text)}));
    }
  }

  // The failure of the last call on the connection as an ArchiveError.
  ArchiveError ErrorFor(const PgFailure& f) const {
    const std::string detail = Printable(OneLine(f.message));
    if (f.connectionLost || f.sqlstate.rfind("08", 0) == 0 || f.sqlstate == "57P01" || f.sqlstate == "57P02" ||
        f.sqlstate == "57P03") {
      return ArchiveError(Kind::Connection,
                          Text("Połączenie z serwerem archiwum %1 zostało przerwane: %2", {where_, detail}));
    }
    if (f.sqlstate == "42501") {
      return ArchiveError(Kind::ReadOnly, Text("Serwer archiwum %1 nie pozwala na to: %2", {where_, detail}));
    }
    if (f.sqlstate == "53100") return ArchiveError(Kind::Full, Text("Brak miejsca na dysku dla archiwum"));
    if (Retryable(f)) {
      return ArchiveError(Kind::Conflict, Text("Archiwum jest zajęte przez inne połączenia: %1", {detail}));
    }
    return ArchiveError(Kind::Other, Text("Błąd archiwum %1: %2", {where_, detail}));
  }

  // Runs one statement; a failure leaves as PgFailure for InTransaction to judge.
  Result Query(const std::string& sql, std::initializer_list<Param> params, bool binaryResult = false) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& p : params) {
      values.push_back(p.null ? nullptr : p.value.c_str());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.binary ? 1 : 0);
    }
    Result r(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), lengths.data(),
                          formats.data(), binaryResult ? 1 : 0));
    CheckResult(r);
    return r;
  }
  Result Query(std::string_view sql, std::initializer_list<Param> params, bool binaryResult = false) {
    return Query(std::string(sql), params, binaryResult);
  }
  Result Query(const char* sql, std::initializer_list<Param> params, bool binaryResult = false) {
    return Query(std::string(sql), params, binaryResult);
  }

  void CheckResult(const Result& r) {
    const PGresult* raw = r.raw();
    const ExecStatusType status = raw == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    PgFailure f;
    if (raw != nullptr) {
      const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
      f.sqlstate = state != nullptr ? state : "";
      const char* primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
      f.message = primary != nullptr ? primary : PQresultErrorMessage(raw);
    }
    if (f.message.empty()) f.message = PQerrorMessage(conn_);
    while (!f.message.empty() && (f.message.back() == '\n' || f.message.back() == ' ')) f.message.pop_back();
    f.connectionLost = PQstatus(conn_) != CONNECTION_OK;
    throw f;
  }
  void Exec(const char* sql) {
    Result r(PQexec(conn_, sql));
    CheckResult(r);
  }

  // One Archive call: one transaction under the object's lock, retried on a
  // serialization failure or deadlock with a growing random pause, rolled back when it
  // fails, and nothing but ArchiveError leaving it.
  template <class F>
  auto InTransaction(Access access, F&& body) -> decltype(body()) {
    return Guarded([&]() -> decltype(body()) {
      std::lock_guard lock(mutex_);
      if (PQstatus(conn_) != CONNECTION_OK) {
        // A connection the server ended (a restart, an administrator): one new try.
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK) {
          throw ErrorFor(PgFailure{"08006", PQerrorMessage(conn_), true});
        }
      }
      std::mt19937 jitter(std::random_device{}());
      constexpr int kAttempts = 12;
      for (int attempt = 1;; ++attempt) {
        try {
          Exec(access == Access::Write ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                       : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
          if constexpr (std::is_void_v<decltype(body())>) {
            body();
            Exec("COMMIT");
            return;
          } else {
            auto out = body();
            Exec("COMMIT");
            return out;
          }
        } catch (const PgFailure& f) {
          Rollback();
          if (!Retryable(f) || attempt == kAttempts) throw ErrorFor(f);
          const int ceiling = 5 << std::min(attempt, 6);  // 10 ms .. 320 ms
          std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, ceiling)(jitter)));
        } catch (...) {
          Rollback();
          throw;
        }
      }
    });
  }

  void Rollback() {
    if (PQstatus(conn_) != CONNECTION_OK) return;
    PGresult* r = PQexec(conn_, "ROLLBACK");
    PQclear(r);
  }

  int SchemaVersion() {
    const Result r = Query(
        "SELECT CASE WHEN to_regclass('zev_schema') IS NULL THEN 0 ELSE 1 END", {});
    if (r.Int(0, 0) == 0) return 0;
    const Result v = Query("SELECT coalesce(max(version), 0) FROM zev_schema", {});
    return static_cast<int>(v.Int(0, 0));
  }

  void CheckSchema() {
    int version = 0;
    try {
      version = SchemaVersion();
    } catch (const PgFailure& f) {
      throw ErrorFor(f);
    }
    const int latest = static_cast<int>(SchemaSteps().size());
    if (version == 0) {
      throw ArchiveError(Kind::CannotOpen,
                         Text("Na serwerze %1 nie ma archiwum: zevlog history init-server --archive ADRES (jako "
                              "właściciel bazy) je zakłada",
                              {where_}));
    }
    if (version > latest) {
      // Each step says which program it needs, so that an older one names what to install.
      std::string needs;
      try {
        const Result q = Query(
            "SELECT needs_program FROM zev_schema WHERE version > $1 AND needs_program IS NOT NULL "
            "ORDER BY version DESC LIMIT 1",
            {Param::Int(latest)});
        if (q.Rows() > 0) needs = q.Str(0, 0);
      } catch (const PgFailure&) {
      }
      if (!needs.empty()) {
        throw ArchiveError(Kind::Other, Text("Archiwum %1 ma nowszy schemat (%2) niż ten program (%3): zainstaluj "
                                             "zevlog %4 lub nowszy",
                                             {where_, std::to_string(version), std::to_string(latest), Printable(needs)}));
      }
      throw ArchiveError(Kind::Other, Text("Archiwum %1 ma nowszy schemat (%2) niż ten program (%3)",
                                           {where_, std::to_string(version), std::to_string(latest)}));
    }
    if (version < latest) {
      throw ArchiveError(Kind::Other, Text("Archiwum %1 ma starszy schemat (%2): zevlog history init-server "
                                           "--archive ADRES (jako właściciel bazy) je uaktualnia",
                                           {where_, std::to_string(version)}));
    }
  }

  void Initialise(int upTo) {
    const std::vector<std::string> steps = SchemaSteps();
    const int last = upTo > 0 ? std::min(upTo, static_cast<int>(steps.size())) : static_cast<int>(steps.size());
    try {
      for (int version = 1; version <= last; ++version) {
        Exec("BEGIN");
        // One owner at a time: a second init waits here, then finds the step done.
        Exec("SELECT pg_advisory_xact_lock(7265766)");
        if (SchemaVersion() < version) {
          Exec(steps[static_cast<std::size_t>(version - 1)].c_str());
          Query("INSERT INTO zev_schema(version) VALUES($1) ON CONFLICT DO NOTHING", {Param::Int(version)});
        }
        // The grants name the tables of the last step: given once every table is there.
        if (version == last) Exec(kGrants);
        Exec("COMMIT");
      }
    } catch (const PgFailure& f) {
      Rollback();
      throw ErrorFor(f);
    }
    if (last < static_cast<int>(steps.size())) return;
    // The owner judges every device again: what recognition joined before is found
    // again from the downloads, and what a sync broke off is finished.
    InTransaction(Access::Write, [&] {
      const Result all = Query("SELECT id FROM devices ORDER BY uuid", {});
      for (int i = 0; i < all.Rows(); ++i) Rematch(all.Int(i, 0));
      Rederive();
    });
  }

  // A download's row and its filing under `device` (its image is kept already); the
  // row's id, or nothing when a row with its uuid is there: two laptops pushing the same
  // download at once, the second insert finds the first's row (or its transaction is
  // retried and finds it then).
  std::optional<std::int64_t> KeepDownload(const std::string& uuid, const std::string& sha,
                                           const DownloadFacts& facts, const LogImage& image, std::int64_t device,
                                           std::int64_t assignedUtc, bool flagged, const std::string& who) {
    const LogHeader& header = image.header;
    const Result inserted = Query(
        "INSERT INTO downloads(uuid, sha256, taken_utc, utc_offset_min, port, program_version, source_file, ending, "
        "tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, record_count, first_page, "
        "newest_index, carried_from, carried_ranges) "
        "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18) "
        "ON CONFLICT (uuid) DO NOTHING RETURNING id",
        {Param::Str(uuid), Param::Str(sha), Param::Int(facts.takenUtc), Param::Int(facts.utcOffsetMinutes),
         Param::Str(facts.port), Param::Str(facts.programVersion), Param::Str(facts.sourceFile),
         Param::Str(common::EndingName(facts.ending)), Param::Int(facts.tally.present),
         Param::Int(facts.tally.expected), Param::Int(facts.tally.beyondMemory),
         Param::Str(common::RangesText(facts.tally.missing)), Param::Bytes(VersionBytes(header)),
         Param::Int(header.recordCount), Param::Int(header.firstPage), Param::Int(header.newestIndex),
         Param::Str(facts.carriedFrom), Param::Str(common::RangesText(facts.carriedRanges))});
    if (inserted.Rows() == 0) return std::nullopt;
    const std::int64_t id = inserted.Int(0, 0);
    Query("INSERT INTO assignments(download, device, assigned_utc, flagged, who) VALUES($1, $2, $3, $4, $5)",
          {Param::Int(id), Param::Int(device), Param::Int(assignedUtc), Param::Bool(flagged), Param::Str(who)});
    if (Rematch(device, id, &image)) Rederive();
    return id;
  }

  void Decide(std::int64_t device, std::int64_t other, bool same) {
    const std::string who = CurrentUserName();
    RequireStorableText(who);
    InTransaction(Access::Write, [&] {
      RequireDevice(device);
      RequireDevice(other);
      if (device == other) throw ArchiveError(Kind::Other, Text("Urządzenie jest zawsze samym sobą"));
      InsertDecision(device, other, same, who);
      Rederive();
    });
  }

  // A person made a new device for a download whose records match other devices: a
  // decision that they are different devices, kept as one (a later join takes it back).
  // Inside the write transaction, after the download's pairs were judged.
  void KeepApartFromMatches(std::int64_t device) {
    const Result q = Query("SELECT b FROM device_matches WHERE a = $1 UNION SELECT a FROM device_matches WHERE b = $1",
                           {Param::Int(device)});
    if (q.Rows() == 0) return;
    const std::string who = CurrentUserName();
    for (int i = 0; i < q.Rows(); ++i) InsertDecision(device, q.Int(i, 0), false, Storable(who) ? who : std::string());
    Rederive();
  }

  void InsertDecision(std::int64_t device, std::int64_t other, bool same, const std::string& who) {
    // A decision takes back those it was made against: it counts as later than every
    // one on the pair known here, even within the same second or by a slow clock.
    Query("WITH pair AS (SELECT (SELECT uuid FROM devices WHERE id = $2) AS a, "
          "(SELECT uuid FROM devices WHERE id = $3) AS b) "
          "INSERT INTO device_decisions(uuid, a, b, same, who, decided_utc) "
          "SELECT $1, p.a, p.b, $4, $5, greatest($6::bigint, coalesce((SELECT max(decided_utc) FROM device_decisions d "
          "WHERE (d.a = p.a AND d.b = p.b) OR (d.a = p.b AND d.b = p.a)), 0) + 1) FROM pair p",
          {Param::Str(NewRandomUuid()), Param::Int(device), Param::Int(other), Param::Bool(same), Param::Str(who),
           Param::Int(NowUtc())});
  }

  // The device a download (by uuid) is filed under, judged again; whether its pairs changed.
  bool RematchDownloadUuid(const std::string& uuid) {
    const Result q = Query("SELECT a.device FROM downloads d JOIN assignments a ON a.download = d.id WHERE d.uuid = $1",
                           {Param::Str(uuid)});
    if (q.Rows() == 0) return false;
    return Rematch(q.Int(0, 0));
  }

  static std::string IdArray(const std::vector<std::int64_t>& ids) {
    std::string out = "{";
    for (const std::int64_t id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
    return out + "}";
  }

  // Judges the device's pairs again (its downloads changed). Whether they changed: only
  // then can the classes derived from them change.
  bool Rematch(std::int64_t device, std::int64_t knownDownload = 0, const LogImage* known = nullptr) {
    const std::vector<std::int64_t> others = common::AutomaticMatches(*this, device, knownDownload, known);
    const Result q = Query("SELECT b FROM device_matches WHERE a = $1 UNION SELECT a FROM device_matches WHERE b = $1",
                           {Param::Int(device)});
    std::vector<std::int64_t> before;
    for (int i = 0; i < q.Rows(); ++i) before.push_back(q.Int(i, 0));
    std::sort(before.begin(), before.end());
    if (before == others) return false;
    Query("SELECT zev_put_matches($1, $2::bigint[])", {Param::Int(device), Param::Str(IdArray(others))});
    return true;
  }

  // Derives the classes afresh from the matches and the decisions; only rows that
  // change are written (through the owner's function).
  // The devices whose kept class is not the one derived from the facts now: the
  // recognition rule judged afresh for every device, with the person's decisions.
  std::vector<std::string> ClassDifferencesNow() {
    std::map<std::int64_t, std::string> devices;
    {
      const Result q = Query("SELECT id, uuid FROM devices", {});
      for (int i = 0; i < q.Rows(); ++i) devices[q.Int(i, 0)] = q.Str(i, 1);
    }
    std::set<std::pair<std::int64_t, std::int64_t>> matches;
    for (const auto& entry : devices) {
      for (const std::int64_t other : common::AutomaticMatches(*this, entry.first)) {
        matches.emplace(std::min(entry.first, other), std::max(entry.first, other));
      }
    }
    std::map<std::int64_t, std::int64_t> stored;
    {
      const Result q = Query("SELECT device, class FROM device_classes", {});
      for (int i = 0; i < q.Rows(); ++i) stored[q.Int(i, 0)] = q.Int(i, 1);
    }
    std::vector<DeviceDecisionFact> decisions;
    {
      const Result q = Query("SELECT uuid, a, b, same, who, decided_utc FROM device_decisions", {});
      for (int i = 0; i < q.Rows(); ++i) {
        decisions.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Bool(i, 3), q.Str(i, 4), q.Int(i, 5)});
      }
    }
    return common::ClassDifferences(devices, stored,
                                    common::DeriveClasses(devices, {matches.begin(), matches.end()}, decisions));
  }

  void Rederive() {
    std::map<std::int64_t, std::string> devices;
    {
      const Result q = Query("SELECT id, uuid FROM devices", {});
      for (int i = 0; i < q.Rows(); ++i) devices[q.Int(i, 0)] = q.Str(i, 1);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> matches;
    {
      const Result q = Query("SELECT a, b FROM device_matches", {});
      for (int i = 0; i < q.Rows(); ++i) matches.emplace_back(q.Int(i, 0), q.Int(i, 1));
    }
    std::vector<DeviceDecisionFact> decisions;
    {
      const Result q = Query("SELECT uuid, a, b, same, who, decided_utc FROM device_decisions", {});
      for (int i = 0; i < q.Rows(); ++i) {
        decisions.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Bool(i, 3), q.Str(i, 4), q.Int(i, 5)});
      }
    }
    std::map<std::int64_t, std::int64_t> before;
    {
      const Result q = Query("SELECT device, class FROM device_classes", {});
      for (int i = 0; i < q.Rows(); ++i) before[q.Int(i, 0)] = q.Int(i, 1);
    }
    std::vector<std::int64_t> changedDevices, changedClasses;
    for (const auto& [device, cls] : common::DeriveClasses(devices, matches, decisions)) {
      const auto was = before.find(device);
      if (was != before.end() && was->second == cls) continue;
      changedDevices.push_back(device);
      changedClasses.push_back(cls);
    }
    if (changedDevices.empty()) return;
    Query("SELECT zev_put_classes($1::bigint[], $2::bigint[])",
          {Param::Str(IdArray(changedDevices)), Param::Str(IdArray(changedClasses))});
  }

  std::vector<RingShape> ShapesOf(std::int64_t device) override {
    std::vector<RingShape> out;
    const Result q = Query(
        "SELECT DISTINCT d.version_bytes, d.record_count, d.first_page FROM live_downloads d "
        "JOIN assignments a ON a.download = d.id WHERE a.device = $1 AND NOT a.flagged ORDER BY 1, 2, 3",
        {Param::Int(device)});
    for (int i = 0; i < q.Rows(); ++i) {
      out.push_back(
          RingShape{q.Bytes(i, 0), static_cast<std::uint32_t>(q.Int(i, 1)), static_cast<std::uint32_t>(q.Int(i, 2))});
    }
    return out;
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> MemberDownloads(std::int64_t device,
                                                                     const RingShape& shape) override {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    const Result q = Query(
        "SELECT d.id, d.taken_utc FROM live_downloads d JOIN assignments a ON a.download = d.id "
        "WHERE a.device = $1 AND NOT a.flagged AND d.version_bytes = $2 AND d.record_count = $3 "
        "AND d.first_page = $4 ORDER BY d.uuid",
        {Param::Int(device), Param::Bytes(shape.versionBytes), Param::Int(shape.recordCount),
         Param::Int(shape.firstPage)});
    std::vector<std::int64_t> ids, times;
    for (int i = 0; i < q.Rows(); ++i) {
      ids.push_back(q.Int(i, 0));
      times.push_back(q.Int(i, 1));
    }
    if (ids.size() > 1) common::FollowDerivedOrder(ids, times, DerivedIds(ClassOf(device)));
    for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], times[i]);
    return out;
  }

  // The devices whose fleet index (every record of their downloads) holds one of the
  // image's records at its place.
  std::vector<std::int64_t> MembersSharing(const LogImage& image, const RingShape& shape) override {
    std::string numbers = "{", data = "{";
    for (std::uint32_t r = 1; r <= std::min(image.header.recordCount, kRecordSlots - 1); ++r) {
      if (!HoldsRecord(image.memory, r) || !CountsForRecognition(image.memory[r])) continue;
      std::array<std::uint8_t, kRecordSize> bytes{};
      EncodeRecord(image.memory[r], bytes);
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex = "\\\\x";
      for (std::size_t k = 8; k < 31; ++k) {
        hex.push_back(kHex[bytes[k] >> 4]);
        hex.push_back(kHex[bytes[k] & 0xf]);
      }
      numbers += (numbers.size() > 1 ? "," : "") + std::to_string(r);
      data += (data.size() > 1 ? ",\"" : "\"") + hex + "\"";
    }
    numbers += "}";
    data += "}";
    std::vector<std::int64_t> out;
    // Looked up record by record in the index keyed by the record (fleet_records_identity),
    // each device's ring shape judged once: the cost follows the image's records and the
    // devices that share them, never the size of the fleet. OFFSET 0 keeps each lookup a
    // probe (per record, then per device found through assignments_device): joined as a
    // whole, the planner may sort the whole index, or every download of the shape, instead.
    const Result q = Query(
        "SELECT s.device FROM (SELECT DISTINCT r.device FROM unnest($1::integer[], $2::bytea[]) AS k(number, data) "
        "CROSS JOIN LATERAL (SELECT f.device FROM fleet_records f WHERE f.number = k.number AND f.data = k.data "
        "OFFSET 0) r) s "
        "WHERE EXISTS (SELECT 1 FROM assignments a JOIN live_downloads d ON d.id = a.download "
        "WHERE a.device = s.device AND d.version_bytes = $3 AND d.record_count = $4 AND d.first_page = $5 OFFSET 0) "
        "ORDER BY s.device",
        {Param::Str(numbers), Param::Str(data), Param::Bytes(shape.versionBytes), Param::Int(shape.recordCount),
         Param::Int(shape.firstPage)});
    for (int i = 0; i < q.Rows(); ++i) out.push_back(q.Int(i, 0));
    return out;
  }

  LogImage DownloadImage(std::int64_t download) override { return LoadImage(download); }

  void RequireDevice(std::int64_t device) override {
    if (Query("SELECT 1 FROM devices WHERE id = $1", {Param::Int(device)}).Rows() == 0) {
      throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma urządzenia %1", {std::to_string(device)}));
    }
  }

  // The class a device belongs to (its own id while it is joined with none).
  std::int64_t MemberHoldingShape(std::int64_t device, const RingShape& shape) override {
    const Result q = Query(
        "SELECT a.device FROM live_downloads d JOIN assignments a ON a.download = d.id "
        "JOIN device_classes c ON c.device = a.device JOIN devices v ON v.id = a.device "
        "WHERE c.class = $1 AND NOT a.flagged AND d.version_bytes = $2 AND d.record_count = $3 "
        "AND d.first_page = $4 ORDER BY v.uuid LIMIT 1",
        {Param::Int(ClassOf(device)), Param::Bytes(shape.versionBytes), Param::Int(shape.recordCount),
         Param::Int(shape.firstPage)});
    return q.Rows() > 0 ? q.Int(0, 0) : 0;
  }

  std::int64_t MemberOf(std::int64_t download) override {
    const Result q = Query("SELECT device FROM assignments WHERE download = $1", {Param::Int(download)});
    return q.Rows() > 0 ? q.Int(0, 0) : 0;
  }

  std::int64_t ClassOf(std::int64_t device) override {
    const Result q = Query("SELECT class FROM device_classes WHERE device = $1", {Param::Int(device)});
    return q.Rows() > 0 ? q.Int(0, 0) : device;
  }

  std::int64_t NewDevice(std::int64_t now) override {
    return Query("INSERT INTO devices(uuid, created_utc) VALUES($1, $2) RETURNING id",
                 {Param::Str(NewRandomUuid()), Param::Int(now)})
        .Int(0, 0);
  }

  // The device whose current label (the latest to reach the server) carries `name`.
  // The class whose current label carries `name`.
  std::optional<std::int64_t> DeviceNamed(const std::string& name) {
    const Result q = Query("SELECT class FROM class_labels WHERE name = $1 ORDER BY class LIMIT 1", {Param::Str(name)});
    if (q.Rows() > 0) return q.Int(0, 0);
    return std::nullopt;
  }

  // The downloads a device's merged history is made of: its downloads but those held
  // aside as misfiled.
  std::vector<DownloadSummary> MergingDownloadsOf(std::int64_t device) { return WithoutHeldAside(DownloadsOf(device)); }

  // `downloads` less those held aside.
  std::vector<DownloadSummary> WithoutHeldAside(std::vector<DownloadSummary> downloads) {
    MarkHeldAside(downloads);
    std::erase_if(downloads, [](const DownloadSummary& d) { return d.heldAside; });
    return downloads;
  }

  // Marks the downloads that arrived filed under a device they contradict: held aside,
  // unless the winning confirmation of a person files them under the device (any member
  // of its class) they are listed under.
  void MarkHeldAside(std::vector<DownloadSummary>& downloads) {
    const Result q = Query("SELECT uuid FROM quarantine WHERE kind = $1", {Param::Str(common::kMisfiledKind)});
    std::set<std::string> aside;
    for (int i = 0; i < q.Rows(); ++i) aside.insert(q.Str(i, 0));
    if (aside.empty()) return;
    const std::map<std::string, std::string> confirmed = common::ConfirmedDevices(ConfirmationRows());
    for (DownloadSummary& d : downloads) {
      if (!aside.contains(d.uuid)) continue;
      const auto c = confirmed.find(d.uuid);
      if (c != confirmed.end()) {
        const Result dev = Query("SELECT id FROM devices WHERE uuid = $1", {Param::Str(c->second)});
        if (dev.Rows() > 0 && ClassOf(dev.Int(0, 0)) == ClassOf(d.device)) {
          d.confirmed = true;
          continue;
        }
      }
      d.heldAside = true;
    }
  }

  std::vector<ConfirmationFact> ConfirmationRows() {
    std::vector<ConfirmationFact> out;
    const Result q = Query("SELECT uuid, download, device, who, decided_utc FROM download_confirmations ORDER BY uuid", {});
    for (int i = 0; i < q.Rows(); ++i) out.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Str(i, 3), q.Int(i, 4)});
    return out;
  }

  std::vector<QuarantinedFact> QuarantinedRows() {
    std::vector<QuarantinedFact> out;
    const Result q = Query("SELECT kind, uuid, source, arrived_utc, reason, content FROM quarantine ORDER BY id", {});
    for (int i = 0; i < q.Rows(); ++i) {
      out.push_back({q.Str(i, 0), q.Str(i, 1), q.Str(i, 2), q.Int(i, 3), q.Str(i, 4), q.Bytes(i, 5)});
    }
    return out;
  }

  void AddLabel(std::int64_t device, const std::string& name, const std::string& site, std::int64_t now) override {
    for (const std::string* text : {&name, &site}) {
      if (const auto why = LabelTextProblem(*text)) throw ArchiveError(Kind::Other, *why);
    }
    // Inside the serializable transaction: two laptops cannot both take a name.
    if (!name.empty()) {
      const auto holder = DeviceNamed(name);
      if (holder && *holder != ClassOf(device)) {
        throw ArchiveError(Kind::NameTaken, Text("Nazwa %1 należy już do innego urządzenia", {name}));
      }
    }
    Query("INSERT INTO labels(uuid, device, name, site, made_utc) VALUES($1, $2, $3, $4, $5)",
          {Param::Str(NewRandomUuid()), Param::Int(device), Param::Str(name), Param::Str(site), Param::Int(now)});
  }

  static DownloadSummary ReadDownload(const Result& q, int row) {
    DownloadSummary d;
    d.id = q.Int(row, 0);
    d.uuid = q.Str(row, 1);
    d.sha256 = q.Str(row, 2);
    d.device = q.Int(row, 3);
    d.flagged = q.Bool(row, 4);
    d.facts.takenUtc = q.Int(row, 5);
    d.facts.utcOffsetMinutes = static_cast<std::int32_t>(q.Int(row, 6));
    d.facts.port = q.Str(row, 7);
    d.facts.programVersion = q.Str(row, 8);
    d.facts.sourceFile = q.Str(row, 9);
    d.facts.ending = common::EndingFrom(q.Str(row, 10));
    d.facts.tally.present = static_cast<std::uint32_t>(q.Int(row, 11));
    d.facts.tally.expected = static_cast<std::uint32_t>(q.Int(row, 12));
    d.facts.tally.beyondMemory = static_cast<std::uint32_t>(q.Int(row, 13));
    d.facts.tally.missing = common::RangesFrom(q.Str(row, 14));
    d.facts.carriedFrom = q.Str(row, 15);
    d.facts.carriedRanges = common::RangesFrom(q.Str(row, 16));
    return d;
  }

  std::vector<DownloadSummary> DownloadsOf(std::int64_t device) {
    std::vector<DownloadSummary> out;
    const Result q =
        Query(std::string(kDownloadColumns) + " WHERE c.class = $1 ORDER BY d.uuid", {Param::Int(device)});
    for (int i = 0; i < q.Rows(); ++i) out.push_back(ReadDownload(q, i));
    return out;
  }

  LogImage LoadImage(std::int64_t download) {
    const Result q = Query(
        "SELECT i.bytes, i.sha256 FROM live_downloads d JOIN images i ON i.sha256 = d.sha256 WHERE d.id = $1",
        {Param::Int(download)}, true);
    if (q.Rows() == 0) {
      throw ArchiveError(Kind::NotFound, Text("W archiwum nie ma odczytu %1", {std::to_string(download)}));
    }
    const std::string_view bytes = q.Raw(0, 0);
    // What goes back out as a .zev file must be what came in: a changed image is damage.
    if (bytes.size() != kLogFileSize ||
        Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) != q.Raw(0, 1)) {
      throw ArchiveError(Kind::Damaged, Text("Archiwum jest uszkodzone: %1", {where_}));
    }
    LogImage image;
    DecodeImage(std::span<const std::uint8_t, kLogFileSize>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                            kLogFileSize),
                image);
    return image;
  }

  // Puts `downloads` into the order their records prove (OrderDownloads); their images
  // come back in that order.
  std::vector<LogImage> PutInDerivedOrder(std::vector<DownloadSummary>& downloads) {
    std::vector<LogImage> images;
    images.reserve(downloads.size());
    for (const DownloadSummary& d : downloads) images.push_back(LoadImage(d.id));
    std::vector<HistoryDownload> history;
    for (std::size_t i = 0; i < images.size(); ++i) {
      history.push_back(HistoryDownload{static_cast<std::int64_t>(i), downloads[i].facts.takenUtc, &images[i],
                                        downloads[i].uuid});
    }
    OrderDownloads(history);
    std::vector<DownloadSummary> orderedDownloads;
    std::vector<LogImage> orderedImages;
    orderedDownloads.reserve(history.size());
    orderedImages.reserve(history.size());
    for (const HistoryDownload& d : history) {
      orderedDownloads.push_back(std::move(downloads[static_cast<std::size_t>(d.id)]));
      orderedImages.push_back(*d.image);
    }
    downloads = std::move(orderedDownloads);
    return orderedImages;
  }

  // The ids of the class's downloads in the order their records prove: the order the
  // judging of a new download follows (the same as the device's history).
  std::vector<std::int64_t> DerivedIds(std::int64_t cls) {
    std::vector<DownloadSummary> downloads = DownloadsOf(cls);
    if (downloads.size() > 1) PutInDerivedOrder(downloads);
    std::vector<std::int64_t> out;
    for (const DownloadSummary& d : downloads) out.push_back(d.id);
    return out;
  }

  // The merged history of `downloads`, which it first puts into their derived order.
  MergedHistory Merge(std::vector<DownloadSummary>& downloads) {
    const std::vector<LogImage> images = PutInDerivedOrder(downloads);
    std::vector<HistoryDownload> history;
    for (std::size_t i = 0; i < images.size(); ++i) {
      history.push_back(HistoryDownload{downloads[i].id, downloads[i].facts.takenUtc, &images[i], downloads[i].uuid});
    }
    return MergeHistory(history);
  }

  // A device as a check names it: by the lowest uuid of its class, never by a number of
  // this server's own.
  std::string ClassUuid(std::int64_t cls) {
    const Result q = Query(
        "SELECT min(v.uuid) FROM device_classes c JOIN devices v ON v.id = c.device WHERE c.class = $1",
        {Param::Int(cls)});
    return q.Rows() > 0 && !q.Str(0, 0).empty() ? q.Str(0, 0) : std::to_string(cls);
  }

  DeviceSummary Summary(std::int64_t device) {
    DeviceSummary s;
    s.id = device;
    {
      const Result q = Query("SELECT uuid FROM devices WHERE id = $1", {Param::Int(device)});
      if (q.Rows() > 0) s.uuid = q.Str(0, 0);
    }
    {
      const Result q = Query(
          "SELECT v.uuid FROM device_classes c JOIN devices v ON v.id = c.device WHERE c.class = $1 ORDER BY v.uuid",
          {Param::Int(device)});
      for (int i = 0; i < q.Rows(); ++i) s.members.push_back(q.Str(i, 0));
    }
    {
      const Result q = Query("SELECT name, site FROM class_labels WHERE class = $1", {Param::Int(device)});
      if (q.Rows() > 0) {
        s.name = q.Str(0, 0);
        s.site = q.Str(0, 1);
      }
    }
    {
      const Result q = Query(
          "SELECT earlier_device FROM continuations WHERE device = $1 ORDER BY recorded_utc DESC, uuid DESC LIMIT 1",
          {Param::Int(device)});
      if (q.Rows() > 0) s.continues = q.Int(0, 0);
    }
    const std::vector<DownloadSummary> listed = DownloadsOf(device);
    s.downloads = static_cast<std::uint32_t>(listed.size());
    if (listed.empty()) return s;
    // The latest visit by the PC's clock: the derived order puts downloads where their
    // records prove, which need not be where they were taken.
    for (const DownloadSummary& d : listed) {
      s.lastDownloadUtc = std::max(s.lastDownloadUtc.value_or(d.facts.takenUtc), d.facts.takenUtc);
    }
    // Downloads held aside (filed under a device they contradict) stay out of the merge.
    std::vector<DownloadSummary> downloads = WithoutHeldAside(listed);
    if (downloads.empty()) return s;
    // Merged first: it puts the downloads into the order their records prove, and the
    // device's parameters are those of the newest by that order, not by the PC's clock.
    const MergedHistory merged = Merge(downloads);
    {
      const Result q = Query("SELECT version_bytes, record_count, first_page FROM downloads WHERE id = $1",
                             {Param::Int(downloads.back().id)});
      if (q.Rows() > 0) {
        s.versionBytes = q.Bytes(0, 0);
        s.recordCount = static_cast<std::uint32_t>(q.Int(0, 1));
        s.firstPage = static_cast<std::uint32_t>(q.Int(0, 2));
      }
    }
    s.distinctRecords = merged.distinctRecords;
    std::tie(s.firstEventTime, s.lastEventTime) = common::EventSpan(merged);
    return s;
  }

  // The device's unflagged downloads of the image's shape, judged by the shared rule.
  DeviceMatch MatchOne(std::int64_t device, const LogImage& image, std::int64_t takenUtc) override {
    const RingShape shape = ShapeOf(image.header);
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> times;
    const Result q = Query(
        "SELECT d.id, d.taken_utc FROM live_downloads d JOIN assignments a ON a.download = d.id "
        "JOIN device_classes c ON c.device = a.device WHERE c.class = $1 AND NOT a.flagged AND d.version_bytes = $2 AND d.record_count = $3 "
        "AND d.first_page = $4 ORDER BY d.uuid",
        {Param::Int(device), Param::Bytes(shape.versionBytes), Param::Int(shape.recordCount),
         Param::Int(shape.firstPage)});
    for (int i = 0; i < q.Rows(); ++i) {
      ids.push_back(q.Int(i, 0));
      times.push_back(q.Int(i, 1));
    }
    if (ids.size() > 1) common::FollowDerivedOrder(ids, times, DerivedIds(device));
    return common::JudgeDevice(std::move(ids), std::move(times), [this](std::int64_t id) { return LoadImage(id); },
                               image, takenUtc);
  }

  // Without a record in common there is no match: only the classes of the devices that
  // share one are judged, not every class of the ring's shape.
  std::vector<std::pair<std::int64_t, DeviceMatch>> MatchAll(const LogImage& image, std::int64_t takenUtc) override {
    std::set<std::int64_t> classes;
    for (const std::int64_t device : MembersSharing(image, ShapeOf(image.header))) classes.insert(ClassOf(device));
    return common::RankedMatches(*this, {classes.begin(), classes.end()}, image, takenUtc);
  }

  std::string where_;
  PGconn* conn_ = nullptr;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Archive> OpenPostgresArchive(const std::string& conninfo) {
  return Guarded([&]() -> std::unique_ptr<Archive> {
    return std::make_unique<PgArchive>(PgConnectionRules::For(conninfo), false);
  });
}

void InitPostgresArchive(const std::string& conninfo) {
  Guarded([&] { PgArchive archive(PgConnectionRules::For(conninfo), true); });
}

namespace pg_detail {

void InitPostgresArchiveAtVersion(const std::string& conninfo, int version) {
  Guarded([&] { PgArchive archive(PgConnectionRules::For(conninfo), true, version); });
}

}  // namespace pg_detail

}  // namespace zev::store
