// Facts through a shared folder: the strict reader of one fact file, and export and
// import between archives that never see each other, repeated, with links and hostile
// files in the folder.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "files/log_file.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_common.h"
#include "store/fact_files.h"
#include "store/fact_folder.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;

const std::string kUuid = "0b5c7d1e-3f2a-4c6b-8d9e-a1b2c3d4e5f6";
const std::string kDevice = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

FactFile LabelFile(std::string name) {
  FactFile f;
  f.kind = FactFile::Kind::Label;
  f.label = LabelFact{kUuid, kDevice, std::move(name), "Koło; \"rynek\"", 1789200000, std::nullopt};
  return f;
}

TEST(FactFile, EveryKindComesBackExactly) {
  std::vector<FactFile> facts;
  for (const std::string& name : {std::string("Stacja Poznań 3"), std::string("a\0b\n\r\x1b[2J%%41 \\", 14),
                                  std::string(10 * 1024, 'z'), std::string()}) {
    facts.push_back(LabelFile(name));
  }
  facts.back().label.serverSeq = 42;
  FactFile download;
  download.kind = FactFile::Kind::Download;
  download.download.uuid = kUuid;
  download.download.sha256 = std::string(64, 'e');
  download.download.takenUtc = -3;
  download.download.utcOffsetMinutes = -90;
  download.download.port = "COM3";
  download.download.sourceFile = "C:\\Users\\serwis\\stacja 1.zev";
  download.download.ending = DownloadEnding::PortVanished;
  download.download.tally.present = 10;
  download.download.tally.expected = 4999;
  download.download.tally.missing = {{3, 7}, {12, 12}};
  download.download.assignment = AssignmentFact{kUuid, kDevice, 5, true, "ela\n"};
  facts.push_back(download);
  download.download.assignment.who.clear();  // filed by the rule: no line for it
  facts.push_back(download);
  FactFile same;
  same.kind = FactFile::Kind::SameDevice;
  same.sameDevice = SameDeviceFact{kUuid, kDevice, kUuid, 7};
  facts.push_back(same);
  FactFile tomb;
  tomb.kind = FactFile::Kind::Tombstone;
  tomb.tombstone = TombstoneFact{kUuid, std::string(64, '0'), 9};
  facts.push_back(tomb);
  for (const std::string& who : {std::string(), std::string("ela\n%")}) {
    FactFile continuation;
    continuation.kind = FactFile::Kind::Continuation;
    continuation.continuation = ContinuationFact{kUuid, kDevice, kUuid, 8, who};
    facts.push_back(continuation);
  }
  for (const bool same : {true, false}) {
    FactFile decision;
    decision.kind = FactFile::Kind::Decision;
    decision.decision = DeviceDecisionFact{kUuid, kDevice, kUuid, same, std::string("ela\n\x1b[2J\0", 10), -11};
    facts.push_back(decision);
  }
  for (const FactFile& f : facts) {
    const std::string text = WriteFactFile(f);
    std::string error;
    const auto back = ReadFactFile(text, error);
    ASSERT_TRUE(back.has_value()) << error << "\n" << text;
    EXPECT_EQ(WriteFactFile(*back), text);
    EXPECT_EQ(back->label, f.label);
    EXPECT_EQ(back->download.assignment, f.download.assignment);
    EXPECT_EQ(back->download.tally.missing, f.download.tally.missing);
    EXPECT_EQ(back->download.sourceFile, f.download.sourceFile);
    EXPECT_EQ(back->sameDevice, f.sameDevice);
    EXPECT_EQ(back->tombstone, f.tombstone);
    EXPECT_EQ(back->decision, f.decision);
    EXPECT_EQ(back->continuation, f.continuation);
    // One line per field: whatever a name holds, no line break of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), ' '));
  }
}

TEST(FactFile, AnythingButTheExactFormIsRefused) {
  const std::string good = WriteFactFile(LabelFile("Stacja"));
  const auto swap = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"another version", swap("zev2log-fact 1", "zev2log-fact 2")},
      {"unknown kind", swap("kind label", "kind labels")},
      {"a path as uuid", swap("uuid " + kUuid, "uuid ../../../etc/passwd")},
      {"a path as device", swap("device " + kDevice, "device ../" + kDevice.substr(3))},
      {"upper-case uuid", swap("uuid 0b5c", "uuid 0B5C")},
      {"a field missing", swap("made_utc 1789200000\n", "")},
      {"a field twice", swap("made_utc", "made_utc 1\nmade_utc")},
      {"fields swapped", swap("name Stacja\nsite ", "site Stacja\nname ")},
      {"an unknown field", swap("end .", "colour red\nend .")},
      {"a lower-case escape", swap("name Stacja", "name Stacja%c5%84")},
      {"an escape the writer never writes", swap("name Stacja", "name St%61cja")},
      {"a cut escape", swap("name Stacja", "name Stacja%4")},
      {"a raw control byte", swap("name Stacja", std::string("name Sta\x01tja"))},
      {"a raw space", swap("name Stacja", "name Sta cja")},
      {"a leading zero", swap("made_utc 1789200000", "made_utc 01789200000")},
      {"a number too large", swap("made_utc 1789200000", "made_utc 9223372036854775808")},
      {"minus zero", swap("made_utc 1789200000", "made_utc -0")},
      {"a bad server number", swap("server_seq -", "server_seq 0")},
      {"CR LF lines", swap("kind label\n", "kind label\r\n")},
      {"no final line break", good.substr(0, good.size() - 1)},
      {"something after the end", good + "x\n"},
      {"empty", ""},
      {"too large", good + std::string(kMaxFactFileSize, 'x')},
  };
  FactFile decision;
  decision.kind = FactFile::Kind::Decision;
  decision.decision = DeviceDecisionFact{kUuid, kDevice, kUuid, true, "ela", 1};
  std::string maybe = WriteFactFile(decision);
  maybe.replace(maybe.find("same yes"), 8, "same perhaps");
  FactFile continuation;
  continuation.kind = FactFile::Kind::Continuation;
  continuation.continuation = ContinuationFact{kUuid, kDevice, kUuid, 8, ""};
  std::string nobody = WriteFactFile(continuation);
  nobody.replace(nobody.find("end ."), 5, "who \nend .");
  for (const Case& c : {Case{"a decision neither same nor different", maybe}, Case{"an empty who", nobody}}) {
    std::string error;
    EXPECT_FALSE(ReadFactFile(c.text, error).has_value()) << c.what;
  }
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadFactFile(c.text, error).has_value()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// A download that carried records names the download and the record numbers; a file
// without those lines (every file written before they existed, and every download of the
// whole ring) still reads, as a download that carried nothing. Anything else about the
// two lines is refused as any other field is.
TEST(FactFile, CarriedRecordsComeBackAndOldFilesStillRead) {
  FactFile f;
  f.kind = FactFile::Kind::Download;
  f.download.uuid = kUuid;
  f.download.sha256 = std::string(64, 'e');
  f.download.port = "/dev/ttyUSB0";
  f.download.tally = {4999, 4999, 0, {}};
  f.download.assignment = AssignmentFact{kUuid, kDevice, 5, false, {}};
  const std::string whole = WriteFactFile(f);
  EXPECT_EQ(whole.find("carried"), std::string::npos);
  f.download.carriedFrom = kDevice;
  f.download.carriedRanges = {{1, 1233}, {1275, 4999}};
  const std::string carried = WriteFactFile(f);
  EXPECT_NE(carried.find("carried_from " + kDevice + "\ncarried_ranges 1-1233,1275-4999\nend .\n"), std::string::npos)
      << carried;
  for (const std::string& text : {whole, carried}) {
    std::string error;
    const auto back = ReadFactFile(text, error);
    ASSERT_TRUE(back.has_value()) << error << "\n" << text;
    EXPECT_EQ(WriteFactFile(*back), text);
  }
  std::string error;
  const auto back = ReadFactFile(carried, error);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->download.carriedFrom, kDevice);
  EXPECT_EQ(back->download.carriedRanges, f.download.carriedRanges);
  EXPECT_TRUE(ReadFactFile(whole, error)->download.carriedFrom.empty());

  const auto swap = [&](const std::string& from, const std::string& to) {
    std::string s = carried;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  for (const std::string& bad : {swap("carried_ranges 1-1233,1275-4999\n", ""), swap("carried_from " + kDevice,
                                 "carried_from ../x"), swap("1-1233,", "1233-1,"), swap("carried_ranges", "carried")}) {
    EXPECT_FALSE(ReadFactFile(bad, error).has_value()) << bad;
  }
}

class FactFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = zev::test_support::ScratchFolder("zev-folder");
    dir_ = root_ / "shared";
    fs::create_directories(dir_);
    a_ = OpenSqliteArchive(root_ / "a.sqlite");
    b_ = OpenSqliteArchive(root_ / "b.sqlite");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    zev::test_support::RemoveScratchFolder(root_);
  }
  static std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  static std::set<std::string> Downloads(Archive& archive) {
    std::set<std::string> out;
    for (const auto& d : archive.TakeInventory().downloads) out.insert(d.uuid);
    return out;
  }
  void Fill() {
    FakeRing ring(200, 21), other(200, 22);
    ring.Write(120);
    DownloadFacts facts;
    facts.takenUtc = 1000;
    facts.tally = TallyRecords(ring.Snapshot());
    const std::int64_t device = a_->Record(ring.Snapshot(), facts, {}).device;
    ring.Write(10);
    facts.takenUtc = 2000;
    const std::int64_t second = a_->Record(ring.Snapshot(), facts, {}).download;
    ring.Write(10);
    facts.takenUtc = 3000;
    a_->Record(ring.Snapshot(), facts, {});
    a_->Label(device, std::string("Stacja\x01\n;'\\", 11), "Kalisz");
    other.Write(50);
    const std::int64_t later = a_->Record(other.Snapshot(), facts, {}).device;
    a_->Continues(later, device);
    a_->Forget(second);
  }

  fs::path root_, dir_;
  std::unique_ptr<Archive> a_, b_;
};

TEST_F(FactFolderTest, ExportThenImportGivesTheSameFactsAndRepeatsMoveNothing) {
  Fill();
  const std::set<std::string> outside = Names(root_);
  const FolderExchange out = ExportFacts(*a_, dir_);
  EXPECT_TRUE(out.problems.empty());
  EXPECT_EQ(out.moved.downloads, 3u);
  EXPECT_EQ(out.moved.tombstones, 1u);
  EXPECT_EQ(Names(root_), outside);  // nothing written beside the folder
  EXPECT_EQ(ExportFacts(*a_, dir_).moved.Total(), 0u);

  const FolderExchange in = ImportFacts(*b_, dir_);
  EXPECT_TRUE(in.problems.empty()) << in.problems.front().why.key;
  EXPECT_EQ(in.moved.downloads, 3u);
  EXPECT_EQ(ImportFacts(*b_, dir_).moved.Total(), 0u);
  EXPECT_EQ(Downloads(*b_), Downloads(*a_));
  const Inventory ia = a_->TakeInventory(), ib = b_->TakeInventory();
  EXPECT_EQ(ib.labels, ia.labels);
  EXPECT_EQ(ib.continuations, ia.continuations);
  EXPECT_EQ(ib.tombstones, ia.tombstones);
  ASSERT_EQ(b_->Devices().size(), 2u);
  const std::string name("Stacja\x01\n;'\\", 11);
  const auto onB = b_->FindDevice(name).device;
  ASSERT_TRUE(onB.has_value());
  EXPECT_EQ(b_->Device(*onB).site, "Kalisz");
  EXPECT_EQ(b_->DeviceHistory(*onB).merged.distinctRecords, 140u);
  EXPECT_EQ(b_->DeviceHistory(*onB).merged.distinctRecords,
            a_->DeviceHistory(*a_->FindDevice(name).device).merged.distinctRecords);
  // The other way: B's own facts reach A through the same folder.
  FakeRing third(200, 23);
  third.Write(60);
  DownloadFacts facts;
  facts.takenUtc = 4000;
  b_->Record(third.Snapshot(), facts, {});
  EXPECT_EQ(ExportFacts(*b_, dir_).moved.downloads, 1u);
  EXPECT_EQ(ImportFacts(*a_, dir_).moved.downloads, 1u);
  EXPECT_EQ(Downloads(*a_), Downloads(*b_));
  EXPECT_EQ(a_->Check(), std::vector<std::string>{"ok"});
  // A person's decision travels too, and B derives what A does.
  const auto devices = a_->Devices();
  ASSERT_GE(devices.size(), 2u);
  a_->Join(devices[0].id, devices[1].id);
  EXPECT_EQ(ExportFacts(*a_, dir_).moved.decisions, 1u);
  EXPECT_EQ(ImportFacts(*b_, dir_).moved.decisions, 1u);
  EXPECT_EQ(b_->TakeInventory().decisions, a_->TakeInventory().decisions);
  EXPECT_EQ(b_->Devices().size(), a_->Devices().size());
  EXPECT_EQ(b_->Devices().size(), devices.size() - 1);
}

#ifndef _WIN32
TEST_F(FactFolderTest, LinksAndFilesThatLieAreRefused) {
  Fill();
  ExportFacts(*a_, dir_);
  // A folder that is a link.
  fs::create_directory_symlink(dir_, root_ / "link");
  EXPECT_THROW(ExportFacts(*a_, root_ / "link"), ArchiveError);
  EXPECT_THROW(ImportFacts(*b_, root_ / "link"), ArchiveError);

  // A fact file that is a link to a file outside, an image that is a link, a file whose
  // name is not its fact's, one whose uuid is a path, and an image that is not its hash's.
  std::string victim = "zev2log-fact 1\n";
  { std::ofstream(root_ / "outside.fact") << victim; }
  std::string labelName, downloadName, imageName;
  for (const std::string& name : Names(dir_)) {
    if (name.starts_with("label-")) labelName = name;
    if (name.starts_with("download-") && name.ends_with(".fact") && downloadName.empty()) downloadName = name;
  }
  ASSERT_FALSE(labelName.empty());
  ASSERT_FALSE(downloadName.empty());
  imageName = downloadName.substr(0, downloadName.size() - 5) + ".zev";
  fs::rename(dir_ / labelName, root_ / "label.keep");
  fs::create_symlink(root_ / "label.keep", dir_ / labelName);
  fs::rename(dir_ / imageName, root_ / "image.keep");
  fs::create_symlink(root_ / "image.keep", dir_ / imageName);
  {
    std::ifstream in(root_ / "label.keep", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(dir_ / ("label-" + kUuid + ".fact"), std::ios::binary) << text;  // not its own name
    const auto at = text.find("uuid ");
    std::string pathy = text;
    pathy.replace(at + 5, 36, "../../../../../../../../../etc/passwd");
    std::ofstream(dir_ / "label-pathy.fact", std::ios::binary) << pathy;
  }
  const FolderExchange in = ImportFacts(*b_, dir_);
  EXPECT_EQ(in.problems.size(), 4u);
  EXPECT_EQ(in.moved.labels, 0u);
  EXPECT_EQ(in.moved.downloads, 2u);  // of three: one image is a link
  for (const DeviceSummary& d : b_->Devices()) EXPECT_EQ(d.name, "");
  EXPECT_EQ(b_->Check(), std::vector<std::string>{"ok"});

  // Export leaves a link it finds where its file would go as it is.
  const auto target = fs::read_symlink(dir_ / labelName);
  ExportFacts(*a_, dir_);
  EXPECT_TRUE(fs::is_symlink(dir_ / labelName));
  EXPECT_EQ(fs::read_symlink(dir_ / labelName), target);
}
#endif

TEST_F(FactFolderTest, AnImageThatIsNotWhatItsFactSaysIsRefused) {
  Fill();
  ExportFacts(*a_, dir_);
  std::string imageName;
  for (const std::string& name : Names(dir_)) {
    if (name.ends_with(".zev")) imageName = name;
  }
  {
    std::fstream f(dir_ / imageName, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.put('\x55');
  }
  const FolderExchange in = ImportFacts(*b_, dir_);
  EXPECT_EQ(in.problems.size(), 1u);
  EXPECT_EQ(in.moved.downloads, 2u);
  // Kept aside with where it came from, and the check says so.
  const std::vector<QuarantinedFact> aside = b_->Quarantined();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].kind, "download");
  EXPECT_EQ("download-" + aside[0].uuid + ".zev", imageName);
  EXPECT_EQ(aside[0].source, dir_.string());
  const std::vector<std::string> check = b_->Check();
  ASSERT_EQ(check.size(), 1u);
  EXPECT_TRUE(check[0].starts_with("quarantined download " + aside[0].uuid + " from ")) << check[0];
}

// A download's ending as another archive wrote it: a word this program does not know is
// never read as a complete download.
TEST(FactFile, AnEndingThatIsNotKnownIsNeverComplete) {
  for (const char* word : {"completed", "Complete", "", "ok", "complete "}) {
    EXPECT_EQ(common::EndingFrom(word), DownloadEnding::Incomplete) << word;
  }
  EXPECT_EQ(common::EndingFrom("complete"), DownloadEnding::Complete);
  FactFile download;
  download.kind = FactFile::Kind::Download;
  download.download.uuid = kUuid;
  download.download.sha256 = std::string(64, 'e');
  download.download.assignment = AssignmentFact{kUuid, kDevice, 5, false, {}};
  std::string text = WriteFactFile(download);
  const auto at = text.find("ending complete\n");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 16, "ending completed\n");
  std::string error;
  EXPECT_FALSE(ReadFactFile(text, error).has_value());
}

// What a folder says is checked before it is believed: a tombstone must name the image
// of the download it forgets (as the archive holds it, or as the folder's own fact of it
// says), a label must be text. Each refused fact is named and kept aside; the rest comes in.
TEST_F(FactFolderTest, TombstonesAndLabelsFromTheFolderAreCheckedBeforeTheyAreKept) {
  Fill();
  ExportFacts(*a_, dir_);
  ASSERT_TRUE(ImportFacts(*b_, dir_).problems.empty());
  const Inventory held = b_->TakeInventory();
  ASSERT_EQ(held.downloads.size(), 3u);
  const Inventory::Download &zero = held.downloads[0], &foreign = held.downloads[1], &other = held.downloads[2];
  const std::string device = held.devices.at(0).uuid;
  const auto put = [&](const FactFile& f) {
    std::ofstream(dir_ / FactFileName(f), std::ios::binary) << WriteFactFile(f);
  };
  const auto tombstone = [&](const std::string& download, const std::string& sha) {
    FactFile f;
    f.kind = FactFile::Kind::Tombstone;
    f.tombstone = TombstoneFact{download, sha, 7};
    put(f);
  };
  const auto label = [&](const std::string& name, const std::string& site) {
    FactFile f;
    f.kind = FactFile::Kind::Label;
    f.label = LabelFact{NewRandomUuid(), device, name, site, 8, std::nullopt};
    put(f);
  };
  tombstone(zero.uuid, std::string(64, '0'));
  tombstone(foreign.uuid, other.sha256);
  label(std::string("Sta\0cja", 7), "");
  label("Stacja", "Kal\xff");
  label("Dobra", "Kalisz");
  const FolderExchange in = ImportFacts(*b_, dir_);
  EXPECT_EQ(in.problems.size(), 4u);
  EXPECT_EQ(in.moved.tombstones, 0u);
  EXPECT_EQ(in.moved.labels, 1u);
  EXPECT_EQ(Downloads(*b_).size(), 3u);
  std::multiset<std::string> kinds;
  for (const QuarantinedFact& q : b_->Quarantined()) {
    kinds.insert(q.kind);
    EXPECT_EQ(q.source, dir_.string());
  }
  EXPECT_EQ(kinds, (std::multiset<std::string>{"label", "label", "tombstone", "tombstone"}));
  EXPECT_EQ(b_->Check().size(), 4u);
  EXPECT_EQ(b_->TakeInventory().labels.size(), held.labels.size() + 1);

  // An archive that never held the download judges the tombstone by the folder's fact of it.
  auto fresh = OpenSqliteArchive(root_ / "c.sqlite");
  const FolderExchange first = ImportFacts(*fresh, dir_);
  EXPECT_TRUE(Downloads(*fresh).contains(foreign.uuid));
  EXPECT_TRUE(Downloads(*fresh).contains(zero.uuid));
  EXPECT_EQ(first.problems.size(), 4u);

  // The right one forgets.
  fs::remove(dir_ / ("tombstone-" + zero.uuid + ".fact"));
  tombstone(zero.uuid, zero.sha256);
  EXPECT_EQ(ImportFacts(*b_, dir_).moved.tombstones, 1u);
  EXPECT_FALSE(Downloads(*b_).contains(zero.uuid));
}

// A fact file filing another device's image (another version text) under a device:
// the download is kept listed under the device, flagged, out of its merged history, and
// named; the device's history is what it was.
TEST_F(FactFolderTest, AFactFileFilingAnotherDevicesImageUnderADeviceIsHeldAside) {
  Fill();
  ExportFacts(*a_, dir_);
  ASSERT_TRUE(ImportFacts(*b_, dir_).problems.empty());
  const DeviceSummary device = b_->Devices().at(0);
  const Archive::History before = b_->DeviceHistory(device.id);
  FakeRing stranger(200, 21, "ZEV2 v9.99");
  stranger.Write(150);
  const std::string bytes = EncodeLogFile(stranger.Snapshot());
  FactFile f;
  f.kind = FactFile::Kind::Download;
  f.download.uuid = NewRandomUuid();
  f.download.sha256 = Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  f.download.takenUtc = 9000;
  f.download.tally = TallyRecords(stranger.Snapshot());
  f.download.assignment = AssignmentFact{f.download.uuid, device.uuid, 9000, false, {}};
  std::ofstream(dir_ / DownloadImageName(f.download.uuid), std::ios::binary) << bytes;
  std::ofstream(dir_ / FactFileName(f), std::ios::binary) << WriteFactFile(f);

  const FolderExchange in = ImportFacts(*b_, dir_);
  EXPECT_EQ(in.moved.downloads, 1u);
  ASSERT_EQ(in.problems.size(), 1u);
  EXPECT_NE(in.problems[0].file.find(f.download.uuid), std::string::npos);
  const auto listed = b_->FindDownload(f.download.uuid);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->flagged);
  EXPECT_EQ(b_->Downloads(device.id).size(), before.downloads.size() + 1);
  const Archive::History after = b_->DeviceHistory(device.id);
  EXPECT_EQ(after.downloads.size(), before.downloads.size());
  EXPECT_EQ(after.merged.rows.size(), before.merged.rows.size());
  EXPECT_EQ(after.merged.distinctRecords, before.merged.distinctRecords);
  EXPECT_EQ(b_->Device(device.id).versionBytes, device.versionBytes);
  const std::vector<std::string> check = b_->Check();
  ASSERT_EQ(check.size(), 1u) << testing::PrintToString(check);
  EXPECT_TRUE(check[0].starts_with("quarantined assignment " + f.download.uuid + " from ")) << check[0];
  EXPECT_NE(check[0].find("version text"), std::string::npos) << check[0];
}

// A fact file whose uuid the archive holds with other content is not a second truth:
// it is refused and kept aside, the archive keeps its own, and the rest comes in.
TEST_F(FactFolderTest, AUuidHeldWithOtherContentIsKeptAsideAndTheArchiveKeepsItsOwn) {
  Fill();
  ExportFacts(*a_, dir_);
  ASSERT_TRUE(ImportFacts(*b_, dir_).problems.empty());
  const Inventory held = b_->TakeInventory();
  struct Case {
    const char* kind;
    std::string name;  // the fact file changed
    std::string from, to;
  };
  const LabelFact& label = held.labels.at(0);
  const Inventory::Download& download = held.downloads.at(0);
  const DeviceFact& device = held.devices.at(0);
  const Case cases[] = {
      {"label", "label-" + label.uuid + ".fact", "site Kalisz", "site Gniezno"},
      {"download", "download-" + download.uuid + ".fact", "taken_utc " + std::to_string(download.takenUtc),
       "taken_utc " + std::to_string(download.takenUtc + 60)},
      {"device", "device-" + device.uuid + ".fact", "created_utc " + std::to_string(device.createdUtc),
       "created_utc " + std::to_string(device.createdUtc + 1)},
  };
  for (const Case& c : cases) {
    std::ifstream in(dir_ / c.name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const auto at = text.find(c.from + "\n");
    ASSERT_NE(at, std::string::npos) << c.kind;
    text.replace(at, c.from.size(), c.to);
    fs::remove(dir_ / c.name);
    std::ofstream(dir_ / c.name, std::ios::binary) << text;
  }
  FakeRing later(200, 24);
  later.Write(70);
  DownloadFacts facts;
  facts.takenUtc = 5000;
  a_->Record(later.Snapshot(), facts, {});
  ExportFacts(*a_, dir_);

  const FolderExchange in = ImportFacts(*b_, dir_);
  EXPECT_EQ(in.problems.size(), 3u);
  EXPECT_EQ(in.moved.downloads, 1u);  // the new one
  std::set<std::string> aside;
  for (const QuarantinedFact& q : b_->Quarantined()) aside.insert(q.kind + " " + q.uuid);
  EXPECT_EQ(aside, (std::set<std::string>{"label " + label.uuid, "download " + download.uuid,
                                          "device " + device.uuid}));
  const Inventory after = b_->TakeInventory();
  EXPECT_EQ(after.labels, held.labels);
  for (const DeviceFact& d : held.devices) {
    EXPECT_NE(std::find(after.devices.begin(), after.devices.end(), d), after.devices.end()) << d.uuid;
  }
  EXPECT_EQ(b_->FindDownload(download.uuid)->facts.takenUtc, download.takenUtc);
  EXPECT_EQ(b_->Check().size(), 3u);
}

#ifndef _WIN32
// A link planted under a fact's name is refused by the exporter (named, left as it is)
// and by the importer, and neither stops at it: every other fact goes through.
TEST_F(FactFolderTest, ALinkUnderAFactsNameBlocksNoOtherFact) {
  Fill();
  const Inventory held = a_->TakeInventory();
  const std::string trapped = held.downloads.at(0).uuid;
  { std::ofstream(root_ / "secret") << "not a fact"; }
  fs::create_symlink(root_ / "secret", dir_ / ("download-" + trapped + ".fact"));
  const FolderExchange out = ExportFacts(*a_, dir_);
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_NE(out.problems[0].file.find(trapped), std::string::npos);
  EXPECT_EQ(out.moved.downloads, held.downloads.size() - 1);
  EXPECT_TRUE(fs::is_symlink(dir_ / ("download-" + trapped + ".fact")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / DownloadImageName(trapped))));
  std::ifstream secret(root_ / "secret");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(secret)), {}), "not a fact");

  const FolderExchange in = ImportFacts(*b_, dir_);
  EXPECT_EQ(in.problems.size(), 1u);
  std::set<std::string> expected = Downloads(*a_);
  expected.erase(trapped);
  EXPECT_EQ(Downloads(*b_), expected);
  EXPECT_EQ(b_->TakeInventory().labels, held.labels);
}

// Export onto a disk that fills up: no fact file is written without its image beside
// it, and the next export, with room again, writes what is missing, so that an import
// then gets every download. The disk is a small tmpfs mounted here (as root), and
// unmounted on every way out.
TEST_F(FactFolderTest, AFullDiskLeavesNoFactWithoutItsImageAndTheNextExportRepairs) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  const fs::path disk = root_ / "disk";
  fs::create_directories(disk);
  // Two images fit (40 pages each), the third does not.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=360k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  Fill();
  const std::size_t downloads = a_->TakeInventory().downloads.size();
  ASSERT_EQ(downloads, 3u);
  const FolderExchange full = ExportFacts(*a_, disk);
  EXPECT_FALSE(full.problems.empty());
  EXPECT_LT(full.moved.downloads, downloads);
  const auto withoutImage = [&] {
    std::vector<std::string> out;
    for (const std::string& name : Names(disk)) {
      if (name.starts_with("download-") && name.ends_with(".fact") &&
          !fs::exists(disk / (name.substr(0, name.size() - 5) + ".zev"))) {
        out.push_back(name);
      }
    }
    return out;
  };
  EXPECT_EQ(withoutImage(), std::vector<std::string>{});
  for (const std::string& name : Names(disk)) EXPECT_FALSE(name.starts_with(".")) << name;  // no temporary left

  // A fact file whose image went missing (a disk that filled up under an older
  // program, a file removed by hand) is repaired too.
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0);
  std::string removed;
  for (const std::string& name : Names(disk)) {
    if (name.ends_with(".zev") && removed.empty()) removed = name;
  }
  ASSERT_FALSE(removed.empty());
  fs::remove(disk / removed);
  const FolderExchange again = ExportFacts(*a_, disk);
  EXPECT_TRUE(again.problems.empty());
  EXPECT_TRUE(fs::exists(disk / removed));
  EXPECT_EQ(withoutImage(), std::vector<std::string>{});
  const FolderExchange in = ImportFacts(*b_, disk);
  EXPECT_TRUE(in.problems.empty());
  EXPECT_EQ(Downloads(*b_), Downloads(*a_));
}
#endif

}  // namespace
}  // namespace zev::store
