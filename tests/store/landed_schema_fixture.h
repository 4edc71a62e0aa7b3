// An archive file as the landed schema (version 3) left it, built from that schema's SQL
// and rows a test writes as SQL text, so that each migration step is tested from what
// real archives hold rather than from what this program would write today. Only the
// images are bound as bytes (they are content, 160296 bytes each, named by SHA-256).
//
// The schema text here never changes with the program: it is what version 3 is. A test
// of a later step adds rows of its own tables to what it builds here.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "files/log_file.h"
#include "log/log_image.h"
#include "store/archive.h"

namespace zev::store::test_support {

inline constexpr const char* kLandedSchemaSql = R"sql(
CREATE TABLE images(
  sha256 TEXT PRIMARY KEY NOT NULL,
  bytes BLOB NOT NULL CHECK (length(bytes) = 160296)
);
CREATE TABLE devices(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  created_utc INTEGER NOT NULL
);
CREATE TABLE assignments(
  download INTEGER PRIMARY KEY REFERENCES downloads(id),
  device INTEGER NOT NULL REFERENCES devices(id),
  assigned_utc INTEGER NOT NULL,
  flagged INTEGER NOT NULL
);
CREATE INDEX assignments_device ON assignments(device);
CREATE TABLE labels(
  id INTEGER PRIMARY KEY,
  device INTEGER NOT NULL REFERENCES devices(id),
  name TEXT NOT NULL,
  site TEXT NOT NULL,
  assigned_utc INTEGER NOT NULL
, uuid TEXT, server_seq INTEGER);
CREATE INDEX labels_device ON labels(device, assigned_utc, id);
CREATE TABLE continuations(
  id INTEGER PRIMARY KEY,
  device INTEGER NOT NULL REFERENCES devices(id),
  earlier_device INTEGER NOT NULL REFERENCES devices(id),
  recorded_utc INTEGER NOT NULL
, uuid TEXT);
CREATE TABLE tombstones(
  id INTEGER PRIMARY KEY,
  download_uuid TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  forgotten_utc INTEGER NOT NULL
);
CREATE TABLE merged_histories(
  device INTEGER PRIMARY KEY REFERENCES devices(id),
  merge_version INTEGER NOT NULL,
  downloads TEXT NOT NULL,
  distinct_records INTEGER NOT NULL,
  first_event INTEGER,
  last_event INTEGER,
  rows BLOB NOT NULL
);
CREATE TABLE device_records(
  hash INTEGER NOT NULL,
  device INTEGER NOT NULL REFERENCES devices(id),
  PRIMARY KEY (hash, device)
) WITHOUT ROWID;
CREATE TABLE downloads(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL REFERENCES images(sha256),
  taken_utc INTEGER NOT NULL,
  utc_offset_min INTEGER NOT NULL,
  port TEXT NOT NULL,
  program_version TEXT NOT NULL,
  source_file TEXT NOT NULL,
  ending TEXT NOT NULL,
  tally_present INTEGER NOT NULL,
  tally_expected INTEGER NOT NULL,
  tally_beyond_memory INTEGER NOT NULL,
  tally_missing TEXT NOT NULL,
  version_bytes BLOB NOT NULL,
  record_count INTEGER NOT NULL,
  first_page INTEGER NOT NULL,
  newest_index INTEGER NOT NULL
);
CREATE INDEX downloads_shape ON downloads(version_bytes, record_count, first_page);
CREATE INDEX downloads_sha256 ON downloads(sha256);
CREATE UNIQUE INDEX tombstones_download ON tombstones(download_uuid);
CREATE TABLE same_devices(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  a INTEGER NOT NULL REFERENCES devices(id),
  b INTEGER NOT NULL REFERENCES devices(id),
  recorded_utc INTEGER NOT NULL
);
CREATE TABLE device_classes(
  device INTEGER PRIMARY KEY REFERENCES devices(id),
  class INTEGER NOT NULL
);
CREATE INDEX device_classes_class ON device_classes(class);
CREATE TABLE fleet_records(
  device INTEGER NOT NULL,
  number INTEGER NOT NULL,
  record_time INTEGER,
  status INTEGER NOT NULL,
  supply5 INTEGER NOT NULL,
  supply12 INTEGER NOT NULL,
  supplyd12 INTEGER NOT NULL,
  bytes BLOB NOT NULL
);
CREATE INDEX fleet_records_device ON fleet_records(device, status, record_time);
CREATE INDEX fleet_records_status ON fleet_records(status, record_time);
CREATE TABLE fleet_state(
  device INTEGER PRIMARY KEY,
  downloads TEXT NOT NULL,
  rows INTEGER NOT NULL,
  records INTEGER NOT NULL
);
CREATE UNIQUE INDEX labels_uuid ON labels(uuid);
CREATE UNIQUE INDEX continuations_uuid ON continuations(uuid);
PRAGMA user_version = 3;
)sql";

// The file at `path` (which must not exist yet) with the landed schema; Exec adds rows.
class LandedSchemaArchive {
 public:
  explicit LandedSchemaArchive(const std::filesystem::path& path) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(sqlite3_open(path.string().c_str(), &db_), SQLITE_OK);
    Exec(kLandedSchemaSql);
  }
  LandedSchemaArchive(const LandedSchemaArchive&) = delete;
  LandedSchemaArchive& operator=(const LandedSchemaArchive&) = delete;
  ~LandedSchemaArchive() { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message != nullptr ? message : "") << "\n" << sql;
    sqlite3_free(message);
  }

  // Keeps the image's bytes and returns its SHA-256, the name the rows refer to it by.
  std::string AddImage(const LogImage& image) {
    const std::string bytes = EncodeLogFile(image);
    const std::string sha = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO images(sha256, bytes) VALUES(?, ?)", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, sha.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    return sha;
  }

  // A downloads row as the landed schema keeps it, for a complete read through a port.
  static std::string DownloadRow(int id, const std::string& uuid, const std::string& sha, std::int64_t takenUtc,
                                 const LogImage& image) {
    return "(" + std::to_string(id) + ", '" + uuid + "', '" + sha + "', " + std::to_string(takenUtc) +
           ", 60, '/dev/ttyUSB0', '1.9.0', '', 'complete', " + std::to_string(image.header.recordCount) + ", " +
           std::to_string(image.header.recordCount) + ", 0, '', CAST('" + VersionBytes(image.header) +
           "' AS BLOB), " + std::to_string(image.header.recordCount) + ", " + std::to_string(image.header.firstPage) +
           ", " + std::to_string(image.header.newestIndex) + ")";
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace zev::store::test_support
