// How an address becomes a connection: verify-full for a TCP host unless a mode is
// written (in the address, PGSSLMODE or the service's section), none for a socket, a
// password refused wherever it is written, and nothing secret in what messages show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "pg_server.h"
#include "store/archive.h"
#include "store/pg_connection.h"

namespace zev::store {
namespace {

std::map<std::string, std::string> Options(const PgConnectionRules& rules) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < rules.keywords.size(); ++i) out[rules.keywords[i]] = rules.values[i];
  return out;
}

TEST(PgAddress, SslModeFollowsTheKindOfHost) {
  const auto folder = pgtest::PgServer::Running()->folder();
  const auto services = folder / "services.conf";
  std::ofstream(services) << "[team]\nhost=db.example.org\ndbname=zev\n\n[lax]\nhost=db.example.org\nsslmode=require\n"
                             "\n[local]\nhost=/run/postgresql\n";
  setenv("PGSERVICEFILE", services.c_str(), 1);
  unsetenv("PGSSLMODE");
  unsetenv("PGHOST");
  struct Case {
    const char* address;
    const char* env;  // PGSSLMODE, or null
    bool tcp;
    std::string sslmode;     // as it will be used
    bool passedOn;           // whether the program adds it to what libpq gets
    std::string shown;
  };
  const Case cases[] = {
      {"host=/tmp/sock dbname=zev", nullptr, false, "", false, "/tmp/sock/zev"},
      {"dbname=zev", nullptr, false, "", false, "/zev"},
      {"host=db.example.org dbname=zev user=tech", nullptr, true, "verify-full", true, "tech@db.example.org/zev"},
      {"hostaddr=10.0.0.5 dbname=zev", nullptr, true, "verify-full", true, "10.0.0.5/zev"},
      {"host=db.example.org dbname=zev sslmode=require", nullptr, true, "require", true, "db.example.org/zev"},
      {"host=db.example.org dbname=zev", "verify-ca", true, "verify-ca", false, "db.example.org/zev"},
      {"postgresql://tech@db.example.org:6543/zev", nullptr, true, "verify-full", true, "tech@db.example.org:6543/zev"},
      {"postgres:///zev?host=/run/postgresql", nullptr, false, "", false, "/run/postgresql/zev"},
      {"service=team", nullptr, true, "verify-full", true, "service=team (db.example.org/zev)"},
      {"service=lax", nullptr, true, "require", false, "service=lax (db.example.org/)"},
      {"service=local", nullptr, false, "", false, "service=local (/run/postgresql/)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    if (c.env) {
      setenv("PGSSLMODE", c.env, 1);
    } else {
      unsetenv("PGSSLMODE");
    }
    const PgConnectionRules rules = PgConnectionRules::For(c.address);
    EXPECT_EQ(rules.tcp, c.tcp);
    EXPECT_EQ(rules.sslmode, c.sslmode);
    const auto options = Options(rules);
    EXPECT_EQ(options.contains("sslmode"), c.passedOn);
    if (c.passedOn) {
      EXPECT_EQ(options.at("sslmode"), c.sslmode);
    }
    EXPECT_EQ(rules.shownAs, c.shown);
  }
  unsetenv("PGSSLMODE");
  unsetenv("PGSERVICEFILE");
}

TEST(PgAddress, APasswordIsRefusedWhereverItIsWritten) {
  for (const char* address : {"postgresql://tech:s3cret@db.example.org/zev", "host=db dbname=zev password=s3cret",
                              "postgres://db/zev?password=s3cret", "password='s3cret' host=/tmp"}) {
    SCOPED_TRACE(address);
    const auto problem = ServerAddressProblem(address);
    ASSERT_TRUE(problem.has_value());
    const std::string shown = Dictionary().Show(*problem);
    EXPECT_NE(shown.find("PGPASSFILE"), std::string::npos);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    try {
      OpenPostgresArchive(address);
      ADD_FAILURE() << "opened";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
  }
  EXPECT_FALSE(ServerAddressProblem("host=db passfile=/home/tech/.pgpass").has_value());
  EXPECT_TRUE(ServerAddressProblem("host=db 'unterminated").has_value());
}

}  // namespace
}  // namespace zev::store
