// The record filter (times, ranges, text), the value limits and the summary.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "log/log_summary.h"
#include "log/record_query.h"
#include "log/value_limits.h"
#include "tests/core/record_fixture.h"

namespace zev {
namespace {

using namespace std::chrono;

// Seconds since 2000-01-01 00:00 by the standard library's calendar, the independent
// answer every time below is checked against.
std::int64_t Seconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // Nothing here checks the date, so callers must pass a real one; the impossible rows of the
  // tables leave their loop before this is called.
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Both dates become day counts on the same scale, so leap days are settled by the library and
  // not by a formula copied from the code under test. 2000-01-02 gives 1.
  const auto days = (sys_days(date) - sys_days(year(2000) / January / 1)).count();
  // 24LL makes the whole sum 64-bit. The year 2255 lies about 8.08 billion seconds after 2000,
  // which a 32-bit int could not hold. Example: 2000-01-02 03:04:05 is ((1 * 24 + 3) * 60 + 4) *
  // 60 + 5 = 97445.
  return ((days * 24LL + h) * 60 + mi) * 60 + s;
}

// The fields are passed on unchecked on purpose: several tests need records with dates such as
// 2026-02-30 or an hour of 25.
EventRecord Record(std::uint8_t status, int y, int mo, int d, int h, int mi, int s) {
  return test_support::DatedRecord(status, y, mo, d, h, mi, s);
}

// A true flag at index i makes position i one without a record. The flags may be fewer than the
// records: the fixture below gives three for eight, and its tests expect the remaining five to
// have records.
std::vector<ShownRecord> Shown(const std::vector<EventRecord>& records, const std::vector<bool>& empty = {}) {
  return test_support::ShownRecords(records, empty);
}

TEST(RecordSeconds, ValidCalendarValuesOnlyAgreeingWithTheStandardCalendar) {
  struct Case {
    int year, month, day, hour, minute, second;
    bool valid;
  };
  // The rows sit on both sides of the calendar's rules: 2000 is a leap year because 400 divides
  // it, 2100 is not, and month 0, day 0, hour 24, minute 60 and second 60 are each one step
  // outside their range.
  const Case cases[] = {
      {2000, 1, 1, 0, 0, 0, true},      {2000, 2, 29, 12, 0, 0, true},   {2024, 2, 29, 23, 59, 59, true},
      {2023, 2, 29, 0, 0, 0, false},    {2100, 2, 29, 0, 0, 0, false},   {2026, 12, 31, 23, 59, 59, true},
      {2255, 12, 31, 23, 59, 59, true}, {2026, 13, 1, 0, 0, 0, false},   {2026, 0, 10, 0, 0, 0, false},
      {2026, 9, 0, 0, 0, 0, false},     {2026, 4, 31, 0, 0, 0, false},   {2026, 4, 30, 24, 0, 0, false},
      {2026, 4, 30, 0, 60, 0, false},   {2026, 4, 30, 0, 0, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                 std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second));
    const auto t = RecordSeconds(Record(1, c.year, c.month, c.day, c.hour, c.minute, c.second));
    // An ASSERT, because the lines below dereference t; a wrongly refused date has to end the test
    // here.
    ASSERT_EQ(t.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(*t, Seconds(c.year, c.month, c.day, c.hour, c.minute, c.second));
    // The calendar fields come back, and the text names them.
    const CalendarTime back = CalendarOf(*t);
    // SecondsOf returns an optional, compared here with the optional t, so a refusal on the way
    // back fails as a wrong number would.
    EXPECT_EQ(SecondsOf(back), t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    EXPECT_EQ(DateTimeText(*t), text);
    // Without seconds the text is the same one cut after 16 characters: "2000-02-29 12:00:00"
    // becomes "2000-02-29 12:00".
    EXPECT_EQ(DateTimeText(*t, false), std::string(text, 16));
  }
}

TEST(RecordSeconds, TimesBeforeTheDevicesEpochReadBackToo) {
  // A typed range may start before 2000; its seconds are negative.
  const auto t = SecondsOf(CalendarTime{1999, 12, 31, 23, 59, 59});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, -1);
  // Before 2000 the day must be rounded down. Plain integer division gives -1 / 86400 = 0, which
  // would name 2000-01-01; the right day is -1, with 86399 seconds left over for 23:59:59.
  EXPECT_EQ(DateTimeText(*t), "1999-12-31 23:59:59");
  EXPECT_EQ(DateTimeText(Seconds(1996, 2, 29, 6)), "1996-02-29 06:00:00");
}

TEST(ParseDateTime, DatesAndDateTimesAsTypedAtEitherEndOfARange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
  };
  const auto none = std::optional<std::int64_t>();
  // What the text leaves out is filled according to the end of the range: a date alone runs from
  // 00:00:00 to 23:59:59, a minute from :00 to :59, and a full time is the same at both ends.
  // Blanks around the text are accepted, but the fields have fixed widths, an hour needs its
  // minutes, and nothing may follow the seconds.
  const Case cases[] = {
      {"2026-09-12", Seconds(2026, 9, 12), Seconds(2026, 9, 12, 23, 59, 59)},
      {"2026-09-12T14:05", Seconds(2026, 9, 12, 14, 5), Seconds(2026, 9, 12, 14, 5, 59)},
      {"2026-09-12 14:05", Seconds(2026, 9, 12, 14, 5), Seconds(2026, 9, 12, 14, 5, 59)},
      {"2026-09-12T14:05:30", Seconds(2026, 9, 12, 14, 5, 30), Seconds(2026, 9, 12, 14, 5, 30)},
      {"2026-12-31 23:59:59", Seconds(2026, 12, 31, 23, 59, 59), Seconds(2026, 12, 31, 23, 59, 59)},
      {" 2026-09-12 ", Seconds(2026, 9, 12), Seconds(2026, 9, 12, 23, 59, 59)},
      {"2024-02-29", Seconds(2024, 2, 29), Seconds(2024, 2, 29, 23, 59, 59)},
      {"2000-02-29", Seconds(2000, 2, 29), Seconds(2000, 2, 29, 23, 59, 59)},
      {"2023-02-29", none, none},
      {"2100-02-29", none, none},
      {"2026-13-01", none, none},
      {"2026-00-10", none, none},
      {"2026-09-00", none, none},
      {"2026-09-31", none, none},
      {"2026-9-1", none, none},
      {"26-09-12", none, none},
      {"2026/09/12", none, none},
      {"2026-09-12 24:00", none, none},
      {"2026-09-12 23:60", none, none},
      {"2026-09-12 23:59:60", none, none},
      {"2026-09-12 14", none, none},
      {"2026-09-12 14:5", none, none},
      {"2026-09-12x14:05", none, none},
      {"2026-09-12 14:05:30Z", none, none},
      {"2026-09-12 14:05:3", none, none},
      {"", none, none},
      {"dziś", none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The same text is read at both ends, so a refusal has to hold for the start and for the end.
    EXPECT_EQ(ParseDateTime(c.text, RangeEnd::Start), c.start);
    EXPECT_EQ(ParseDateTime(c.text, RangeEnd::End), c.end);
  }
}

// Positions newest first: two without a record, one with an impossible date, one at the
// first second of a day and one at its last.
class RecordFilterTest : public ::testing::Test {
 protected:
  RecordFilterTest() {
    // The tests name their expected records by these indices, so a record inserted or moved here
    // changes the expected lists of the tests that use the fixture. Records 4 and 7 have a kind
    // and values but no usable time, which is what the undated counts rest on.
    records_ = {
        Record(68, 2026, 9, 13, 8, 0, 0),     // 0 AWARIA
        Record(1, 2026, 9, 12, 23, 59, 59),   // 1 DANE
        EventRecord{},                        // 2 no record
        Record(3, 2026, 9, 12, 14, 5, 30),    // 3 Obwód rozwarty
        Record(68, 2026, 2, 30, 10, 0, 0),    // 4 AWARIA, no such day
        Record(1, 2026, 9, 12, 0, 0, 0),      // 5 DANE
        Record(66, 2026, 9, 11, 12, 0, 0),    // 6 Ładowanie przerwane
        Record(3, 2026, 9, 11, 25, 0, 0),     // 7 Obwód rozwarty, no such hour
    };
    // These three values give the text rows something unique to find: 113 tenths of a volt is
    // shown as "11,0", -7 carries a sign, and 47 tenths is searched for as "4.7".
    records_[3].supply12V = 113;
    records_[5].usz = -7;
    records_[6].resistance = 47;
    // Built last, after the value changes above, so that the shown records are sure to carry them.
    shown_ = Shown(records_, {false, false, true});
  }

  std::vector<EventRecord> records_;
  std::vector<ShownRecord> shown_;
};

TEST_F(RecordFilterTest, RangesKindsAndTextCombine) {
  // A selection has one bit for each status code, set by the code itself: bit 68 selects AWARIA.
  StatusSelection failures;
  failures.set(68);
  StatusSelection open;
  open.set(3);
  StatusSelection all = StatusSelection().set();
  // In each row, undated is the number of records that pass the kind and text conditions but
  // cannot be placed in the range for want of a valid time. With no range set it is 0, since such
  // records are then simply shown.
  struct Case {
    const char* name;
    StatusSelection kinds;
    const char* from;
    const char* to;
    std::string text;
    std::vector<std::size_t> shown;
    std::uint32_t undated;
  };
  // Two rows traced: the end "2026-09-12T14:05" becomes 14:05:59 and so takes in record 3 at
  // 14:05:30, while 14:05:29 leaves it out. A range whose start lies after its end shows nothing,
  // yet records 4 and 7 still count as undated, because that count does not depend on the bounds.
  const Case cases[] = {
      {"nothing active: every position, also the empty one", all, "", "", "", {0, 1, 2, 3, 4, 5, 6, 7}, 0},
      {"a day alone as both ends: its first and last second", all, "2026-09-12", "2026-09-12", "", {1, 3, 5}, 2},
      {"open start", all, "", "2026-09-12", "", {1, 3, 5, 6}, 2},
      {"open end", all, "2026-09-12 14:05:30", "", "", {0, 1, 3}, 2},
      {"start one second late", all, "2026-09-12 14:05:31", "", "", {0, 1}, 2},
      {"minute end takes its :59", all, "", "2026-09-12T14:05", "", {3, 5, 6}, 2},
      {"minute end before the record's second", all, "", "2026-09-12 14:05:29", "", {5, 6}, 2},
      {"range and kind: undated counted only for the kind", failures, "2026-09-01", "", "", {0}, 1},
      {"kind alone hides the empty position, keeps undated", failures, "", "", "", {0, 4}, 0},
      {"text in the kind name, any case, Polish letters", all, "", "", "OBWÓD", {3, 7}, 0},
      {"text in the kind name, lower case", all, "", "", "obwód", {3, 7}, 0},
      {"text in a date cell", all, "", "", "2026-09-11", {6, 7}, 0},
      {"text in a time cell", all, "", "", "14:05", {3}, 0},
      {"text in a value as shown (11,3 shows as 11,0)", all, "", "", "11,0", {3}, 0},
      {"text in a signed value", all, "", "", "-7", {5}, 0},
      {"text in R", all, "", "", "4.7", {6}, 0},
      {"text never spans two cells (the time, then Usz 0)", all, "", "", "23:59:590", {}, 0},
      {"text, kind and range", open, "2026-09-12", "", "rozwarty", {3}, 1},
      {"undated records without the text are not counted", all, "2026-09-12", "", "DANE", {1, 5}, 0},
      {"text that is nowhere", all, "", "", "xyz", {}, 0},
      {"from after to: nothing", all, "2026-09-13", "2026-09-12", "", {}, 2},
  };
  // A dictionary with nothing loaded leaves the Polish names as they are, which the rows searching
  // for "OBWÓD" and "DANE" rely on.
  Dictionary polish;
  RenderOptions options;
  options.decimalSeparator = ',';
  options.dictionary = &polish;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordFilter filter;
    filter.kinds = c.kinds;
    // An empty string leaves the bound unset, which means an open end. A mistyped date in the
    // table would yield an empty optional too, and its row would then quietly test an open range.
    if (*c.from) filter.from = ParseDateTime(c.from, RangeEnd::Start);
    if (*c.to) filter.to = ParseDateTime(c.to, RangeEnd::End);
    filter.text = c.text;
    const FilterOutcome out = ApplyRecordFilter(shown_, filter, options);
    EXPECT_EQ(out.shown, c.shown);
    // The total does not depend on the filter: eight positions less the empty one.
    EXPECT_EQ(out.records, 7u);
    // Shown positions and matching records can differ: the first row shows eight positions, but
    // only seven of them have a record. The expected number is therefore counted from the row's
    // list.
    std::uint32_t withRecord = 0;
    for (const std::size_t i : c.shown) withRecord += shown_[i].record != nullptr ? 1 : 0;
    EXPECT_EQ(out.matching, withRecord);
    EXPECT_EQ(out.undated, c.undated);
  }
}

TEST_F(RecordFilterTest, TextIsFoundInTheLanguageTheTableShows) {
  Dictionary english;
  english.LoadBuiltInEnglish();
  RenderOptions options;
  options.dictionary = &english;
  RecordFilter filter;
  // The search text is taken from the dictionary, so a changed translation does not break the
  // test.
  filter.text = std::string(english.Translate("AWARIA"));
  // If the translation equalled the Polish word, the search for "awaria" below would find records
  // 0 and 4 and the test would prove nothing about language.
  ASSERT_NE(filter.text, "AWARIA");
  EXPECT_EQ(ApplyRecordFilter(shown_, filter, options).shown, (std::vector<std::size_t>{0, 4}));
  filter.text = "awaria";
  EXPECT_TRUE(ApplyRecordFilter(shown_, filter, options).shown.empty());
  // The decimal point of English cells.
  filter.text = "11.0";
  EXPECT_EQ(ApplyRecordFilter(shown_, filter, options).shown, (std::vector<std::size_t>{3}));
}

TEST_F(RecordFilterTest, GoToDateFindsTheNewestShownRecordAtOrBefore) {
  // With every position listed in order, a place in this list equals the record's index. The call
  // with {0, 3, 6} further down tells the two apart: the result is a place in the list given, not
  // an index into shown_.
  std::vector<std::size_t> all = {0, 1, 2, 3, 4, 5, 6, 7};
  struct Case {
    std::int64_t time;
    std::optional<std::size_t> at;  // place in `all`
  };
  // The bound is inclusive: 09-12 00:00:00 finds record 5, which has exactly that time. One second
  // before record 1, at 23:59:58, the search passes over record 1 and the empty position 2 and
  // stops at 3.
  const Case cases[] = {
      {Seconds(2026, 9, 13, 8), 0},
      {Seconds(2026, 9, 13, 7, 59, 59), 1},
      {Seconds(2026, 9, 12, 23, 59, 58), 3},
      {Seconds(2026, 9, 12), 5},
      {Seconds(2026, 9, 11, 23, 59, 59), 6},
      {Seconds(2026, 9, 11, 11, 59, 59), std::nullopt},  // the undated ones are never that old
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DateTimeText(c.time));
    EXPECT_EQ(NewestAtOrBefore(shown_, all, c.time), c.at);
  }
  // Among the shown only: place 1 of {0, 3, 6} is record 3.
  EXPECT_EQ(NewestAtOrBefore(shown_, {0, 3, 6}, Seconds(2026, 9, 13)), std::optional<std::size_t>(1));
  // Equal times: the first in list order.
  std::vector<EventRecord> twins = {Record(1, 2026, 1, 1, 0, 0, 0), Record(3, 2026, 1, 1, 0, 0, 0)};
  const auto twinsShown = Shown(twins);
  EXPECT_EQ(NewestAtOrBefore(twinsShown, {0, 1}, Seconds(2026, 1, 2)), std::optional<std::size_t>(0));
}

TEST(ImageRecords, ListsThePositionsNewestFirstAsTheTableDoes) {
  LogImage image{};
  image.header.recordCount = 5;
  image.header.newestIndex = 2;
  // Memory is indexed by record number, starting at 1. Number 3 is left as the zeroed image has
  // it, so its position must come back without a record.
  for (std::uint32_t n : {1u, 2u, 4u, 5u}) {
    image.memory[n] = Record(1, 2026, 1, static_cast<int>(n), 0, 0, 0);
  }
  const auto records = ImageRecords(image, 777);
  ASSERT_EQ(records.size(), 5u);
  // The records form a ring: counting starts at the newest, number 2, goes down to 1, then
  // continues from recordCount, 5, down to 3.
  const std::uint32_t numbers[] = {2, 1, 5, 4, 3};
  for (std::size_t k = 0; k < records.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(records[k].position, k);
    EXPECT_EQ(records[k].number, numbers[k]);
    EXPECT_EQ(records[k].source, k);
    EXPECT_EQ(records[k].downloadUtc, 777);
    // The addresses are compared, not the contents: a listed record points into the image's own
    // memory, so the image must outlive the list.
    EXPECT_EQ(records[k].record, numbers[k] == 3 ? nullptr : &image.memory[numbers[k]]);
  }
}

TEST(ValueLimits, CompareTheExactTenthsTheRecordHolds) {
  const ValueLimits limits = ValueLimits::Defaults();
  struct Case {
    MeasuredValue value;
    std::uint8_t tenths;
    bool out;
  };
  // 113 and 114 tenths both read "11,0" in the table; only 113 lies below 11.4 V.
  const Case cases[] = {
      {MeasuredValue::Supply12V, 113, true},   {MeasuredValue::Supply12V, 114, false},
      {MeasuredValue::Supply12V, 126, false},  {MeasuredValue::Supply12V, 127, true},
      {MeasuredValue::SupplyD12V, 113, true},  {MeasuredValue::SupplyD12V, 114, false},
      {MeasuredValue::SupplyD12V, 126, false}, {MeasuredValue::SupplyD12V, 127, true},
      {MeasuredValue::Supply5V, 47, true},     {MeasuredValue::Supply5V, 48, false},
      {MeasuredValue::Supply5V, 52, false},    {MeasuredValue::Supply5V, 53, true},
      {MeasuredValue::Supply5V, 0, true},      {MeasuredValue::Resistance, 0, false},
      {MeasuredValue::Resistance, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(HeaderOf(c.value)) + " " + std::to_string(c.tenths));
    EventRecord r = Record(1, 2026, 1, 1, 0, 0, 0);
    // Only the field under test is changed. The switch also names Usz, which no row uses: it holds
    // signed whole volts instead of tenths and is checked after the loop.
    switch (c.value) {
      case MeasuredValue::Supply5V: r.supply5V = c.tenths; break;
      case MeasuredValue::Supply12V: r.supply12V = c.tenths; break;
      case MeasuredValue::SupplyD12V: r.supplyD12V = c.tenths; break;
      case MeasuredValue::Resistance: r.resistance = c.tenths; break;
      case MeasuredValue::Usz: break;
    }
    EXPECT_EQ(Hundredths(r, c.value), c.tenths * 10);
    EXPECT_EQ(limits.OutOfRange(r, c.value), c.out);
    // This holds only while the other values of the fixture's record lie within the default
    // limits; one of them outside would make the result true for the rows that expect false.
    EXPECT_EQ(limits.AnyOutOfRange(r), c.out);
  }
  // Usz has no default limits, and whole volts count in hundredths with their sign.
  EventRecord r = Record(1, 2026, 1, 1, 0, 0, 0);
  r.usz = -128;
  // The lowest value a signed byte holds, scaled by 100, needs a wider type: -128 V is -12800
  // hundredths.
  EXPECT_EQ(Hundredths(r, MeasuredValue::Usz), -12800);
  EXPECT_FALSE(limits.OutOfRange(r, MeasuredValue::Usz));
  ValueLimits usz = limits;
  // Limits are in hundredths too: a lower limit of -50 V and no upper one. The limit itself is
  // still in range, so -50 passes and -51 does not.
  usz.Of(MeasuredValue::Usz) = {-5000, std::nullopt};
  EXPECT_TRUE(usz.OutOfRange(r, MeasuredValue::Usz));
  r.usz = -50;
  EXPECT_FALSE(usz.OutOfRange(r, MeasuredValue::Usz));
  r.usz = -51;
  EXPECT_TRUE(usz.OutOfRange(r, MeasuredValue::Usz));
}

TEST(ValueLimits, EachValueNamesItsTableColumn) {
  for (const MeasuredValue v : kMeasuredValues) {
    SCOPED_TRACE(std::string(HeaderOf(v)));
    EXPECT_EQ(kColumns[static_cast<std::size_t>(ColumnOf(v))].headerKey, HeaderOf(v));
    // Going from value to column and back must give the same value, so two values cannot share a
    // column.
    EXPECT_EQ(ValueOfColumn(ColumnOf(v)), v);
  }
  // Columns that show no measured value give an empty result, so a caller has to test for it
  // before using the value.
  for (const int column : {0, 1, 2, 3, 6, 10}) EXPECT_FALSE(ValueOfColumn(column).has_value()) << column;
  EXPECT_EQ(UnitOf(MeasuredValue::Resistance), "Ohm");
  EXPECT_EQ(UnitOf(MeasuredValue::Supply12V), "V");
}

TEST(ValueLimits, HundredthsAsTextAndBack) {
  struct Case {
    std::int32_t value;
    const char* comma;
  };
  // At least one decimal is kept and a second one only when it is not zero: 1140 gives "11,4", 475
  // gives "4,75", -300 gives "-3,0". For -5 the sign has to be written separately, because -5 /
  // 100 is 0 and would lose it.
  const Case cases[] = {{475, "4,75"}, {1140, "11,4"}, {-300, "-3,0"}, {0, "0,0"}, {-5, "-0,05"}, {12800, "128,0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comma);
    EXPECT_EQ(FormatHundredths(c.value, ','), c.comma);
    std::string point = c.comma;
    // Each text in the table contains a comma, which this replacement relies on; find would
    // otherwise return a position outside the string.
    point[point.find(',')] = '.';
    EXPECT_EQ(FormatHundredths(c.value, '.'), point);
    EXPECT_EQ(ParseHundredths(c.comma), c.value);
    EXPECT_EQ(ParseHundredths(point), c.value);
  }
  EXPECT_EQ(ParseHundredths("12"), 1200);
  EXPECT_EQ(ParseHundredths(" +5,2 "), 520);
  // A separator needs digits on both sides and at most two after it, and a sign may stand only in
  // front. "12345678" is refused although 1234567800 would still fit in 32 bits, so the accepted
  // length is tighter than the type requires.
  for (const char* bad : {"", "-", "4,", ",5", "4,751", "4,7x", "1e3", "4..7", "12345678", "4,-5"}) {
    EXPECT_FALSE(ParseHundredths(bad).has_value()) << bad;
  }
}

TEST(ValueLimits, TheSettingLineRoundTripsAndABrokenLineIsRefused) {
  // Each item is name=low:high in hundredths, and an empty side means no limit there. Being whole
  // numbers, the limits need no decimal separator, so the line reads the same in either language.
  EXPECT_EQ(LimitsSetting(ValueLimits::Defaults()), "Usz=:;R=:;5V=475:525;12V=1140:1260;D12V=1140:1260");
  ValueLimits custom = ValueLimits::Defaults();
  // Together these cover a limit on the low side only, on the high side only and on both sides.
  custom.Of(MeasuredValue::Usz) = {-12000, std::nullopt};
  custom.Of(MeasuredValue::Resistance) = {std::nullopt, 2000};
  custom.Of(MeasuredValue::Supply5V) = {480, 520};
  for (const ValueLimits& limits : {ValueLimits::Defaults(), custom, ValueLimits{}}) {
    const std::string line = LimitsSetting(limits);
    SCOPED_TRACE(line);
    EXPECT_EQ(ParseLimitsSetting(line), limits);
  }
  // The order of the items is free.
  EXPECT_EQ(ParseLimitsSetting("D12V=1140:1260;12V=1140:1260;5V=475:525;R=:;Usz=:"), ValueLimits::Defaults());
  // One bad item refuses the whole line; no limits are returned from its good part. The row with
  // 5V twice still names all five values, so checking that none is missing would not be enough to
  // catch it.
  for (const char* bad : {
           "",
           "Usz=:;R=:;5V=475:525;12V=1140:1260",                         // one missing
           "Usz=:;R=:;5V=475:525;12V=1140:1260;D12V=1140:1260;5V=1:2",   // one twice
           "Usz=:;R=:;5V=475:525;12V=1140:1260;D12V=1140:1260;",         // an empty item
           "Usz=:;R=:;5V=475;12V=1140:1260;D12V=1140:1260",              // no colon
           "Usz=:;R=:;5V=4,75:525;12V=1140:1260;D12V=1140:1260",         // not hundredths
           "Usz=:;R=:;5V=525:475;12V=1140:1260;D12V=1140:1260",          // low above high
           "Usz=:;R=:;6V=475:525;12V=1140:1260;D12V=1140:1260",          // unknown name
           "Usz=:;R=:;5V=475:99999999999;12V=1140:1260;D12V=1140:1260",  // overflow
           "Usz:=;R=:;5V=475:525;12V=1140:1260;D12V=1140:1260",          // colon before '='
       }) {
    EXPECT_FALSE(ParseLimitsSetting(bad).has_value()) << bad;
  }
}

// The summary of a small log whose figures are written out here by hand.
TEST(Summarize, FiguresOfASmallLogWorkedOutByHand) {
  std::vector<EventRecord> records = {
      Record(68, 2026, 10, 2, 6, 0, 0),    // 0 AWARIA
      Record(3, 2026, 10, 1, 12, 0, 0),    // 1 Obwód rozwarty
      Record(68, 2026, 9, 30, 18, 0, 0),   // 2 AWARIA
      Record(1, 2026, 9, 30, 9, 0, 0),     // 3 DANE
      Record(68, 2026, 13, 1, 0, 0, 0),    // 4 AWARIA, undated
      Record(9, 2026, 9, 30, 8, 0, 0),     // 5 Przekroczenie Usz
      Record(68, 2026, 9, 29, 6, 0, 0),    // 6 AWARIA
      Record(4, 2026, 8, 31, 23, 59, 59),  // 7 Wyłaczenie nadprądowe
      EventRecord{},                       // 8 no record
  };
  // Values (usz V, R tenths, 5V, 12V, D12V tenths).
  const int values[][5] = {
      {10, 20, 50, 120, 120},  // 0
      {-5, 30, 47, 120, 121},  // 1 5V out
      {10, 20, 50, 113, 120},  // 2 12V out
      {0, 10, 53, 127, 119},   // 3 5V and 12V out
      {-9, 99, 50, 120, 100},  // 4 D12V out, undated: holds Usz's minimum and D12V's too
      {10, 25, 50, 120, 120},  // 5
      {-9, 40, 50, 120, 126},  // 6 Usz's minimum again, dated
      {3, 20, 48, 114, 114},   // 7
  };
  // Only the first eight records have a row of values; position 8 stays empty.
  for (std::size_t i = 0; i < 8; ++i) {
    records[i].usz = static_cast<std::int8_t>(values[i][0]);
    records[i].resistance = static_cast<std::uint8_t>(values[i][1]);
    records[i].supply5V = static_cast<std::uint8_t>(values[i][2]);
    records[i].supply12V = static_cast<std::uint8_t>(values[i][3]);
    records[i].supplyD12V = static_cast<std::uint8_t>(values[i][4]);
  }
  const auto shown = Shown(records, {false, false, false, false, false, false, false, false, true});
  // The second argument lists the positions to summarise. It includes the empty position 8, which
  // must not raise any count.
  const LogSummary s = Summarize(shown, {0, 1, 2, 3, 4, 5, 6, 7, 8}, ValueLimits::Defaults());

  EXPECT_EQ(s.records, 8u);
  EXPECT_EQ(s.undated, 1u);
  ASSERT_EQ(s.kinds.size(), 5u);
  struct Kind {
    std::uint8_t code;
    std::uint32_t count;
    std::optional<std::int64_t> first, last;
  };
  // The kinds come in order of their code. Kind 68 counts four records, the undated one included,
  // but its first and last times come from the dated records 6 and 0.
  const Kind kinds[] = {
      {1, 1, Seconds(2026, 9, 30, 9), Seconds(2026, 9, 30, 9)},
      {3, 1, Seconds(2026, 10, 1, 12), Seconds(2026, 10, 1, 12)},
      {4, 1, Seconds(2026, 8, 31, 23, 59, 59), Seconds(2026, 8, 31, 23, 59, 59)},
      {9, 1, Seconds(2026, 9, 30, 8), Seconds(2026, 9, 30, 8)},
      {68, 4, Seconds(2026, 9, 29, 6), Seconds(2026, 10, 2, 6)},
  };
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(int{kinds[k].code});
    EXPECT_EQ(s.kinds[k].code, kinds[k].code);
    EXPECT_EQ(s.kinds[k].count, kinds[k].count);
    EXPECT_EQ(s.kinds[k].first, kinds[k].first);
    EXPECT_EQ(s.kinds[k].last, kinds[k].last);
  }

  // kKeyKinds' order: AWARIA, Obwód rozwarty, Przekroczenie Usz, Wyłaczenie, Ładowanie.
  using Counts = std::array<std::uint32_t, 5>;
  struct Period {
    std::int64_t start;
    std::uint32_t records;
    Counts counts;
  };
  // Days run from the oldest, and a day without records has no entry. 30 September holds records
  // 2, 3 and 5, but its counts add up to 2 because DANE is not among the key kinds. The day totals
  // add up to 7, as the undated record belongs to no day.
  const Period days[] = {
      {Seconds(2026, 8, 31), 1, {0, 0, 0, 1, 0}}, {Seconds(2026, 9, 29), 1, {1, 0, 0, 0, 0}},
      {Seconds(2026, 9, 30), 3, {1, 0, 1, 0, 0}}, {Seconds(2026, 10, 1), 1, {0, 1, 0, 0, 0}},
      {Seconds(2026, 10, 2), 1, {1, 0, 0, 0, 0}},
  };
  ASSERT_EQ(s.days.size(), std::size(days));
  for (std::size_t d = 0; d < std::size(days); ++d) {
    SCOPED_TRACE(DateTimeText(days[d].start));
    EXPECT_EQ(s.days[d].start, days[d].start);
    EXPECT_EQ(s.days[d].records, days[d].records);
    EXPECT_EQ(s.days[d].counts, days[d].counts);
  }
  // A month starts at the first second of its first day, whatever its earliest record. September
  // takes records 2, 3, 5 and 6: two AWARIA, one Przekroczenie Usz and one DANE, which only the
  // total shows.
  const Period months[] = {
      {Seconds(2026, 8, 1), 1, {0, 0, 0, 1, 0}},
      {Seconds(2026, 9, 1), 4, {2, 0, 1, 0, 0}},
      {Seconds(2026, 10, 1), 2, {1, 1, 0, 0, 0}},
  };
  ASSERT_EQ(s.months.size(), std::size(months));
  for (std::size_t m = 0; m < std::size(months); ++m) {
    SCOPED_TRACE(DateTimeText(months[m].start));
    EXPECT_EQ(s.months[m].start, months[m].start);
    EXPECT_EQ(s.months[m].records, months[m].records);
    EXPECT_EQ(s.months[m].counts, months[m].counts);
  }

  // Minimum, maximum and mean are all in hundredths. The floating factor in the means below keeps
  // the fraction: Usz adds up to 10 V, and 100.0 * 10 / 8 is 125.0, that is 1.25 V.
  struct Value {
    std::int32_t min, max;
    double mean;
    std::size_t minRecord, maxRecord;
    std::uint32_t outOfRange;
  };
  const Value expected[] = {
      // Usz: -9 in 4 (undated) and 6 (dated: wins); 10 in 0, 2, 5: the earliest is 5.
      {-900, 1000, 100.0 * (10 - 5 + 10 + 0 - 9 + 10 - 9 + 3) / 8, 6, 5, 0},
      // R: 1.0 in 3; 9.9 in 4 alone (undated, but no dated record holds it).
      {100, 990, 10.0 * (20 + 30 + 20 + 10 + 99 + 25 + 40 + 20) / 8, 3, 4, 0},
      // +5V: 4.7 in 1, 5.3 in 3.
      {470, 530, 10.0 * (50 + 47 + 50 + 53 + 50 + 50 + 50 + 48) / 8, 1, 3, 2},
      // +12V: 11.3 in 2, 12.7 in 3.
      {1130, 1270, 10.0 * (120 + 120 + 113 + 127 + 120 + 120 + 120 + 114) / 8, 2, 3, 2},
      // D12V: 10.0 in 4, 12.6 in 6 (in range).
      {1000, 1260, 10.0 * (120 + 121 + 120 + 119 + 100 + 120 + 126 + 114) / 8, 4, 6, 1},
  };
  // The expected rows are matched by index, so they must stay in the order of kMeasuredValues.
  for (std::size_t v = 0; v < kMeasuredValueCount; ++v) {
    SCOPED_TRACE(std::string(HeaderOf(kMeasuredValues[v])));
    const ValueSummary& got = s.values[v];
    // The undated record counts here as well: a missing time keeps a record out of the days and
    // months, not out of the value figures.
    EXPECT_EQ(got.count, 8u);
    EXPECT_EQ(got.min, expected[v].min);
    EXPECT_EQ(got.max, expected[v].max);
    EXPECT_DOUBLE_EQ(got.mean, expected[v].mean);
    EXPECT_EQ(got.minRecord, expected[v].minRecord);
    EXPECT_EQ(got.maxRecord, expected[v].maxRecord);
    // Where the extreme is in record 4, RecordSeconds returns nothing, so the summary's time must
    // be empty as well. That is the case for the maximum of R and the minimum of D12V.
    EXPECT_EQ(got.minTime, RecordSeconds(records[expected[v].minRecord]));
    EXPECT_EQ(got.maxTime, RecordSeconds(records[expected[v].maxRecord]));
    EXPECT_EQ(got.outOfRange, expected[v].outOfRange);
  }
  // A record counts once however many of its values are out: the values above add up to 2 + 2 + 1
  // = 5, but record 3 accounts for two of them.
  EXPECT_EQ(s.outOfRangeRecords, 4u);  // 1, 2, 3, 4
  // Dated AWARIA: 09-29 06:00, 09-30 18:00, 10-02 06:00: 36 h then 36 h.
  ASSERT_TRUE(s.meanSecondsBetweenFailures.has_value());
  EXPECT_DOUBLE_EQ(*s.meanSecondsBetweenFailures, 36.0 * 3600);
}

TEST(Summarize, FollowsTheShownRecordsAndNeedsTwoFailures) {
  std::vector<EventRecord> records = {Record(68, 2026, 1, 2, 0, 0, 0), Record(1, 2026, 1, 1, 0, 0, 0)};
  const auto shown = Shown(records);
  // Only position 0 is passed, so the DANE record must leave no trace in the figures even though
  // it is in the list.
  const LogSummary one = Summarize(shown, {0}, ValueLimits::Defaults());
  EXPECT_EQ(one.records, 1u);
  ASSERT_EQ(one.kinds.size(), 1u);
  EXPECT_EQ(one.kinds[0].code, 68);
  // A single failure spans no interval, so the mean is empty rather than zero, which would read as
  // failures at the same moment.
  EXPECT_FALSE(one.meanSecondsBetweenFailures.has_value());
  const LogSummary none = Summarize(shown, {}, ValueLimits::Defaults());
  EXPECT_EQ(none.records, 0u);
  EXPECT_TRUE(none.kinds.empty());
  EXPECT_TRUE(none.days.empty());
  // For an empty selection only the count of a value is checked here; its minimum, maximum and
  // mean are not, so read the count before using them.
  EXPECT_EQ(none.values[0].count, 0u);
}

}  // namespace
}  // namespace zev
