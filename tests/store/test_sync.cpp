// Syncing laptops' archives through a team's archive (a SQLite file standing in for the
// server: the sync works over the Archive interface alone). Each case checks what the
// archives hold afterwards, by identity, not what the sync says it did.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "forwarding_archive.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/sync.h"
#include "sync_scenarios.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;
using test_support::ForwardingArchive;

std::set<std::string> DownloadUuids(Archive& archive) {
  std::set<std::string> out;
  for (const auto& d : archive.TakeInventory().downloads) out.insert(d.uuid);
  return out;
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
  static SyncResult Sync(Archive& laptop, Archive& server, bool all = false) {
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
  const auto onB = b_->FindDevice("Stacja 1");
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
    ForwardingArchive flaky(*server_);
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
  ForwardingArchive busy(*server_);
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
  static constexpr char kControls[] = "NUL\0w środku\x01\x1b[31m\t\r\n";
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
    EXPECT_EQ(b_->FindDevice(text), there.id);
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
    const pid_t pid = ::fork();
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
