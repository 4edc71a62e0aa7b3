// Rendering the log image into the event table.
#include <gtest/gtest.h>


#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/filter_kinds.h"
#include "log/sample_log.h"

namespace zev {
namespace {

// Checks how a log image in memory becomes rows of text in a grid, from single cell formats up to
// whole filtered views. The ring tests build a few records, fill a TextGrid from them and read
// columns back; row 0 belongs to the header, so data starts at row 1. Rows run from the newest
// record to the oldest, and a filtered view is either a Blank fill followed by a Selected fill or
// one FillFilteredTable pass. That order matters, because a grid keeps its old texts wherever a
// fill does not write. The closing tests pin down cell formats, headers and the filter's status
// kinds.
class EventTableTest : public ::testing::Test {
 protected:

  // A small ring with recognisable records: record n has status codes[n-1] and
  // alarm n, so a row's record can be read back from its "Alarm" cell.
  static LogImage Ring(std::uint32_t count, std::uint32_t newest, const std::vector<std::uint8_t>& codes) {
    // Value initialisation leaves the slots zeroed, so slot 0 and the slots past count carry no
    // marker and hold no record.
    LogImage image{};
    image.header.recordCount = count;
    image.header.newestIndex = newest;
    // Records are numbered from 1. The second bound stops the writes at the last slot even for a
    // larger count, while the header still carries the count as given.
    for (std::uint32_t n = 1; n <= count && n < kRecordSlots; ++n) {
      EventRecord& r = image.memory[n];
      r.marker = kRecordMarker;
      r.recordIndex = n;
      // The codes repeat in turn: with {1, 68} records 1, 3 and 5 get 1, and records 2, 4 and 6
      // get 68. The list must not be empty, or the remainder would divide by zero.
      r.status = codes[(n - 1) % codes.size()];
      // The alarm is a single byte, so record 256 would read back as 0; rings identified through
      // this cell must stay at 255 records or fewer.
      r.alarm = static_cast<std::uint8_t>(n);
    }
    return image;
  }

  // Copies one column into strings, so the result survives later fills. It skips header row 0,
  // which makes element 0 the row of the newest record.
  static std::vector<std::string> Column(const Grid& g, int c) {
    std::vector<std::string> out;
    for (std::size_t row = 1; row < g.RowCount(); ++row) out.emplace_back(g.Cell(c, row));
    return out;
  }
};

using Texts = std::vector<std::string>;

// With 5 records and the newest at 2, the walk goes 2, 1, then wraps to 5, 4, 3. Column 0 numbers
// the positions from 0, independent of the slot the record lies in.
TEST_F(EventTableTest, AllRecordsNewestFirstWithWrap) {
  TextGrid g;
  FillEventTable(g, Ring(5, 2, {1}), TableFill::All);
  EXPECT_EQ(g.RowCount(), 6u);
  EXPECT_EQ(Column(g, 0), (Texts{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(Column(g, 6), (Texts{"2", "1", "5", "4", "3"}));
  EXPECT_EQ(Column(g, 1), (Texts{"DANE", "DANE", "DANE", "DANE", "DANE"}));
}

// Fills in both modes, because writing texts and blanking rows could each spill into row 0.
TEST_F(EventTableTest, FillNeverWritesHeaderRow) {
  TextGrid g;
  g.SetRowCount(1);
  g.SetCell(3, 0, "header");
  FillEventTable(g, Ring(3, 3, {1}), TableFill::All);
  FillEventTable(g, Ring(3, 3, {1}), TableFill::Blank);
  EXPECT_EQ(g.Cell(3, 0), "header");
}

// A slot that holds no record (cleared for a download, never filled by the device)
// shows only its number, in every mode, so it cannot pass for an event; a record whose
// data bytes are all zero still shows them.
TEST_F(EventTableTest, OnlyASlotWithARecordShowsItsData) {
  // Both separators are tried because only the three supply columns follow the option; the
  // resistance cell must read "0.0" in either pass.
  for (const char sep : {'.', ','}) {
    LogImage image{};
    image.header.recordCount = 2;
    // The newest is slot 2, so row 1 shows the unmarked slot and row 2 shows slot 1, the record of
    // zeros. Its status 0 comes out as the plain number "0".
    image.header.newestIndex = 2;
    image.memory[1].marker = kRecordMarker;  // a record of all zero data
    image.memory[2].status = 1;              // data bytes, but no record marker
    TextGrid g;
    FillEventTable(g, image, TableFill::All, StatusSelection().set(), {sep, nullptr});
    const std::string v = std::string("0") + sep + "0";
    EXPECT_EQ(Column(g, 0), (Texts{"0", "1"}));
    for (int c = 1; c < kColumnCount; ++c) EXPECT_EQ(g.Cell(c, 1), "") << c;
    const Texts record = {"0", "2000-00-00", "00:00:00", "0", "0.0", "0", v, v, v};  // resistance keeps its point
    for (int c = 1; c < kColumnCount; ++c) EXPECT_EQ(g.Cell(c, 2), record[static_cast<std::size_t>(c - 1)]) << c;

    // The filter selects by kind only what is a record: the unmarked slot's kind 1 is not.
    StatusSelection dane;
    dane.set(1);
    // Kind 0 is selected as well, so that the record of zeros passes the filter. It lands in the
    // first data row but keeps its number 1 from the full view, and the row after it stays blank.
    dane.set(0);
    FillEventTable(g, image, TableFill::Blank, dane, {sep, nullptr});
    FillEventTable(g, image, TableFill::Selected, dane, {sep, nullptr});
    EXPECT_EQ(Column(g, 0), (Texts{"1", ""}));
    EXPECT_EQ(g.Cell(1, 1), "0");
  }
}

// With a count of 0 the grid still gets 100 rows, here growing from 3, but neither mode touches
// their cells. Code that reuses a grid must not take the old texts in it for records.
TEST_F(EventTableTest, EmptyLogGivesHundredRowsAndWritesNone) {
  TextGrid g;
  g.SetRowCount(3);
  g.SetCell(1, 2, "old");
  FillEventTable(g, LogImage{}, TableFill::All);
  EXPECT_EQ(g.RowCount(), 100u);
  EXPECT_EQ(g.Cell(1, 2), "old");  // nothing blanks rows a fill does not reach
  FillEventTable(g, LogImage{}, TableFill::Blank);
  EXPECT_EQ(g.Cell(1, 2), "old");
}

TEST_F(EventTableTest, FilteredRowsKeepUnfilteredNumbersAndLeaveBlankRows) {
  // Records 6,5,4,3,2,1 newest first; odd records are DANE, even ones AWARIA.
  const LogImage image = Ring(6, 6, {1, 68});
  TextGrid g;
  FillEventTable(g, image, TableFill::All);
  StatusSelection onlyData;
  // Selects by raw status code: bit 1 lets through status 1, which is shown as "DANE".
  onlyData.set(1);
  FillEventTable(g, image, TableFill::Blank, onlyData);
  FillEventTable(g, image, TableFill::Selected, onlyData);
  EXPECT_EQ(g.RowCount(), 7u);
  // Records 5, 3 and 1 stand at positions 1, 3 and 5 of the full view. They move up to the first
  // rows with those numbers, and the three rows left over are blank, not removed, so the row count
  // stays 7.
  EXPECT_EQ(Column(g, 0), (Texts{"1", "3", "5", "", "", ""}));
  EXPECT_EQ(Column(g, 6), (Texts{"5", "3", "1", "", "", ""}));
  EXPECT_EQ(Column(g, 1), (Texts{"DANE", "DANE", "DANE", "", "", ""}));
}

// Shows why the Blank fill has to come first: a Selected fill writes only as many rows as it finds
// matches and leaves the rest as they were.
TEST_F(EventTableTest, SelectedWithoutBlankLeavesOldRowsBehind) {
  const LogImage image = Ring(4, 4, {1, 68});
  TextGrid g;
  FillEventTable(g, image, TableFill::All);
  StatusSelection onlyFailure;
  onlyFailure.set(68);
  FillEventTable(g, image, TableFill::Selected, onlyFailure);
  // Rows 1-2 rewritten with records 4 and 2; rows 3-4 still hold the full view's texts.
  EXPECT_EQ(Column(g, 0), (Texts{"0", "2", "2", "3"}));
  EXPECT_EQ(Column(g, 6), (Texts{"4", "2", "2", "1"}));
}

TEST_F(EventTableTest, NothingSelectedBlanksEveryRecordRow) {
  const LogImage image = Ring(5, 3, {1, 3, 4});
  TextGrid g;
  FillEventTable(g, image, TableFill::All);
  // An empty selection matches no record, so the Selected fill below writes nothing and the blank
  // rows are what remains.
  FillEventTable(g, image, TableFill::Blank, StatusSelection());
  FillEventTable(g, image, TableFill::Selected, StatusSelection());
  EXPECT_EQ(g.RowCount(), 6u);
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(Column(g, c), Texts(5, "")) << c;
}

// The filter's single pass must leave what a blank fill followed by a selected fill
// leaves, whatever the grid held before: an earlier view of the same log, the rows of
// a longer log, texts in rows an empty log's fill never reaches.
TEST_F(EventTableTest, FilteredFillLeavesWhatBlankThenSelectedLeave) {
  LogImage unmarked = Ring(7, 3, {1, 68, 4, 130});  // wrapped, with a slot that holds no record
  // Slot 2 has status 68, which most selections below include, so only the missing marker keeps it
  // out of the filtered rows.
  unmarked.memory[2].marker = 0;
  LogImage outOfRange = MakeSampleLog(4999, 4999);
  // The count is larger than the memory while the newest index is valid, so the walk also meets
  // positions that have no slot to show.
  outOfRange.header.recordCount = 70000;
  outOfRange.header.newestIndex = 3;
  const LogImage longer = MakeSampleLog(300, 120);
  const struct {
    const char* name;
    LogImage image;
  } logs[] = {
      {"two kinds", Ring(6, 6, {1, 68})},
      {"four kinds, wrapped, one slot empty", unmarked},
      {"empty log", LogImage{}},
      {"counters outside the memory", outOfRange},
      {"full ring", MakeSampleLog(4999, 1234)},
  };
  StatusSelection dataAndFailure;
  dataAndFailure.set(1);
  dataAndFailure.set(68);
  StatusSelection onlyFailure;
  onlyFailure.set(68);
  // The last entry selects all codes, the one before it none, so the two extremes are compared
  // along with the partial filters.
  const StatusSelection selections[] = {dataAndFailure, onlyFailure, StatusSelection(), StatusSelection().set()};

  for (const auto& log : logs) {
    const struct {
      const char* name;
      std::function<void(TextGrid&)> fill;
    } before[] = {
        {"fresh grid", [](TextGrid&) {}},
        {"full view of the same log", [&](TextGrid& g) { FillEventTable(g, log.image, TableFill::All); }},
        {"a longer log", [&](TextGrid& g) { FillEventTable(g, longer, TableFill::All); }},
        {"stale texts everywhere",
         [](TextGrid& g) {
           g.SetRowCount(120);
           // Starts at row 0, so a fill that wrote into the header row would show up as a
           // difference too.
           for (std::size_t row = 0; row < 120; ++row) {
             for (int c = 0; c < kColumnCount; ++c) g.SetCell(c, row, "stale");
           }
         }},
    };
    for (const auto& b : before) {
      for (std::size_t k = 0; k < std::size(selections); ++k) {
        SCOPED_TRACE(testing::Message() << log.name << ", " << b.name << ", selection " << k);
        TextGrid twoFills, oneFill;
        // Both grids must start from the same contents, otherwise a text left over from before
        // would look like a difference between the two ways of filling.
        b.fill(twoFills);
        b.fill(oneFill);
        FillEventTable(twoFills, log.image, TableFill::Blank, selections[k], {',', nullptr});
        // The Selected fill returns how many rows it wrote, and the single pass must report the
        // same number.
        const std::size_t selected =
            FillEventTable(twoFills, log.image, TableFill::Selected, selections[k], {',', nullptr});
        EXPECT_EQ(FillFilteredTable(oneFill, log.image, selections[k], {',', nullptr}), selected);
        // Stops here on a mismatch, because the loop below reads the cells of both grids by the
        // row count of one.
        ASSERT_EQ(oneFill.RowCount(), twoFills.RowCount());
        std::size_t differing = 0;
        for (std::size_t row = 0; row < oneFill.RowCount(); ++row) {
          for (int c = 0; c < kColumnCount; ++c) {
            if (oneFill.Cell(c, row) == twoFills.Cell(c, row)) continue;
            // Prints only the first three differences; a full ring could otherwise produce tens of
            // thousands of messages. The total is still checked below.
            if (++differing <= 3) {
              ADD_FAILURE() << "row " << row << " column " << c << ": \"" << oneFill.Cell(c, row) << "\", not \""
                            << twoFills.Cell(c, row) << "\"";
            }
          }
        }
        EXPECT_EQ(differing, 0u);
      }
    }
  }
}

TEST_F(EventTableTest, StatusTranslatedAtFillTime) {
  const LogImage image = Ring(3, 3, {255, 4, 130});
  Dictionary dictionary;
  RenderOptions options;
  // The options hold only a pointer, so the dictionary must outlive them, and loading English into
  // it later takes effect at the next fill without touching the options.
  options.dictionary = &dictionary;
  TextGrid g;
  FillEventTable(g, image, TableFill::All, StatusSelection().set(), options);
  // Newest first means the codes are read from the end: 130, 4, 255.
  EXPECT_EQ(Column(g, 1), (Texts{"Połączenie z PC", "Wyłaczenie nadprądowe", "PUSTY"}));
  dictionary.LoadBuiltInEnglish();
  EXPECT_EQ(g.Cell(1, 1), "Połączenie z PC");  // rows keep their texts until the next fill
  FillEventTable(g, image, TableFill::All, StatusSelection().set(), options);
  EXPECT_EQ(Column(g, 1), (Texts{"Transfer to PC", "Overcurrent trip", "EMPTY"}));
}

TEST_F(EventTableTest, OutOfRangeCountersNeverReadOutsideTheMemory) {
  struct Case {
    std::uint32_t count, newest;
    std::size_t rows;
  };
  // The row count is the record count capped at 5000, plus the header: 70000 gives 5001 and 5
  // gives 6. The newest index does not affect it, even when it lies outside the ring.
  const Case cases[] = {
      {5000, 4999, 5001}, {70000, 3, 5001}, {0xFFFFFFFFu, 1, 5001}, {5, 0, 6}, {5, 5000, 6}, {3, 70000, 4},
      {6000, 4999, 5001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.newest);
    LogImage image = MakeSampleLog(4999, 4999);
    image.header.recordCount = c.count;
    image.header.newestIndex = c.newest;
    TextGrid g;
    g.SetRowCount(c.rows);
    // Fills column 7 beforehand, so an empty cell there proves that the fill cleared it and did
    // not merely skip the row.
    for (std::size_t row = 1; row < c.rows; ++row) g.SetCell(7, row, "stale");
    FillEventTable(g, image, TableFill::All);
    ASSERT_EQ(g.RowCount(), c.rows);
    // Repeats the walk with the raw counters from the header, to know for each row which slot it
    // stands for.
    std::uint32_t r = c.newest;
    for (std::size_t row = 1; row < c.rows; ++row) {
      // Slots outside 1..4999 show only their position.
      const bool shown = IsShownSlot(r);
      EXPECT_EQ(g.Cell(0, row), std::to_string(row - 1));
      EXPECT_EQ(g.Cell(7, row).empty(), !shown) << "row " << row;
      EXPECT_EQ(g.Cell(1, row).empty(), !shown) << "row " << row;
      r = NextOlder(r, c.count);
    }
    // Filtered: such rows are never selected, whatever the selection.
    FillEventTable(g, image, TableFill::Blank);
    FillEventTable(g, image, TableFill::Selected);
    std::size_t written = 0;
    // A blanked row has no number in column 0, so counting the filled numbers counts the rows the
    // Selected fill wrote.
    for (std::size_t row = 1; row < c.rows; ++row) written += g.Cell(0, row).empty() ? 0 : 1;
    std::size_t expectedRows = 0;
    // Adds 1 for each visited position that is a valid slot. Invalid positions still had a
    // numbered row in the full view but get none here.
    ForEachNewestFirst(image.header, [&](std::uint32_t, std::uint32_t rec) { expectedRows += IsShownSlot(rec); });
    EXPECT_EQ(written, expectedRows);
  }
}

TEST_F(EventTableTest, FullLogRendersEveryRowOfTheRing) {
  const LogImage image = MakeSampleLog(4999, 1234);
  TextGrid g;
  FillEventTable(g, image, TableFill::All);
  ASSERT_EQ(g.RowCount(), 5000u);
  EXPECT_EQ(g.Cell(0, 4999), "4998");
  EXPECT_FALSE(g.Cell(9, 4999).empty());
  // Re-rendering into the same grid gives the same texts.
  TextGrid again;
  FillEventTable(again, image, TableFill::All);
  FillEventTable(again, image, TableFill::All);
  // A step of 97 samples about fifty rows spread over the ring, which keeps the test quick.
  for (std::size_t row = 1; row < 5000; row += 97) {
    for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(again.Cell(c, row), g.Cell(c, row));
  }
}

// The byte counts tenths of a volt. Below 100 the tenth is kept, 99 giving "9.9"; from 100 on the
// value is rounded to whole volts with halves going up, so 104 gives "10.0", 105 "11.0" and 255
// "26.0".
TEST(CellFormats, Volts) {
  const struct {
    std::uint8_t b;
    std::string_view text;
  } cases[] = {{0, "0.0"},   {5, "0.5"},    {51, "5.1"},   {99, "9.9"},   {100, "10.0"}, {104, "10.0"},
               {105, "11.0"}, {121, "12.0"}, {123, "12.0"}, {125, "13.0"}, {126, "13.0"}, {255, "26.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatVolts(c.b, '.'), c.text) << int(c.b);
    std::string comma(c.text);
    comma[comma.find('.')] = ',';
    EXPECT_EQ(FormatVolts(c.b, ','), comma) << int(c.b);
  }
}

// Two digits are a minimum width, not a limit: 7 becomes "07" but 123 stays "123". Unlike volts,
// tenths are never rounded, so 255 gives "25.5".
TEST(CellFormats, DigitsDatesTimesTenths) {
  const struct {
    std::uint8_t b;
    std::string_view two, tenths;
  } cases[] = {{0, "00", "0.0"}, {7, "07", "0.7"}, {9, "09", "0.9"}, {10, "10", "1.0"},
               {99, "99", "9.9"}, {100, "100", "10.0"}, {123, "123", "12.3"}, {255, "255", "25.5"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TwoDigits(c.b), c.two) << int(c.b);
    EXPECT_EQ(FormatTenths(c.b), c.tenths) << int(c.b);
  }

  struct DateCase {
    std::uint8_t year, month, day, hour, minute, second;
    std::string_view date, time;
  };
  // Fields are printed as they are, with no range check. The year follows a fixed "20", so 11
  // gives 2011 while 100 gives "20100".
  const DateCase dates[] = {
      {11, 3, 7, 9, 5, 0, "2011-03-07", "09:05:00"},
      {100, 13, 32, 24, 60, 75, "20100-13-32", "24:60:75"},
      {255, 0, 0, 255, 0, 9, "20255-00-00", "255:00:09"},
  };
  for (const DateCase& d : dates) {
    EventRecord r{};
    r.year = d.year;
    r.month = d.month;
    r.day = d.day;
    r.hour = d.hour;
    r.minute = d.minute;
    r.second = d.second;
    EXPECT_EQ(FormatDate(r), d.date);
    EXPECT_EQ(FormatTime(r), d.time);
  }
}

TEST(CellFormats, SignedUszAndRawBytesInRows) {
  LogImage image{};
  image.header.recordCount = 1;
  image.header.newestIndex = 1;
  EventRecord& r = image.memory[1];
  r.marker = kRecordMarker;
  // The field is signed, so the byte 0xFF must show as -1, while the same byte in the unsigned
  // resistance shows as 25.5.
  r.usz = -1;  // byte 0xFF
  r.resistance = 0xFF;
  r.alarm = 255;
  r.supply5V = 51;
  r.supply12V = 121;
  r.supplyD12V = 125;
  TextGrid g;
  FillEventTable(g, image, TableFill::All, StatusSelection().set(), {','});
  EXPECT_EQ(g.Cell(4, 1), "-1");
  EXPECT_EQ(g.Cell(5, 1), "25.5");
  EXPECT_EQ(g.Cell(6, 1), "255");
  EXPECT_EQ(g.Cell(7, 1), "5,1");
  EXPECT_EQ(g.Cell(8, 1), "12,0");
  EXPECT_EQ(g.Cell(9, 1), "13,0");
  // Changes the record inside the image through the reference; the grid shows it only after the
  // next fill. This is the lowest value a signed byte can hold.
  r.usz = -128;
  FillEventTable(g, image, TableFill::All);
  EXPECT_EQ(g.Cell(4, 1), "-128");
}

TEST(Columns, HeadersSamplesAndHeaderRow) {
  const char* keys[] = {"Nr", "Status", "Dzień", "Godz.", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"};
  const char* samples[] = {"65536",     " Wyłaczenie nadprądowe ", " 2011-00-00 ", " 24:00:00 ", " Usz[V] ",
                           " R[Ohm ",   " Alarm ",                 " +5V[V] ",     " +12V[V] ",  " D12V[V] "};
  for (int c = 0; c < kColumnCount; ++c) {
    EXPECT_EQ(kColumns[c].headerKey, keys[c]);
    EXPECT_EQ(kColumns[c].widthSample, samples[c]);
    // Only the first six headers go through the dictionary; the alarm and supply headers read the
    // same in both languages.
    EXPECT_EQ(kColumns[c].translated, c < 6);
  }

  Dictionary dictionary;
  TextGrid g;
  g.SetRowCount(1);
  WriteHeaderRow(g, dictionary);
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(g.Cell(c, 0), keys[c]);
  dictionary.LoadBuiltInEnglish();
  WriteHeaderRow(g, dictionary);
  const char* english[] = {"No.", "State", "Day", "Hour", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"};
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(g.Cell(c, 0), english[c]);
}

// Order counts as well as content, since the kinds are compared by index. Each name must equal
// StatusText for its code, so the filter and the table use the same words.
TEST(FilterKinds, TwelveKindsInDialogOrder) {
  const std::uint8_t codes[] = {1, 3, 4, 9, 65, 66, 67, 68, 129, 130, 131, 132};
  for (std::size_t i = 0; i < kFilterKinds.size(); ++i) {
    EXPECT_EQ(kFilterKinds[i].code, codes[i]);
    EXPECT_EQ(kFilterKinds[i].name, StatusText(codes[i]));
  }
}

}  // namespace
}  // namespace zev
