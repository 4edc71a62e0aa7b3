// The session and the history window over the SQLite archive in the test's own folder:
// a device recorded, recognised on its next download, a damaged or unreachable archive
// that leaves the download and the save alone, and a device's history with a gap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "files/log_file.h"
#include "session/history_window.h"
#include "session_fixture.h"
#include "tests/store/ring_fixture.h"

namespace zev::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class SqliteHistory : public SessionTest {
 protected:
  void DownloadAndWaitFor(const std::string& statusPart) {
    session->Download();
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(queue.RunUntil([&] { return view.status.find(statusPart) != std::string::npos; },
                               std::chrono::seconds(15)))
        << view.status << " | " << testing::PrintToString(view.log);
  }
};

TEST_F(SqliteHistory, ADeviceIsNamedOnceAndRecognisedOnItsNextDownload) {
  archivePath = dir / "data" / "archive.sqlite";
  StartSession();
  StartDevice(MakeSampleLog(200, 77, 5, 3));
  OpenDevicePort();
  view.deviceAnswers.push_back(DeviceAnswer{std::nullopt, "Stacja Poznań 3", "Poznań"});
  DownloadAndWaitFor("Urządzenie");
  EXPECT_EQ(view.status, "Urządzenie: Stacja Poznań 3 — nowe urządzenie w historii");
  ASSERT_EQ(view.deviceQuestions.size(), 1u);
  EXPECT_TRUE(view.deviceQuestions[0].devices.empty());

  view.status.clear();
  DownloadAndWaitFor("Urządzenie");
  EXPECT_EQ(view.deviceQuestions.size(), 1u) << "a known device is not asked about again";
  EXPECT_THAT(view.status, StartsWith("Urządzenie: Stacja Poznań 3 — "));
  EXPECT_TRUE(view.asked.empty()) << testing::PrintToString(view.asked);
  EXPECT_TRUE(view.Enabled(Control::DownloadNew));

  session.reset();  // the archive's thread has finished its jobs
  const auto archive = store::OpenSqliteArchive(*archivePath);
  const auto devices = archive->Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Stacja Poznań 3");
  EXPECT_EQ(devices[0].site, "Poznań");
  EXPECT_EQ(devices[0].distinctRecords, 200u);
}

struct BrokenArchive {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
};

void PrintTo(const BrokenArchive& c, std::ostream* os) { *os << c.name; }

class SqliteHistoryBroken : public SqliteHistory, public testing::WithParamInterface<BrokenArchive> {};

// The download shows, the status says that the history was not updated, and the save
// question still guards the download, which "Zapisz" writes unchanged.
TEST_P(SqliteHistoryBroken, TheDownloadAndTheSaveAreUnaffected) {
  archivePath = GetParam().make(dir);
  StartSession();
  const LogImage source = MakeSampleLog(200, 77, 5, 3);
  StartDevice(source);
  OpenDevicePort();
  DownloadAndWaitFor("Historia nie została zaktualizowana: ");
  EXPECT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);
  EXPECT_GT(view.status.size(), std::string("Historia nie została zaktualizowana: ").size());
  EXPECT_EQ(view.recordCount, "200 z 200 rekordów");
  view.saveChoices.push_back(SaveChoice::Save);
  view.answers.push_back(dir / "kept");
  session->Download();
  ASSERT_EQ(view.asked.size(), 1u);
  ASSERT_TRUE(RunUntilIdle());
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(dir / "kept.zev", saved), Text());
  EXPECT_EQ(saved.memory, source.memory);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteHistoryBroken,
    testing::Values(
        BrokenArchive{"Damaged",
                      [](const std::filesystem::path& dir) {
                        const auto path = dir / "damaged.sqlite";
                        std::ofstream(path, std::ios::binary) << std::string(8192, '\x5a');
                        return path;
                      }},
        // The folder it should live in is a file: it can be neither made nor opened.
        BrokenArchive{"Unreachable",
                      [](const std::filesystem::path& dir) {
                        std::ofstream(dir / "not-a-folder") << "x";
                        return dir / "not-a-folder" / "archive.sqlite";
                      }}),
    [](const testing::TestParamInfo<BrokenArchive>& info) { return info.param.name; });

class RecordingHistoryView : public HistoryWindowView {
 public:
  void DevicesChanged() override { ++deviceChanges; }
  void RowsChanging() override { ++rowChanges; }
  void RowsChanged() override {}
  void HistoryStatusChanged(const std::string& text) override { status = text; }
  int deviceChanges = 0, rowChanges = 0;
  std::string status;
};

// A device downloaded twice with a wrap between: the history window opens on it, shows
// the gap (never filtered away), exports what it shows, writes a download out again
// byte for byte and takes a new label.
TEST_F(SqliteHistory, TheHistoryWindowShowsTheGapExportsAndWritesADownloadOut) {
  archivePath = dir / "archive.sqlite";
  store::test_support::FakeRing ring(100);
  const LogImage first = ring.Write(100).Snapshot();
  const LogImage second = ring.Write(150).Snapshot();
  std::int64_t deviceId = 0;
  {
    const auto archive = store::OpenSqliteArchive(*archivePath);
    store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    facts.tally = TallyRecords(first);
    store::DeviceChoice named{store::DeviceChoice::Kind::New, 0, "Stacja\x07 3", "Hala"};
    deviceId = archive->Record(first, facts, named).device;
    facts.takenUtc += 86400 * 90;
    archive->Record(second, facts, store::DeviceChoice{store::DeviceChoice::Kind::Existing, deviceId, "", ""});
  }
  StartSession();
  RecordingHistoryView shown;
  HistoryWindowModel model(*session, shown);
  model.Load(deviceId);
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && !model.Rows().empty(); }));
  ASSERT_EQ(model.Devices().size(), 1u);
  EXPECT_EQ(model.Devices()[0].name, "Stacja\\x07 3");  // shown escaped
  EXPECT_EQ(model.Devices()[0].labelName, "Stacja\x07 3");
  EXPECT_EQ(model.ChosenIndex(), 0u);
  EXPECT_EQ(model.Gaps(), 1u);
  const auto& rows = model.Rows();
  const auto gap = std::find_if(rows.begin(), rows.end(),
                                [](const session::HistoryTableRow& r) { return r.kind == store::HistoryRowKind::Gap; });
  ASSERT_NE(gap, rows.end());
  EXPECT_THAT(session->Show(gap->note), HasSubstr("co najmniej 50 rekordów nadpisanych przed odczytem"));
  // Newest first: the first row is the second download's newest record.
  EXPECT_EQ(rows.front().kind, store::HistoryRowKind::Record);
  EXPECT_EQ(rows.front().downloadDate, session::IsoUtc(1789200000 + 86400 * 90));

  // A filter of one kind keeps the gap.
  FilterChecks none{};
  EXPECT_FALSE(model.ApplyFilter(none));
  FilterChecks one{};
  one[0] = true;
  ASSERT_TRUE(model.ApplyFilter(one));
  EXPECT_LT(model.Rows().size(), rows.size() + 1);
  EXPECT_EQ(std::count_if(model.Rows().begin(), model.Rows().end(),
                          [](const session::HistoryTableRow& r) { return r.kind == store::HistoryRowKind::Gap; }),
            1);
  model.ShowAll();

  // The export holds what the window shows, as the history's CSV.
  view.answers.push_back(dir / "history");
  ASSERT_TRUE(model.ExportCsv());
  std::ifstream csv(dir / "history.csv", std::ios::binary);
  const std::string csvBytes((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  EXPECT_EQ(csvBytes, session::HistoryCsv(model.Rows(), session->Words()));
  EXPECT_EQ(shown.status, "Zapisano: " + (dir / "history.csv").string());

  // The download that brought the first row, written out as it was recorded.
  view.answers.push_back(dir / "again");
  model.WriteDownload(0);
  ASSERT_TRUE(queue.RunUntil([&] { return std::filesystem::exists(dir / "again.zev") && !model.Loading(); }));
  LogImage back{};
  ASSERT_EQ(ReadLogFile(dir / "again.zev", back), Text());
  EXPECT_EQ(EncodeLogFile(back), EncodeLogFile(second));

  // A new label shows in the list; a name stays one device's.
  model.Label("Stacja Poznań 3", "Poznań");
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && model.Devices()[0].labelName == "Stacja Poznań 3"; }));
  EXPECT_EQ(model.Devices()[0].site, "Poznań");
}

}  // namespace
}  // namespace zev::test
