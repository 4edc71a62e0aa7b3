// The summary as texts: what the summary windows, zevlog and the report all show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/summary_table.h"
#include "tests/core/record_fixture.h"

namespace zev {
namespace {

using Row = std::vector<std::string>;

// The year is fixed at 2026 and usz and resistance are the same in each record, so the cases
// differ only in status, date and the 12 V supply. That supply is in tenths of a volt: 121 shows
// as 12,1 V.
EventRecord Record(std::uint8_t status, int mo, int d, int h, std::uint8_t supply12V) {
  EventRecord r = test_support::DatedRecord(status, 2026, mo, d, h);
  r.usz = -3;
  r.resistance = 15;
  r.supply12V = supply12V;
  return r;
}

class SummaryTableTest : public ::testing::Test {
 protected:
  SummaryTableTest() {
    // The dated records go in newest first, so the ascending days and months expected below can't
    // come from insertion order. Of the supplies, 113 and 127 fall outside 11,4–12,6 V, while 121
    // and 120 are inside.
    records_ = {Record(68, 10, 1, 12, 121), Record(3, 9, 30, 8, 113), Record(68, 9, 29, 0, 127),
                Record(1, 0, 1, 0, 120)};  // the last without a month
    view_.SetRecords(test_support::ShownRecords(records_), {});
    // Only english_ loads a table; polish_ stays default-constructed, and the tests expect Polish
    // texts from it.
    english_.LoadBuiltInEnglish();
  }

  // The returned reference points into the caller's vector, so that vector must outlive it.
  static const SummarySection& Section(const std::vector<SummarySection>& sections, SummarySectionKind kind) {
    for (const SummarySection& s : sections) {
      if (s.kind == kind) return s;
    }
    // Static, so the reference stays valid after return. ADD_FAILURE marks the test failed but
    // doesn't stop it, and the caller goes on with an empty section.
    static const SummarySection none;
    ADD_FAILURE() << "no section " << SummarySectionName(kind);
    return none;
  }

  std::vector<EventRecord> records_;
  RecordView view_;
  Dictionary polish_;
  Dictionary english_;
};

TEST_F(SummaryTableTest, EverySectionInPolishWithItsFigures) {
  const auto sections = SummarySections(view_, polish_, ',');
  ASSERT_EQ(sections.size(), 5u);
  for (const SummarySection& s : sections) {
    SCOPED_TRACE(s.title);
    // A row's cells are matched to the header by position, so the widths must agree in each
    // section.
    for (const Row& row : s.rows) EXPECT_EQ(row.size(), s.header.size());
  }
  const SummarySection& overview = Section(sections, SummarySectionKind::Overview);
  EXPECT_EQ(overview.title, "Podsumowanie");
  // The two status 68 records are the failures: 2026-09-29 00:00 to 2026-10-01 12:00 is two and a
  // half days, or 60 hours.
  EXPECT_EQ(overview.rows, (std::vector<Row>{{"Rekordy", "4"},
                                             {"Rekordy bez daty", "1"},
                                             {"Rekordy poza granicami", "2"},
                                             {"Średni czas między awariami", "60,0 h"}}));

  const SummarySection& kinds = Section(sections, SummarySectionKind::Kinds);
  EXPECT_EQ(kinds.header, (Row{"Rodzaj zdarzenia", "Liczba", "Pierwsze", "Ostatnie"}));
  // Rows run by status 1, 3, 68, not in record order. A kind with only undated records still gets
  // a row, with "bez daty" in both date cells.
  EXPECT_EQ(kinds.rows, (std::vector<Row>{{"DANE", "1", "bez daty", "bez daty"},
                                          {"Obwód rozwarty", "1", "2026-09-30 08:00:00", "2026-09-30 08:00:00"},
                                          {"AWARIA", "2", "2026-09-29 00:00:00", "2026-10-01 12:00:00"}}));

  const SummarySection& days = Section(sections, SummarySectionKind::Days);
  EXPECT_EQ(days.header, (Row{"Dzień", "Rekordy", "AWARIA", "Obwód rozwarty", "Przekroczenie Usz",
                              "Wyłaczenie nadprądowe", "Ładowanie przerwane"}));
  // The undated record belongs to no day, so the totals add up to 3 although the view holds 4
  // records.
  EXPECT_EQ(days.rows, (std::vector<Row>{{"2026-09-29", "1", "1", "0", "0", "0", "0"},
                                         {"2026-09-30", "1", "0", "1", "0", "0", "0"},
                                         {"2026-10-01", "1", "1", "0", "0", "0", "0"}}));
  const SummarySection& months = Section(sections, SummarySectionKind::Months);
  EXPECT_EQ(months.header[0], "Miesiąc");
  // September's 2 is one failure on the 29th plus one open circuit on the 30th.
  EXPECT_EQ(months.rows, (std::vector<Row>{{"2026-09", "2", "1", "1", "0", "0", "0"},
                                           {"2026-10", "1", "1", "0", "0", "0", "0"}}));

  const SummarySection& values = Section(sections, SummarySectionKind::Values);
  EXPECT_EQ(values.header, (Row{"Wartość", "Minimum", "Kiedy minimum", "Maksimum", "Kiedy maksimum", "Średnia",
                                "Poza granicami", "Granice"}));
  // An assertion that stops the test, because rows are indexed up to 3 below.
  ASSERT_EQ(values.rows.size(), 5u);
  // Usz: -3 V everywhere, the earliest dated record holds both extremes.
  EXPECT_EQ(values.rows[0],
            (Row{"Usz[V]", "-3,0", "2026-09-29 00:00:00", "-3,0", "2026-09-29 00:00:00", "-3,0", "0", "—"}));
  // +12V: 11,3 V and 12,7 V; the mean of 121, 113, 127 and 120 tenths is 12,025 V.
  EXPECT_EQ(values.rows[3], (Row{"+12V[V]", "11,3", "2026-09-30 08:00:00", "12,7", "2026-09-29 00:00:00", "12,03",
                                 "2", "11,4–12,6"}));
}

TEST_F(SummaryTableTest, FollowsTheFilterAndTheLanguage) {
  // An empty upper bound leaves the range open at the end. The record of 09-29 falls before it,
  // and the undated one is dropped too but counted in a row of its own.
  ASSERT_TRUE(view_.SetRange("2026-09-30", ""));
  const auto sections = SummarySections(view_, english_, '.');
  const SummarySection& overview = Section(sections, SummarySectionKind::Overview);
  EXPECT_EQ(overview.title, "Summary");
  // One failure remains, so there is no interval to average and the cell holds a dash. Only the
  // 113 supply is still out of limits.
  EXPECT_EQ(overview.rows, (std::vector<Row>{{"Records", "2 of 4"},
                                             {"Undated records", "0"},
                                             {"Left out by the range (undated)", "1"},
                                             {"Records out of range", "1"},
                                             {"Mean time between failures", "—"}}));
  const SummarySection& kinds = Section(sections, SummarySectionKind::Kinds);
  EXPECT_EQ(kinds.header, (Row{"Event kind", "Count", "First", "Last"}));
  ASSERT_EQ(kinds.rows.size(), 2u);
  EXPECT_EQ(kinds.rows[1][0], "FAILURE");
  const SummarySection& values = Section(sections, SummarySectionKind::Values);
  EXPECT_EQ(values.rows[3][1], "11.3");
  EXPECT_EQ(values.rows[3][5], "11.7");  // (113 + 121) / 2 tenths

  // Nothing shown: every figure says so.
  view_.SetText("no such text");
  // With no records, Kinds and Days have no rows, but Values keeps its rows: dashes for the
  // figures, 0 out of range, and the limits still shown.
  const auto empty = SummarySections(view_, polish_, ',');
  EXPECT_TRUE(Section(empty, SummarySectionKind::Kinds).rows.empty());
  EXPECT_TRUE(Section(empty, SummarySectionKind::Days).rows.empty());
  EXPECT_EQ(Section(empty, SummarySectionKind::Values).rows[2], (Row{"+5V[V]", "—", "—", "—", "—", "—", "0", "4,75–5,25"}));
  EXPECT_EQ(Section(empty, SummarySectionKind::Overview).rows[0], (Row{"Rekordy", "0 z 4"}));
}

TEST(SummaryTable, SectionNamesAndHours) {
  EXPECT_EQ(SummarySectionName(SummarySectionKind::Overview), "overview");
  EXPECT_EQ(SummarySectionName(SummarySectionKind::Values), "values");
  EXPECT_EQ(HoursText(36 * 3600.0, ','), "36,0 h");
  EXPECT_EQ(HoursText(90 * 60.0, '.'), "1.5 h");
  // One decimal of an hour is six minutes, so rounding turns at 180 seconds: 179 s is 0.0497 h and
  // gives 0.0, 181 s is 0.0503 h and gives 0.1.
  EXPECT_EQ(HoursText(179.0, '.'), "0.0 h");
  EXPECT_EQ(HoursText(181.0, '.'), "0.1 h");
}

}  // namespace
}  // namespace zev
