// The history archive behind one interface: SQLite for a technician (OpenSqliteArchive),
// later a team's server. Facts are immutable: a download's image is stored once, keyed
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
#include "store/history.h"

namespace zev::store {

// Why the archive could not do what was asked: read-only, full, locked beyond the busy
// wait, damaged, a name already taken, an id that is not there.
class ArchiveError : public std::runtime_error {
 public:
  // Unreachable: a server that cannot be reached, refuses the login or dropped the
  // connection (the command line's exit code 3, as for a device that does not answer).
  enum class Kind { CannotOpen, ReadOnly, Full, Busy, Damaged, NotFound, NameTaken, Unreachable, Other };
  ArchiveError(Kind kind, Text reason)
      : std::runtime_error(Dictionary().Show(reason)), kind_(kind), reason_(std::move(reason)) {}
  Kind kind() const { return kind_; }
  const Text& reason() const { return reason_; }

 private:
  Kind kind_;
  Text reason_;
};

// How a download ended, as the archive keeps it.
enum class DownloadEnding { Complete, Incomplete, CommunicationError, Cancelled, PortVanished, Imported };

// What is known of a download when it is recorded.
struct DownloadFacts {
  std::int64_t takenUtc = 0;          // seconds since 1970 by the PC's clock
  std::int32_t utcOffsetMinutes = 0;  // the PC's local offset then
  std::string port;                   // "/dev/ttyUSB0", "COM3"; "" for an import
  std::string programVersion;         // this program's version
  std::string sourceFile;             // an import: the file's name; "" for a download
  DownloadEnding ending = DownloadEnding::Complete;
  RecordTally tally;                  // N of M and the missing ranges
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
  std::int64_t id = 0;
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
};

// What Record did.
struct RecordedDownload {
  std::int64_t download = 0;
  std::int64_t device = 0;
  bool newDevice = false;    // the device was made for this download
  bool alreadyKept = false;  // the same image was already in the archive: nothing new stored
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

class Archive {
 public:
  virtual ~Archive() = default;

  // The devices the rule matches for `image`, best first (most common records).
  virtual std::vector<std::pair<std::int64_t, DeviceMatch>> MatchDevices(const LogImage& image) = 0;
  // Keeps `image` (once, by SHA-256) and the facts, filed as `choice` says. The same image
  // recorded again is one download (alreadyKept).
  virtual RecordedDownload Record(const LogImage& image, const DownloadFacts& facts, const DeviceChoice& choice) = 0;

  virtual std::vector<DeviceSummary> Devices() = 0;
  virtual DeviceSummary Device(std::int64_t device) = 0;
  // DEVICE as a user types it: the id or the exact name.
  virtual std::optional<std::int64_t> FindDevice(const std::string& idOrName) = 0;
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
  // Removes a download (its image too once nothing else refers to it), leaving a
  // tombstone so that it is not brought back.
  virtual void Forget(std::int64_t download) = 0;
  // PRAGMA integrity_check and the archive's own consistency: {"ok"} or what is wrong.
  virtual std::vector<std::string> Check() = 0;
  // Whether any download is kept ("Odbierz nowe" needs one).
  virtual bool HoldsAnyDownload() = 0;
};

// Opens (creating when absent, with its folder) the SQLite archive at `path`, in WAL
// mode with a 5 s busy wait, migrating an older schema. Throws ArchiveError.
std::unique_ptr<Archive> OpenSqliteArchive(const std::filesystem::path& path);

// Whether `location` names a PostgreSQL server rather than a SQLite file: a
// postgresql:// or postgres:// URL, or a libpq connection string ("host=... dbname=...",
// "service=NAME": it starts with a keyword and "="; a file of such a name is given as
// ./NAME).
bool IsServerAddress(std::string_view location);

// Why a server address is refused before any connection (a password written in it; an
// address libpq cannot read; a program without libpq), or nothing.
std::optional<Text> ServerAddressProblem(const std::string& address);

// The archive `location` names: a server (IsServerAddress) or a SQLite file. Throws
// ArchiveError.
std::unique_ptr<Archive> OpenArchive(const std::string& location);

// A team's archive on a PostgreSQL server (store/pg_schema.sql), for the sync role
// (SELECT and INSERT only) as much as for the owner: nothing is ever updated or deleted
// there; a forget is a tombstone that every query honours, and the merged histories are
// derived when asked for. `conninfo` follows the connection rules (PgConnectionRules):
// no password in it, sslmode=verify-full for a TCP host unless written. Where the
// program has no libpq (the Windows build), it refuses with a message. Throws
// ArchiveError (Unreachable for a server that is down or refuses the login).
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

// The SHA-256 of `bytes`, lower-case hex.
std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size);

// A device's display name: its label, or "Urządzenie bez nazwy ID" (a Text, so that it
// follows the language).
Text DeviceDisplayName(const DeviceSummary& device);

}  // namespace zev::store
