// Laptops (SQLite archives in scratch folders) synced through the team's server on
// PostgreSQL, as the sync role: both ways, the same download from two laptops, labels
// changed on two laptops with clocks that disagree, a forget travelling, a sync cut off
// by the server and run again, and eight laptops syncing at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.h"
#include "files/log_file.h"
#include "log/record_tally.h"
#include "pg_fixture.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/sync.h"
#include "sync_scenarios.h"
#include "tests/child_process.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using pgtest::FreshArchive;
using pgtest::LaptopAddress;
using pgtest::Rows;
using test_support::FakeRing;

DownloadFacts Facts(std::int64_t taken, const LogImage& image) {
  DownloadFacts f;
  f.takenUtc = taken;
  f.port = "/dev/ttyUSB0";
  f.programVersion = "2.0.0";
  f.tally = TallyRecords(image);
  return f;
}

std::set<std::string> DownloadUuids(Archive& archive) {
  std::set<std::string> out;
  for (const auto& d : archive.TakeInventory().downloads) out.insert(d.uuid);
  return out;
}

class PgSync : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zev::test_support::ScratchFolder("zev-pg-sync");
    database_ = FreshArchive();
    server_ = OpenPostgresArchive(LaptopAddress(database_));
  }
  void TearDown() override {
    server_.reset();
    zev::test_support::RemoveScratchFolder(dir_);
  }
  std::unique_ptr<Archive> Laptop(const std::string& name) { return OpenSqliteArchive(dir_ / (name + ".sqlite")); }
  SyncResult Sync(Archive& laptop, bool all = false) {
    SyncOptions options;
    options.scope.all = all;
    return RunSync(laptop, *server_, options);
  }

  fs::path dir_;
  std::string database_;
  std::unique_ptr<Archive> server_;
};

TEST_F(PgSync, BothWaysBetweenTwoLaptopsAndAgainIsNothing) {
  auto a = Laptop("a"), b = Laptop("b");
  FakeRing x(300, 1), y(300, 2);
  x.Write(320);
  const RecordedDownload ax = a->Record(x.Snapshot(), Facts(1000, x.Snapshot()), {});
  x.Write(30);
  a->Record(x.Snapshot(), Facts(2000, x.Snapshot()), {});
  a->Label(ax.device, "Stacja X", "Poznań");
  y.Write(310);
  b->Record(y.Snapshot(), Facts(1500, y.Snapshot()), {});

  const SyncResult first = Sync(*a);
  EXPECT_EQ(first.pushed.downloads, 2u);
  EXPECT_EQ(first.pushed.labels, 1u);
  Sync(*b, true);
  Sync(*a, true);
  EXPECT_EQ(DownloadUuids(*a), DownloadUuids(*b));
  EXPECT_EQ(DownloadUuids(*a), DownloadUuids(*server_));
  EXPECT_EQ(DownloadUuids(*a).size(), 3u);
  // What came down is what went up, byte for byte, and merges the same.
  const auto onB = b->FindDevice("Stacja X").device;
  ASSERT_TRUE(onB.has_value());
  const auto historyA = a->DeviceHistory(ax.device), historyB = b->DeviceHistory(*onB);
  ASSERT_EQ(historyB.downloads.size(), 2u);
  EXPECT_EQ(historyB.merged.distinctRecords, historyA.merged.distinctRecords);
  EXPECT_EQ(EncodeLogFile(b->Image(historyB.downloads[1].id)), EncodeLogFile(x.Snapshot()));
  EXPECT_EQ(b->Device(*onB).site, "Poznań");
  // The server answers the same question the same way.
  const auto onServer = server_->FindDevice("Stacja X").device;
  ASSERT_TRUE(onServer.has_value());
  EXPECT_EQ(server_->DeviceHistory(*onServer).merged.distinctRecords, historyA.merged.distinctRecords);

  for (Archive* laptop : {a.get(), b.get()}) {
    const SyncResult again = Sync(*laptop, true);
    EXPECT_EQ(again.pushed.Total(), 0u);
    EXPECT_EQ(again.pulled.Total(), 0u);
  }
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM downloads"), std::vector<std::string>{"3"});
}

TEST_F(PgSync, TheSameDownloadFromTwoLaptopsIsOneAndTheSameImageIsStoredOnce) {
  auto a = Laptop("a"), b = Laptop("b");
  FakeRing x(300, 3);
  x.Write(320);
  const LogImage image = x.Snapshot();
  a->Record(image, Facts(1000, image), {});
  Sync(*a);
  Sync(*b, true);  // b now holds a's download, with its uuid
  const SyncResult back = Sync(*b);
  EXPECT_EQ(back.pushed.downloads, 0u);
  // Both laptops read the quiet device on their own: two downloads of one image. The
  // server keeps the image once; b learns that its new device is a's.
  auto c = Laptop("c");
  c->Record(image, Facts(3000, image), {});
  x.Write(5);
  c->Record(x.Snapshot(), Facts(4000, x.Snapshot()), {});
  Sync(*c);
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM images"), std::vector<std::string>{"2"});
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM downloads"), std::vector<std::string>{"3"});
  Sync(*a, true);
  Sync(*c, true);
  // Derived, not a fact: the server's classes, and no same-device row made for them.
  EXPECT_EQ(Rows(database_, "SELECT count(DISTINCT class) FROM device_classes"), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM same_devices"), std::vector<std::string>{"0"});
  const auto fleet = server_->FleetDevices({});
  ASSERT_EQ(fleet.size(), 1u) << "the two laptops' devices are one device";
  EXPECT_EQ(fleet[0].downloads, 3u);
  // And so in every view of the server: one device, its downloads all in one history.
  const auto devices = server_->Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].downloads, 3u);
  EXPECT_EQ(server_->DeviceHistory(devices[0].id).downloads.size(), 3u);
}

TEST_F(PgSync, TheLabelThatReachesTheServerLastCountsWhateverTheClocksSay) {
  auto a = Laptop("a"), b = Laptop("b");
  FakeRing x(200, 4);
  x.Write(220);
  const std::int64_t device = a->Record(x.Snapshot(), Facts(1000, x.Snapshot()), {}).device;
  Sync(*a);
  Sync(*b, true);
  const auto onB = b->FindDevice(std::to_string(b->Devices().at(0).id)).device;
  ASSERT_TRUE(onB.has_value());
  // b's clock runs behind: its label is "older", but it reaches the server after a's.
  a->Label(device, "Nazwa z A", "A");
  b->Label(*onB, "Nazwa z B", "B");
  Sync(*a);
  Sync(*b);
  Sync(*a);
  for (Archive* archive : {a.get(), b.get(), server_.get()}) {
    const auto devices = archive->Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Nazwa z B");
    EXPECT_EQ(devices[0].site, "B");
  }
  EXPECT_EQ(Rows(database_, "SELECT name FROM labels ORDER BY server_seq"),
            (std::vector<std::string>{"Nazwa z A", "Nazwa z B"}));
}

TEST_F(PgSync, AForgetTravelsAndIsNeverUndoneByAPull) {
  auto a = Laptop("a"), b = Laptop("b");
  FakeRing x(200, 5);
  x.Write(220);
  const RecordedDownload first = a->Record(x.Snapshot(), Facts(1000, x.Snapshot()), {});
  x.Write(20);
  a->Record(x.Snapshot(), Facts(2000, x.Snapshot()), {});
  Sync(*a);
  Sync(*b, true);
  ASSERT_EQ(DownloadUuids(*b).size(), 2u);
  const std::string gone = a->FindDownload(std::to_string(first.download))->uuid;
  a->Forget(first.download);
  Sync(*a);
  ASSERT_TRUE(DownloadUuids(*b).contains(gone));
  Sync(*b, true);
  EXPECT_FALSE(DownloadUuids(*b).contains(gone));
  EXPECT_FALSE(DownloadUuids(*server_).contains(gone));
  // b held the download when it synced: its push did not bring it back, and the
  // tombstone it pulled forgot it there too.
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM live_downloads"), std::vector<std::string>{"1"});
}

TEST_F(PgSync, ASyncTheServerCutsOffIsFinishedByTheNext) {
  auto a = Laptop("a");
  FakeRing x(400, 6);
  x.Write(410);
  for (int n = 0; n < 30; ++n) {
    // Each download moves the ring on: 30 images.
    a->Record(x.Snapshot(), Facts(1000 + n, x.Snapshot()), {});
    x.Write(3);
  }
  std::atomic<bool> running{true};
  bool failed = false;
  std::thread sync([&] {
    try {
      Sync(*a);
    } catch (const ArchiveError& e) {
      failed = e.kind() == ArchiveError::Kind::Connection;
    }
    running = false;
  });
  pgtest::Conn admin(pgtest::PgServer::Running()->Connect(database_));
  bool cut = false;
  while (running && !cut) {
    PGresult* r = PQexec(admin.get(), "SELECT count(*) FROM downloads");
    const int kept = std::atoi(PQgetvalue(r, 0, 0));
    PQclear(r);
    if (kept >= 10) {
      PGresult* t = PQexec(admin.get(),
                           "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = 'laptop' "
                           "AND datname = current_database() AND pid <> pg_backend_pid()");
      cut = std::atoi(PQgetvalue(t, 0, 0)) > 0;
      PQclear(t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sync.join();
  ASSERT_TRUE(cut) << "the sync ended before it could be cut";
  EXPECT_TRUE(failed) << "a sync cut off said nothing";
  const int before = std::stoi(Rows(database_, "SELECT count(*) FROM downloads").at(0));
  EXPECT_LT(before, 30);
  EXPECT_GE(before, 10);
  // Again, on a fresh connection: the rest arrives, nothing twice.
  server_ = OpenPostgresArchive(LaptopAddress(database_));
  const SyncResult rest = Sync(*a);
  EXPECT_EQ(rest.pushed.downloads, static_cast<std::size_t>(30 - before));
  EXPECT_EQ(Rows(database_, "SELECT count(*) || ' ' || count(DISTINCT uuid) FROM downloads"),
            std::vector<std::string>{"30 30"});
  EXPECT_EQ(DownloadUuids(*a), DownloadUuids(*server_));
  EXPECT_EQ(server_->Check(), std::vector<std::string>{"ok"});
}

// A server row that is not what it claims (an image whose bytes are not its SHA-256,
// inserted by the owner) and a laptop's label that is no text: the sync skips each,
// names it, keeps it aside where it was refused (the server's quarantine written by the
// sync role), and moves everything else both ways.
TEST_F(PgSync, OneBadFactIsSkippedNamedAndTheRestMoves) {
  auto a = Laptop("a"), b = Laptop("b");
  FakeRing x(300, 40), y(300, 41);
  x.Write(200);
  const RecordedDownload ax = a->Record(x.Snapshot(), Facts(1000, x.Snapshot()), {});
  Sync(*a);
  const std::string good = a->FindDownload(std::to_string(ax.download))->uuid;
  const std::string bad = pgtest::Uuid(901), lie(64, 'a');
  ASSERT_TRUE(pgtest::PgServer::Running()->Exec(
      database_,
      "INSERT INTO images(sha256, bytes) SELECT '" + lie + "', bytes FROM images LIMIT 1; "
      "INSERT INTO downloads(uuid, sha256, taken_utc, utc_offset_min, port, program_version, source_file, ending, "
      "tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, record_count, first_page, "
      "newest_index) SELECT '" + bad + "', '" + lie + "', taken_utc + 10, utc_offset_min, port, program_version, "
      "source_file, ending, tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, "
      "record_count, first_page, newest_index FROM downloads WHERE uuid = '" + good + "'; "
      "INSERT INTO assignments(download, device, assigned_utc, flagged) SELECT n.id, a.device, 1, false "
      "FROM downloads n, assignments a JOIN downloads o ON o.id = a.download "
      "WHERE n.uuid = '" + bad + "' AND o.uuid = '" + good + "';"));
  y.Write(150);
  const RecordedDownload by = b->Record(y.Snapshot(), Facts(1500, y.Snapshot()), {});
  b->Label(by.device, "Stacja Y", "Kalisz");
  b->Label(by.device, "Stacja Z", "Kalisz");
  // A label an older program let through, as the laptop's archive holds it.
  const std::string badLabel = b->TakeInventory().labels.at(0).uuid;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "b.sqlite").string().c_str(), &db), SQLITE_OK);
    const std::string sql = "UPDATE labels SET name = CAST(x'5374ff' AS TEXT) WHERE uuid = '" + badLabel + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const SyncResult result = Sync(*b, true);
  std::set<std::pair<std::string, std::string>> named;
  for (const SkippedFact& f : result.skipped) named.insert({f.kind, f.uuid});
  EXPECT_EQ(named, (std::set<std::pair<std::string, std::string>>{{"download", bad}, {"label", badLabel}}));
  EXPECT_EQ(result.pushed.downloads, 1u);
  EXPECT_EQ(result.pushed.labels, 1u);
  EXPECT_EQ(result.pulled.downloads, 1u);
  EXPECT_EQ(DownloadUuids(*b), (std::set<std::string>{good, b->FindDownload(std::to_string(by.download))->uuid}));
  EXPECT_EQ(Rows(database_, "SELECT kind || ' ' || uuid || ' ' || source FROM quarantine"),
            std::vector<std::string>{"label " + badLabel + " laptop"});
  ASSERT_EQ(b->Quarantined().size(), 1u);
  EXPECT_EQ(b->Quarantined()[0].uuid, bad);
  // The server's check names both: its own image that lies and the label kept aside.
  const std::vector<std::string> check = server_->Check();
  EXPECT_EQ(check.size(), 2u);
  EXPECT_EQ(check[0], "image " + lie + ": bytes do not match their SHA-256");
  EXPECT_EQ(check[1].rfind("quarantined label " + badLabel + " from laptop: ", 0), 0u) << check[1];
}

// A server row filing another device's image (another version text) under a device,
// inserted by the owner: a laptop pulling it keeps it listed under the device, flagged,
// out of the merged history, names it, and its history of the device is unchanged.
TEST_F(PgSync, AServerRowFilingAnotherDevicesImageUnderADeviceIsHeldAside) {
  auto a = Laptop("a"), b = Laptop("b");
  FakeRing x(300, 42);
  x.Write(200);
  const RecordedDownload ax = a->Record(x.Snapshot(), Facts(1000, x.Snapshot()), {});
  Sync(*a);
  const std::string good = a->FindDownload(std::to_string(ax.download))->uuid;
  FakeRing stranger(300, 42, "ZEV2 v9.99");
  stranger.Write(250);
  const std::string bytes = EncodeLogFile(stranger.Snapshot());
  const std::string sha = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::string hex;
  for (const char c : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  const std::string misfiled = pgtest::Uuid(902);
  ASSERT_TRUE(pgtest::PgServer::Running()->Exec(
      database_,
      "INSERT INTO images(sha256, bytes) VALUES('" + sha + "', '\\x" + hex + "'::bytea); "
      "INSERT INTO downloads(uuid, sha256, taken_utc, utc_offset_min, port, program_version, source_file, ending, "
      "tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, record_count, first_page, "
      "newest_index) SELECT '" + misfiled + "', '" + sha + "', taken_utc + 10, utc_offset_min, port, program_version, "
      "source_file, ending, tally_present, tally_expected, tally_beyond_memory, tally_missing, version_bytes, "
      "record_count, first_page, newest_index FROM downloads WHERE uuid = '" + good + "'; "
      "INSERT INTO assignments(download, device, assigned_utc, flagged) SELECT n.id, a.device, 1, false "
      "FROM downloads n, assignments a JOIN downloads o ON o.id = a.download "
      "WHERE n.uuid = '" + misfiled + "' AND o.uuid = '" + good + "';"));
  const SyncResult result = Sync(*b, true);
  ASSERT_EQ(result.skipped.size(), 1u);
  EXPECT_EQ(result.skipped[0].kind, "assignment");
  EXPECT_EQ(result.skipped[0].uuid, misfiled);
  EXPECT_EQ(result.pulled.downloads, 2u);
  const auto listed = b->FindDownload(misfiled);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->flagged);
  const Archive::History here = a->DeviceHistory(ax.device), there = b->DeviceHistory(listed->device);
  EXPECT_EQ(there.downloads.size(), 1u);
  EXPECT_EQ(there.merged.distinctRecords, here.merged.distinctRecords);
  EXPECT_EQ(there.merged.rows.size(), here.merged.rows.size());
  EXPECT_EQ(b->Downloads(listed->device).size(), 2u);
  EXPECT_EQ(b->Device(listed->device).versionBytes, a->Device(ax.device).versionBytes);
}

// The same pushed up: the server holds it aside as well (its merged history and its
// fleet index, written by the owner's trigger, leave it out), and the sync names it.
TEST_F(PgSync, TheServerHoldsAsideADownloadFiledUnderADeviceItContradicts) {
  auto a = Laptop("a");
  FakeRing x(300, 43);
  x.Write(200);
  const RecordedDownload ax = a->Record(x.Snapshot(), Facts(1000, x.Snapshot()), {});
  Sync(*a);
  const std::string deviceUuid = a->Device(ax.device).uuid;
  const auto indexed = [&] {
    return Rows(database_, "SELECT count(*) FROM fleet_records r JOIN devices v ON v.id = r.device WHERE v.uuid = '" +
                               deviceUuid + "'");
  };
  const std::vector<std::string> before = indexed();
  FakeRing stranger(300, 43, "ZEV2 v9.99");
  stranger.Write(250);
  DownloadFact fact;
  fact.uuid = NewRandomUuid();
  fact.image = EncodeLogFile(stranger.Snapshot());
  fact.sha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(fact.image.data()), fact.image.size());
  fact.takenUtc = 2000;
  fact.tally = TallyRecords(stranger.Snapshot());
  fact.assignment = AssignmentFact{fact.uuid, deviceUuid, 2000, false, {}};
  ASSERT_TRUE(a->AddDownload(fact));  // held aside here already
  const SyncResult result = Sync(*a);
  ASSERT_EQ(result.skipped.size(), 1u);
  EXPECT_EQ(result.skipped[0].kind, "assignment");
  EXPECT_EQ(result.pushed.downloads, 1u);
  EXPECT_EQ(Rows(database_, "SELECT kind || ' ' || uuid || ' ' || source FROM quarantine"),
            std::vector<std::string>{"assignment " + fact.uuid + " laptop"});
  EXPECT_EQ(Rows(database_, "SELECT a.flagged FROM assignments a JOIN downloads d ON d.id = a.download WHERE d.uuid = '" +
                                fact.uuid + "'"),
            std::vector<std::string>{"t"});
  EXPECT_EQ(indexed(), before);
  const auto onServer = server_->FindDownload(fact.uuid);
  ASSERT_TRUE(onServer.has_value());
  const Archive::History history = server_->DeviceHistory(onServer->device);
  EXPECT_EQ(history.downloads.size(), 1u);
  EXPECT_EQ(history.merged.distinctRecords, a->DeviceHistory(ax.device).merged.distinctRecords);
  EXPECT_EQ(server_->Downloads(onServer->device).size(), 2u);
}

TEST_F(PgSync, EightLaptopsSyncingAtOnce) {
  constexpr int kLaptops = 8;
  FakeRing shared(300, 7);
  shared.Write(330);
  const LogImage common = shared.Snapshot();
  // Each laptop has a device of its own and the shared one read by itself.
  for (int i = 0; i < kLaptops; ++i) {
    auto laptop = Laptop("l" + std::to_string(i));
    FakeRing own(300, 20 + static_cast<std::uint32_t>(i));
    own.Write(305);
    laptop->Record(own.Snapshot(), Facts(1000 + i, own.Snapshot()), {});
    laptop->Record(common, Facts(2000 + i, common), {});
  }
  std::vector<pid_t> children;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  for (int i = 0; i < kLaptops; ++i) {
    const pid_t child = zev::test_support::ForkTiedToTest();
    if (child == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      int code = 0;
      try {
        auto laptop = Laptop("l" + std::to_string(i));
        auto server = OpenPostgresArchive(LaptopAddress(database_));
        SyncOptions options;
        options.scope.all = true;
        RunSync(*laptop, *server, options);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "laptop %d: %s\n", i, e.what());
        code = 1;
      }
      _exit(code);
    }
    children.push_back(child);
  }
  close(gate[0]);
  close(gate[1]);
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Rows(database_, "SELECT count(*) || ' ' || count(DISTINCT uuid) FROM downloads"),
            std::vector<std::string>{std::to_string(2 * kLaptops) + " " + std::to_string(2 * kLaptops)});
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM images"), std::vector<std::string>{std::to_string(kLaptops + 1)});
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM devices"), std::vector<std::string>{std::to_string(2 * kLaptops)});
  // Every laptop ends up with all of it once it syncs again.
  auto last = Laptop("l0");
  Sync(*last, true);
  EXPECT_EQ(DownloadUuids(*last), DownloadUuids(*server_));
}

// The sync cases shared with the SQLite "server", here against a fresh database for
// each world, the laptops reaching it as the sync role.
class PgSyncScenario : public PgSync {
 protected:
  test_support::WorldMaker Maker() {
    return [this] {
      const fs::path folder = dir_ / ("world" + std::to_string(worlds_++));
      return test_support::SyncWorld{OpenPostgresArchive(LaptopAddress(FreshArchive())),
                                     OpenSqliteArchive(folder / "a.sqlite"), OpenSqliteArchive(folder / "b.sqlite")};
    };
  }
  int worlds_ = 0;
};

TEST_F(PgSyncScenario, ASyncStoppedAtAnyTransactionIsFinishedByTheNext) {
  test_support::BrokenAtEveryBoundary(Maker());
}

TEST_F(PgSyncScenario, SyncsStoppedAtRandomAreFinishedByTheNext) {
  test_support::BrokenAtRandom(Maker(), 30, 4100);
}

TEST_F(PgSyncScenario, TheSameFactsInOtherOrdersGiveTheSameDevicesAndHistories) {
  test_support::SameFactsInOtherOrders(Maker());
}

TEST_F(PgSyncScenario, DownloadsArrivingInAnyOrderGiveTheSameDevicesAndHistories) {
  test_support::AnyOrderOfArrival(Maker(), 6);
}

TEST_F(PgSyncScenario, JoinsAndSeparationsAreFactsThatTravel) { test_support::DecisionsTravel(Maker()); }

}  // namespace
}  // namespace zev::store
