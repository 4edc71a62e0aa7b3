// The throw-away server itself: reachable only on its socket, run as `postgres` when the
// tests are root, and gone with its folder when the test program is killed outright.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <thread>

#include "pg_server.h"
#include "tests/child_process.h"

namespace zev::pgtest {
namespace {

namespace fs = std::filesystem;

std::string One(PGconn* c, const char* sql) {
  PGresult* r = PQexec(c, sql);
  std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "<error>";
  PQclear(r);
  return out;
}

TEST(PgServer, ListensOnItsSocketOnlyAndRunsAsThePostgresAccount) {
  PgServer& server = *PgServer::Running();
  Conn c(server.Connect("postgres"));
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK);
  EXPECT_EQ(One(c.get(), "SHOW listen_addresses"), "");
  EXPECT_EQ(One(c.get(), "SHOW unix_socket_directories"), server.folder().string());
  struct stat st{};
  ASSERT_EQ(stat((server.folder() / "data" / "postmaster.pid").c_str(), &st), 0);
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(st.st_uid, pw->pw_uid);
  } else {
    EXPECT_EQ(st.st_uid, geteuid());
  }
  // A wrong password is refused: the cluster really asks for one.
  const std::string wrong = "host=" + server.folder().string() + " dbname=postgres user=zev_owner password=wrong";
  Conn bad(PQconnectdb(wrong.c_str()));
  EXPECT_NE(PQstatus(bad.get()), CONNECTION_OK);
}

// Run by the next test in a program of its own: says where its server is, then dies
// without any chance to clean up.
TEST(PgServer, OrphanProbe) {
  const char* report = std::getenv("ZEV_PG_ORPHAN_PROBE");
  if (report == nullptr) GTEST_SKIP() << "only as the child of WatchdogEndsTheServerOfAKilledProgram";
  PgServer& server = *PgServer::Running();
  std::ifstream pidFile(server.folder() / "data" / "postmaster.pid");
  std::string pid;
  std::getline(pidFile, pid);
  std::ofstream(report) << server.folder().string() << "\n" << pid << "\n";
  kill(getpid(), SIGKILL);
}

TEST(PgServer, WatchdogEndsTheServerOfAKilledProgram) {
  const fs::path report = PgServer::Running()->folder().parent_path() /
                          ("zev-pg-probe-" + std::to_string(getpid()));
  const pid_t child = zev::test_support::ForkTiedToTest();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ZEV_PG_ORPHAN_PROBE", report.c_str(), 1);
    char filter[] = "--gtest_filter=PgServer.OrphanProbe";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the probe did not die as meant";
  std::ifstream in(report);
  std::string folder, pidText;
  std::getline(in, folder);
  std::getline(in, pidText);
  fs::remove(report);
  ASSERT_FALSE(folder.empty());
  const pid_t postmaster = static_cast<pid_t>(std::stol(pidText));
  ASSERT_GT(postmaster, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((kill(postmaster, 0) == 0 || fs::exists(folder)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(kill(postmaster, 0), 0) << "server " << postmaster << " outlived its test program";
  EXPECT_FALSE(fs::exists(folder)) << folder << " was left behind";
}

}  // namespace
}  // namespace zev::pgtest
