// The progress line of zevlog download: whatever the terminal's width, it fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/progress_line.h"

namespace zev::cli {
namespace {

ProgressView Downloading() {
  ProgressView v;
  v.device = "ZEV2 v3.14 SIM";
  v.caption = "Odbieranie danych";
  v.done = 278;
  v.total = 556;
  v.pagesPerSecond = 41.7;
  v.secondsLeft = 7;
  return v;
}

TEST(ProgressLineTest, DropsPartsAsTheTerminalNarrows) {
  struct Case {
    int columns;
    std::string line;
  };
  const Case cases[] = {
      {120, "[ZEV2 v3.14 SIM] Odbieranie danych  [###############...............] 278/556 pages  41.7 pages/s  0:07 left"},
      {100, "[ZEV2 v3.14 SIM] Odbieranie danych  [###############...............] 278/556 pages  0:07 left"},
      {90, "[ZEV2 v3.14 SIM] Odbieranie danych  [###############...............] 278/556 pages"},
      {70, "Odbieranie danych  [###############...............] 278/556 pages"},
      {60, "Odbieranie danych  [##########..........] 278/556 pages"},
      {50, "Odbieranie danych  [#####.....] 278/556 pages"},
      {40, "Odbieranie danych  278/556 pages"},
      {20, "Odbieranie danych  "},
      {1, "O"},
      {0, "Odbieranie danych  [###############...............] 278/556 pages"},  // not known: 80
  };
  for (const Case& c : cases) {
    const std::string line = FitProgressLine(Downloading(), c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    const int columns = c.columns > 0 ? c.columns : 80;
    EXPECT_LT(TextColumns(line), static_cast<std::size_t>(std::max(columns, 2))) << c.columns;
  }
}

TEST(ProgressLineTest, PolishLettersCountAsOneColumnEach) {
  ProgressView v;
  v.caption = "Połączenie z ZEV - czekaj";  // 25 letters, 27 bytes
  EXPECT_EQ(TextColumns(v.caption), 25u);
  EXPECT_EQ(FitProgressLine(v, 26), v.caption);
  EXPECT_EQ(FitProgressLine(v, 11), "Połączenie");
}

}  // namespace
}  // namespace zev::cli
