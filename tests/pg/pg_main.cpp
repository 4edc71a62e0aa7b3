// The main of every test program against a throw-away PostgreSQL server: the server is
// started before the first test (not when the runner only lists the tests) and stopped
// after the last, and by its watchdog on every other way out.
#include <gtest/gtest.h>

#include "pg_server.h"

namespace {

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    zev::pgtest::ServerOptions options;
#ifdef ZEV_PG_TEST_TLS
    options.tls = true;  // the one program whose server also listens on 127.0.0.1
#endif
    zev::pgtest::PgServer::Start(options);
  }
  void TearDown() override { zev::pgtest::PgServer::Stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
  return RUN_ALL_TESTS();
}
