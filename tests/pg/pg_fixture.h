// What the PostgreSQL tests share: a fresh archive database (made and set up by its
// owner, the laptop login made a member of zev_sync), the addresses to reach it, and
// reading rows past the Archive interface.
#pragma once

#include <string>
#include <vector>

#include "pg_server.h"

namespace zev::pgtest {

// A new database with the archive's schema, for the laptop role to use.
std::string FreshArchive();
// The address as the owner, and as the laptop (sync role only), over the socket.
std::string OwnerAddress(const std::string& database);
std::string LaptopAddress(const std::string& database);
// The first column of every row `sql` gives, read as the owner.
std::vector<std::string> Rows(const std::string& database, const std::string& sql);

// The n-th of the tests' own fixed uuids, so that a fact is known again by its identity.
std::string Uuid(int n);

}  // namespace zev::pgtest
