// A throw-away PostgreSQL server for one test program: Debian's binaries from
// /usr/lib/postgresql/15/bin, a cluster made by initdb in a fresh temporary folder, run
// as the `postgres` account when the tests run as root (as in CI) and as the user
// otherwise. It listens on a Unix socket in that folder only, unless the TLS variant is
// asked for, which listens on 127.0.0.1 on a free port with a certificate from a
// throw-away CA.
//
// The server is the child of a small watchdog process that waits on a pipe from the
// test program: when the test program ends in any way (its last test, a crash, a
// runner's time-out that kills it), the pipe closes, and the watchdog stops the server
// and removes the folder. The server itself also has a parent-death signal, so that a
// killed watchdog leaves no server behind either.
#pragma once

#include <libpq-fe.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zev::pgtest {

struct ServerOptions {
  bool tls = false;  // listen on 127.0.0.1 with a certificate, besides the socket
  // Every commit on disk before it returns (fsync, synchronous_commit and full-page
  // writes on), as a real server keeps it: for benchmarks measured against files that
  // are synced. The tests leave it off for speed.
  bool durable = false;
};

class PgServer {
 public:
  // Starts the one server of this test program (the first call); later calls return it.
  // Fails the calling test (and the program) with a clear message when it cannot start.
  static PgServer& Start(const ServerOptions& options = {});
  // The server started, or null.
  static PgServer* Running();
  // Stops it (the watchdog's pipe closes); also from atexit.
  static void Stop();

  // The socket folder; the database owner's and the sync role's names.
  const std::filesystem::path& folder() const { return folder_; }
  std::string socketConninfo(const std::string& database, const std::string& user) const;
  // host=127.0.0.1 port=P ... (TLS servers only).
  std::string tcpConninfo(const std::string& database, const std::string& user) const;
  int tcpPort() const { return port_; }
  // libpq's password file with every role's password: PGPASSFILE for programs started
  // by the tests, passfile= for the tests' own connections.
  const std::filesystem::path& passfile() const { return passfile_; }
  const std::filesystem::path& caCertificate() const { return caCert_; }
  // A second CA that did not sign the server's certificate.
  const std::filesystem::path& otherCaCertificate() const { return otherCaCert_; }

  static constexpr const char* kOwner = "zev_owner";   // superuser, owns the databases
  static constexpr const char* kLaptop = "laptop";     // a login in the sync group only

  // A new empty database owned by kOwner; its name is unique in this program.
  std::string CreateDatabase();
  // A connection as `user` to `database` (over the socket), or a failed test.
  PGconn* Connect(const std::string& database, const std::string& user = kOwner) const;
  // Runs `sql` as the owner on `database`; true when it succeeded.
  bool Exec(const std::string& database, const std::string& sql, std::string* error = nullptr) const;

 private:
  PgServer() = default;
  void Launch(const ServerOptions& options);
  void MakeCertificates();

  std::filesystem::path folder_;
  std::filesystem::path passfile_;
  std::filesystem::path caCert_, otherCaCert_;
  int port_ = 5432;
  bool tls_ = false;
  int watchdogPipe_ = -1;
  pid_t watchdog_ = -1;
  int databases_ = 0;
};

// RAII for a PGconn.
struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

}  // namespace zev::pgtest
