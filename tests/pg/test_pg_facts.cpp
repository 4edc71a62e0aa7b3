// The server's side of the facts, used as a laptop does (a login that is only a member of
// zev_sync): facts kept once by their identity, tombstones honoured, labels ordered by
// the server, device classes, the fleet questions against what the images say, and the
// refusals a sync role must meet on the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "files/log_file.h"
#include "log/record_tally.h"
#include "pg_fixture.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_pg_detail.h"

namespace zev::store {
namespace {

using pgtest::FreshArchive;
using pgtest::LaptopAddress;
using pgtest::Rows;
using pgtest::Uuid;
using test_support::FakeRing;

DownloadFact FactOf(const LogImage& image, const std::string& uuid, const std::string& device, std::int64_t taken) {
  DownloadFact f;
  f.image = EncodeLogFile(image);
  f.sha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(f.image.data()), f.image.size());
  f.uuid = uuid;
  f.takenUtc = taken;
  f.port = "/dev/ttyUSB0";
  f.programVersion = "2.0.0";
  f.tally = TallyRecords(image);
  f.assignment = AssignmentFact{uuid, device, taken, false, ""};
  return f;
}

FactBatch Devices(std::initializer_list<std::string> uuids) {
  FactBatch b;
  for (const auto& u : uuids) b.devices.push_back(DeviceFact{u, 1});
  return b;
}

class PgFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = FreshArchive();
    archive_ = OpenPostgresArchive(LaptopAddress(database_));
  }
  std::string database_;
  std::unique_ptr<Archive> archive_;
};

TEST_F(PgFacts, EachFactIsKeptOnceByItsIdentity) {
  FakeRing ring(300);
  ring.Write(320);
  archive_->AddFacts(Devices({Uuid(1)}));
  archive_->AddFacts(Devices({Uuid(1)}));  // again: nothing new
  const DownloadFact first = FactOf(ring.Snapshot(), Uuid(100), Uuid(1), 1000);
  EXPECT_TRUE(archive_->AddDownload(first));
  EXPECT_FALSE(archive_->AddDownload(first));
  // A second real read of a quiet device: another download of the same image, and the
  // image is not sent again.
  DownloadFact second = FactOf(ring.Snapshot(), Uuid(101), Uuid(1), 2000);
  second.image.clear();
  EXPECT_TRUE(archive_->AddDownload(second));

  const Inventory inventory = archive_->TakeInventory();
  EXPECT_EQ(inventory.devices.size(), 1u);
  ASSERT_EQ(inventory.downloads.size(), 2u);
  EXPECT_EQ(inventory.images, std::vector<std::string>{first.sha256});
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM images"), std::vector<std::string>{"1"});
  const DownloadFact back = archive_->ReadDownload(Uuid(100), true);
  EXPECT_EQ(back.image, first.image);
  EXPECT_EQ(back.assignment, first.assignment);
  EXPECT_EQ(back.tally.present, first.tally.present);
  EXPECT_TRUE(archive_->ReadDownload(Uuid(101), false).image.empty());

  // The image of an unknown sha, bytes that are not what their name says, a device
  // not kept: refused, and nothing half-kept.
  const auto kindOf = [&](const DownloadFact& f) {
    try {
      archive_->AddDownload(f);
    } catch (const ArchiveError& e) {
      return e.kind();
    }
    return ArchiveError::Kind::Other;
  };
  DownloadFact lying = FactOf(ring.Write(1).Snapshot(), Uuid(102), Uuid(1), 3000);
  lying.image[500] ^= 1;
  EXPECT_EQ(kindOf(lying), ArchiveError::Kind::Damaged);
  DownloadFact noImage = FactOf(ring.Snapshot(), Uuid(103), Uuid(1), 3000);
  noImage.image.clear();
  EXPECT_EQ(kindOf(noImage), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf(FactOf(ring.Snapshot(), Uuid(104), Uuid(9), 3000)), ArchiveError::Kind::NotFound);
  EXPECT_EQ(archive_->TakeInventory().downloads.size(), 2u);
  EXPECT_EQ(archive_->Check(), std::vector<std::string>{"ok"});
}

TEST_F(PgFacts, ATombstoneHidesItsDownloadAndKeepsItOut) {
  FakeRing ring(200);
  ring.Write(250);
  archive_->AddFacts(Devices({Uuid(1)}));
  const DownloadFact kept = FactOf(ring.Snapshot(), Uuid(100), Uuid(1), 1000);
  ASSERT_TRUE(archive_->AddDownload(kept));
  ring.Write(10);
  const DownloadFact forgotten = FactOf(ring.Snapshot(), Uuid(101), Uuid(1), 2000);
  FactBatch tombstone;
  tombstone.tombstones.push_back(TombstoneFact{forgotten.uuid, forgotten.sha256, 5});
  archive_->AddFacts(tombstone);
  archive_->AddFacts(tombstone);
  // A laptop that had not heard of the forget pushes the download: it stays out.
  EXPECT_FALSE(archive_->AddDownload(forgotten));
  ASSERT_TRUE(archive_->AddDownload(FactOf(ring.Write(5).Snapshot(), Uuid(102), Uuid(1), 3000)));
  const Inventory inventory = archive_->TakeInventory();
  ASSERT_EQ(inventory.downloads.size(), 2u);
  EXPECT_EQ(inventory.tombstones.size(), 1u);
  // Forgetting through the Archive call is a tombstone too: the sync role never deletes.
  const auto device = archive_->FindDevice("1").device;
  ASSERT_TRUE(device.has_value());
  archive_->Forget(archive_->FindDownload(Uuid(102))->id);
  EXPECT_EQ(archive_->Downloads(*device).size(), 1u);
  EXPECT_EQ(archive_->FindDownload(Uuid(102)), std::nullopt);
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM downloads"), std::vector<std::string>{"2"});
  // The fleet index forgot the records only the forgotten download held (50 .. 264
  // before, 50 .. 249 now).
  EXPECT_EQ(archive_->FleetDevices({}).at(0).downloads, 1u);
  EXPECT_EQ(archive_->FleetDevices({}).at(0).records, 200u);
}

TEST_F(PgFacts, LabelsCountInTheOrderTheyReachTheServer) {
  archive_->AddFacts(Devices({Uuid(1)}));
  // Made on two laptops whose clocks disagree: the one that arrives last is current,
  // whatever its time says.
  const LabelFact early{Uuid(200), Uuid(1), "Stacja A", "Poznań", 5000, std::nullopt};
  const LabelFact late{Uuid(201), Uuid(1), "Stacja B", "Gniezno", 10, std::nullopt};
  const auto numbered = archive_->SequenceLabels({early, late});
  ASSERT_EQ(numbered.size(), 2u);
  ASSERT_TRUE(numbered[0].serverSeq && numbered[1].serverSeq);
  EXPECT_LT(*numbered[0].serverSeq, *numbered[1].serverSeq);
  const auto device = archive_->FindDevice("Stacja B").device;
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(archive_->Device(*device).site, "Gniezno");
  // The same label again keeps its number and changes nothing.
  const auto again = archive_->SequenceLabels({early});
  EXPECT_EQ(again.at(0).serverSeq, numbered[0].serverSeq);
  EXPECT_EQ(archive_->Device(*device).name, "Stacja B");
  EXPECT_EQ(archive_->TakeInventory().labels.size(), 2u);
}

// The records of a class of devices as the merged history would count them: each
// identity once.
std::set<std::tuple<std::uint32_t, std::string>> Identities(const std::vector<LogImage>& images) {
  std::set<std::tuple<std::uint32_t, std::string>> out;
  for (const LogImage& image : images) {
    for (std::uint32_t r = 1; r <= std::min(image.header.recordCount, kRecordSlots - 1); ++r) {
      if (!HoldsRecord(image.memory, r)) continue;
      const RecordKey key = KeyOf(r, image.memory[r]);
      out.emplace(r, std::string(key.data.begin(), key.data.end()));
    }
  }
  return out;
}

TEST_F(PgFacts, FleetQuestionsAgreeWithTheImages) {
  // Two laptops each met device one first (uuids 1 and 2, joined by a same-device
  // fact); device three is elsewhere and never read again.
  FakeRing one(400, 1), three(400, 3);
  one.Write(450);
  for (std::uint32_t r : {10u, 20u, 30u}) one.Slot(r).status = 68;  // AWARIA
  three.Write(100);
  three.Slot(5).status = 68;
  const LogImage a = one.Snapshot();
  one.Write(40);
  one.Slot(one.Snapshot().header.newestIndex).status = 68;
  one.Slot(one.Snapshot().header.newestIndex).supply12V = 131;
  const LogImage b = one.Snapshot();
  archive_->AddFacts(Devices({Uuid(1), Uuid(2), Uuid(3)}));
  ASSERT_TRUE(archive_->AddDownload(FactOf(a, Uuid(100), Uuid(1), 1'800'000'000)));
  ASSERT_TRUE(archive_->AddDownload(FactOf(b, Uuid(101), Uuid(2), 1'800'086'400)));
  ASSERT_TRUE(archive_->AddDownload(FactOf(three.Snapshot(), Uuid(102), Uuid(3), 1'700'000'000)));
  FactBatch facts;
  facts.labels.push_back(LabelFact{Uuid(200), Uuid(1), "Jeden", "Poznań", 1, std::nullopt});
  facts.labels.push_back(LabelFact{Uuid(201), Uuid(2), "Jeden (drugi laptop)", "Poznań", 2, std::nullopt});
  facts.labels.push_back(LabelFact{Uuid(202), Uuid(3), "Trzy", "Gniezno", 3, std::nullopt});
  facts.sameDevices.push_back(SameDeviceFact{Uuid(300), Uuid(2), Uuid(1), 4});
  archive_->AddFacts(facts);

  const auto devices = archive_->FleetDevices({});
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "Jeden (drugi laptop)");  // the class's latest label
  EXPECT_EQ(devices[0].downloads, 2u);
  EXPECT_EQ(devices[0].records, Identities({a, b}).size());
  EXPECT_EQ(devices[0].alarms, 4u);
  EXPECT_EQ(devices[0].lastDownloadUtc, std::optional<std::int64_t>(1'800'086'400));
  EXPECT_EQ(devices[1].records, 100u);
  EXPECT_EQ(devices[1].alarms, 1u);
  // AWARIA within a range of record times: only what lies inside counts.
  const auto t10 = RecordTime(a.memory[10]);
  ASSERT_TRUE(t10.has_value());
  EXPECT_EQ(archive_->FleetDevices({t10, t10}).at(0).alarms, 1u);

  // Events: the same record seen by both downloads is one row.
  const auto alarms = archive_->FleetEvents({68}, {}, std::nullopt);
  ASSERT_EQ(alarms.size(), 5u);
  const auto poznan = archive_->FleetEvents({68}, {}, std::string("Poznań"));
  ASSERT_EQ(poznan.size(), 4u);
  EXPECT_EQ(poznan[0].number, b.header.newestIndex);  // newest first
  std::array<std::uint8_t, kRecordSize> bytes{};
  EncodeRecord(b.memory[b.header.newestIndex], bytes);
  EXPECT_EQ(poznan[0].record, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(poznan[0].recordTime, RecordTime(b.memory[b.header.newestIndex]));
  EXPECT_TRUE(archive_->FleetEvents({68}, {}, std::string("Nigdzie")).empty());

  // Stale: device three was last read before the cut-off, one after it.
  const auto stale = archive_->StaleDevices(1'750'000'000);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].name, "Trzy");

  // The trend: per day of the device's clock, exact tenths, over the merged records.
  std::map<std::int64_t, std::vector<std::uint32_t>> expected;
  std::set<std::tuple<std::uint32_t, std::string>> seen;
  for (const LogImage* image : {&a, &b}) {
    for (std::uint32_t r = 1; r <= 400; ++r) {
      if (!HoldsRecord(image->memory, r)) continue;
      const RecordKey key = KeyOf(r, image->memory[r]);
      if (!seen.emplace(r, std::string(key.data.begin(), key.data.end())).second) continue;
      if (const auto t = RecordTime(image->memory[r])) expected[*t / 86400].push_back(image->memory[r].supply12V);
    }
  }
  const auto device = archive_->FindDevice("Jeden (drugi laptop)").device;
  ASSERT_TRUE(device.has_value());
  const auto trend = archive_->Trend(*device, FleetValue::Supply12V, {});
  ASSERT_EQ(trend.size(), expected.size());
  std::size_t i = 0;
  for (const auto& [day, values] : expected) {
    SCOPED_TRACE(day);
    EXPECT_EQ(trend[i].day, day);
    EXPECT_EQ(trend[i].count, values.size());
    EXPECT_EQ(trend[i].min, *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(trend[i].max, *std::max_element(values.begin(), values.end()));
    std::uint64_t sum = 0;
    for (auto v : values) sum += v;
    EXPECT_EQ(trend[i].sum, sum);
    ++i;
  }
}

// What a zev_sync member may not do on the server: change or remove a fact, or write
// the derived index.
TEST_F(PgFacts, TheSyncRoleCanOnlyReadAndAdd) {
  FakeRing ring(100);
  ring.Write(50);
  archive_->AddFacts(Devices({Uuid(1)}));
  ASSERT_TRUE(archive_->AddDownload(FactOf(ring.Snapshot(), Uuid(100), Uuid(1), 1)));
  pgtest::Conn laptop(pgtest::PgServer::Running()->Connect(database_, pgtest::PgServer::kLaptop));
  struct Case {
    const char* sql;
    bool allowed;
  };
  const Case cases[] = {
      {"SELECT count(*) FROM downloads", true},
      {"SELECT count(*) FROM fleet_records", true},
      {"UPDATE labels SET name = 'x'", false},
      {"DELETE FROM downloads", false},
      {"DELETE FROM tombstones", false},
      {"UPDATE images SET bytes = bytes", false},
      {"INSERT INTO fleet_records SELECT * FROM fleet_records LIMIT 1", false},
      {"INSERT INTO zev_schema VALUES (99)", false},
      // Derived data is rebuilt only by the owner; checking it is reading.
      {"SELECT zev_rebuild_fleet_index(id) FROM devices", false},
      {"SELECT count(*) FROM zev_fleet_index_differences()", true},
      {"TRUNCATE devices CASCADE", false},
      // Which devices are one is derived: only the owner's functions write it, and the
      // joins an earlier recognition made are refused, naming the program to install.
      {"SELECT count(*) FROM device_classes", true},
      {"INSERT INTO device_classes SELECT device, device FROM device_classes LIMIT 1", false},
      {"UPDATE device_classes SET class = device", false},
      {"INSERT INTO device_matches SELECT device, device FROM device_classes LIMIT 1", false},
      {"INSERT INTO same_devices(uuid, a, b, recorded_utc) VALUES ('u', 'a', 'b', 1)", false},
      {"INSERT INTO device_decisions(uuid, a, b, same, who, decided_utc) VALUES ('d', 'a', 'b', true, 'ela', 1)",
       true},
      {"DROP TABLE downloads CASCADE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    PGresult* r = PQexec(laptop.get(), c.sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    EXPECT_EQ(ok, c.allowed) << PQresultErrorMessage(r);
    PQclear(r);
  }
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM fleet_records"), std::vector<std::string>{"50"});
}

// A server upgraded by a newer program tells an older one which version to install,
// before it can push anything.
TEST_F(PgFacts, AClientOfAnOlderSchemaIsToldWhichProgramToInstall) {
  Rows(database_, "INSERT INTO zev_schema(version, needs_program) VALUES (99, '7.2.0') RETURNING version");
  try {
    OpenPostgresArchive(LaptopAddress(database_));
    ADD_FAILURE() << "opened a server of a newer schema";
  } catch (const ArchiveError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("(99)"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("zevlog 7.2.0"));
  }
  // What an older program would have pushed is refused with the same advice.
  pgtest::Conn laptop(pgtest::PgServer::Running()->Connect(database_, pgtest::PgServer::kLaptop));
  PGresult* r = PQexec(laptop.get(), "INSERT INTO same_devices(uuid, a, b, recorded_utc) VALUES ('u', 'a', 'b', 1)");
  EXPECT_THAT(PQresultErrorMessage(r), ::testing::HasSubstr("zevlog 1.1.0"));
  PQclear(r);
}

// A server of the first schema, where recognition's joins were same-device rows and the
// classes a view over them: upgraded by its owner, it shows the same devices, now
// derived from the downloads, and keeps the rows it had.
TEST(PgUpgrade, AServerWhoseJoinsWereFactsDerivesTheSameDevices) {
  pgtest::PgServer& server = *pgtest::PgServer::Running();
  const std::string database = server.CreateDatabase();
  pg_detail::InitPostgresArchiveAtVersion(pgtest::OwnerAddress(database), 1);
  ASSERT_EQ(Rows(database, "SELECT max(version) FROM zev_schema"), std::vector<std::string>{"1"});
  FakeRing ring(300, 6), other(300, 7);
  ring.Write(250);
  const LogImage first = ring.Snapshot();
  const LogImage second = ring.Write(40).Snapshot();
  const LogImage stranger = other.Write(100).Snapshot();
  {
    pgtest::Conn owner(server.Connect(database));
    const auto exec = [&](const char* sql, std::vector<std::string> values, int binaryAt = -1) {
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
    int n = 0;
    for (const auto& [image, device] : {std::pair{&first, 1}, std::pair{&second, 2}, std::pair{&stranger, 3}}) {
      ++n;
      const std::string bytes = EncodeLogFile(*image);
      const std::string sha = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      exec("INSERT INTO devices(uuid, created_utc) VALUES($1, 1) ON CONFLICT DO NOTHING", {Uuid(device)});
      exec("INSERT INTO images(sha256, bytes) VALUES($1, $2)", {sha, bytes}, 1);
      exec("INSERT INTO downloads(uuid, sha256, taken_utc, utc_offset_min, port, program_version, source_file, "
           "ending, tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, record_count, "
           "first_page, newest_index) VALUES($1, $2, $3, 0, '/dev/ttyUSB0', '1.0.0', '', 'complete', 0, 0, 0, '', "
           "$4, $5, $6, $7)",
           {Uuid(100 + n), sha, std::to_string(1000 * n), VersionBytes(image->header),
            std::to_string(image->header.recordCount), std::to_string(image->header.firstPage),
            std::to_string(image->header.newestIndex)},
           3);
      exec("INSERT INTO assignments(download, device, assigned_utc, flagged) SELECT d.id, v.id, 1, false "
           "FROM downloads d, devices v WHERE d.uuid = $1 AND v.uuid = $2",
           {Uuid(100 + n), Uuid(device)});
    }
    exec("INSERT INTO same_devices(uuid, a, b, recorded_utc) VALUES($1, $2, $3, 5)", {Uuid(200), Uuid(1), Uuid(2)});
  }
  ASSERT_EQ(Rows(database, "SELECT count(DISTINCT class) FROM device_classes"), std::vector<std::string>{"2"});

  InitPostgresArchive(pgtest::OwnerAddress(database));
  std::string error;
  ASSERT_TRUE(server.Exec(database, std::string("GRANT zev_sync TO ") + pgtest::PgServer::kLaptop, &error)) << error;
  auto archive = OpenPostgresArchive(LaptopAddress(database));
  const auto devices = archive->Devices();
  ASSERT_EQ(devices.size(), 2u);
  const auto joined = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.downloads == 2; });
  ASSERT_NE(joined, devices.end());
  EXPECT_EQ(joined->uuid, Uuid(1));
  EXPECT_EQ(joined->members, (std::vector<std::string>{Uuid(1), Uuid(2)}));
  EXPECT_EQ(joined->distinctRecords, 290u);
  EXPECT_EQ(Rows(database, "SELECT count(*) FROM device_matches"), std::vector<std::string>{"1"})
      << "found again from the downloads";
  EXPECT_EQ(archive->TakeInventory().sameDevices.size(), 1u) << "kept as history";
}

// Text from outside stored and given back exactly; what PostgreSQL cannot keep in a text
// column is refused, not cut short.
TEST_F(PgFacts, HostileLabelsAndSearchTextsAreKeptExactly) {
  FakeRing ring(100);
  ring.Write(60);
  ring.Slot(7).status = 68;
  const RecordedDownload rec = archive_->Record(ring.Snapshot(), DownloadFacts{}, {});
  const std::string big(10 * 1024, 'x');
  const std::vector<std::string> hostile = {
      "O'Brien; DROP TABLE labels; --",
      "\"quoted\" \\ back\\slash \\x00",
      "$1 $$ dollar $$ :name ?",
      std::string("tab\tnew\nline\x1b[31mred\x7f"),
      "Zażółć gęślą jaźń",
      big + "'\\;",
  };
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text.substr(0, 40));
    archive_->Label(rec.device, text, text);
    EXPECT_EQ(archive_->Device(rec.device).name, text);
    EXPECT_EQ(archive_->Device(rec.device).site, text);
    EXPECT_EQ(archive_->FindDevice(text).device, std::optional<std::int64_t>(rec.device));
    const auto found = archive_->FleetEvents({68}, {}, text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].site, text);
    EXPECT_EQ(archive_->FindDownload(text), std::nullopt);
  }
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM labels"), std::vector<std::string>{std::to_string(hostile.size())});
  for (const std::string& text : {std::string("nul\0inside", 10), std::string("\xff\xfe not UTF-8")}) {
    try {
      archive_->Label(rec.device, text, "");
      ADD_FAILURE() << "kept text the server cannot hold";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::Other);
    }
    EXPECT_EQ(archive_->FindDevice(text).device, std::nullopt);
  }
}

}  // namespace
}  // namespace zev::store
