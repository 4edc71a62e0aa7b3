// The one server that listens on TCP (127.0.0.1, a free port), with a certificate from a
// throw-away CA: a TCP address is checked with sslmode=verify-full unless the user
// writes a weaker mode; the right CA passes, another CA fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pg_fixture.h"
#include "store/archive.h"

namespace zev::pgtest {
namespace {

TEST(PgTls, VerifyFullIsTheDefaultOverTcp) {
  PgServer& server = *PgServer::Running();
  const std::string database = FreshArchive();
  // No ~/.postgresql/root.crt to fall back on: only what the address names counts.
  const std::filesystem::path home = server.folder() / "home";
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  const std::string tcp = server.tcpConninfo(database, PgServer::kLaptop) + " passfile=" + server.passfile().string();
  const std::string ca = server.caCertificate().string(), other = server.otherCaCertificate().string();
  struct Case {
    const char* what;
    std::string address;
    bool opens;
  };
  const Case cases[] = {
      {"the server's CA", tcp + " sslrootcert=" + ca, true},
      {"another CA", tcp + " sslrootcert=" + other, false},
      {"no CA at all", tcp, false},
      // (libpq checks against a CA file whenever one is named, even with require.)
      {"no CA, with a weaker mode written", tcp + " sslmode=require", true},
      {"a URL with the server's CA", "postgresql://laptop@127.0.0.1:" + std::to_string(server.tcpPort()) + "/" +
                                        database + "?sslrootcert=" + ca + "&passfile=" + server.passfile().string(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      auto archive = store::OpenPostgresArchive(c.address);
      EXPECT_TRUE(c.opens) << "opened without checking the certificate";
      EXPECT_FALSE(archive->HoldsAnyDownload());
    } catch (const store::ArchiveError& e) {
      EXPECT_FALSE(c.opens) << e.what();
      EXPECT_EQ(e.kind(), store::ArchiveError::Kind::Connection);
    }
  }
  // Which mode a connection really got: the server says whether it is encrypted.
  Conn c(PQconnectdb((tcp + " sslrootcert=" + ca + " sslmode=verify-full").c_str()));
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
  EXPECT_EQ(PQsslInUse(c.get()), 1);
}

}  // namespace
}  // namespace zev::pgtest
