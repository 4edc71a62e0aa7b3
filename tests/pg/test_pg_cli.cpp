// zevlog against the server: the history commands with --archive naming a server, the
// set-up as the owner, and what a technician sees when the address holds a password,
// the password is wrong, the server is down or holds no archive yet.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/log_file.h"
#include "pg_fixture.h"
#include "ring_fixture.h"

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
  const pid_t child = fork();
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

}  // namespace
}  // namespace zev::pgtest
