// "Eksport pełny…" of the main window and of the history window: the save question with
// both file types, the records the filters show, where they came from (the device's
// name and site from the archive), and the messages of a save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "files/log_file.h"
#include "log/sample_log.h"
#include "session/full_export.h"
#include "session/history_window.h"
#include "session_fixture.h"
#include "tests/store/ring_fixture.h"

namespace zev::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The CSV's lines split into fields (the fixtures hold no quoted field).
std::vector<std::vector<std::string>> CsvLines(const std::string& bytes) {
  std::vector<std::vector<std::string>> lines;
  std::string text = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end - start);
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, ';')) fields.push_back(field);
    if (!line.empty() && line.back() == ';') fields.emplace_back();
    lines.push_back(fields);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

class StatusOfHistoryView : public HistoryWindowView {
 public:
  void DevicesChanged() override {}
  void RowsChanging() override {}
  void RowsChanged() override {}
  void MarksChanged() override {}
  void HistoryStatusChanged(const std::string& text) override { status = text; }
  std::string status;
};

class FullExportSession : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The download dates are local times; the expectations are in UTC.
    const char* tz = std::getenv("TZ");
    oldTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    SessionTest::TearDown();
    if (oldTz_) setenv("TZ", oldTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> oldTz_;
};

TEST(FullExportNames, ExtensionOfTheChosenName) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"log", ".xlsx"}, {"log.xlsx", ".xlsx"}, {"log.CSV", ".csv"}, {"log.csv", ".csv"}, {"log.zev", ".xlsx"},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(session::FullExportExtensionFor(name), extension) << name;
}

TEST_F(FullExportSession, TheHistoryWindowExportsItsRecordsWithTheDevice) {
  archivePath = dir / "archive.sqlite";
  store::test_support::FakeRing ring(120, 1, "=ZEV2 v1.07");
  const LogImage first = ring.Write(100).Snapshot();
  const LogImage second = ring.Write(150).Snapshot();  // wraps: a gap row between them
  std::int64_t deviceId = 0;
  {
    const auto archive = store::OpenSqliteArchive(*archivePath);
    store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    deviceId = archive->Record(first, facts, {store::DeviceChoice::Kind::New, 0, "Stacja\x07 3", "Hala"}).device;
    facts.takenUtc += 86400 * 90;
    archive->Record(second, facts, store::DeviceChoice{store::DeviceChoice::Kind::Existing, deviceId, "", ""});
  }
  StartSession();
  StatusOfHistoryView shown;
  HistoryWindowModel model(*session, shown);
  model.Load(deviceId);
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && !model.Rows().empty(); }));
  ASSERT_EQ(model.Gaps(), 1u);

  // Every record row of the window, in its order, and no line for the gap.
  view.answers.push_back(dir / "historia");
  ASSERT_TRUE(model.ExportFull());
  EXPECT_EQ(view.saveFilters.back(), "Arkusz kalkulacyjny (*.xlsx)|*.xlsx|Pliki CSV (*.csv)|*.csv");
  EXPECT_EQ(view.questions.back(), "Eksport pełny do pliku [Stacja_x07 3.xlsx]");
  EXPECT_EQ(shown.status, "Zapisano: " + (dir / "historia.xlsx").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "historia.xlsx"));

  view.answers.push_back(dir / "historia.csv");
  ASSERT_TRUE(model.ExportFull());
  const auto lines = CsvLines(ReadFile(dir / "historia.csv"));
  std::vector<const session::HistoryTableRow*> records;
  for (const auto& row : model.Rows()) {
    if (row.kind != store::HistoryRowKind::Gap) records.push_back(&row);
  }
  ASSERT_EQ(lines.size(), records.size() + 1);
  ASSERT_GT(records.size(), 100u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& fields = lines[i + 1];
    ASSERT_EQ(fields.size(), kFullExportColumns) << i;
    EXPECT_EQ(fields[0], records[i]->cells[0]) << i;  // the history's "Nr": the ring number
    EXPECT_EQ(fields[1], records[i]->cells[0]) << i;
    EXPECT_EQ(fields[2], records[i]->cells[1]) << i;
    EXPECT_EQ(fields[4], records[i]->cells[2] + " " + records[i]->cells[3]) << i;
    EXPECT_EQ(fields[11], "'=ZEV2 v1.07");  // defused
    EXPECT_EQ(fields[12], "Stacja\\x07 3");  // printable
    EXPECT_EQ(fields[13], "Hala");
    std::string download = records[i]->downloadDate;  // "2026-09-12T08:15:00Z" in UTC
    download[10] = ' ';
    download.pop_back();
    EXPECT_EQ(fields[14], download) << i;
  }

  // The kind filter: only its records, still no blank line.
  FilterChecks one{};
  one[0] = true;  // DANE
  ASSERT_TRUE(model.ApplyFilter(one));
  view.answers.push_back(dir / "dane.csv");
  ASSERT_TRUE(model.ExportFull());
  const auto filtered = CsvLines(ReadFile(dir / "dane.csv"));
  ASSERT_GT(filtered.size(), 1u);
  EXPECT_LT(filtered.size(), lines.size());
  for (std::size_t i = 1; i < filtered.size(); ++i) EXPECT_EQ(filtered[i][2], "DANE") << i;

  // A target that cannot be written: the warning box, nothing saved, the status stays.
  std::filesystem::create_directories(dir / "folder.csv");
  view.answers.push_back(dir / "folder.csv");
  EXPECT_FALSE(model.ExportFull());
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_THAT(view.boxes[0], StartsWith("UWAGA: "));
  EXPECT_THAT(view.boxes[0], HasSubstr((dir / "folder.csv").string()));
  EXPECT_EQ(shown.status, "Zapisano: " + (dir / "dane.csv").string());

  // Cancelled: nothing happens.
  EXPECT_FALSE(model.ExportFull());
}

// The main window: exactly the rows the filters put in the table, in its order, with
// the version text; a log read from a file has no download date and no device.
TEST_F(FullExportSession, TheMainWindowExportsTheRowsTheFiltersShow) {
  LogImage image = MakeSampleLog(300, 120, 4);
  const char version[] = "+ZEV2 v9";
  image.header.deviceVersion.fill(0);
  std::memcpy(image.header.deviceVersion.data(), version, sizeof version - 1);
  ASSERT_EQ(WriteLogFile(dir / "log.zev", image), Text());
  StartSession();
  session->OpenFileAtStart(dir / "log.zev");
  session->Search("AWARIA");

  view.answers.push_back(dir / "log");  // no extension: .xlsx
  session->ExportFull();
  EXPECT_EQ(view.questions.back(), "Eksport pełny do pliku [" + (dir / "log.xlsx").string() + "]");
  EXPECT_EQ(view.saveFilters.back(), "Arkusz kalkulacyjny (*.xlsx)|*.xlsx|Pliki CSV (*.csv)|*.csv");
  EXPECT_EQ(view.status, "Zapisano: " + (dir / "log.xlsx").string());
  EXPECT_TRUE(ReadFile(dir / "log.xlsx").starts_with("PK\x03\x04"));

  view.answers.push_back(dir / "log.csv");
  session->ExportFull();
  ASSERT_EQ(view.status, "Zapisano: " + (dir / "log.csv").string());
  const auto lines = CsvLines(ReadFile(dir / "log.csv"));
  const std::size_t shown = session->Records().Shown().size();
  ASSERT_GT(shown, 5u);
  ASSERT_LT(shown, 300u);
  ASSERT_EQ(lines.size(), shown + 1);
  const Grid& table = session->Table();
  for (std::size_t row = 1; row <= shown; ++row) {
    const auto& fields = lines[row];
    ASSERT_EQ(fields.size(), kFullExportColumns) << row;
    EXPECT_EQ(fields[0], table.Cell(0, row)) << row;
    EXPECT_EQ(fields[2], "AWARIA") << row;
    EXPECT_EQ(fields[4], std::string(table.Cell(2, row)) + " " + std::string(table.Cell(3, row))) << row;
    EXPECT_EQ(fields[11], "'+ZEV2 v9") << row;
    EXPECT_EQ(fields[12], "") << row;
    EXPECT_EQ(fields[14], "") << row;
  }
  EXPECT_EQ(view.warnings, 0);
}

// A download the archive has filed: the device's name and site as the archive has them
// when the export is written (a label given since included), and the download's date.
TEST_F(FullExportSession, ADownloadCarriesItsDeviceFromTheArchive) {
  archivePath = dir / "archive.sqlite";
  StartSession();
  StartDevice(MakeSampleLog(200, 77, 5, 3));
  OpenDevicePort();
  view.deviceAnswers.push_back(DeviceAnswer{std::nullopt, "Stacja Poznań 3", "Poznań"});
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_TRUE(queue.RunUntil([&] { return session->DeviceOnScreen().has_value(); }, std::chrono::seconds(15)));
  {
    StatusOfHistoryView shown;
    HistoryWindowModel model(*session, shown);
    model.Load(session->DeviceOnScreen());
    ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && !model.Devices().empty(); }));
    model.Label("Stacja Poznań 4", "Hala B");
    ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && model.Devices()[0].labelName == "Stacja Poznań 4"; }));
  }
  view.answers.push_back(dir / "pobrany.csv");
  session->ExportFull();
  ASSERT_TRUE(queue.RunUntil([&] { return view.status == "Zapisano: " + (dir / "pobrany.csv").string(); }))
      << view.status;
  const auto lines = CsvLines(ReadFile(dir / "pobrany.csv"));
  ASSERT_EQ(lines.size(), 201u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i][12], "Stacja Poznań 4") << i;
    EXPECT_EQ(lines[i][13], "Hala B") << i;
    EXPECT_EQ(lines[i][14].size(), 19u) << i;  // "2027-01-01 20:21:57", the download's local time
  }
  EXPECT_EQ(lines[1][14], lines[200][14]);
}

}  // namespace
}  // namespace zev::test
