// What the SQLite archive shows its own tests and benchmarks beyond Archive: an archive
// held at an older schema version (to test the migrations from it) and how SQLite's
// result codes become ArchiveError.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "store/archive.h"

namespace zev::store::sqlite_detail {

// Makes (or migrates) the archive file only up to `version` and closes it again: its
// tables and no derived rows, for a test to fill with rows as that schema kept them.
// Every query of an open archive is written for the current schema, so an archive
// held at an older one is never opened for use.
void MakeSqliteArchiveAtVersion(const std::filesystem::path& path, int version);
int LatestSchemaVersion();

// How many keys the smallest level of `archive`'s recognition index holds before it is
// merged into the next (each next one may hold eight times as many): a test sets it low
// to see the merges at a few devices. Of that open archive only: nothing process-wide.
void SetRecognitionFirstLevelKeys(Archive& archive, std::size_t keys);

ArchiveError::Kind KindFor(int sqliteCode);
Text ReasonFor(int sqliteCode, const std::string& where, const std::string& detail);

}  // namespace zev::store::sqlite_detail
