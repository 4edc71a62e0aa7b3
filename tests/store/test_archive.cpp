// The SQLite archive in a scratch folder: round trips, filing downloads under devices,
// labels, forgetting, migrations, and what happens when the file or another program
// gets in the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "files/log_file.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_sqlite_detail.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;

// A random (version 4) uuid in its lower-case text form. Spelled out rather than as a
// regular expression: the Windows build of the test framework has only a simple
// regular-expression syntax without character classes or counts.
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

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zev::test_support::ScratchFolder("zev-store"); }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }

  fs::path ArchivePath() const { return dir_ / "archive.sqlite"; }

  static DownloadFacts Facts(std::int64_t takenUtc, const LogImage& image) {
    DownloadFacts f;
    f.takenUtc = takenUtc;
    f.utcOffsetMinutes = 60;
    f.port = "/dev/ttyUSB0";
    f.programVersion = "2.0.0";
    f.tally = TallyRecords(image);
    return f;
  }

  fs::path dir_;
};

TEST_F(ArchiveTest, ImageComesBackByteForByte) {
  auto archive = OpenSqliteArchive(ArchivePath());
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
}

TEST_F(ArchiveTest, TheSameImageTwiceIsOneDownload) {
  auto archive = OpenSqliteArchive(ArchivePath());
  FakeRing ring(100);
  ring.Write(120);
  const LogImage image = ring.Snapshot();
  const RecordedDownload first = archive->Record(image, Facts(1000, image), {});
  DownloadFacts imported = Facts(2000, image);
  imported.ending = DownloadEnding::Imported;
  imported.sourceFile = "other-name.zev";
  const RecordedDownload again = archive->Record(image, imported, {});
  EXPECT_TRUE(again.alreadyKept);
  EXPECT_EQ(again.download, first.download);
  EXPECT_EQ(again.device, first.device);
  EXPECT_EQ(archive->Downloads(first.device).size(), 1u);
  EXPECT_EQ(archive->Devices().size(), 1u);
}

TEST_F(ArchiveTest, DownloadsOfOneRingAreRecognisedAndMerged) {
  auto archive = OpenSqliteArchive(ArchivePath());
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

TEST_F(ArchiveTest, LabelsAreDatedAndNamesUnique) {
  auto archive = OpenSqliteArchive(ArchivePath());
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
  EXPECT_EQ(archive->FindDevice("Stacja Poznań 3"), std::optional<std::int64_t>(r1.device));
  EXPECT_EQ(archive->FindDevice(std::to_string(r1.device)), std::optional<std::int64_t>(r1.device));
  EXPECT_EQ(archive->FindDevice("stacja poznań 3"), std::nullopt);  // exact names only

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
            "Urządzenie bez nazwy " + std::to_string(r2.device));
  try {
    archive->Label(r2.device, "Stacja Poznań 3", "");
    ADD_FAILURE() << "a label took a name already taken";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::NameTaken);
  }
  // Renaming frees the old name; the device keeps every label it had.
  archive->Label(r1.device, "Stacja Poznań 4", "Poznań, Dworcowa");
  archive->Label(r2.device, "Stacja Poznań 3", "Gniezno");
  EXPECT_EQ(archive->FindDevice("Stacja Poznań 3"), std::optional<std::int64_t>(r2.device));
  EXPECT_EQ(archive->Device(r1.device).site, "Poznań, Dworcowa");
  // The same device may take its own name again.
  EXPECT_NO_THROW(archive->Label(r2.device, "Stacja Poznań 3", "Gniezno, nowa"));
}

TEST_F(ArchiveTest, ErrorsForIdsThatAreNotThere) {
  auto archive = OpenSqliteArchive(ArchivePath());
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
  EXPECT_EQ(archive->FindDevice("42"), std::nullopt);
  EXPECT_EQ(archive->FindDownload("42"), std::nullopt);
  EXPECT_FALSE(archive->HoldsAnyDownload());
}

}  // namespace
}  // namespace zev::store
