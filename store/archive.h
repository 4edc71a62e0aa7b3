// The history archive: SQLite for a technician (OpenSqliteArchive), PostgreSQL for a
// team's server (OpenArchive), the same facts in both (store/facts.h). Facts are
// immutable: a download's image is stored once, keyed by its SHA-256; device labels are
// dated assignments; nothing is deleted but by Forget. Every value that reaches SQL is a
// bound parameter.
//
// An archive plays three roles, each its own interface, and a caller holds it by the
// one it needs: the technician's history (store/technician_history.h), the fact
// exchange of a sync or a shared folder (store/fact_exchange.h) and the fleet questions
// (store/fleet_questions.h). Archive is the one object a store opens, all three at once.
//
// Every call is one transaction and either completes or throws ArchiveError; a caller
// that records a download it has already saved elsewhere catches it, says that the
// history was not updated and why, and goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "store/archive_error.h"
#include "store/fact_exchange.h"
#include "store/fleet_questions.h"
#include "store/technician_history.h"

namespace zev::store {

// What a store opens: its history, its facts and its fleet answers over one connection.
class Archive : public TechnicianHistory, public FactExchange, public FleetQuestions {
 public:
  // The same answer in every store: what FindDownload says of the download.
  bool FiledFlagged(const std::string& uuid) override;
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

// What a download's row id, uuid or uuid prefix names: one download, none, or several
// (candidates: their uuids, sorted), which a command refuses to choose between.
struct DownloadLookup {
  std::optional<DownloadSummary> download;
  std::vector<std::string> candidates;
  bool Ambiguous() const { return !candidates.empty(); }
};
DownloadLookup LookUpDownload(Archive& archive, const std::string& text);

}  // namespace zev::store
