// The history archive behind one interface: SQLite for a technician (OpenSqliteArchive),
// PostgreSQL for a team's server (OpenArchive), the same facts in both (store/facts.h). Facts are immutable: a download's image is stored once, keyed
// by its SHA-256; device labels are dated assignments; nothing is deleted but by
// Forget. Every value that reaches SQL is a bound parameter.
//
// Every call is one transaction and either completes or throws ArchiveError; a caller
// that records a download it has already saved elsewhere catches it, says that the
// history was not updated and why, and goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/dictionary.h"
#include "log/log_image.h"
#include "log/record_tally.h"
#include "store/facts.h"
#include "store/history.h"
#include "store/short_uuid.h"

namespace zev::store {

// Why the archive could not do what was asked: read-only, full, locked beyond the busy
// wait, damaged, a name already taken, an id that is not there; for a server also a
// connection that cannot be made or broke (Connection: down, refused, a wrong
// password) and a transaction the server gave up to keep concurrent ones consistent
// (Conflict: a serialization failure or a deadlock; the same call may simply be made
// again).
class ArchiveError : public std::runtime_error {
 public:
  enum class Kind { CannotOpen, ReadOnly, Full, Busy, Damaged, NotFound, NameTaken, Connection, Conflict, Other };
  ArchiveError(Kind kind, Text reason)
      : std::runtime_error(Dictionary().Show(reason)), kind_(kind), reason_(std::move(reason)) {}
  Kind kind() const { return kind_; }
  const Text& reason() const { return reason_; }

 private:
  Kind kind_;
  Text reason_;
};

// What is known of a download when it is recorded.
struct DownloadFacts {
  std::int64_t takenUtc = 0;          // seconds since 1970 by the PC's clock
  std::int32_t utcOffsetMinutes = 0;  // the PC's local offset then
  std::string port;                   // "/dev/ttyUSB0", "COM3"; "" for an import
  std::string programVersion;         // this program's version
  std::string sourceFile;             // an import: the file's name; "" for a download
  DownloadEnding ending = DownloadEnding::Complete;
  RecordTally tally;                  // N of M and the missing ranges
  // A second visit that read only what was new: the records it did not read were laid
  // over from the download `carriedFrom` (its uuid) and are these ranges of record
  // numbers. Empty for a download that read the whole ring.
  std::string carriedFrom;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> carriedRanges;
};

// Which device a recorded download is filed under.
struct DeviceChoice {
  enum class Kind {
    Recognised,  // the one device the rule matches; a new unnamed one when none or several match
    Existing,    // `device`, chosen by the technician (flagged when the records contradict it)
    New,         // a new device labelled `name` and `site` (both may be empty)
  };
  Kind kind = Kind::Recognised;
  std::int64_t device = 0;
  std::string name;
  std::string site;
};

struct DeviceSummary {
  std::int64_t id = 0;  // devices found to be one show as the member with the lowest uuid
  std::string uuid;     // that lowest uuid
  std::vector<std::string> members;  // the uuids of the devices found to be one, lowest first
  std::string name;  // the latest label; "" while unnamed
  std::string site;
  std::string versionBytes;  // as the device sent it (8-bit, not yet UTF-8)
  std::uint32_t recordCount = 0;
  std::uint32_t firstPage = 0;
  std::uint32_t downloads = 0;
  std::uint32_t distinctRecords = 0;
  std::optional<std::int64_t> firstEventTime;  // RecordTime of the oldest and newest record
  std::optional<std::int64_t> lastEventTime;
  std::optional<std::int64_t> lastDownloadUtc;
  std::optional<std::int64_t> continues;  // the device this one continues, if recorded
};

struct DownloadSummary {
  std::int64_t id = 0;
  std::string uuid;
  std::string sha256;  // hex, lower case
  std::int64_t device = 0;
  bool flagged = false;  // filed under a device its records contradict
  DownloadFacts facts;
  // Arrived filed under a device its records or version text contradict, it is kept out
  // of the device's merged history (heldAside) until a person confirms it (confirmed:
  // see ConfirmationFact).
  bool heldAside = false;
  bool confirmed = false;
};

// What Record did.
struct RecordedDownload {
  std::int64_t download = 0;
  std::int64_t device = 0;
  bool newDevice = false;    // the device was made for this download
  bool alreadyKept = false;  // an import of an image the archive holds: nothing new stored
  // A visit whose image the archive held already (a quiet device read again): the visit
  // is recorded, its image shared, and it brought no new records.
  bool imageKept = false;
  bool flagged = false;
  std::uint32_t commonRecords = 0;  // with the device's history before this download
  std::optional<std::int64_t> commonWithTakenUtc;  // the download those were shared with
  std::vector<std::int64_t> matchedDevices;  // Recognised: every device the rule matched
};

// A candidate device for an incremental download and the image of its last download.
struct PriorDownload {
  std::int64_t device = 0;
  std::int64_t download = 0;
  LogImage image;
};

// What a device's name, uuid prefix or row id names: one device, none, or several
// (candidates: every device it fits, in the order of their uuids), which a command
// refuses to choose between.
struct DeviceLookup {
  std::optional<std::int64_t> device;
  std::vector<DeviceSummary> candidates;  // when ambiguous; empty otherwise
  bool Ambiguous() const { return !candidates.empty(); }
  explicit operator bool() const { return device.has_value(); }
  std::int64_t operator*() const { return *device; }
  // Whether the text named exactly `id` (or, for nothing, no device).
  bool operator==(const std::optional<std::int64_t>& id) const { return device == id; }
};

// The resolution behind Archive::FindDevice: an exact name first (the current label;
// two devices of one name are ambiguous), else a uuid prefix of at least
// kShortUuidMinDigits hex digits or a row id, where a text that fits two devices that
// way is ambiguous too.
DeviceLookup LookUpDevice(const std::vector<DeviceSummary>& devices, std::string_view text);

class Archive {
 public:
  virtual ~Archive() = default;

  // The devices the rule matches for `image`, best first (most common records).
  virtual std::vector<std::pair<std::int64_t, DeviceMatch>> MatchDevices(const LogImage& image) = 0;
  // Keeps `image` (once, by SHA-256) and the facts, filed as `choice` says. Every visit to
  // a device is a download of its own, also when its image is kept already (imageKept);
  // an import of a kept image is not a visit and adds nothing (alreadyKept).
  virtual RecordedDownload Record(const LogImage& image, const DownloadFacts& facts, const DeviceChoice& choice) = 0;

  virtual std::vector<DeviceSummary> Devices() = 0;
  virtual DeviceSummary Device(std::int64_t device) = 0;
  // DEVICE as a person types it: an exact name, a uuid prefix (as shown, or longer), or
  // a row id (still taken so that older scripts work; nothing shows one). Resolved over
  // Devices() the same way in every store; see LookUpDevice.
  DeviceLookup FindDevice(const std::string& text);
  virtual std::vector<DownloadSummary> Downloads(std::int64_t device) = 0;  // oldest first
  virtual std::optional<DownloadSummary> FindDownload(const std::string& idOrUuid) = 0;
  // The image of a download, byte for byte as it was recorded.
  virtual LogImage Image(std::int64_t download) = 0;
  // The merged history of a device, with the downloads its rows point to (oldest first).
  struct History {
    std::vector<DownloadSummary> downloads;
    MergedHistory merged;
  };
  virtual History DeviceHistory(std::int64_t device) = 0;
  // The archive's devices with the same version text, recordCount and firstPage, each
  // with the image of its last download: the candidates of an incremental download.
  virtual std::vector<PriorDownload> Candidates(const RingShape& shape) = 0;

  // A dated label; NameTaken when another device carries `name` now.
  virtual void Label(std::int64_t device, const std::string& name, const std::string& site) = 0;
  // A dated fact: `device` continues `earlier` (a firmware update, a cleared ring).
  virtual void Continues(std::int64_t device, std::int64_t earlier) = 0;
  // A person's decisions, kept as facts with who made them and when: `device` and
  // `other` are one device (Join), or are different devices (Separate: takes back a
  // join the recognition rule or an earlier decision made). Either names any member of
  // a device found to be one. Which devices are one is derived again at once.
  virtual void Join(std::int64_t device, std::int64_t other) = 0;
  virtual void Separate(std::int64_t device, std::int64_t other) = 0;
  // A person's decision that `download` belongs to `device` (with who decided and
  // when): held aside, it takes part in that device's merged history again. Kept as a
  // fact that travels; a later decision for the same download wins.
  virtual void Confirm(std::int64_t download, std::int64_t device) = 0;
  // A member device as typed (its id or its uuid), not the device it was found to be one with.
  virtual std::optional<std::int64_t> FindMember(const std::string& idOrUuid) = 0;
  // Removes a download (its image too once nothing else refers to it), leaving a
  // tombstone so that it is not brought back.
  virtual void Forget(std::int64_t download) = 0;
  // PRAGMA integrity_check and the archive's own consistency: {"ok"} or what is wrong.
  virtual std::vector<std::string> Check() = 0;
  // Whether any download is kept ("Odbierz nowe" needs one).
  virtual bool HoldsAnyDownload() = 0;

  // --- The facts, for a sync with another archive (store/sync.h) and the folder
  // exchange. Every add is idempotent: a fact kept already changes nothing. ---

  // Every fact's identity (one transaction, so a consistent picture).
  virtual Inventory TakeInventory() = 0;
  // A download with its assignment; `withImage`: its image's bytes too. NotFound when the
  // archive holds no such download (or only its tombstone).
  virtual DownloadFact ReadDownload(const std::string& uuid, bool withImage) = 0;
  // The download, its image (unless kept: then `image` may be empty) and its assignment,
  // in one transaction of their own, so that a sync broken off between two downloads
  // keeps every one it finished. The assignment's device must be kept already. False
  // when nothing was added: the download was kept already, or it is tombstoned here.
  virtual bool AddDownload(const DownloadFact& download) = 0;
  // See FactBatch. A tombstone removes the download it names (or, where the archive
  // only ever adds, hides it from every view and query).
  virtual void AddFacts(const FactBatch& facts) = 0;
  // The server's side of a label's arrival: keeps each label once by its uuid and gives
  // it, when it first arrives, the next number of this archive's own sequence; returns
  // the labels with their numbers (a label kept already keeps its number).
  virtual std::vector<LabelFact> SequenceLabels(const std::vector<LabelFact>& labels) = 0;
  // Keeps aside a fact that arrived and was not believed (see QuarantinedFact); the
  // same fact from the same source for the same reason is kept once. Check reports
  // every one kept.
  virtual void Quarantine(const QuarantinedFact& fact) = 0;
  // Every fact kept aside, oldest first.
  virtual std::vector<QuarantinedFact> Quarantined() = 0;

  // --- The fleet queries; a device joined with others counts once, under its first
  // member's id. They run in the archive (SQL), not by reading every image. Every store
  // answers them by one definition, a pure function of the facts it holds:
  //  - A device's records are the distinct records (number and data bytes) of its
  //    merged history over its live downloads, "PUSTY" (255) included: it is a record
  //    the device wrote, shown by the history as one.
  //  - A record lies within a range when its date is valid and between the ends, both
  //    included. An open range (neither end given) asks no date at all: it takes every
  //    record, the undated too, so that "every AWARIA" counts what `FleetEvents` lists.
  //    A half-open range asks a date: an undated record cannot be shown to lie in it.
  //  - Rows come by the device's current name, byte for byte (UTF-8, unnamed first),
  //    then by its uuid: never by an archive's local ids or arrival order, so that two
  //    archives holding the same facts give the same answers.
  //  - An archive that may not write its fleet index (opened read-only, a full disk)
  //    answers from the facts without writing anything.

  // Every device, its last download and records; `alarms` counts AWARIA within `range`.
  virtual std::vector<FleetDeviceRow> FleetDevices(const RecordTimeRange& range) = 0;
  // Every record whose kind (status byte) is one of `codes`, within `range`, of the
  // devices whose current site is `site` exactly (every device when absent); by device,
  // then newest first (undated last), then by number and bytes, highest first.
  virtual std::vector<FleetEventRow> FleetEvents(const std::vector<std::uint8_t>& codes, const RecordTimeRange& range,
                                                 const std::optional<std::string>& site) = 0;
  // The devices whose last download was taken before `beforeUtc`, or never; the longest
  // unread first (never first), then by name and uuid.
  virtual std::vector<StaleDeviceRow> StaleDevices(std::int64_t beforeUtc) = 0;
  // A device's value per day of its records within `range`, oldest day first. Only
  // measurements count: no "PUSTY" record (a cleared slot holds no reading) and no
  // record without a valid date (it lies on no day), whatever the range.
  virtual std::vector<TrendRow> Trend(std::int64_t device, FleetValue value, const RecordTimeRange& range) = 0;
};

// Opens (creating when absent, with its folder) the SQLite archive at `path`, in WAL
// mode with a 5 s busy wait, migrating an older schema. Throws ArchiveError.
std::unique_ptr<Archive> OpenSqliteArchive(const std::filesystem::path& path);

// Opens the archive `target` names: a PostgreSQL server for `postgresql://…`,
// `postgres://…` or a libpq connection string (`service=NAME`, `host=… dbname=…`),
// otherwise the SQLite archive at that path. Throws ArchiveError (CannotOpen when this
// build has no PostgreSQL client; Connection when the server cannot be reached).
std::unique_ptr<Archive> OpenArchive(const std::string& target);
// Whether `target` names a PostgreSQL server rather than a file: the rule by which
// ArchiveLocation (store/archive_location.h) reads a typed text once; callers ask it.
bool IsServerTarget(const std::string& target);

// Why a server address is refused before any connection (a password written in it; an
// address libpq cannot read; a program without libpq), or nothing.
std::optional<Text> ServerAddressProblem(const std::string& address);

// A team's archive on a PostgreSQL server (store/pg_schema.sql), for the sync role
// (SELECT and INSERT only) as much as for the owner: nothing is ever updated or deleted
// there; a forget is a tombstone that every query honours, and the merged histories are
// derived when asked for. `conninfo` follows the connection rules (PgConnectionRules):
// no password in it, sslmode=verify-full for a TCP host unless written. Where the
// program has no libpq (the Windows build), it refuses with a message. Throws
// ArchiveError (Connection for a server that is down or refuses the login).
std::unique_ptr<Archive> OpenPostgresArchive(const std::string& conninfo);
// Creates the archive's tables on the server, or brings them to this program's schema
// version, and grants the role "zev_sync" (made when missing, without login) SELECT and
// INSERT on them and USAGE on their sequences: technicians' logins are members of it.
// As the database's owner.
void InitPostgresArchive(const std::string& conninfo);

// Where a user's archive lives: $XDG_DATA_HOME/zev2log/archive.sqlite (default
// ~/.local/share/...), on Windows %LOCALAPPDATA%\zev2log\archive.sqlite. Nothing when
// neither the variables nor a home folder say where.
std::optional<std::filesystem::path> DefaultArchivePath();

// Who is making a decision now: the operating system's user name ("" when none is known).
std::string CurrentUserName();

// A random version-4 uuid in its lower-case text form: made where a fact is made, so
// that archives merged later never find two facts sharing a name.
std::string NewRandomUuid();

// The SHA-256 of `bytes`, lower-case hex.
std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size);

// A device's display name: its label, or "Urządzenie bez nazwy 3f2a9c" with the first
// `uuidDigits` hex digits of its uuid (ShortUuids::length() of the devices it is shown
// among; the least where it is shown alone). A Text, so that it follows the language.
Text DeviceDisplayName(const DeviceSummary& device, std::size_t uuidDigits = kShortUuidMinDigits);

// What a download's row id, uuid or uuid prefix names: one download, none, or several
// (candidates: their uuids, sorted), which a command refuses to choose between.
struct DownloadLookup {
  std::optional<DownloadSummary> download;
  std::vector<std::string> candidates;
  bool Ambiguous() const { return !candidates.empty(); }
};
DownloadLookup LookUpDownload(Archive& archive, const std::string& text);

}  // namespace zev::store
