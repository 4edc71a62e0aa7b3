// Two archives that hold the same facts show the same, whatever order the facts reached
// them in: random worlds of devices read by two laptops (across wraps, cut short,
// quiet, with right, equal and wrong PC clocks), labelled, renamed, joined, separated
// and forgotten, synced now and then through a server; then every fact any of them
// holds is handed to two fresh archives in two random orders and batchings, and what a
// user sees of each is compared as text.
//
// ZEV_PROPERTY_SEED=N runs the one case N (the seed a failure prints);
// ZEV_PROPERTY_CASES=N runs N cases from the default first seed;
// A person sometimes joins two different devices by mistake (ZEV_PROPERTY_WRONG_JOINS=0:
// never).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "file_test_support.h"
#include "same_facts_property.h"

namespace zev::store {
namespace {

using namespace same_facts;

constexpr int kDefaultCases = 200;
constexpr std::uint32_t kFirstSeed = 25000;

// What the cases' worlds held, summed: that the generator makes every kind of fact.
struct FactsSeen {
  std::size_t devices = 0, downloads = 0, decisions = 0, tombstones = 0, numberedLabels = 0, unnumberedLabels = 0,
              sharedImages = 0, incomplete = 0;
  void Add(const AllFacts& f) {
    devices += f.devices.size();
    downloads += f.downloads.size();
    decisions += f.decisions.size();
    tombstones += f.tombstones.size();
    for (const LabelFact& l : f.labels) ++(l.serverSeq ? numberedLabels : unnumberedLabels);
    std::set<std::string> images;
    for (const DownloadFact& d : f.downloads) {
      if (!images.insert(d.sha256).second) ++sharedImages;
      if (d.ending == DownloadEnding::Incomplete) ++incomplete;
    }
  }
  std::string Text() const {
    return std::to_string(devices) + " device facts, " + std::to_string(downloads) + " downloads (" +
           std::to_string(sharedImages) + " of an image held already, " + std::to_string(incomplete) +
           " cut short), " + std::to_string(numberedLabels) + "+" + std::to_string(unnumberedLabels) +
           " labels numbered+not, " + std::to_string(decisions) + " decisions, " + std::to_string(tombstones) +
           " tombstones";
  }
};

class SameFactsProperty : public ::testing::Test {
 protected:
  // A folder of its own for each shard; named here, since a shard's test name holds a slash.
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("zev-same-facts-" + zev::test_support::RunId() + "-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(++made_));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }
  static inline int made_ = 0;

  // One case: the world of `seed`, its facts handed to two fresh archives in two orders.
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
    seen_.Add(facts);
    if (::testing::Test::HasFailure()) return;
    // Around the records' times of the world's first rings, so that the fleet's ranges cut.
    const std::int64_t aroundTime = RecordTime(FakeRing(20, 40).RecordFor(60)).value_or(0);
    std::mt19937 random(seed ^ 0x9e3779b9u);
    std::string first;
    for (const char* name : {"one.sqlite", "two.sqlite"}) {
      auto archive = OpenSqliteArchive(dir / name);
      Deliver(facts, *archive, random);
      const std::string shown = Shown(*archive, aroundTime);
      if (first.empty()) {
        first = shown;
        continue;
      }
      if (shown != first) {
        ADD_FAILURE() << "ZEV_PROPERTY_SEED=" << seed << ": the same facts (" << FactCountsText(facts)
                      << ") show otherwise\n"
                      << FactsText(facts)
                      << LinesThatDiffer(first, shown) << "--- the first order shows\n"
                      << first;
      }
    }
    fs::remove_all(dir);
  }

  // Two devices whose rings differ (a 155-record and a 103-record ring), one download
  // each, the narrow one recorded ten minutes after the wide one.
  static std::pair<RecordedDownload, RecordedDownload> RecordTwoRings(Archive& laptop, FakeRing& wide,
                                                                      FakeRing& narrow) {
    wide.Write(120);
    narrow.Write(60);
    const RecordedDownload w = laptop.Record(wide.Snapshot(), test_support::DownloadFactsFor(1800000000, wide.Snapshot()), {});
    const RecordedDownload n =
        laptop.Record(narrow.Snapshot(), test_support::DownloadFactsFor(1800000600, narrow.Snapshot()), {});
    return {w, n};
  }

  // Hands `facts` to `archive`: the devices, every download, then the decisions.
  static void DevicesDownloadsThenDecisions(Archive& archive, const AllFacts& facts) {
    FactBatch devices;
    devices.devices = facts.devices;
    archive.AddFacts(devices);
    for (const DownloadFact& d : facts.downloads) archive.AddDownload(d);
    FactBatch decision;
    decision.decisions = facts.decisions;
    archive.AddFacts(decision);
  }

  fs::path dir_;
  FactsSeen seen_;
};

// A person's join of two devices whose rings differ (a 155-record and a 103-record ring),
// each with one download, delivered with the join before the downloads and after them:
// a download's claim to its device must be judged against that device, so that the
// join, whenever it arrives, holds nothing aside and both archives show the same.
TEST_F(SameFactsProperty, AJoinOfDifferentRingsHoldsNothingAsideInEveryOrder) {
  AllFacts facts;
  {
    auto laptop = OpenSqliteArchive(dir_ / "laptop.sqlite");
    FakeRing wide(155, 2), narrow(103, 3);
    const auto [w, n] = RecordTwoRings(*laptop, wide, narrow);
    laptop->Join(w.device, n.device);
    facts.TakeFrom(*laptop);
  }
  ASSERT_EQ(facts.downloads.size(), 2u);
  ASSERT_EQ(facts.decisions.size(), 1u);
  const auto deliver = [&](Archive& archive, bool decisionFirst) {
    FactBatch devices;
    devices.devices = facts.devices;
    archive.AddFacts(devices);
    FactBatch decision;
    decision.decisions = facts.decisions;
    if (decisionFirst) archive.AddFacts(decision);
    for (const DownloadFact& d : facts.downloads) archive.AddDownload(d);
    if (!decisionFirst) archive.AddFacts(decision);
  };
  auto one = OpenSqliteArchive(dir_ / "one.sqlite");
  auto two = OpenSqliteArchive(dir_ / "two.sqlite");
  deliver(*one, true);
  deliver(*two, false);
  const std::int64_t around = RecordTime(FakeRing(20, 2).RecordFor(60)).value_or(0);
  const std::string first = Shown(*one, around);
  EXPECT_EQ(first, Shown(*two, around)) << LinesThatDiffer(first, Shown(*two, around));
  for (Archive* archive : {one.get(), two.get()}) {
    const std::vector<DeviceSummary> devices = archive->Devices();
    ASSERT_EQ(devices.size(), 1u) << "the join makes one device";
    EXPECT_EQ(archive->DeviceHistory(devices[0].id).downloads.size(), 2u) << "both downloads are merged";
    EXPECT_TRUE(archive->Quarantined().empty());
  }
}

// After a person's wrong join of two rings, a new download of one of them is filed under
// the member whose downloads it matched, not under the device the class is named by (its
// lowest uuid, here the other ring's): filed there, every archive it reached would judge
// it against a ring of another shape and hold it aside, while the laptop that recorded it
// merged it. The class is named by the narrow ring only when its uuid is the lower, so
// laptops are made until one is.
TEST_F(SameFactsProperty, AfterAJoinANewDownloadIsFiledUnderTheMemberItMatched) {
  AllFacts facts;
  std::string wideUuid;
  for (int attempt = 0; attempt < 40 && wideUuid.empty(); ++attempt) {
    const fs::path path = dir_ / ("laptop" + std::to_string(attempt) + ".sqlite");
    auto laptop = OpenSqliteArchive(path);
    FakeRing wide(155, 2), narrow(103, 3);
    const auto [w, n] = RecordTwoRings(*laptop, wide, narrow);
    const std::string wideMember = laptop->Device(w.device).uuid;
    if (wideMember < laptop->Device(n.device).uuid) continue;
    laptop->Join(w.device, n.device);
    wide.Write(20);
    const RecordedDownload again =
        laptop->Record(wide.Snapshot(), test_support::DownloadFactsFor(1800001200, wide.Snapshot()), {});
    ASSERT_FALSE(again.newDevice);
    const std::optional<DownloadSummary> recorded = laptop->FindDownload(std::to_string(again.download));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(laptop->ReadDownload(recorded->uuid, false).assignment.deviceUuid, wideMember);
    facts.TakeFrom(*laptop);
    wideUuid = wideMember;
  }
  ASSERT_FALSE(wideUuid.empty()) << "no laptop named the class by the narrow ring";
  ASSERT_EQ(facts.downloads.size(), 3u);
  auto other = OpenSqliteArchive(dir_ / "other.sqlite");
  DevicesDownloadsThenDecisions(*other, facts);
  EXPECT_TRUE(other->Quarantined().empty());
  const std::vector<DeviceSummary> shown = other->Devices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(other->DeviceHistory(shown[0].id).downloads.size(), 3u) << "every download is merged";
}

// A download a person files by hand into a device whose records say nothing of it (the
// ring wrapped since its last visit) goes under the member of its own ring shape, not the
// member the class is named by; into a device of other ring shapes only, it is flagged
// where it is filed. Either way every archive it reaches judges it as the one that filed
// it did: none holds it aside while that one merges it.
TEST_F(SameFactsProperty, ADownloadFiledByHandGoesUnderAMemberOfItsOwnRingShape) {
  AllFacts facts;
  std::string wideUuid;
  for (int attempt = 0; attempt < 40 && wideUuid.empty(); ++attempt) {
    auto laptop = OpenSqliteArchive(dir_ / ("laptop" + std::to_string(attempt) + ".sqlite"));
    FakeRing wide(155, 2), narrow(103, 3);
    const auto [w, n] = RecordTwoRings(*laptop, wide, narrow);
    const std::string wideMember = laptop->Device(w.device).uuid;
    if (wideMember < laptop->Device(n.device).uuid) continue;
    laptop->Join(w.device, n.device);
    wide.Write(400);  // more than the ring holds: no record in common with its last visit
    DeviceChoice chosen;
    chosen.kind = DeviceChoice::Kind::Existing;
    chosen.device = n.device;  // the class, as a person picks it by its name
    const RecordedDownload byHand =
        laptop->Record(wide.Snapshot(), test_support::DownloadFactsFor(1800001200, wide.Snapshot()), chosen);
    EXPECT_FALSE(byHand.flagged);
    const std::optional<DownloadSummary> recorded = laptop->FindDownload(std::to_string(byHand.download));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(laptop->ReadDownload(recorded->uuid, false).assignment.deviceUuid, wideMember);
    facts.TakeFrom(*laptop);
    wideUuid = wideMember;
  }
  ASSERT_FALSE(wideUuid.empty()) << "no laptop named the class by the narrow ring";
  {
    // A device of the narrow ring alone, given a wide ring's download by hand.
    auto laptop = OpenSqliteArchive(dir_ / "alone.sqlite");
    FakeRing narrow(103, 7), wide(155, 8);
    narrow.Write(50);
    const RecordedDownload n =
        laptop->Record(narrow.Snapshot(), test_support::DownloadFactsFor(1800002000, narrow.Snapshot()), {});
    wide.Write(70);
    DeviceChoice chosen;
    chosen.kind = DeviceChoice::Kind::Existing;
    chosen.device = n.device;
    EXPECT_TRUE(laptop->Record(wide.Snapshot(), test_support::DownloadFactsFor(1800002600, wide.Snapshot()), chosen)
                    .flagged);
    facts.TakeFrom(*laptop);
  }
  ASSERT_EQ(facts.downloads.size(), 5u);
  auto other = OpenSqliteArchive(dir_ / "other.sqlite");
  DevicesDownloadsThenDecisions(*other, facts);
  EXPECT_TRUE(other->Quarantined().empty());
  for (const DeviceSummary& device : other->Devices()) {
    for (const DownloadSummary& d : other->Downloads(device.id)) EXPECT_FALSE(d.heldAside) << d.uuid;
  }
}

// The default run's cases in shards that ctest runs side by side.
constexpr int kShards = 8;
class SameFactsShard : public SameFactsProperty, public ::testing::WithParamInterface<int> {};

TEST_P(SameFactsShard, TwoArchivesHoldingTheSameFactsShowTheSame) {
  if (const auto seed = NumberFromEnvironment("ZEV_PROPERTY_SEED")) {
    if (GetParam() != 0) GTEST_SKIP() << "one seed runs in the first shard";
    std::printf("same facts: seed %lld\n", *seed);
    RunCase(static_cast<std::uint32_t>(*seed));
    return;
  }
  const int cases = static_cast<int>(NumberFromEnvironment("ZEV_PROPERTY_CASES").value_or(kDefaultCases));
  int run = 0;
  for (int i = GetParam(); i < cases; i += kShards, ++run) {
    const std::uint32_t seed = kFirstSeed + static_cast<std::uint32_t>(i);
    RunCase(seed);
    // The first seed that fails is the one to run again; the rest would bury it.
    if (HasFailure()) {
      std::printf("same facts: seed %u failed\n", seed);
      return;
    }
  }
  std::printf("same facts: %d cases (%s)\n", run, seen_.Text().c_str());
  // A generator that stopped making some kind of fact would leave the property
  // unchecked for it while it still passed.
  if (run >= 20) {
    EXPECT_GT(seen_.decisions, 0u);
    EXPECT_GT(seen_.tombstones, 0u);
    EXPECT_GT(seen_.numberedLabels, 0u);
    EXPECT_GT(seen_.unnumberedLabels, 0u);
    EXPECT_GT(seen_.sharedImages, 0u);
    EXPECT_GT(seen_.incomplete, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameFactsShard, ::testing::Range(0, kShards));

}  // namespace
}  // namespace zev::store
