// Facts through a shared folder: the strict reader of one fact file, and export and
// import between archives that never see each other, repeated, with links and hostile
// files in the folder.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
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
    a_->Label(device, std::string("Stacja\0\n;'\\", 11), "Kalisz");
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
  EXPECT_TRUE(in.problems.empty()) << in.problems.front();
  EXPECT_EQ(in.moved.downloads, 3u);
  EXPECT_EQ(ImportFacts(*b_, dir_).moved.Total(), 0u);
  EXPECT_EQ(Downloads(*b_), Downloads(*a_));
  const Inventory ia = a_->TakeInventory(), ib = b_->TakeInventory();
  EXPECT_EQ(ib.labels, ia.labels);
  EXPECT_EQ(ib.continuations, ia.continuations);
  EXPECT_EQ(ib.tombstones, ia.tombstones);
  ASSERT_EQ(b_->Devices().size(), 2u);
  const std::string name("Stacja\0\n;'\\", 11);
  const auto onB = b_->FindDevice(name);
  ASSERT_TRUE(onB.has_value());
  EXPECT_EQ(b_->Device(*onB).site, "Kalisz");
  EXPECT_EQ(b_->DeviceHistory(*onB).merged.distinctRecords, 140u);
  EXPECT_EQ(b_->DeviceHistory(*onB).merged.distinctRecords,
            a_->DeviceHistory(*a_->FindDevice(name)).merged.distinctRecords);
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
  EXPECT_EQ(b_->Check(), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace zev::store
