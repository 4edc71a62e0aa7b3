// The session and the history window over the SQLite archive in the test's own folder:
// a device recorded, recognised on its next download, a damaged or unreachable archive
// that leaves the download and the save alone, and a device's history with a gap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "files/log_file.h"
#include "log/record_query.h"
#include "session/history_table.h"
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
  // The device had nothing new: a second visit, recorded and said so.
  EXPECT_EQ(view.status, "Urządzenie: Stacja Poznań 3 — odczyt zapisany jako kolejna wizyta, bez nowych rekordów");
  EXPECT_TRUE(view.asked.empty()) << testing::PrintToString(view.asked);
  EXPECT_TRUE(view.Enabled(Control::DownloadNew));

  session.reset();  // the archive's thread has finished its jobs
  const auto archive = store::OpenSqliteArchive(*archivePath);
  const auto devices = archive->Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Stacja Poznań 3");
  EXPECT_EQ(devices[0].site, "Poznań");
  EXPECT_EQ(devices[0].distinctRecords, 200u);
  EXPECT_EQ(devices[0].downloads, 2u);
}

// "Historia" over a log opened from a file opens on the device the archive knows it as;
// a log of a device it does not know opens the window on no device.
TEST_F(SqliteHistory, TheHistoryOpensOnTheDeviceOfAnOpenedFile) {
  archivePath = dir / "archive.sqlite";
  const LogImage known = MakeSampleLog(200, 77, 5, 3);
  std::int64_t device = 0;
  {
    const auto archive = store::OpenSqliteArchive(*archivePath);
    store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    device = archive->Record(known, facts, {store::DeviceChoice::Kind::New, 0, "Stacja 1", ""}).device;
  }
  ASSERT_EQ(WriteLogFile(dir / "known.zev", known), Text());
  ASSERT_EQ(WriteLogFile(dir / "stranger.zev", MakeSampleLog(200, 77, 6, 3)), Text());
  StartSession();
  session->OpenFileAtStart(dir / "known.zev");
  session->OpenHistory();
  ASSERT_TRUE(queue.RunUntil([&] { return view.historyShown.size() == 1; }));
  EXPECT_EQ(view.historyShown[0], device);
  EXPECT_EQ(session->DeviceOnScreen(), device);

  session->OpenFileAtStart(dir / "stranger.zev");
  EXPECT_EQ(session->DeviceOnScreen(), std::nullopt);
  session->OpenHistory();
  ASSERT_TRUE(queue.RunUntil([&] { return view.historyShown.size() == 2; }));
  EXPECT_EQ(view.historyShown[1], std::nullopt);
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
  void MarksChanged() override { ++markChanges; }
  void HistoryStatusChanged(const std::string& text) override { status = text; }
  int deviceChanges = 0, rowChanges = 0, markChanges = 0;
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

  // A name or site that is no text is refused as it is typed, with the reason.
  const std::size_t boxes = view.boxes.size();
  model.Label("Stacja \xff", "Poznań");
  model.Label("Stacja 4", std::string("Pozna\0", 6));
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_EQ(view.boxes.size(), boxes + 2);
  EXPECT_THAT(view.boxes[boxes], HasSubstr("muszą być tekstem UTF-8: Stacja \\xff"));
  EXPECT_THAT(view.boxes[boxes + 1], HasSubstr("nie mogą zawierać znaku NUL: Pozna\\x00"));
  EXPECT_EQ(model.Devices()[0].labelName, "Stacja Poznań 3");
  EXPECT_EQ(store::OpenSqliteArchive(*archivePath)->TakeInventory().labels.size(), 2u);
}

// "To samo urządzenie…" and "To różne urządzenia…": two unrelated devices made one by
// a person, then the member split off again; the list follows each decision.
TEST_F(SqliteHistory, TheHistoryWindowJoinsTwoDevicesAndSeparatesThemAgain) {
  archivePath = dir / "archive.sqlite";
  {
    const auto archive = store::OpenSqliteArchive(*archivePath);
    store::test_support::FakeRing one(100, 1), two(100, 2);
    store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    archive->Record(one.Write(60).Snapshot(), facts, store::DeviceChoice{store::DeviceChoice::Kind::New, 0, "A", ""});
    facts.takenUtc += 3600;
    archive->Record(two.Write(70).Snapshot(), facts, store::DeviceChoice{store::DeviceChoice::Kind::New, 0, "B", ""});
  }
  StartSession();
  RecordingHistoryView shown;
  HistoryWindowModel model(*session, shown);
  model.Load(std::nullopt);
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && model.Devices().size() == 2u; }));
  ASSERT_EQ(model.ChosenIndex(), 0u);
  ASSERT_EQ(model.Devices()[0].members.size(), 1u);

  // Asked as the device question: the other device only; nothing yet to separate.
  std::string why;
  EXPECT_FALSE(model.SeparateQuestion(why).has_value());
  EXPECT_EQ(why, "To urządzenie nie jest połączone z żadnym innym.");
  const auto question = model.JoinQuestion(why);
  ASSERT_TRUE(question.has_value());
  EXPECT_FALSE(question->mayMakeNew);
  ASSERT_EQ(question->devices.size(), 1u);
  EXPECT_EQ(question->devices[0].name, model.Devices()[1].name);
  model.AnswerJoin(DeviceAnswer{question->devices[0].id, "", ""});
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && model.Devices().size() == 1u; }));
  EXPECT_FALSE(model.JoinQuestion(why).has_value()) << "no other device is left to join";
  const auto split = model.SeparateQuestion(why);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->devices.size(), 2u);
  const std::vector<std::string> members = model.Devices()[0].members;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(model.ChosenIndex(), 0u);
  EXPECT_GE(model.Rows().size(), 130u) << "one history of both devices' records";

  model.SeparateMember(members[1]);
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && model.Devices().size() == 2u; }));
  ASSERT_TRUE(model.ChosenIndex().has_value());
  EXPECT_EQ(model.Devices()[*model.ChosenIndex()].members, std::vector<std::string>{members[1]});
  EXPECT_EQ(store::OpenSqliteArchive(*archivePath)->TakeInventory().decisions.size(), 2u);
}

// A download that arrived filed under the device against what its records say is
// offered by "Potwierdź odczyt…"; the answer lets it into the device's history.
TEST_F(SqliteHistory, TheHistoryWindowConfirmsADownloadHeldAside) {
  archivePath = dir / "archive.sqlite";
  std::string heldUuid = "3a1f6c0e-2b4d-4e8f-9a7b-5c6d7e8f9a01";
  {
    const auto archive = store::OpenSqliteArchive(*archivePath);
    store::test_support::FakeRing one(100, 1), stranger(100, 9, "ZEV2 v9.99");
    store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    const auto kept =
        archive->Record(one.Write(60).Snapshot(), facts, store::DeviceChoice{store::DeviceChoice::Kind::New, 0, "A", ""});
    store::DownloadFact fact;
    fact.uuid = heldUuid;
    fact.image = EncodeLogFile(stranger.Write(80).Snapshot());
    fact.sha256 = store::Sha256Hex(reinterpret_cast<const std::uint8_t*>(fact.image.data()), fact.image.size());
    fact.takenUtc = 1789300000;
    fact.sourceFile = "obcy.zev";
    fact.tally = TallyRecords(stranger.Snapshot());
    fact.assignment = store::AssignmentFact{fact.uuid, archive->Device(kept.device).uuid, fact.takenUtc, false, {}};
    fact.source = "/mnt/wymiana";
    ASSERT_TRUE(archive->AddDownload(fact));
  }
  StartSession();
  RecordingHistoryView shown;
  HistoryWindowModel model(*session, shown);
  model.Load(std::nullopt);
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && model.Devices().size() == 1u; }));
  ASSERT_EQ(model.HeldAside().size(), 1u);
  EXPECT_EQ(model.Devices()[0].records, "60");
  std::string why;
  const auto question = model.ConfirmQuestion(why);
  ASSERT_TRUE(question.has_value()) << why;
  EXPECT_FALSE(question->mayMakeNew);
  ASSERT_EQ(question->devices.size(), 1u);
  EXPECT_TRUE(heldUuid.starts_with(question->devices[0].name)) << question->devices[0].name;
  EXPECT_EQ(question->devices[0].site, "obcy.zev");
  model.AnswerConfirm(DeviceAnswer{question->devices[0].id, "", ""});
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && model.HeldAside().empty(); }));
  EXPECT_NE(model.Devices()[0].records, "60") << "the confirmed download's records are in the history";
  EXPECT_FALSE(model.ConfirmQuestion(why).has_value());
  EXPECT_EQ(why, "To urządzenie nie ma odczytów odłożonych na bok.");
  EXPECT_EQ(store::OpenSqliteArchive(*archivePath)->TakeInventory().confirmations.size(), 1u);
}

// The history's cells are marked by the session's limits: those in force when the
// window opens, then every new set, and nothing follows a model that has gone.
TEST_F(SqliteHistory, TheHistoryWindowFollowsTheSessionsValueLimits) {
  archivePath = dir / "archive.sqlite";
  StartSession();
  ValueLimits tight = ValueLimits::Defaults();
  tight.limits[0] = ValueLimit{5, 6};
  session->SetLimits(tight);
  RecordingHistoryView shown;
  auto model = std::make_unique<HistoryWindowModel>(*session, shown);
  EXPECT_EQ(model->Records().Limits(), tight);
  EXPECT_EQ(shown.markChanges, 0);

  ValueLimits wide = tight;
  wide.limits[0] = ValueLimit{std::nullopt, 900};
  session->SetLimits(wide);
  EXPECT_EQ(model->Records().Limits(), wide);
  EXPECT_EQ(shown.markChanges, 1);
  // The same limits again, or another change of the session's records, mark nothing anew.
  session->SetLimits(wide);
  session->ShowAllRecords();
  EXPECT_EQ(shown.markChanges, 1);

  model.reset();
  session->SetLimits(tight);  // no listener of the gone model is called
  EXPECT_EQ(shown.markChanges, 1);
}

// The history window's range and search beside its kind filter: the records they show
// are the window's RecordView (for its summary, chart and export), and a Conflict row
// shows exactly when the record it contradicts does.
TEST_F(SqliteHistory, TheHistoryWindowFiltersByRangeAndTextAndAConflictFollowsItsRecord) {
  archivePath = dir / "archive.sqlite";
  store::test_support::FakeRing ring(100);
  const LogImage first = ring.Write(60).Snapshot();
  LogImage second = ring.Write(5).Snapshot();
  // Record 30 reads otherwise in the second download, kind and all.
  second.memory[30].status = 68;
  second.memory[30].alarm = 99;
  std::int64_t deviceId = 0;
  {
    const auto archive = store::OpenSqliteArchive(*archivePath);
    store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    facts.tally = TallyRecords(first);
    deviceId = archive->Record(first, facts, {store::DeviceChoice::Kind::New, 0, "Stacja 7", "Hala"}).device;
    facts.takenUtc += 3600;
    archive->Record(second, facts, {store::DeviceChoice::Kind::Existing, deviceId, "", ""});
  }
  StartSession();
  RecordingHistoryView shown;
  HistoryWindowModel model(*session, shown);
  model.Load(deviceId);
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && !model.Rows().empty(); }));
  ASSERT_EQ(model.Conflicts(), 1u);
  EXPECT_FALSE(model.FilterActive());
  EXPECT_EQ(model.CountText(), "");
  ASSERT_EQ(model.Records().Records().size(), 65u);  // the Record rows, each record once
  EXPECT_EQ(model.Records().Source().deviceName, "Stacja 7");
  EXPECT_EQ(model.Records().Source().site, "Hala");
  EXPECT_EQ(model.Records().Source().versionText, "ZEV2 v1.07");

  auto numbersAndKinds = [&] {
    std::vector<std::string> out;
    for (const auto& row : model.Rows()) out.push_back(row.cells[0] + " " + std::string(session::HistoryKindName(row.kind)));
    return out;
  };
  // The record in slot 30 was the ring's 30th: its own time bounds the range.
  const std::string at = DateTimeText(*RecordSeconds(ring.RecordFor(29)));
  ASSERT_TRUE(model.SetRange(at, at));
  EXPECT_EQ(numbersAndKinds(), (std::vector<std::string>{"30 conflict", "30 record"}));
  EXPECT_EQ(model.CountText(), "Filtr: 1 z 65 rekordów");
  const ShownRecord& only = model.Records().Records()[model.Records().Shown().at(0)];
  EXPECT_EQ(only.number, 30u);
  EXPECT_EQ(only.downloadUtc, 1789200000);
  EXPECT_EQ(only.record->alarm, ring.RecordFor(29).alarm);  // the first download's version

  // A bad end is a box; nothing changes.
  EXPECT_FALSE(model.SetRange("2026-13-01", ""));
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_THAT(view.boxes[0], StartsWith("UWAGA: "));
  EXPECT_EQ(numbersAndKinds().size(), 2u);

  ASSERT_TRUE(model.SetRange("", ""));
  // The conflict's own kind is AWARIA; it follows its record, which is START ZEV.
  model.SetText("START");
  std::size_t records = 0, conflicts = 0;
  for (const auto& row : model.Rows()) {
    records += row.kind == store::HistoryRowKind::Record;
    conflicts += row.kind == store::HistoryRowKind::Conflict;
    EXPECT_TRUE(row.kind != store::HistoryRowKind::Record || row.cells[1] == "START ZEV") << row.cells[1];
  }
  EXPECT_EQ(records, model.Records().Shown().size());
  EXPECT_EQ(conflicts, 1u);
  model.SetText("AWARIA");
  EXPECT_TRUE(model.Rows().empty()) << testing::PrintToString(numbersAndKinds());

  // With the kind filter: DANE and a search for START show nothing; ending the kind
  // filter keeps the search.
  model.SetText("START");
  FilterChecks dane{};
  dane[0] = true;
  ASSERT_TRUE(model.ApplyFilter(dane));
  EXPECT_TRUE(model.Rows().empty());
  model.ShowAll();
  EXPECT_EQ(model.Rows().size(), records + conflicts);
  EXPECT_TRUE(model.FilterActive());
}

}  // namespace
}  // namespace zev::test

namespace zev::test {
namespace {

// "Odbierz nowe" against the simulator: the device was downloaded before and has
// written new records since.
class DownloadNewTest : public SqliteHistory {
 protected:
  int PageRequests() const {
    int n = 0;
    for (const auto& r : device->Requests()) n += r.command == sim::Command::GetPage;
    return n;
  }
  // The device as it was, downloaded and named; then the same device after `advance`
  // new records, on a new line.
  void DownloadThenAdvance(const LogImage& before, std::uint32_t advance, const std::string& name) {
    StartDevice(before);
    OpenDevicePort();
    view.deviceAnswers.push_back(DeviceAnswer{std::nullopt, name, ""});
    DownloadAndWaitFor("Urządzenie: " + name);
    after = before;
    sim::AdvanceRing(after, advance, 9);
    session->ClosePort();
    device->Stop();
    StartDevice(after);
    OpenDevicePort();
  }
  LogImage after{};
};

TEST_F(DownloadNewTest, ReadsOnlyTheNewPagesAndGivesTheWholeLog) {
  archivePath = dir / "archive.sqlite";
  StartSession();
  DownloadThenAdvance(MakeSampleLog(200, 77, 5, 3), 40, "Stacja 1");
  ASSERT_TRUE(view.Enabled(Control::DownloadNew));
  view.status.clear();
  session->DownloadNew();
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_TRUE(queue.RunUntil([&] { return view.status.find("Urządzenie: Stacja 1") != std::string::npos; }))
      << view.status;
  EXPECT_THAT(view.status, StartsWith("Odebrano tylko nowe rekordy: 40; odczytane strony: "));
  EXPECT_LT(PageRequests(), 10) << "the whole ring has 23 pages";
  EXPECT_EQ(view.deviceQuestions.size(), 1u) << "the device is known: asked only at its first download";
  EXPECT_EQ(session->Image().memory, after.memory);
  EXPECT_EQ(view.recordCount, "200 z 200 rekordów");
  EXPECT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);
}

TEST_F(DownloadNewTest, AnotherDevicesHistoryReadsTheWholeRingAndSaysWhy) {
  archivePath = dir / "archive.sqlite";
  StartSession();
  // The archive knows a device of another ring size only.
  DownloadThenAdvance(MakeSampleLog(300, 77, 5, 3), 0, "Inna");
  device->Stop();
  StartDevice(MakeSampleLog(200, 77, 6, 3));
  session->ClosePort();
  OpenDevicePort();
  view.status.clear();
  view.deviceAnswers.push_back(DeviceAnswer{std::nullopt, "Nowa", ""});
  session->DownloadNew();
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_TRUE(queue.RunUntil([&] { return view.status.find("Urządzenie: Nowa") != std::string::npos; })) << view.status;
  const std::string reason = session->Show(IncrementalFallbackText(IncrementalFallback::NoCandidate));
  EXPECT_THAT(view.status, StartsWith(reason + "\n"));
  EXPECT_NE(std::find(view.log.begin(), view.log.end(), reason), view.log.end());
  EXPECT_EQ(PageRequests(), 23);
  EXPECT_EQ(session->Image().memory, MakeSampleLog(200, 77, 6, 3).memory);
}

// Two devices of one firmware and ring size: the technician says which one this is;
// skipping reads the whole ring.
TEST_F(DownloadNewTest, SeveralCandidatesAskTheTechnician) {
  archivePath = dir / "archive.sqlite";
  StartSession();
  const LogImage other = MakeSampleLog(200, 120, 6, 3);
  StartDevice(other);
  OpenDevicePort();
  view.deviceAnswers.push_back(DeviceAnswer{std::nullopt, "Sąsiad", ""});
  DownloadAndWaitFor("Urządzenie: Sąsiad");
  session->ClosePort();
  device->Stop();
  DownloadThenAdvance(MakeSampleLog(200, 77, 5, 3), 40, "Stacja 1");
  ASSERT_EQ(view.deviceQuestions.size(), 2u);

  for (const bool choose : {true, false}) {
    SCOPED_TRACE(choose ? "chosen" : "skipped");
    view.status.clear();
    const std::size_t asked = view.deviceQuestions.size();
    const int pagesBefore = PageRequests();
    if (choose) {
      view.onAsk = [&] {
        // The question offers exactly the two devices and no new one.
        const DeviceQuestion& q = view.deviceQuestions.back();
        ASSERT_FALSE(q.mayMakeNew);
        ASSERT_EQ(q.devices.size(), 2u);
        const auto mine = std::find_if(q.devices.begin(), q.devices.end(),
                                       [](const DeviceOffer& d) { return d.name == "Stacja 1"; });
        ASSERT_NE(mine, q.devices.end());
        view.deviceAnswers.push_back(DeviceAnswer{mine->id, "", ""});
      };
    } else {
      view.onAsk = nullptr;
    }
    session->DownloadNew();
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(queue.RunUntil([&] { return view.status.find("Urządzenie: Stacja 1") != std::string::npos; }))
        << view.status;
    EXPECT_EQ(view.deviceQuestions.size(), asked + 1);
    EXPECT_EQ(session->Image().memory, after.memory);
    if (choose) {
      EXPECT_LT(PageRequests() - pagesBefore, 10);
    } else {
      EXPECT_EQ(PageRequests() - pagesBefore, 23);
      // Skipped: the whole ring, and why: not that the history knows no such device.
      EXPECT_THAT(view.status,
                  StartsWith(session->Show(IncrementalFallbackText(IncrementalFallback::SeveralCandidates)) + "\n"));
    }
  }
}

// The device list tells every device apart: two of one name (as a sync can leave them)
// by the start of their uuids after the name, an unnamed one by its uuid's start alone.
TEST_F(SqliteHistory, TheDeviceListTellsTwoDevicesOfOneNameApartByTheirUuids) {
  archivePath = dir / "archive.sqlite";
  std::vector<std::string> uuids;
  {
    const auto archive = store::OpenSqliteArchive(*archivePath);
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      store::test_support::FakeRing ring(50, seed);
      const LogImage image = ring.Write(50).Snapshot();
      store::DownloadFacts facts;
      facts.takenUtc = 1789200000;
      facts.tally = TallyRecords(image);
      uuids.push_back(archive->Device(archive->Record(image, facts, {}).device).uuid);
    }
    store::FactBatch labels;  // as a sync brings them: the name taken twice
    labels.labels.push_back({store::NewRandomUuid(), uuids[0], "Stacja", "", 10, std::nullopt});
    labels.labels.push_back({store::NewRandomUuid(), uuids[1], "Stacja", "", 11, std::nullopt});
    archive->AddFacts(labels);
  }
  StartSession();
  RecordingHistoryView shown;
  HistoryWindowModel model(*session, shown);
  model.Load(std::nullopt);
  ASSERT_TRUE(queue.RunUntil([&] { return !model.Loading() && model.Devices().size() == 3; }));
  const std::size_t digits = store::ShortUuidLength(uuids);
  std::vector<std::string> names;
  for (const HistoryDeviceRow& row : model.Devices()) names.push_back(row.name);
  EXPECT_THAT(names, testing::UnorderedElementsAre("Stacja (" + store::ShortUuid(uuids[0], digits) + ")",
                                                   "Stacja (" + store::ShortUuid(uuids[1], digits) + ")",
                                                   "Urządzenie bez nazwy " + store::ShortUuid(uuids[2], digits)));
}

// Built on the device the technician chose, the download is filed there and the facts
// say what it carried from which download, even where another device of the history
// shares more of its records (and recognition alone would file it there).
TEST_F(DownloadNewTest, IsFiledUnderTheDeviceItWasComparedWith) {
  archivePath = dir / "archive.sqlite";
  const LogImage before = MakeSampleLog(200, 77, 5, 3);
  LogImage copy = before;
  sim::AdvanceRing(copy, 30, 9);
  std::int64_t station = 0;
  std::string stationsDownload;
  {
    const auto archive = store::OpenSqliteArchive(*archivePath);
    store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    station = archive->Record(before, facts, {store::DeviceChoice::Kind::New, 0, "Stacja 1", ""}).device;
    stationsDownload = archive->Downloads(station).at(0).uuid;
    facts.takenUtc = 1789200600;
    archive->Record(copy, facts, {store::DeviceChoice::Kind::New, 0, "Kopia", ""});
  }
  // The device now: the copy's records and ten more, so that it shares 190 records with
  // "Kopia" and 160 with "Stacja 1".
  after = copy;
  sim::AdvanceRing(after, 10, 9);
  StartSession();
  StartDevice(after);
  OpenDevicePort();
  ASSERT_TRUE(queue.RunUntil([&] { return view.Enabled(Control::DownloadNew); }));
  bool answered = false;
  view.onAsk = [&] {
    if (answered) return;  // a second question would go unanswered
    answered = true;
    const DeviceQuestion& q = view.deviceQuestions.back();
    const auto mine = std::find_if(q.devices.begin(), q.devices.end(),
                                   [](const DeviceOffer& d) { return d.name == "Stacja 1"; });
    ASSERT_NE(mine, q.devices.end());
    view.deviceAnswers.push_back(DeviceAnswer{mine->id, "", ""});
  };
  session->DownloadNew();
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_TRUE(queue.RunUntil([&] { return view.status.find("Urządzenie: ") != std::string::npos; }))
      << view.status << " | " << testing::PrintToString(view.log);
  EXPECT_THAT(view.status, HasSubstr("Urządzenie: Stacja 1"));
  EXPECT_EQ(view.deviceQuestions.size(), 1u) << "asked once, when the download chose what to build on";
  EXPECT_EQ(session->Image().memory, after.memory);
  const std::string carried = "przeniesionych z odczytu z " + session::IsoUtc(1789200000);
  EXPECT_TRUE(std::any_of(view.log.begin(), view.log.end(),
                          [&](const std::string& line) { return line.find(carried) != std::string::npos; }))
      << testing::PrintToString(view.log);

  session.reset();
  const auto archive = store::OpenSqliteArchive(*archivePath);
  const auto downloads = archive->Downloads(station);
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[1].facts.carriedFrom, stationsDownload);
  EXPECT_FALSE(downloads[1].facts.carriedRanges.empty());
}

}  // namespace
}  // namespace zev::test
