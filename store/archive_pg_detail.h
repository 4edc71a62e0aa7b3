// What the PostgreSQL archive shows its own tests beyond Archive: a server's archive set
// up only to an older schema step, to test the upgrade from it.
#pragma once

#include <string>

namespace zev::store::pg_detail {

// As InitPostgresArchive, but the schema only up to step `version`.
void InitPostgresArchiveAtVersion(const std::string& conninfo, int version);

}  // namespace zev::store::pg_detail
