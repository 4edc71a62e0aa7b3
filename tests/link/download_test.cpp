#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/dictionary.h"
#include "link/download.h"
#include "link/protocol.h"
#include "link_test_support.h"
#include "log/sample_log.h"
#include "sim/device_sim.h"

namespace zev {
namespace {

using sim::Command;
using sim::FaultKind;
using sim::FaultRule;
using test::RecordingHost;
using Lines = std::vector<std::string>;

constexpr const char* kCancelWarning = "UWAGA: Odbieranie danych przerwane przez użytkownika!";
constexpr const char* kHandshakeWarning = "UWAGA: Próba połączenia nie powiodła się!";
constexpr const char* kCommWarning = "UWAGA: Błąd komunikacji!";

// The device's reply limits stay; the recovery waits shrink to 0.5 s ("2 s") and
// 1 s ("15 s") so that a silent device costs a few seconds, not 45.
LinkTimings FastTimings() {
  LinkTimings t;
  t.msPerWaitSecond = 250;
  t.shortWaitSeconds = 2;
  t.longWaitSeconds = 4;
  return t;
}

// A simulator on a pseudo-terminal with the port under test opened on its far end.
class SimDownload {
 public:
  explicit SimDownload(LogImage source, std::vector<FaultRule> faults = {}, std::uint32_t pace = 0)
      : device(std::move(source)) {
    ResetDictionary();
    std::string error;
    created = device.Create(error);
    EXPECT_TRUE(created) << error;
    for (const auto& f : faults) device.AddFault(f);
    device.SetPace(pace);
    device.Start();
    EXPECT_EQ(port.Open(device.SlavePath()), 1) << port.LastErrorText();
    port.baudRate = 9600;
    port.Configure();
  }
  ~SimDownload() { device.Stop(); }

  DownloadOutcome Run(const LinkTimings& t = FastTimings()) { return RunDownload(port, image, host, t); }

  Lines PagesRequested() const {
    Lines out;
    for (const auto& r : device.Requests()) {
      if (r.command == Command::GetPage) out.push_back(std::to_string(r.parameter));
    }
    return out;
  }

  sim::DeviceSimulator device;
  bool created = false;
  SerialPort port;
  LogImage image{};
  RecordingHost host;
};

FaultRule Fault(FaultKind kind, Command command, int page = -1, int times = 1, int delayMs = 0, int at = 0,
                int value = 0) {
  FaultRule r;
  r.kind = kind;
  r.command = command;
  r.page = page;
  r.times = times;
  r.delayMs = delayMs;
  r.splitBytes = at;
  r.value = value;
  return r;
}

Lines Concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Lines kGoodPages = {"Page 3 OK", "Page 4 OK", "Page 5 OK", "Koniec"};

struct PathCase {
  const char* name;
  std::vector<FaultRule> faults;
  DownloadOutcome outcome;
  Lines log;
  std::vector<std::string> warnings;
  int steps;  // bar steps: pages stored at their first attempt
};

class DownloadPathTest : public testing::TestWithParam<PathCase> {};

// A ring of 27 records: pages 3, 4 and 5.
TEST_P(DownloadPathTest, LogLinesAndEnding) {
  const PathCase& c = GetParam();
  SimDownload s(MakeSampleLog(27, 20), c.faults);
  ASSERT_TRUE(s.created);
  EXPECT_EQ(s.Run(), c.outcome);
  EXPECT_EQ(s.host.log, c.log);
  EXPECT_EQ(s.host.warnings, c.warnings);
  EXPECT_EQ(s.host.steps, c.steps);
  EXPECT_FALSE(DownloadRunning());
  // Every ending but a cancel closes the progress dialog; a cancel was the user's close.
  EXPECT_EQ(s.host.closes, c.outcome == DownloadOutcome::Cancelled ? 0 : 1);
  // The table is drawn from the cleared memory at the start, and again only when done.
  EXPECT_EQ(s.host.refreshes, c.outcome == DownloadOutcome::Done ? 2 : 1);
  if (c.outcome == DownloadOutcome::Done) {
    EXPECT_EQ(s.host.currentRow, 20u);
    for (std::uint32_t slot = 1; slot <= 27; ++slot) EXPECT_EQ(s.image.memory[slot], s.device.Image().memory[slot]) << slot;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DownloadPathTest,
    testing::Values(
        PathCase{"FirstAttemptGood", {}, DownloadOutcome::Done, Concat({{"GetVer OK", "GetPara OK"}, kGoodPages}), {}, 3},
        PathCase{"VersionLateEmptyQueue",
                 {Fault(FaultKind::Late, Command::GetVer, -1, 1, 300)},
                 DownloadOutcome::Done,
                 Concat({{"GetVer Error -1", "Buf 0", "GetVer Buf=0 ", "GetVer Wait 15s ", "GetVer 15s Error 0",
                          "GetPara OK"},
                         kGoodPages}),
                 {},
                 3},
        PathCase{"VersionSplitBytesQueued",
                 {Fault(FaultKind::Split, Command::GetVer, -1, 1, 250, 5)},
                 DownloadOutcome::Done,
                 Concat({{"GetVer Error -1", "Buf 5", "GetVer Buf>0 ", "GetVer Wait 2s ", "GetVer 2s Error 0",
                          "GetPara OK"},
                         kGoodPages}),
                 {},
                 3},
        PathCase{"VersionSplitTooLongIsResent",
                 {Fault(FaultKind::Split, Command::GetVer, -1, 1, 1500, 5)},
                 DownloadOutcome::Done,
                 Concat({{"GetVer Error -1", "Buf 5", "GetVer Buf>0 ", "GetVer Komunikacja reset ",
                          "GetVer komunikacja reset Error 0", "GetPara OK"},
                         kGoodPages}),
                 {},
                 3},
        PathCase{"VersionBadLeadByte",
                 {Fault(FaultKind::BadLead, Command::GetVer)},
                 DownloadOutcome::Done,
                 Concat({{"GetVer Error -2", "Buf 19", "GetPara OK"}, kGoodPages}),
                 {},
                 3},
        PathCase{"VersionUnknownType",
                 {Fault(FaultKind::UnknownType, Command::GetVer, -1, 1, 0, 0, 7)},
                 DownloadOutcome::Done,
                 Concat({{"GetVer Error -20", "Buf 18", "GetPara OK"}, kGoodPages}),
                 {},
                 3},
        PathCase{"VersionBadChecksumEveryTime",
                 {Fault(FaultKind::BadChecksum, Command::GetVer, -1, 0)},
                 DownloadOutcome::HandshakeFailed,
                 {"GetVer Error -10", "Buf 0", "GetVer Error -10", "Buf 0", "GetVer Error -10", "Buf 0"},
                 {kHandshakeWarning},
                 0},
        PathCase{"SilentDevice",
                 {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)},
                 DownloadOutcome::HandshakeFailed,
                 {"GetVer Error -1", "Buf 0", "GetVer Buf=0 ", "GetVer Error -1", "Buf 0", "GetVer Buf=0 ",
                  "GetVer Error -1", "Buf 0", "GetVer Buf=0 "},
                 {kHandshakeWarning},
                 0},
        PathCase{"ParametersBadChecksum",
                 {Fault(FaultKind::BadChecksum, Command::GetPara)},
                 DownloadOutcome::CommunicationError,
                 {"GetVer OK", "GetParam breake error-10"},
                 {kCommWarning},
                 0},
        PathCase{"ParametersUnanswered",
                 {Fault(FaultKind::NoAnswer, Command::GetPara)},
                 DownloadOutcome::CommunicationError,
                 {"GetVer OK", "GetParam breake error-1"},
                 {kCommWarning},
                 0},
        PathCase{"ParametersAnsweredWithAVersionReply",
                 {Fault(FaultKind::OtherType, Command::GetPara, -1, 1, 0, 0, 1)},
                 DownloadOutcome::CommunicationError,
                 {"GetVer OK", "GetParam breake error-20"},
                 {kCommWarning},
                 0},
        PathCase{"PageBadChecksumOnce",
                 {Fault(FaultKind::BadChecksum, Command::GetPage, 4)},
                 DownloadOutcome::Done,
                 {"GetVer OK", "GetPara OK", "Page 3 OK", "GetPage 4 Error -10", "GetPage error-10", "Page 4 OK",
                  "Page 5 OK", "Koniec"},
                 {},
                 2},
        PathCase{"PageBadLeadOnce",
                 {Fault(FaultKind::BadLead, Command::GetPage, 3)},
                 DownloadOutcome::Done,
                 {"GetVer OK", "GetPara OK", "GetPage 3 Error -2", "GetPage error-2", "Page 3 OK", "Page 4 OK",
                  "Page 5 OK", "Koniec"},
                 {},
                 2},
        PathCase{"PageLateOnce",
                 {Fault(FaultKind::Late, Command::GetPage, 4, 1, 1250)},
                 DownloadOutcome::Done,
                 {"GetVer OK", "GetPara OK", "Page 3 OK", "GetPage 4 Error -1", "GetPage wait 2s Error0",
                  "Page 4 OK", "Page 5 OK", "Koniec"},
                 {},
                 2},
        PathCase{"PageUnansweredOnceThenResent",
                 {Fault(FaultKind::NoAnswer, Command::GetPage, 5)},
                 DownloadOutcome::Done,
                 {"GetVer OK", "GetPara OK", "Page 3 OK", "Page 4 OK", "GetPage 5 Error -1",
                  "GetPage wait 2s Error-1", "GetPage Komunikacja reset", "Page 5 OK", "Koniec"},
                 {},
                 2},
        PathCase{"PageFailsTwiceBadChecksum",
                 {Fault(FaultKind::BadChecksum, Command::GetPage, 4, 2)},
                 DownloadOutcome::CommunicationError,
                 {"GetVer OK", "GetPara OK", "Page 3 OK", "GetPage 4 Error -10", "GetPage error-10",
                  "GetPage breake error-10"},
                 {kCommWarning},
                 1},
        PathCase{"PageFailsTwiceUnanswered",
                 {Fault(FaultKind::NoAnswer, Command::GetPage, 3, 2)},
                 DownloadOutcome::CommunicationError,
                 {"GetVer OK", "GetPara OK", "GetPage 3 Error -1", "GetPage wait 2s Error-1",
                  "GetPage Komunikacja reset", "GetPage breake error-1"},
                 {kCommWarning},
                 0}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// The simulator drops records whose marker or index the program must skip; the rest
// of the page is stored.
TEST(DownloadTest, RecordsWithAnotherMarkerOrAnOutOfRangeIndexAreSkipped) {
  FaultRule marker = Fault(FaultKind::BadMarker, Command::GetPage, 4, 1, 0, 0, 0);
  marker.record = 2;  // ring record 12
  FaultRule index = Fault(FaultKind::BigIndex, Command::GetPage, 5, 1, 0, 0, 5000);
  index.record = 8;  // ring record 27
  SimDownload s(MakeSampleLog(27, 20), {marker, index});
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  EXPECT_EQ(s.host.log, Concat({{"GetVer OK", "GetPara OK"}, kGoodPages}));
  for (std::uint32_t slot = 1; slot <= 27; ++slot) {
    if (slot == 12 || slot == 27) EXPECT_EQ(s.image.memory[slot], EventRecord{}) << slot;
    else EXPECT_EQ(s.image.memory[slot], s.device.Image().memory[slot]) << slot;
  }
}

struct CancelCase {
  const char* name;
  std::vector<FaultRule> faults;
  std::function<bool(const RecordingHost&)> when;
  Lines log;
};

class DownloadCancelTest : public testing::TestWithParam<CancelCase> {};

TEST_P(DownloadCancelTest, EndsWithTheCancelWarning) {
  const CancelCase& c = GetParam();
  SimDownload s(MakeSampleLog(27, 20), c.faults);
  s.host.cancelWhen = c.when;
  EXPECT_EQ(s.Run(), DownloadOutcome::Cancelled);
  EXPECT_EQ(s.host.log, c.log);
  EXPECT_EQ(s.host.warnings, std::vector<std::string>{kCancelWarning});
  EXPECT_EQ(s.host.refreshes, 1);  // not redrawn after the start
  EXPECT_FALSE(DownloadRunning());
}

bool LoggedLast(const RecordingHost& h, const char* line) { return !h.log.empty() && h.log.back() == line; }

INSTANTIATE_TEST_SUITE_P(
    Moments, DownloadCancelTest,
    testing::Values(
        CancelCase{"DuringTheHandshake",
                   {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)},
                   [](const RecordingHost&) { return true; },
                   {"GetVer Error -30", "Buf 0"}},
        CancelCase{"DuringTheParameters",
                   {Fault(FaultKind::NoAnswer, Command::GetPara)},
                   [](const RecordingHost& h) { return LoggedLast(h, "GetVer OK"); },
                   {"GetVer OK"}},
        CancelCase{"DuringAPage",
                   {Fault(FaultKind::NoAnswer, Command::GetPage, 5)},
                   [](const RecordingHost& h) { return LoggedLast(h, "Page 4 OK"); },
                   {"GetVer OK", "GetPara OK", "Page 3 OK", "Page 4 OK", "GetPage 5 Error -30"}}),
    [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST(DownloadTest, CancelDuringAPageKeepsThePagesStoredBefore) {
  SimDownload s(MakeSampleLog(27, 20), {Fault(FaultKind::NoAnswer, Command::GetPage, 5)});
  s.host.cancelWhen = [](const RecordingHost& h) { return LoggedLast(h, "Page 4 OK"); };
  ASSERT_EQ(s.Run(), DownloadOutcome::Cancelled);
  for (std::uint32_t slot = 1; slot <= 18; ++slot) EXPECT_EQ(s.image.memory[slot], s.device.Image().memory[slot]);
  for (std::uint32_t slot = 19; slot <= 27; ++slot) EXPECT_EQ(s.image.memory[slot], EventRecord{});
}

// A cancel in a recovery wait of the handshake does not end it at once: the passes go
// on and every later wait returns at once.
TEST(DownloadTest, CancelInTheHandshakeWaitRunsOutThePasses) {
  SimDownload s(MakeSampleLog(27, 20), {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)});
  s.host.cancelWhen = [](const RecordingHost& h) { return LoggedLast(h, "GetVer Buf=0 "); };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Run(), DownloadOutcome::HandshakeFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(s.host.log, (Lines{"GetVer Error -1", "Buf 0", "GetVer Buf=0 ", "GetVer Error -1", "Buf 0",
                               "GetVer Buf=0 ", "GetVer Error -1", "Buf 0", "GetVer Buf=0 "}));
  EXPECT_EQ(s.host.warnings, std::vector<std::string>{kHandshakeWarning});
}

struct CountCase {
  std::uint32_t recordCount;
  std::uint32_t newest;
  std::uint32_t firstPage;
  std::uint32_t pages;
};

class DownloadCountTest : public testing::TestWithParam<CountCase> {};

// The saved image against the source: the header fields the replies set, the records
// of the fetched pages byte for byte, every other slot cleared.
TEST_P(DownloadCountTest, FetchesWholePagesOnlyAndMatchesTheSource) {
  const CountCase& c = GetParam();
  const LogImage source = MakeSampleLog(c.recordCount, c.newest, 7, c.firstPage);
  SimDownload s(source);
  s.image = MakeSampleLog(5000, 4999, 3);  // an older log: all of it must go
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);

  Lines expectedPages;
  for (std::uint32_t p = c.firstPage; p < c.firstPage + c.pages; ++p) expectedPages.push_back(std::to_string(p));
  EXPECT_EQ(s.PagesRequested(), expectedPages);
  EXPECT_EQ(s.host.progressMaximum, c.firstPage + c.pages);
  EXPECT_EQ(s.host.steps, static_cast<int>(c.pages));
  EXPECT_EQ(s.host.pendingCalls, static_cast<int>(c.pages));
  EXPECT_EQ(s.host.currentRow, c.newest);
  ASSERT_FALSE(s.host.log.empty());
  EXPECT_EQ(s.host.log.back(), "Koniec");
  EXPECT_EQ(s.host.log.size(), 3 + c.pages);

  LogImage expected{};
  expected.header = s.image.header;  // pageEcho and pageBuffer checked below
  expected.header.deviceVersion = source.header.deviceVersion;
  expected.header.firstPage = c.firstPage;
  expected.header.recordCount = c.recordCount;
  expected.header.newestIndex = c.newest;
  for (std::uint32_t slot = 1; slot <= 9 * c.pages && slot < kRecordSlots; ++slot) {
    expected.memory[slot] = source.memory[slot];
  }
  EXPECT_EQ(s.image.header, expected.header);
  for (std::uint32_t slot = 0; slot < kRecordSlots; ++slot) {
    ASSERT_EQ(s.image.memory[slot], expected.memory[slot]) << "slot " << slot;
  }
  if (c.pages > 0) {
    EXPECT_EQ(s.image.header.pageEcho, c.firstPage + c.pages - 1);
    EXPECT_EQ(s.image.header.pageBuffer[1] + 256u * s.image.header.pageBuffer[2], 9 * (c.pages - 1) + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, DownloadCountTest,
                         testing::Values(CountCase{0, 0, 3, 0}, CountCase{8, 5, 3, 0}, CountCase{17, 17, 3, 1},
                                         CountCase{18, 2, 3, 2}, CountCase{5000, 1234, 3, 555},
                                         CountCase{27, 27, 0, 3}, CountCase{9000, 100, 3, 1000}),
                         [](const testing::TestParamInfo<CountCase>& info) {
                           return "Records" + std::to_string(info.param.recordCount) + "First" +
                                  std::to_string(info.param.firstPage);
                         });

TEST(DownloadTest, CaptionsAndVersionInTheChosenLanguage) {
  SimDownload s(MakeSampleLog(18, 3));
  LoadDictionary("INTERNAL");
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  ASSERT_EQ(s.host.captions.size(), 3u);
  EXPECT_EQ(s.host.captions[0], Translate("Połączenie z ZEV"));
  EXPECT_EQ(s.host.captions[1], "Data transfer - parameters");
  EXPECT_EQ(s.host.captions[2], "Data transfer");
  EXPECT_EQ(s.host.deviceCaption, "ZEV2 v3.14 SIM");
  ResetDictionary();
}

TEST(DownloadTest, RefusesAClosedPortAndASecondDownload) {
  SerialPort closed;
  LogImage image = MakeSampleLog(9, 1);
  const LogImage before = image;
  RecordingHost host;
  EXPECT_EQ(RunDownload(closed, image, host), DownloadOutcome::NotOpen);
  EXPECT_EQ(image, before);
  EXPECT_TRUE(host.log.empty());

  // A second "Odbierz" from inside a wait of the first one.
  SimDownload s(MakeSampleLog(27, 20));
  struct ReenteringHost : RecordingHost {
    SerialPort* port = nullptr;
    LogImage* image = nullptr;
    std::optional<DownloadOutcome> inner;
    void WaitForLine(SerialPort& p, std::chrono::milliseconds d) override {
      if (!inner) {
        RecordingHost other;
        inner = RunDownload(*port, *image, other);
        EXPECT_TRUE(other.log.empty());
      }
      RecordingHost::WaitForLine(p, d);
    }
  } host2;
  host2.port = &s.port;
  host2.image = &s.image;
  EXPECT_EQ(RunDownload(s.port, s.image, host2, FastTimings()), DownloadOutcome::Done);
  ASSERT_TRUE(host2.inner.has_value());
  EXPECT_EQ(*host2.inner, DownloadOutcome::AlreadyRunning);
  EXPECT_FALSE(DownloadRunning());
  // And after it a new one starts normally.
  RecordingHost third;
  EXPECT_EQ(RunDownload(s.port, s.image, third, FastTimings()), DownloadOutcome::Done);
}

TEST(DownloadTest, StaleBytesBeforeTheStartAreThrownAway) {
  SimDownload s(MakeSampleLog(18, 3));
  // A half reply from an earlier conversation waits in the queue.
  for (std::uint8_t b : RequestFrame(kCmdGetVer, 0)) s.port.WriteByte(b);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(s.port.BytesAvailable(), 0u);
  EXPECT_EQ(s.Run(), DownloadOutcome::Done);
  EXPECT_EQ(s.host.log, (Lines{"GetVer OK", "GetPara OK", "Page 3 OK", "Page 4 OK", "Koniec"}));
}

// Waiting for a paced device costs almost no processor time.
TEST(DownloadTest, WaitingForAPacedDeviceDoesNotSpin) {
  SimDownload s(MakeSampleLog(45, 45), {}, 9600);  // 5 pages, about 1.5 s of line time
  rusage before{};
  rusage after{};
  ASSERT_EQ(::getrusage(RUSAGE_THREAD, &before), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(s.Run(LinkTimings{}), DownloadOutcome::Done);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(::getrusage(RUSAGE_THREAD, &after), 0);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                     seconds(before.ru_stime);
  EXPECT_GT(wall, 1.3);  // the line's own time: 1420 bytes at 960 bytes/s
  EXPECT_LT(cpu, 0.10 * wall) << "cpu " << cpu << " s over " << wall << " s";
}

}  // namespace
}  // namespace zev
