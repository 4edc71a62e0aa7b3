// Sync cases run the same way through a SQLite "server" (tests/store/test_sync.cpp)
// and through PostgreSQL (tests/pg/test_pg_sync.cpp): each world is two laptops and a
// server made fresh by the test, and the checks compare what the archives derive, by
// identity (uuids), never by their local ids.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/sync.h"

namespace zev::store::test_support {

struct SyncWorld {
  std::unique_ptr<Archive> server, a, b;
};
using WorldMaker = std::function<SyncWorld()>;

// What the boundary hook throws to break a sync off where it stands.
struct SyncStopped {};

inline RecordedDownload KeepDownload(Archive& archive, const LogImage& image, std::int64_t taken) {
  DownloadFacts f;
  f.takenUtc = taken;
  f.port = "/dev/ttyUSB0";
  f.programVersion = "2.0.0";
  f.tally = TallyRecords(image);
  return archive.Record(image, f, {});
}

// One device met first by each laptop (each makes a device of its own), named on one.
inline void MeetOneDeviceOnBothLaptops(SyncWorld& w) {
  FakeRing ring(300, 11);
  ring.Write(250);
  const RecordedDownload first = KeepDownload(*w.a, ring.Snapshot(), 1000);
  ring.Write(30);
  KeepDownload(*w.a, ring.Snapshot(), 2000);
  w.a->Label(first.device, "Stacja 11", "Gniezno");
  ring.Write(40);
  KeepDownload(*w.b, ring.Snapshot(), 3000);
  ring.Write(10);
  KeepDownload(*w.b, ring.Snapshot(), 4000);
}

// A sync that stops after its `stopAt`-th transaction (0: runs to the end); the number
// of transactions it got through.
inline std::size_t SyncUntil(Archive& laptop, Archive& server, std::size_t stopAt) {
  std::size_t reached = 0;
  SyncOptions options;
  options.atBoundary = [&](std::size_t n) {
    reached = n;
    if (n == stopAt) throw SyncStopped{};
  };
  try {
    RunSync(laptop, server, options);
  } catch (const SyncStopped&) {
  }
  return reached;
}

// Everything an archive shows of its devices, by identity: each device's uuid, name,
// members, its downloads in the history's order and the merged rows.
inline std::string Fingerprint(Archive& archive) {
  std::vector<std::string> devices;
  for (const DeviceSummary& d : archive.Devices()) {
    std::string out = d.uuid + " " + d.name + " [";
    for (const std::string& m : d.members) out += m + " ";
    out += "]";
    const Archive::History h = archive.DeviceHistory(d.id);
    for (const DownloadSummary& dl : h.downloads) out += " " + dl.uuid;
    for (const HistoryRow& row : h.merged.rows) {
      out += " " + std::to_string(static_cast<int>(row.kind)) + ":" + std::to_string(row.number) + ":" +
             std::to_string(row.record.recordIndex) + ":" + h.downloads.at(row.download).uuid + ":" +
             (row.lostAtLeast ? std::to_string(*row.lostAtLeast) : "?");
    }
    devices.push_back(out);
  }
  std::sort(devices.begin(), devices.end());
  std::string out;
  for (const std::string& d : devices) out += d + "\n";
  return out;
}

// Both laptops and the server hold one device with every download, and show it alike.
inline void ExpectOneDeviceEverywhere(SyncWorld& w, std::uint32_t downloads, const std::string& where) {
  const std::string expected = Fingerprint(*w.server);
  for (Archive* archive : {w.server.get(), w.a.get(), w.b.get()}) {
    const auto devices = archive->Devices();
    ASSERT_EQ(devices.size(), 1u) << where;
    EXPECT_EQ(devices[0].downloads, downloads) << where;
    EXPECT_EQ(devices[0].members.size(), 2u) << where;
    EXPECT_EQ(Fingerprint(*archive), expected) << where;
  }
}

// A, then B, then A again: after that every laptop holds what the other brought.
inline void SyncRound(SyncWorld& w) {
  for (Archive* laptop : {w.a.get(), w.b.get(), w.a.get()}) RunSync(*laptop, *w.server, {});
}

// The round broken off after its k-th transaction, for every k there is, then synced
// again: nothing is left split.
inline void BrokenAtEveryBoundary(const WorldMaker& make) {
  std::size_t boundaries = 0;
  {
    SyncWorld w = make();
    MeetOneDeviceOnBothLaptops(w);
    for (Archive* laptop : {w.a.get(), w.b.get(), w.a.get()}) boundaries += SyncUntil(*laptop, *w.server, 0);
    ExpectOneDeviceEverywhere(w, 4, "unbroken");
  }
  ASSERT_GE(boundaries, 10u) << "a round has a transaction for each download and each kind of fact";
  for (std::size_t k = 1; k <= boundaries; ++k) {
    SyncWorld w = make();
    MeetOneDeviceOnBothLaptops(w);
    std::size_t passed = 0;
    for (Archive* laptop : {w.a.get(), w.b.get(), w.a.get()}) {
      // The stop counts over the whole round: one of its syncs stops at its own boundary.
      const std::size_t own = k > passed ? k - passed : 0;
      passed += SyncUntil(*laptop, *w.server, own);
      if (passed >= k) break;
    }
    SyncRound(w);
    ExpectOneDeviceEverywhere(w, 4, "stopped after transaction " + std::to_string(k));
    if (::testing::Test::HasFailure()) return;
  }
}

// Syncs in a random order, each stopped at a random transaction or not at all, then a
// round run to its end: one device everywhere. The seed is printed so that a failure
// can be run again.
inline void BrokenAtRandom(const WorldMaker& make, int cases, std::uint32_t firstSeed) {
  int stops = 0;  // syncs that were broken off
  for (int i = 0; i < cases; ++i) {
    const std::uint32_t seed = firstSeed + static_cast<std::uint32_t>(i);
    std::printf("broken sync: seed %u\n", seed);
    std::mt19937 random(seed);
    SyncWorld w = make();
    MeetOneDeviceOnBothLaptops(w);
    const int syncs = std::uniform_int_distribution<int>(1, 5)(random);
    for (int s = 0; s < syncs; ++s) {
      Archive& laptop = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? *w.a : *w.b;
      // The first sync always stops somewhere it reaches; the others may run to the end.
      const auto stopAt = static_cast<std::size_t>(std::uniform_int_distribution<int>(s == 0 ? 1 : 0, 12)(random));
      const std::size_t reached = SyncUntil(laptop, *w.server, s == 0 ? std::min<std::size_t>(stopAt, 3) : stopAt);
      if (stopAt != 0 && reached == (s == 0 ? std::min<std::size_t>(stopAt, 3) : stopAt)) ++stops;
    }
    SyncRound(w);
    ExpectOneDeviceEverywhere(w, 4, "seed " + std::to_string(seed));
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("broken sync: %d syncs broken off in %d cases\n", stops, cases);
  EXPECT_GE(stops, cases) << "every case breaks a sync off at least once";
}

// Two servers get the laptops' facts in other orders; a third ring read across a wrap
// three times by the two laptops; every archive derives the same devices and histories.
inline void SameFactsInOtherOrders(const WorldMaker& make) {
  SyncWorld one = make();
  SyncWorld two = make();
  // The laptops of `one`; `two`'s laptops are the same files' facts arriving otherwise.
  FakeRing ring(300, 21);
  ring.Write(250);
  KeepDownload(*one.a, ring.Snapshot(), 1000);
  ring.Write(100);  // the newest record passes slot C between the reads
  KeepDownload(*one.b, ring.Snapshot(), 2000);
  ring.Write(100);
  KeepDownload(*one.a, ring.Snapshot(), 3000);
  KeepDownload(*one.b, ring.Snapshot(), 3500);  // the same image read again by B
  // Into `two` first, B's before A's; into `one` A's first.
  RunSync(*one.b, *two.server, {});
  RunSync(*one.a, *two.server, {});
  SyncRound(one);
  ExpectOneDeviceEverywhere(one, 4, "read across a wrap by two laptops");
  // `two`'s laptops start empty and pull everything, each download on its own.
  SyncOptions all;
  all.scope.all = true;
  RunSync(*two.b, *two.server, all);
  RunSync(*two.a, *two.server, all);
  for (Archive* archive : {two.server.get(), two.a.get(), two.b.get()}) {
    EXPECT_EQ(Fingerprint(*archive), Fingerprint(*one.server));
  }
}

// The same facts handed to fresh archives download by download in every order one
// shuffle after another gives: each archive (the server and the laptops, so SQLite
// and the server's store alike) derives the same devices and histories.
inline void AnyOrderOfArrival(const WorldMaker& make, int shuffles) {
  SyncWorld source = make();
  MeetOneDeviceOnBothLaptops(source);
  FakeRing stranger(300, 12);
  stranger.Write(200);
  KeepDownload(*source.b, stranger.Snapshot(), 2500);
  std::vector<DeviceFact> devices;
  std::vector<DownloadFact> downloads;
  for (Archive* laptop : {source.a.get(), source.b.get()}) {
    const Inventory inventory = laptop->TakeInventory();
    devices.insert(devices.end(), inventory.devices.begin(), inventory.devices.end());
    for (const auto& d : inventory.downloads) downloads.push_back(laptop->ReadDownload(d.uuid, true));
  }
  ASSERT_EQ(downloads.size(), 5u);
  std::string expected;
  for (int i = 0; i < shuffles; ++i) {
    std::mt19937 random(static_cast<std::uint32_t>(100 + i));
    std::shuffle(downloads.begin(), downloads.end(), random);
    std::shuffle(devices.begin(), devices.end(), random);
    SyncWorld w = make();
    for (Archive* archive : {w.server.get(), w.a.get()}) {
      FactBatch batch;
      batch.devices = devices;
      archive->AddFacts(batch);
      for (const DownloadFact& d : downloads) EXPECT_TRUE(archive->AddDownload(d));
      const std::string shown = Fingerprint(*archive);
      if (expected.empty()) expected = shown;
      EXPECT_EQ(shown, expected) << "shuffle " << i;
      EXPECT_EQ(archive->Devices().size(), 2u) << "shuffle " << i;
    }
  }
}

// A separate takes back the automatic join, a later join takes it back again; each
// survives a sync; two laptops that decide a pair both ways end alike.
inline void DecisionsTravel(const WorldMaker& make) {
  SyncWorld w = make();
  MeetOneDeviceOnBothLaptops(w);
  SyncRound(w);
  ExpectOneDeviceEverywhere(w, 4, "joined by the rule");
  const std::vector<std::string> members = w.a->Devices().at(0).members;
  ASSERT_EQ(members.size(), 2u);
  w.a->Separate(*w.a->FindMember(members[0]), *w.a->FindMember(members[1]));
  ASSERT_EQ(w.a->Devices().size(), 2u);
  SyncRound(w);
  for (Archive* archive : {w.server.get(), w.a.get(), w.b.get()}) {
    EXPECT_EQ(archive->Devices().size(), 2u) << "the separation travelled";
    EXPECT_EQ(Fingerprint(*archive), Fingerprint(*w.server));
  }
  w.b->Join(*w.b->FindMember(members[1]), *w.b->FindMember(members[0]));
  SyncRound(w);
  ExpectOneDeviceEverywhere(w, 4, "joined again by a person");

  // Both at once on two laptops: each decides alone, then they sync.
  w.a->Separate(*w.a->FindMember(members[0]), *w.a->FindMember(members[1]));
  w.b->Join(*w.b->FindMember(members[0]), *w.b->FindMember(members[1]));
  SyncRound(w);
  const std::string expected = Fingerprint(*w.server);
  for (Archive* archive : {w.a.get(), w.b.get()}) EXPECT_EQ(Fingerprint(*archive), expected);
  EXPECT_EQ(w.server->TakeInventory().decisions.size(), 4u);
}

}  // namespace zev::store::test_support
