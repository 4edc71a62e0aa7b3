/*
 * Gives tests a scratch archive on the shared server, which must already be started, since the
 * pointer from Running() is used unchecked.
 */
#include "pg_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "store/archive.h"

namespace zev::pgtest {

std::string OwnerAddress(const std::string& database) {
  return PgServer::Running()->socketConninfo(database, PgServer::kOwner);
}

std::string LaptopAddress(const std::string& database) {
  return PgServer::Running()->socketConninfo(database, PgServer::kLaptop);
}

std::string FreshArchive() {
  PgServer& server = *PgServer::Running();
  const std::string database = server.CreateDatabase();
  store::InitPostgresArchive(OwnerAddress(database));
  std::string error;
  // Roles belong to the whole server, so from the second database on this repeats an existing
  // membership; PostgreSQL answers with a notice, not an error.
  if (!server.Exec(database, std::string("GRANT zev_sync TO ") + PgServer::kLaptop, &error)) {
    ADD_FAILURE() << "cannot make the laptop a member of zev_sync: " << error;
  }
  return database;
}

std::vector<std::string> Rows(const std::string& database, const std::string& sql) {
  std::vector<std::string> out;
  Conn c(PgServer::Running()->Connect(database));
  PGresult* r = PQexec(c.get(), sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
  } else {
    // A NULL comes out as an empty string, just like empty text.
    for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
  }
  PQclear(r);
  return out;
}

std::string Uuid(int n) {
  char buf[40];
  // Zero-padded to twelve digits: 7 ends in 000000000007. A negative n would put a minus sign
  // there, which is no valid uuid.
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

}  // namespace zev::pgtest
