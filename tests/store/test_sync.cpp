// Syncing laptops' archives through a team's archive (a SQLite file standing in for the
// server: the sync works over the Archive interface alone). Each case checks what the
// archives hold afterwards, by identity, not what the sync says it did.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "files/log_file.h"
#include "forwarding_exchange.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/fact_folder.h"
#include "store/sync.h"
#include "sync_scenarios.h"
#include "tests/child_process.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;
using test_support::ForwardingExchange;

// Changes an archive's rows behind its back, as a damaged or hostile store would hold them.
void Plant(const fs::path& archive, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(archive.string().c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::set<std::pair<std::string, std::string>> Named(const std::vector<SkippedFact>& skipped) {
  std::set<std::pair<std::string, std::string>> out;
  for (const SkippedFact& s : skipped) out.insert({s.kind, s.uuid});
  return out;
}

std::vector<std::string> Quarantined(Archive& archive, std::string* sources = nullptr) {
  std::vector<std::string> out;
  for (const QuarantinedFact& q : archive.Quarantined()) {
    out.push_back(q.kind + " " + q.uuid);
    if (sources != nullptr) *sources += q.source + ";";
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::set<std::string> DownloadUuids(Archive& archive) {
  std::set<std::string> out;
  for (const auto& d : archive.TakeInventory().downloads) out.insert(d.uuid);
  return out;
}

// The archive's id of the device shown by `uuid` (a failure when none is).
std::int64_t IdOfDevice(Archive& archive, const std::string& uuid) {
  for (const DeviceSummary& d : archive.Devices()) {
    if (d.uuid == uuid) return d.id;
  }
  ADD_FAILURE() << "no device " << uuid;
  return 0;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zev::test_support::ScratchFolder("zev-sync");
    server_ = OpenSqliteArchive(dir_ / "server.sqlite");
    a_ = OpenSqliteArchive(dir_ / "a.sqlite");
    b_ = OpenSqliteArchive(dir_ / "b.sqlite");
  }
  void TearDown() override {
    server_.reset();
    a_.reset();
    b_.reset();
    zev::test_support::RemoveScratchFolder(dir_);
  }

  static RecordedDownload Keep(Archive& archive, const LogImage& image, std::int64_t taken) {
    DownloadFacts f;
    f.takenUtc = taken;
    f.port = "/dev/ttyUSB0";
    f.programVersion = "2.0.0";
    f.tally = TallyRecords(image);
    return archive.Record(image, f, {});
  }
  SyncResult Sync(Archive& laptop, bool all = false) { return Sync(laptop, *server_, all); }
  static SyncResult Sync(Archive& laptop, FactExchange& server, bool all = false) {
    SyncOptions options;
    options.scope.all = all;
    return RunSync(laptop, server, options);
  }
  static bool NothingToMove(Archive& laptop, Archive& server, bool all = false) {
    const SyncPlan plan = PlanSync(laptop, server, SyncScope{all});
    return plan.Pushed().Total() == 0 && plan.Pulled().Total() == 0;
  }

  fs::path dir_;
  std::unique_ptr<Archive> server_, a_, b_;
};

TEST_F(SyncTest, BothWaysThroughTheServerAndRepeatingMovesNothing) {
  FakeRing one(200, 1), two(200, 2);
  one.Write(150);
  const std::int64_t devA = Keep(*a_, one.Snapshot(), 1000).device;
  one.Write(30);
  Keep(*a_, one.Snapshot(), 2000);
  a_->Label(devA, "Stacja 1", "Kalisz");
  two.Write(120);
  Keep(*b_, two.Snapshot(), 1500);

  Sync(*a_);
  // Without --all a laptop gets only what concerns the devices it knows.
  Sync(*b_);
  EXPECT_EQ(DownloadUuids(*b_).size(), 1u);
  EXPECT_EQ(b_->Devices().size(), 1u);
  Sync(*b_, true);
  Sync(*a_, true);
  const std::set<std::string> all = DownloadUuids(*server_);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(DownloadUuids(*a_), all);
  EXPECT_EQ(DownloadUuids(*b_), all);
  // The merged history on the other laptop is the one made where the downloads were taken.
  const auto onB = b_->FindDevice("Stacja 1").device;
  ASSERT_TRUE(onB.has_value());
  EXPECT_EQ(b_->Device(*onB).site, "Kalisz");
  const Archive::History here = a_->DeviceHistory(devA), there = b_->DeviceHistory(*onB);
  EXPECT_EQ(there.merged.distinctRecords, here.merged.distinctRecords);
  EXPECT_EQ(there.merged.rows.size(), here.merged.rows.size());
  EXPECT_EQ(here.merged.distinctRecords, 180u);
  for (Archive* laptop : {a_.get(), b_.get()}) {
    EXPECT_TRUE(NothingToMove(*laptop, *server_, true));
    EXPECT_EQ(laptop->Check(), std::vector<std::string>{"ok"});
  }
  EXPECT_EQ(server_->Check(), std::vector<std::string>{"ok"});
}

// What a second visit carried travels with it: the other laptop's copy names the same
// earlier download and the same records.
TEST_F(SyncTest, WhatASecondVisitCarriedTravelsWithIt) {
  FakeRing ring(200);
  ring.Write(150);
  const std::int64_t device = Keep(*a_, ring.Snapshot(), 1000).device;
  const std::string earlier = a_->Downloads(device).at(0).uuid;
  ring.Write(30);
  DownloadFacts f;
  f.takenUtc = 2000;
  f.port = "/dev/ttyUSB0";
  f.tally = TallyRecords(ring.Snapshot());
  f.carriedFrom = earlier;
  f.carriedRanges = {{1, 144}};
  const RecordedDownload second = a_->Record(ring.Snapshot(), f, {DeviceChoice::Kind::Existing, device, "", ""});
  const std::string uuid = a_->Downloads(device).at(1).uuid;
  ASSERT_FALSE(second.alreadyKept);
  Sync(*a_);
  Sync(*b_, true);
  for (Archive* archive : {server_.get(), b_.get()}) {
    const DownloadFact there = archive->ReadDownload(uuid, false);
    EXPECT_EQ(there.carriedFrom, earlier);
    EXPECT_EQ(there.carriedRanges, f.carriedRanges);
    EXPECT_TRUE(archive->ReadDownload(earlier, false).carriedFrom.empty());
  }
}

TEST_F(SyncTest, TheSameDownloadFromTwoLaptopsIsOneAndAnImageIsKeptOnce) {
  FakeRing ring(200, 3);
  ring.Write(100);
  Keep(*a_, ring.Snapshot(), 1000);
  Sync(*a_);
  Sync(*b_, true);
  // Both push what they now hold: the download both have is one on the server.
  Sync(*b_);
  Sync(*a_);
  EXPECT_EQ(DownloadUuids(*server_).size(), 1u);
  // A quiet device read on both laptops: two downloads of one image.
  ring.Write(20);
  Keep(*a_, ring.Snapshot(), 2000);
  Keep(*b_, ring.Snapshot(), 2100);
  const SyncResult first = Sync(*a_);
  const SyncResult second = Sync(*b_);
  EXPECT_EQ(first.pushed.images, 1u);
  EXPECT_EQ(second.pushed.downloads, 1u);
  EXPECT_EQ(second.pushed.images, 0u);  // the server had the bytes already
  Sync(*a_);
  const Inventory server = server_->TakeInventory();
  EXPECT_EQ(server.downloads.size(), 3u);
  EXPECT_EQ(server.images.size(), 2u);
  EXPECT_EQ(DownloadUuids(*a_), DownloadUuids(*server_));
  EXPECT_EQ(DownloadUuids(*b_), DownloadUuids(*server_));
  EXPECT_EQ(a_->Devices().size(), 1u);
}

// Two laptops rename one device; whichever label reaches the server last is the name
// everywhere, whatever the laptops' clocks said.
TEST_F(SyncTest, LabelsAreOrderedByTheServersSequence) {
  struct Case {
    bool aFirst;
    const char* winner;
  };
  for (const Case c : {Case{true, "Od B"}, Case{false, "Od A"}}) {
    SCOPED_TRACE(c.winner);
    TearDown();
    SetUp();
    FakeRing ring(200, 4);
    ring.Write(100);
    const std::int64_t onA = Keep(*a_, ring.Snapshot(), 1000).device;
    Sync(*a_);
    Sync(*b_, true);
    const std::int64_t onB = b_->Devices().at(0).id;
    // B's clock runs a day ahead: it must not matter.
    FactBatch fromB;
    fromB.labels.push_back(
        LabelFact{NewRandomUuid(), b_->Device(onB).uuid, "Od B", "", 4'000'000'000, std::nullopt});
    b_->AddFacts(fromB);
    a_->Label(onA, "Od A", "");
    // Before anything is synced each laptop shows its own latest label.
    EXPECT_EQ(a_->Device(onA).name, "Od A");
    EXPECT_EQ(b_->Device(onB).name, "Od B");
    Archive& first = c.aFirst ? *a_ : *b_;
    Archive& second = c.aFirst ? *b_ : *a_;
    Sync(first);
    Sync(second);
    Sync(first);
    EXPECT_EQ(a_->Device(onA).name, c.winner);
    EXPECT_EQ(b_->Device(onB).name, c.winner);
    EXPECT_EQ(server_->Devices().at(0).name, c.winner);
    // The labels are kept once each, with the same number on every side.
    std::set<std::pair<std::string, std::int64_t>> seqA, seqS;
    for (const auto& l : a_->TakeInventory().labels) seqA.insert({l.uuid, l.serverSeq.value_or(-1)});
    for (const auto& l : server_->TakeInventory().labels) seqS.insert({l.uuid, l.serverSeq.value_or(-1)});
    EXPECT_EQ(seqA, seqS);
    EXPECT_EQ(seqS.size(), 2u);
  }
}

// The current label: the last to reach a server, unless some have not reached one yet;
// those count by when they were made (then uuid), whatever order they arrived in here.
TEST_F(SyncTest, TheCurrentLabelOfSyncedAndUnsyncedLabels) {
  const std::string dev = "device";
  const auto label = [&](const char* uuid, const char* name, std::int64_t made, std::optional<std::int64_t> seq) {
    return LabelFact{uuid, dev, name, "", made, seq};
  };
  struct Case {
    const char* what;
    std::vector<LabelFact> labels;  // in the order they arrive
    std::string current;
  };
  const std::vector<Case> cases = {
      {"the highest server number, not the latest made",
       {label("u1", "Drugi", 900, 2), label("u2", "Pierwszy", 100, 1), label("u3", "Trzeci", 50, 3)},
       "Trzeci"},
      {"an unsynced label beats every synced one",
       {label("u1", "Serwer", 900, 7), label("u2", "Tutaj", 100, std::nullopt)},
       "Tutaj"},
      {"unsynced: the latest made, not the last to arrive",
       {label("u1", "Serwer", 10, 1), label("u2", "Późny", 500, std::nullopt), label("u3", "Wczesny", 300, std::nullopt)},
       "Późny"},
      {"unsynced, made in the same second: the higher uuid",
       {label("u9", "Dziewiąty", 500, std::nullopt), label("u3", "Trzeci", 500, std::nullopt)},
       "Dziewiąty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool reversed : {false, true}) {
      std::vector<const LabelFact*> given;
      for (const LabelFact& l : c.labels) given.push_back(&l);
      if (reversed) std::reverse(given.begin(), given.end());
      ASSERT_NE(CurrentLabel(given), nullptr);
      EXPECT_EQ(CurrentLabel(given)->name, c.current);
    }
    // The archive picks the same, in either order of arrival.
    for (const bool reversed : {false, true}) {
      TearDown();
      SetUp();
      FakeRing ring(100, 3);
      ring.Write(40);
      const std::int64_t device = Keep(*a_, ring.Snapshot(), 1000).device;
      const std::string deviceUuid = a_->Device(device).uuid;
      std::vector<LabelFact> arriving = c.labels;
      if (reversed) std::reverse(arriving.begin(), arriving.end());
      for (LabelFact l : arriving) {
        l.deviceUuid = deviceUuid;
        l.uuid = "00000000-0000-4000-8000-00000000000" + l.uuid.substr(1);
        FactBatch one;  // one at a time: each arrives after the one before
        one.labels.push_back(l);
        a_->AddFacts(one);
      }
      EXPECT_EQ(a_->Device(device).name, c.current);
      EXPECT_EQ(a_->FindDevice(c.current), std::optional<std::int64_t>(device));
      EXPECT_EQ(a_->FleetDevices({}).at(0).name, c.current);
    }
  }
}

// A rename made here in the same second as the label before it still wins over it.
TEST_F(SyncTest, ARenameWithinTheSameSecondIsTheCurrentLabel) {
  FakeRing ring(100, 3);
  ring.Write(40);
  const std::int64_t device = Keep(*a_, ring.Snapshot(), 1000).device;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "Nazwa " + std::to_string(i);
    a_->Label(device, name, "");
    ASSERT_EQ(a_->Device(device).name, name);
  }
}

// The server numbered A's label, but the sync broke before A stored the number. The
// next sync brings the number, so that a later rename on B wins on A too instead of A's
// label counting as never synced for good.
TEST_F(SyncTest, ALabelNumberedButNotReceivedIsBroughtByTheNextSync) {
  FakeRing ring(200, 8);
  ring.Write(100);
  const std::int64_t onA = Keep(*a_, ring.Snapshot(), 1000).device;
  Sync(*a_);
  Sync(*b_, true);
  const std::int64_t onB = b_->Devices().at(0).id;
  a_->Label(onA, "Z laptopa A", "");
  ForwardingExchange flaky(*server_);
  flaky.afterSequenceLabels = [] {
    throw ArchiveError(ArchiveError::Kind::Connection, Text::Verbatim("server closed the connection"));
  };
  EXPECT_THROW(Sync(*a_, flaky), ArchiveError);
  ASSERT_EQ(server_->TakeInventory().labels.size(), 1u);
  ASSERT_FALSE(a_->TakeInventory().labels.at(0).serverSeq.has_value());

  Sync(*a_);
  const auto numbered = a_->TakeInventory().labels;
  ASSERT_EQ(numbered.size(), 1u);
  EXPECT_EQ(numbered[0].serverSeq, server_->TakeInventory().labels.at(0).serverSeq);
  EXPECT_TRUE(NothingToMove(*a_, *server_));

  Sync(*b_, true);
  b_->Label(onB, "Z laptopa B", "");
  Sync(*b_, true);
  Sync(*a_);
  EXPECT_EQ(a_->Device(onA).name, "Z laptopa B");
  EXPECT_EQ(server_->Devices().at(0).name, "Z laptopa B");
}

TEST_F(SyncTest, AForgetTravelsAndNoPullBringsItBack) {
  FakeRing ring(200, 5);
  ring.Write(100);
  Keep(*a_, ring.Snapshot(), 1000);
  ring.Write(10);
  const std::int64_t second = Keep(*a_, ring.Snapshot(), 2000).download;
  Sync(*a_);
  Sync(*b_, true);
  ASSERT_EQ(DownloadUuids(*b_).size(), 2u);
  const std::string forgotten = a_->FindDownload(std::to_string(second))->uuid;
  a_->Forget(second);
  Sync(*a_);
  // B still holds it when it syncs: it must not go back up, and B forgets it too.
  Sync(*b_, true);
  for (Archive* archive : {a_.get(), b_.get(), server_.get()}) {
    EXPECT_EQ(DownloadUuids(*archive).count(forgotten), 0u);
    EXPECT_EQ(DownloadUuids(*archive).size(), 1u);
  }
  Sync(*b_, true);
  auto c = OpenSqliteArchive(dir_ / "c.sqlite");
  Sync(*c, true);
  EXPECT_EQ(DownloadUuids(*c).size(), 1u);
  EXPECT_EQ(DownloadUuids(*b_).count(forgotten), 0u);
  // A download the laptop was given again after the forget is refused as well.
  DownloadFact back = server_->ReadDownload(*DownloadUuids(*server_).begin(), true);
  back.uuid = forgotten;
  EXPECT_FALSE(c->AddDownload(back));
}

// The connection breaks before the N-th download reaches the server; the next sync
// finishes the job: every download once, the labels too.
TEST_F(SyncTest, ASyncBrokenOffIsFinishedByTheNextOne) {
  for (const int breakAt : {1, 3, 6}) {
    SCOPED_TRACE(breakAt);
    TearDown();
    SetUp();
    FakeRing ring(200, 6);
    std::int64_t device = 0;
    for (int i = 0; i < 6; ++i) {
      ring.Write(15);
      device = Keep(*a_, ring.Snapshot(), 1000 + i).device;
    }
    a_->Label(device, "Stacja 6", "Koło");
    ForwardingExchange flaky(*server_);
    int calls = 0;
    flaky.beforeAddDownload = [&] {
      if (++calls == breakAt) {
        throw ArchiveError(ArchiveError::Kind::Connection, Text::Verbatim("server closed the connection"));
      }
    };
    EXPECT_THROW(Sync(*a_, flaky), ArchiveError);
    EXPECT_EQ(DownloadUuids(*server_).size(), static_cast<std::size_t>(breakAt - 1));
    Sync(*a_);
    EXPECT_EQ(DownloadUuids(*server_), DownloadUuids(*a_));
    EXPECT_EQ(server_->Devices().size(), 1u);
    EXPECT_EQ(server_->Devices().at(0).name, "Stacja 6");
    EXPECT_EQ(server_->TakeInventory().labels.size(), 1u);
    EXPECT_EQ(server_->Check(), std::vector<std::string>{"ok"});
    EXPECT_TRUE(NothingToMove(*a_, *server_));
  }
}

TEST_F(SyncTest, WhatTheServerGaveUpIsTriedAgainAndThenReported) {
  FakeRing ring(200, 7);
  ring.Write(50);
  Keep(*a_, ring.Snapshot(), 1000);
  ForwardingExchange busy(*server_);
  int failures = 2;
  busy.beforeAddDownload = [&] {
    if (failures-- > 0) throw ArchiveError(ArchiveError::Kind::Conflict, Text::Verbatim("40001"));
  };
  const SyncResult result = Sync(*a_, busy);
  EXPECT_EQ(result.retries, 2u);
  EXPECT_EQ(DownloadUuids(*server_), DownloadUuids(*a_));

  ring.Write(5);
  Keep(*a_, ring.Snapshot(), 2000);
  busy.beforeAddDownload = [] { throw ArchiveError(ArchiveError::Kind::Conflict, Text::Verbatim("40P01")); };
  SyncOptions options;
  options.attempts = 3;
  try {
    RunSync(*a_, busy, options);
    ADD_FAILURE() << "a server that always gives up must be reported";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::Conflict);
  }
}

TEST_F(SyncTest, TwoLaptopsThatEachMetADeviceFirstEndWithOneHistory) {
  FakeRing ring(300, 8);
  ring.Write(250);
  Keep(*a_, ring.Snapshot(), 1000);
  ring.Write(40);
  Keep(*b_, ring.Snapshot(), 2000);
  ASSERT_EQ(a_->Devices().at(0).uuid == b_->Devices().at(0).uuid, false);
  Sync(*a_);
  const SyncResult onB = Sync(*b_);  // without --all: the server finds them to be one
  EXPECT_EQ(onB.sameDevicesFound, 1u);
  Sync(*a_);
  for (Archive* archive : {a_.get(), b_.get(), server_.get()}) {
    const auto devices = archive->Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].downloads, 2u);
    EXPECT_EQ(devices[0].distinctRecords, 290u);
    EXPECT_EQ(archive->DeviceHistory(devices[0].id).downloads.size(), 2u);
  }
  // The next download is recognised as that one device.
  ring.Write(10);
  const RecordedDownload next = Keep(*a_, ring.Snapshot(), 3000);
  EXPECT_FALSE(next.newDevice);
  EXPECT_EQ(next.device, a_->Devices().at(0).id);
  EXPECT_EQ(next.matchedDevices.size(), 1u);
  EXPECT_TRUE(NothingToMove(*b_, *server_));
}

TEST_F(SyncTest, HostileLabelsArriveExactly) {
  static constexpr char kControls[] = "DEL\x7fw środku\x01\x1b[31m\t\r\n";
  const std::string kinds[] = {
      "O'Brien \"Stacja\"; DROP TABLE labels; --",
      "C:\\serwis\\%_\\\\",
      std::string(10 * 1024, 'x') + "ż",
      std::string(kControls, sizeof kControls - 1),
  };
  FakeRing ring(200, 9);
  ring.Write(100);
  const std::int64_t device = Keep(*a_, ring.Snapshot(), 1000).device;
  Sync(*a_);
  Sync(*b_, true);
  for (const std::string& text : kinds) {
    a_->Label(device, text, text + ";site");
    Sync(*a_);
    Sync(*b_);
    const DeviceSummary there = b_->Devices().at(0);
    EXPECT_EQ(there.name, text);
    EXPECT_EQ(there.site, text + ";site");
    EXPECT_EQ(b_->FindDevice(text).device, there.id);
  }
  EXPECT_EQ(b_->Check(), std::vector<std::string>{"ok"});
}

TEST_F(SyncTest, ADryRunWritesNothingAndSaysWhatTheSyncThenMoves) {
  FakeRing ring(200, 10), other(200, 11);
  ring.Write(100);
  const std::int64_t device = Keep(*a_, ring.Snapshot(), 1000).device;
  a_->Label(device, "Stacja 10", "");
  other.Write(100);
  Keep(*b_, other.Snapshot(), 1000);
  Sync(*b_);
  const Inventory before = server_->TakeInventory();
  const SyncPlan plan = PlanSync(*a_, *server_, SyncScope{true});
  EXPECT_EQ(server_->TakeInventory().downloads, before.downloads);
  EXPECT_EQ(a_->TakeInventory().downloads.size(), 1u);
  EXPECT_EQ(plan.Pushed(), (FactCounts{1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(plan.Pulled(), (FactCounts{1, 1, 1, 0, 0, 0, 0}));
  ASSERT_EQ(plan.devices.size(), 2u);
  EXPECT_EQ(plan.devices[1].name, "Stacja 10");
  const SyncResult done = Sync(*a_, true);
  EXPECT_EQ(done.pushed, plan.Pushed());
  EXPECT_EQ(done.pulled, plan.Pulled());
}

// One image on the server that is not what its SHA-256 says, one label with a NUL and one
// with a byte that is no UTF-8: the sync skips each, names it by kind and uuid, keeps it
// aside on the laptop, and moves everything else both ways.
TEST_F(SyncTest, OneBadFactIsSkippedNamedAndTheRestMoves) {
  FakeRing x(200, 12), y(200, 13);
  x.Write(100);
  const RecordedDownload first = Keep(*a_, x.Snapshot(), 1000);
  x.Write(30);
  Keep(*a_, x.Snapshot(), 2000);
  a_->Label(first.device, "Stacja X", "Poznań");
  a_->Label(first.device, "Stacja Y", "Kalisz");
  Sync(*a_);
  const DownloadSummary bad = *a_->FindDownload(std::to_string(first.download));
  const Inventory onServer = server_->TakeInventory();
  ASSERT_EQ(onServer.labels.size(), 2u);
  const std::string nulLabel = onServer.labels[0].uuid, byteLabel = onServer.labels[1].uuid;
  Plant(dir_ / "server.sqlite", "UPDATE images SET bytes = zeroblob(160296) WHERE sha256 = '" + bad.sha256 +
                                    "'; UPDATE labels SET name = CAST(x'5374616300636a61' AS TEXT) WHERE uuid = '" +
                                    nulLabel + "'; UPDATE labels SET site = CAST(x'4b616cff' AS TEXT) WHERE uuid = '" +
                                    byteLabel + "';");
  y.Write(80);
  Keep(*b_, y.Snapshot(), 1500);

  // The dry run counts neither label (it cannot know the image lies without reading it).
  const SyncPlan dry = PlanSync(*b_, *server_, SyncScope{true});
  EXPECT_EQ(dry.Pulled().labels, 0u);
  const SyncResult result = Sync(*b_, true);
  EXPECT_EQ(result.pushed, dry.Pushed());
  EXPECT_EQ(Named(result.skipped), (std::set<std::pair<std::string, std::string>>{
                                       {"download", bad.uuid}, {"label", nulLabel}, {"label", byteLabel}}));
  for (const SkippedFact& s : result.skipped) EXPECT_FALSE(s.why.empty());
  EXPECT_EQ(result.pushed.downloads, 1u);  // B's own went up
  EXPECT_EQ(result.pulled.downloads, 1u);  // A's good one came down
  EXPECT_EQ(result.pulled.labels, 0u);
  std::set<std::string> expected = DownloadUuids(*server_);
  expected.erase(bad.uuid);
  EXPECT_EQ(DownloadUuids(*b_), expected);
  std::string sources;
  EXPECT_EQ(Quarantined(*b_, &sources),
            (std::vector<std::string>{"download " + bad.uuid, "label " + std::min(nulLabel, byteLabel),
                                      "label " + std::max(nulLabel, byteLabel)}));
  EXPECT_EQ(sources, "server;server;server;");
  const std::vector<std::string> check = b_->Check();
  EXPECT_EQ(check.size(), 3u);
  for (const std::string& line : check) EXPECT_TRUE(line.starts_with("quarantined ")) << line;
  // Synced again: named again, kept aside once.
  EXPECT_EQ(Named(Sync(*b_, true).skipped).size(), 3u);
  EXPECT_EQ(b_->Quarantined().size(), 3u);
}

// A uuid the server holds with other content than the laptop is two truths: neither
// side takes the other's, each keeps its own and the other's aside, both checks name it,
// and the rest of the sync goes on.
TEST_F(SyncTest, AUuidHeldWithOtherContentIsKeptAsideOnBothSides) {
  FakeRing x(200, 14);
  x.Write(100);
  const RecordedDownload first = Keep(*a_, x.Snapshot(), 1000);
  a_->Label(first.device, "Stacja", "");
  Sync(*a_);
  const std::string download = a_->FindDownload(std::to_string(first.download))->uuid;
  const std::string label = a_->TakeInventory().labels.at(0).uuid;
  Plant(dir_ / "server.sqlite", "UPDATE labels SET name = 'Podmieniona' WHERE uuid = '" + label +
                                    "'; UPDATE downloads SET taken_utc = taken_utc + 3600 WHERE uuid = '" + download +
                                    "';");
  x.Write(20);
  Keep(*a_, x.Snapshot(), 2000);
  const SyncResult result = Sync(*a_);
  EXPECT_EQ(Named(result.skipped),
            (std::set<std::pair<std::string, std::string>>{{"download", download}, {"label", label}}));
  for (const SkippedFact& s : result.skipped) EXPECT_EQ(s.why.key, "Fakt %1 %2 jest już w archiwum z inną treścią");
  EXPECT_EQ(result.pushed.downloads, 1u);
  EXPECT_EQ(a_->Device(first.device).name, "Stacja");
  EXPECT_EQ(server_->Devices().at(0).name, "Podmieniona");
  EXPECT_EQ(a_->FindDownload(download)->facts.takenUtc, 1000);
  const std::vector<std::string> both{"download " + download, "label " + label};
  std::string fromServer, fromLaptop;
  EXPECT_EQ(Quarantined(*a_, &fromServer), both);
  EXPECT_EQ(Quarantined(*server_, &fromLaptop), both);
  EXPECT_EQ(fromServer, "server;server;");
  EXPECT_EQ(fromLaptop, "laptop;laptop;");
  // What each kept aside is the other's version.
  for (const QuarantinedFact& q : a_->Quarantined()) {
    if (q.kind == "label") {
      EXPECT_NE(q.content.find("Podmieniona"), std::string::npos);
    }
  }
  for (const QuarantinedFact& q : server_->Quarantined()) {
    if (q.kind == "label") {
      EXPECT_EQ(q.content.find("Podmieniona"), std::string::npos);
    }
  }
  EXPECT_EQ(a_->Check().size(), 2u);
  EXPECT_EQ(server_->Check().size(), 2u);
  Sync(*a_);
  EXPECT_EQ(a_->Quarantined().size(), 2u);
  EXPECT_EQ(server_->Quarantined().size(), 2u);
}

// A tombstone from the server must name the image of the download it forgets: one with
// a zero SHA-256 or another download's is refused and forgets nothing; the right one
// forgets.
TEST_F(SyncTest, ATombstoneMustNameTheImageOfTheDownloadItForgets) {
  FakeRing x(200, 15), y(200, 16);
  x.Write(100);
  const RecordedDownload d1 = Keep(*a_, x.Snapshot(), 1000);
  x.Write(20);
  const RecordedDownload d2 = Keep(*a_, x.Snapshot(), 2000);
  y.Write(50);
  const RecordedDownload d3 = Keep(*a_, y.Snapshot(), 1500);
  Sync(*a_);
  const DownloadSummary s1 = *a_->FindDownload(std::to_string(d1.download));
  const DownloadSummary s2 = *a_->FindDownload(std::to_string(d2.download));
  const DownloadSummary s3 = *a_->FindDownload(std::to_string(d3.download));
  Plant(dir_ / "server.sqlite",
        "INSERT INTO tombstones(download_uuid, sha256, forgotten_utc) VALUES('" + s1.uuid + "', '" +
            std::string(64, '0') + "', 5), ('" + s2.uuid + "', '" + s3.sha256 + "', 5), ('" + s3.uuid + "', '" +
            s3.sha256 + "', 5);");
  EXPECT_EQ(PlanSync(*a_, *server_, SyncScope{}).Pulled().tombstones, 1u);
  const SyncResult result = Sync(*a_);
  EXPECT_EQ(Named(result.skipped),
            (std::set<std::pair<std::string, std::string>>{{"tombstone", s1.uuid}, {"tombstone", s2.uuid}}));
  EXPECT_EQ(result.pulled.tombstones, 1u);
  EXPECT_EQ(DownloadUuids(*a_), (std::set<std::string>{s1.uuid, s2.uuid}));
  EXPECT_EQ(Quarantined(*a_), (std::vector<std::string>{"tombstone " + std::min(s1.uuid, s2.uuid),
                                                        "tombstone " + std::max(s1.uuid, s2.uuid)}));
}

// The dry run's counts with tombstones on either side: a forget only the laptop has
// goes up, one only the server has comes down, one both have moves nowhere, and a
// download forgotten on either side moves in neither direction; the sync then moves
// exactly that.
TEST_F(SyncTest, TheDryRunCountsTombstonesOnEitherSide) {
  FakeRing x(200, 17), y(200, 18), z(200, 19);
  x.Write(100);
  const std::int64_t onlyHere = Keep(*a_, x.Snapshot(), 1000).download;
  x.Write(20);
  const std::int64_t onlyThere = Keep(*a_, x.Snapshot(), 2000).download;
  y.Write(60);
  const std::int64_t both = Keep(*a_, y.Snapshot(), 1500).download;
  z.Write(60);
  Keep(*a_, z.Snapshot(), 1700);
  Sync(*a_);
  Sync(*b_, true);
  const auto uuidOf = [&](Archive& archive, std::int64_t id) { return archive.FindDownload(std::to_string(id))->uuid; };
  const std::string hereUuid = uuidOf(*a_, onlyHere), thereUuid = uuidOf(*a_, onlyThere), bothUuid = uuidOf(*a_, both);
  a_->Forget(onlyHere);
  a_->Forget(both);
  b_->Forget(b_->FindDownload(thereUuid)->id);
  b_->Forget(b_->FindDownload(bothUuid)->id);
  Sync(*b_, true);  // the server now forgets `onlyThere` and `both`, and still holds `onlyHere`
  ASSERT_TRUE(DownloadUuids(*server_).contains(hereUuid));

  const SyncPlan plan = PlanSync(*a_, *server_, SyncScope{true});
  EXPECT_EQ(plan.Pushed(), (FactCounts{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(plan.Pulled(), (FactCounts{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(plan.push.tombstones.at(0).downloadUuid, hereUuid);
  EXPECT_EQ(plan.pull.tombstones.at(0).downloadUuid, thereUuid);
  const SyncResult done = Sync(*a_, true);
  EXPECT_EQ(done.pushed, plan.Pushed());
  EXPECT_EQ(done.pulled, plan.Pulled());
  EXPECT_TRUE(done.skipped.empty());
  EXPECT_EQ(DownloadUuids(*a_), DownloadUuids(*server_));
  EXPECT_EQ(DownloadUuids(*a_).size(), 1u);
  EXPECT_TRUE(NothingToMove(*a_, *server_, true));
}
// A person's confirmation of a held-aside download travels like the download: through
// the server and through a folder, every archive that holds it lets the download into
// the device's history, and all of them end with one history.
TEST_F(SyncTest, AConfirmationOfAHeldAsideDownloadTravelsAndArchivesEndAlike) {
  FakeRing x(200, 20);
  x.Write(100);
  const std::int64_t device = Keep(*a_, x.Snapshot(), 1000).device;
  x.Write(20);
  Keep(*a_, x.Snapshot(), 2000);
  Sync(*a_);
  Sync(*b_, true);
  const std::string deviceUuid = a_->Device(device).uuid;
  const auto idIn = [&](Archive& archive) { return IdOfDevice(archive, deviceUuid); };
  // The history as a person sees it: which downloads it is made of, in order, and its rows.
  const auto history = [&](Archive& archive) {
    const Archive::History h = archive.DeviceHistory(idIn(archive));
    std::vector<std::string> out;
    for (const DownloadSummary& d : h.downloads) out.push_back(d.uuid);
    out.push_back(std::to_string(h.merged.rows.size()) + " rows, " + std::to_string(h.merged.distinctRecords));
    return out;
  };
  const auto heldIn = [&](Archive& archive, const std::string& uuid) {
    for (const DownloadSummary& d : archive.Downloads(idIn(archive))) {
      if (d.uuid == uuid) return d;
    }
    ADD_FAILURE() << "not listed: " << uuid;
    return DownloadSummary{};
  };
  const std::vector<std::string> before = history(*b_);

  FakeRing otherVersion(200, 20, "ZEV2 v2.00");
  otherVersion.Write(130);
  DownloadFact fact;
  fact.uuid = NewRandomUuid();
  fact.image = EncodeLogFile(otherVersion.Snapshot());
  fact.sha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(fact.image.data()), fact.image.size());
  fact.takenUtc = 3000;
  fact.tally = TallyRecords(otherVersion.Snapshot());
  fact.assignment = AssignmentFact{fact.uuid, deviceUuid, 3000, false, {}};
  ASSERT_TRUE(server_->AddDownload(fact));
  Sync(*b_, true);
  ASSERT_TRUE(heldIn(*b_, fact.uuid).heldAside);
  EXPECT_EQ(history(*b_), before);

  b_->Confirm(heldIn(*b_, fact.uuid).id, idIn(*b_));
  const std::vector<std::string> confirmed = history(*b_);
  ASSERT_NE(confirmed, before);
  EXPECT_NE(std::find(confirmed.begin(), confirmed.end(), fact.uuid), confirmed.end());
  const SyncResult up = Sync(*b_, true);
  EXPECT_EQ(up.pushed.decisions, 1u);
  EXPECT_TRUE(heldIn(*server_, fact.uuid).confirmed);
  EXPECT_EQ(history(*server_), confirmed);

  // A, meeting the download for the first time, holds it aside by its own rule and
  // takes the person's decision with it.
  const SyncResult down = Sync(*a_);
  EXPECT_EQ(down.pulled.downloads, 1u);
  EXPECT_EQ(down.pulled.decisions, 1u);
  EXPECT_TRUE(heldIn(*a_, fact.uuid).confirmed);
  EXPECT_EQ(history(*a_), confirmed);
  EXPECT_TRUE(NothingToMove(*a_, *server_, true));
  EXPECT_EQ(a_->TakeInventory().confirmations, b_->TakeInventory().confirmations);

  // Through a folder, into an archive that never met any of it.
  const fs::path folder = dir_ / "wymiana";
  fs::create_directories(folder);
  ExportFacts(*b_, folder);
  auto c = OpenSqliteArchive(dir_ / "c.sqlite");
  const FolderExchange in = ImportFacts(*c, folder);
  EXPECT_EQ(in.moved.decisions, 1u);
  EXPECT_TRUE(heldIn(*c, fact.uuid).confirmed);
  EXPECT_EQ(history(*c), confirmed);
  EXPECT_EQ(c->TakeInventory().confirmations, b_->TakeInventory().confirmations);
}


// A download that arrives filed under a device its version text or its records
// contradict (filed there by another program's rule, not by a person): each archive it
// reaches keeps it listed under the device, flagged, out of the merged history, and the
// sync names it; the device's history is unchanged everywhere.
TEST_F(SyncTest, ADownloadFiledUnderADeviceItContradictsIsHeldAsideAndNamed) {
  FakeRing x(200, 20);
  x.Write(100);
  const std::int64_t device = Keep(*a_, x.Snapshot(), 1000).device;
  x.Write(20);
  Keep(*a_, x.Snapshot(), 2000);
  Sync(*a_);
  Sync(*b_, true);
  const std::string deviceUuid = a_->Device(device).uuid;
  const auto idIn = [&](Archive& archive) { return IdOfDevice(archive, deviceUuid); };
  const auto history = [&](Archive& archive) {
    const Archive::History h = archive.DeviceHistory(idIn(archive));
    return std::make_pair(h.downloads.size(), h.merged.rows.size());
  };
  const auto before = history(*b_);
  ASSERT_EQ(before.first, 2u);

  FakeRing otherVersion(200, 20, "ZEV2 v2.00");
  otherVersion.Write(130);
  LogImage changedRecord = x.Snapshot();
  changedRecord.memory[5].supply12V ^= 0x21;
  struct Case {
    const char* what;
    LogImage image;
  };
  std::int64_t taken = 3000;
  for (const Case& c : {Case{"another version text", otherVersion.Snapshot()},
                        Case{"a record the device holds, changed", changedRecord}}) {
    SCOPED_TRACE(c.what);
    DownloadFact fact;
    fact.uuid = NewRandomUuid();
    fact.image = EncodeLogFile(c.image);
    fact.sha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(fact.image.data()), fact.image.size());
    fact.takenUtc = ++taken;
    fact.tally = TallyRecords(c.image);
    fact.assignment = AssignmentFact{fact.uuid, deviceUuid, taken, false, {}};
    ASSERT_TRUE(server_->AddDownload(fact));
    const SyncResult result = Sync(*b_, true);
    EXPECT_EQ(Named(result.skipped), (std::set<std::pair<std::string, std::string>>{{"assignment", fact.uuid}}));
    EXPECT_EQ(result.pulled.downloads, 1u);
    for (Archive* archive : {b_.get(), server_.get()}) {
      const auto listed = archive->FindDownload(fact.uuid);
      ASSERT_TRUE(listed.has_value());
      EXPECT_TRUE(listed->flagged);
      EXPECT_EQ(history(*archive), before);
      bool named = false;
      for (const std::string& line : archive->Check()) {
        named = named || line.starts_with("quarantined assignment " + fact.uuid);
      }
      EXPECT_TRUE(named);
    }
    EXPECT_EQ(b_->Downloads(idIn(*b_)).size(), before.first + static_cast<std::size_t>(taken - 3000));
  }
  // What agrees with the device is filed as before; A, meeting the two for the first
  // time, holds them aside too, and names them once.
  x.Write(10);
  Keep(*a_, x.Snapshot(), 4000);
  EXPECT_EQ(Named(Sync(*a_).skipped).size(), 2u);
  EXPECT_TRUE(Sync(*a_).skipped.empty());
  EXPECT_TRUE(Sync(*b_, true).skipped.empty());
  EXPECT_EQ(history(*a_).first, 3u);
  EXPECT_EQ(history(*b_).first, 3u);
}

#ifndef _WIN32
// Eight laptops sync with one server at the same moment, each from a process of its own,
// every one holding a download they all share: each download ends up once, none lost.
TEST_F(SyncTest, EightLaptopsAtOnce) {
  constexpr int kLaptops = 8;
  FakeRing shared(200, 30);
  shared.Write(100);
  Keep(*a_, shared.Snapshot(), 500);
  const std::string sharedUuid = *DownloadUuids(*a_).begin();
  const DownloadFact common = a_->ReadDownload(sharedUuid, true);
  FactBatch device;
  device.devices.push_back(DeviceFact{common.assignment.deviceUuid, 1});
  std::set<std::string> expected{sharedUuid};
  for (int i = 0; i < kLaptops; ++i) {
    auto laptop = OpenSqliteArchive(dir_ / ("laptop" + std::to_string(i) + ".sqlite"));
    laptop->AddFacts(device);
    ASSERT_TRUE(laptop->AddDownload(common));
    FakeRing own(200, 40 + static_cast<std::uint32_t>(i));
    own.Write(80);
    Keep(*laptop, own.Snapshot(), 1000 + i);
    own.Write(20);
    Keep(*laptop, own.Snapshot(), 2000 + i);
    for (const std::string& uuid : DownloadUuids(*laptop)) expected.insert(uuid);
  }
  ASSERT_EQ(expected.size(), 1u + 2u * kLaptops);
  server_.reset();  // each process opens the server itself
  std::vector<pid_t> children;
  for (int i = 0; i < kLaptops; ++i) {
    const pid_t pid = zev::test_support::ForkTiedToTest();
    if (pid == 0) {
      int code = 0;
      try {
        auto laptop = OpenSqliteArchive(dir_ / ("laptop" + std::to_string(i) + ".sqlite"));
        auto server = OpenSqliteArchive(dir_ / "server.sqlite");
        SyncOptions options;
        options.attempts = 20;
        RunSync(*laptop, *server, options);
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  server_ = OpenSqliteArchive(dir_ / "server.sqlite");
  const Inventory inventory = server_->TakeInventory();
  EXPECT_EQ(inventory.downloads.size(), expected.size());
  EXPECT_EQ(DownloadUuids(*server_), expected);
  EXPECT_EQ(server_->Check(), std::vector<std::string>{"ok"});
  auto last = OpenSqliteArchive(dir_ / "laptop0.sqlite");
  Sync(*last, true);
  EXPECT_EQ(DownloadUuids(*last), expected);
}
#endif

// The sync cases shared with the PostgreSQL server: worlds of fresh files.
class SyncScenarioTest : public SyncTest {
 protected:
  test_support::SyncWorld World() {
    const fs::path folder = dir_ / ("world" + std::to_string(worlds_++));
    return {OpenSqliteArchive(folder / "server.sqlite"), OpenSqliteArchive(folder / "a.sqlite"),
            OpenSqliteArchive(folder / "b.sqlite")};
  }
  test_support::WorldMaker Maker() {
    return [this] { return World(); };
  }
  int worlds_ = 0;
};

TEST_F(SyncScenarioTest, ASyncStoppedAtAnyTransactionIsFinishedByTheNext) {
  test_support::BrokenAtEveryBoundary(Maker());
}

TEST_F(SyncScenarioTest, SyncsStoppedAtRandomAreFinishedByTheNext) {
  test_support::BrokenAtRandom(Maker(), 32, 2027);
}

TEST_F(SyncScenarioTest, TheSameFactsInOtherOrdersGiveTheSameDevicesAndHistories) {
  test_support::SameFactsInOtherOrders(Maker());
}

TEST_F(SyncScenarioTest, DownloadsArrivingInAnyOrderGiveTheSameDevicesAndHistories) {
  test_support::AnyOrderOfArrival(Maker(), 6);
}

TEST_F(SyncScenarioTest, JoinsAndSeparationsAreFactsThatTravel) { test_support::DecisionsTravel(Maker()); }

}  // namespace
}  // namespace zev::store
