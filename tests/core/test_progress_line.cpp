// The progress line of zevlog download: whatever the terminal's width, it fits, and it
// never shows part of a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "cli/progress_line.h"
#include "i18n/dictionary.h"

namespace zev::cli {
namespace {

// At 278 of 556 the download is exactly half done, so a bar of 30, 20 or 10 cells shows 15, 10 or
// 5 filled ones. The digits used here are listed again in NoWidthCutsANumber, and the two must
// change together.
ProgressView Downloading() {
  ProgressView v;
  v.device = "ZEV2 v3.14 SIM";
  v.phase = "Odbieranie danych";
  v.done = 278;
  v.total = 556;
  v.pages = "Strona 278 z 556";
  v.records = "2502 rekordy";
  v.left = "zostało ok. 0:07";
  return v;
}

// The line must stay at least one column short of the terminal. The full line takes 120 columns,
// so it needs 121; without the device it takes 103 and the bar then shrinks from 30 cells to 20 to
// 10 before words go.
TEST(ProgressLineTest, DropsPartsAsTheTerminalNarrows) {
  struct Case {
    int columns;
    std::string line;
  };
  const Case cases[] = {
      {121, "[ZEV2 v3.14 SIM] Odbieranie danych  [###############...............]  Strona 278 z 556 · 2502 rekordy · zostało ok. 0:07"},
      {110, "Odbieranie danych  [###############...............]  Strona 278 z 556 · 2502 rekordy · zostało ok. 0:07"},
      {95, "Odbieranie danych  [##########..........]  Strona 278 z 556 · 2502 rekordy · zostało ok. 0:07"},
      {85, "Odbieranie danych  [#####.....]  Strona 278 z 556 · 2502 rekordy · zostało ok. 0:07"},
      {70, "Odbieranie danych  Strona 278 z 556 · 2502 rekordy · zostało ok. 0:07"},
      {60, "Odbieranie danych  Strona 278 z 556 · zostało ok. 0:07"},
      {50, "Odbieranie danych  278/556 · zostało ok. 0:07"},
      // Words go, digits stay.
      {40, "Odbieranie  278/556 · zostało ok. 0:07"},
      {30, "278/556 · zostało ok. 0:07"},
      {20, "Odbieranie  278/556"},
      {12, "278/556"},
      {5, "Odbi"},
      {1, "O"},
      {0, "Odbieranie danych  Strona 278 z 556 · 2502 rekordy · zostało ok. 0:07"},  // not known: 80
  };
  for (const Case& c : cases) {
    const std::string line = FitProgressLine(Downloading(), c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    // Width 0 is checked against 80. Width 1 still shows one letter, so the strict bound is raised
    // to 2 for it.
    const int columns = c.columns > 0 ? c.columns : 80;
    EXPECT_LT(TextColumns(line), static_cast<std::size_t>(std::max(columns, 2))) << c.columns;
  }
}

// At every width, each number on the line is one of the view's numbers whole: the
// line never ends in the middle of one, nor drops a digit.
TEST(ProgressLineTest, NoWidthCutsANumber) {
  const std::string numbers[] = {"2", "3", "14", "278", "556", "2502", "0:07"};  // "ZEV2 v3.14" too
  for (int columns = 1; columns <= 130; ++columns) {
    const std::string line = FitProgressLine(Downloading(), columns);
    // The scan goes byte by byte; the bytes of Polish letters are not digits and are stepped over.
    // The cast matters because isdigit is undefined for negative values.
    for (std::size_t i = 0; i < line.size();) {
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == ':')) ++end;
      // A colon belongs to the number, so 0:07 is looked up whole, while a dot ends it, so v3.14
      // gives 3 and 14.
      const std::string number = line.substr(i, end - i);
      EXPECT_TRUE(std::find(std::begin(numbers), std::end(numbers), number) != std::end(numbers))
          << columns << ": '" << number << "' in " << line;
      // Continuing after the whole number keeps its tail, such as the 78 of 278, from being looked
      // up by itself.
      i = end;
    }
  }
}

// The countdown takes 21 columns. At 40 it leaves room for 16 columns of words and two spaces, 39
// in all; at 26 it stands alone; at 20 it no longer fits and the words come back.
TEST(ProgressLineTest, TheHandshakeCountdownOutlastsThePhasesWords) {
  ProgressView v;
  v.phase = "Połączenie z ZEV - czekaj";  // 25 letters, 27 bytes
  v.left = "najwyżej jeszcze 0:42";
  const struct {
    int columns;
    std::string line;
  } cases[] = {
      {60, "Połączenie z ZEV - czekaj  najwyżej jeszcze 0:42"},
      {40, "Połączenie z ZEV  najwyżej jeszcze 0:42"},
      {26, "najwyżej jeszcze 0:42"},
      {20, "Połączenie z ZEV -"},
      {11, "Połączenie"},
      {6, "Połąc"},
  };
  for (const auto& c : cases) EXPECT_EQ(FitProgressLine(v, c.columns), c.line) << c.columns;
  // Width is counted in characters: "ł" and "ą" take two bytes each but one column.
  EXPECT_EQ(TextColumns(v.phase), 25u);
}

// The counts cover the Polish plural: endings 2 to 4 take "rekordy", except 12 to 14, which take
// "rekordów" like 5 or 1107.
TEST(ProgressLineTest, FiguresInBothLanguages) {
  Dictionary polish;
  Dictionary english;
  english.LoadBuiltInEnglish();
  const struct {
    std::uint32_t records;
    const char* polish;
    const char* english;
  } counts[] = {
      {0, "0 rekordów", "0 records"},       {1, "1 rekord", "1 record"},
      {2, "2 rekordy", "2 records"},        {4, "4 rekordy", "4 records"},
      {5, "5 rekordów", "5 records"},       {12, "12 rekordów", "12 records"},
      {14, "14 rekordów", "14 records"},    {22, "22 rekordy", "22 records"},
      {1107, "1107 rekordów", "1107 records"}, {4994, "4994 rekordy", "4994 records"},
  };
  for (const auto& c : counts) {
    EXPECT_EQ(RecordsFigure(polish, c.records), c.polish);
    EXPECT_EQ(RecordsFigure(english, c.records), c.english);
  }
  EXPECT_EQ(PagesFigure(polish, 123, 556), "Strona 123 z 556");
  EXPECT_EQ(PagesFigure(english, 123, 556), "Page 123 of 556");
  // A page number past the total is shown as the total.
  EXPECT_EQ(PagesFigure(english, 600, 556), "Page 556 of 556");
  using std::chrono::seconds;
  EXPECT_EQ(TimeLeftFigure(polish, seconds(83)), "zostało ok. 1:23");
  EXPECT_EQ(TimeLeftFigure(english, seconds(83)), "about 1:23 left");
  EXPECT_EQ(TimeLeftFigure(english, seconds(5)), "about 0:05 left");
  // Minutes do not roll over into hours: 3725 seconds are 62 minutes and 5 seconds.
  EXPECT_EQ(TimeLeftFigure(english, seconds(3725)), "about 62:05 left");
  EXPECT_EQ(HandshakeLeftFigure(polish, seconds(42)), "najwyżej jeszcze 0:42");
  EXPECT_EQ(HandshakeLeftFigure(english, seconds(42)), "at most 0:42 left");
}

}  // namespace
}  // namespace zev::cli
