/*
 * Runs complete downloads against a simulated device and checks what the user would see and what
 * ends up in the log image. A test builds a SimDownload from a sample log and a list of faults,
 * calls Run, and compares the outcome, log lines, warnings and steps recorded by the host with
 * exact expectations. The image is then compared record by record with the device's own memory or
 * with the source log. Parameterised tables cover faults with their recovery, cancels, misleading
 * devices and record counts; single tests cover the remaining rules, such as text encoding and
 * processor use. Expected log lines depend on the order in which pages are asked.
 */
#include <sys/resource.h>

#include <algorithm>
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
#include "log/record_tally.h"
#include "link_test_support.h"
#include "log/sample_log.h"
#include "session/download_report.h"
#include "sim/device_sim.h"
#include "sim_download.h"

namespace zev {
namespace {

using sim::Command;
using sim::FaultKind;
using sim::FaultRule;
using test::Fault;
using test::FastTimings;
using test::Lines;
using test::RecordingHost;
using test::SimDownload;

// These texts are compared whole with the host's recorded warnings, so a change of wording in the
// Polish texts has to be repeated here.
constexpr const char* kCancelWarning = "UWAGA: Odbieranie danych przerwane przez użytkownika!";
constexpr const char* kHandshakeWarning = "UWAGA: Próba połączenia nie powiodła się!";
constexpr const char* kCommWarning = "UWAGA: Błąd komunikacji!";

// Joins the lists in the order given, so a case can put its own handshake lines in front of the
// shared kGoodPages tail.
Lines Concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Newest first: record 20 is on page 5, then back to the first page.
const Lines kGoodPages = {"Page 5 OK", "Page 4 OK", "Page 3 OK", "Koniec", "27 z 27 rekordów"};

// One scripted conversation: the faults the device commits and everything the download must then
// report. The log is compared in full, so an extra, missing or reordered line fails the case.
struct PathCase {
  // Also becomes the test's name through the lambda at the end of the table. GoogleTest accepts
  // letters, digits and underscores there, and each name must be unique within the suite.
  const char* name;
  std::vector<FaultRule> faults;
  DownloadOutcome outcome;
  Lines log;
  // Compared in full as well: an empty list means that the user must not be warned, even when a
  // fault was met and recovered from.
  std::vector<std::string> warnings;
  int steps;  // bar steps: pages stored, at their first attempt or after a repeat
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DownloadPathTest : public testing::TestWithParam<PathCase> {};

// A ring of 27 records with record 20 the newest: pages 3, 4 and 5, asked 5, 4, 3.
TEST_P(DownloadPathTest, LogLinesAndEnding) {
  const PathCase& c = GetParam();
  // A page carries 9 records, so record r is on page 3 + (r - 1) / 9. The newest, record 20, gives
  // 3 + 19 / 9 = 5, and 27 records fill exactly three pages with no partial one.
  SimDownload s(MakeSampleLog(27, 20), c.faults);
  ASSERT_TRUE(s.created);
  EXPECT_EQ(s.Run(), c.outcome);
  EXPECT_EQ(s.host.log, c.log);
  EXPECT_EQ(s.host.warnings, c.warnings);
  EXPECT_EQ(s.host.steps, c.steps);
  // A download that ended early has left pages unread, so the comparison with the device's memory
  // makes sense for Done alone. Ring records start at slot 1.
  if (c.outcome == DownloadOutcome::Done) {
    for (std::uint32_t slot = 1; slot <= 27; ++slot) EXPECT_EQ(s.image.memory[slot], s.device.Image().memory[slot]) << slot;
  }
}

// Fault's arguments after the command are page (-1 for no particular page), times (0 for every
// time), delay in ms, split position and value. The waits are shortened: a reply split by 1500 ms
// already misses the wait logged as 2s. The table fixes how differently the phases react. A bad
// version reply is followed by further attempts, three rounds at most. A bad parameter reply ends
// the download at once. A page gets one repeat, except that a newest page failing before any other
// came is put back into rising order and tried again there.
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
                 {"GetVer OK", "GetPara OK", "Page 5 OK", "GetPage 4 Error -10", "GetPage error-10", "Page 4 OK",
                  "Page 3 OK", "Koniec", "27 z 27 rekordów"},
                 {},
                 3},
        PathCase{"PageBadLeadOnce",
                 {Fault(FaultKind::BadLead, Command::GetPage, 3)},
                 DownloadOutcome::Done,
                 {"GetVer OK", "GetPara OK", "Page 5 OK", "Page 4 OK", "GetPage 3 Error -2", "GetPage error-2",
                  "Page 3 OK", "Koniec", "27 z 27 rekordów"},
                 {},
                 3},
        PathCase{"PageLateOnce",
                 {Fault(FaultKind::Late, Command::GetPage, 4, 1, 1250)},
                 DownloadOutcome::Done,
                 {"GetVer OK", "GetPara OK", "Page 5 OK", "GetPage 4 Error -1", "GetPage wait 2s Error0",
                  "Page 4 OK", "Page 3 OK", "Koniec", "27 z 27 rekordów"},
                 {},
                 3},
        PathCase{"NewestPageUnansweredOnceThenResent",
                 {Fault(FaultKind::NoAnswer, Command::GetPage, 5)},
                 DownloadOutcome::Done,
                 {"GetVer OK", "GetPara OK", "GetPage 5 Error -1", "GetPage wait 2s Error-1",
                  "GetPage Komunikacja reset", "Page 5 OK", "Page 4 OK", "Page 3 OK", "Koniec", "27 z 27 rekordów"},
                 {},
                 3},
        PathCase{"PageFailsTwiceBadChecksum",
                 {Fault(FaultKind::BadChecksum, Command::GetPage, 4, 2)},
                 DownloadOutcome::CommunicationError,
                 {"GetVer OK", "GetPara OK", "Page 5 OK", "GetPage 4 Error -10", "GetPage error-10",
                  "GetPage breake error-10"},
                 {kCommWarning},
                 1},
        PathCase{"PageFailsTwiceUnanswered",
                 {Fault(FaultKind::NoAnswer, Command::GetPage, 3, 2)},
                 DownloadOutcome::CommunicationError,
                 {"GetVer OK", "GetPara OK", "Page 5 OK", "Page 4 OK", "GetPage 3 Error -1", "GetPage wait 2s Error-1",
                  "GetPage Komunikacja reset", "GetPage breake error-1"},
                 {kCommWarning},
                 2},
        // The newest page fails its recovery before any page came: the rest goes in
        // rising order, that page in its place, and a second failure there ends it.
        PathCase{"NewestPageFailsTwiceThenComesInRisingOrder",
                 {Fault(FaultKind::NoAnswer, Command::GetPage, 5, 2)},
                 DownloadOutcome::Done,
                 {"GetVer OK", "GetPara OK", "GetPage 5 Error -1", "GetPage wait 2s Error-1",
                  "GetPage Komunikacja reset", "Strona 5 nie została odczytana: pozostałe strony w kolejności rosnącej",
                  "Page 3 OK", "Page 4 OK", "Page 5 OK", "Koniec", "27 z 27 rekordów"},
                 {},
                 3},
        PathCase{"NewestPageNeverServed",
                 {Fault(FaultKind::BadChecksum, Command::GetPage, 5, 0)},
                 DownloadOutcome::CommunicationError,
                 {"GetVer OK", "GetPara OK", "GetPage 5 Error -10", "GetPage error-10",
                  "Strona 5 nie została odczytana: pozostałe strony w kolejności rosnącej", "Page 3 OK", "Page 4 OK",
                  "GetPage 5 Error -10", "GetPage error-10", "GetPage breake error-10"},
                 {kCommWarning},
                 2}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// The simulator drops records whose marker or index the program must skip; the rest
// of the page is stored.
TEST(DownloadTest, RecordsWithAnotherMarkerOrAnOutOfRangeIndexAreSkipped) {
  // Two separate faults on two pages: a wrong marker byte on page 4 and an index out of range on
  // page 5. The record field counts from 0 within the page, so 2 on page 4 (records 10 to 18) is
  // record 12.
  FaultRule marker = Fault(FaultKind::BadMarker, Command::GetPage, 4, 1, 0, 0, 0);
  marker.record = 2;  // ring record 12
  // The value 5000 is the first index past the memory, whose last slot is 4999, so this tests the
  // edge of the range check.
  FaultRule index = Fault(FaultKind::BigIndex, Command::GetPage, 5, 1, 0, 0, 5000);
  index.record = 8;  // ring record 27
  SimDownload s(MakeSampleLog(27, 20), {marker, index});
  // Skipped records do not make the download fail. The outcome is still Done, and the loss shows
  // in the log's missing list and in Complete().
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  // Record 27 carries 5000 on the newest page, which the layout check counts against
  // the layout: the other pages come in rising order.
  EXPECT_EQ(s.host.log, (Lines{"GetVer OK", "GetPara OK",
                               "Układ stron urządzenia jest inny (strona 5 niesie rekordy 19, 20, 21, 22, 23, 24, 25, "
                               "26, 5000 zamiast 19–27): pozostałe strony w kolejności rosnącej",
                               "Page 5 OK", "Page 3 OK", "Page 4 OK", "Koniec", "Brakuje rekordów: 12, 27",
                               "25 z 27 rekordów"}));
  EXPECT_FALSE(s.result.Complete());
  // The two skipped slots must equal a default EventRecord, so nothing of the rejected records may
  // be left behind. Their neighbours on the same pages must still match the device.
  for (std::uint32_t slot = 1; slot <= 27; ++slot) {
    if (slot == 12 || slot == 27) EXPECT_EQ(s.image.memory[slot], EventRecord{}) << slot;
    else EXPECT_EQ(s.image.memory[slot], s.device.Image().memory[slot]) << slot;
  }
}

struct CancelCase {
  const char* name;
  std::vector<FaultRule> faults;
  // Looks at what the host has recorded so far and says whether the user cancels now. Most cases
  // key on the last log line, which marks the wait that is about to begin.
  std::function<bool(const RecordingHost&)> when;
  Lines log;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class DownloadCancelTest : public testing::TestWithParam<CancelCase> {};

// A cancel by the user is reported as a cancel in every phase, whichever wait sees it,
// never as a failed connection or a communication error.
TEST_P(DownloadCancelTest, EndsWithTheCancelWarning) {
  const CancelCase& c = GetParam();
  SimDownload s(MakeSampleLog(27, 20), c.faults);
  std::optional<std::chrono::steady_clock::time_point> cancelledAt;
  // Latches the cancel. The predicate may turn false again once another line is logged, as in the
  // case that still logs "GetVer Error -30" afterwards, but a user's cancel is not withdrawn. The
  // moment of the first true is kept for the timing check below.
  s.host.cancelWhen = [&](const RecordingHost& h) {
    if (!cancelledAt && c.when(h)) cancelledAt = std::chrono::steady_clock::now();
    return cancelledAt.has_value();
  };
  EXPECT_EQ(s.Run(), DownloadOutcome::Cancelled);
  // The cancel ends the download at once: no recovery wait runs out first.
  ASSERT_TRUE(cancelledAt.has_value());
  // Measured from the first time the cancel was reported until Run has returned. The bound must
  // stay below the recovery waits, or a download that sat one out before noticing the cancel would
  // pass.
  EXPECT_LT(std::chrono::steady_clock::now() - *cancelledAt, std::chrono::milliseconds(150));
  EXPECT_EQ(s.host.log, c.log);
  // Comparing the whole list also proves that no handshake or communication warning was added to
  // the cancel warning.
  EXPECT_EQ(s.host.warnings, std::vector<std::string>{kCancelWarning});
}

// True when the newest log line equals the given text exactly, trailing spaces included. The empty
// check comes first because back() on an empty vector is undefined.
bool LoggedLast(const RecordingHost& h, const char* line) { return !h.log.empty() && h.log.back() == line; }

// Returns a copy of the rule that starts at the given matching request, counted from 1. With 2,
// the first request is left to another rule, so a case can give the first attempt one fault and
// its repeat a different one.
FaultRule Nth(FaultRule rule, int occurrence) {
  rule.occurrence = occurrence;
  return rule;
}

// Each case stops at a different wait, chosen by the line logged just before it. Error -30 is the
// code of a request ended by the cancel. The expected lists also fix where it is logged: for a
// version request and for a page's first attempt, but not for the parameters or a page's repeated
// request. The cases on repeats need a fault for the second attempt too, since a prompt good reply
// would let the download move on before the cancel was seen.
INSTANTIATE_TEST_SUITE_P(
    Moments, DownloadCancelTest,
    testing::Values(
        CancelCase{"DuringTheFirstVersionRequest",
                   {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)},
                   [](const RecordingHost&) { return true; },
                   {"GetVer Error -30", "Buf 0"}},
        CancelCase{"DuringTheHandshakesLongWait",
                   {Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0)},
                   [](const RecordingHost& h) { return LoggedLast(h, "GetVer Buf=0 "); },
                   {"GetVer Error -1", "Buf 0", "GetVer Buf=0 "}},
        CancelCase{"DuringTheHandshakesShortWait",
                   {Fault(FaultKind::Split, Command::GetVer, -1, 1, 1500, 5)},
                   [](const RecordingHost& h) { return LoggedLast(h, "GetVer Buf>0 "); },
                   {"GetVer Error -1", "Buf 5", "GetVer Buf>0 "}},
        CancelCase{"DuringTheHandshakesRepeatedRequest",
                   {Fault(FaultKind::Split, Command::GetVer, -1, 1, 1500, 5),
                    Nth(Fault(FaultKind::NoAnswer, Command::GetVer, -1, 0), 2)},
                   [](const RecordingHost& h) { return LoggedLast(h, "GetVer Komunikacja reset "); },
                   {"GetVer Error -1", "Buf 5", "GetVer Buf>0 ", "GetVer Komunikacja reset ",
                    "GetVer komunikacja reset Error -30", "GetVer Error -30", "Buf 0"}},
        CancelCase{"DuringTheParameters",
                   {Fault(FaultKind::NoAnswer, Command::GetPara)},
                   [](const RecordingHost& h) { return LoggedLast(h, "GetVer OK"); },
                   {"GetVer OK"}},
        CancelCase{"DuringAPage",
                   {Fault(FaultKind::NoAnswer, Command::GetPage, 3)},
                   [](const RecordingHost& h) { return LoggedLast(h, "Page 4 OK"); },
                   {"GetVer OK", "GetPara OK", "Page 5 OK", "Page 4 OK", "GetPage 3 Error -30"}},
        CancelCase{"DuringAPagesWait",
                   {Fault(FaultKind::NoAnswer, Command::GetPage, 3, 2)},
                   [](const RecordingHost& h) { return LoggedLast(h, "GetPage 3 Error -1"); },
                   {"GetVer OK", "GetPara OK", "Page 5 OK", "Page 4 OK", "GetPage 3 Error -1"}},
        CancelCase{"DuringAPagesRepeatedRequest",
                   {Fault(FaultKind::NoAnswer, Command::GetPage, 3, 2)},
                   [](const RecordingHost& h) { return LoggedLast(h, "GetPage Komunikacja reset"); },
                   {"GetVer OK", "GetPara OK", "Page 5 OK", "Page 4 OK", "GetPage 3 Error -1",
                    "GetPage wait 2s Error-1", "GetPage Komunikacja reset"}},
        CancelCase{"DuringARepeatAfterABadReply",
                   {Fault(FaultKind::BadChecksum, Command::GetPage, 4), Nth(Fault(FaultKind::NoAnswer, Command::GetPage, 4), 2)},
                   [](const RecordingHost& h) { return LoggedLast(h, "GetPage error-10"); },
                   {"GetVer OK", "GetPara OK", "Page 5 OK", "GetPage 4 Error -10", "GetPage error-10"}}),
    [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST(DownloadTest, CancelDuringAPageKeepsThePagesStoredBefore) {
  SimDownload s(MakeSampleLog(27, 20), {Fault(FaultKind::NoAnswer, Command::GetPage, 3)});
  // Not latched, unlike in DownloadCancelTest. Once "GetPage 3 Error -30" is logged this is false
  // again, so the download has to act on the cancel when it first sees it.
  s.host.cancelWhen = [](const RecordingHost& h) { return LoggedLast(h, "Page 4 OK"); };
  ASSERT_EQ(s.Run(), DownloadOutcome::Cancelled);
  EXPECT_TRUE(s.result.reachedPages);
  EXPECT_EQ(s.result.endedIn, DownloadPhase::Pages);
  // Pages come in the order 5, 4, 3, so records 19 to 27 and 10 to 18 are stored when the cancel
  // falls on page 3. Its records 1 to 9 stay cleared, and the tally below counts the other 18.
  for (std::uint32_t slot = 1; slot <= 9; ++slot) EXPECT_EQ(s.image.memory[slot], EventRecord{});
  for (std::uint32_t slot = 10; slot <= 27; ++slot) EXPECT_EQ(s.image.memory[slot], s.device.Image().memory[slot]);
  EXPECT_EQ(s.result.tally.present, 18u);
}

// What a download ends with must be true of the image: either every record of the
// device's ring is there, identical to the device's, or the result says exactly which
// are missing. Hostile devices must never make records of one page land as another's
// or go missing unnoticed.
struct HostileCase {
  const char* name;
  std::vector<FaultRule> faults;
  // Line speed in bit/s handed to the simulator. The cases named for a paced line use 115200, the
  // others 0.
  std::uint32_t pace;
  DownloadOutcome outcome;
  // Looked at for Done alone, so cases that end in an error leave it empty without claiming that
  // nothing is missing.
  std::string missing;        // FormatRanges of the missing records at Done
  Lines mustLog;              // lines that must be among the log's, in this order
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileDeviceTest : public testing::TestWithParam<HostileCase> {};

// Makes the device answer with the page at this distance from the one asked: offset 1 turns a
// request for page 5 into page 6. Page -1 applies the rule to whichever page is asked, and times 0
// to every request.
FaultRule WrongPage(int page, int times, int offset) {
  FaultRule r = Fault(FaultKind::WrongPage, Command::GetPage, page, times);
  r.echoOffset = offset;
  return r;
}

// A template for FormatText: %1 is the page asked and %2 the number that came back. The cases fill
// it with 5 and 6 for a shifted device, and with 5 and 0 for one that does not echo.
constexpr const char* kNoEchoLine =
    "Urządzenie nie odsyła numeru strony (strona %1, w odpowiedzi %2): numery stron nie są sprawdzane w tym "
    "odczycie";

// A ring of 30 records with record 20 the newest: pages 3, 4, 5 and the partial page 6
// (records 28..30), asked 5, 4, 3, 6.
TEST_P(HostileDeviceTest, EveryRecordIsThereOrNamedMissing) {
  const HostileCase& c = GetParam();
  // Kept apart from the simulator, so the stored image is judged against the log the test made and
  // not against anything the device reports about itself.
  const LogImage source = MakeSampleLog(30, 20);
  SimDownload s(source, c.faults, c.pace);
  ASSERT_TRUE(s.created);
  EXPECT_EQ(s.Run(), c.outcome);
  const Lines& log = s.host.log;
  // Searches for the expected lines as an ordered subsequence; other lines may stand between them.
  // After a match the search goes on behind it, so a line listed twice must occur twice. After a
  // miss the position stays, so the remaining lines are still checked and reported.
  auto from = log.begin();
  for (const std::string& line : c.mustLog) {
    const auto it = std::find(from, log.end(), line);
    EXPECT_NE(it, log.end()) << "missing or out of order: " << line << "\n" << testing::PrintToString(log);
    if (it != log.end()) from = it + 1;
  }
  if (c.outcome != DownloadOutcome::Done) return;
  const RecordTally& tally = s.result.tally;
  // The tally must name exactly the expected ranges, for example "28–30" when the partial page was
  // not served. Complete() has to agree with it: true exactly when the list is empty.
  EXPECT_EQ(FormatRanges(tally.missing), c.missing);
  EXPECT_EQ(tally.expected, 30u);
  EXPECT_EQ(s.result.Complete(), c.missing.empty());
  for (std::uint32_t r = 1; r <= 30; ++r) {
    // The ranges include both ends, so a single missing record such as 12 is a range whose first
    // and second are equal.
    const bool listedMissing = std::any_of(tally.missing.begin(), tally.missing.end(),
                                           [r](const auto& range) { return r >= range.first && r <= range.second; });
    // This ties the tally to the image in both directions. A record listed as missing must not
    // carry a valid marker, and a record not listed must equal the source, so neither a silent
    // loss nor a record stored in another's place passes.
    if (listedMissing) EXPECT_NE(s.image.memory[r].marker, kRecordMarker) << r;
    else EXPECT_EQ(s.image.memory[r], source.memory[r]) << "record " << r;
  }
  EXPECT_EQ(log.back(), std::to_string(tally.present) + " z 30 rekordów");
  // The user is warned exactly when something is missing. Repeats that succeeded must leave no
  // warning, while a Done with gaps gives one warning with the count and the ranges.
  if (c.missing.empty()) {
    EXPECT_TRUE(s.host.warnings.empty()) << testing::PrintToString(s.host.warnings);
  } else {
    EXPECT_EQ(s.host.warnings, std::vector<std::string>{"UWAGA: Odebrano " + std::to_string(tally.present) +
                                                        " z 30 rekordów. Brakuje rekordów: " + c.missing});
  }
}

// A wrong echo is judged by what came before. Page 4 wrong twice after page 5 echoed correctly
// ends the download with -40. If the first page asked is wrong twice, echo checking is dropped and
// the records' own indexes decide. With every reply shifted by one, requests 5, 3, 4 and 6 return
// pages 6, 4, 5 and 7. Page 7 lies past the ring and marks nothing, and page 3 never comes, so 1–9
// are missing. An unread partial last page still ends in Done, but an unread full page is a
// communication error.
INSTANTIATE_TEST_SUITE_P(
    Devices, HostileDeviceTest,
    testing::Values(
        HostileCase{"Sound", {}, 0, DownloadOutcome::Done, "", {"Page 6 OK", "Koniec", "30 z 30 rekordów"}},
        HostileCase{"AnswersEveryRequestTwice",
                    {Fault(FaultKind::Twice, Command::Any, -1, 0)},
                    0,
                    DownloadOutcome::Done,
                    "",
                    {"Page 5 OK", "Page 4 OK", "Page 3 OK", "Page 6 OK"}},
        HostileCase{"AnswersEveryPageTwiceOnAPacedLine",
                    {Fault(FaultKind::Twice, Command::GetPage, -1, 0)},
                    115200,
                    DownloadOutcome::Done,
                    "",
                    {"Page 5 OK", "Page 4 OK", "Page 3 OK", "Page 6 OK"}},
        HostileCase{"APagesFirstReplyArrivesAfterTheRepeat",
                    {Fault(FaultKind::Stale, Command::GetPage, 4)},
                    0,
                    DownloadOutcome::Done,
                    "",
                    {"Page 5 OK", "GetPage 4 Error -1", "GetPage Komunikacja reset", "Page 4 OK", "Page 3 OK",
                     "Page 6 OK"}},
        HostileCase{"APagesLateReplyOnAPacedLineWithoutEcho",
                    {Fault(FaultKind::BadEcho, Command::GetPage, -1, 0), Fault(FaultKind::Stale, Command::GetPage, 4)},
                    115200,
                    DownloadOutcome::Done,
                    "",
                    {"Page 5 OK", "Page 4 OK", "Page 3 OK", "Page 6 OK"}},
        HostileCase{"OnePageAnsweredWithTheNextOne",
                    {WrongPage(4, 1, 1)},
                    0,
                    DownloadOutcome::Done,
                    "",
                    {"Page 5 OK", "GetPage 4 Error -40", "GetPage error-40", "Page 4 OK", "Page 3 OK", "Page 6 OK"}},
        HostileCase{"APageAlwaysAnsweredWithAnotherOne",
                    {WrongPage(4, 0, -1)},
                    0,
                    DownloadOutcome::CommunicationError,
                    "",
                    {"Page 5 OK", "GetPage 4 Error -40", "GetPage error-40", "GetPage breake error-40"}},
        HostileCase{"EveryPageAnsweredWithTheNextOne",
                    {WrongPage(-1, 0, 1)},
                    0,
                    DownloadOutcome::Done,
                    "1\u20139",
                    // Page 5 is asked twice and comes back as page 6 both times; its
                    // records then fail the layout check and the rest goes in rising order.
                    {FormatText(kNoEchoLine, {"5", "6"}),
                     "Układ stron urządzenia jest inny (strona 5 niesie rekordy 28, 29, 30 zamiast 19\u201327): "
                     "pozostałe strony w kolejności rosnącej",
                     "Page 5 OK", "Page 3 OK", "Page 4 OK", "Page 6 OK", "Koniec", "Brakuje rekordów: 1\u20139"}},
        HostileCase{"DeviceThatDoesNotEchoPageNumbers",
                    {Fault(FaultKind::BadEcho, Command::GetPage, -1, 0)},
                    0,
                    DownloadOutcome::Done,
                    "",
                    {FormatText(kNoEchoLine, {"5", "0"}), "Page 5 OK", "Page 4 OK", "Page 3 OK", "Page 6 OK"}},
        HostileCase{"PartialLastPageNotServed",
                    {Fault(FaultKind::NoAnswer, Command::GetPage, 6, 0)},
                    0,
                    DownloadOutcome::Done,
                    "28\u201330",
                    {"GetPage 6 Error -1", "GetPage Komunikacja reset",
                     "Ostatnia, niepełna strona 6 nie została odczytana (błąd -1)", "Koniec",
                     "Brakuje rekordów: 28\u201330"}},
        HostileCase{"AFullPageNotServed",
                    {Fault(FaultKind::NoAnswer, Command::GetPage, 5, 0)},
                    0,
                    DownloadOutcome::CommunicationError,
                    "",
                    {"GetPage 5 Error -1", "GetPage breake error-1"}},
        HostileCase{"RecordsWithAnotherMarker",
                    {[] {
                      // An immediately called lambda, because the record position is set after
                      // Fault has returned and the table needs a single expression. Times is 0, so
                      // asking for page 4 again would not bring the record back.
                      FaultRule r = Fault(FaultKind::BadMarker, Command::GetPage, 4, 0);
                      r.record = 2;  // ring record 12
                      return r;
                    }()},
                    0,
                    DownloadOutcome::Done,
                    "12",
                    {"Page 4 OK", "Brakuje rekordów: 12", "29 z 30 rekordów"}}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// The expected numbers are written out rather than computed. Pages is the count divided by 9 and
// rounded up: 17 records need 2, 5000 need 556. The newest of those 5000, record 1234, is on page
// 3 + 1233 / 9 = 140.
struct CountCase {
  std::uint32_t recordCount;
  std::uint32_t newest;
  std::uint32_t firstPage;
  std::uint32_t pages;
  std::uint32_t firstAsked;  // the page of the newest record
  // Usually where the walk back from the newest record ends: with 5000 records it starts at 140
  // and finishes at 141. With 9000 records it is 1002, the device's last page, and not the page
  // after the newest record's.
  std::uint32_t lastAsked;   // its reply stays in the header
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.recordCount << " records from page " << c.firstPage; }

class DownloadCountTest : public testing::TestWithParam<CountCase> {};

// The saved image against the source: the header fields the replies set, every record
// of the ring byte for byte (the partial last page included), every other slot cleared.
TEST_P(DownloadCountTest, FetchesEveryPageAndMatchesTheSource) {
  const CountCase& c = GetParam();
  const LogImage source = MakeSampleLog(c.recordCount, c.newest, 7, c.firstPage);
  SimDownload s(source);
  s.image = MakeSampleLog(5000, 4999, 3);  // an older log: all of it must go
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  // Slot 0 holds no ring record, so at most 4999 records can be kept however many the device
  // reports.
  const std::uint32_t kept = std::min(c.recordCount, kRecordSlots - 1);
  EXPECT_TRUE(s.result.Complete());
  EXPECT_EQ(s.result.tally.present, kept);

  // Every page exactly once, the newest record's first.
  Lines expectedPages;
  for (std::uint32_t p = c.firstPage; p < c.firstPage + c.pages; ++p) expectedPages.push_back(std::to_string(p));
  // Taken in the order asked: first and last are checked before the sort below destroys that
  // order. Comparing the sorted list with the full range then shows that no page was skipped or
  // asked twice.
  Lines requested = s.PagesRequested();
  if (c.pages > 0) {
    ASSERT_FALSE(requested.empty());
    EXPECT_EQ(requested.front(), std::to_string(c.firstAsked));
    EXPECT_EQ(requested.back(), std::to_string(c.lastAsked));
  }
  // Sorts by number, since sorting as text would put "10" before "9" and never match the expected
  // order.
  std::sort(requested.begin(), requested.end(),
            [](const std::string& a, const std::string& b) { return std::stoul(a) < std::stoul(b); });
  EXPECT_EQ(requested, expectedPages);
  ASSERT_FALSE(s.host.progress.empty());
  EXPECT_EQ(s.host.progress.back().pagesTotal, c.pages);
  EXPECT_EQ(s.host.steps, static_cast<int>(c.pages));
  ASSERT_FALSE(s.host.log.empty());
  EXPECT_EQ(s.host.log.back(), std::to_string(kept) + " z " + std::to_string(kept) + " rekordów");
  // Two different limits. From 5000 records on, some cannot be kept and a closing line says how
  // many. From 5001 on, the download is also announced at the start. The case with exactly 5000
  // therefore has the closing line, for 1 record, but no notice.
  const bool beyond = c.recordCount > kRecordSlots - 1;
  const bool announced = c.recordCount > kRecordSlots;
  // The four fixed lines are GetVer OK, GetPara OK, Koniec and the final count. For 9000 records
  // that makes 4 + 1000 + 1 + 1 = 1006 lines.
  EXPECT_EQ(s.host.log.size(), 4 + c.pages + (beyond ? 1 : 0) + (announced ? 1 : 0));
  if (beyond) {
    EXPECT_EQ(s.host.log[s.host.log.size() - 2], "Rekordy urządzenia powyżej 4999, których nie można zachować: " +
                                                     std::to_string(c.recordCount - 4999));
  }
  // More records than the memory holds: the user hears at the start what that costs.
  EXPECT_EQ(s.host.notices.size(), announced ? 1u : 0u);

  // Starts with all slots cleared, so whatever the older log left in the image shows up as a
  // difference.
  LogImage expected{};
  // Copying the actual header makes the fields not overwritten below compare equal to themselves.
  // The header check thus covers the version, first page, record count and newest index; a new
  // header field would go unchecked until it is set here too.
  expected.header = s.image.header;  // pageEcho and pageBuffer checked below
  expected.header.deviceVersion = source.header.deviceVersion;
  expected.header.firstPage = c.firstPage;
  expected.header.recordCount = c.recordCount;
  expected.header.newestIndex = c.newest;
  for (std::uint32_t slot = 1; slot <= kept; ++slot) expected.memory[slot] = source.memory[slot];
  EXPECT_EQ(s.image.header, expected.header);
  // Covers the whole memory, with slot 0 and the slots above the last kept record. ASSERT stops at
  // the first difference, where EXPECT could print thousands.
  for (std::uint32_t slot = 0; slot < kRecordSlots; ++slot) {
    ASSERT_EQ(s.image.memory[slot], expected.memory[slot]) << "slot " << slot;
  }
  if (c.pages > 0) {
    EXPECT_EQ(s.image.header.pageEcho, c.lastAsked);
    // Bytes 1 and 2 of the buffer hold the index of the page's first record, low byte first. For
    // last page 141 that is 9 * (141 - 3) + 1 = 1243. With 9000 records it is 8992, so the header
    // keeps the last reply even when none of its records fit the memory.
    EXPECT_EQ(s.image.header.pageBuffer[1] + 256u * s.image.header.pageBuffer[2], 9 * (c.lastAsked - c.firstPage) + 1);
  }
}

// The counts sit on the edges: no records, less than one page, one short of two full pages,
// exactly two, a partial last page, exactly 5000, and well beyond the memory. One case starts at
// page 0, where counting down must stop without wrapping.
INSTANTIATE_TEST_SUITE_P(Counts, DownloadCountTest,
                         testing::Values(CountCase{0, 0, 3, 0, 0, 0}, CountCase{8, 5, 3, 1, 3, 3},
                                         CountCase{17, 17, 3, 2, 4, 3}, CountCase{18, 2, 3, 2, 3, 4},
                                         CountCase{300, 300, 3, 34, 36, 3}, CountCase{5000, 1234, 3, 556, 140, 141},
                                         CountCase{27, 27, 0, 3, 2, 0}, CountCase{9000, 100, 3, 1000, 14, 1002}),
                         [](const testing::TestParamInfo<CountCase>& info) {
                           // The name is built from the count and the first page alone, so a new
                           // case that differs just in its newest record would clash with an
                           // existing name.
                           return "Records" + std::to_string(info.param.recordCount) + "First" +
                                  std::to_string(info.param.firstPage);
                         });

TEST(DownloadTest, ALongDownloadIsAnnouncedWithItsDuration) {
  SimDownload s(MakeSampleLog(65535, 100));
  // The notice is compared in English here, whereas the other tests expect the Polish texts.
  s.host.dictionary.LoadBuiltInEnglish();
  // Only the start matters here: cancel as soon as the pages begin.
  s.host.cancelWhen = [](const RecordingHost& h) { return !h.notices.empty(); };
  EXPECT_EQ(s.Run(), DownloadOutcome::Cancelled);
  // The 272 bytes per page are the 10-byte request and the 262-byte reply, at 10 bits per byte on
  // the line.
  ASSERT_EQ(s.host.notices.size(), 1u);
  // 7282 pages of 272 bytes at 9600 bit/s: 2063 s, about 34 minutes.
  EXPECT_EQ(s.host.notices[0],
            "The device reports 65535 records. Reading all its pages (7282) will take about 34 min at 9600 bit/s; "
            "records beyond 4999 will not be kept.");
}

TEST(DownloadTest, PhasesAndTheVersionAsTheDeviceNamesItself) {
  LogImage device = MakeSampleLog(18, 3);
  const std::string version = "Z\xB3\xF3 v2";  // ł ó in Windows-1250
  // The new text is shorter than the field may be, so the old name is zeroed first; otherwise its
  // tail could follow the six new bytes.
  device.header.deviceVersion.fill(0);
  std::copy(version.begin(), version.end(), device.header.deviceVersion.begin());
  SimDownload s(device);
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  EXPECT_EQ(s.host.phases,
            (std::vector<DownloadPhase>{DownloadPhase::Connecting, DownloadPhase::Parameters, DownloadPhase::Pages}));
  // Each of the two Windows-1250 letters becomes two bytes in UTF-8, so passing the device's bytes
  // through unchanged would fail here.
  EXPECT_EQ(s.host.deviceCaption, "Z\xC5\x82\xC3\xB3 v2");  // the device's text as UTF-8
}

// A version reply with a bad checksum names no device; the good one after it does.
TEST(DownloadTest, OnlyASoundVersionReplyNamesTheDevice) {
  SimDownload s(MakeSampleLog(9, 3), {Fault(FaultKind::BadChecksum, Command::GetVer)});
  ASSERT_EQ(s.Run(), DownloadOutcome::Done);
  EXPECT_EQ(s.host.deviceCaption, "ZEV2 v3.14 SIM");
  // With times 0 the checksum is wrong on every attempt, so the handshake fails and the caption
  // has to stay empty although replies did arrive.
  SimDownload bad(MakeSampleLog(9, 3), {Fault(FaultKind::BadChecksum, Command::GetVer, -1, 0)});
  ASSERT_EQ(bad.Run(), DownloadOutcome::HandshakeFailed);
  EXPECT_EQ(bad.host.deviceCaption, "");
}

TEST(DownloadTest, RefusesAClosedPort) {
  // Never opened, so the refusal has to come from the download's own check at the start.
  SerialPort closed;
  LogImage image = MakeSampleLog(9, 1);
  const LogImage before = image;
  RecordingHost host;
  EXPECT_EQ(RunDownload(closed, image, host).outcome, DownloadOutcome::NotOpen);
  // A normal download clears the old log, as DownloadCountTest requires. The port must therefore
  // be checked before anything is cleared, or a closed port would cost the user the log already
  // loaded.
  EXPECT_EQ(image, before);
  EXPECT_TRUE(host.log.empty());
}

TEST(DownloadTest, StaleBytesBeforeTheStartAreThrownAway) {
  SimDownload s(MakeSampleLog(18, 3));
  // A half reply from an earlier conversation waits in the queue.
  for (std::uint8_t b : RequestFrame(kCmdGetVer, 0)) static_cast<void>(s.port.WriteByte(b));
  // Gives the simulator time to answer the request just written, so that its bytes are waiting
  // before Run begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Without queued bytes the test would pass while proving nothing, so it stops here if none
  // arrived.
  ASSERT_GT(s.port.BytesAvailable(), 0u);
  EXPECT_EQ(s.Run(), DownloadOutcome::Done);
  // The log must look like a download without faults. Leftover bytes taken for the start of the
  // version reply would show up as GetVer error lines.
  EXPECT_EQ(s.host.log, (Lines{"GetVer OK", "GetPara OK", "Page 3 OK", "Page 4 OK", "Koniec", "18 z 18 rekordów"}));
}

// Waiting for a paced device costs almost no processor time.
TEST(DownloadTest, WaitingForAPacedDeviceDoesNotSpin) {
  SimDownload s(MakeSampleLog(45, 45), {}, 9600);  // 5 pages, about 1.5 s of line time
  // RUSAGE_THREAD counts the calling thread alone, the one that runs the download, so work done on
  // other threads does not blur the figure.
  rusage before{};
  rusage after{};
  ASSERT_EQ(::getrusage(RUSAGE_THREAD, &before), 0);
  const auto start = std::chrono::steady_clock::now();
  // Uses default LinkTimings instead of the timings Run takes when called without an argument, as
  // the other tests do.
  ASSERT_EQ(s.Run(LinkTimings{}), DownloadOutcome::Done);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(::getrusage(RUSAGE_THREAD, &after), 0);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  // Adds user and system time, since a loop that keeps polling the port spends much of its time
  // inside system calls.
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                     seconds(before.ru_stime);
  // Shows that the line really was paced. If the replies came at once there would be hardly any
  // waiting, and the ratio below would say nothing about it.
  EXPECT_GT(wall, 1.3);  // the line's own time: 1420 bytes at 960 bytes/s
  // The limit scales with the elapsed time: over 1.5 s the thread may use 0.15 s of processor
  // time, while a busy loop would come close to the full 1.5 s.
  EXPECT_LT(cpu, 0.10 * wall) << "cpu " << cpu << " s over " << wall << " s";
}

}  // namespace
}  // namespace zev
