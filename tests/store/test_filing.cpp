// The filing rule on its own, over a small in-memory store of its questions: which device
// a download goes under, what it says it shared, and which devices recognition finds to be
// one. The stores' contract tests run the rule through SQL; here every answer the rule is
// given is in plain sight, so that what it makes of them is checked alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ring_fixture.h"
#include "store/archive_common.h"

namespace zev::store {
namespace {

using test_support::FakeRing;

// Devices (each its own class) and their downloads, oldest first, kept in memory.
class MemoryFilingFacts final : public common::FilingFacts {
 public:
  struct Kept {
    std::int64_t id = 0;
    std::int64_t takenUtc = 0;
    LogImage image;
  };

  void Keep(std::int64_t device, std::int64_t takenUtc, const LogImage& image) {
    devices_[device].push_back(Kept{nextDownload_++, takenUtc, image});
  }
  std::vector<std::pair<std::int64_t, std::string>> labels;  // device, name
  std::vector<std::int64_t> made;

  std::vector<RingShape> ShapesOf(std::int64_t device) override {
    std::vector<RingShape> out;
    for (const Kept& k : devices_.at(device)) {
      const RingShape shape = ShapeOf(k.image.header);
      bool known = false;
      for (const RingShape& s : out) known = known || s == shape;
      if (!known) out.push_back(shape);
    }
    return out;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> MemberDownloads(std::int64_t device,
                                                                     const RingShape& shape) override {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const Kept& k : devices_.at(device)) {
      if (ShapeOf(k.image.header) == shape) out.emplace_back(k.id, k.takenUtc);
    }
    return out;
  }
  std::vector<std::int64_t> MembersSharing(const LogImage&, const RingShape&) override {
    std::vector<std::int64_t> out;
    for (const auto& [device, downloads] : devices_) out.push_back(device);
    return out;
  }
  LogImage DownloadImage(std::int64_t download) override {
    for (const auto& [device, downloads] : devices_) {
      for (const Kept& k : downloads) {
        if (k.id == download) return k.image;
      }
    }
    throw ArchiveError(ArchiveError::Kind::NotFound, Text::Verbatim("no such download"));
  }
  DeviceMatch MatchOne(std::int64_t device, const LogImage& image, std::int64_t takenUtc) override {
    std::vector<std::int64_t> ids, times;
    for (const auto& [id, taken] : MemberDownloads(device, ShapeOf(image.header))) {
      ids.push_back(id);
      times.push_back(taken);
    }
    return common::JudgeDevice(ids, times, [this](std::int64_t id) { return DownloadImage(id); }, image, takenUtc);
  }
  std::vector<std::pair<std::int64_t, DeviceMatch>> MatchAll(const LogImage& image, std::int64_t takenUtc) override {
    std::vector<std::int64_t> devices;
    for (const auto& [device, downloads] : devices_) devices.push_back(device);
    return common::RankedMatches(*this, devices, image, takenUtc);
  }
  void RequireDevice(std::int64_t device) override {
    if (!devices_.contains(device)) throw ArchiveError(ArchiveError::Kind::NotFound, Text::Verbatim("no such device"));
  }
  std::int64_t ClassOf(std::int64_t device) override { return device; }
  std::int64_t MemberHoldingShape(std::int64_t device, const RingShape& shape) override {
    for (const Kept& k : devices_.at(device)) {
      if (ShapeOf(k.image.header) == shape) return device;
    }
    return 0;
  }
  std::int64_t MemberOf(std::int64_t download) override {
    for (const auto& [device, downloads] : devices_) {
      for (const Kept& k : downloads) {
        if (k.id == download) return device;
      }
    }
    return 0;
  }
  std::int64_t NewDevice(std::int64_t) override {
    const std::int64_t id = devices_.empty() ? 1 : devices_.rbegin()->first + 1;
    devices_[id];
    made.push_back(id);
    return id;
  }
  void AddLabel(std::int64_t device, const std::string& name, const std::string&, std::int64_t) override {
    labels.emplace_back(device, name);
  }

 private:
  std::map<std::int64_t, std::vector<Kept>> devices_;
  std::int64_t nextDownload_ = 100;
};

RecordedDownload File(MemoryFilingFacts& store, const LogImage& image, const DeviceChoice& choice = {}) {
  RecordedDownload out;
  common::FileDownload(store, image, 9000, choice, 9000, out);
  return out;
}

// Two devices both match: the download is filed under the one with more records in
// common, judged after the other, and says it shared them with that device's download
// holding the most of them (not its newest, a download cut short).
TEST(FilingRule, SeveralMatchesFileUnderTheBestAndNameItsBestDownload) {
  FakeRing ring(400);
  MemoryFilingFacts store;
  ring.Write(50);
  const LogImage fewer = ring.Snapshot();
  store.Keep(1, 1000, fewer);
  ring.Write(100);
  store.Keep(2, 1500, ring.Snapshot());
  ring.Write(10);
  store.Keep(2, 2500, ring.SnapshotWithout(1, 150));
  ring.Write(10);

  const RecordedDownload out = File(store, ring.Snapshot());
  EXPECT_EQ(out.device, 2);
  EXPECT_FALSE(out.newDevice);
  EXPECT_FALSE(out.flagged);
  EXPECT_EQ(out.matchedDevices, (std::vector<std::int64_t>{2, 1}));
  EXPECT_GE(out.commonRecords, 100u);
  EXPECT_EQ(out.commonWithTakenUtc, std::optional<std::int64_t>(1500));

  // The lesser match alone names its own download.
  MemoryFilingFacts other;
  other.Keep(1, 1000, fewer);
  EXPECT_EQ(File(other, ring.Snapshot()).commonWithTakenUtc, std::optional<std::int64_t>(1000));
}

// The technician's choice of a device: kept, flagged when the records contradict it,
// refused when there is no such device.
TEST(FilingRule, ADeviceChosenByHandIsKeptAndFlaggedWhenItsRecordsContradict) {
  FakeRing ring(400);
  ring.Write(150);
  MemoryFilingFacts store;
  store.Keep(4, 1000, ring.Snapshot());
  ring.Write(10);
  DeviceChoice chosen;
  chosen.kind = DeviceChoice::Kind::Existing;
  chosen.device = 4;

  const RecordedDownload agreeing = File(store, ring.Snapshot(), chosen);
  EXPECT_EQ(agreeing.device, 4);
  EXPECT_FALSE(agreeing.flagged);
  EXPECT_EQ(agreeing.commonWithTakenUtc, std::optional<std::int64_t>(1000));

  // A record long written, and not overwritten since, reads otherwise.
  LogImage changed = ring.Snapshot();
  changed.memory[10].resistance ^= 0x5a;
  const RecordedDownload contradicting = File(store, changed, chosen);
  EXPECT_EQ(contradicting.device, 4);
  EXPECT_TRUE(contradicting.flagged);
  EXPECT_TRUE(store.made.empty());

  chosen.device = 77;
  EXPECT_THROW(File(store, ring.Snapshot(), chosen), ArchiveError);
  EXPECT_TRUE(store.made.empty());
}

// Nothing matched, or a new device asked for: a device is made, labelled only when the
// technician gave it a name or a site.
TEST(FilingRule, ANewDeviceIsLabelledOnlyWhenNamed) {
  struct Case {
    const char* what;
    DeviceChoice::Kind kind;
    std::string name;
    bool labelled;
  };
  const Case cases[] = {
      {"recognised, nothing matches", DeviceChoice::Kind::Recognised, "", false},
      {"new, unnamed", DeviceChoice::Kind::New, "", false},
      {"new, named", DeviceChoice::Kind::New, "Przepompownia 3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFilingFacts store;
    store.Keep(1, 1000, FakeRing(400, 2).Write(150).Snapshot());  // another device's ring
    DeviceChoice choice;
    choice.kind = c.kind;
    choice.name = c.name;
    const RecordedDownload out = File(store, FakeRing(400, 1).Write(150).Snapshot(), choice);
    EXPECT_TRUE(out.newDevice);
    EXPECT_EQ(out.device, 2);
    EXPECT_TRUE(out.matchedDevices.empty());
    EXPECT_FALSE(out.commonWithTakenUtc);
    if (c.labelled) {
      EXPECT_EQ(store.labels, (std::vector<std::pair<std::int64_t, std::string>>{{2, c.name}}));
    } else {
      EXPECT_TRUE(store.labels.empty());
    }
  }
}

// Recognition's pairs: a device whose latest download continues another's is one with
// it, whichever of the two is asked about; another ring of the same shape is not.
TEST(FilingRule, AutomaticMatchesPairTheDevicesOneRingWasFiledUnder) {
  FakeRing ring(400);
  MemoryFilingFacts store;
  store.Keep(1, 1000, ring.Write(150).Snapshot());
  store.Keep(2, 2000, ring.Write(20).Snapshot());
  store.Keep(3, 3000, FakeRing(400, 2).Write(170).Snapshot());
  EXPECT_EQ(common::AutomaticMatches(store, 1), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(common::AutomaticMatches(store, 2), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(common::AutomaticMatches(store, 3).empty());
}

}  // namespace
}  // namespace zev::store
