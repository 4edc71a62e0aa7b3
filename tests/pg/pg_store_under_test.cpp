// The archive contract against the PostgreSQL archive: a fresh database per test on the
// program's throw-away server, set up by its owner, used as a laptop whose login is only
// a member of the sync role (SELECT and INSERT).
#include <filesystem>

#include "archive_contract.h"
#include "pg_fixture.h"

namespace zev::store::contract {
namespace {

class PgStore final : public StoreUnderTest {
 public:
  PgStore() : database_(pgtest::FreshArchive()) {}
  std::unique_ptr<Archive> Open() override { return OpenPostgresArchive(pgtest::LaptopAddress(database_)); }
  std::vector<std::string> Tombstones() override {
    return pgtest::Rows(database_, "SELECT download_uuid || ' ' || sha256 FROM tombstones ORDER BY id");
  }
  std::unique_ptr<Archive> OpenAsOwner() override { return OpenPostgresArchive(pgtest::OwnerAddress(database_)); }
  bool LaptopRebuildsDerivedData() const override { return false; }
  void DamageFleetIndex() override {
    const auto changed = pgtest::Rows(database_,
                                      "UPDATE fleet_records SET status = 68 WHERE (device, number) IN (SELECT device, "
                                      "number FROM fleet_records ORDER BY device, number LIMIT 1) RETURNING number");
    EXPECT_EQ(changed.size(), 1u);
  }

  void DamageDeviceClass(const std::string& device, const std::string& asOneWith) override {
    const auto changed = pgtest::Rows(database_,
                                      "UPDATE device_classes SET class = (SELECT id FROM devices WHERE uuid = '" +
                                          asOneWith + "') WHERE device = (SELECT id FROM devices WHERE uuid = '" +
                                          device + "') RETURNING device");
    EXPECT_EQ(changed.size(), 1u);
  }

 private:
  std::string database_;
};

}  // namespace

std::unique_ptr<StoreUnderTest> MakeStoreUnderTest() { return std::make_unique<PgStore>(); }

}  // namespace zev::store::contract
