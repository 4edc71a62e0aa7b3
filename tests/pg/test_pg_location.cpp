// The window's archive place as a setting holds it: a server's address there is opened as
// that server, and one that would send a password is refused before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pg_fixture.h"
#include "session/archive_worker.h"
#include "store/archive.h"

namespace zev {
namespace {

struct Outcome {
  std::optional<std::size_t> devices;  // what the job saw, when it ran
  std::optional<std::string> failure;  // what opening said, when it failed
};

// Runs one job on a worker for `place` and waits for it (the worker's end runs it).
Outcome RunOn(const std::filesystem::path& place) {
  Outcome outcome;
  {
    ArchiveWorker worker(place);
    worker.Submit([&](store::TechnicianHistory& archive) { outcome.devices = archive.Devices().size(); },
                  [&](const store::ArchiveError& error) { outcome.failure = Dictionary().Show(error.reason()); });
  }
  return outcome;
}

TEST(PgArchivePlace, AServerAddressInTheSettingOpensThatServer) {
  const std::string address = pgtest::LaptopAddress(pgtest::FreshArchive());
  const Outcome opened = RunOn(std::filesystem::path(address));
  EXPECT_FALSE(opened.failure) << opened.failure.value_or("");
  EXPECT_EQ(opened.devices, std::optional<std::size_t>(0));
  // Not taken for a file of that name in the working folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(address)));

  const Outcome refused = RunOn(std::filesystem::path(address + " password=s3cret"));
  EXPECT_FALSE(refused.devices);
  ASSERT_TRUE(refused.failure);
  EXPECT_NE(refused.failure->find("PGPASSFILE"), std::string::npos) << *refused.failure;
  EXPECT_EQ(refused.failure->find("s3cret"), std::string::npos) << *refused.failure;
}

}  // namespace
}  // namespace zev
