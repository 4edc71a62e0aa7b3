// What filing a download reads on the server: the devices that share one of its records,
// found through the index keyed by the record, never every device of its ring's shape.
// Measured by the server's own counters (pg_stat_user_tables) on a fleet of one size and
// of twice that size: what the same filing reads must not grow with the fleet. And the
// schema step that brings the index, from a server of the step before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/log_file.h"
#include "log/record_tally.h"
#include "pg_fixture.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_pg_detail.h"

namespace zev::store {
namespace {

using pgtest::LaptopAddress;
using pgtest::Rows;
using pgtest::Uuid;
using test_support::FakeRing;

constexpr std::uint32_t kRing = 300;

// Device `d`'s ring after `visits` readings: 250 records, then 20 more each visit.
LogImage RingOf(std::uint32_t d, std::uint32_t visits) {
  FakeRing ring(kRing, d);
  ring.Write(250 + 20 * visits);
  return ring.Snapshot();
}

DownloadFact FactOf(const LogImage& image, const std::string& uuid, const std::string& device) {
  DownloadFact f;
  f.image = EncodeLogFile(image);
  f.sha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(f.image.data()), f.image.size());
  f.uuid = uuid;
  f.takenUtc = 1000;
  f.port = "/dev/ttyUSB0";
  f.programVersion = "2.0.0";
  f.tally = TallyRecords(image);
  f.assignment = AssignmentFact{uuid, device, f.takenUtc, false, ""};
  return f;
}

// Device `d` of the fleet and its first download, as a laptop's sync brings them.
void PushDevice(Archive& archive, std::uint32_t d) {
  FactBatch batch;
  batch.devices.push_back(DeviceFact{Uuid(1000 + static_cast<int>(d)), 1});
  archive.AddFacts(batch);
  ASSERT_TRUE(archive.AddDownload(FactOf(RingOf(d, 0), Uuid(2000 + static_cast<int>(d)), Uuid(1000 + static_cast<int>(d)))));
}

// What the server's counters say was read: fleet index rows (by scan or through an
// index) and image rows looked up.
struct Reads {
  long long fleetRows = 0;
  long long imageLookups = 0;
};

class PgRecognitionCost : public ::testing::Test {
 protected:
  void SetUp() override { database_ = pgtest::FreshArchive(); }

  // The counters once every closed connection has handed its own in: a backend reports
  // them before it leaves pg_stat_activity, so they are read again until no other client
  // is connected to the archive (reading only the statistics, this one adds nothing).
  Reads Counters() {
    const std::string sql =
        "SELECT (SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
        "AND backend_type = 'client backend' AND pid <> pg_backend_pid()), "
        "(SELECT coalesce(seq_tup_read, 0) + coalesce(idx_tup_fetch, 0) FROM pg_stat_user_tables "
        "WHERE relname = 'fleet_records'), "
        "(SELECT coalesce(idx_scan, 0) + coalesce(seq_scan, 0) FROM pg_stat_user_tables WHERE relname = 'images')";
    pgtest::Conn owner(pgtest::PgServer::Running()->Connect(database_));
    for (int attempt = 0; attempt < 400; ++attempt) {
      PGresult* r = PQexec(owner.get(), sql.c_str());
      if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
        ADD_FAILURE() << PQresultErrorMessage(r);
        PQclear(r);
        return {};
      }
      const bool counted = std::string(PQgetvalue(r, 0, 0)) == "0";
      const Reads out{std::atoll(PQgetvalue(r, 0, 1)), std::atoll(PQgetvalue(r, 0, 2))};
      PQclear(r);
      if (counted) return out;
      PQclear(PQexec(owner.get(), "SELECT pg_stat_clear_snapshot()"));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the archive's connections never ended";
    return {};
  }

  // The fleet grown to `devices`, each with its first download.
  void GrowFleetTo(std::uint32_t devices) {
    auto archive = OpenPostgresArchive(LaptopAddress(database_));
    for (; held_ < devices; ++held_) PushDevice(*archive, held_ + 1);
  }

  // What `filing` reads, on a connection of its own.
  Reads ReadsOf(const std::function<void(Archive&)>& filing) {
    const Reads before = Counters();
    {
      auto archive = OpenPostgresArchive(LaptopAddress(database_));
      filing(*archive);
    }
    const Reads after = Counters();
    return {after.fleetRows - before.fleetRows, after.imageLookups - before.imageLookups};
  }

  std::string database_;
  std::uint32_t held_ = 0;
};

// The same filing on a fleet of 8 and of 16 devices of one ring shape reads the same
// rows: a new device's first download (pushed, then recorded on the server itself), and
// the next download of a device the server holds. Before the index keyed by the record,
// each read every device's index rows, and recording judged every device of the shape.
TEST_F(PgRecognitionCost, FilingReadsTheSameWhateverTheFleetsSize) {
  struct Case {
    const char* what;
    // Given a number no device has yet, and a held device with one download.
    std::function<void(Archive&, std::uint32_t, std::uint32_t)> filing;
  };
  const std::vector<Case> cases = {
      {"a new device's download, pushed", [](Archive& a, std::uint32_t fresh, std::uint32_t) { PushDevice(a, fresh); }},
      {"a new device's download, recorded",
       [](Archive& a, std::uint32_t fresh, std::uint32_t) {
         const RecordedDownload rec = a.Record(RingOf(fresh, 0), DownloadFacts{}, {});
         EXPECT_TRUE(rec.newDevice);
         EXPECT_THAT(rec.matchedDevices, ::testing::IsEmpty());
       }},
      {"a held device's next download, recorded",
       [](Archive& a, std::uint32_t, std::uint32_t held) {
         // Read again: recognised among all the others of its shape.
         const RecordedDownload rec = a.Record(RingOf(held, 1), DownloadFacts{}, {});
         EXPECT_FALSE(rec.newDevice);
         EXPECT_EQ(a.Device(rec.device).uuid, Uuid(1000 + static_cast<int>(held)));
         EXPECT_EQ(rec.matchedDevices.size(), 1u);
       }},
  };
  std::vector<Reads> small, large;
  std::uint32_t fresh = 500;
  GrowFleetTo(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t n = ++fresh;
    small.push_back(ReadsOf([&](Archive& a) { c.filing(a, n, 3); }));
  }
  GrowFleetTo(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t n = ++fresh;
    large.push_back(ReadsOf([&](Archive& a) { c.filing(a, n, 4); }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(large[i].fleetRows, small[i].fleetRows) << "fleet index rows read at 16 devices against 8";
    EXPECT_EQ(large[i].imageLookups, small[i].imageLookups) << "images read at 16 devices against 8";
  }
}

// A server of the step before the record-keyed index, with a fleet on it: upgraded by
// its owner, it has the index, keeps its rows, and recognises a device's next download
// through it.
TEST(PgUpgrade, AServerWithoutTheRecordKeyedIndexGetsItAndRecognisesThroughIt) {
  pgtest::PgServer& server = *pgtest::PgServer::Running();
  const std::string database = server.CreateDatabase();
  pg_detail::InitPostgresArchiveAtVersion(pgtest::OwnerAddress(database), 6);
  ASSERT_EQ(Rows(database, "SELECT max(version) FROM zev_schema"), std::vector<std::string>{"6"});
  {
    // The rows as that schema's program wrote them; the owner-rights triggers of that
    // step fill the fleet index and the classes.
    pgtest::Conn owner(server.Connect(database));
    const auto exec = [&](const char* sql, std::vector<std::string> values, int binaryAt) {
      std::vector<const char*> p;
      std::vector<int> lengths, formats;
      for (std::size_t i = 0; i < values.size(); ++i) {
        p.push_back(values[i].c_str());
        lengths.push_back(static_cast<int>(values[i].size()));
        formats.push_back(static_cast<int>(i) == binaryAt ? 1 : 0);
      }
      PGresult* r = PQexecParams(owner.get(), sql, static_cast<int>(p.size()), nullptr, p.data(), lengths.data(),
                                 formats.data(), 0);
      EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
          << sql << ": " << PQresultErrorMessage(r);
      PQclear(r);
    };
    for (int d = 1; d <= 3; ++d) {
      const LogImage image = RingOf(static_cast<std::uint32_t>(d), 0);
      const std::string bytes = EncodeLogFile(image);
      const std::string sha = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      exec("INSERT INTO devices(uuid, created_utc) VALUES($1, 1)", {Uuid(1000 + d)}, -1);
      exec("INSERT INTO images(sha256, bytes) VALUES($1, $2)", {sha, bytes}, 1);
      exec("INSERT INTO downloads(uuid, sha256, taken_utc, utc_offset_min, port, program_version, source_file, "
           "ending, tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, record_count, "
           "first_page, newest_index) VALUES($1, $2, 1000, 0, '/dev/ttyUSB0', '1.1.0', '', 'complete', 0, 0, 0, '', "
           "$3, $4, $5, $6)",
           {Uuid(2000 + d), sha, VersionBytes(image.header), std::to_string(image.header.recordCount),
            std::to_string(image.header.firstPage), std::to_string(image.header.newestIndex)},
           2);
      exec("INSERT INTO assignments(download, device, assigned_utc, flagged) SELECT d.id, v.id, 1, false "
           "FROM downloads d, devices v WHERE d.uuid = $1 AND v.uuid = $2",
           {Uuid(2000 + d), Uuid(1000 + d)}, -1);
    }
  }
  const std::vector<std::string> indexed = Rows(database, "SELECT count(*) FROM fleet_records");
  ASSERT_EQ(Rows(database, "SELECT count(*) FROM pg_indexes WHERE indexname = 'fleet_records_identity'"),
            std::vector<std::string>{"0"});

  InitPostgresArchive(pgtest::OwnerAddress(database));
  EXPECT_EQ(Rows(database, "SELECT max(version) FROM zev_schema"), std::vector<std::string>{"7"});
  EXPECT_EQ(Rows(database, "SELECT count(*) FROM pg_indexes WHERE indexname = 'fleet_records_identity'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(Rows(database, "SELECT count(*) FROM fleet_records"), indexed);
  std::string error;
  ASSERT_TRUE(server.Exec(database, std::string("GRANT zev_sync TO ") + pgtest::PgServer::kLaptop, &error)) << error;
  auto archive = OpenPostgresArchive(LaptopAddress(database));
  EXPECT_EQ(archive->Devices().size(), 3u);
  const RecordedDownload rec = archive->Record(RingOf(2, 1), DownloadFacts{}, {});
  EXPECT_FALSE(rec.newDevice);
  EXPECT_EQ(archive->Device(rec.device).uuid, Uuid(1002));
  // The sync role still may not write the index itself.
  pgtest::Conn laptop(server.Connect(database, pgtest::PgServer::kLaptop));
  PGresult* r = PQexec(laptop.get(),
                       "INSERT INTO fleet_records(device, number, data, status, supply5v, supply12v, supplyd12v, record) "
                       "SELECT id, 1, '\\x00', 0, 0, 0, 0, '\\x00' FROM devices LIMIT 1");
  EXPECT_NE(PQresultStatus(r), PGRES_COMMAND_OK);
  PQclear(r);
}

}  // namespace
}  // namespace zev::store
