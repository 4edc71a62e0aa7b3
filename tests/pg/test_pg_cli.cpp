// zevlog against the server: the history commands with --archive naming a server, the
// set-up as the owner, and what a technician sees when the address holds a password,
// the password is wrong, the server is down or holds no archive yet.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/log_file.h"
#include "pg_fixture.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/sync.h"
#include "sync_scenarios.h"
#include "tests/child_process.h"

namespace zev::pgtest {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int code = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// zevlog with `args`, PGPASSFILE = `passfile`, in English.
Ran Zevlog(const std::vector<std::string>& args, const fs::path& passfile) {
  const fs::path dir = PgServer::Running()->folder();
  const fs::path out = dir / "cli.out", err = dir / "cli.err";
  const pid_t child = zev::test_support::ForkTiedToTest();
  if (child == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    setenv("PGPASSFILE", passfile.c_str(), 1);
    unsetenv("PGSERVICEFILE");
    unsetenv("PGHOST");
    unsetenv("PGSSLMODE");
    std::vector<std::string> all = {ZEVLOG_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return Ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

class PgCli : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = FreshArchive();
    PgServer& server = *PgServer::Running();
    address_ = "host=" + server.folder().string() + " dbname=" + database_ + " user=" + PgServer::kLaptop;
    zev_ = server.folder() / (database_ + ".zev");
    store::test_support::FakeRing ring(200, 5);
    ring.Write(230);
    std::ofstream(zev_, std::ios::binary) << EncodeLogFile(ring.Snapshot());
  }
  void TearDown() override { fs::remove(zev_); }
  Ran Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--lang", "en"});
    return Zevlog(args, PgServer::Running()->passfile());
  }

  std::string database_, address_;
  fs::path zev_;
};

TEST_F(PgCli, HistoryCommandsWorkOnTheServer) {
  Ran r = Run({"history", "import", zev_.string(), "--archive", address_});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string hostile = "Stacja 'A'; \\ \x1b[31m";
  r = Run({"history", "label", "1", "--name", hostile, "--site", "Poznań; --", "--archive", address_});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"history", "list", "--tsv", "--archive", address_});
  ASSERT_EQ(r.code, 0) << r.err;
  // Shown through the same escaping as a device's own text: no raw escape reaches a terminal.
  EXPECT_NE(r.out.find("Stacja 'A'; \\ \\x1b[31m"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("Poznań; --"), std::string::npos);
  r = Run({"history", "show", hostile, "--tsv", "--archive", address_});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 200);
  // The summary of a device's history reads the server as history show does, and says
  // what the same history in a file says.
  const fs::path local = PgServer::Running()->folder() / (database_ + ".sqlite");
  ASSERT_EQ(Run({"history", "import", zev_.string(), "--archive", local.string()}).code, 0);
  const Ran here = Run({"summary", "--device", "1", "--tsv", "--archive", local.string()});
  ASSERT_EQ(here.code, 0) << here.err;
  r = Run({"summary", "--device", hostile, "--tsv", "--archive", address_});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, here.out);
  EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(local.string() + suffix);
  r = Run({"history", "get", "1", "-o", (zev_.string() + ".back"), "--archive", address_});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Slurp(zev_.string() + ".back"), Slurp(zev_));
  fs::remove(zev_.string() + ".back");
  r = Run({"history", "check", "--archive", address_});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST_F(PgCli, RefusalsSayWhatToDo) {
  PgServer& server = *PgServer::Running();
  const fs::path wrong = server.folder() / "wrong-pgpass";
  std::ofstream(wrong) << "*:*:*:" << PgServer::kLaptop << ":not-the-password\n";
  fs::permissions(wrong, fs::perms::owner_read | fs::perms::owner_write);
  const std::string secret = "hunter2secret";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    fs::path passfile;
    int code;
    std::vector<std::string> said;
  };
  const std::string socket = server.folder().string();
  const std::vector<Case> cases = {
      {"a password in a URL",
       {"history", "list", "--archive", "postgresql://laptop:" + secret + "@/" + database_ + "?host=" + socket},
       server.passfile(), 1, {"~/.pgpass", "PGPASSFILE", "~/.pg_service.conf", "PGSERVICEFILE"}},
      {"a password in a connection string",
       {"history", "list", "--archive", address_ + " password=" + secret}, server.passfile(), 1, {"~/.pgpass"}},
      {"a wrong password", {"history", "list", "--archive", address_}, wrong, 3, {"refused the login", "~/.pgpass"}},
      {"a server that is down",
       {"history", "list", "--archive", "host=" + (server.folder() / "nowhere").string() + " dbname=x"},
       server.passfile(), 3, {"Cannot connect to the archive server"}},
      {"a database without the archive",
       {"history", "list", "--archive", "host=" + socket + " dbname=postgres user=laptop"}, server.passfile(), 2,
       {"init-server"}},
      {"init-server by a login that does not own the database",
       {"history", "init-server", "--archive", "host=" + socket + " dbname=postgres user=laptop"}, server.passfile(),
       2, {"does not allow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--lang", "en"});
    const Ran r = Zevlog(args, c.passfile);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << "the password was repeated: " << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos);
  }
}

// Eight laptops (zevlog processes of their own) syncing with the server at once, each
// with a device of its own and one device they all read; then the fleet questions on
// the server through zevlog.
TEST_F(PgCli, EightZevlogSyncsAtOnceThenTheFleetOnTheServer) {
  PgServer& server = *PgServer::Running();
  constexpr int kLaptops = 8;
  store::test_support::FakeRing shared(300, 40);
  shared.Write(330);
  shared.Slot(12).status = 68;  // one AWARIA on the shared device
  const fs::path sharedFile = server.folder() / (database_ + "-shared.zev");
  std::ofstream(sharedFile, std::ios::binary) << EncodeLogFile(shared.Snapshot());
  std::vector<fs::path> laptops;
  for (int i = 0; i < kLaptops; ++i) {
    laptops.push_back(server.folder() / (database_ + "-laptop" + std::to_string(i) + ".sqlite"));
    store::test_support::FakeRing own(300, 50 + static_cast<std::uint32_t>(i));
    own.Write(310);
    const fs::path ownFile = server.folder() / (database_ + "-own" + std::to_string(i) + ".zev");
    std::ofstream(ownFile, std::ios::binary) << EncodeLogFile(own.Snapshot());
    ASSERT_EQ(Run({"history", "import", ownFile.string(), sharedFile.string(), "--archive", laptops.back().string()}).code, 0);
    fs::remove(ownFile);
  }
  // All started before any is waited for.
  std::vector<pid_t> children;
  for (int i = 0; i < kLaptops; ++i) {
    const pid_t child = zev::test_support::ForkTiedToTest();
    if (child == 0) {
      setenv("PGPASSFILE", server.passfile().c_str(), 1);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      std::vector<std::string> all = {ZEVLOG_PATH, "history", "sync", "--to", address_, "--all",
                                      "--archive", laptops[static_cast<std::size_t>(i)].string(), "--lang", "en"};
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(Rows(database_, "SELECT count(*) || ' ' || count(DISTINCT uuid) FROM downloads"),
            std::vector<std::string>{"16 16"});
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM images"), std::vector<std::string>{"9"});
  // Synced again, each laptop has everything and nothing moves twice.
  const Ran again = Run({"history", "sync", "--to", address_, "--all", "--archive", laptops[0].string()});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(Rows(database_, "SELECT count(*) FROM downloads"), std::vector<std::string>{"16"});

  // The fleet on the server: the shared device, met first by eight laptops, is one
  // device once the laptops have found that out; its AWARIA counts once.
  const Ran events = Run({"fleet", "events", "--kind", "68", "--tsv", "--archive", address_});
  ASSERT_EQ(events.code, 0) << events.err;
  EXPECT_EQ(std::count(events.out.begin(), events.out.end(), '\n'), 2) << events.out;  // header + the one record
  const Ran stale = Run({"fleet", "stale", "--days", "90", "--tsv", "--archive", address_});
  EXPECT_EQ(stale.code, 0) << stale.err;
  for (const fs::path& p : laptops) fs::remove(p);
  fs::remove(sharedFile);

  // A server that is down, and a wrong password, for a sync and a fleet question alike.
  const fs::path wrong = server.folder() / "wrong-pgpass-2";
  std::ofstream(wrong) << "*:*:*:" << PgServer::kLaptop << ":not-the-password\n";
  fs::permissions(wrong, fs::perms::owner_read | fs::perms::owner_write);
  const std::string down = "host=" + (server.folder() / "nowhere").string() + " dbname=x";
  const fs::path scratch = server.folder() / (database_ + "-scratch.sqlite");
  ASSERT_EQ(Run({"history", "import", zev_.string(), "--archive", scratch.string()}).code, 0);
  for (const auto& [args, passfile] : std::vector<std::pair<std::vector<std::string>, fs::path>>{
           {{"history", "sync", "--to", down, "--archive", scratch.string()}, server.passfile()},
           {{"history", "sync", "--to", address_, "--archive", scratch.string()}, wrong},
           {{"fleet", "devices", "--archive", down}, server.passfile()},
           {{"fleet", "devices", "--archive", address_}, wrong}}) {
    std::vector<std::string> withLang = args;
    withLang.insert(withLang.end(), {"--lang", "en"});
    const Ran r = Zevlog(withLang, passfile);
    EXPECT_EQ(r.code, 3) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_TRUE(r.err.find("Cannot connect") != std::string::npos || r.err.find("refused the login") != std::string::npos)
        << r.err;
  }
  fs::remove(scratch);
}

// A zevlog sync killed outright (SIGKILL: no unwinding, the server rolls back what was
// open) at a random moment, then synced again: both laptops and the server hold one
// device with every download. The seed of the moments is printed.
TEST_F(PgCli, AZevlogSyncKilledAnywhereIsFinishedByTheNext) {
  PgServer& server = *PgServer::Running();
  const std::uint32_t seed = static_cast<std::uint32_t>(std::random_device{}());
  std::printf("killed sync: seed %u\n", seed);
  std::mt19937 random(seed);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    const std::string database = FreshArchive();
    const std::string address =
        "host=" + server.folder().string() + " dbname=" + database + " user=" + PgServer::kLaptop;
    const fs::path a = server.folder() / (database + "-a.sqlite"), b = server.folder() / (database + "-b.sqlite");
    {
      store::test_support::SyncWorld w{store::OpenPostgresArchive(LaptopAddress(database)), store::OpenSqliteArchive(a),
                                       store::OpenSqliteArchive(b)};
      store::test_support::MeetOneDeviceOnBothLaptops(w);
      store::RunSync(*w.a, *w.server, {});
    }
    const int delayMs = std::uniform_int_distribution<int>(20, 250)(random);
    const pid_t child = fork();
    if (child == 0) {
      setenv("PGPASSFILE", server.passfile().c_str(), 1);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<std::string> all = {ZEVLOG_PATH, "history", "sync", "--to", address, "--archive", b.string()};
      std::vector<char*> argv;
      for (auto& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("  killed after %d ms (%s)\n", delayMs, WIFSIGNALED(status) ? "during the sync" : "after it ended");
    store::test_support::SyncWorld w{store::OpenPostgresArchive(LaptopAddress(database)), store::OpenSqliteArchive(a),
                                     store::OpenSqliteArchive(b)};
    store::test_support::SyncRound(w);
    store::test_support::ExpectOneDeviceEverywhere(w, 4, "killed after " + std::to_string(delayMs) + " ms");
    w = {};
    for (const fs::path& p : {a, b}) fs::remove(p);
  }
}

// The administrator's set-up script: a new database, the archive in it, a technician's
// login in zev_sync; the technician then works with that and nothing more.
TEST(PgSetupScript, MakesTheArchiveAndALoginThatCanOnlyReadAndAdd) {
  PgServer& server = *PgServer::Running();
  const fs::path log = server.folder() / "setup-script.log";
  const pid_t child = zev::test_support::ForkTiedToTest();
  if (child == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("PGHOST", server.folder().c_str(), 1);
    setenv("PGUSER", PgServer::kOwner, 1);
    setenv("PGPASSFILE", server.passfile().c_str(), 1);
    setenv("ZEVLOG", ZEVLOG_PATH, 1);
    execl("/bin/bash", "bash", ZEV_SOURCE_DIR "/scripts/pg-setup-archive.sh", "zev_setup_script", "tech_one",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(log);
  ASSERT_TRUE(server.Exec("zev_setup_script", "ALTER ROLE tech_one PASSWORD 'tech-secret'"));
  const fs::path passfile = server.folder() / "tech-pgpass";
  std::ofstream(passfile) << "*:*:*:tech_one:tech-secret\n";
  fs::permissions(passfile, fs::perms::owner_read | fs::perms::owner_write);
  const std::string address = "host=" + server.folder().string() + " dbname=zev_setup_script user=tech_one passfile=" +
                              passfile.string();
  auto archive = store::OpenPostgresArchive(address);
  store::test_support::FakeRing ring(100, 60);
  ring.Write(120);
  const store::RecordedDownload rec = archive->Record(ring.Snapshot(), store::DownloadFacts{}, {});
  archive->Label(rec.device, "Stacja", "Poznań");
  archive->Forget(rec.download);
  EXPECT_FALSE(archive->HoldsAnyDownload());
  Conn tech(PQconnectdb(address.c_str()));
  ASSERT_EQ(PQstatus(tech.get()), CONNECTION_OK);
  PGresult* r = PQexec(tech.get(), "DELETE FROM tombstones");
  EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
  EXPECT_STREQ(PQresultErrorField(r, PG_DIAG_SQLSTATE), "42501");
  PQclear(r);
  // Run again: nothing to do, nothing broken.
  const Ran again = Zevlog({"history", "init-server", "--archive",
                            "host=" + server.folder().string() + " dbname=zev_setup_script user=" + PgServer::kOwner},
                           server.passfile());
  EXPECT_EQ(again.code, 0) << again.err;
}

}  // namespace
}  // namespace zev::pgtest
