// The server under the loads a team puts on it: eight laptops (processes of their own)
// adding the same and their own facts at once, eight recording one image at once, and a
// connection the server ends half-way through a push, pushed again afterwards.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files/log_file.h"
#include "log/record_tally.h"
#include "pg_fixture.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "tests/child_process.h"

namespace zev::store {
namespace {

using pgtest::FreshArchive;
using pgtest::LaptopAddress;
using pgtest::Rows;
using pgtest::Uuid;
using test_support::FakeRing;

// Download n of device d: a ring of its own moved on n*7 records since the first.
DownloadFact Download(int device, int n) {
  FakeRing ring(500, static_cast<std::uint32_t>(device));
  ring.Write(520 + static_cast<std::uint32_t>(n) * 7);
  DownloadFact f;
  f.image = EncodeLogFile(ring.Snapshot());
  f.sha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(f.image.data()), f.image.size());
  f.uuid = Uuid(device * 1000 + n);
  f.takenUtc = 1'800'000'000 + n;
  f.tally = TallyRecords(ring.Snapshot());
  f.assignment = AssignmentFact{f.uuid, Uuid(device), f.takenUtc, false, ""};
  return f;
}

// Runs `body` in `n` processes at once (released together); true when each exited 0.
bool InProcesses(int n, const std::function<int(int)>& body) {
  int gate[2];
  if (pipe(gate) != 0) return false;
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t child = zev::test_support::ForkTiedToTest();
    if (child == 0) {
      close(gate[1]);
      char c;
      // Every child waits here until the parent closes the gate: they start together.
      while (read(gate[0], &c, 1) > 0) {
      }
      int code = 1;
      try {
        code = body(i);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "laptop %d: %s\n", i, e.what());
      }
      _exit(code);
    }
    children.push_back(child);
  }
  close(gate[0]);
  close(gate[1]);
  bool ok = true;
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

TEST(PgConcurrency, EightLaptopsPushingAtOnceLoseNothingAndDoubleNothing) {
  const std::string database = FreshArchive();
  constexpr int kLaptops = 8;
  // Every laptop knows the shared devices 1 and 2 and their downloads, and has one
  // device of its own (10 + i); labels of each are made on every laptop.
  const bool ok = InProcesses(kLaptops, [&](int laptop) {
    auto archive = OpenPostgresArchive(LaptopAddress(database));
    FactBatch devices;
    devices.devices = {{Uuid(1), 1}, {Uuid(2), 1}, {Uuid(10 + laptop), 1}};
    archive->AddFacts(devices);
    int added = 0;
    for (int n = 0; n < 6; ++n) {
      // Each laptop walks the shared downloads from its own starting point, so that
      // the same download is in flight from several at once.
      const int k = (n + laptop) % 6;
      added += archive->AddDownload(Download(1 + k % 2, k)) ? 1 : 0;
    }
    for (int n = 0; n < 3; ++n) added += archive->AddDownload(Download(10 + laptop, n)) ? 1 : 0;
    archive->SequenceLabels({LabelFact{Uuid(5000 + laptop), Uuid(1), "Wspólne " + std::to_string(laptop), "", 1,
                                       std::nullopt}});
    return added >= 3 ? 0 : 2;
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(Rows(database, "SELECT count(*) FROM downloads"), std::vector<std::string>{std::to_string(6 + 3 * kLaptops)});
  EXPECT_EQ(Rows(database, "SELECT count(DISTINCT uuid) FROM downloads"),
            std::vector<std::string>{std::to_string(6 + 3 * kLaptops)});
  EXPECT_EQ(Rows(database, "SELECT count(*) FROM images"), std::vector<std::string>{std::to_string(6 + 3 * kLaptops)});
  EXPECT_EQ(Rows(database, "SELECT count(*) FROM devices"), std::vector<std::string>{std::to_string(2 + kLaptops)});
  EXPECT_EQ(Rows(database, "SELECT count(*) FROM labels"), std::vector<std::string>{std::to_string(kLaptops)});
  // Every device has its whole record index (written by the server as each download
  // arrived): a laptop's own device, downloads 0..2, holds records 20 .. 533.
  EXPECT_EQ(Rows(database, "SELECT DISTINCT count(*) FROM fleet_records r JOIN devices v ON v.id = r.device "
                           "WHERE v.uuid LIKE '%00000000001_' GROUP BY r.device"),
            std::vector<std::string>{"514"});
  auto archive = OpenPostgresArchive(LaptopAddress(database));
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
}

// Eight laptops record one image at once: one device and one image either way; eight
// visits are eight downloads, eight imports of the same file one.
TEST(PgConcurrency, EightRecordingsOfOneImageAreOneDeviceAndOneImage) {
  for (const bool imported : {false, true}) {
    SCOPED_TRACE(imported ? "imports" : "visits");
    const std::string database = FreshArchive();
    FakeRing ring(300, 4);
    ring.Write(310);
    const LogImage image = ring.Snapshot();
    const bool ok = InProcesses(8, [&](int) {
      auto archive = OpenPostgresArchive(LaptopAddress(database));
      DownloadFacts facts;
      facts.takenUtc = 1'800'000'000;
      facts.tally = TallyRecords(image);
      if (imported) {
        facts.ending = DownloadEnding::Imported;
        facts.sourceFile = "stick.zev";
      }
      archive->Record(image, facts, {});
      return 0;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(Rows(database, "SELECT count(*) FROM downloads"), std::vector<std::string>{imported ? "1" : "8"});
    EXPECT_EQ(Rows(database, "SELECT count(*) FROM devices"), std::vector<std::string>{"1"});
    EXPECT_EQ(Rows(database, "SELECT count(*) FROM images"), std::vector<std::string>{"1"});
  }
}

TEST(PgConcurrency, AConnectionEndedMidPushLosesNothingWhenPushedAgain) {
  const std::string database = FreshArchive();
  constexpr int kDownloads = 30;
  std::vector<DownloadFact> downloads;
  for (int n = 0; n < kDownloads; ++n) downloads.push_back(Download(3, n));
  FactBatch device;
  device.devices = {{Uuid(3), 1}};

  std::atomic<int> cuts{0};
  std::atomic<bool> pushing{true};
  std::thread push([&] {
    auto archive = OpenPostgresArchive(LaptopAddress(database));
    archive->AddFacts(device);
    for (const DownloadFact& d : downloads) {
      try {
        archive->AddDownload(d);
      } catch (const ArchiveError& e) {
        // The broken transaction is lost; the next call connects again.
        if (e.kind() == ArchiveError::Kind::Connection) ++cuts;
      }
    }
    pushing = false;
  });
  // Once 10 downloads are in, the server ends the laptop's session, twice.
  pgtest::Conn admin(pgtest::PgServer::Running()->Connect(database));
  int terminated = 0;
  for (int kept = 0; pushing && terminated < 2;) {
    PGresult* r = PQexec(admin.get(), "SELECT count(*) FROM downloads");
    kept = std::atoi(PQgetvalue(r, 0, 0));
    PQclear(r);
    if (kept >= 10 * (terminated + 1)) {
      PGresult* t = PQexec(admin.get(),
                           "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = 'laptop' "
                           "AND datname = current_database()");
      terminated += std::atoi(PQgetvalue(t, 0, 0)) > 0 ? 1 : 0;
      PQclear(t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  push.join();
  ASSERT_EQ(terminated, 2) << "the push ended before the server could cut it";
  EXPECT_GE(cuts.load(), 1);
  const auto before = Rows(database, "SELECT count(*) FROM downloads");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_LT(std::stoi(before[0]), kDownloads);  // something really was lost on the way

  // Pushed again: what arrived is not doubled, what was lost arrives.
  auto archive = OpenPostgresArchive(LaptopAddress(database));
  int added = 0;
  for (const DownloadFact& d : downloads) added += archive->AddDownload(d) ? 1 : 0;
  EXPECT_EQ(added, kDownloads - std::stoi(before[0]));
  EXPECT_EQ(Rows(database, "SELECT count(*), count(DISTINCT uuid) FROM downloads")[0], std::to_string(kDownloads));
  // The ring's records 20 .. 722, each once in the device's index.
  EXPECT_EQ(Rows(database, "SELECT count(*) FROM fleet_records"), std::vector<std::string>{"703"});
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace zev::store
