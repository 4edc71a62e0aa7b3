// A device's merged history turned into the rows a history view shows: order, cells,
// dates, the kind filter, and the TSV and CSV bytes built from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "session/history_table.h"

namespace zev::session {
namespace {

using store::HistoryRow;
using store::HistoryRowKind;

// Raw values are scaled when shown: year 26 reads as 2026, resistance 123 as "12.3" and supply5V
// 50 as "5.0", but supply12V 123 reads as "12.0", so that column is not simply the value divided
// by ten.
EventRecord Rec(std::uint8_t status, std::uint8_t day, std::uint8_t alarm, std::int8_t usz = 12) {
  EventRecord r;
  r.marker = kRecordMarker;
  r.status = status;
  r.year = 26;
  r.month = 9;
  r.day = day;
  r.hour = 8;
  r.minute = 15;
  r.second = 0;
  r.usz = usz;
  r.alarm = alarm;
  r.resistance = 123;
  r.supply5V = 50;
  r.supply12V = 123;
  r.supplyD12V = 7;
  return r;
}

// download is a position in History::downloads, not an id: in the history below, 0 leads to id 41
// and 1 to id 42.
HistoryRow RecordRow(std::uint32_t number, const EventRecord& r, std::size_t download,
                     HistoryRowKind kind = HistoryRowKind::Record) {
  HistoryRow row;
  row.kind = kind;
  row.number = number;
  row.record = r;
  row.download = download;
  return row;
}

// Two downloads, 2026-09-01 and 2026-09-12 08:15 UTC; the second found a gap of 3
// records after record 2, and a conflicting version of record 2.
store::Archive::History TwoVisits() {
  // Rows go in oldest first, the reverse of what the table shows, so with five rows merged.rows[i]
  // comes out as rows[4 - i]: the gap is index 3 here and rows[1] in the tests.
  store::Archive::History h;
  store::DownloadSummary first;
  first.id = 41;
  first.facts.takenUtc = 1788220800;  // 2026-09-01T00:00:00Z
  store::DownloadSummary second;
  second.id = 42;
  second.facts.takenUtc = 1789200900;  // 2026-09-12T08:15:00Z
  h.downloads = {first, second};
  h.merged.rows.push_back(RecordRow(1, Rec(1, 1, 1), 0));
  HistoryRow two = RecordRow(2, Rec(3, 2, 2), 0);
  two.conflicted = true;
  h.merged.rows.push_back(two);
  h.merged.rows.push_back(RecordRow(2, Rec(9, 2, 99), 1, HistoryRowKind::Conflict));
  // Records 3, 4 and 5 are the lost ones. gapBeforeRecordTime stays unset, so unless a test sets
  // it, the note's upper bound is the second download's date.
  HistoryRow gap;
  gap.kind = HistoryRowKind::Gap;
  gap.lostAtLeast = 3;
  gap.gapAfterDownload = 0;
  gap.gapBeforeDownload = 1;
  // Counted in seconds from 2000-01-01, unlike takenUtc, which counts from 1970: 842688900 is 9753
  // days and 29700 seconds, the latter being 08:15.
  gap.gapAfterRecordTime = 842688900;  // 2026-09-14 08:15:00 of the device's clock
  h.merged.rows.push_back(gap);
  h.merged.rows.push_back(RecordRow(6, Rec(65, 11, 6, -5), 1));
  return h;
}

std::vector<std::string> KindsOf(const std::vector<HistoryTableRow>& rows) {
  std::vector<std::string> kinds;
  for (const auto& r : rows) kinds.emplace_back(HistoryKindName(r.kind));
  return kinds;
}

TEST(HistoryTableTest, NewestFirstWithTheEventTablesCellsAndTheDownloadDate) {
  const auto rows = BuildHistoryTable(TwoVisits());
  // This has to be an ASSERT, since the lines below index rows[0] to rows[3] and would read past
  // the end of a shorter table.
  ASSERT_EQ(KindsOf(rows), (std::vector<std::string>{"record", "gap", "conflict", "record", "record"}));
  // The newest record reads as the event table reads it, "Nr" being its ring number.
  const auto expected = RecordCells("6", Rec(65, 11, 6, -5));
  EXPECT_EQ(rows[0].cells, expected);
  EXPECT_EQ(rows[0].cells[1], "START ZEV");
  EXPECT_EQ(rows[0].cells[2], "2026-09-11");
  EXPECT_EQ(rows[0].downloadDate, "2026-09-12T08:15:00Z");
  EXPECT_EQ(rows[0].download, 42);
  EXPECT_EQ(rows[3].downloadDate, "2026-09-01T00:00:00Z");
  EXPECT_EQ(rows[3].download, 41);
  EXPECT_TRUE(rows[3].conflicted);
  EXPECT_EQ(rows[2].cells[0], "2");
  EXPECT_EQ(rows[2].cells[6], "99");
}

TEST(HistoryTableTest, GapNoteBoundsByRecordTimesWhereValidElseByDownloadDates) {
  struct Case {
    std::optional<std::uint32_t> lost;
    std::optional<std::int64_t> after, before;
    std::string note;
  };
  // The two bounds are picked separately: a record time if there is one, else the date of the
  // download on that side. The forms differ, device time without a zone ("2026-09-14 08:15:00")
  // against UTC ending in Z.
  const std::vector<Case> cases = {
      {3, 842688900, 842775300,
       "co najmniej 3 rekordów nadpisanych przed odczytem (między 2026-09-14 08:15:00 a 2026-09-15 08:15:00)"},
      {3, 842688900, std::nullopt,
       "co najmniej 3 rekordów nadpisanych przed odczytem (między 2026-09-14 08:15:00 a 2026-09-12T08:15:00Z)"},
      {4998, std::nullopt, std::nullopt,
       "co najmniej 4998 rekordów nadpisanych przed odczytem (między 2026-09-01T00:00:00Z a 2026-09-12T08:15:00Z)"},
      {std::nullopt, std::nullopt, std::nullopt,
       "nieznana liczba rekordów mogła zostać nadpisana przed odczytem (między 2026-09-01T00:00:00Z a "
       "2026-09-12T08:15:00Z)"},
  };
  for (const Case& c : cases) {
    auto h = TwoVisits();
    HistoryRow& gap = h.merged.rows[3];
    gap.lostAtLeast = c.lost;
    gap.gapAfterRecordTime = c.after;
    gap.gapBeforeRecordTime = c.before;
    const auto rows = BuildHistoryTable(h);
    ASSERT_EQ(rows[1].kind, HistoryRowKind::Gap);
    // A gap has no record behind it, so its note takes the status column and the number and day
    // cells stay empty. Its download date is that of the later download, the one that found the
    // gap.
    EXPECT_EQ(rows[1].cells[1], c.note);
    EXPECT_EQ(rows[1].cells[0], "");
    EXPECT_EQ(rows[1].cells[2], "");
    EXPECT_EQ(rows[1].downloadDate, "2026-09-12T08:15:00Z");
  }
}

TEST(HistoryTableTest, KindFilterKeepsGapsAndConflictsFollowTheirOwnRecord) {
  struct Case {
    std::vector<int> codes;
    std::vector<std::string> kinds;
  };
  // A conflict is filtered by its own status: 9 belongs to the conflicting version of record 2 and
  // 3 to the merged one, so selecting 9 shows the conflict without its record. A gap has no status
  // to match and remains even with an empty selection.
  const std::vector<Case> cases = {
      {{65}, {"record", "gap"}},
      {{9}, {"gap", "conflict"}},
      {{3}, {"gap", "record"}},
      {{}, {"gap"}},
      {{1, 3, 9, 65}, {"record", "gap", "conflict", "record", "record"}},
  };
  for (const Case& c : cases) {
    StatusSelection selected;
    for (int code : c.codes) selected.set(code);
    EXPECT_EQ(KindsOf(BuildHistoryTable(TwoVisits(), selected)), c.kinds) << ::testing::PrintToString(c.codes);
  }
}

TEST(HistoryTableTest, EnglishAndDecimalCommaFollowTheRenderOptions) {
  Dictionary english;
  english.LoadBuiltInEnglish();
  RenderOptions options;
  options.dictionary = &english;
  options.decimalSeparator = ',';
  // StatusSelection() starts empty and would leave just the gap, so set() turns on all codes.
  const auto rows = BuildHistoryTable(TwoVisits(), StatusSelection().set(), options);
  EXPECT_EQ(rows[0].cells[1], "ZEV starts");
  EXPECT_EQ(rows[0].cells[7], "5,0");
  EXPECT_EQ(rows[0].cells[8], "12,0");
  EXPECT_EQ(rows[1].cells[1],
            "at least 3 records overwritten before they were read (between 2026-09-14 08:15:00 and "
            "2026-09-12T08:15:00Z)");
}

TEST(HistoryTableTest, TsvIsTheHeaderAndOneTabSeparatedLinePerRow) {
  auto h = TwoVisits();
  // Only record 1 is kept; downloads still has both entries, so its position 0 resolves to a date.
  h.merged.rows.resize(1);
  const std::string tsv = HistoryTsv(BuildHistoryTable(h), Dictionary());
  EXPECT_EQ(tsv,
            "Nr\tStatus\tDzień\tGodz.\tUsz[V]\tR[Ohm]\tAlarm\t+5V[V]\t+12V[V]\tD12V[V]\tData odczytu\tRodzaj wiersza\n"
            "1\tDANE\t2026-09-01\t08:15:00\t12\t12.3\t1\t5.0\t12.0\t0.7\t2026-09-01T00:00:00Z\trecord\n");
}

TEST(HistoryTableTest, CsvIsUtf8WithBomSemicolonsCrLfAndDefusedFormulas) {
  auto h = TwoVisits();
  h.merged.rows = {h.merged.rows[4]};  // usz -5: a cell starting with "-"
  // Headings get the apostrophe too, so "+5V[V]" becomes "'+5V[V]", while the TSV above leaves it
  // plain. The BOM comes once, before the header.
  const std::string csv = HistoryCsv(BuildHistoryTable(h), Dictionary());
  EXPECT_EQ(csv,
            "\xEF\xBB\xBFNr;Status;Dzień;Godz.;Usz[V];R[Ohm];Alarm;'+5V[V];'+12V[V];D12V[V];Data odczytu;"
            "Rodzaj wiersza\r\n"
            "6;START ZEV;2026-09-11;08:15:00;'-5;12.3;6;5.0;12.0;0.7;2026-09-12T08:15:00Z;record\r\n");
}

TEST(HistoryTableTest, CsvFieldQuotesAndDefuses) {
  struct Case {
    std::string in, out;
  };
  // Two steps in this order: a field starting with =, +, - or @ gets an apostrophe, so that a
  // spreadsheet takes it as text; then a field holding a semicolon, quote or line break is quoted
  // and its inner quotes doubled. Only the first character counts for the first step, so a leading
  // space turns it off.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"a;b", "\"a;b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=a;\"b\"", "\"'=a;\"\"b\"\"\""},
      {"line\r\nbreak", "\"line\r\nbreak\""},
      {" =not first", " =not first"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

TEST(HistoryTableTest, DatesBeyondTheUsualRangeStillReadAsCalendarDates) {
  struct Case {
    std::int64_t utc;
    std::string iso;
  };
  // 2000 is a leap year and 2100 is not, and the 2100 value does not fit in 32 signed bits. For -1
  // the division into days must round down, as truncation would give day 0 and a negative time.
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(IsoUtc(c.utc), c.iso);
  // Record times have their own epoch: 0 is the start of 1970 for IsoUtc and of 2000 here.
  EXPECT_EQ(RecordTimeText(0), "2000-01-01 00:00:00");
}

}  // namespace
}  // namespace zev::session
