#include "pg_server.h"
#include "tests/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace zev::pgtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

std::unique_ptr<PgServer>& Instance() {
  static std::unique_ptr<PgServer> server;
  return server;
}

[[noreturn]] void Abort(const std::string& why) {
  // No test can run without the server: say why once and end the program (the
  // watchdog removes what was made).
  std::fprintf(stderr, "pg test server: %s\n", why.c_str());
  PgServer::Stop();
  std::exit(1);
}

std::string RandomHex(std::size_t bytes) {
  std::random_device device;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(device()) & 0xffu;
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

struct Account {
  bool drop = false;  // running as root: become `postgres`
  uid_t uid = 0;
  gid_t gid = 0;
};

Account ServerAccount() {
  Account a;
  if (geteuid() != 0) return a;
  const passwd* pw = getpwnam("postgres");
  if (pw == nullptr) Abort("running as root, but there is no `postgres` account (Debian's postgresql package makes it)");
  a.drop = true;
  a.uid = pw->pw_uid;
  a.gid = pw->pw_gid;
  return a;
}

// In a forked child: become the server's account for good.
void BecomeServerAccount(const Account& a) {
  if (!a.drop) return;
  if (setgroups(0, nullptr) != 0 || setresgid(a.gid, a.gid, a.gid) != 0 || setresuid(a.uid, a.uid, a.uid) != 0) {
    _exit(126);
  }
}

void Own(const fs::path& path, const Account& a) {
  if (a.drop && chown(path.c_str(), a.uid, a.gid) != 0) Abort("cannot hand " + path.string() + " to postgres");
}

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a program to its end, as the server's account when `asServer`; its output goes to
// `log`. True on exit code 0.
bool Run(std::vector<std::string> args, const Account& a, bool asServer, const fs::path& log) {
  const pid_t child = zev::test_support::ForkTiedToTest();
  if (child < 0) return false;
  if (child == 0) {
    const pid_t test = getppid();
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (asServer) {
      BecomeServerAccount(a);
      zev::test_support::DieWithParent(test);  // the change of account cleared the tie
    }
    auto argv = Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Abort("no free port on 127.0.0.1");
  }
  const int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// The watchdog: the server's parent, in a session of its own so that a signal meant for
// the test program's group does not end it before it has cleaned up. It blocks on the
// pipe; when the pipe closes (the test program ended or called Stop), it stops the
// server (fast shutdown, then immediate, then kill) and removes the folder.
[[noreturn]] void Watchdog(int pipeRead, std::vector<std::string> serverArgs, const Account& a, const fs::path& folder) {
  setsid();
  // Blocked now, waited for below: a child's end is a signal, not a poll.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, nullptr);
  const pid_t server = fork();
  if (server == 0) {
    sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    close(pipeRead);
    const fs::path log = folder / "server.log";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    BecomeServerAccount(a);
    // Set after the change of account, which clears it: a watchdog that is killed
    // outright takes the server with it (SIGQUIT: immediate shutdown).
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    if (getppid() == 1) _exit(1);
    auto argv = Argv(serverArgs);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pollfd p{pipeRead, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    char c;
    if (n > 0 && read(pipeRead, &c, 1) > 0) continue;  // no message is defined: only the end counts
    break;
  }
  if (server > 0) {
    const int steps[] = {SIGINT, SIGQUIT, SIGKILL};
    for (const int sig : steps) {
      kill(server, sig);
      const timespec wait{10, 0};
      siginfo_t info{};
      bool ended = false;
      for (;;) {
        if (waitpid(server, nullptr, WNOHANG) == server) {
          ended = true;
          break;
        }
        if (sigtimedwait(&chld, &info, &wait) < 0 && errno == EAGAIN) break;
      }
      if (ended) break;
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  _exit(0);
}

}  // namespace

PgServer& PgServer::Start(const ServerOptions& options) {
  auto& server = Instance();
  if (!server) {
    server.reset(new PgServer());
    std::atexit(&PgServer::Stop);
    server->Launch(options);
  }
  return *server;
}

PgServer* PgServer::Running() { return Instance().get(); }

void PgServer::Stop() {
  auto& server = Instance();
  if (!server || server->watchdogPipe_ < 0) return;
  close(server->watchdogPipe_);
  server->watchdogPipe_ = -1;
  int status = 0;
  while (waitpid(server->watchdog_, &status, 0) < 0 && errno == EINTR) {
  }
}

void PgServer::Launch(const ServerOptions& options) {
  tls_ = options.tls;
  if (!fs::exists(fs::path(kBin) / "postgres")) Abort(std::string("no PostgreSQL 15 in ") + kBin);
  const Account account = ServerAccount();
  // Under /tmp unless TMPDIR is short enough for a socket's path (108 bytes).
  fs::path base = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t == '/' && std::strlen(t) < 60) base = t;
  std::string tmpl = (base / "zev-pg-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) Abort("cannot make a folder under " + base.string());
  folder_ = tmpl;
  // The server's account must reach the folder it keeps its cluster and socket in.
  Own(folder_, account);
  chmod(folder_.c_str(), 0700);

  // The watchdog first, so that everything after this is cleaned up on every way out.
  const std::string ownerPassword = RandomHex(16);
  const std::string laptopPassword = RandomHex(16);
  const fs::path log = folder_ / "setup.log";
  {
    const fs::path pwfile = folder_ / "pwfile";
    std::ofstream(pwfile) << ownerPassword << "\n";
    Own(pwfile, account);
    chmod(pwfile.c_str(), 0600);
    const fs::path data = folder_ / "data";
    if (!Run({std::string(kBin) + "/initdb", "-D", data.string(), "-U", kOwner, "--pwfile=" + pwfile.string(),
              "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
             account, true, log)) {
      Abort("initdb failed:\n" + ReadAll(log));
    }
    fs::remove(pwfile);
  }
  passfile_ = folder_ / "pgpass";
  {
    std::ofstream out(passfile_);
    out << "*:*:*:" << kOwner << ":" << ownerPassword << "\n";
    out << "*:*:*:" << kLaptop << ":" << laptopPassword << "\n";
  }
  chmod(passfile_.c_str(), 0600);

  std::vector<std::string> args = {std::string(kBin) + "/postgres", "-D", (folder_ / "data").string(),
                                   "-k", folder_.string(), "-c", "unix_socket_permissions=0777",
                                   "-c", "max_connections=60", "-c", "log_min_messages=warning"};
  if (!options.durable) {
    args.insert(args.end(),
                {"-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"});
  }
  if (tls_) {
    MakeCertificates();
    port_ = FreeLoopbackPort();
    const fs::path key = folder_ / "server.key";
    Own(key, account);
    chmod(key.c_str(), 0600);
    Own(folder_ / "server.crt", account);
    args.insert(args.end(), {"-p", std::to_string(port_), "-c", "listen_addresses=127.0.0.1", "-c", "ssl=on", "-c",
                             "ssl_cert_file=" + (folder_ / "server.crt").string(), "-c",
                             "ssl_key_file=" + key.string()});
    // Over TCP only with TLS and a password.
    std::ofstream(folder_ / "data" / "pg_hba.conf", std::ios::app)
        << "hostssl all all 127.0.0.1/32 scram-sha-256\n";
  } else {
    args.insert(args.end(), {"-c", "listen_addresses="});
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Abort("no pipe for the watchdog");
  std::fflush(nullptr);
  watchdog_ = fork();
  if (watchdog_ < 0) Abort("cannot fork the watchdog");
  if (watchdog_ == 0) {
    close(fds[1]);
    Watchdog(fds[0], args, account, folder_);
  }
  close(fds[0]);
  watchdogPipe_ = fds[1];

  // Up when it answers; a server that fails to start says why in its log.
  const std::string probe = socketConninfo("postgres", kOwner);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PQping(probe.c_str()) != PQPING_OK) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(watchdog_, nullptr, WNOHANG) == watchdog_) {
      Abort("the server did not start:\n" + ReadAll(folder_ / "server.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string error;
  if (!Exec("postgres", std::string("CREATE ROLE ") + kLaptop + " LOGIN PASSWORD '" + laptopPassword + "'", &error)) {
    Abort("cannot make the laptop role: " + error);
  }
}

void PgServer::MakeCertificates() {
  const Account none;
  const fs::path log = folder_ / "openssl.log";
  const auto ssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    if (!Run(args, none, false, log)) Abort("openssl failed:\n" + ReadAll(log));
  };
  const auto f = [&](const char* name) { return (folder_ / name).string(); };
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto withKey = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), ec.begin(), ec.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  ssl(withKey({"req", "-x509"}, {"-keyout", f("ca.key"), "-out", f("ca.crt"), "-days", "2", "-subj", "/CN=zev test CA"}));
  ssl(withKey({"req", "-x509"},
              {"-keyout", f("other-ca.key"), "-out", f("other-ca.crt"), "-days", "2", "-subj", "/CN=zev other CA"}));
  ssl(withKey({"req"}, {"-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=127.0.0.1"}));
  std::ofstream(folder_ / "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  ssl({"x509", "-req", "-in", f("server.csr"), "-CA", f("ca.crt"), "-CAkey", f("ca.key"), "-CAcreateserial", "-out",
       f("server.crt"), "-days", "2", "-extfile", f("san.ext")});
  caCert_ = folder_ / "ca.crt";
  otherCaCert_ = folder_ / "other-ca.crt";
}

std::string PgServer::socketConninfo(const std::string& database, const std::string& user) const {
  return "host=" + folder_.string() + " port=" + std::to_string(port_) + " dbname=" + database + " user=" + user +
         " passfile=" + passfile_.string() + " connect_timeout=10";
}

std::string PgServer::tcpConninfo(const std::string& database, const std::string& user) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + database + " user=" + user;
}

std::string PgServer::CreateDatabase() {
  const std::string name = "zev_test_" + std::to_string(++databases_);
  std::string error;
  if (!Exec("postgres", "CREATE DATABASE " + name + " OWNER " + kOwner, &error)) {
    ADD_FAILURE() << "cannot make database " << name << ": " << error;
  }
  return name;
}

PGconn* PgServer::Connect(const std::string& database, const std::string& user) const {
  PGconn* c = PQconnectdb(socketConninfo(database, user).c_str());
  if (PQstatus(c) != CONNECTION_OK) ADD_FAILURE() << "cannot connect: " << PQerrorMessage(c);
  return c;
}

bool PgServer::Exec(const std::string& database, const std::string& sql, std::string* error) const {
  Conn c(PQconnectdb(socketConninfo(database, kOwner).c_str()));
  if (PQstatus(c.get()) != CONNECTION_OK) {
    if (error) *error = PQerrorMessage(c.get());
    return false;
  }
  // The tests' own set-up says nothing of what was already so ("already a member").
  PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(c.get(), sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok && error) *error = PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

}  // namespace zev::pgtest
