// The archive contract against the SQLite archive, one scratch folder per test.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "archive_contract.h"
#include "file_test_support.h"

namespace zev::store::contract {
namespace {

// Open() gives an Archive on the one file in dir_, while the tombstone and damage methods reach
// that file through a SQLite connection of their own, past the Archive interface.
class SqliteStore final : public StoreUnderTest {
 public:
  SqliteStore() : dir_(zev::test_support::ScratchFolder("zev-contract")) {}
  ~SqliteStore() override { zev::test_support::RemoveScratchFolder(dir_); }
  std::unique_ptr<Archive> Open() override { return OpenSqliteArchive(dir_ / "archive.sqlite"); }
  // Gives one "uuid sha256" string per tombstone in id order; a file that can't be opened or a
  // query that can't be prepared gives an empty list.
  std::vector<std::string> Tombstones() override {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Without the create flag a missing file fails to open instead of being made empty.
    if (sqlite3_open_v2((dir_ / "archive.sqlite").string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT download_uuid || ' ' || sha256 FROM tombstones ORDER BY id", -1, &stmt,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
      // Must come before the close: sqlite3_close refuses a connection that still has a statement.
      // A null statement is a no-op.
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
  }
  std::unique_ptr<Archive> OpenAsOwner() override { return Open(); }
  bool LaptopRebuildsDerivedData() const override { return true; }
  void DamageFleetIndex() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "archive.sqlite").string().c_str(), &db), SQLITE_OK);
    // The subquery picks one row, the lowest number of the lowest device, so the same data is
    // always damaged in the same place.
    EXPECT_EQ(sqlite3_exec(db,
                           "UPDATE fleet_records SET status = 68 WHERE rowid = (SELECT rowid FROM fleet_records "
                           "ORDER BY device, number LIMIT 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }

  void DamageDeviceClass(const std::string& device, const std::string& asOneWith) override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "archive.sqlite").string().c_str(), &db), SQLITE_OK);
    const std::string sql = "UPDATE device_classes SET class = (SELECT id FROM devices WHERE uuid = '" + asOneWith +
                            "') WHERE device = (SELECT id FROM devices WHERE uuid = '" + device + "')";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // An UPDATE that matches no row still returns SQLITE_OK, so only this count shows that
    // `device` had a class row.
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace

std::unique_ptr<StoreUnderTest> MakeStoreUnderTest() { return std::make_unique<SqliteStore>(); }

}  // namespace zev::store::contract
