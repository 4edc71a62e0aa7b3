// What the SQLite archive shows its own tests and benchmarks beyond Archive: an archive
// held at an older schema version (to test the migrations from it) and how SQLite's
// result codes become ArchiveError.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/archive.h"

namespace zev::store::sqlite_detail {

// Opens (creating) the archive and migrates it only up to `version`.
std::unique_ptr<Archive> OpenSqliteArchiveAtVersion(const std::filesystem::path& path, int version);
int LatestSchemaVersion();

ArchiveError::Kind KindFor(int sqliteCode);
Text ReasonFor(int sqliteCode, const std::string& where, const std::string& detail);

}  // namespace zev::store::sqlite_detail
