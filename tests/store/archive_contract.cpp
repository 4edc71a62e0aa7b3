// The archive's behaviour as every store must show it (archive_contract.h): round trips,
// filing downloads under devices, labels, forgetting, continuations.
#include "archive_contract.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/log_file.h"
#include "ring_fixture.h"

namespace zev::store::contract {

bool IsRandomUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

namespace {

using test_support::FakeRing;

TEST_F(ArchiveContract, ImageComesBackByteForByte) {
  auto archive = Open();
  FakeRing ring(4999);
  ring.Write(6100);
  LogImage image = ring.Snapshot();
  image.header.pageEcho = 0x12345678;
  image.header.pageBuffer[7] = 0xEE;
  image.header.reservedTail = {1, 2, 3, 4};
  image.memory[0].marker = 0x77;  // slot 0 is no record, but it is the file's bytes
  image.memory[4].filler2 = 0x99;
  const RecordedDownload rec = archive->Record(image, Facts(1000, image), {});
  EXPECT_FALSE(rec.alreadyKept);
  EXPECT_TRUE(rec.newDevice);
  EXPECT_EQ(EncodeLogFile(archive->Image(rec.download)), EncodeLogFile(image));
  const auto summary = archive->FindDownload(std::to_string(rec.download));
  ASSERT_TRUE(summary.has_value());
  const std::string bytes = EncodeLogFile(image);
  EXPECT_EQ(summary->sha256, Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(summary->facts.port, "/dev/ttyUSB0");
  EXPECT_EQ(summary->facts.utcOffsetMinutes, 60);
  EXPECT_EQ(summary->facts.tally.present, 4999u);
  EXPECT_TRUE(archive->HoldsAnyDownload());
  // By its uuid too: a random version-4 one.
  EXPECT_TRUE(IsRandomUuid(summary->uuid)) << summary->uuid;
  EXPECT_EQ(archive->FindDownload(summary->uuid)->id, rec.download);
  // The device too has its own uuid, the name it travels under.
  EXPECT_TRUE(IsRandomUuid(archive->Device(rec.device).uuid)) << archive->Device(rec.device).uuid;
}

// A damaged file is kept as it came, like any other, and its history stays in the memory.
TEST_F(ArchiveContract, DamagedHeadersAreKeptAsTheyCame) {
  auto archive = Open();
  for (const std::uint32_t count : {0u, 5000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    FakeRing ring(4999, count % 97 + 3);
    ring.Write(5100);
    LogImage image = ring.Snapshot();
    image.header.recordCount = count;
    image.header.newestIndex = 0xFFFFFFFFu;
    const RecordedDownload rec = archive->Record(image, Facts(count, image), {});
    EXPECT_EQ(EncodeLogFile(archive->Image(rec.download)), EncodeLogFile(image));
    const Archive::History history = archive->DeviceHistory(rec.device);
    EXPECT_LE(history.merged.rows.size(), 4999u);
    EXPECT_EQ(archive->Device(rec.device).recordCount, count);
  }
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
}

// A quiet device read again is a second visit: kept as a download of its own (its image
// once), counted by the last download and `fleet stale`. A file imported again is no
// visit and adds nothing.
TEST_F(ArchiveContract, TheSameImageAgainIsAVisitUnlessImported) {
  struct Case {
    const char* what;
    bool imported;
    std::uint32_t written;  // records the ring holds: an empty one gives recognition nothing to go by
    std::size_t downloads;
    std::int64_t lastDownloadUtc;
  };
  const Case cases[] = {
      {"a second visit", false, 120, 2, 5000},
      {"a second visit of an empty ring", false, 0, 2, 5000},
      {"an import of a kept file", true, 120, 1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_ = MakeStoreUnderTest();
    auto archive = Open();
    FakeRing ring(100);
    ring.Write(c.written);
    const std::uint32_t records = std::min(c.written, 100u);
    const LogImage image = ring.Snapshot();
    const RecordedDownload first = archive->Record(image, Facts(1000, image), {});
    EXPECT_FALSE(first.imageKept);
    DownloadFacts again = Facts(5000, image);
    if (c.imported) {
      again.ending = DownloadEnding::Imported;
      again.sourceFile = "other-name.zev";
    }
    const RecordedDownload second = archive->Record(image, again, {});
    EXPECT_EQ(second.alreadyKept, c.imported);
    EXPECT_EQ(second.imageKept, !c.imported);
    EXPECT_FALSE(second.newDevice);
    EXPECT_EQ(second.device, first.device);
    EXPECT_EQ(second.download == first.download, c.imported);
    if (!c.imported) {
      EXPECT_EQ(second.commonRecords, records);
      EXPECT_EQ(second.commonWithTakenUtc, records > 0 ? std::optional<std::int64_t>(1000) : std::nullopt);
      EXPECT_FALSE(second.flagged);
    }

    const auto downloads = archive->Downloads(first.device);
    ASSERT_EQ(downloads.size(), c.downloads);
    EXPECT_EQ(downloads.back().sha256, downloads.front().sha256);  // one image behind both
    EXPECT_EQ(archive->Devices().size(), 1u);
    const DeviceSummary device = archive->Device(first.device);
    EXPECT_EQ(device.downloads, c.downloads);
    EXPECT_EQ(device.lastDownloadUtc, std::optional<std::int64_t>(c.lastDownloadUtc));
    EXPECT_EQ(device.distinctRecords, records);
    // The visit brought nothing new: no gap, no conflict, the same records.
    const Archive::History history = archive->DeviceHistory(first.device);
    EXPECT_EQ(history.merged.distinctRecords, records);
    EXPECT_EQ(history.merged.gaps, 0u);
    EXPECT_EQ(history.merged.conflicts, 0u);
    // Stale before 3000 only while the second read is not counted.
    EXPECT_EQ(archive->StaleDevices(3000).size(), c.imported ? 1u : 0u);
    const auto fleet = archive->FleetDevices({});
    ASSERT_EQ(fleet.size(), 1u);
    EXPECT_EQ(fleet[0].downloads, c.downloads);
    EXPECT_EQ(fleet[0].lastDownloadUtc, std::optional<std::int64_t>(c.lastDownloadUtc));
    EXPECT_EQ(archive->TakeInventory().images.size(), 1u);
    EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  }
}

// The fleet index is derived data: a damaged row makes no alarm for good. `history
// check` recomputes the index from the downloads, reports the device and rebuilds it
// where it may (a laptop's login on a server only reports: the owner rebuilds).
TEST_F(ArchiveContract, ADamagedFleetIndexIsReportedAndRebuiltByWhoMay) {
  auto archive = Open();
  FakeRing ring(100);
  ring.Write(130);
  const RecordedDownload rec = archive->Record(ring.Snapshot(), Facts(1000, ring.Snapshot()), {});
  ring.Write(10);
  archive->Record(ring.Snapshot(), Facts(2000, ring.Snapshot()), {});
  ASSERT_EQ(archive->FleetDevices({}).at(0).alarms, 0u);
  ASSERT_EQ(archive->Check(), std::vector<std::string>{"ok"});

  store_->DamageFleetIndex();
  ASSERT_EQ(archive->FleetDevices({}).at(0).alarms, 1u);  // the damage shows until checked
  // A download after the damage: an index brought up to it keeps what it had.
  ring.Write(5);
  archive->Record(ring.Snapshot(), Facts(3000, ring.Snapshot()), {});
  const std::string found =
      "fleet index of device " + archive->Device(rec.device).uuid + ": does not match its downloads";
  const std::vector<std::string> checked = archive->Check();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_THAT(checked[0], testing::StartsWith(found));
  if (store_->LaptopRebuildsDerivedData()) {
    EXPECT_EQ(checked[0], found + "; rebuilt");
  } else {
    EXPECT_EQ(checked[0], found + "; not rebuilt: only the server's owner may rebuild it");
    EXPECT_EQ(archive->Check(), checked);  // still there: the laptop wrote nothing
    EXPECT_EQ(archive->FleetDevices({}).at(0).alarms, 1u);
    EXPECT_EQ(store_->OpenAsOwner()->Check(), std::vector<std::string>{found + "; rebuilt"});
  }
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  EXPECT_EQ(archive->FleetDevices({}).at(0).alarms, 0u);
  EXPECT_TRUE(archive->FleetEvents({68}, {}, std::nullopt).empty());
  EXPECT_EQ(archive->FleetDevices({}).at(0).records, 115u);
}

// Which devices are one is derived data too: a damaged class row would show two
// devices' downloads as one history. `history check` derives the classes again from
// the downloads and the decisions, names the device by its uuid, and rebuilds where it
// may (on a server, the owner).
TEST_F(ArchiveContract, ADamagedDeviceClassIsReportedAndRebuiltByWhoMay) {
  auto archive = Open();
  FakeRing one(100, 1), two(100, 2);
  one.Write(60);
  two.Write(70);
  const RecordedDownload a = archive->Record(one.Snapshot(), Facts(1000, one.Snapshot()), {});
  const RecordedDownload b = archive->Record(two.Snapshot(), Facts(1100, two.Snapshot()), {});
  one.Write(5);
  archive->Record(one.Snapshot(), Facts(2000, one.Snapshot()), {});
  ASSERT_EQ(archive->Devices().size(), 2u);
  ASSERT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  const std::string aUuid = archive->Device(a.device).uuid;
  const std::string bUuid = archive->Device(b.device).uuid;
  // Damaged so that the higher uuid is kept as one with the lower (a class is named by it).
  const std::string& low = std::min(aUuid, bUuid);
  const std::string& high = std::max(aUuid, bUuid);
  store_->DamageDeviceClass(high, low);
  ASSERT_EQ(archive->Devices().size(), 1u);  // the damage shows until checked

  const std::string found = "device classes: device " + high + ": kept as one with " + low +
                            ", the facts make it one with " + high;
  const std::vector<std::string> checked = archive->Check();
  if (store_->LaptopRebuildsDerivedData()) {
    EXPECT_EQ(checked, std::vector<std::string>{found + "; rebuilt"});
  } else {
    EXPECT_EQ(checked, std::vector<std::string>{found + "; not rebuilt: only the server's owner may rebuild it"});
    EXPECT_EQ(archive->Devices().size(), 1u);  // the laptop wrote nothing
    EXPECT_EQ(store_->OpenAsOwner()->Check(), std::vector<std::string>{found + "; rebuilt"});
  }
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  ASSERT_EQ(archive->Devices().size(), 2u);
  EXPECT_EQ(archive->Device(a.device).downloads, 2u);
  EXPECT_EQ(archive->Device(b.device).downloads, 1u);
  EXPECT_EQ(archive->DeviceHistory(b.device).merged.distinctRecords, 70u);

  // A join a person decided is a fact the check derives from: not damage.
  archive->Join(a.device, b.device);
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  EXPECT_EQ(archive->Devices().size(), 1u);
}

TEST_F(ArchiveContract, DownloadsOfOneRingAreRecognisedAndMerged) {
  auto archive = Open();
  FakeRing ours(200, 1), theirs(200, 2);
  ours.Write(300);
  theirs.Write(300);
  const LogImage a = ours.Snapshot();
  const RecordedDownload ra = archive->Record(a, Facts(1000, a), {});
  const LogImage other = theirs.Snapshot();
  const RecordedDownload rOther = archive->Record(other, Facts(1500, other), {});
  EXPECT_TRUE(rOther.newDevice);
  EXPECT_NE(rOther.device, ra.device);
  ours.Write(40);
  const LogImage b = ours.Snapshot();
  const RecordedDownload rb = archive->Record(b, Facts(2000, b), {});
  EXPECT_FALSE(rb.newDevice);
  EXPECT_EQ(rb.device, ra.device);
  EXPECT_EQ(rb.commonRecords, 160u);
  EXPECT_EQ(rb.commonWithTakenUtc, std::optional<std::int64_t>(1000));
  EXPECT_EQ(rb.matchedDevices, std::vector<std::int64_t>{ra.device});

  const Archive::History history = archive->DeviceHistory(ra.device);
  ASSERT_EQ(history.downloads.size(), 2u);
  EXPECT_EQ(history.merged.distinctRecords, 240u);
  EXPECT_EQ(history.merged.gaps, 0u);
  const DeviceSummary summary = archive->Device(ra.device);
  EXPECT_EQ(summary.downloads, 2u);
  EXPECT_EQ(summary.distinctRecords, 240u);
  EXPECT_EQ(summary.lastDownloadUtc, std::optional<std::int64_t>(2000));
  EXPECT_EQ(summary.recordCount, 200u);
  EXPECT_EQ(summary.versionBytes, "ZEV2 v1.07");
  EXPECT_EQ(summary.firstEventTime, RecordTime(ours.RecordFor(100)));
  EXPECT_EQ(summary.lastEventTime, RecordTime(ours.RecordFor(339)));
}

TEST_F(ArchiveContract, LabelsAreDatedAndNamesUnique) {
  auto archive = Open();
  FakeRing one(100, 1), two(100, 2);
  one.Write(50);
  two.Write(50);
  DeviceChoice named;
  named.kind = DeviceChoice::Kind::New;
  named.name = "Stacja Poznań 3";
  named.site = "Poznań";
  const RecordedDownload r1 = archive->Record(one.Snapshot(), Facts(1, one.Snapshot()), named);
  EXPECT_TRUE(r1.newDevice);
  EXPECT_EQ(archive->Device(r1.device).name, "Stacja Poznań 3");
  EXPECT_EQ(archive->FindDevice("Stacja Poznań 3").device, std::optional<std::int64_t>(r1.device));
  EXPECT_EQ(archive->FindDevice(std::to_string(r1.device)).device, std::optional<std::int64_t>(r1.device));
  EXPECT_EQ(archive->FindDevice("stacja poznań 3").device, std::nullopt);  // exact names only

  // The name is taken: neither a new device nor a label may carry it.
  try {
    archive->Record(two.Snapshot(), Facts(2, two.Snapshot()), named);
    ADD_FAILURE() << "a second device got a name already taken";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NameTaken);
  }
  EXPECT_EQ(archive->Devices().size(), 1u);  // the refused download left nothing behind
  const RecordedDownload r2 = archive->Record(two.Snapshot(), Facts(2, two.Snapshot()), {});
  EXPECT_EQ(archive->Device(r2.device).name, "");
  EXPECT_EQ(Dictionary().Show(DeviceDisplayName(archive->Device(r2.device))),
            "Urządzenie bez nazwy " + archive->Device(r2.device).uuid.substr(0, 6));
  try {
    archive->Label(r2.device, "Stacja Poznań 3", "");
    ADD_FAILURE() << "a label took a name already taken";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NameTaken);
  }
  // Renaming frees the old name; the device keeps every label it had.
  archive->Label(r1.device, "Stacja Poznań 4", "Poznań, Dworcowa");
  archive->Label(r2.device, "Stacja Poznań 3", "Gniezno");
  EXPECT_EQ(archive->FindDevice("Stacja Poznań 3").device, std::optional<std::int64_t>(r2.device));
  EXPECT_EQ(archive->Device(r1.device).site, "Poznań, Dworcowa");
  // The same device may take its own name again.
  EXPECT_NO_THROW(archive->Label(r2.device, "Stacja Poznań 3", "Gniezno, nowa"));
}

// Two devices of one name, as a sync leaves two laptops' namings: the name is refused as
// ambiguous (both candidates given), while a uuid, its start or a row id names either.
TEST_F(ArchiveContract, ANameTwoDevicesCarryIsAmbiguousAndTheirUuidsTellThemApart) {
  auto archive = Open();
  FakeRing one(100, 1), two(100, 2);
  one.Write(50);
  two.Write(50);
  const RecordedDownload r1 = archive->Record(one.Snapshot(), Facts(1, one.Snapshot()), {});
  const RecordedDownload r2 = archive->Record(two.Snapshot(), Facts(2, two.Snapshot()), {});
  const std::string u1 = archive->Device(r1.device).uuid, u2 = archive->Device(r2.device).uuid;
  FactBatch labels;
  labels.labels.push_back({NewRandomUuid(), u1, "Stacja", "", 10, std::nullopt});
  labels.labels.push_back({NewRandomUuid(), u2, "Stacja", "", 11, std::nullopt});
  archive->AddFacts(labels);
  ASSERT_EQ(archive->Device(r1.device).name, "Stacja");
  ASSERT_EQ(archive->Device(r2.device).name, "Stacja");

  const DeviceLookup byName = archive->FindDevice("Stacja");
  EXPECT_FALSE(byName.device);
  std::vector<std::int64_t> candidates;
  for (const DeviceSummary& d : byName.candidates) candidates.push_back(d.id);
  EXPECT_THAT(candidates, testing::UnorderedElementsAre(r1.device, r2.device));
  for (const auto& [text, device] : {std::pair<std::string, std::int64_t>{u1, r1.device},
                                     {u2.substr(0, 13), r2.device},
                                     {std::to_string(r2.device), r2.device}}) {
    const DeviceLookup found = archive->FindDevice(text);
    EXPECT_EQ(found.device, std::optional<std::int64_t>(device)) << text;
    EXPECT_FALSE(found.Ambiguous()) << text;
  }
}

TEST_F(ArchiveContract, ErrorsForIdsThatAreNotThere) {
  auto archive = Open();
  const auto kindOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const ArchiveError& e) {
      return e.kind();
    }
    return ArchiveError::Kind::Other;
  };
  EXPECT_EQ(kindOf([&] { archive->Image(42); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf([&] { archive->Device(42); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf([&] { archive->Label(42, "x", "y"); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf([&] { archive->Forget(42); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(kindOf([&] { archive->DeviceHistory(42); }), ArchiveError::Kind::NotFound);
  EXPECT_EQ(archive->FindDevice("42").device, std::nullopt);
  EXPECT_EQ(archive->FindDownload("42"), std::nullopt);
  EXPECT_FALSE(archive->HoldsAnyDownload());
}

TEST_F(ArchiveContract, ForgetLeavesATombstoneAndKeepsTheRest) {
  auto archive = Open();
  FakeRing ring(100);
  ring.Write(150);
  const LogImage first = ring.Snapshot();
  const RecordedDownload r1 = archive->Record(first, Facts(1, first), {});
  ring.Write(30);
  const LogImage second = ring.Snapshot();
  const RecordedDownload r2 = archive->Record(second, Facts(2, second), {});
  ASSERT_EQ(archive->DeviceHistory(r1.device).merged.distinctRecords, 130u);
  const DownloadSummary gone = *archive->FindDownload(std::to_string(r1.download));

  archive->Forget(r1.download);
  EXPECT_EQ(store_->Tombstones(), std::vector<std::string>{gone.uuid + " " + gone.sha256});
  EXPECT_EQ(archive->FindDownload(std::to_string(r1.download)), std::nullopt);
  EXPECT_EQ(archive->FindDownload(gone.uuid), std::nullopt);
  try {
    archive->Image(r1.download);
    ADD_FAILURE() << "a forgotten image came back";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NotFound);
  }
  const Archive::History history = archive->DeviceHistory(r1.device);
  ASSERT_EQ(history.downloads.size(), 1u);
  EXPECT_EQ(history.downloads[0].id, r2.download);
  EXPECT_EQ(history.merged.distinctRecords, 100u);
  EXPECT_EQ(archive->Device(r1.device).distinctRecords, 100u);
  EXPECT_EQ(EncodeLogFile(archive->Image(r2.download)), EncodeLogFile(second));
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});

  // Recording the forgotten image again on purpose keeps it as a new download.
  const RecordedDownload again = archive->Record(first, Facts(1, first), {});
  EXPECT_FALSE(again.alreadyKept);
  EXPECT_NE(again.download, r1.download);
  EXPECT_EQ(again.device, r1.device);
}

TEST_F(ArchiveContract, SeveralMatchingDevicesAreAllReported) {
  auto archive = Open();
  FakeRing ring(200);
  ring.Write(250);
  DeviceChoice fresh;
  fresh.kind = DeviceChoice::Kind::New;
  const RecordedDownload a = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), fresh);
  ring.Write(50);
  // The technician took the same device for a new one: a decision that they are
  // different devices, kept as one.
  const RecordedDownload b = archive->Record(ring.Snapshot(), Facts(2, ring.Snapshot()), fresh);
  ASSERT_EQ(archive->Devices().size(), 2u);
  ASSERT_NE(a.device, b.device);
  ASSERT_EQ(archive->TakeInventory().decisions.size(), 1u);
  EXPECT_FALSE(archive->TakeInventory().decisions[0].same);
  ring.Write(10);
  const LogImage third = ring.Snapshot();
  const auto matches = archive->MatchDevices(third);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].first, b.device);  // more records in common
  EXPECT_EQ(matches[0].second.commonRecords, 190u);
  EXPECT_EQ(matches[1].first, a.device);
  EXPECT_EQ(matches[1].second.commonRecords, 140u);
  const RecordedDownload c = archive->Record(third, Facts(3, third), {});
  EXPECT_EQ(c.device, b.device);
  EXPECT_FALSE(c.newDevice);
  EXPECT_EQ(c.matchedDevices, (std::vector<std::int64_t>{b.device, a.device}));
  EXPECT_EQ(c.commonWithTakenUtc, std::optional<std::int64_t>(2));
  EXPECT_EQ(archive->Devices().size(), 2u) << "a download the rule matches to both does not undo the separation";

  // Each decision takes back the one before it, at once and within the same second;
  // nothing is deleted: every decision stays a fact with who made it.
  archive->Join(b.device, a.device);
  auto devices = archive->Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].downloads, 3u);
  ASSERT_EQ(devices[0].members.size(), 2u);
  EXPECT_EQ(devices[0].uuid, std::min(devices[0].members[0], devices[0].members[1])) << "named by its lowest uuid";
  archive->Separate(*archive->FindMember(devices[0].members[1]), *archive->FindMember(devices[0].members[0]));
  devices = archive->Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].downloads + devices[1].downloads, 3u);
  const Inventory facts = archive->TakeInventory();
  ASSERT_EQ(facts.decisions.size(), 3u);
  EXPECT_EQ(std::count_if(facts.decisions.begin(), facts.decisions.end(), [](const auto& d) { return d.same; }), 1);
  EXPECT_FALSE(facts.decisions[0].who.empty());
  EXPECT_EQ(facts.decisions[0].who, CurrentUserName());
  EXPECT_THROW(archive->Join(a.device, a.device), ArchiveError);
}

TEST_F(ArchiveContract, AChosenDeviceTheRecordsContradictIsFlagged) {
  auto archive = Open();
  FakeRing ring(100);
  ring.Write(150);
  const std::int64_t device = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), {}).device;
  ring.Write(5);
  LogImage changed = ring.Snapshot();
  changed.memory[70].alarm = 42;  // an old record that now reads otherwise
  EXPECT_TRUE(archive->MatchDevices(changed).empty());

  DeviceChoice chosen;
  chosen.kind = DeviceChoice::Kind::Existing;
  chosen.device = device;
  const RecordedDownload rec = archive->Record(changed, Facts(2, changed), chosen);
  EXPECT_EQ(rec.device, device);
  EXPECT_TRUE(rec.flagged);
  EXPECT_TRUE(archive->FindDownload(std::to_string(rec.download))->flagged);
  const Archive::History history = archive->DeviceHistory(device);
  EXPECT_EQ(history.merged.conflicts, 1u);
  // Filed by hand, a person's decision with who made it; the rule's filing has no one.
  EXPECT_EQ(archive->ReadDownload(archive->FindDownload(std::to_string(rec.download))->uuid, false).assignment.who,
            CurrentUserName());
  EXPECT_EQ(archive->ReadDownload(history.downloads.front().uuid, false).assignment.who, "");

  // A download that agrees with the device's other downloads is filed unflagged: the
  // flagged one does not count against it.
  ring.Write(5);
  const RecordedDownload fine = archive->Record(ring.Snapshot(), Facts(3, ring.Snapshot()), chosen);
  EXPECT_FALSE(fine.flagged);
  chosen.device = 999;
  try {
    archive->Record(ring.SnapshotWithout(1, 1), Facts(4, ring.Snapshot()), chosen);
    ADD_FAILURE() << "filed under a device that is not there";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NotFound);
  }
}

TEST_F(ArchiveContract, CandidatesAreTheLastDownloadsOfDevicesOfTheSameShape) {
  auto archive = Open();
  FakeRing one(200, 1), two(200, 2), otherFirmware(200, 3, "ZEV2 v2.00");
  one.Write(300);
  two.Write(300);
  otherFirmware.Write(300);
  const std::int64_t d1 = archive->Record(one.Snapshot(), Facts(1, one.Snapshot()), {}).device;
  one.Write(10);
  archive->Record(one.Snapshot(), Facts(5, one.Snapshot()), {});
  const std::int64_t d2 = archive->Record(two.Snapshot(), Facts(2, two.Snapshot()), {}).device;
  archive->Record(otherFirmware.Snapshot(), Facts(3, otherFirmware.Snapshot()), {});

  const auto candidates = archive->Candidates(ShapeOf(one.Snapshot().header));
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].device, d1);
  EXPECT_EQ(candidates[0].image, one.Snapshot());
  EXPECT_EQ(candidates[1].device, d2);
  EXPECT_EQ(candidates[1].image, two.Snapshot());
  RingShape shape = ShapeOf(one.Snapshot().header);
  shape.recordCount = 201;
  EXPECT_TRUE(archive->Candidates(shape).empty());
}

// A second visit that read only what was new keeps which download its other records
// came from and which they are; a download that read the whole ring has neither. Both
// come back with the download and travel with its fact.
TEST_F(ArchiveContract, ACarriedDownloadSaysWhatItCarriedFromWhichDownload) {
  auto archive = Open();
  FakeRing ring(200);
  ring.Write(260);
  const RecordedDownload first = archive->Record(ring.Snapshot(), Facts(1000, ring.Snapshot()), {});
  const std::string firstUuid = archive->Downloads(first.device).at(0).uuid;
  ring.Write(40);
  DownloadFacts facts = Facts(2000, ring.Snapshot());
  facts.carriedFrom = firstUuid;
  facts.carriedRanges = {{1, 17}, {108, 200}};
  const RecordedDownload second =
      archive->Record(ring.Snapshot(), facts, {DeviceChoice::Kind::Existing, first.device, "", ""});
  ASSERT_FALSE(second.alreadyKept);

  const auto downloads = archive->Downloads(first.device);
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_TRUE(downloads[0].facts.carriedFrom.empty());
  EXPECT_TRUE(downloads[0].facts.carriedRanges.empty());
  EXPECT_EQ(downloads[1].facts.carriedFrom, firstUuid);
  EXPECT_EQ(downloads[1].facts.carriedRanges, facts.carriedRanges);
  const auto found = archive->FindDownload(downloads[1].uuid);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->facts.carriedRanges, facts.carriedRanges);

  const DownloadFact fact = archive->ReadDownload(downloads[1].uuid, true);
  EXPECT_EQ(fact.carriedFrom, firstUuid);
  EXPECT_EQ(fact.carriedRanges, facts.carriedRanges);
  EXPECT_TRUE(archive->ReadDownload(downloads[0].uuid, false).carriedFrom.empty());

  // Forgotten here and brought back from the fact, it says the same.
  archive->Forget(downloads[1].id);
  DownloadFact again = fact;
  again.uuid = "0d5e3c1a-7b2f-4c6d-9e8a-1f2b3c4d5e6f";
  again.assignment.downloadUuid = again.uuid;
  ASSERT_TRUE(archive->AddDownload(again));
  const DownloadFact back = archive->ReadDownload(again.uuid, false);
  EXPECT_EQ(back.carriedFrom, firstUuid);
  EXPECT_EQ(back.carriedRanges, facts.carriedRanges);
}

TEST_F(ArchiveContract, ContinuationsAreDatedFacts) {
  auto archive = Open();
  FakeRing before(100, 1), after(100, 2, "ZEV2 v1.08");
  before.Write(60);
  after.Write(10);
  const std::int64_t old = archive->Record(before.Snapshot(), Facts(1, before.Snapshot()), {}).device;
  const std::int64_t updated = archive->Record(after.Snapshot(), Facts(2, after.Snapshot()), {}).device;
  ASSERT_NE(old, updated);
  EXPECT_EQ(archive->Device(updated).continues, std::nullopt);
  archive->Continues(updated, old);
  EXPECT_EQ(archive->Device(updated).continues, std::optional<std::int64_t>(old));
  EXPECT_EQ(archive->Device(old).continues, std::nullopt);
  // A person's decision: kept with who made it.
  const Inventory facts = archive->TakeInventory();
  ASSERT_EQ(facts.continuations.size(), 1u);
  EXPECT_FALSE(facts.continuations[0].who.empty());
  EXPECT_EQ(facts.continuations[0].who, CurrentUserName());
  try {
    archive->Continues(old, old);
    ADD_FAILURE() << "a device continued itself";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::Other);
  }
}

}  // namespace
}  // namespace zev::store::contract

namespace zev::store::contract {
namespace {

using test_support::FakeRing;

// A name or site that is no text (a NUL, bytes that are not UTF-8) is refused where it
// is typed, with the reason, and nothing of it is kept: not as a label, not as the
// name of a device made for a download.
TEST_F(ArchiveContract, ALabelThatIsNoTextIsRefusedWhereItIsTyped) {
  auto archive = Open();
  FakeRing ring(100, 7), other(100, 8);
  ring.Write(50);
  other.Write(50);
  const RecordedDownload rec = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), {});
  archive->Label(rec.device, "Stacja 1", "Kalisz");
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"NUL", std::string("Stacja\0ukryta", 13), "Nazwa i miejsce urządzenia nie mogą zawierać znaku NUL: %1"},
      {"a lone byte", "Stacja \xff", "Nazwa i miejsce urządzenia muszą być tekstem UTF-8: %1"},
      {"cut short", "Stacja \xc5", "Nazwa i miejsce urządzenia muszą być tekstem UTF-8: %1"},
      {"overlong", "\xc0\xaf", "Nazwa i miejsce urządzenia muszą być tekstem UTF-8: %1"},
      {"a surrogate", "\xed\xa0\x80", "Nazwa i miejsce urządzenia muszą być tekstem UTF-8: %1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool asSite : {false, true}) {
      try {
        archive->Label(rec.device, asSite ? "Stacja 2" : c.text, asSite ? c.text : "");
        ADD_FAILURE() << "kept a label that is no text";
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.reason().key, c.reason);
      }
    }
    DeviceChoice named;
    named.kind = DeviceChoice::Kind::New;
    named.name = c.text;
    EXPECT_THROW(archive->Record(other.Snapshot(), Facts(2, other.Snapshot()), named), ArchiveError);
  }
  EXPECT_EQ(archive->Device(rec.device).name, "Stacja 1");
  EXPECT_EQ(archive->Device(rec.device).site, "Kalisz");
  EXPECT_EQ(archive->Devices().size(), 1u);
  EXPECT_EQ(archive->TakeInventory().labels.size(), 1u);
  // Polish letters, controls and the rest of Unicode are text.
  archive->Label(rec.device, "Zażółć \x1b[2J \xf0\x9f\x94\xa7", "");
  EXPECT_EQ(archive->Device(rec.device).name, "Zażółć \x1b[2J \xf0\x9f\x94\xa7");
}

// What arrived and was not believed is kept aside once per fact, source and reason,
// with all of it, and the check names each one.
TEST_F(ArchiveContract, AFactKeptAsideIsKeptOnceAndNamedByTheCheck) {
  auto archive = Open();
  EXPECT_TRUE(archive->Quarantined().empty());
  const QuarantinedFact label{"label", "0b6e4c1e-1b8a-4d7e-9a55-6f2f1c0d9e01", "/mnt/wymiana", 1789200000,
                              "A device's name and site cannot contain a NUL character",
                              std::string("zev2log-fact 1\nname a%00b\n", 26)};
  QuarantinedFact image = label;
  image.kind = "download";
  image.source = "postgresql://serwer/zev";
  image.reason = "The image of the download does not match its SHA-256";
  archive->Quarantine(label);
  archive->Quarantine(image);
  archive->Quarantine(label);  // met again by the next sync
  EXPECT_EQ(archive->Quarantined(), (std::vector<QuarantinedFact>{label, image}));
  EXPECT_EQ(archive->Check(),
            (std::vector<std::string>{
                "quarantined label " + label.uuid + " from /mnt/wymiana: " + label.reason,
                "quarantined download " + label.uuid + " from postgresql://serwer/zev: " + image.reason}));
}

// A tombstone forgets the download it names by that download's image: one naming no
// image or another image is refused and forgets nothing.
TEST_F(ArchiveContract, ATombstoneMustNameTheImageOfTheDownloadItForgets) {
  auto archive = Open();
  FakeRing ring(100, 9), other(100, 10);
  ring.Write(60);
  other.Write(60);
  const RecordedDownload kept = archive->Record(ring.Snapshot(), Facts(1, ring.Snapshot()), {});
  const RecordedDownload foreign = archive->Record(other.Snapshot(), Facts(2, other.Snapshot()), {});
  const DownloadSummary download = *archive->FindDownload(std::to_string(kept.download));
  const DownloadSummary another = *archive->FindDownload(std::to_string(foreign.download));
  for (const std::string& sha : {std::string(64, '0'), another.sha256, std::string("abc"), std::string()}) {
    SCOPED_TRACE(sha);
    FactBatch batch;
    batch.tombstones.push_back(TombstoneFact{download.uuid, sha, 5});
    EXPECT_THROW(archive->AddFacts(batch), ArchiveError);
  }
  EXPECT_TRUE(store_->Tombstones().empty());
  EXPECT_TRUE(archive->FindDownload(download.uuid).has_value());
  EXPECT_EQ(archive->Downloads(kept.device).size(), 1u);
  FactBatch right;
  right.tombstones.push_back(TombstoneFact{download.uuid, download.sha256, 5});
  archive->AddFacts(right);
  EXPECT_EQ(store_->Tombstones(), std::vector<std::string>{download.uuid + " " + download.sha256});
  EXPECT_FALSE(archive->FindDownload(download.uuid).has_value());
}

// A download that arrived filed under a device its records or version text contradict
// stays out of the device's merged history until a person confirms it. The
// confirmation is a fact (who, when) like any other: for one download the later wins,
// then the higher uuid, whatever order they arrive in, also before the download.
TEST_F(ArchiveContract, ADownloadHeldAsideTakesPartOnceAPersonConfirmsIt) {
  auto archive = Open();
  FakeRing ring(200, 20), elsewhere(200, 22);
  ring.Write(100);
  elsewhere.Write(70);
  const RecordedDownload first = archive->Record(ring.Snapshot(), Facts(1000, ring.Snapshot()), {});
  const RecordedDownload another = archive->Record(elsewhere.Snapshot(), Facts(1100, elsewhere.Snapshot()), {});
  ASSERT_NE(first.device, another.device);
  const std::string deviceUuid = archive->Device(first.device).uuid;
  const std::string anotherUuid = archive->Device(another.device).uuid;
  const auto misfiled = [&](std::uint8_t seed, const std::string& uuid) {
    FakeRing stranger(200, seed, "ZEV2 v9.99");
    stranger.Write(150);
    DownloadFact fact;
    fact.uuid = uuid;
    fact.image = EncodeLogFile(stranger.Snapshot());
    fact.sha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(fact.image.data()), fact.image.size());
    fact.takenUtc = 2000 + seed;
    fact.tally = TallyRecords(stranger.Snapshot());
    fact.assignment = AssignmentFact{fact.uuid, deviceUuid, fact.takenUtc, false, {}};
    fact.source = "/mnt/wymiana";
    return fact;
  };
  const auto listed = [&](const std::string& uuid) {
    for (const DownloadSummary& d : archive->Downloads(first.device)) {
      if (d.uuid == uuid) return d;
    }
    ADD_FAILURE() << "not listed: " << uuid;
    return DownloadSummary{};
  };
  const auto merging = [&] { return archive->DeviceHistory(first.device).downloads.size(); };

  const DownloadFact held = misfiled(31, "3a1f6c0e-2b4d-4e8f-9a7b-5c6d7e8f9a01");
  ASSERT_TRUE(archive->AddDownload(held));
  EXPECT_TRUE(listed(held.uuid).heldAside);
  EXPECT_FALSE(listed(held.uuid).confirmed);
  EXPECT_EQ(merging(), 1u);
  const std::size_t rowsBefore = archive->DeviceHistory(first.device).merged.rows.size();
  // The fleet questions answer from the same history: the device's records, as merged.
  const auto fleetRecords = [&] {
    for (const FleetDeviceRow& row : archive->FleetDevices({})) {
      if (row.uuid == deviceUuid) return row.records;
    }
    ADD_FAILURE() << "not in the fleet: " << deviceUuid;
    return std::uint32_t{0};
  };
  EXPECT_EQ(fleetRecords(), archive->DeviceHistory(first.device).merged.distinctRecords);
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"quarantined assignment " + held.uuid + " from /mnt/wymiana: " +
                                                       archive->Quarantined().at(0).reason});

  archive->Confirm(listed(held.uuid).id, first.device);
  EXPECT_FALSE(listed(held.uuid).heldAside);
  EXPECT_TRUE(listed(held.uuid).confirmed);
  EXPECT_EQ(merging(), 2u);
  EXPECT_GT(archive->DeviceHistory(first.device).merged.rows.size(), rowsBefore);
  EXPECT_EQ(archive->Device(first.device).downloads, 2u);
  EXPECT_EQ(fleetRecords(), archive->DeviceHistory(first.device).merged.distinctRecords);
  EXPECT_EQ(archive->Check().size(), 1u) << "the fleet index follows the confirmation";
  const std::vector<ConfirmationFact> made = archive->TakeInventory().confirmations;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(IsRandomUuid(made[0].uuid));
  EXPECT_EQ(made[0].downloadUuid, held.uuid);
  EXPECT_EQ(made[0].deviceUuid, deviceUuid);
  EXPECT_EQ(made[0].who, CurrentUserName());
  EXPECT_GT(made[0].decidedUtc, 0);

  // Later decisions from elsewhere: each case adds one and says where the download stands.
  const std::int64_t t = made[0].decidedUtc;
  struct Case {
    const char* what;
    ConfirmationFact fact;
    bool confirmedHere;
  };
  const Case cases[] = {
      {"a later one files it under another device", {"5b000000-0000-4000-8000-000000000001", held.uuid, anotherUuid,
                                                      "kowalski", t + 100}, false},
      {"an earlier one arriving after decides nothing", {"5b000000-0000-4000-8000-000000000002", held.uuid,
                                                          deviceUuid, "nowak", t + 50}, false},
      {"one as late with a higher uuid wins", {"5b000000-0000-4000-8000-000000000003", held.uuid, deviceUuid,
                                                "nowak", t + 100}, true},
      {"one as late with a lower uuid does not", {"5b000000-0000-4000-8000-000000000000", held.uuid, anotherUuid,
                                                   "kowalski", t + 100}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FactBatch batch;
    batch.confirmations.push_back(c.fact);
    archive->AddFacts(batch);
    archive->AddFacts(batch);  // met again: one fact
    EXPECT_EQ(listed(held.uuid).confirmed, c.confirmedHere);
    EXPECT_EQ(listed(held.uuid).heldAside, !c.confirmedHere);
    EXPECT_EQ(merging(), c.confirmedHere ? 2u : 1u);
    EXPECT_EQ(fleetRecords(), archive->DeviceHistory(first.device).merged.distinctRecords);
  }
  EXPECT_EQ(archive->TakeInventory().confirmations.size(), 5u);

  // A confirmation that arrives before the download it names decides as it arrives.
  const DownloadFact early = misfiled(32, "3a1f6c0e-2b4d-4e8f-9a7b-5c6d7e8f9a02");
  FactBatch before;
  before.confirmations.push_back({"5b000000-0000-4000-8000-000000000010", early.uuid, deviceUuid, "nowak", 7});
  archive->AddFacts(before);
  ASSERT_TRUE(archive->AddDownload(early));
  EXPECT_TRUE(listed(early.uuid).confirmed);
  EXPECT_FALSE(listed(early.uuid).heldAside);
  EXPECT_EQ(merging(), 3u);

  EXPECT_THROW(archive->Confirm(listed(held.uuid).id, 999999), ArchiveError);
  EXPECT_THROW(archive->Confirm(999999, first.device), ArchiveError);
}

}  // namespace
}  // namespace zev::store::contract
