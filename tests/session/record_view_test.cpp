// The records a window shows: filters, the count, go to date, marks and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "session/record_view.h"
#include "tests/core/record_fixture.h"

namespace zev {
namespace {

// Supply is in tenths of a volt: the default 120 is 12,0 V, inside the default limits, so only
// records given another value can be marked for +12V.
EventRecord Record(std::uint8_t status, int y, int mo, int d, int h, std::uint8_t supply12V = 120) {
  EventRecord r = test_support::DatedRecord(status, y, mo, d, h);
  r.supply12V = supply12V;
  return r;
}

// Records run newest first, and record i sits in table row i + 1 while no filter is set, because
// row 0 is the header. The sixth position has no record: it takes up a row but is left out of the
// record counts.
class RecordViewTest : public ::testing::Test {
 protected:
  RecordViewTest() {
    records_ = {
        Record(68, 2026, 9, 13, 8),        // 0
        Record(1, 2026, 9, 12, 20, 113),   // 1: +12V 11,3 reads "11,0"
        Record(3, 2026, 0, 12, 10),        // 2: no month
        Record(1, 2026, 9, 11, 9, 114),    // 3: 11,4 reads "11,0" too, in range
        Record(68, 2026, 9, 10, 7, 127),   // 4
    };
    std::vector<ShownRecord> shown = test_support::ShownRecords(records_);
    // A position without a record at the end.
    shown.push_back(ShownRecord{5, 6, nullptr, 0, 5});
    // Registered before SetRecords, so the setup itself may already count. Tests therefore compare
    // changes_ with a value read earlier, not with zero.
    view_.AddChangedListener([this] { ++changes_; });
    view_.SetRecords(std::move(shown), RecordSourceInfo{});
    english_.LoadBuiltInEnglish();
  }

  // Declared before view_, so it is destroyed after it.
  std::vector<EventRecord> records_;
  RecordView view_;
  Dictionary polish_;
  Dictionary english_;
  int changes_ = 0;
};

TEST_F(RecordViewTest, RangeAsTypedCountsUndatedAndRefusesABadEnd) {
  EXPECT_EQ(view_.CountText(polish_), "");  // no filter: the window shows its own count
  EXPECT_EQ(view_.Shown().size(), 6u);
  // Record 4 (10 September) is too early. Record 2 has no month, so it can't be placed in the
  // range and is reported as undated. The total of 5 leaves out the empty position.
  ASSERT_TRUE(view_.SetRange("2026-09-11", ""));
  EXPECT_EQ(view_.Shown(), (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_EQ(view_.CountText(polish_), "Filtr: 3 z 5 rekordów (bez daty: 1)");
  EXPECT_EQ(view_.CountText(english_), "Filter: 3 of 5 records (undated: 1)");

  const int before = changes_;
  std::string error;
  // The start is valid and would let record 4 in, so the unchanged list below shows that a bad end
  // rejects the whole call and not just its own half.
  EXPECT_FALSE(view_.SetRange("2026-09-01", "2026-9-12", &error));
  EXPECT_EQ(error, "Koniec zakresu „2026-9-12” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS]).");
  // Well formed, but no such day exists: the calendar is checked as well as the pattern.
  EXPECT_FALSE(view_.SetRange("2026-02-30", "", &error));
  EXPECT_NE(error.find("Początek zakresu „2026-02-30”"), std::string::npos) << error;
  // Nothing changed: the range typed before still holds.
  EXPECT_EQ(changes_, before);
  EXPECT_EQ(view_.Shown(), (std::vector<std::size_t>{0, 1, 3}));

  // Outside text in the box is made printable.
  EXPECT_FALSE(view_.SetRange("\x1b[2J", "", &error));
  EXPECT_EQ(error.find('\x1b'), std::string::npos);

  // Kinds combine; the undated count follows them.
  StatusSelection data;
  data.set(1);
  // The range from 11 September still holds. Undated record 2 has status 3, so the kind filter
  // drops it and "bez daty" disappears from the count.
  view_.SetKinds(data);
  EXPECT_EQ(view_.Shown(), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(view_.CountText(polish_), "Filtr: 2 z 5 rekordów");
  // The search sees the time as text: record 1 is from 20:00, record 3 from 09:00.
  view_.SetText("20:00");
  EXPECT_EQ(view_.Shown(), (std::vector<std::size_t>{1}));
  EXPECT_GT(changes_, before);

  // Range, kinds and text all end together, and the empty position is listed again.
  view_.ClearFilter();
  EXPECT_FALSE(view_.Filter().Active());
  EXPECT_EQ(view_.Shown().size(), 6u);
}

TEST_F(RecordViewTest, GoToDateGivesTheTableRow) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> row;
    const char* error;
  };
  // A time is an exact upper bound: at 07:59 record 0 (08:00) is too late, so record 1 in row 2
  // answers. For 11 September 08:00, record 3 (09:00) is too late as well, which gives record 4 in
  // row 5.
  const Case cases[] = {
      {"2026-09-13", 1, ""},
      {"2026-09-13 07:59", 2, ""},
      {"2026-09-12", 2, ""},  // a date alone: that day's newest
      {"2026-09-11 08:00", 5, ""},
      {"2026-09-10 06:59:59", std::nullopt, "Żaden pokazany rekord nie jest z 2026-09-10 06:59:59 ani wcześniejszy."},
      {"wczoraj", std::nullopt, "„wczoraj” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS])."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(view_.RowAtOrBefore(c.text, &error), c.row);
    EXPECT_EQ(error, c.error);
  }
  // Rows count what the filter shows.
  StatusSelection failures;
  failures.set(68);
  // Records 0 and 4 remain as rows 1 and 2. Record 0 is later than the 12th, so record 4 answers
  // with row 2, not its unfiltered row 5.
  view_.SetKinds(failures);
  EXPECT_EQ(view_.RowAtOrBefore("2026-09-12"), std::optional<std::uint32_t>(2));
}

TEST_F(RecordViewTest, MarksOnlyValuesOutsideTheirLimitsWithTheExactValueInTheTip) {
  RenderOptions options;
  options.decimalSeparator = ',';
  view_.SetRenderOptions(options);
  const int plus12 = ColumnOf(MeasuredValue::Supply12V);
  // Row 2 is record 1. Its cell reads the same as that of record 3, so the mark has to come from
  // the stored value, 113 against 114.
  const auto low = view_.MarkAt(2, plus12);
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->value, MeasuredValue::Supply12V);
  EXPECT_EQ(low->toolTip, "+12V[V] = 11,3 V; granice 11,4–12,6 V");
  EXPECT_FALSE(view_.MarkAt(4, plus12).has_value());  // 11,4 V: the limit itself
  EXPECT_TRUE(view_.MarkAt(5, plus12).has_value());   // 12,7 V
  for (int column = 0; column < kColumnCount; ++column) {
    if (column != plus12) {
      EXPECT_FALSE(view_.MarkAt(2, column).has_value()) << column;
    }
  }
  EXPECT_FALSE(view_.MarkAt(0, plus12).has_value());
  EXPECT_FALSE(view_.MarkAt(6, plus12).has_value());  // the empty position
  EXPECT_FALSE(view_.MarkAt(7, plus12).has_value());  // past the rows

  // English, and a limit with one end open.
  options.decimalSeparator = '.';
  options.dictionary = &english_;
  view_.SetRenderOptions(options);
  ValueLimits limits = ValueLimits::Defaults();
  // Limits are in hundredths of a volt: 1250 is 12,5 V. With no lower end 11,3 V passes, and the
  // tip names only the end that exists.
  limits.Of(MeasuredValue::Supply12V) = {std::nullopt, 1250};
  view_.SetLimits(limits);
  EXPECT_FALSE(view_.MarkAt(2, plus12).has_value());
  ASSERT_TRUE(view_.MarkAt(5, plus12).has_value());
  EXPECT_EQ(view_.MarkAt(5, plus12)->toolTip, "+12V[V] = 12.7 V; upper limit 12.5 V");
  limits.Of(MeasuredValue::Supply12V) = {1140, std::nullopt};
  view_.SetLimits(limits);
  EXPECT_EQ(view_.MarkAt(2, plus12)->toolTip, "+12V[V] = 11.3 V; lower limit 11.4 V");

  // Marks follow the rows the filter shows.
  StatusSelection data;
  data.set(1);
  // Records 1 and 3 move up to rows 1 and 2. Record 3 equals the lower limit of 11,4 V, so row 2
  // carries no mark.
  view_.SetKinds(data);
  EXPECT_TRUE(view_.MarkAt(1, plus12).has_value());
  EXPECT_FALSE(view_.MarkAt(2, plus12).has_value());
}

TEST_F(RecordViewTest, TheSummaryFollowsTheFilterAndTheLimits) {
  EXPECT_EQ(view_.Summary().records, 5u);
  // Records 1 (11,3 V) and 4 (12,7 V).
  EXPECT_EQ(view_.Summary().outOfRangeRecords, 2u);
  const int before = changes_;
  ValueLimits wide = ValueLimits::Defaults();
  // With both ends empty no +12V value can be out of range.
  wide.Of(MeasuredValue::Supply12V) = {};
  view_.SetLimits(wide);
  EXPECT_EQ(changes_, before + 1);
  EXPECT_EQ(view_.Summary().outOfRangeRecords, 0u);
  // A date alone as the end includes that whole day, so record 1 at 20:00 stays, with 3 and 4.
  // Undated record 2 falls out of the summary entirely.
  ASSERT_TRUE(view_.SetRange("", "2026-09-12"));
  EXPECT_EQ(view_.Summary().records, 3u);
  EXPECT_EQ(view_.Summary().undated, 0u);
  // Status 68 reads "AWARIA". Record 0 has it too but lies past the range, so only record 4 is
  // left.
  view_.SetText("AWARIA");
  EXPECT_EQ(view_.Summary().records, 1u);
  ASSERT_EQ(view_.Summary().kinds.size(), 1u);
  EXPECT_EQ(view_.Summary().kinds[0].code, 68);
}

}  // namespace
}  // namespace zev
