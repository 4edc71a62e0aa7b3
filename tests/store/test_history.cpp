// The history logic on small hand-built rings: how two downloads of one ring relate,
// the merged history of a device, and the recognition rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ring_fixture.h"
#include "store/history.h"

namespace zev::store {
namespace {

using test_support::FakeRing;

// Small enough to work slots out by hand: write n, counted from 0, lands in slot n % 50 + 1. After
// 60 writes the newest, write 59, is in slot 10, and the ring holds writes 10 to 59.
constexpr std::uint32_t kC = 50;

// Turns images into a history in the order given, the two leading values rising with the position.
// An entry points at its image and does not copy it, so a result can be read only as long as the
// vector passed in lives.
std::vector<HistoryDownload> AsHistory(const std::vector<LogImage>& images) {
  std::vector<HistoryDownload> out;
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(HistoryDownload{static_cast<std::int64_t>(i + 1), 1000 + static_cast<std::int64_t>(i), &images[i], {}});
  }
  return out;
}

// RecordTime counts seconds from the start of 2000, the year byte being an offset from that year,
// and gives no value for a date or time outside the calendar.
TEST(RecordTime, ValidCalendarValuesOnly) {
  struct Case {
    int year, month, day, hour, minute, second;
    bool valid;
  };
  // The rows sit on both sides of a limit: day 0, month 0 and 13, hour 24, minute and second 60,
  // and 29 February in years 0, 23, 24 and 100. The second row, one day and one second in, must
  // give 86401.
  const Case cases[] = {
      {0, 1, 1, 0, 0, 0, true},    {0, 1, 2, 0, 0, 1, true},       {0, 2, 29, 12, 0, 0, true},    // 2000 is a leap year
      {0, 3, 1, 0, 0, 0, true},    {24, 2, 29, 23, 59, 59, true},  {100, 2, 29, 0, 0, 0, false},  // 2100 is not
      {23, 2, 29, 0, 0, 0, false}, {26, 12, 31, 23, 59, 59, true}, {255, 12, 31, 23, 59, 59, true},
      {26, 0, 10, 0, 0, 0, false}, {26, 13, 10, 0, 0, 0, false},   {26, 4, 31, 0, 0, 0, false},
      {26, 4, 0, 0, 0, 0, false},  {26, 4, 1, 24, 0, 0, false},    {26, 4, 1, 0, 60, 0, false},
      {26, 4, 1, 0, 0, 60, false},
  };
  using namespace std::chrono;
  for (const Case& c : cases) {
    EventRecord r;
    r.year = static_cast<std::uint8_t>(c.year);
    r.month = static_cast<std::uint8_t>(c.month);
    r.day = static_cast<std::uint8_t>(c.day);
    r.hour = static_cast<std::uint8_t>(c.hour);
    r.minute = static_cast<std::uint8_t>(c.minute);
    r.second = static_cast<std::uint8_t>(c.second);
    const auto t = RecordTime(r);
    SCOPED_TRACE(std::to_string(2000 + c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    // An assertion and not an expectation, because the time is dereferenced below and must be
    // there for a valid row.
    ASSERT_EQ(t.has_value(), c.valid);
    if (!c.valid) continue;
    // Against the standard library's calendar.
    const year_month_day date{year(2000 + c.year), month(static_cast<unsigned>(c.month)),
                              day(static_cast<unsigned>(c.day))};
    const auto days = (sys_days(date) - sys_days(year(2000) / January / 1)).count();
    // The 24LL makes the sum 64 bits wide; the row for year 255 would not fit in 32. For 29
    // February of year 24 at 23:59:59 it is 8825 days and 86399 seconds, 762566399.
    EXPECT_EQ(*t, ((days * 24LL + c.hour) * 60 + c.minute) * 60 + c.second);
  }
}

TEST(RecordKey, IsTheNumberAndTheTwentyThreeDataBytes) {
  FakeRing ring(kC);
  ring.Write(3);
  EventRecord a = ring.Snapshot().memory[2];
  // The copy differs from the first record only in the fields set below, so equal keys prove that
  // none of them takes part.
  EventRecord b = a;
  b.marker = 0;           // not data
  b.filler1 = {9, 9, 9};  // not data
  b.recordIndex = 777;    // not data
  b.filler2 = 5;          // not data
  EXPECT_EQ(KeyOf(2, a), KeyOf(2, b));
  EXPECT_NE(KeyOf(2, a), KeyOf(3, a));
  // Every one of the 23 data bytes is part of the identity.
  for (int field = 0; field < 23; ++field) {
    EventRecord c = a;
    // Pointers into this round's copy, one to a data byte, which is why the table is built anew in
    // the loop. It must have as many entries as the loop has rounds; usz needs the cast because it
    // is not an unsigned byte.
    std::uint8_t* bytes[] = {&c.status,    &c.resistance,
                             &c.extra1[0], &c.extra1[1],
                             &c.extra1[2], &c.extra1[3],
                             &c.extra1[4], &c.second,
                             &c.minute,    &c.hour,
                             &c.day,       &c.month,
                             &c.year,      reinterpret_cast<std::uint8_t*>(&c.usz),
                             &c.alarm,     &c.supply5V,
                             &c.supply12V, &c.supplyD12V,
                             &c.extra2[0], &c.extra2[1],
                             &c.extra2[2], &c.extra2[3],
                             &c.extra2[4]};
    *bytes[field] ^= 0x40;
    EXPECT_NE(KeyOf(2, a), KeyOf(2, c)) << "data byte " << field;
  }
}

// The archive keeps these hashes: a changed hash would make every kept archive's
// devices unrecognisable, so the values are pinned (FNV-1a 64, worked out separately).
TEST(RecordKey, HashIsStable) {
  RecordKey key;
  key.number = 7;
  // A different value at each position makes the hash depend on the order in which the bytes are
  // fed to it, so swapping two of them would show too.
  for (std::size_t i = 0; i < key.data.size(); ++i) key.data[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(HashOf(key), 0x2fae0cd222116e4bull);
  EXPECT_EQ(HashOf(RecordKey{}), 0x864ce83704c42ce1ull);
}

TEST(CountsForRecognition, OnlyTimedRealRecords) {
  FakeRing ring(kC);
  ring.Write(1);
  // The variants below start from this record and break one condition apiece, so a refusal can
  // only come from that one change.
  const EventRecord good = ring.Snapshot().memory[1];
  EXPECT_TRUE(CountsForRecognition(good));
  EventRecord empty = good;
  empty.status = 255;  // "PUSTY"
  EXPECT_FALSE(CountsForRecognition(empty));
  EventRecord unmarked = good;
  unmarked.marker = 0;
  EXPECT_FALSE(CountsForRecognition(unmarked));
  EventRecord badDate = good;
  badDate.month = 14;
  EXPECT_FALSE(CountsForRecognition(badDate));
}

// How an earlier and a later download of one ring relate.
TEST(CompareRings, Cases) {
  struct Case {
    const char* name;
    std::uint32_t before;   // records written before the earlier download
    std::uint32_t between;  // records written between the two
    // How far the newest slot moved round the ring, that is between % 50: 53 writes move it by 3,
    // 120 by 20, and 50 not at all.
    std::uint32_t expectedNew;
    bool wrapped;
    bool unknown;
    // Slots the earlier download had filled and that lie outside the new arc. With 10 written
    // before and 20 after, slots 11 to 30 are new and the 10 old ones are compared.
    std::uint32_t compared;
  };
  // The header alone cannot tell the wrapped rows from plain ones: 53 writes take the newest slot
  // from 10 to 13, just as 3 would. Only the contents of the other 47 slots, which no longer
  // agree, reveal that the ring went round.
  const Case cases[] = {
      {"nothing new", 60, 0, 0, false, false, kC},
      {"five new, ring full", 60, 5, 5, false, false, kC - 5},
      {"fresh ring filling up", 10, 20, 20, false, false, 10},
      {"ring just fills", 10, 40, 40, false, false, 10},
      {"wrapped once, three more", 60, kC + 3, 3, true, false, kC - 3},
      {"wrapped a whole ring", 60, kC, 0, true, false, kC},
      {"wrapped twice and twenty", 60, 2 * kC + 20, 20, true, false, kC - 20},
  };
  for (const Case& c : cases) {
    FakeRing ring(kC);
    ring.Write(c.before);
    const LogImage earlier = ring.Snapshot();
    ring.Write(c.between);
    const RingComparison cmp = CompareRings(earlier, ring.Snapshot());
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(cmp.sameShape);
    EXPECT_EQ(cmp.newPositions, c.expectedNew);
    EXPECT_EQ(cmp.wrapped, c.wrapped);
    EXPECT_EQ(cmp.unknown, c.unknown);
    EXPECT_EQ(cmp.comparedRecords, c.compared);
    // After a wrap the compared slots have been overwritten by later writes, so none agrees;
    // without one nothing has touched them and they agree in full.
    EXPECT_EQ(cmp.identicalRecords, c.wrapped ? 0u : c.compared);
    // Slots that differ because of a wrap are explained by it and must not be listed as
    // contradictions.
    EXPECT_TRUE(cmp.contradicting.empty());
  }
}

TEST(CompareRings, ADifferenceNoWrapExplainsContradicts) {
  FakeRing ring(kC);
  ring.Write(60);  // newest is slot 10
  const LogImage earlier = ring.Snapshot();
  ring.Write(5);  // slots 11..15 new
  LogImage later = ring.Snapshot();
  later.memory[30].resistance ^= 1;  // an old position: no overwrite explains it
  later.memory[12].resistance ^= 1;  // a new position: expected to differ anyway
  const RingComparison cmp = CompareRings(earlier, later);
  EXPECT_FALSE(cmp.wrapped);
  EXPECT_EQ(cmp.contradicting, std::vector<std::uint32_t>{30});
  // The new arc, slots 11 to 15, is left out, which leaves 45 slots to compare. Slot 30 differs,
  // so 44 agree; the change in slot 12 does not count either way.
  EXPECT_EQ(cmp.identicalRecords, kC - 5 - 1);
}

// An empty record that reads the same across a wrap must not turn the wrap into a
// flood of conflicts.
TEST(CompareRings, RecordsThatTellNothingAreNoSignAgainstAWrap) {
  FakeRing ring(kC);
  ring.Write(60);
  LogImage earlier = ring.Snapshot();
  ring.Write(kC + 3);
  LogImage later = ring.Snapshot();
  EventRecord empty;
  empty.marker = kRecordMarker;
  empty.status = 255;  // "PUSTY", all else zero
  // Slot 25 lies outside the new arc, slots 11 to 13, so it is compared, and it agrees although
  // the device wrote a whole ring in between.
  earlier.memory[25] = empty;
  later.memory[25] = empty;
  const RingComparison cmp = CompareRings(earlier, later);
  EXPECT_TRUE(cmp.wrapped);
  EXPECT_TRUE(cmp.contradicting.empty());
  // The empty record still counts as identical; it just does not outweigh the 46 others that
  // differ.
  EXPECT_EQ(cmp.identicalRecords, 1u);
  const std::vector<LogImage> images = {earlier, later};
  const MergedHistory merged = MergeHistory(AsHistory(images));
  EXPECT_EQ(merged.conflicts, 0u);
  EXPECT_EQ(merged.gaps, 1u);
  // Recognition has to draw the same conclusion as the merge, or a device would be refused for a
  // ring that simply wrapped.
  EXPECT_FALSE(MatchDevice(AsHistory({earlier}), later, 0).contradicts);
}

TEST(CompareRings, UnknownWhenNothingComparesOrTheRingChanged) {
  {
    SCOPED_TRACE("another record count");
    FakeRing a(kC), b(kC + 1);
    a.Write(20);
    b.Write(20);
    const RingComparison cmp = CompareRings(a.Snapshot(), b.Snapshot());
    // In rings of different sizes the same slot number stands for different writes, so slots are
    // not compared and no wrap can be claimed.
    EXPECT_FALSE(cmp.sameShape);
    EXPECT_TRUE(cmp.unknown);
    EXPECT_FALSE(cmp.wrapped);
  }
  {
    SCOPED_TRACE("the earlier download holds only positions the device wrote since");
    FakeRing ring(kC);
    ring.Write(60);  // newest 10
    LogImage earlier = ring.Snapshot();
    for (std::uint32_t r = 1; r <= kC; ++r) {
      // Keeps only slots 11 to 20, the very ones the next ten writes take. Everything outside the
      // new arc is then empty in the earlier download, and nothing is left to compare.
      if (r < 11 || r > 20) earlier.memory[r] = EventRecord{};
    }
    ring.Write(10);  // 11..20 new
    const RingComparison cmp = CompareRings(earlier, ring.Snapshot());
    EXPECT_TRUE(cmp.unknown);
    EXPECT_EQ(cmp.comparedRecords, 0u);
  }
  {
    SCOPED_TRACE("a damaged header: newest outside the ring");
    FakeRing ring(kC);
    ring.Write(20);
    LogImage earlier = ring.Snapshot();
    // Slot 57 does not exist in a ring of 50, so the distance between the two newest slots, and
    // with it the new arc, cannot be worked out.
    earlier.header.newestIndex = kC + 7;
    EXPECT_TRUE(CompareRings(earlier, ring.Snapshot()).unknown);
  }
}

// The merged rows in order: every record row's write number must rise (ring order,
// download by download); returns the write numbers of the record rows.
std::vector<std::uint32_t> RecordOrder(const MergedHistory& merged) {
  std::vector<std::uint32_t> order;
  for (const HistoryRow& row : merged.rows) {
    // FakeRing stores the write number in recordIndex, which makes the order checkable. Conflict
    // rows are skipped like gaps, so a disputed record is listed once.
    if (row.kind == HistoryRowKind::Record) order.push_back(row.record.recordIndex);
  }
  return order;
}

// Both ends are included, so Range(10, 64) has 55 entries; with from above to it is empty. The
// largest 32-bit value cannot be used as the end, since i could never pass it.
std::vector<std::uint32_t> Range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(MergeHistory, TwoOverlappingDownloadsKeepEachRecordOnce) {
  FakeRing ring(kC);
  ring.Write(60);
  const LogImage a = ring.Snapshot();  // writes 10..59
  ring.Write(5);
  const LogImage b = ring.Snapshot();  // writes 15..64
  const std::vector<LogImage> images = {a, b};
  const MergedHistory merged = MergeHistory(AsHistory(images));
  EXPECT_EQ(merged.gaps, 0u);
  EXPECT_EQ(merged.conflicts, 0u);
  // Writes 10 to 14 are only in the first download, 60 to 64 only in the second, and the 45
  // between are in both: 5 + 45 + 5.
  EXPECT_EQ(merged.distinctRecords, 55u);
  EXPECT_EQ(RecordOrder(merged), Range(10, 64));
  // The five new ones came with the second download.
  for (const HistoryRow& row : merged.rows) EXPECT_EQ(row.download, row.record.recordIndex >= 60 ? 1u : 0u);
}

TEST(MergeHistory, GapRows) {
  struct Case {
    const char* name;
    std::uint32_t between;
    std::optional<std::uint32_t> lostAtLeast;
    // The true loss, known here from the write numbers. A device's downloads alone do not reveal
    // it, so it may be larger than the bound in the gap row.
    std::uint32_t reallyLost;
  };
  // The first download holds writes 10 to 59. After 53 more the ring holds 63 to 112, so 60 to 62
  // are lost. After 50 it holds 60 to 109 with nothing lost, but 100 writes would leave the newest
  // slot in the same place. After 120 it holds 130 to 179: 70 are lost, of which the slots show
  // 20.
  const Case cases[] = {
      {"wrapped once: exactly d lost", kC + 3, 3, 3},
      {"wrapped a whole ring: how many went is unknown", kC, std::nullopt, 0},
      {"wrapped twice: at least d", 2 * kC + 20, 20, kC + 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRing ring(kC);
    ring.Write(60);
    const LogImage a = ring.Snapshot();
    ring.Write(c.between);
    const std::vector<LogImage> images = {a, ring.Snapshot()};
    const MergedHistory merged = MergeHistory(AsHistory(images));
    // The two downloads share no record, so there are 50 rows, the gap and 50 more. The indexes
    // below rely on this size, hence the assertion.
    ASSERT_EQ(merged.rows.size(), 2 * kC + 1);
    EXPECT_EQ(merged.gaps, 1u);
    const HistoryRow& before = merged.rows[kC - 1];
    const HistoryRow& gap = merged.rows[kC];
    const HistoryRow& after = merged.rows[kC + 1];
    ASSERT_EQ(gap.kind, HistoryRowKind::Gap);
    EXPECT_EQ(gap.lostAtLeast, c.lostAtLeast);
    // Neighbouring writes differ by 1, so the 1 is taken off: from 59 to 63 the difference is 4
    // and 3 records are missing.
    EXPECT_EQ(after.record.recordIndex - before.record.recordIndex - 1, c.reallyLost);
    EXPECT_EQ(gap.gapAfterRecordTime, RecordTime(before.record));
    EXPECT_EQ(gap.gapBeforeRecordTime, RecordTime(after.record));
    // Downloads are named by their position in the list handed to the merge, counted from 0, not
    // by the number AsHistory gives them from 1.
    EXPECT_EQ(gap.gapAfterDownload, 0u);
    EXPECT_EQ(gap.gapBeforeDownload, 1u);
    EXPECT_EQ(merged.distinctRecords, 2 * kC);
  }
}

TEST(MergeHistory, AnotherRingSizeIsAnUnknownGap) {
  FakeRing small(kC), large(kC + 10);
  small.Write(30);
  large.Write(30);
  const std::vector<LogImage> images = {small.Snapshot(), large.Snapshot()};
  const MergedHistory merged = MergeHistory(AsHistory(images));
  ASSERT_EQ(merged.gaps, 1u);
  // The small ring is only partly filled: its 30 records take rows 0 to 29, so the gap is row 30
  // and not row 50.
  EXPECT_EQ(merged.rows[30].kind, HistoryRowKind::Gap);
  EXPECT_FALSE(merged.rows[30].lostAtLeast.has_value());
}

TEST(MergeHistory, AConflictKeepsBothAndMarksThem) {
  FakeRing ring(kC);
  ring.Write(60);
  const LogImage a = ring.Snapshot();
  ring.Write(5);
  LogImage b = ring.Snapshot();
  // Slot 30 is outside the new arc, slots 11 to 15, so the two downloads disagree about a record
  // that should not have changed.
  b.memory[30].alarm = 99;
  const std::vector<LogImage> images = {a, b};
  const MergedHistory merged = MergeHistory(AsHistory(images));
  EXPECT_EQ(merged.conflicts, 1u);
  EXPECT_EQ(merged.gaps, 0u);
  // The second version of slot 30 gets a row of its own but is not counted as another record: 50
  // from the first download and 5 new ones.
  EXPECT_EQ(merged.distinctRecords, 55u);
  int conflictRows = 0, conflictedRecords = 0;
  for (const HistoryRow& row : merged.rows) {
    if (row.kind == HistoryRowKind::Conflict) {
      ++conflictRows;
      EXPECT_EQ(row.number, 30u);
      EXPECT_EQ(row.record.alarm, 99);
      EXPECT_EQ(row.download, 1u);
    }
    // The version met first stays in its place and carries the mark, while the later version is
    // the Conflict row; together the two checks pin which is which.
    if (row.conflicted) {
      ++conflictedRecords;
      EXPECT_EQ(row.number, 30u);
      EXPECT_EQ(row.download, 0u);
      EXPECT_NE(row.record.alarm, 99);
    }
  }
  EXPECT_EQ(conflictRows, 1);
  EXPECT_EQ(conflictedRecords, 1);
}

TEST(MergeHistory, TheSameImageTwiceAddsNothing) {
  FakeRing ring(kC);
  ring.Write(60);
  const std::vector<LogImage> images = {ring.Snapshot(), ring.Snapshot()};
  const MergedHistory merged = MergeHistory(AsHistory(images));
  EXPECT_EQ(merged.rows.size(), kC);
  EXPECT_EQ(merged.distinctRecords, kC);
  // Both counts are unsigned, so their sum is zero only if neither has anything in it.
  EXPECT_EQ(merged.gaps + merged.conflicts, 0u);
}

TEST(MergeHistory, APartialDownloadIsFilledByTheNextWithoutGap) {
  FakeRing ring(kC);
  ring.Write(60);  // newest slot 10: writes 10..59
  const LogImage partial = ring.SnapshotWithout(20, 29);
  ring.Write(4);
  const std::vector<LogImage> images = {partial, ring.Snapshot()};
  const MergedHistory merged = MergeHistory(AsHistory(images));
  EXPECT_EQ(merged.gaps, 0u);
  EXPECT_EQ(merged.conflicts, 0u);
  // The second download holds writes 14 to 63 and so brings what the partial one lacks; the
  // partial one adds writes 10 to 13. Together that is 10 to 63, or 54 records.
  EXPECT_EQ(merged.distinctRecords, 54u);
  std::vector<std::uint32_t> order = RecordOrder(merged);
  // Sorted first because this test asks only that each write is there once, not where the late
  // arrivals stand among the rows.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, Range(10, 63));
}

// Twenty visits to one device with its full ring of 4999, some close together, one after
// a long absence: every record written while someone looked is there once, in writing
// order, and the one wrap is a gap of exactly the lost records.
TEST(MergeHistory, TwentyDownloadsOfOneDevice) {
  constexpr std::uint32_t kFull = 4999;
  FakeRing ring(kFull);
  ring.Write(6000);
  std::vector<LogImage> images;
  std::uint32_t lostExpected = 0;
  for (int visit = 0; visit < 20; ++visit) {
    images.push_back(ring.Snapshot());
    // 300 writes leave most of a ring of 4999 shared with the visit before. After visit 9 come
    // 5249, a whole ring and 250 more, so the 250 oldest of them are gone before the next visit.
    const std::uint32_t between = visit == 9 ? kFull + 250 : 300;
    if (visit == 9) lostExpected = 250;
    ring.Write(between);
  }
  const auto start = std::chrono::steady_clock::now();
  const MergedHistory merged = MergeHistory(AsHistory(images));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(merged.gaps, 1u);
  EXPECT_EQ(merged.conflicts, 0u);
  std::vector<std::uint32_t> order = RecordOrder(merged);
  ASSERT_FALSE(order.empty());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // Looking at neighbours finds duplicates only in a sorted list, which the check before this one
  // establishes.
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
  const std::uint32_t span = order.back() - order.front() + 1;
  // The first visit starts at write 1001 and the last ends at 16648, a span of 15648; less the 250
  // lost, 15398 records must be there.
  EXPECT_EQ(merged.distinctRecords, span - lostExpected);
  for (const HistoryRow& row : merged.rows) {
    if (row.kind == HistoryRowKind::Gap) {
      EXPECT_EQ(row.lostAtLeast, std::optional<std::uint32_t>(lostExpected));
    }
  }
  // Not a timing assertion: a quadratic merge shows as minutes here, not milliseconds.
  RecordProperty("merge_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// Flattens a merged history into text, one line a row and a last line with the totals, so that two
// can be compared at once and a failure shows the row. A missing time becomes -1, which no valid
// time can be, and an unknown loss becomes "?". Of the record it carries the write number and the
// alarm byte, the one the conflict case alters.
std::vector<std::string> RowTexts(const MergedHistory& merged) {
  std::vector<std::string> out;
  for (const HistoryRow& row : merged.rows) {
    out.push_back(std::to_string(static_cast<int>(row.kind)) + ":" + std::to_string(row.number) + ":" +
                  std::to_string(row.record.recordIndex) + ":" + std::to_string(row.record.alarm) + ":" +
                  std::to_string(row.download) + ":" + (row.conflicted ? "c" : "") + ":" +
                  (row.lostAtLeast ? std::to_string(*row.lostAtLeast) : "?") + ":" +
                  std::to_string(row.gapAfterRecordTime.value_or(-1)) + ":" +
                  std::to_string(row.gapBeforeRecordTime.value_or(-1)) + ":" + std::to_string(row.gapAfterDownload) +
                  ":" + std::to_string(row.gapBeforeDownload));
  }
  out.push_back(std::to_string(merged.distinctRecords) + "/" + std::to_string(merged.gaps) + "/" +
                std::to_string(merged.conflicts));
  return out;
}

// Extending a merged history by one download gives what merging them all gives, in
// every kind of sequence the archive meets.
TEST(AppendToHistory, EqualsMergingEverything) {
  struct Case {
    const char* name;
    std::function<std::vector<LogImage>()> make;
  };
  const Case cases[] = {
      {"visits with a wrap and nothing new",
       [] {
         FakeRing ring(kC);
         std::vector<LogImage> out;
         // In turn: a full ring, an overlap of 43, nothing new, a wrap that loses 4, an overlap of
         // 38, and two whole rings, after which the newest slot has not moved and the loss is
         // unknown.
         for (const std::uint32_t k : {60u, 7u, 0u, kC + 4, 12u, 2 * kC}) {
           ring.Write(k);
           out.push_back(ring.Snapshot());
         }
         return out;
       }},
      {"a conflict, then a partial download",
       [] {
         FakeRing ring(kC);
         ring.Write(70);
         std::vector<LogImage> out = {ring.Snapshot()};
         ring.Write(5);
         out.push_back(ring.Snapshot());
         // The newest slot is 25 here and the new arc 21 to 25, so a change in slot 40 is a
         // conflict and not a new record.
         out.back().memory[40].alarm = 7;
         ring.Write(3);
         out.push_back(ring.SnapshotWithout(1, 20));
         ring.Write(3);
         out.push_back(ring.Snapshot());
         return out;
       }},
      {"the ring's size changes",
       [] {
         FakeRing small(kC), large(kC + 5);
         small.Write(30);
         large.Write(40);
         return std::vector<LogImage>{small.Snapshot(), large.Snapshot(), small.Snapshot()};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stay alive for the whole round, because the histories made from it hold pointers into
    // it.
    const std::vector<LogImage> images = c.make();
    const std::vector<HistoryDownload> all = AsHistory(images);
    // Tries each prefix, so every download of the sequence is once the one appended. At n = 1 the
    // history it is added to is empty.
    for (std::size_t n = 1; n <= all.size(); ++n) {
      const std::vector<HistoryDownload> first(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
      MergedHistory merged = MergeHistory(std::vector<HistoryDownload>(first.begin(), first.end() - 1));
      std::vector<HistoryDownload> sparse = first;
      // Clears the images an append must do without: with six downloads those at 0 to 3, with one
      // or two none. Adding 2 to i, not subtracting it from the size, keeps the unsigned
      // arithmetic from wrapping when there is a single download.
      for (std::size_t i = 0; i + 2 < sparse.size(); ++i) sparse[i].image = nullptr;  // only the last two
      ASSERT_TRUE(AppendToHistory(merged, sparse)) << n;
      EXPECT_EQ(RowTexts(merged), RowTexts(MergeHistory(first))) << "after download " << n;
    }
  }
}

TEST(AppendToHistory, RefusesWithoutThePreviousImage) {
  FakeRing ring(kC);
  ring.Write(60);
  const LogImage a = ring.Snapshot();
  ring.Write(3);
  const LogImage b = ring.Snapshot();
  const LogImage empty = FakeRing(kC).Snapshot();
  std::vector<HistoryDownload> history = AsHistory({a, b});
  // The last download has to be compared with the one before it; with that image gone an append
  // cannot tell new records from a gap and must decline.
  history[0].image = nullptr;
  MergedHistory merged = MergeHistory(AsHistory({a}));
  const std::size_t rowsBefore = merged.rows.size();
  EXPECT_FALSE(AppendToHistory(merged, history));
  // Declining must not leave a half-extended history behind.
  EXPECT_EQ(merged.rows.size(), rowsBefore);
  // Here no image is left out, but the one before the last is of a ring never written to, which
  // gives nothing to attach the new records to. That is declined as well.
  const std::vector<LogImage> withEmpty = {a, empty, b};
  MergedHistory merged2 = MergeHistory(AsHistory({a, empty}));
  EXPECT_FALSE(AppendToHistory(merged2, AsHistory(withEmpty)));
}

// A damaged file's header can claim any count and any newest record: everything still
// finishes at once, walks only the memory's slots and keeps each record once.
TEST(History, DamagedHeadersStayWithinTheMemory) {
  const std::uint32_t counts[] = {0, 1, 4999, 5000, 70000, 0xFFFFFFFFu};
  for (const std::uint32_t count : counts) {
    // The newest index is tried at both ends, at the claimed count and just past it. The largest
    // count has no successor in 32 bits, as adding 1 would give 0, so it is used as it is.
    for (const std::uint32_t newest : {0u, 1u, count, count == 0xFFFFFFFFu ? count : count + 1, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::to_string(count) + " / " + std::to_string(newest));
      FakeRing ring(4999);
      ring.Write(6000);
      LogImage a = ring.Snapshot();
      a.header.recordCount = count;
      a.header.newestIndex = newest;
      ring.Write(100);
      LogImage b = ring.Snapshot();
      b.header.recordCount = count;
      b.header.newestIndex = newest;
      const std::vector<LogImage> images = {a, b};
      const MergedHistory merged = MergeHistory(AsHistory(images));
      // A slot may rightly appear twice, once for each write it held, so the pair of slot and
      // write number is what must not repeat.
      std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
      for (const HistoryRow& row : merged.rows) {
        if (row.kind == HistoryRowKind::Gap) continue;
        EXPECT_TRUE(IsShownSlot(row.number));
        EXPECT_TRUE(seen.emplace(row.number, row.record.recordIndex).second) << "twice: " << row.number;
      }
      // Two downloads of at most 4999 slots and one gap between them, whatever count the headers
      // claim.
      EXPECT_LE(merged.rows.size(), 2u * 4999u + 1u);
      const DeviceMatch m = MatchDevice(AsHistory({a}), b, 0);
      EXPECT_LE(m.commonRecords, 4999u);
      const RingComparison cmp = CompareRings(a, b);
      EXPECT_LE(cmp.comparedRecords, 4999u);
    }
  }
}

// The recognition rule, one known device (its downloads) against a new download.
TEST(MatchDevice, Cases) {
  struct Case {
    const char* name;
    std::uint32_t before;                   // written before the known download
    std::uint32_t between;                  // written before the new one
    // Applied to the new snapshot only; the known download stays as the ring gave it.
    std::function<void(LogImage&)> change;  // what differs in the new one
    bool matches;
    bool contradicts;
    std::uint32_t common;
  };
  const auto none = [](LogImage&) {};
  // Nine shared records are the least that suffice. A header that differs stops the comparison, so
  // the common count stays 0 in those rows. One contradiction rules the device out although 44
  // records agree, while slot 12 lies in the new arc, 11 to 15, and may differ freely.
  const Case cases[] = {
      {"overlap", 60, 5, none, true, false, kC - 5},
      {"the same ring, nothing new", 60, 0, none, true, false, kC},
      {"no overlap: wrapped since", 60, kC + 3, none, false, false, 0},
      {"nine common records are enough", 9, 30, none, true, false, 9},
      {"eight are not", 8, 30, none, false, false, 8},
      {"another version text", 60, 5, [](LogImage& image) { image.header.deviceVersion[9] = '8'; }, false, false, 0},
      {"another first page", 60, 5, [](LogImage& image) { image.header.firstPage = 4; }, false, false, 0},
      {"a contradicting record", 60, 5, [](LogImage& image) { image.memory[30].usz = -3; }, false, true, kC - 6},
      {"a difference among the new records is no contradiction", 60, 5,
       [](LogImage& image) { image.memory[12].usz = -3; }, true, false, kC - 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRing ring(kC);
    ring.Write(c.before);
    const std::vector<LogImage> known = {ring.Snapshot()};
    ring.Write(c.between);
    LogImage candidate = ring.Snapshot();
    c.change(candidate);
    const DeviceMatch m = MatchDevice(AsHistory(known), candidate, 5000);
    EXPECT_EQ(m.matches, c.matches);
    EXPECT_EQ(m.contradicts, c.contradicts);
    EXPECT_EQ(m.commonRecords, c.common);
  }
}

TEST(MatchDevice, RecordsThatCannotTellDevicesApartDoNotCount) {
  struct Case {
    const char* name;
    std::function<void(EventRecord&)> spoil;
  };
  const Case cases[] = {
      {"all at one time",
       [](EventRecord& r) {
         r.hour = 3;
         r.minute = 4;
         r.second = 5;
         r.day = 6;
         r.month = 7;
         r.year = 26;
       }},
      {"all PUSTY", [](EventRecord& r) { r.status = 255; }},
      {"no valid date", [](EventRecord& r) { r.month = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRing ring(kC);
    ring.Write(60);
    // Spoils the whole ring before the known download is taken. The five writes that follow leave
    // 45 of these records identical in both images, far more than the nine that would otherwise be
    // enough.
    for (std::uint32_t r = 1; r <= kC; ++r) c.spoil(ring.Slot(r));
    const std::vector<LogImage> known = {ring.Snapshot()};
    ring.Write(5);
    const DeviceMatch m = MatchDevice(AsHistory(known), ring.Snapshot(), 5000);
    EXPECT_FALSE(m.matches);
    // Records that share a single time can count as one at most, so 1 is allowed here and not only
    // 0.
    EXPECT_LE(m.commonRecords, 1u);
  }
}

TEST(MatchDevice, AnOlderFileMatchesTheDeviceItCameFrom) {
  FakeRing ring(kC);
  ring.Write(60);
  const LogImage old = ring.Snapshot();
  ring.Write(20);
  const std::vector<LogImage> known = {ring.Snapshot()};
  // Imported today, taken long ago: the overwritten positions lie in the arc written
  // between the two, the other way round.
  const DeviceMatch m = MatchDevice(AsHistory(known), old, 999999);
  EXPECT_TRUE(m.matches);
  EXPECT_FALSE(m.contradicts);
  // The old file holds writes 10 to 59 and the known download 30 to 79, so they share 30 to 59.
  // The 20 slots that differ were overwritten in between and are no contradiction.
  EXPECT_EQ(m.commonRecords, kC - 20);
}

TEST(MatchDevice, AnotherDeviceOnTheSameFirmwareDoesNotMatch) {
  // Same size and same number of writes, so the newest slot agrees too; only the contents of the
  // records can tell the two rings apart.
  FakeRing ours(kC, 1), theirs(kC, 2);
  ours.Write(60);
  theirs.Write(60);
  const std::vector<LogImage> known = {ours.Snapshot()};
  const DeviceMatch m = MatchDevice(AsHistory(known), theirs.Snapshot(), 5000);
  EXPECT_FALSE(m.matches);
  EXPECT_EQ(m.commonRecords, 0u);
}

TEST(MatchDevice, BestDownloadHasTheMostCommonRecords) {
  FakeRing ring(kC);
  ring.Write(60);
  const LogImage first = ring.Snapshot();
  ring.Write(30);
  const LogImage second = ring.Snapshot();
  ring.Write(5);
  const std::vector<LogImage> known = {first, second};
  const DeviceMatch m = MatchDevice(AsHistory(known), ring.Snapshot(), 5000);
  EXPECT_TRUE(m.matches);
  // The new ring holds writes 45 to 94. It shares 45 to 59, or 15, with the first download and 45
  // to 89, or 45, with the second, so position 1 wins and its count is the one reported.
  EXPECT_EQ(m.bestDownload, std::optional<std::size_t>(1));
  EXPECT_EQ(m.commonRecords, kC - 5);
}

}  // namespace
}  // namespace zev::store
