// The same facts on SQLite and on the team's server show the same: a few of the random
// worlds of tests/store/test_same_facts_property.cpp, each handed in one random order to
// a fresh server database (as the sync role) and in another to a fresh SQLite archive,
// compared as the text of everything a user sees.
//
// ZEV_PROPERTY_SEED=N runs the one case N; ZEV_PROPERTY_CASES=N runs N cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "pg_fixture.h"
#include "same_facts_property.h"

namespace zev::store {
namespace {

using namespace same_facts;

// Seeds of their own: other worlds than the SQLite run's.
constexpr std::uint32_t kFirstSeed = 52000;
constexpr int kCases = 6;

class PgSameFacts : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zev::test_support::ScratchFolder("zev-pg-same-facts"); }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }

  void RunCase(std::uint32_t seed) {
    SCOPED_TRACE("ZEV_PROPERTY_SEED=" + std::to_string(seed));
    const fs::path dir = dir_ / std::to_string(seed);
    fs::create_directories(dir);
    AllFacts facts;
    {
      RandomWorld world(seed, dir);
      world.Make();
      facts = world.Facts();
    }
    if (HasFailure()) return;
    const std::int64_t aroundTime = RecordTime(FakeRing(20, 40).RecordFor(60)).value_or(0);
    std::mt19937 random(seed ^ 0x9e3779b9u);
    // This server is the team's one server: a number the world's own server gave a label
    // means nothing here, so the labels come as the laptops made them. The server first:
    // it numbers each label as it arrives, and that number, not when a label was made,
    // decides the current label of an archive that has it. The laptop then gets the
    // labels with those numbers as well, in its own order, as a sync brings them back.
    std::vector<LabelFact> unnumbered;
    for (LabelFact l : facts.labels) {
      l.serverSeq.reset();
      AllFacts::AddOnce(unnumbered, l);
    }
    facts.labels = unnumbered;
    auto server = OpenPostgresArchive(pgtest::LaptopAddress(pgtest::FreshArchive()));
    Deliver(facts, *server, random);
    for (const LabelFact& numbered : server->TakeInventory().labels) {
      ASSERT_TRUE(numbered.serverSeq) << "the server numbers every label it keeps";
      AllFacts::AddOnce(facts.labels, numbered);
    }
    auto laptop = OpenSqliteArchive(dir / "laptop.sqlite");
    Deliver(facts, *laptop, random);
    const std::string onLaptop = Shown(*laptop, aroundTime);
    const std::string onServer = Shown(*server, aroundTime);
    if (onLaptop != onServer) {
      ADD_FAILURE() << "ZEV_PROPERTY_SEED=" << seed << ": the same facts (" << FactCountsText(facts)
                    << ") show otherwise on the server\n"
                    << FactsText(facts) << LinesThatDiffer(onLaptop, onServer) << "--- SQLite shows\n"
                    << onLaptop;
    }
  }

  fs::path dir_;
};

TEST_F(PgSameFacts, ASqliteArchiveAndAServerHoldingTheSameFactsShowTheSame) {
  if (const auto seed = NumberFromEnvironment("ZEV_PROPERTY_SEED")) {
    RunCase(static_cast<std::uint32_t>(*seed));
    return;
  }
  const int cases = static_cast<int>(NumberFromEnvironment("ZEV_PROPERTY_CASES").value_or(kCases));
  for (int i = 0; i < cases && !HasFailure(); ++i) RunCase(kFirstSeed + static_cast<std::uint32_t>(i));
}

}  // namespace
}  // namespace zev::store
