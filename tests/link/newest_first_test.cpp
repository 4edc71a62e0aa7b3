// The order of the pages, what the download learns of the device's page layout, record
// conflicts, a port that vanishes, the reports a host gets while a download runs, and
// the speeds at which the device's replies can arrive in time. All against the
// simulator on a pseudo-terminal.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/download.h"
#include "link/protocol.h"
#include "link/rs232.h"
#include "log/record_tally.h"
#include "log/sample_log.h"
#include "sim_download.h"

namespace zev {
namespace {

using test::Command;
using test::Fault;
using test::FastTimings;
using test::FaultKind;
using test::FaultRule;
using test::Lines;
using test::SimDownload;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Page indexes (0 = firstPage) as runs: {from, to} counts down when from > to.
using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

std::vector<std::uint32_t> Expand(const Runs& runs) {
  std::vector<std::uint32_t> out;
  for (const auto& [from, to] : runs) {
    if (from <= to) {
      for (std::uint32_t j = from; j <= to; ++j) out.push_back(j);
    } else {
      for (std::uint32_t j = from; j + 1 > to; --j) out.push_back(j);
    }
  }
  return out;
}

bool Logged(const Lines& log, const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); }

// A device whose ring has every record, reporting `newest` as its newest (which may lie
// outside the ring).
LogImage Device(std::uint32_t count, std::uint32_t newest, std::uint32_t firstPage = 3) {
  LogImage image = MakeSampleLog(count, newest >= 1 && newest <= count ? newest : 1, 7, firstPage);
  image.header.newestIndex = newest;
  return image;
}

struct OrderCase {
  std::uint32_t count;
  std::uint32_t newest;
  Runs pages;
  PageOrder order;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << "C=" << c.count << " n=" << c.newest; }

class PageOrderTest : public testing::TestWithParam<std::tuple<OrderCase, std::uint32_t>> {};

// The requests the device sees, in order, and a complete image at the end.
TEST_P(PageOrderTest, RequestsEveryPageOnceInTheOrderOfTheRule) {
  const auto& [c, firstPage] = GetParam();
  SimDownload s(Device(c.count, c.newest, firstPage));
  ASSERT_TRUE(s.created);
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  Lines expected;
  // Page numbers have 16 bits on the wire.
  for (std::uint32_t j : Expand(c.pages)) expected.push_back(std::to_string((firstPage + j) & 0xFFFF));
  EXPECT_EQ(s.PagesRequested(), expected);
  EXPECT_EQ(s.result.order, c.order);
  EXPECT_TRUE(s.result.Complete()) << FormatRanges(s.result.tally.missing);
  EXPECT_EQ(s.result.tally.present, std::min(c.count, 4999u));
  const bool outside = c.newest == 0 || c.newest > c.count;
  EXPECT_EQ(Logged(s.host.log, "Najnowszy rekord " + std::to_string(c.newest) + " jest poza zakresem 1–" +
                                   std::to_string(c.count) + ": strony w kolejności rosnącej"),
            outside);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, PageOrderTest,
    testing::Combine(
        testing::Values(
            // One page: it is the newest's page and the only one; a newest beyond the
            // ring makes the order rising (the same here) with a log line.
            OrderCase{5, 1, {{0, 0}}, PageOrder::NewestFirst}, OrderCase{5, 150, {{0, 0}}, PageOrder::Rising},
            OrderCase{5, 297, {{0, 0}}, PageOrder::Rising}, OrderCase{5, 299, {{0, 0}}, PageOrder::Rising},
            OrderCase{5, 300, {{0, 0}}, PageOrder::Rising}, OrderCase{9, 1, {{0, 0}}, PageOrder::NewestFirst},
            OrderCase{9, 150, {{0, 0}}, PageOrder::Rising}, OrderCase{9, 297, {{0, 0}}, PageOrder::Rising},
            OrderCase{9, 299, {{0, 0}}, PageOrder::Rising}, OrderCase{9, 300, {{0, 0}}, PageOrder::Rising},
            // 34 pages, the last with records 298..300.
            OrderCase{300, 1, {{0, 0}, {33, 1}}, PageOrder::NewestFirst},
            OrderCase{300, 150, {{16, 0}, {33, 17}}, PageOrder::NewestFirst},
            OrderCase{300, 297, {{32, 0}, {33, 33}}, PageOrder::NewestFirst},
            OrderCase{300, 299, {{33, 0}}, PageOrder::NewestFirst},
            OrderCase{300, 300, {{33, 0}}, PageOrder::NewestFirst},
            OrderCase{300, 0, {{0, 33}}, PageOrder::Rising}, OrderCase{300, 301, {{0, 33}}, PageOrder::Rising},
            // 556 pages either way; 5000 is beyond the memory but its page holds 4996..4999.
            OrderCase{4999, 5000, {{0, 555}}, PageOrder::Rising}, OrderCase{4999, 5005, {{0, 555}}, PageOrder::Rising},
            OrderCase{5000, 5000, {{555, 0}}, PageOrder::NewestFirst},
            OrderCase{5000, 5005, {{0, 555}}, PageOrder::Rising},
            // More records than the memory keeps: the 556 pages of records up to 4999
            // first, newest first, then the rest rising.
            OrderCase{9000, 100, {{11, 0}, {555, 12}, {556, 999}}, PageOrder::NewestFirst},
            OrderCase{9000, 5005, {{555, 0}, {556, 999}}, PageOrder::NewestFirst}),
        testing::Values(3u, 65530u)),
    [](const testing::TestParamInfo<PageOrderTest::ParamType>& info) {
      const OrderCase& c = std::get<0>(info.param);
      return "C" + std::to_string(c.count) + "n" + std::to_string(c.newest) + "First" +
             std::to_string(std::get<1>(info.param));
    });

struct LayoutCase {
  const char* name;
  sim::PageLayout layout;
  bool oldestFirst;
  Lines pages;
  const char* line;  // a line the order brings, or empty
  PageOrder order;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class PageLayoutTest : public testing::TestWithParam<LayoutCase> {};

// A ring of 30 records with record 20 the newest (pages 3..6). Each record carries its
// own number, so whatever the layout every record lands in its slot; only the order
// differs.
TEST_P(PageLayoutTest, TheOrderFollowsWhatTheFirstPageShows) {
  const LayoutCase& c = GetParam();
  const LogImage source = MakeSampleLog(30, 20);
  SimDownload s(source, {}, 0, c.layout);
  DownloadOptions options;
  options.oldestFirst = c.oldestFirst;
  ASSERT_EQ(s.Run(FastTimings(), options), DownloadOutcome::Done);
  EXPECT_EQ(s.PagesRequested(), c.pages);
  EXPECT_EQ(s.result.order, c.order);
  EXPECT_TRUE(s.result.Complete());
  for (std::uint32_t r = 1; r <= 30; ++r) EXPECT_EQ(s.image.memory[r], source.memory[r]) << r;
  const bool layoutLine = std::any_of(s.host.log.begin(), s.host.log.end(), [](const std::string& line) {
    return line.rfind("Układ stron urządzenia jest inny", 0) == 0;
  });
  EXPECT_EQ(layoutLine, *c.line != '\0');
  if (*c.line) {
    EXPECT_TRUE(Logged(s.host.log, c.line)) << testing::PrintToString(s.host.log);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PageLayoutTest,
    testing::Values(LayoutCase{"RisingLayoutNewestFirst", sim::PageLayout::Rising, false, {"5", "4", "3", "6"}, "",
                               PageOrder::NewestFirst},
                    LayoutCase{"ReversedLayoutFallsBack", sim::PageLayout::Reversed, false, {"5", "3", "4", "6"},
                               "Układ stron urządzenia jest inny (strona 5 niesie rekordy 10, 11, 12, 13, 14, 15, "
                               "16, 17, 18 zamiast 19–27): pozostałe strony w kolejności rosnącej",
                               PageOrder::Rising},
                    LayoutCase{"OldestFirstAsked", sim::PageLayout::Rising, true, {"3", "4", "5", "6"}, "",
                               PageOrder::Rising},
                    LayoutCase{"OldestFirstOnAReversedDevice", sim::PageLayout::Reversed, true, {"3", "4", "5", "6"},
                               "", PageOrder::Rising}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

struct CutCase {
  std::uint32_t count;
  std::uint32_t newest;
  int pagesBeforeCancel;
  Runs held;  // record numbers held afterwards, as inclusive ranges
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << "C=" << c.count << " n=" << c.newest << " k=" << c.pagesBeforeCancel;
}

class CancelledDownloadTest : public testing::TestWithParam<CutCase> {};

// A download cancelled after k pages holds exactly the records of the k pages nearest
// the newest record, and nothing else.
TEST_P(CancelledDownloadTest, HoldsTheNewestPages) {
  const CutCase& c = GetParam();
  const LogImage source = MakeSampleLog(c.count, c.newest);
  // Paced, so that the cancel is seen while the next page's reply is still on the line.
  SimDownload s(source, {}, 115200);
  s.host.cancelWhen = [&](const test::RecordingHost& h) {
    return std::count_if(h.log.begin(), h.log.end(), [](const std::string& line) {
             return line.rfind("Page ", 0) == 0;
           }) >= c.pagesBeforeCancel;
  };
  ASSERT_EQ(s.Run(), DownloadOutcome::Cancelled);
  std::vector<bool> held(kRecordSlots, false);
  for (const auto& [first, last] : c.held) {
    for (std::uint32_t r = first; r <= last; ++r) held[r] = true;
  }
  for (std::uint32_t r = 1; r < kRecordSlots; ++r) {
    if (held[r]) {
      ASSERT_EQ(s.image.memory[r], source.memory[r]) << r;
    } else {
      ASSERT_NE(s.image.memory[r].marker, kRecordMarker) << r;
    }
  }
  EXPECT_EQ(s.result.tally.present,
            static_cast<std::uint32_t>(std::count(held.begin(), held.end(), true)));
}

INSTANTIATE_TEST_SUITE_P(Cuts, CancelledDownloadTest,
                         testing::Values(CutCase{300, 150, 5, {{109, 153}}},
                                         // The newest's page is the first; the ring goes on
                                         // from its end, the partial page 298..300 first.
                                         CutCase{300, 5, 3, {{1, 9}, {289, 300}}},
                                         CutCase{5000, 4999, 2, {{4987, 4999}}}));

struct ConflictCase {
  const char* name;
  bool oldestFirst;
  int page;    // the page that carries a second version of record 1
  int place;   // its place on that page (0..8)
  RecordConflict conflict;
  bool keptTheDevicesRecord;  // slot 1 holds record 1 as the device has it
  const char* missing;
};

void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class RecordConflictTest : public testing::TestWithParam<ConflictCase> {};

// A ring of 30 records with record 20 the newest, asked 5, 4, 3, 6 (or 3, 4, 5, 6). One
// page carries a record numbered 1 whose data differ from record 1's.
TEST_P(RecordConflictTest, IsLoggedKeptPerLayoutAndNeverComplete) {
  const ConflictCase& c = GetParam();
  const LogImage source = MakeSampleLog(30, 20);
  FaultRule dup = Fault(FaultKind::Duplicate, Command::GetPage, c.page, 0);
  dup.record = c.place;
  dup.value = 1;
  SimDownload s(source, {dup});
  DownloadOptions options;
  options.oldestFirst = c.oldestFirst;
  ASSERT_EQ(s.Run(FastTimings(), options), DownloadOutcome::Done);
  ASSERT_EQ(s.result.conflicts.size(), 1u);
  EXPECT_EQ(s.result.conflicts[0].record, c.conflict.record);
  EXPECT_EQ(s.result.conflicts[0].firstPage, c.conflict.firstPage);
  EXPECT_EQ(s.result.conflicts[0].secondPage, c.conflict.secondPage);
  EXPECT_TRUE(Logged(s.host.log, "Rekord 1: dwie różne wersje (strona " + std::to_string(c.conflict.firstPage) +
                                     " i strona " + std::to_string(c.conflict.secondPage) + ")"))
      << testing::PrintToString(s.host.log);
  EXPECT_FALSE(s.result.Complete());
  EXPECT_EQ(FormatRanges(s.result.tally.missing), c.missing);
  EXPECT_EQ(s.image.memory[1].marker, kRecordMarker);
  EXPECT_EQ(s.image.memory[1].recordIndex, 1u);
  EXPECT_EQ(s.image.memory[1] == source.memory[1], c.keptTheDevicesRecord);
  EXPECT_EQ(s.host.warnings.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RecordConflictTest,
    testing::Values(
        // The layout is learnt from page 5: page 3 owns record 1, whenever it comes.
        ConflictCase{"OwnerFirstThenAnother", false, 6, 3, {1, 3, 6}, true, ""},
        ConflictCase{"AnotherFirstThenTheOwner", false, 4, 0, {1, 4, 3}, true, "10"},
        // Rising order relies on no layout: the later record is stored.
        ConflictCase{"RisingOrderKeepsTheLater", true, 6, 3, {1, 3, 6}, false, ""}),
    [](const testing::TestParamInfo<ConflictCase>& info) { return info.param.name; });

struct VanishCase {
  const char* name;
  std::vector<FaultRule> faults;
  DownloadPhase endedIn;
  std::uint32_t recordsHeld;
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class VanishedPortTest : public testing::TestWithParam<VanishCase> {};

FaultRule Nth(FaultRule rule, int occurrence) {
  rule.occurrence = occurrence;
  return rule;
}

// The device's side of the line closes (an unplugged adapter). The download ends at
// once with the device's own time limits, says why, and the same port object opens the
// next device afterwards.
TEST_P(VanishedPortTest, EndsAtOnceAndThePortOpensAgain) {
  const VanishCase& c = GetParam();
  SimDownload s(MakeSampleLog(30, 20), c.faults);
  const auto start = Clock::now();
  EXPECT_EQ(s.Run(LinkTimings{}), DownloadOutcome::PortVanished);
  // Without noticing, the handshake alone would wait three passes of 15 s.
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
  EXPECT_TRUE(s.device.Vanished());
  EXPECT_EQ(s.result.cause, FailureCause::PortVanished);
  EXPECT_EQ(s.result.endedIn, c.endedIn);
  EXPECT_EQ(s.result.tally.present, c.recordsHeld);
  EXPECT_EQ(s.port.State(), LineState::Vanished);
  ASSERT_FALSE(s.host.log.empty());
  EXPECT_THAT(s.host.log.back(), testing::MatchesRegex("Port zniknął \\(.+\\): odczyt przerwany"));
  EXPECT_EQ(s.host.warnings.size(), 1u);

  s.port.Close();
  EXPECT_EQ(s.port.State(), LineState::Closed);
  EXPECT_TRUE(s.port.VanishedReason().empty());
  sim::DeviceSimulator next(MakeSampleLog(9, 9));
  std::string error;
  ASSERT_TRUE(next.Create(error)) << error;
  next.Start();
  ASSERT_EQ(s.port.Open(next.SlavePath()), PortResult::Ok) << s.port.LastErrorText();
  s.port.Configure();
  EXPECT_EQ(s.port.State(), LineState::Open);
  LogImage image{};
  test::RecordingHost host;
  EXPECT_TRUE(RunDownload(s.port, image, host, FastTimings()).Complete());
  next.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Phases, VanishedPortTest,
    testing::Values(VanishCase{"FirstVersionRequest", {Fault(FaultKind::Vanish, Command::GetVer)},
                               DownloadPhase::Connecting, 0},
                    VanishCase{"HandshakeRecovery",
                               {Fault(FaultKind::BadChecksum, Command::GetVer), Nth(Fault(FaultKind::Vanish, Command::GetVer), 2)},
                               DownloadPhase::HandshakeRecovery, 0},
                    VanishCase{"Parameters", {Fault(FaultKind::Vanish, Command::GetPara)}, DownloadPhase::Parameters, 0},
                    // Pages 5 and 4 came: records 10..27.
                    VanishCase{"ThirdPage", {Nth(Fault(FaultKind::Vanish, Command::GetPage), 3)}, DownloadPhase::Pages,
                               18}),
    [](const testing::TestParamInfo<VanishCase>& info) { return info.param.name; });

// A port vanishing while nobody waits on it: the next call that meets the system's
// report marks it, and every later wait sleeps instead of returning at once.
TEST(VanishedPortTest, TheStateIsTypedAndClearedByClose) {
  test::RawPeer peer;
  SerialPort port;
  EXPECT_EQ(port.State(), LineState::Closed);
  ASSERT_EQ(port.Open(peer.Path()), PortResult::Ok);
  port.Configure();
  EXPECT_EQ(port.State(), LineState::Open);
  peer.CloseMaster();
  port.WaitReadable(milliseconds(200));
  EXPECT_EQ(port.State(), LineState::Vanished);
  EXPECT_FALSE(port.VanishedReason().empty());
  EXPECT_EQ(port.WriteByte(0x41), PortResult::Failed);
  EXPECT_EQ(port.BytesAvailable(), 0u);
  const auto start = Clock::now();
  port.WaitReadable(milliseconds(100));
  EXPECT_GE(Clock::now() - start, milliseconds(90));
  port.Close();
  EXPECT_EQ(port.State(), LineState::Closed);
}

struct EchoCase {
  const char* name;
  std::vector<FaultRule> faults;
  Lines pages;
  bool comparesEchoes;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class FirstEchoTest : public testing::TestWithParam<EchoCase> {};

FaultRule WrongOnce(int page) {
  FaultRule r = Fault(FaultKind::WrongPage, Command::GetPage, page);
  r.echoOffset = 1;
  return r;
}

// The first page reply decides whether page numbers are compared, but one that carries
// another number is asked once more before the device is taken not to echo.
TEST_P(FirstEchoTest, AnotherNumberInTheFirstReplyIsAskedAgain) {
  const EchoCase& c = GetParam();
  const LogImage source = MakeSampleLog(30, 20);
  SimDownload s(source, c.faults);
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  EXPECT_EQ(s.PagesRequested(), c.pages);
  const bool noEchoLine = std::any_of(s.host.log.begin(), s.host.log.end(), [](const std::string& line) {
    return line.rfind("Urządzenie nie odsyła numeru strony", 0) == 0;
  });
  EXPECT_EQ(noEchoLine, !c.comparesEchoes);
  EXPECT_TRUE(s.result.Complete());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FirstEchoTest,
    testing::Values(
        // A stray reply to the first request; the device echoes, so a wrong page
        // later is caught (-40) and asked again.
        EchoCase{"OneStrayFirstReply", {WrongOnce(5), WrongOnce(3)}, {"5", "5", "4", "3", "3", "6"}, true},
        EchoCase{"NeverEchoes", {Fault(FaultKind::BadEcho, Command::GetPage, -1, 0)}, {"5", "5", "4", "3", "6"}, false}),
    [](const testing::TestParamInfo<EchoCase>& info) { return info.param.name; });

// What a host is told while the download runs: its phases, the handshake's latest end
// as one countdown, and the pages with their records and the time left.
TEST(DownloadReportsTest, PhasesInOrder) {
  SimDownload good(MakeSampleLog(18, 3));
  ASSERT_EQ(good.Run(), DownloadOutcome::Done);
  EXPECT_EQ(good.host.phases,
            (std::vector<DownloadPhase>{DownloadPhase::Connecting, DownloadPhase::Parameters, DownloadPhase::Pages}));
  EXPECT_TRUE(good.host.deadlines.empty());  // no recovery, no countdown

  SimDownload late(MakeSampleLog(18, 3), {Fault(FaultKind::Late, Command::GetVer, -1, 1, 300)});
  ASSERT_EQ(late.Run(), DownloadOutcome::Done);
  EXPECT_EQ(late.host.phases, (std::vector<DownloadPhase>{DownloadPhase::Connecting, DownloadPhase::HandshakeRecovery,
                                                          DownloadPhase::Parameters, DownloadPhase::Pages}));
  ASSERT_EQ(late.host.deadlines.size(), 2u);
  EXPECT_TRUE(late.host.deadlines[0].has_value());
  EXPECT_FALSE(late.host.deadlines[1].has_value());
}

TEST(DownloadReportsTest, TheHandshakeCountdownCoversEveryPassAndNeverMovesLater) {
  SimDownload s(MakeSampleLog(18, 3), {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)});
  const LinkTimings t = FastTimings();
  const auto start = Clock::now();
  ASSERT_EQ(s.Run(t), DownloadOutcome::HandshakeFailed);
  const auto end = Clock::now();
  const auto& d = s.host.deadlines;
  ASSERT_EQ(d.size(), 4u);  // one per pass, then over
  const milliseconds longWait(std::int64_t{t.longWaitSeconds} * t.msPerWaitSecond);
  ASSERT_TRUE(d[0].has_value());
  // The first moment reported already covers all three passes' waits ...
  EXPECT_GE(*d[0] - start, 3 * longWait);
  // ... is never moved later, and is not passed.
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(d[i].has_value());
    EXPECT_LE(*d[i], *d[i - 1]);
  }
  EXPECT_LE(end, *d[2]);
  EXPECT_FALSE(d[3].has_value());
  EXPECT_EQ(s.result.endedIn, DownloadPhase::HandshakeRecovery);
  EXPECT_EQ(s.result.cause, FailureCause::NoAnswer);
}

TEST(DownloadReportsTest, PagesWithRecordsAndTimeLeft) {
  // 45 records, 5 pages, at 9600 bit/s: a page reply takes 273 ms on the line.
  SimDownload s(MakeSampleLog(45, 45), {}, 9600);
  ASSERT_EQ(s.Run(LinkTimings{}), DownloadOutcome::Done);
  const auto& p = s.host.progress;
  ASSERT_EQ(p.size(), 6u);
  for (std::uint32_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].pagesDone, i);
    EXPECT_EQ(p[i].pagesTotal, 5u);
    EXPECT_EQ(p[i].recordsSoFar, 9 * i);
    EXPECT_EQ(p[i].recordsExpected, 45u);
  }
  EXPECT_FALSE(p[0].remaining.has_value());
  // Four pages to go at the measured rate: at least their line time.
  ASSERT_TRUE(p[1].remaining.has_value());
  EXPECT_GE(p[1].remaining->count(), 1);
  EXPECT_LE(p[1].remaining->count(), 5);
  EXPECT_EQ(p[5].remaining, std::chrono::seconds(0));
}

TEST(DownloadReportsTest, ThePartialPageNotServedCountsAsDoneAndRecordsStopAtTheMemory) {
  SimDownload s(MakeSampleLog(30, 30), {Fault(FaultKind::NoAnswer, Command::GetPage, 6, 0)});
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  ASSERT_FALSE(s.host.progress.empty());
  EXPECT_EQ(s.host.progress.back().pagesDone, 4u);
  EXPECT_EQ(s.host.progress.back().recordsSoFar, 27u);

  SimDownload big(MakeSampleLog(5005, 5005));
  ASSERT_EQ(big.Run(), DownloadOutcome::Done);
  EXPECT_EQ(big.host.progress.back().recordsExpected, 4999u);
  EXPECT_EQ(big.host.progress.back().recordsSoFar, 4999u);
}

// The speeds of the table at which a reply can arrive within its limit: ten bits a byte
// against 4 ms a byte.
TEST(ReplyLimitTest, TheRuleAtAndAroundItsEdge) {
  const struct {
    std::int32_t baud;
    bool fits;
  } cases[] = {{-9600, false}, {0, false}, {110, false}, {2400, false}, {2499, false},
               {2500, true},   {4800, true}, {9600, true}, {256000, true}};
  for (const auto& c : cases) EXPECT_EQ(ReplyFitsItsLimit(c.baud), c.fits) << c.baud;
  LinkTimings strict;
  strict.replyMsPerByteX100 = 100;  // 1 ms a byte
  EXPECT_FALSE(ReplyFitsItsLimit(9600, strict));
  EXPECT_TRUE(ReplyFitsItsLimit(10000, strict));
}

class PacedLineTest : public testing::TestWithParam<std::int32_t> {};

// On a line paced like a real one, replies arrive within their limits exactly at the
// speeds the rule accepts: at the slowest accepted speed of the table a ring of three
// pages comes without a single repeat; at the next slower one the first attempt of a
// reply runs out of time.
TEST_P(PacedLineTest, RepliesArriveInTimeExactlyWhenTheRuleSaysSo) {
  const std::int32_t baud = GetParam();
  SimDownload s(MakeSampleLog(27, 20), {}, static_cast<std::uint32_t>(baud), sim::PageLayout::Rising, baud);
  LinkTimings t = FastTimings();  // the device's reply limits, shorter recovery waits
  const DownloadOutcome outcome = s.Run(t);
  if (ReplyFitsItsLimit(baud)) {
    EXPECT_EQ(outcome, DownloadOutcome::Done);
    EXPECT_EQ(s.host.log, (Lines{"GetVer OK", "GetPara OK", "Page 5 OK", "Page 4 OK", "Page 3 OK", "Koniec",
                                 "27 z 27 rekordów"}));
  } else {
    const bool timedOut = std::any_of(s.host.log.begin(), s.host.log.end(), [](const std::string& line) {
      return line == "GetVer Error -1" || line == "GetParam breake error-1" ||
             (line.rfind("GetPage ", 0) == 0 && line.find(" Error -1") != std::string::npos);
    });
    EXPECT_TRUE(timedOut) << testing::PrintToString(s.host.log);
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, PacedLineTest, testing::Values(4800, 2400),
                         [](const testing::TestParamInfo<std::int32_t>& info) {
                           return std::to_string(info.param);
                         });

}  // namespace
}  // namespace zev
