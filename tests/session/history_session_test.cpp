// The session and the history archive: every download that reached the pages is
// recorded on the archive's thread, the device question when the archive cannot tell
// the device, a recorded download counts as kept, and an archive that fails never
// stops a download or a save. A scripted archive shows the session's side exactly; the
// SQLite archive in a test folder shows the whole way down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "files/log_file.h"
#include "session/history_window.h"
#include "session_fixture.h"

namespace zev::test {
namespace {

using ::testing::HasSubstr;

// An archive whose answers the test sets, recording what the session asked of it.
struct ScriptedArchiveState {
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, store::DeviceMatch>> matches;
  std::vector<store::DeviceSummary> devices;
  std::vector<store::DeviceChoice> recorded;
  std::vector<store::DownloadFacts> facts;
  std::vector<std::string> takenNames;  // Record with New and one of these: NameTaken
  std::optional<store::ArchiveError::Kind> failRecord;
  std::optional<store::ArchiveError::Kind> failOpen;
  bool holds = false;
  std::int64_t nextDevice = 50;
  // Blocks every call until released: a busy archive.
  bool blocked = false;
  std::condition_variable released;
};

class ScriptedHistory : public store::TechnicianHistory {
 public:
  explicit ScriptedHistory(std::shared_ptr<ScriptedArchiveState> state) : s_(std::move(state)) {}

  std::vector<std::pair<std::int64_t, store::DeviceMatch>> MatchDevices(const LogImage&) override {
    auto lock = Wait();
    return s_->matches;
  }
  store::RecordedDownload Record(const LogImage&, const store::DownloadFacts& facts,
                                 const store::DeviceChoice& choice) override {
    auto lock = Wait();
    if (s_->failRecord) throw store::ArchiveError(*s_->failRecord, Text("tylko do odczytu"));
    if (choice.kind == store::DeviceChoice::Kind::New &&
        std::find(s_->takenNames.begin(), s_->takenNames.end(), choice.name) != s_->takenNames.end()) {
      throw store::ArchiveError(store::ArchiveError::Kind::NameTaken, Text("nazwa zajęta"));
    }
    s_->recorded.push_back(choice);
    s_->facts.push_back(facts);
    s_->holds = true;
    store::RecordedDownload r;
    r.download = 1;
    if (choice.kind == store::DeviceChoice::Kind::Existing) {
      r.device = choice.device;
      r.commonRecords = 4981;
      r.commonWithTakenUtc = 1789200000;  // 2026-09-12 around noon UTC
    } else {
      r.device = s_->nextDevice;
      r.newDevice = true;
      store::DeviceSummary made;
      made.id = r.device;
      made.name = choice.kind == store::DeviceChoice::Kind::New ? choice.name : "";
      made.site = choice.kind == store::DeviceChoice::Kind::New ? choice.site : "";
      s_->devices.push_back(made);
    }
    return r;
  }
  std::vector<store::DeviceSummary> Devices() override {
    auto lock = Wait();
    return s_->devices;
  }
  store::DeviceSummary Device(std::int64_t device) override {
    auto lock = Wait();
    for (const auto& d : s_->devices) {
      if (d.id == device) return d;
    }
    throw store::ArchiveError(store::ArchiveError::Kind::NotFound, Text("brak urządzenia"));
  }
  std::vector<store::DownloadSummary> Downloads(std::int64_t) override { return {}; }
  std::optional<store::DownloadSummary> FindDownload(const std::string&) override { return std::nullopt; }
  LogImage Image(std::int64_t) override { return {}; }
  History DeviceHistory(std::int64_t) override { return {}; }
  std::vector<store::PriorDownload> Candidates(const store::RingShape&) override { return {}; }
  void Label(std::int64_t, const std::string&, const std::string&) override {}
  void Continues(std::int64_t, std::int64_t) override {}
  void Join(std::int64_t, std::int64_t) override {}
  void Separate(std::int64_t, std::int64_t) override {}
  void Confirm(std::int64_t, std::int64_t) override {}
  std::optional<std::int64_t> FindMember(const std::string&) override { return std::nullopt; }
  void Forget(std::int64_t) override {}
  std::vector<std::string> Check() override { return {"ok"}; }
  bool HoldsAnyDownload() override {
    auto lock = Wait();
    return s_->holds;
  }
 private:
  std::unique_lock<std::mutex> Wait() {
    std::unique_lock lock(s_->mutex);
    s_->released.wait(lock, [&] { return !s_->blocked; });
    return lock;
  }
  std::shared_ptr<ScriptedArchiveState> s_;
};

store::DeviceSummary Summary(std::int64_t id, std::string name, std::string site = {}) {
  store::DeviceSummary d;
  d.id = id;
  d.name = std::move(name);
  d.site = std::move(site);
  d.lastDownloadUtc = 1789200000;
  return d;
}

class HistorySession : public SessionTest {
 protected:
  void UseScriptedHistory() {
    archivePath = dir / "history.sqlite";
    archiveOpener = [state = state](const std::filesystem::path&) -> std::unique_ptr<store::TechnicianHistory> {
      if (state->failOpen) throw store::ArchiveError(*state->failOpen, Text("uszkodzony plik"));
      return std::make_unique<ScriptedHistory>(state);
    };
  }
  // A download of `source` that ends once the archive has said where it filed it (or
  // that it could not).
  void DownloadAndRecord(const std::string& expectStatusPart = "Urządzenie") {
    session->Download();
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(queue.RunUntil([&] { return view.status.find(expectStatusPart) != std::string::npos; },
                               std::chrono::seconds(10)))
        << view.status << " | " << testing::PrintToString(view.log);
  }
  std::shared_ptr<ScriptedArchiveState> state = std::make_shared<ScriptedArchiveState>();
};

struct QuestionCase {
  const char* name;
  int matches;  // devices the rule matches
  std::optional<DeviceAnswer> answer;
  bool asked;
  store::DeviceChoice::Kind kind;
  std::int64_t device;  // Existing
  std::string recordedName;
  std::string status;
};

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

class DeviceQuestionPaths : public HistorySession, public testing::WithParamInterface<QuestionCase> {};

TEST_P(DeviceQuestionPaths, FileTheDownloadAsTheArchiveOrTheTechnicianSays) {
  const QuestionCase& c = GetParam();
  state->devices = {Summary(7, "Stacja Poznań 3", "Poznań"), Summary(8, "Stacja Gniezno", "Gniezno")};
  for (int i = 0; i < c.matches; ++i) {
    store::DeviceMatch match;
    match.matches = true;
    match.commonRecords = 100u - static_cast<std::uint32_t>(i);
    state->matches.emplace_back(7 + i, match);
  }
  UseScriptedHistory();
  StartSession();
  StartDevice(MakeSampleLog(200, 77, 5, 3));
  OpenDevicePort();
  view.deviceAnswers.push_back(c.answer);
  DownloadAndRecord();

  ASSERT_EQ(view.deviceQuestions.size(), c.asked ? 1u : 0u);
  if (c.asked) {
    // An unknown device offers no list; several matched offer exactly those.
    EXPECT_EQ(view.deviceQuestions[0].devices.size(), static_cast<std::size_t>(c.matches));
    EXPECT_TRUE(view.deviceQuestions[0].mayMakeNew);
    if (c.matches > 1) {
      EXPECT_EQ(view.deviceQuestions[0].devices[1].name, "Stacja Gniezno");
    }
  }
  std::lock_guard lock(state->mutex);
  ASSERT_EQ(state->recorded.size(), 1u);
  EXPECT_EQ(state->recorded[0].kind, c.kind);
  if (c.kind == store::DeviceChoice::Kind::Existing) {
    EXPECT_EQ(state->recorded[0].device, c.device);
  }
  EXPECT_EQ(state->recorded[0].name, c.recordedName);
  EXPECT_EQ(view.status, c.status);
  EXPECT_EQ(view.log.back(), c.status);
  // The facts: the port, when, the ending and the tally of what arrived.
  EXPECT_EQ(state->facts[0].port, device->SlavePath());
  EXPECT_EQ(state->facts[0].ending, store::DownloadEnding::Complete);
  EXPECT_EQ(state->facts[0].tally.present, 200u);
  EXPECT_GT(state->facts[0].takenUtc, 1700000000);
  EXPECT_FALSE(state->facts[0].programVersion.empty());
}

const std::string kMatched = "Urządzenie: Stacja Poznań 3 — 4981 rekordów wspólnych z odczytem z 2026-09-12";

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceQuestionPaths,
    testing::Values(
        QuestionCase{"OneMatchAsksNothing", 1, std::nullopt, false, store::DeviceChoice::Kind::Existing, 7, "",
                     kMatched},
        QuestionCase{"UnknownDeviceNamed", 0, DeviceAnswer{std::nullopt, "Hala 2", "Września"}, true,
                     store::DeviceChoice::Kind::New, 0, "Hala 2", "Urządzenie: Hala 2 — nowe urządzenie w historii"},
        QuestionCase{"UnknownDeviceSkipped", 0, std::nullopt, true, store::DeviceChoice::Kind::New, 0, "",
                     "Urządzenie: Urządzenie bez nazwy 50 — nowe urządzenie w historii"},
        QuestionCase{"SeveralTheTechnicianChooses", 2, DeviceAnswer{7, "", ""}, true,
                     store::DeviceChoice::Kind::Existing, 7, "", kMatched},
        QuestionCase{"SeveralANewOne", 2, DeviceAnswer{std::nullopt, "Nowa", ""}, true,
                     store::DeviceChoice::Kind::New, 0, "Nowa", "Urządzenie: Nowa — nowe urządzenie w historii"},
        QuestionCase{"SeveralSkippedLeavesItToTheRule", 2, std::nullopt, true,
                     store::DeviceChoice::Kind::Recognised, 0, "",
                     "Urządzenie: Urządzenie bez nazwy 50 — nowe urządzenie w historii"}),
    [](const testing::TestParamInfo<QuestionCase>& info) { return info.param.name; });

TEST_F(HistorySession, ARecordedDownloadIsKeptAndReplacingItAsksNothing) {
  state->devices = {Summary(7, "Stacja Poznań 3")};
  store::DeviceMatch match;
  match.matches = true;
  state->matches = {{7, match}};
  UseScriptedHistory();
  StartSession();
  StartDevice(MakeSampleLog(200, 77, 5, 3));
  OpenDevicePort();
  DownloadAndRecord();
  EXPECT_EQ(session->DeviceOnScreen(), 7);
  // The next download replaces the recorded one without "Zapisać odczytany log?".
  DownloadAndRecord();
  EXPECT_TRUE(view.asked.empty()) << testing::PrintToString(view.asked);
  // Nor does quitting ask: nothing would be lost.
  EXPECT_TRUE(session->Exit());
  EXPECT_TRUE(view.asked.empty()) << testing::PrintToString(view.asked);
}

struct FailureCase {
  const char* name;
  bool failOpen;
  store::ArchiveError::Kind kind;
  std::string reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HistoryFailure : public HistorySession, public testing::WithParamInterface<FailureCase> {};

// The archive fails: the window says that the history was not updated and why, and the
// download stays on screen, unsaved, so the save question still guards it and "Zapisz"
// writes it.
TEST_P(HistoryFailure, TheDownloadAndTheSaveGoOnAndTheStatusSaysWhy) {
  const FailureCase& c = GetParam();
  if (c.failOpen) state->failOpen = c.kind;
  else state->failRecord = c.kind;
  UseScriptedHistory();
  StartSession();
  const LogImage source = MakeSampleLog(200, 77, 5, 3);
  StartDevice(source);
  OpenDevicePort();
  DownloadAndRecord("Historia nie została zaktualizowana");
  EXPECT_EQ(view.status, "Historia nie została zaktualizowana: " + c.reason);
  EXPECT_EQ(view.log.back(), view.status);
  EXPECT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);
  EXPECT_EQ(view.recordCount, "200 z 200 rekordów");
  EXPECT_FALSE(view.Enabled(Control::DownloadNew));

  // Kept nowhere: the next download asks first, and saving from the question works.
  view.saveChoices.push_back(SaveChoice::Save);
  view.answers.push_back(dir / "kept");
  session->Download();
  ASSERT_EQ(view.asked.size(), 1u);
  EXPECT_THAT(view.asked[0], HasSubstr("Zapisać odczytany log?"));
  ASSERT_TRUE(RunUntilIdle());
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(dir / "kept.zev", saved), Text());
  EXPECT_EQ(saved.memory, source.memory);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryFailure,
    testing::Values(FailureCase{"ReadOnly", false, store::ArchiveError::Kind::ReadOnly, "tylko do odczytu"},
                    FailureCase{"Damaged", true, store::ArchiveError::Kind::Damaged, "uszkodzony plik"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A name belongs to one device: the technician is asked again, told why, and the
// download is recorded under the next name.
TEST_F(HistorySession, ATakenNameIsAskedAgain) {
  state->takenNames = {"Stacja Poznań 3"};
  UseScriptedHistory();
  StartSession();
  StartDevice(MakeSampleLog(200, 77, 5, 3));
  OpenDevicePort();
  view.deviceAnswers.push_back(DeviceAnswer{std::nullopt, "Stacja Poznań 3", ""});
  view.deviceAnswers.push_back(DeviceAnswer{std::nullopt, "Stacja Poznań 4", ""});
  DownloadAndRecord("nowe urządzenie");
  ASSERT_EQ(view.deviceQuestions.size(), 2u);
  EXPECT_TRUE(view.deviceQuestions[0].problem.empty());
  EXPECT_EQ(view.deviceQuestions[1].problem, "Nazwa „Stacja Poznań 3” należy już do innego urządzenia.");
  std::lock_guard lock(state->mutex);
  ASSERT_EQ(state->recorded.size(), 1u);
  EXPECT_EQ(state->recorded[0].name, "Stacja Poznań 4");
}

// Text typed by a technician is stored exactly and shown escaped: a name with control
// characters and a 10 kB site cannot move the cursor of the log window or the status.
TEST_F(HistorySession, TypedNamesAreStoredExactlyAndShownEscaped) {
  UseScriptedHistory();
  StartSession();
  StartDevice(MakeSampleLog(200, 77, 5, 3));
  OpenDevicePort();
  const std::string name = "Hala\x1b[2J'; DROP TABLE device; --\n\"7\"";
  const std::string site(10240, 'x');
  view.deviceAnswers.push_back(DeviceAnswer{std::nullopt, name, site});
  DownloadAndRecord("nowe urządzenie");
  {
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->recorded.size(), 1u);
    EXPECT_EQ(state->recorded[0].name, name);
    EXPECT_EQ(state->recorded[0].site, site);
  }
  EXPECT_EQ(view.status, "Urządzenie: Hala\\x1b[2J'; DROP TABLE device; --\\x0a\"7\" — nowe urządzenie w historii");
  for (const std::string& line : view.log) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

// "Odbierz nowe" needs an open port and a download in the archive; "Historia" needs an
// archive.
TEST_F(HistorySession, TheNewControlsFollowThePortAndTheArchive) {
  {
    StartSession();  // no archive at all
    EXPECT_FALSE(view.Enabled(Control::History));
    EXPECT_FALSE(view.Enabled(Control::DownloadNew));
    session->OpenHistory();
    EXPECT_TRUE(view.historyShown.empty());
    session.reset();
  }
  UseScriptedHistory();
  StartSession();
  queue.RunUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(view.Enabled(Control::History));
  EXPECT_FALSE(view.Enabled(Control::DownloadNew));  // the archive holds nothing yet
  StartDevice(MakeSampleLog(200, 77, 5, 3));
  OpenDevicePort();
  EXPECT_FALSE(view.Enabled(Control::DownloadNew));
  DownloadAndRecord("nowe urządzenie");
  EXPECT_TRUE(view.Enabled(Control::DownloadNew));
  session->OpenHistory();
  ASSERT_EQ(view.historyShown.size(), 1u);
  EXPECT_EQ(view.historyShown[0], 50);  // the device of the log on screen
  session->ClosePort();
  EXPECT_FALSE(view.Enabled(Control::DownloadNew));
}

// A busy archive never holds up the window: the download ends, its table shows and
// "Zapisz" saves while the archive's thread still waits; the recording follows.
TEST_F(HistorySession, ABusyArchiveDoesNotHoldUpTheWindow) {
  state->blocked = true;
  UseScriptedHistory();
  StartSession();
  const LogImage source = MakeSampleLog(200, 77, 5, 3);
  StartDevice(source);
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(view.recordCount, "200 z 200 rekordów");
  view.answers.push_back(dir / "meanwhile");
  EXPECT_TRUE(session->Save());
  EXPECT_TRUE(std::filesystem::exists(dir / "meanwhile.zev"));
  {
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->recorded.empty());
    state->blocked = false;
  }
  state->released.notify_all();
  ASSERT_TRUE(queue.RunUntil([&] { return view.status.find("nowe urządzenie") != std::string::npos; }));
}

// The download that ended before the pages is no history; one cancelled during the
// pages is, with its ending.
TEST_F(HistorySession, OnlyDownloadsThatReachedThePagesAreRecorded) {
  UseScriptedHistory();
  StartSession();
  StartDevice(MakeSampleLog(200, 77, 5, 3), {Fault(sim::FaultKind::NoAnswer, sim::Command::GetPara, -1, 100)});
  OpenDevicePort();
  session->Download();
  ASSERT_TRUE(RunUntilIdle(std::chrono::seconds(60)));
  queue.RunUntil([] { return false; }, std::chrono::milliseconds(300));
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->recorded.empty());
  EXPECT_EQ(view.status.find("Urządzenie"), std::string::npos) << view.status;
}

}  // namespace
}  // namespace zev::test
