// A download of only the new records (DownloadOptions::onlyNew) against the simulator on
// a pseudo-terminal: the device's ring advanced between two downloads, the image built on
// the earlier one compared with a full download of the same device, and the pages the
// device was asked for counted on the simulator against the rule worked out here apart
// from the download's own code.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/dictionary.h"
#include "link/download.h"
#include "link/protocol.h"
#include "log/record_tally.h"
#include "log/sample_log.h"
#include "session/download_facts.h"
#include "sim/device_sim.h"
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
using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint32_t kFirstPage = 3;

DownloadOptions OnlyNew() {
  DownloadOptions options;
  options.onlyNew = true;
  return options;
}

// Record number `back` places older than `newest` in a ring of `count` records.
std::uint32_t Back(std::uint32_t newest, std::uint32_t back, std::uint32_t count) {
  const std::int64_t r = (std::int64_t{newest} - 1 - back) % count;
  return static_cast<std::uint32_t>((r + count) % count + 1);
}

std::uint32_t PageIndexOf(std::uint32_t record) { return (record - 1) / 9; }

std::uint32_t Pages(std::uint32_t count) { return (count + 8) / 9; }

// A complete download of `device`, as the history would have kept it.
LogImage Downloaded(const LogImage& device) {
  SimDownload s(device);
  EXPECT_EQ(s.Run(), DownloadOutcome::Done);
  EXPECT_TRUE(s.result.Complete());
  return s.image;
}

// The page indexes the simulator was asked for, in order.
std::vector<std::uint32_t> PageIndexesAsked(const SimDownload& s) {
  std::vector<std::uint32_t> out;
  for (const auto& q : s.device.Requests()) {
    if (q.command == Command::GetPage) out.push_back((q.parameter - kFirstPage) & 0xFFFF);
  }
  return out;
}

bool Logged(const Lines& log, const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); }

// What a full download of the device gives: the same records in every slot and the same
// parameters; pageEcho/pageBuffer hold the last page asked, as the device sent it.
void ExpectSameAsFull(const SimDownload& s, const LogImage& full) {
  const LogHeader& got = s.image.header;
  EXPECT_EQ(got.deviceVersion, full.header.deviceVersion);
  EXPECT_EQ(got.firstPage, full.header.firstPage);
  EXPECT_EQ(got.recordCount, full.header.recordCount);
  EXPECT_EQ(got.newestIndex, full.header.newestIndex);
  EXPECT_EQ(got.reservedWord, full.header.reservedWord);
  EXPECT_EQ(got.reservedTail, full.header.reservedTail);
  std::uint32_t differing = 0;
  for (std::uint32_t slot = 0; slot < kRecordSlots; ++slot) {
    if (s.image.memory[slot] == full.memory[slot]) continue;
    if (++differing <= 3) ADD_FAILURE() << "slot " << slot << " differs from the full download's";
  }
  EXPECT_EQ(differing, 0u);
  const std::vector<std::uint32_t> asked = PageIndexesAsked(s);
  ASSERT_FALSE(asked.empty());
  const std::uint32_t lastPage = (kFirstPage + asked.back()) & 0xFFFF;
  EXPECT_EQ(got.pageEcho, lastPage);
  EXPECT_EQ(got.pageBuffer, sim::PageData(s.device.Image(), lastPage));
}

// The pages a download of only the new records should ask, by the rule: the pages of the
// nine records up to the earlier newest n1 (newest first), then one page of old records
// (the first from page V mod K on, V the visits filed and K the pages of records 1..4999,
// that no other rule takes), then every page holding one of the d new records
// n1+1 .. n2 (records the memory can keep, 1..4999), then every page holding a record
// 1..min(C, 4999) the earlier image lacks; each page once. Every record the earlier image
// holds on a page not asked, outside the new records' places, is carried.
struct Expected {
  std::vector<std::uint32_t> verification;
  std::optional<std::uint32_t> oldPage;
  std::set<std::uint32_t> newPages;   // not among the verification pages
  std::set<std::uint32_t> holePages;  // among neither
  std::uint32_t d = 0;
  std::vector<std::uint32_t> carried;
};

Expected ExpectedPages(const LogImage& prior, const LogHeader& now, std::uint32_t visits = 0) {
  Expected e;
  const std::uint32_t count = now.recordCount;
  const std::uint32_t n1 = prior.header.newestIndex;
  const std::uint32_t n2 = now.newestIndex;
  e.d = (n2 + count - n1) % count;
  std::set<std::uint32_t> seen;
  for (std::uint32_t k = 0; k < 9; ++k) {
    const std::uint32_t j = PageIndexOf(Back(n1, k, count));
    if (seen.insert(j).second) e.verification.push_back(j);
  }
  const std::uint32_t keepLast = std::min(count, 4999u);
  std::set<std::uint32_t> fresh;
  for (std::uint32_t k = 0; k < e.d; ++k) {
    const std::uint32_t r = Back(n2, k, count);
    fresh.insert(r);
    if (r <= keepLast && !seen.count(PageIndexOf(r))) e.newPages.insert(PageIndexOf(r));
  }
  auto held = [&](std::uint32_t r) {
    return prior.memory[r].marker == kRecordMarker && prior.memory[r].recordIndex == r;
  };
  for (std::uint32_t r = 1; r <= keepLast; ++r) {
    const std::uint32_t j = PageIndexOf(r);
    if (!held(r) && !seen.count(j) && !e.newPages.count(j)) e.holePages.insert(j);
  }
  const std::uint32_t keepable = Pages(keepLast);
  for (std::uint32_t step = 0; step < keepable; ++step) {
    const std::uint32_t j = (visits + step) % keepable;
    if (seen.count(j) || e.newPages.count(j) || e.holePages.count(j)) continue;
    e.oldPage = j;
    break;
  }
  for (std::uint32_t r = 1; r <= keepLast; ++r) {
    const std::uint32_t j = PageIndexOf(r);
    if (!held(r) || fresh.count(r) || seen.count(j) || e.newPages.count(j) || e.holePages.count(j) || e.oldPage == j) {
      continue;
    }
    e.carried.push_back(r);
  }
  return e;
}

// Verification pages read until one shows a record of the nine that differs.
std::uint32_t VerificationPagesUntilChange(const LogImage& prior, const LogImage& device) {
  const std::uint32_t count = device.header.recordCount;
  const std::uint32_t n1 = prior.header.newestIndex;
  std::vector<std::uint32_t> order;
  for (std::uint32_t k = 0; k < 9; ++k) {
    const std::uint32_t j = PageIndexOf(Back(n1, k, count));
    if (std::find(order.begin(), order.end(), j) == order.end()) order.push_back(j);
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::uint32_t k = 0; k < 9; ++k) {
      const std::uint32_t r = Back(n1, k, count);
      if (PageIndexOf(r) == order[i] && !(device.memory[r] == prior.memory[r])) return static_cast<std::uint32_t>(i + 1);
    }
  }
  return 0;
}

struct AdvanceCase {
  const char* name;
  std::uint32_t count;
  std::uint32_t newest;   // the device's newest at the earlier download
  std::uint32_t advance;  // records written since
  // The earlier download: cancelled once this many pages were stored (0: complete), and
  // records it lacks besides.
  int cancelledAfterPages = 0;
  Ranges lacking = {};
  std::optional<IncrementalFallback> fallback = std::nullopt;
  // Slots of the earlier image that carry another record number (a damaged file).
  std::vector<std::uint32_t> misnumbered = {};
};

void PrintTo(const AdvanceCase& c, std::ostream* os) { *os << c.name; }

class NewRecordsTest : public testing::TestWithParam<AdvanceCase> {};

TEST_P(NewRecordsTest, EqualsAFullDownloadAndAsksThePagesOfTheRule) {
  const AdvanceCase& c = GetParam();
  const LogImage before = MakeSampleLog(c.count, c.newest, 5, kFirstPage);
  LogImage prior;
  if (c.cancelledAfterPages > 0) {
    SimDownload earlier(before);
    earlier.host.cancelWhen = [&](const test::RecordingHost& h) { return h.steps >= c.cancelledAfterPages; };
    ASSERT_EQ(earlier.Run(), DownloadOutcome::Cancelled);
    prior = earlier.image;
  } else {
    prior = Downloaded(before);
  }
  for (const auto& [first, last] : c.lacking) {
    for (std::uint32_t r = first; r <= last; ++r) prior.memory[r] = EventRecord{};
  }
  for (std::uint32_t r : c.misnumbered) prior.memory[r].recordIndex = r + 1;
  LogImage device = before;
  sim::AdvanceRing(device, c.advance, 9);
  const LogImage full = Downloaded(device);

  SimDownload s(device);
  s.host.prior = std::make_shared<const LogImage>(prior);
  ASSERT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Done);
  EXPECT_TRUE(s.result.Complete()) << FormatRanges(s.result.tally.missing);
  ExpectSameAsFull(s, full);
  ASSERT_EQ(s.host.priorAskedFor.size(), 1u);
  EXPECT_EQ(s.host.priorAskedFor[0].newestIndex, device.header.newestIndex);

  const IncrementalReport& report = s.result.incremental;
  EXPECT_TRUE(report.asked);
  EXPECT_EQ(report.fallback, c.fallback);
  const std::vector<std::uint32_t> asked = PageIndexesAsked(s);
  const Expected e = ExpectedPages(prior, device.header);
  if (!c.fallback) {
    EXPECT_TRUE(report.used);
    EXPECT_EQ(report.newRecords, e.d);
    EXPECT_EQ(report.verificationPages, e.verification.size());
    EXPECT_EQ(report.oldPages, e.oldPage ? 1u : 0u);
    EXPECT_EQ(report.newPages, e.newPages.size());
    EXPECT_EQ(report.holePages, e.holePages.size());
    // The pages compared first (the nine's, then the old page), then the rest, each once.
    std::vector<std::uint32_t> compared = e.verification;
    if (e.oldPage) compared.push_back(*e.oldPage);
    ASSERT_GE(asked.size(), compared.size());
    EXPECT_EQ(std::vector<std::uint32_t>(asked.begin(), asked.begin() + compared.size()), compared);
    std::set<std::uint32_t> all(compared.begin(), compared.end());
    all.insert(e.newPages.begin(), e.newPages.end());
    all.insert(e.holePages.begin(), e.holePages.end());
    EXPECT_EQ(std::set<std::uint32_t>(asked.begin(), asked.end()), all);
    EXPECT_EQ(asked.size(), all.size());
    EXPECT_EQ(s.result.order, PageOrder::NewestFirst);
    EXPECT_TRUE(Logged(s.host.log, "Odczyt tylko nowych rekordów: nowe rekordy: " + std::to_string(e.d) +
                                       ", strony do odczytu: " + std::to_string(all.size())));
    ASSERT_FALSE(s.host.progress.empty());
    EXPECT_EQ(s.host.progress.front().pagesTotal, all.size());
    EXPECT_EQ(s.host.progress.back().pagesDone, all.size());
    // What was carried, and the log's account of it.
    EXPECT_EQ(report.recordsCarried, e.carried.size());
    EXPECT_EQ(report.recordsRead + report.recordsCarried, s.result.tally.present);
    Ranges carried;
    for (std::uint32_t r : e.carried) {
      if (!carried.empty() && carried.back().second + 1 == r) {
        carried.back().second = r;
      } else {
        carried.emplace_back(r, r);
      }
    }
    EXPECT_EQ(report.carriedRanges, carried);
    EXPECT_EQ(report.carriedFromUuid, s.host.priorUuid);
    EXPECT_TRUE(Logged(s.host.log, std::to_string(report.recordsRead) + " odczytanych, " +
                                       std::to_string(e.carried.size()) + " przeniesionych z odczytu z " +
                                       s.host.priorDate))
        << testing::PrintToString(s.host.log);
  } else {
    EXPECT_FALSE(report.used);
    const std::uint32_t compared =
        *c.fallback == IncrementalFallback::VerificationChanged ? VerificationPagesUntilChange(prior, device) : 0;
    EXPECT_EQ(report.verificationPages, compared);
    EXPECT_EQ(asked.size(), compared + Pages(c.count));
    EXPECT_TRUE(Logged(s.host.log, s.host.dictionary.Show(IncrementalFallbackText(*c.fallback))));
    EXPECT_EQ(s.host.progress.back().pagesTotal, compared + Pages(c.count));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Advances, NewRecordsTest,
    testing::Values(
        // 4999 records, the earlier newest 1234: the nine are 1226..1234 on pages 136 and 137.
        AdvanceCase{"NothingNew", 4999, 1234, 0}, AdvanceCase{"OneNew", 4999, 1234, 1},
        AdvanceCase{"FortyNew", 4999, 1234, 40},
        // The nine 1224..1232 on pages 135 and 136, and the first new record on 136 too.
        AdvanceCase{"NewRecordOnAComparedPage", 4999, 1232, 40},
        // Record C, alone on the partial last page, is new, and the ring goes on at 1.
        AdvanceCase{"RecordCIsNew", 298, 297, 5},
        // The nine fill page 136 alone.
        AdvanceCase{"NewestEndsAPage", 4999, 1233, 40},
        // The new records run past the ring's end to record 1 and on.
        AdvanceCase{"NewRecordsWrap", 4999, 4995, 10},
        // The nine run back over record 1 into the partial last page and the one before.
        AdvanceCase{"NineWrapOverThreePages", 4999, 3, 20},
        // C - 9 new records leave the nine just untouched: every page is asked, once.
        AdvanceCase{"AsManyAsLeaveNine", 4999, 1234, 4990},
        AdvanceCase{"OneMoreThanLeavesNine", 4999, 1234, 4991, 0, {}, IncrementalFallback::TooManyNewRecords},
        AdvanceCase{"AllButOne", 4999, 1234, 4998, 0, {}, IncrementalFallback::TooManyNewRecords},
        // The ring went round exactly once: the same newest, all nine rewritten.
        AdvanceCase{"ExactlyOnceRound", 4999, 1234, 4999, 0, {}, IncrementalFallback::VerificationChanged},
        // More than the ring: the numbers alone look like 1001 new records.
        AdvanceCase{"MoreThanTheRing", 4999, 1234, 6000, 0, {}, IncrementalFallback::VerificationChanged},
        AdvanceCase{"SmallRing", 300, 150, 100},
        // Records beyond 4999 cannot be kept, so their pages are not asked.
        AdvanceCase{"RingBeyondMemory", 5100, 4990, 40},
        // The earlier download was cut short: 100 pages, newest first, then cancelled.
        AdvanceCase{"AfterACancelledDownload", 4999, 1234, 40, 100},
        AdvanceCase{"EarlierDownloadWithGaps", 4999, 1234, 40, 0, {{500, 520}, {4999, 4999}, {1240, 1240}}},
        AdvanceCase{"GapAmongTheNine", 4999, 1234, 40, 0, {{1230, 1230}}, IncrementalFallback::PriorLacksRecords},
        // A record under another number is read again, not trusted; among the nine it
        // leaves nothing to compare.
        AdvanceCase{"MisnumberedRecordIsReadAgain", 4999, 1234, 40, 0, {}, std::nullopt, {700, 3000}},
        AdvanceCase{"MisnumberedAmongTheNine", 4999, 1234, 40, 0, {}, IncrementalFallback::PriorLacksRecords,
                    {1228}}),
    [](const testing::TestParamInfo<AdvanceCase>& info) { return std::string(info.param.name); });

// Every other reason to read the whole ring, each with its log line and a full, correct
// image in the same run.
struct FallbackCase {
  const char* name;
  IncrementalFallback reason;
  std::uint32_t pagesBeforeTheRing;  // page requests before the whole ring's
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class FallbackTest : public testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackTest, ReadsTheWholeRingAndSaysWhy) {
  const FallbackCase& c = GetParam();
  const LogImage before = MakeSampleLog(4999, 1234, 5, kFirstPage);
  std::shared_ptr<LogImage> prior = std::make_shared<LogImage>(Downloaded(before));
  LogImage device = before;
  sim::AdvanceRing(device, 40, 3);
  std::vector<test::FaultRule> faults;
  std::uint32_t visits = 0;
  switch (c.reason) {
    case IncrementalFallback::NoCandidate: prior.reset(); break;
    case IncrementalFallback::OtherParameters: prior->header.deviceVersion[5] ^= 1; break;
    case IncrementalFallback::NewestOutsideRing: device.header.newestIndex = 5000; break;
    // Record 1229, on the second page compared, was rewritten (a cleared and refilled ring).
    case IncrementalFallback::VerificationChanged: device.memory[1229].alarm ^= 0x40; break;
    // The first page compared (index 137) goes unanswered twice: its request and the
    // one after the recovery waits.
    case IncrementalFallback::VerificationFailed:
      faults.push_back(Fault(FaultKind::NoAnswer, Command::GetPage, kFirstPage + 137, 2));
      break;
    // Record 100, on page 11, was changed since; the twelfth visit reads page 11 in turn.
    case IncrementalFallback::OldPageChanged:
      device.memory[100].alarm ^= 0x40;
      visits = 11;
      break;
    default: FAIL() << "no setup for this reason";
  }
  const LogImage full = Downloaded(device);
  SimDownload s(device, faults);
  s.host.prior = prior;
  s.host.visitsFiled = visits;
  ASSERT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Done);
  EXPECT_TRUE(s.result.Complete());
  ExpectSameAsFull(s, full);
  EXPECT_TRUE(s.result.incremental.asked);
  EXPECT_FALSE(s.result.incremental.used);
  EXPECT_EQ(s.result.incremental.fallback, c.reason);
  EXPECT_TRUE(Logged(s.host.log, s.host.dictionary.Show(IncrementalFallbackText(c.reason))));
  EXPECT_EQ(PageIndexesAsked(s).size(), c.pagesBeforeTheRing + 556);
  if (c.reason == IncrementalFallback::VerificationChanged) {
    EXPECT_TRUE(Logged(s.host.log, "Rekord 1229 różni się od zapisanego w ostatnim odczycie"));
  }
  if (c.reason == IncrementalFallback::OldPageChanged) {
    EXPECT_TRUE(Logged(s.host.log, "Rekord 100 różni się od zapisanego w ostatnim odczycie"));
    EXPECT_EQ(s.result.incremental.oldPages, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, FallbackTest,
    testing::Values(FallbackCase{"NoCandidate", IncrementalFallback::NoCandidate, 0},
                    FallbackCase{"OtherVersion", IncrementalFallback::OtherParameters, 0},
                    FallbackCase{"NewestOutsideRing", IncrementalFallback::NewestOutsideRing, 0},
                    FallbackCase{"RecordChanged", IncrementalFallback::VerificationChanged, 2},
                    FallbackCase{"ComparePageUnanswered", IncrementalFallback::VerificationFailed, 2},
                    // The pages of the nine, then the old page 11.
                    FallbackCase{"OldRecordChanged", IncrementalFallback::OldPageChanged, 3}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// Each reason reads differently, and in English too: a log that says only "reading all
// pages" would not tell a technician whether to worry.
TEST(NewRecordsTextTest, EachReasonHasItsOwnPolishAndEnglishLine) {
  const IncrementalFallback reasons[] = {
      IncrementalFallback::NoCandidate,         IncrementalFallback::OtherParameters,
      IncrementalFallback::PriorLacksRecords,   IncrementalFallback::TooManyNewRecords,
      IncrementalFallback::VerificationChanged, IncrementalFallback::VerificationFailed,
      IncrementalFallback::NewestOutsideRing,   IncrementalFallback::OldPageChanged,
      IncrementalFallback::OtherLayout,         IncrementalFallback::SeveralCandidates,
  };
  Dictionary english;
  english.LoadBuiltInEnglish();
  std::set<std::string> polish, inEnglish;
  for (IncrementalFallback reason : reasons) {
    const Text text = IncrementalFallbackText(reason);
    const std::string shown = english.Show(text);
    EXPECT_THAT(text.key, testing::StartsWith("Odczyt tylko nowych rekordów niemożliwy: "));
    EXPECT_THAT(shown, testing::StartsWith("Reading only the new records is not possible: "));
    EXPECT_THAT(shown, testing::EndsWith("; reading all pages"));
    polish.insert(std::string(text.key));
    inEnglish.insert(shown);
  }
  EXPECT_EQ(polish.size(), std::size(reasons));
  EXPECT_EQ(inEnglish.size(), std::size(reasons));
  EXPECT_EQ(english.Show(Text("Rekord %1 różni się od zapisanego w ostatnim odczycie", {"17"})),
            "Record 17 differs from the one kept from the last download");
  EXPECT_EQ(english.Show(Text("Odczyt tylko nowych rekordów: nowe rekordy: %1, strony do odczytu: %2", {"40", "6"})),
            "Reading only the new records: new records: 40, pages to read: 6");
  EXPECT_EQ(english.Show(Text("%1 odczytanych, %2 przeniesionych z odczytu z %3", {"67", "4932", "2026-12-01"})),
            "67 read, 4932 carried from the download of 2026-12-01");
}

// The shape of the earlier download must be the device's: each parameter on its own.
TEST(NewRecordsShapeTest, AnyOtherParameterReadsTheWholeRing) {
  const LogImage device = MakeSampleLog(300, 150, 5, kFirstPage);
  const LogImage prior = Downloaded(device);
  const struct {
    const char* what;
    void (*change)(LogHeader&);
  } cases[] = {
      {"version", [](LogHeader& h) { h.deviceVersion[0] = 'X'; }},
      {"recordCount", [](LogHeader& h) { h.recordCount = 301; }},
      {"firstPage", [](LogHeader& h) { h.firstPage = 4; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = std::make_shared<LogImage>(prior);
    c.change(other->header);
    SimDownload s(device);
    s.host.prior = other;
    ASSERT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Done);
    EXPECT_EQ(s.result.incremental.fallback, IncrementalFallback::OtherParameters);
    EXPECT_EQ(PageIndexesAsked(s).size(), Pages(300));
    EXPECT_EQ(s.image.memory, prior.memory);
  }
  // The version text ends at its first zero byte: what follows it is not the version.
  auto sameText = std::make_shared<LogImage>(prior);
  sameText->header.deviceVersion[15] = 0;
  SimDownload s(device);
  s.host.prior = sameText;
  ASSERT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Done);
  EXPECT_TRUE(s.result.incremental.used);
}

// An earlier image whose newest is no record of the ring (a damaged file) has no nine
// records to compare.
TEST(NewRecordsShapeTest, APriorNewestOutsideTheRingReadsTheWholeRing) {
  const LogImage device = MakeSampleLog(300, 150, 5, kFirstPage);
  const LogImage prior = Downloaded(device);
  for (std::uint32_t newest : {0u, 301u, 5000u, 65535u}) {
    SCOPED_TRACE(newest);
    auto damaged = std::make_shared<LogImage>(prior);
    damaged->header.newestIndex = newest;
    SimDownload s(device);
    s.host.prior = damaged;
    ASSERT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Done);
    EXPECT_EQ(s.result.incremental.fallback, IncrementalFallback::PriorLacksRecords);
    EXPECT_EQ(PageIndexesAsked(s).size(), Pages(300));
    EXPECT_EQ(s.image.memory, prior.memory);
  }
}

// A cancel, a page that keeps failing and a vanishing port end the download as they end
// a full one.
TEST(NewRecordsEndingTest, CancelWhileChoosingTheDevice) {
  const LogImage device = MakeSampleLog(4999, 1234, 5, kFirstPage);
  SimDownload s(device);
  s.host.prior = std::make_shared<const LogImage>(Downloaded(device));
  s.host.cancelOnPrior = true;
  EXPECT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Cancelled);
  EXPECT_TRUE(PageIndexesAsked(s).empty());
  EXPECT_TRUE(s.result.reachedPages);
  EXPECT_EQ(s.result.tally.present, 0u);
}

struct FailingPageCase {
  const char* name;
  std::uint32_t page;  // index of the page that keeps failing
  std::vector<std::uint32_t> asked;
  Ranges missing;
  std::pair<std::uint32_t, std::uint32_t> failedRecords;
};

void PrintTo(const FailingPageCase& c, std::ostream* os) { *os << c.name; }

class NewPageFailsTest : public testing::TestWithParam<FailingPageCase> {};

// 40 new records 1235..1274 on pages 137 (compared), 141, 140, 139, 138; page 0 is this
// visit's old page. A page of them that keeps failing ends the download as a
// communication error with what arrived kept: the earlier records carried, the new ones
// of the pages read. The new records of the pages not read are missing: the earlier
// download's records in their places were overwritten and must not pass for them; the
// old records on a page not read are carried.
TEST_P(NewPageFailsTest, IsACommunicationErrorAndKeepsWhatArrived) {
  const FailingPageCase& c = GetParam();
  const LogImage before = MakeSampleLog(4999, 1234, 5, kFirstPage);
  LogImage device = before;
  sim::AdvanceRing(device, 40, 3);
  SimDownload s(device, {Fault(FaultKind::NoAnswer, Command::GetPage, static_cast<int>(kFirstPage + c.page), 0)});
  s.host.prior = std::make_shared<const LogImage>(Downloaded(before));
  EXPECT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::CommunicationError);
  EXPECT_EQ(s.result.cause, FailureCause::PageKeptFailing);
  EXPECT_EQ(s.result.failedPage, kFirstPage + c.page);
  EXPECT_EQ(s.result.failedRecords, c.failedRecords);
  EXPECT_TRUE(s.result.incremental.used);
  std::vector<std::uint32_t> asked = PageIndexesAsked(s);
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(s.result.tally.missing, c.missing);
  for (std::uint32_t r = 1; r <= 4999; ++r) {
    const bool missing = std::any_of(c.missing.begin(), c.missing.end(),
                                     [r](const auto& m) { return r >= m.first && r <= m.second; });
    if (missing) {
      ASSERT_EQ(s.image.memory[r].marker, 0) << r;
    } else {
      ASSERT_EQ(s.image.memory[r], device.memory[r]) << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, NewPageFailsTest,
    testing::Values(
        // The page of the newest new record, the first asked after the comparisons:
        // nothing new arrives but what page 137 brought; 1275..1278 are old, carried.
        FailingPageCase{"TheNewestsPage", 141, {137, 136, 0, 141}, {{1243, 1274}}, {1270, 1278}},
        FailingPageCase{"AnOlderNewPage", 139, {137, 136, 0, 141, 140, 139}, {{1243, 1260}}, {1252, 1260}}),
    [](const testing::TestParamInfo<FailingPageCase>& info) { return std::string(info.param.name); });

TEST(NewRecordsEndingTest, AVanishingPortEndsIt) {
  const LogImage before = MakeSampleLog(4999, 1234, 5, kFirstPage);
  LogImage device = before;
  sim::AdvanceRing(device, 40, 3);
  SimDownload s(device, {Fault(FaultKind::Vanish, Command::GetPage, kFirstPage + 140)});
  s.host.prior = std::make_shared<const LogImage>(Downloaded(before));
  EXPECT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::PortVanished);
  EXPECT_EQ(s.result.cause, FailureCause::PortVanished);
  EXPECT_EQ(s.result.endedIn, DownloadPhase::Pages);
}

// The point of it: at 9600 bit/s, 40 new records take seven pages (six and the old page
// of this visit), not 556.
TEST(NewRecordsPacedTest, FortyNewRecordsAt9600AskSevenPages) {
  const LogImage before = MakeSampleLog(4999, 1234, 5, kFirstPage);
  LogImage device = before;
  sim::AdvanceRing(device, 40, 3);
  SimDownload s(device, {}, 9600, sim::PageLayout::Rising, 9600);
  s.host.prior = std::make_shared<const LogImage>(Downloaded(before));
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(s.Run(LinkTimings{}, OnlyNew()), DownloadOutcome::Done);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(s.result.Complete());
  EXPECT_EQ(PageIndexesAsked(s), (std::vector<std::uint32_t>{137, 136, 0, 141, 140, 139, 138}));
  // The line's own time for seven pages, and far below the whole ring's.
  EXPECT_GE(seconds, LineSecondsForPages(7, 9600) * 0.9);
  EXPECT_LT(seconds, LineSecondsForPages(556, 9600) / 10);
  for (std::uint32_t r = 1; r <= 4999; ++r) ASSERT_EQ(s.image.memory[r], device.memory[r]) << r;
}

// The old page turns with the visits: P successive visits compare (or read anyway) every
// page of the ring, so that an old record changed since is caught within P visits.
TEST(OldPageTest, SuccessiveVisitsGoRoundTheWholeRing) {
  for (const auto& [count, newest, advance] : {std::tuple{300u, 150u, 40u}, std::tuple{4999u, 1234u, 40u},
                                               std::tuple{5100u, 4990u, 40u}, std::tuple{298u, 297u, 5u}}) {
    SCOPED_TRACE(count);
    const LogImage prior = MakeSampleLog(count, newest, 5, kFirstPage);
    LogImage device = prior;
    sim::AdvanceRing(device, advance, 9);
    const std::uint32_t pages = Pages(std::min(count, 4999u));
    std::set<std::uint32_t> seen;
    std::uint32_t oldPages = 0;
    for (std::uint32_t visits = 0; visits < pages; ++visits) {
      const IncrementalPlan plan = PlanIncremental(prior, device.header, visits);
      ASSERT_FALSE(plan.fallback);
      ASSERT_TRUE(plan.oldPage);
      ++oldPages;
      seen.insert(*plan.oldPage);
      seen.insert(plan.verification.begin(), plan.verification.end());
      seen.insert(plan.newPages.begin(), plan.newPages.end());
      // The old page is none the plan reads anyway, and it compares each of its records.
      EXPECT_EQ(std::count(plan.verification.begin(), plan.verification.end(), *plan.oldPage), 0);
      EXPECT_EQ(std::count(plan.newPages.begin(), plan.newPages.end(), *plan.oldPage), 0);
      for (const RecordToCompare& c : plan.oldPageRecords) {
        EXPECT_EQ(PageIndexOf(c.record), *plan.oldPage);
        EXPECT_EQ(c.expected.recordIndex, c.record);
      }
      EXPECT_FALSE(plan.oldPageRecords.empty());
      // Turning the page never changes what is carried into the image.
      EXPECT_EQ(plan.carried, PlanIncremental(prior, device.header, 0).carried);
    }
    EXPECT_EQ(seen.size(), pages);
    EXPECT_EQ(oldPages, pages);
    EXPECT_EQ(PlanIncremental(prior, device.header, pages).oldPage, PlanIncremental(prior, device.header, 0).oldPage);
  }
}

// A record the device changed since the last download (outside the nine) is caught by
// the visit whose old page holds it, at the latest as many visits on as the ring has
// pages: that visit says why and reads the whole ring.
TEST(OldPageTest, AChangedOldRecordIsCaughtWithinAsManyVisitsAsPages) {
  const LogImage before = MakeSampleLog(300, 150, 5, kFirstPage);
  const LogImage prior = Downloaded(before);
  LogImage device = before;
  sim::AdvanceRing(device, 40, 3);
  device.memory[100].resistance ^= 0x11;  // page 11
  const LogImage full = Downloaded(device);
  std::optional<std::uint32_t> caughtAt;
  for (std::uint32_t visits = 0; visits < Pages(300) && !caughtAt; ++visits) {
    SimDownload s(device);
    s.host.prior = std::make_shared<const LogImage>(prior);
    s.host.visitsFiled = visits;
    ASSERT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Done);
    if (s.result.incremental.fallback) {
      EXPECT_EQ(s.result.incremental.fallback, IncrementalFallback::OldPageChanged);
      EXPECT_TRUE(Logged(s.host.log, "Rekord 100 różni się od zapisanego w ostatnim odczycie"));
      EXPECT_TRUE(s.result.Complete());
      ExpectSameAsFull(s, full);
      caughtAt = visits;
    }
  }
  // Page 11 is not read by the plan of these records (nine on 15 and 16, new on 16..21).
  EXPECT_EQ(caughtAt, 11u);
}

struct StrayCase {
  const char* name;
  std::uint32_t count;
  std::uint32_t newest;   // at the earlier download
  std::uint32_t advance;
  std::uint32_t page;     // index of the page that carries the stray record
  int place;              // its place there (0..8)
  std::uint32_t record;   // the number it carries, of a record the plan carries
};

void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class StrayRecordTest : public testing::TestWithParam<StrayCase> {};

// A page read now that carries a second version of a carried record ends the download
// as incomplete exactly as a full download of the device does: the same conflict, the
// same records missing, the carried record (its own page's) kept.
TEST_P(StrayRecordTest, EndsTheDownloadIncompleteAsAFullDownloadDoes) {
  const StrayCase& c = GetParam();
  const LogImage before = MakeSampleLog(c.count, c.newest, 5, kFirstPage);
  const LogImage prior = Downloaded(before);
  LogImage device = before;
  sim::AdvanceRing(device, c.advance, 3);
  FaultRule stray = Fault(FaultKind::Duplicate, Command::GetPage, static_cast<int>(kFirstPage + c.page), 0);
  stray.record = c.place;
  stray.value = static_cast<int>(c.record);

  SimDownload whole(device, {stray});
  ASSERT_EQ(whole.Run(), DownloadOutcome::Done);
  ASSERT_EQ(whole.result.conflicts.size(), 1u);
  ASSERT_FALSE(whole.result.Complete());

  SimDownload s(device, {stray});
  s.host.prior = std::make_shared<const LogImage>(prior);
  ASSERT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Done);
  ASSERT_TRUE(s.result.incremental.used);
  const std::vector<std::uint32_t> asked = PageIndexesAsked(s);
  ASSERT_EQ(std::count(asked.begin(), asked.end(), c.page), 1);
  ASSERT_EQ(std::count(asked.begin(), asked.end(), PageIndexOf(c.record)), 0) << "the stray's own page is carried";
  EXPECT_FALSE(s.result.Complete());
  ASSERT_EQ(s.result.conflicts.size(), 1u);
  EXPECT_EQ(s.result.conflicts[0].record, c.record);
  const std::uint32_t owner = kFirstPage + PageIndexOf(c.record);
  const std::uint32_t strayPage = kFirstPage + c.page;
  EXPECT_EQ(s.result.conflicts[0].firstPage, owner);
  EXPECT_EQ(s.result.conflicts[0].secondPage, strayPage);
  EXPECT_TRUE(Logged(s.host.log, "Rekord " + std::to_string(c.record) + ": dwie różne wersje (strona " +
                                     std::to_string(owner) + " i strona " + std::to_string(strayPage) + ")"))
      << testing::PrintToString(s.host.log);
  EXPECT_EQ(s.result.tally.missing, whole.result.tally.missing);
  EXPECT_EQ(s.image.memory[c.record], device.memory[c.record]);
  EXPECT_EQ(s.image.memory, whole.image.memory);
  // Recorded, it is an incomplete download, as the full one would be.
  EXPECT_EQ(session::DownloadFactsOf(s.result, 0, "").ending, store::DownloadEnding::Incomplete);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, StrayRecordTest,
    testing::Values(
        // New 296..300; the partial last page 33 (298..300) is read, its sixth place
        // unused, and there a record numbered 100.
        StrayCase{"InTheUnusedPlacesOfAPartialLastPage", 300, 295, 5, 33, 5, 100},
        // New 151..190; page 19 (172..180) brings a record numbered 100 in 172's place.
        StrayCase{"OnAnOrdinaryPage", 300, 150, 40, 19, 0, 100}),
    [](const testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

struct LayoutCase {
  const char* name;
  std::uint32_t count;
  std::uint32_t newest;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ReversedLayoutTest : public testing::TestWithParam<LayoutCase> {};

// A device that serves page firstPage + j with the records of page P-1-j: the plan's
// pages are not its pages, so the whole ring is read (newest first, which finds the
// layout out) and the image is a full download's.
TEST_P(ReversedLayoutTest, ReadsTheWholeRingInsteadOfFailing) {
  const LayoutCase& c = GetParam();
  const LogImage before = MakeSampleLog(c.count, c.newest, 5, kFirstPage);
  SimDownload earlier(before, {}, 0, sim::PageLayout::Reversed);
  ASSERT_EQ(earlier.Run(), DownloadOutcome::Done);
  ASSERT_TRUE(earlier.result.Complete());
  LogImage device = before;
  sim::AdvanceRing(device, 40, 3);
  SimDownload whole(device, {}, 0, sim::PageLayout::Reversed);
  ASSERT_EQ(whole.Run(), DownloadOutcome::Done);
  ASSERT_TRUE(whole.result.Complete());

  SimDownload s(device, {}, 0, sim::PageLayout::Reversed);
  s.host.prior = std::make_shared<const LogImage>(earlier.image);
  ASSERT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::Done);
  EXPECT_TRUE(s.result.Complete()) << FormatRanges(s.result.tally.missing);
  EXPECT_FALSE(s.result.incremental.used);
  EXPECT_EQ(s.result.incremental.fallback, IncrementalFallback::OtherLayout);
  EXPECT_TRUE(Logged(s.host.log, s.host.dictionary.Show(IncrementalFallbackText(IncrementalFallback::OtherLayout))));
  EXPECT_EQ(s.image.memory, whole.image.memory);
  EXPECT_EQ(s.result.order, PageOrder::Rising);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ReversedLayoutTest,
    testing::Values(
        // The nine 142..150 on pages 15 and 16, which the layout moves to 18 and 17.
        LayoutCase{"NinesPagesMoved", 300, 150},
        // 33 pages: the nine 145..153 fill page 16, the one the layout leaves in place;
        // the pages read after it are moved.
        LayoutCase{"NinesPageInPlace", 297, 153}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// A compare page that fails and a device silent from then on: the whole ring is tried
// and the download ends as one that got no answer, not as a page that kept failing.
TEST(NewRecordsEndingTest, SilenceAfterAFailedComparePageIsNoAnswer) {
  const LogImage before = MakeSampleLog(300, 150, 5, kFirstPage);
  LogImage device = before;
  sim::AdvanceRing(device, 40, 3);
  SimDownload s(device, {Fault(FaultKind::NoAnswer, Command::GetPage, -1, 0)});
  s.host.prior = std::make_shared<const LogImage>(Downloaded(before));
  EXPECT_EQ(s.Run(FastTimings(), OnlyNew()), DownloadOutcome::CommunicationError);
  EXPECT_EQ(s.result.incremental.fallback, IncrementalFallback::VerificationFailed);
  EXPECT_EQ(s.result.incremental.verificationPages, 1u);
  EXPECT_EQ(s.result.cause, FailureCause::NoAnswer);
  EXPECT_EQ(s.result.endedIn, DownloadPhase::Pages);
  EXPECT_EQ(s.result.tally.present, 0u);
  EXPECT_FALSE(s.result.Complete());
}

// The simulator's ring advance: what a device writes between two visits.
struct RingAdvanceCase {
  const char* name;
  std::uint32_t count;
  std::uint32_t newest;
  std::uint32_t advance;
  std::uint32_t newestAfter;
};

void PrintTo(const RingAdvanceCase& c, std::ostream* os) { *os << c.name; }

class RingAdvanceTest : public testing::TestWithParam<RingAdvanceCase> {};

bool RealTime(const EventRecord& e) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = 2000 + e.year;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (e.month < 1 || e.month > 12 || e.hour > 23 || e.minute > 59 || e.second > 59 || e.day < 1) return false;
  return e.day <= kDays[e.month - 1] + (e.month == 2 && leap ? 1 : 0);
}

std::uint64_t TimeKey(const EventRecord& e) {
  return ((((std::uint64_t{e.year} * 13 + e.month) * 32 + e.day) * 24 + e.hour) * 60 + e.minute) * 60 + e.second;
}

TEST_P(RingAdvanceTest, WritesNewDistinctRecordsAfterTheNewest) {
  const RingAdvanceCase& c = GetParam();
  const LogImage before = MakeSampleLog(c.count, c.newest >= 1 && c.newest <= c.count ? c.newest : 1, 2);
  LogImage start = before;
  start.header.newestIndex = c.newest;
  LogImage after = start;
  sim::AdvanceRing(after, c.advance, 7);
  EXPECT_EQ(after.header.newestIndex, c.newestAfter);

  LogImage again = start;
  sim::AdvanceRing(again, c.advance, 7);
  EXPECT_EQ(again, after) << "the same seed gives the same records";
  if (c.advance > 0) {
    LogImage otherSeed = start;
    sim::AdvanceRing(otherSeed, c.advance, 8);
    EXPECT_NE(otherSeed.memory, after.memory);
  }

  // The records written, oldest first: each marked with its number, a real time later than
  // the one before, unlike what it replaced (in the last round of the ring) and unlike its
  // neighbour.
  const std::uint32_t written = std::min(c.advance, c.count);
  std::set<std::uint32_t> rewritten;
  std::uint64_t lastTime = 0;
  for (std::uint32_t k = written; k-- > 0;) {
    const std::uint32_t r = Back(c.newestAfter, k, c.count);
    rewritten.insert(r);
    if (r >= kRecordSlots) continue;
    const EventRecord& e = after.memory[r];
    EXPECT_EQ(e.marker, kRecordMarker) << r;
    EXPECT_EQ(e.recordIndex, r);
    EXPECT_TRUE(RealTime(e)) << r;
    EXPECT_GT(TimeKey(e), lastTime) << r;
    lastTime = TimeKey(e);
    EXPECT_NE(e, start.memory[r]) << r;
  }
  for (std::uint32_t r = 1; r < kRecordSlots; ++r) {
    if (!rewritten.count(r)) {
      EXPECT_EQ(after.memory[r], start.memory[r]) << r;
    }
  }
  EXPECT_EQ(after.memory[0], start.memory[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, RingAdvanceTest,
    testing::Values(RingAdvanceCase{"Nothing", 4999, 1234, 0, 1234},
                    RingAdvanceCase{"Forty", 4999, 1234, 40, 1274},
                    RingAdvanceCase{"WrapsToOne", 300, 295, 10, 5},
                    RingAdvanceCase{"MoreThanTheRing", 300, 150, 700, 250},
                    RingAdvanceCase{"BeyondTheMemory", 5100, 4990, 40, 5030},
                    RingAdvanceCase{"NewestOutsideStartsAtOne", 20, 0, 5, 5}),
    [](const testing::TestParamInfo<RingAdvanceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev
