// Reading the log on screen: the range, the search, go to date, the limits and the
// chart's click, through the session as both window programs drive it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/log_file.h"
#include "log/sample_log.h"
#include "session_fixture.h"

namespace zev::test {
namespace {

// A ring of 8, record r at Nr 8 - r: dated on 2026-09-10 .. 2026-09-13, record 5 never
// arrived, record 4 with no valid month, record 2 with +12V at 11,3 V.
std::unique_ptr<LogImage> DatedLog() {
  auto image = std::make_unique<LogImage>(MakeSampleLog(8, 8));
  struct Fields {
    std::uint8_t status, month, day, hour;
  };
  //                      record:     1             2              3             4
  const Fields fields[] = {{0, 0, 0, 0}, {1, 9, 10, 6}, {68, 9, 10, 18}, {3, 9, 11, 9}, {1, 13, 11, 10},
                           //         5              6              7              8
                           {0, 0, 0, 0}, {68, 9, 12, 0}, {1, 9, 12, 23}, {66, 9, 13, 8}};
  for (std::uint32_t r = 1; r <= 8; ++r) {
    EventRecord& e = image->memory[r];
    e.status = fields[r].status;
    e.year = 26;
    e.month = fields[r].month;
    e.day = fields[r].day;
    e.hour = fields[r].hour;
    e.minute = 0;
    e.second = 0;
    e.supply5V = 50;
    e.supply12V = r == 2 ? 113 : 120;
    e.supplyD12V = 120;
  }
  image->memory[5] = EventRecord{};
  return image;
}

class ReadingTest : public SessionTest {
 protected:
  void OpenDatedLog() {
    const std::filesystem::path file = dir / "dated.zev";
    ASSERT_EQ(WriteLogFile(file, *DatedLog()), Text());
    session->OpenFileAtStart(file);
    ASSERT_EQ(view.recordCount, "7 z 8 rekordów");
  }

  // The "Nr" of the rows that show a record, top down, and the rows in all.
  std::vector<std::string> ShownNumbers() const {
    std::vector<std::string> out;
    for (std::size_t row = 1; row < session->Table().RowCount(); ++row) {
      if (!session->Table().Cell(1, row).empty()) out.emplace_back(session->Table().Cell(0, row));
    }
    return out;
  }

  // Whether every row below the first `count` is blank, "Nr" included.
  bool BlankBelow(std::size_t count) const {
    for (std::size_t row = count + 1; row < session->Table().RowCount(); ++row) {
      for (int c = 0; c < kColumnCount; ++c) {
        if (!session->Table().Cell(c, row).empty()) return false;
      }
    }
    return true;
  }
};

TEST_F(ReadingTest, TheRangeAndTheSearchDrawTheTableFromRowOneWithTheCount) {
  StartSession();
  OpenDatedLog();
  struct Case {
    const char* from;
    const char* to;
    const char* search;
    std::vector<std::string> numbers;  // "Nr" of the rows shown
    const char* count;
  };
  const Case cases[] = {
      {"2026-09-12", "", "", {"0", "1", "2"}, "Filtr: 3 z 7 rekordów (bez daty: 1)"},
      {"", "2026-09-10 18:00", "", {"6", "7"}, "Filtr: 2 z 7 rekordów (bez daty: 1)"},
      {"2026-09-10", "2026-09-12", "AWARIA", {"2", "6"}, "Filtr: 2 z 7 rekordów"},
      {"", "", "awaria", {"2", "6"}, "Filtr: 2 z 7 rekordów"},
      {"", "", "11,0", {"6"}, "Filtr: 1 z 7 rekordów"},
      {"", "", "", {"0", "1", "2", "4", "5", "6", "7"}, "7 z 8 rekordów"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to + " / " + c.search);
    view.selectedRow.reset();
    ASSERT_TRUE(session->ApplyRange(c.from, c.to));
    session->Search(c.search);
    EXPECT_EQ(ShownNumbers(), c.numbers);
    EXPECT_EQ(view.recordCount, c.count);
    const bool active = std::string(c.count).rfind("Filtr", 0) == 0;
    EXPECT_EQ(view.filterActive, active);
    EXPECT_EQ(session->FilterActive(), active);
    if (active) {
      EXPECT_TRUE(BlankBelow(c.numbers.size()));
    } else {
      // Every position again, the empty one with its "Nr" alone.
      EXPECT_EQ(session->Table().Cell(0, 4), "3");
      EXPECT_EQ(session->Table().Cell(1, 4), "");
    }
    EXPECT_EQ(view.selectedRow, 1u);
  }
  EXPECT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);
}

TEST_F(ReadingTest, ABadDateIsABoxAndChangesNothing) {
  StartSession();
  OpenDatedLog();
  ASSERT_TRUE(session->ApplyRange("2026-09-12", ""));
  std::vector<std::string> before;
  for (std::size_t row = 0; row < session->Table().RowCount(); ++row) {
    for (int c = 0; c < kColumnCount; ++c) before.emplace_back(session->Table().Cell(c, row));
  }
  const std::string count = view.recordCount;
  for (const auto& [from, to] : {std::pair{"2026-9-1", ""}, std::pair{"", "2026-02-29"}, std::pair{"2026-09-12", "x"}}) {
    SCOPED_TRACE(std::string(from) + " .. " + to);
    view.boxes.clear();
    EXPECT_FALSE(session->ApplyRange(from, to));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].rfind("UWAGA: ", 0), 0u) << view.boxes[0];
    EXPECT_EQ(view.recordCount, count);
    std::vector<std::string> after;
    for (std::size_t row = 0; row < session->Table().RowCount(); ++row) {
      for (int c = 0; c < kColumnCount; ++c) after.emplace_back(session->Table().Cell(c, row));
    }
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(view.boxes[0].find("„2026-09-12”"), std::string::npos);
  EXPECT_NE(view.boxes[0].find("„x”"), std::string::npos) << view.boxes[0];
}

TEST_F(ReadingTest, KindsRangeAndSearchCombineAndAFileKeepsTheBarsFilters) {
  StartSession();
  OpenDatedLog();
  ASSERT_TRUE(session->ApplyRange("2026-09-11", ""));
  FilterChecks checks{};
  checks[0] = true;  // DANE
  ASSERT_TRUE(session->ApplyFilter(checks));
  EXPECT_EQ(ShownNumbers(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(view.recordCount, "Filtr: 1 z 7 rekordów (bez daty: 1)");
  // "Pokaż wszystko" ends the kind filter; the bar's range stays.
  session->ShowAllRecords();
  EXPECT_EQ(ShownNumbers(), (std::vector<std::string>{"0", "1", "2", "5"}));
  ASSERT_TRUE(session->ApplyFilter(checks));
  // Opening a file ends the kind filter, as it always has; the range still holds.
  session->OpenFileAtStart(dir / "dated.zev");
  EXPECT_EQ(ShownNumbers(), (std::vector<std::string>{"0", "1", "2", "5"}));
  EXPECT_EQ(view.recordCount, "Filtr: 4 z 7 rekordów (bez daty: 1)");
  ASSERT_TRUE(session->ApplyRange("", ""));
  EXPECT_EQ(view.recordCount, "7 z 8 rekordów");
  EXPECT_FALSE(view.filterActive);
}

TEST_F(ReadingTest, TheSearchFollowsTheLanguage) {
  StartSession();
  OpenDatedLog();
  session->Search("AWARIA");
  EXPECT_EQ(ShownNumbers(), (std::vector<std::string>{"2", "6"}));
  for (const char32_t ch : std::u32string(U"ENG ")) session->TypedKey(ch);
  // In English the kinds are named otherwise: "AWARIA" is found nowhere now.
  EXPECT_TRUE(ShownNumbers().empty());
  EXPECT_EQ(view.recordCount, "Filter: 0 of 7 records");
  session->Search(session->Translate("AWARIA"));
  EXPECT_EQ(ShownNumbers(), (std::vector<std::string>{"2", "6"}));
}

TEST_F(ReadingTest, GoToDateMakesTheNewestShownRecordAtOrBeforeCurrent) {
  StartSession();
  OpenDatedLog();
  struct Case {
    const char* text;
    std::optional<std::uint32_t> row;
  };
  const Case cases[] = {{"2026-09-13", 1}, {"2026-09-12 22:59", 3}, {"2026-09-11", 6}, {"2026-09-10 05:59:59", {}},
                        {"12.09.2026", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    view.selectedRow.reset();
    view.boxes.clear();
    EXPECT_EQ(session->GoToDate(c.text), c.row.has_value());
    EXPECT_EQ(view.selectedRow, c.row);
    EXPECT_EQ(view.boxes.size(), c.row ? 0u : 1u);
  }
  // Rows as the filter shows them.
  session->Search("AWARIA");
  ASSERT_TRUE(session->GoToDate("2026-09-11"));
  EXPECT_EQ(view.selectedRow, 2u);
}

TEST_F(ReadingTest, LimitsFromTheSettingsMarkTheTableAndTheDialogChangesThem) {
  limits.Of(MeasuredValue::Supply12V) = {1000, 1150};  // 12,0 V out, 11,3 V in
  StartSession();
  OpenDatedLog();
  const int plus12 = ColumnOf(MeasuredValue::Supply12V);
  EXPECT_FALSE(session->Records().MarkAt(7, plus12).has_value());  // Nr 6, record 2: 11,3 V
  EXPECT_TRUE(session->Records().MarkAt(1, plus12).has_value());
  EXPECT_EQ(session->Records().Summary().outOfRangeRecords, 6u);

  const int changes = view.tableChanges;
  session->SetLimits(ValueLimits::Defaults());
  EXPECT_GT(view.tableChanges, changes);  // the marks are drawn anew
  ASSERT_TRUE(session->Records().MarkAt(7, plus12).has_value());
  EXPECT_EQ(session->Records().MarkAt(7, plus12)->toolTip, "+12V[V] = 11,3 V; granice 11,4–12,6 V");
  EXPECT_FALSE(session->Records().MarkAt(1, plus12).has_value());
  EXPECT_EQ(session->Records().Summary().outOfRangeRecords, 1u);
  // The cell's text is never marked.
  EXPECT_EQ(session->Table().Cell(plus12, 7), "11,0");
}

TEST_F(ReadingTest, AClickOnTheChartMakesItsRecordCurrentWhenShown) {
  StartSession();
  OpenDatedLog();
  // Records().Records() lists positions newest first: index 6 is Nr 6 (record 2).
  session->SelectRecord(6);
  EXPECT_EQ(view.selectedRow, 7u);
  session->Search("AWARIA");
  session->SelectRecord(6);
  EXPECT_EQ(view.selectedRow, 2u);
  view.selectedRow.reset();
  session->SelectRecord(0);  // not shown by the search
  EXPECT_FALSE(view.selectedRow.has_value());
  session->SelectRecord(99);
  EXPECT_FALSE(view.selectedRow.has_value());
}

TEST_F(ReadingTest, TheViewKnowsWhereTheRecordsCameFrom) {
  StartSession();
  OpenDatedLog();
  const RecordSourceInfo& source = session->Records().Source();
  EXPECT_EQ(source.fileName, "dated.zev");
  EXPECT_EQ(source.downloadUtc, 0);
  EXPECT_FALSE(source.versionText.empty());
  EXPECT_EQ(session->Records().Records().size(), 8u);
}

}  // namespace
}  // namespace zev::test
