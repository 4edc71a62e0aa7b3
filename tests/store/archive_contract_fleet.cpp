// The fleet questions as every store must answer them (archive.h): one small fleet with
// the cases where two stores could each be right by a definition of their own, and one
// table of the answers, worked out by hand from how the fleet was written.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive_contract.h"
#include "file_test_support.h"
#include "log/log_image.h"

namespace zev::store::contract {

std::string FleetAnswersText(Archive& archive, std::int64_t aroundTime) {
  std::string out;
  const RecordTimeRange ranges[] = {
      {}, {aroundTime + 3600, std::nullopt}, {std::nullopt, aroundTime + 7200}, {aroundTime + 600, aroundTime + 5400}};
  const auto time = [](const std::optional<std::int64_t>& t) { return t ? std::to_string(*t) : std::string("-"); };
  for (const RecordTimeRange& range : ranges) {
    out += "range " + time(range.from) + ".." + time(range.to) + "\n";
    for (const FleetDeviceRow& d : archive.FleetDevices(range)) {
      out += "device " + d.uuid + " " + d.name + " " + d.site + " " + time(d.lastDownloadUtc) + " " +
             std::to_string(d.downloads) + " " + std::to_string(d.records) + " " + std::to_string(d.alarms) + "\n";
      for (const FleetValue value : {FleetValue::Supply5V, FleetValue::Supply12V, FleetValue::SupplyD12V}) {
        for (const TrendRow& t : archive.Trend(d.device, value, range)) {
          out += " day " + std::to_string(t.day) + " " + std::to_string(t.count) + " " + std::to_string(t.min) + " " +
                 std::to_string(t.max) + " " + std::to_string(t.sum) + "\n";
        }
      }
    }
    for (const FleetEventRow& e : archive.FleetEvents({1, 65, 68, 255}, range, std::nullopt)) {
      out += "event " + e.uuid + " " + std::to_string(e.number) + " " + time(e.recordTime) + " " +
             std::to_string(std::hash<std::string>{}(e.record)) + "\n";
    }
  }
  for (const StaleDeviceRow& s : archive.StaleDevices(std::numeric_limits<std::int64_t>::max())) {
    out += "stale " + s.uuid + " " + time(s.lastDownloadUtc) + "\n";
  }
  return out;
}

namespace {

using test_support::FakeRing;

// The devices of the fleet, by the part each plays.
enum Who { kQuiet, kYoung, kBeta, kAlfa, kCma, kWhoCount };

// Sites and names that are outside text: SQL, pattern characters, quotes, bytes that
// sort otherwise in a language's collation than byte for byte.
const std::string kAlfaSite = "O'Brien\"; DROP TABLE labels; --";
const std::string kBetaSite = "100%";
const std::string kCmaSite = "K_o\\";

class FleetContract : public ArchiveContract {
 protected:
  // Writes the fleet into a fresh archive:
  //  kQuiet  unnamed, 10 records, an AWARIA in slot 10, read at 500.
  //  kYoung  unnamed, 5 records, read at 2500.
  //  kBeta   "Beta": one device met as two (read at 1200 and 1800, the second filed as a
  //          new device) and joined; 40 records, 30 of them in both downloads, an
  //          AWARIA in slot 3 that both hold.
  //  kAlfa   "alfa": 45 records read twice (1000, 2000); slot 5 AWARIA, slot 6 "PUSTY"
  //          with a +12 V byte no reading has, slots 7 (month 13) and 8 (30 February)
  //          AWARIA without a valid date; +12 V of slot s is 100 + s.
  //  kCma    "Ćma": 20 records read at 500, AWARIA in slot 2; a second download (3000)
  //          with 10 more records and an AWARIA in slot 25, forgotten.
  void SetUp() override {
    ArchiveContract::SetUp();
    archive_ = Open();
    DeviceChoice fresh;
    fresh.kind = DeviceChoice::Kind::New;

    FakeRing quiet(60, 4);
    quiet.Write(10);
    quiet.Slot(10).status = 68;
    Keep(kQuiet, quiet, 500, {});
    rings_.emplace(kQuiet, quiet);

    FakeRing young(60, 5);
    young.Write(5);
    Keep(kYoung, young, 2500, {});

    FakeRing beta(60, 2);
    beta.Write(30);
    beta.Slot(3).status = 68;
    Keep(kBeta, beta, 1200, Named("Beta", kBetaSite));
    beta.Write(10);
    const std::int64_t betaOther = archive_->Record(beta.Snapshot(), Facts(1800, beta.Snapshot()), fresh).device;
    ASSERT_NE(betaOther, id_[kBeta]);
    const std::string otherUuid = archive_->Device(betaOther).uuid;
    uuid_[kBeta] = std::min(uuid_[kBeta], otherUuid);
    // Recorded as new by hand, the two are kept apart until a person says they are one.
    archive_->Join(id_[kBeta], betaOther);
    betaOther_ = betaOther;
    rings_.emplace(kBeta, beta);

    FakeRing alfa(60, 1);
    alfa.Write(40);
    alfa.Slot(5).status = 68;
    alfa.Slot(6).status = 255;
    alfa.Slot(7).status = 68;
    alfa.Slot(7).month = 13;
    alfa.Slot(8).status = 68;
    alfa.Slot(8).day = 30;
    alfa.Slot(8).month = 2;
    for (std::uint32_t s = 1; s <= 40; ++s) alfa.Slot(s).supply12V = static_cast<std::uint8_t>(100 + s);
    alfa.Slot(6).supply12V = 250;
    Keep(kAlfa, alfa, 1000, Named("alfa", kAlfaSite));
    alfa.Write(5);
    for (std::uint32_t s = 41; s <= 45; ++s) alfa.Slot(s).supply12V = static_cast<std::uint8_t>(100 + s);
    ASSERT_EQ(archive_->Record(alfa.Snapshot(), Facts(2000, alfa.Snapshot()), {}).device, id_[kAlfa]);
    rings_.emplace(kAlfa, alfa);

    FakeRing cma(60, 3);
    cma.Write(20);
    cma.Slot(2).status = 68;
    Keep(kCma, cma, 500, Named("Ćma", kCmaSite));
    rings_.emplace(kCma, cma);
    cma.Write(10);
    cma.Slot(25).status = 68;
    const RecordedDownload later = archive_->Record(cma.Snapshot(), Facts(3000, cma.Snapshot()), {});
    ASSERT_EQ(later.device, id_[kCma]);
    archive_->Forget(later.download);
  }
  void TearDown() override {
    archive_.reset();
    ArchiveContract::TearDown();
  }

  static DeviceChoice Named(const std::string& name, const std::string& site) {
    DeviceChoice choice;
    choice.kind = DeviceChoice::Kind::New;
    choice.name = name;
    choice.site = site;
    return choice;
  }
  void Keep(Who who, const FakeRing& ring, std::int64_t taken, const DeviceChoice& choice) {
    const RecordedDownload rec = archive_->Record(ring.Snapshot(), Facts(taken, ring.Snapshot()), choice);
    EXPECT_TRUE(rec.newDevice);
    id_[who] = rec.device;
    uuid_[who] = archive_->Device(rec.device).uuid;
  }
  // The record time of slot `slot` of a device's ring as written.
  std::int64_t TimeOf(Who who, std::uint32_t slot) {
    return RecordTime(rings_.at(who).Snapshot().memory[slot]).value();
  }
  // The fleet's order puts the two unnamed devices by their uuids.
  std::vector<Who> InOrder(std::vector<Who> expected) const {
    const auto quiet = std::find(expected.begin(), expected.end(), kQuiet);
    const auto young = std::find(expected.begin(), expected.end(), kYoung);
    if (quiet != expected.end() && young != expected.end() && uuid_[kQuiet] > uuid_[kYoung]) {
      std::iter_swap(quiet, young);
    }
    return expected;
  }

  std::unique_ptr<Archive> archive_;
  std::array<std::int64_t, kWhoCount> id_{};
  std::array<std::string, kWhoCount> uuid_{};
  std::int64_t betaOther_ = 0;
  std::map<Who, FakeRing> rings_;
};

TEST_F(FleetContract, DevicesAreCountedByOneDefinition) {
  struct Expected {
    Who who;
    const char* name;
    std::string site;
    std::int64_t last;
    std::uint32_t downloads, records;
    std::array<std::uint32_t, 5> alarms;  // within each of the ranges below
  };
  // Slot 3 of Beta and slot 2 of Ćma are AWARIA records at the ends of the range.
  const std::int64_t from = TimeOf(kBeta, 3), to = TimeOf(kCma, 2);
  const RecordTimeRange ranges[] = {
      {},                                                 // open: every AWARIA, the undated too
      {from, to},                                         // both ends included
      {from + 1, to - 1},                                 // one second inside each end
      {from, std::nullopt},                               // from only: a date is asked
      {std::nullopt, to - 1},                             // to only
  };
  // "PUSTY" is a record; the undated AWARIA count only where no date is asked; the
  // records both of Beta's members hold count once; Ćma's forgotten download not at all.
  const std::vector<Expected> table = {
      {kQuiet, "", "", 500, 1, 10, {1, 0, 0, 1, 0}},
      {kYoung, "", "", 2500, 1, 5, {0, 0, 0, 0, 0}},
      {kBeta, "Beta", kBetaSite, 1800, 2, 40, {1, 1, 0, 1, 1}},
      {kAlfa, "alfa", kAlfaSite, 2000, 2, 45, {3, 0, 0, 0, 1}},
      {kCma, "Ćma", kCmaSite, 500, 1, 20, {1, 1, 0, 1, 0}},
  };
  std::map<Who, Expected> byWho;
  for (const Expected& e : table) byWho.emplace(e.who, e);
  const std::vector<Who> order = InOrder({kQuiet, kYoung, kBeta, kAlfa, kCma});
  for (std::size_t r = 0; r < std::size(ranges); ++r) {
    SCOPED_TRACE("range " + std::to_string(r));
    const std::vector<FleetDeviceRow> rows = archive_->FleetDevices(ranges[r]);
    ASSERT_EQ(rows.size(), order.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Expected& e = byWho.at(order[i]);
      SCOPED_TRACE(e.name);
      EXPECT_EQ(rows[i].uuid, uuid_[e.who]);
      EXPECT_EQ(rows[i].name, e.name);
      EXPECT_EQ(rows[i].site, e.site);
      EXPECT_EQ(rows[i].lastDownloadUtc, std::optional<std::int64_t>(e.last));
      EXPECT_EQ(rows[i].downloads, e.downloads);
      EXPECT_EQ(rows[i].records, e.records);
      EXPECT_EQ(rows[i].alarms, e.alarms[r]);
      // The row's id is the one to ask on.
      EXPECT_EQ(archive_->Device(rows[i].device).name, e.name);
    }
  }
  // The joined device answers under either member's id.
  EXPECT_EQ(std::optional<std::int64_t>(archive_->FleetDevices({}).at(2).device), archive_->FindDevice("Beta").device);
}

TEST_F(FleetContract, EventsAreListedByOneDefinition) {
  struct Event {
    Who who;
    std::uint32_t slot;
    bool dated;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> codes;
    RecordTimeRange range;
    std::optional<std::string> site;
    std::vector<Event> expected;  // the unnamed devices' rows in InOrder's order
  };
  const std::int64_t from = TimeOf(kBeta, 3), to = TimeOf(kCma, 2);
  const std::vector<Case> cases = {
      {"every AWARIA and PUSTY",
       {68, 255},
       {},
       std::nullopt,
       {{kQuiet, 10, true},
        {kBeta, 3, true},
        {kAlfa, 6, true},
        {kAlfa, 5, true},
        {kAlfa, 8, false},
        {kAlfa, 7, false},
        {kCma, 2, true}}},
      {"both ends included", {68, 255}, {from, to}, std::nullopt, {{kBeta, 3, true}, {kCma, 2, true}}},
      {"one second inside", {68}, {from + 1, to - 1}, std::nullopt, {}},
      {"from only", {68}, {from, std::nullopt}, std::nullopt, {{kQuiet, 10, true}, {kBeta, 3, true}, {kCma, 2, true}}},
      {"PUSTY only", {255}, {}, std::nullopt, {{kAlfa, 6, true}}},
      {"a site of SQL and quotes",
       {68},
       {},
       kAlfaSite,
       {{kAlfa, 5, true}, {kAlfa, 8, false}, {kAlfa, 7, false}}},
      {"a site with %", {68}, {}, kBetaSite, {{kBeta, 3, true}}},
      {"% is no pattern", {68}, {}, std::string("%"), {}},
      {"a site with _ and \\", {68}, {}, kCmaSite, {{kCma, 2, true}}},
      {"_ is no pattern", {68}, {}, std::string("K_o"), {}},
      {"no site", {68}, {}, std::string(""), {{kQuiet, 10, true}}},
      {"no kinds", {}, {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<FleetEventRow> rows = archive_->FleetEvents(c.codes, c.range, c.site);
    ASSERT_EQ(rows.size(), c.expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Event& e = c.expected[i];
      SCOPED_TRACE(i);
      const EventRecord written = rings_.at(e.who).Snapshot().memory[e.slot];
      EXPECT_EQ(rows[i].uuid, uuid_[e.who]);
      EXPECT_EQ(rows[i].number, e.slot);
      EXPECT_EQ(rows[i].recordTime.has_value(), e.dated);
      EXPECT_EQ(rows[i].recordTime, RecordTime(written));
      std::array<std::uint8_t, kRecordSize> bytes{};
      EncodeRecord(written, bytes);
      EXPECT_EQ(rows[i].record, std::string(bytes.begin(), bytes.end()));
    }
  }
}

TEST_F(FleetContract, TwoUnnamedDevicesComeByTheirUuids) {
  const std::vector<FleetEventRow> rows = archive_->FleetEvents({68, 1, 65}, {}, std::string(""));
  ASSERT_EQ(rows.size(), 15u);  // every record of both unnamed devices
  const std::vector<Who> order = InOrder({kQuiet, kYoung});
  const std::size_t firstCount = order[0] == kQuiet ? 10 : 5;
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].uuid, uuid_[order[i < firstCount ? 0 : 1]]) << i;
}

TEST_F(FleetContract, TrendCountsMeasurementsOnly) {
  struct Case {
    const char* what;
    std::int64_t device;
    FleetValue value;
    RecordTimeRange range;
    Who dayOf;
    std::uint32_t count, min, max;
    std::uint64_t sum;
  };
  const std::vector<Case> cases = {
      // Neither the "PUSTY" of slot 6 (250) nor the undated slots 7 and 8 are readings.
      {"open", id_[kAlfa], FleetValue::Supply12V, {}, kAlfa, 42, 101, 145, (101 + 145) * 45 / 2 - 106 - 107 - 108},
      {"both ends included", id_[kAlfa], FleetValue::Supply12V, {TimeOf(kAlfa, 10), TimeOf(kAlfa, 20)}, kAlfa, 11,
       110, 120, 1265},
      {"from only", id_[kAlfa], FleetValue::Supply12V, {TimeOf(kAlfa, 40), std::nullopt}, kAlfa, 6, 140, 145, 855},
      // Asked under the member that was filed second: the records both hold count once.
      {"a joined device", betaOther_, FleetValue::Supply12V, {}, kBeta, 40, 120, 120, 4800},
      {"without the forgotten download", id_[kCma], FleetValue::Supply5V, {}, kCma, 20, 50, 50, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TrendRow> rows = archive_->Trend(c.device, c.value, c.range);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].day, TimeOf(c.dayOf, 1) / 86400);
    EXPECT_EQ(rows[0].count, c.count);
    EXPECT_EQ(rows[0].min, c.min);
    EXPECT_EQ(rows[0].max, c.max);
    EXPECT_EQ(rows[0].sum, c.sum);
  }
  EXPECT_TRUE(archive_->Trend(id_[kAlfa], FleetValue::Supply12V, {TimeOf(kAlfa, 45) + 1, std::nullopt}).empty());
}

TEST_F(FleetContract, StaleDevicesComeByTheirLastDownloadThenName) {
  struct Case {
    std::int64_t before;
    std::vector<Who> expected;
  };
  const std::vector<Case> cases = {
      {500, {}},  // strictly before
      {501, {kQuiet, kCma}},  // the same last download: by name
      {std::numeric_limits<std::int64_t>::max(), {kQuiet, kCma, kBeta, kAlfa, kYoung}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const std::vector<StaleDeviceRow> rows = archive_->StaleDevices(c.before);
    ASSERT_EQ(rows.size(), c.expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].uuid, uuid_[c.expected[i]]) << i;
    }
  }
  EXPECT_EQ(archive_->StaleDevices(501).at(1).name, "Ćma");
  EXPECT_EQ(archive_->StaleDevices(501).at(1).site, kCmaSite);
  EXPECT_EQ(archive_->StaleDevices(501).at(1).lastDownloadUtc, std::optional<std::int64_t>(500));
}

}  // namespace
}  // namespace zev::store::contract

namespace zev::store::contract {
namespace {

// Another archive (a laptop's) given the same facts in the opposite order, so that every
// local id differs: the same answers, byte for byte.
TEST_F(FleetContract, TheSameFactsInAnotherOrderGiveTheSameAnswers) {
  struct Scratch {
    std::filesystem::path dir = zev::test_support::ScratchFolder("zev-fleet-copy");
    ~Scratch() { zev::test_support::RemoveScratchFolder(dir); }
  } scratch;
  auto copy = OpenSqliteArchive(scratch.dir / "copy.sqlite");
  const Inventory held = archive_->TakeInventory();
  // The devices in the reverse of the order this archive met them, so that the copy
  // numbers them the other way round (an inventory lists them by uuid, an order of
  // chance against the numbers).
  FactBatch devices;
  devices.devices = held.devices;
  std::vector<std::pair<std::int64_t, DeviceFact>> byId;
  for (const DeviceFact& d : held.devices) byId.emplace_back(archive_->FindMember(d.uuid).value_or(0), d);
  std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < byId.size(); ++i) devices.devices[i] = byId[i].second;
  copy->AddFacts(devices);
  for (auto d = held.downloads.rbegin(); d != held.downloads.rend(); ++d) {
    copy->AddDownload(archive_->ReadDownload(d->uuid, true));
  }
  FactBatch rest;
  rest.labels.assign(held.labels.rbegin(), held.labels.rend());
  rest.decisions.assign(held.decisions.rbegin(), held.decisions.rend());
  rest.tombstones.assign(held.tombstones.rbegin(), held.tombstones.rend());
  copy->AddFacts(rest);
  const auto ids = [](Archive& a) {
    std::vector<std::int64_t> out;
    for (const FleetDeviceRow& row : a.FleetDevices({})) out.push_back(row.device);
    return out;
  };
  ASSERT_NE(ids(*copy), ids(*archive_)) << "the copy's ids are not other ids";
  const std::string expected = FleetAnswersText(*archive_, TimeOf(kBeta, 3));
  EXPECT_EQ(FleetAnswersText(*copy, TimeOf(kBeta, 3)), expected);
  EXPECT_NE(expected.find("device " + uuid_[kBeta] + " Beta "), std::string::npos) << expected;
}

}  // namespace
}  // namespace zev::store::contract
