// How the program reaches a PostgreSQL server: the address as the user wrote it (a
// postgresql:// or postgres:// URL, a libpq connection string, service=NAME), checked
// and completed before libpq sees it. A password is never taken from it (it would stand
// in the process list, the shell's history and the window program's settings): libpq's
// password file (~/.pgpass, PGPASSFILE) or service file (~/.pg_service.conf,
// PGSERVICEFILE) holds it. A TCP host gets sslmode=verify-full unless the user wrote
// another mode (in the address, PGSSLMODE or the service's section); a Unix socket needs
// none.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/dictionary.h"

namespace zev::store {

struct PgConnectionRules {
  std::vector<std::string> keywords;  // for PQconnectdbParams, without expansion
  std::vector<std::string> values;
  std::string shownAs;  // user@host:port/dbname: what messages name, never a secret
  bool tcp = false;     // a host reached over TCP
  std::string sslmode;  // as it will be used ("" for a socket without one)

  // Throws ArchiveError (Other) for an address that cannot be parsed or holds a password.
  static PgConnectionRules For(const std::string& address);
};

// Why `address` is refused before any connection, or nothing.
std::optional<Text> PgAddressProblem(const std::string& address);

// libpq's message on one line (it breaks its hints over lines with tabs), trimmed.
std::string OneLine(std::string message);

// Connects; throws ArchiveError (Connection: the server is down, refuses the login or
// the certificate) and never leaves a connection open on failure.
PGconn* ConnectPg(const PgConnectionRules& rules);

}  // namespace zev::store
