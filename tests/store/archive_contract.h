// The behaviour every archive must show, whatever it keeps its facts in: the same cases
// run against the SQLite archive (store_tests) and against the PostgreSQL archive on a
// throw-away server (pg_tests). Each program defines MakeStoreUnderTest.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"

namespace zev::store::contract {

class StoreUnderTest {
 public:
  virtual ~StoreUnderTest() = default;
  // The one fresh, empty archive of this test; every call opens it again.
  virtual std::unique_ptr<Archive> Open() = 0;
  // Its tombstones as "download_uuid sha256", read past the Archive interface.
  virtual std::vector<std::string> Tombstones() = 0;
  // The archive opened by whoever may rebuild its derived data: the file's user, the
  // server's owner (a laptop's login only reads and adds facts there).
  virtual std::unique_ptr<Archive> OpenAsOwner() = 0;
  virtual bool LaptopRebuildsDerivedData() const = 0;
  // Damage past the Archive interface: the fleet index's first record (by device and
  // number) made to read as an AWARIA record.
  virtual void DamageFleetIndex() = 0;
  // Damage past the Archive interface: the kept class of the device `device` (by uuid)
  // made that of the device `asOneWith`, as if the two had been found to be one.
  virtual void DamageDeviceClass(const std::string& device, const std::string& asOneWith) = 0;
};

std::unique_ptr<StoreUnderTest> MakeStoreUnderTest();

class ArchiveContract : public ::testing::Test {
 protected:
  void SetUp() override { store_ = MakeStoreUnderTest(); }
  void TearDown() override { store_.reset(); }

  std::unique_ptr<Archive> Open() { return store_->Open(); }

  static DownloadFacts Facts(std::int64_t takenUtc, const LogImage& image) {
    return test_support::DownloadFactsFor(takenUtc, image);
  }

  std::unique_ptr<StoreUnderTest> store_;
};

// A random (version 4) uuid in its lower-case text form. Spelled out rather than as a
// regular expression: the Windows build of the test framework has only a simple
// regular-expression syntax without character classes or counts.
bool IsRandomUuid(const std::string& text);

// Every answer of the fleet questions as text, so that two archives' answers can be
// compared whole: the devices and events over ranges around `aroundTime` (a record
// time), the stale devices, and every device's trend of every value; no local id.
std::string FleetAnswersText(Archive& archive, std::int64_t aroundTime);

}  // namespace zev::store::contract
