// zevlog show and zevlog export, run as the built program on generated log files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "files/csv_export.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/sample_log.h"
#include "tests/child_process.h"

namespace zev {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and non-UTF-8 bytes as they are on disk, which the CSV comparisons
// need. A file that cannot be opened reads as an empty string, not as an error, so a test that
// must tell missing from empty has to check that separately.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What one run of zevlog left behind. A `code` of -1 means that the program did not exit by itself
// (a signal ended it, or no child was made), so no expected exit code can match it by accident.
struct Result {
  int code = -1;
  std::string out, err;
};

// The suite works in one folder, whose four log files are written once and shared. A test that
// needs to change or endanger a file makes its own (kinds.zev, keep.zev), because a shared one
// altered here would change the outcome of the tests that run later in the same process.
class CliTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The process id in the name keeps two test
  // programs running at the same time apart, and the removal clears what an earlier process with
  // the same id may have left. Writing a log answers with an empty text on success, hence the
  // comparisons with "".
  static void SetUpTestSuite() {
    dir_ = fs::path(testing::TempDir()) / ("zev-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(WriteLogFile(dir_ / "full.zev", MakeSampleLog(4999, 1700, 3)), "");
    ASSERT_EQ(WriteLogFile(dir_ / "small.zev", Small()), "");
    // Too short to be a log: the tests expect exit code 2 and a message with this count of 1000
    // bytes. The unnamed stream closes at the end of the statement, so the bytes are on disk
    // before any run opens the file.
    std::ofstream(dir_ / "short.zev", std::ios::binary) << std::string(1000, 'z');
    ASSERT_EQ(WriteLogFile(dir_ / "empty.zev", LogImage{}), "");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  // The dictionary is one object for the whole process, and some tests load English into it.
  // Resetting it on both sides of a test keeps that from reaching the next one, even when a failed
  // ASSERT leaves the test early, since TearDown still runs then.
  void SetUp() override { test_support::Language().Reset(); }
  void TearDown() override { test_support::Language().Reset(); }

  // Records 4,3,2,1 newest first with kinds DANE, AWARIA, Połączenie z PC, DANE.
  static LogImage Small() {
    // Records lie in memory from index 1, oldest first, while the table shows the newest first. So
    // kinds[3] goes to memory[4] and is the first row, and kinds[0] goes to memory[1] and is the
    // last.
    LogImage image = MakeSampleLog(4, 4, 9);
    const std::uint8_t kinds[] = {1, 130, 68, 1};
    for (std::uint32_t n = 1; n <= 4; ++n) image.memory[n].status = kinds[n - 1];
    // The supplies are kept in tenths, so 51 is shown as 5,1 or 5.1. The language test looks for
    // exactly this cell to see which decimal separator was used.
    image.memory[2].supply5V = 51;
    return image;
  }

  // Runs zevlog with a controlled environment (lang: value of LANG) and collects both streams.
  static Result Run(const std::string& args, const std::string& lang = "C") {
    // Each call writes to the same two files and overwrites the previous output, so both are read
    // into the Result before returning. Two runs at the same time within one process would mix
    // their output.
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    // LANGUAGE and the LC_ variables can take precedence over LANG, so they are removed and LANG
    // alone decides. The line must stay one simple command: the shell replaces itself with env,
    // and env replaces itself with zevlog, which keeps the program tied to the test. `args` goes
    // to the shell as written, so the caller quotes paths and empty values.
    const std::string command = "env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LC_NUMERIC LANG=" + lang + " '" +
                                ZEVLOG_PATH + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = test_support::RunCommandTiedToTest(command);
    Result r;
    // When no child could be made the status is -1, whose low bits do not read as a normal exit,
    // so that case gives code -1 just as death by a signal does.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadBytes(out);
    r.err = ReadBytes(err);
    return r;
  }

  // Quoted for the shell line that Run builds, so it belongs in `args` only. File operations in
  // the tests use dir_ / name instead, since the quotes would become part of the file name.
  static std::string Path(const char* name) { return "'" + (dir_ / name).string() + "'"; }

  // Keeps empty cells, the last one included: n separators give n + 1 cells, so "a\t" gives "a"
  // and "", and an empty line gives one empty cell. Callers index cells by column, which works for
  // blank rows only because nothing is dropped.
  static std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
      const std::size_t at = line.find(separator, start);
      cells.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) return cells;
      start = at + 1;
    }
  }

  // A newline ends a line rather than starting another, so "a\nb\n" gives two lines and an empty
  // text gives none. A '\r' stays at the end of its line, which is why the CSV checks expect it
  // there.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // What the window's table holds after opening the file (and applying the filter).
  // In the language of test_support::Language().
  static TextGrid Rendered(const LogImage& image, char sep, const StatusSelection* only = nullptr) {
    // Taken by reference because the options below hold a pointer to it. It is the shared
    // dictionary, so a test that expects English cells must load English before calling this.
    const Dictionary& language = test_support::Language();
    TextGrid g;
    RenderOptions options{sep, &language};
    // The table is first filled with each status selected and the filter is then applied to the
    // filled table. The header row goes in last, from the same dictionary as the cells.
    FillEventTable(g, image, TableFill::All, StatusSelection().set(), options);
    if (only) FillFilteredTable(g, image, *only, options);
    WriteHeaderRow(g, language);
    return g;
  }

  // `rows` counts the header, which is row 0: a log of 4999 records needs 5000. Tabs stand between
  // cells and not after the last one, so a blank row comes out as kColumnCount - 1 tabs and a
  // newline.
  static std::string Tsv(const Grid& g, std::size_t rows) {
    std::string text;
    for (std::size_t row = 0; row < rows; ++row) {
      for (int c = 0; c < kColumnCount; ++c) {
        if (c) text += '\t';
        text += g.Cell(c, row);
      }
      text += '\n';
    }
    return text;
  }

  // Static because SetUpTestSuite fills it once for the suite and the static helpers Run and Path
  // read it, while gtest makes a new CliTest object for each test.
  static fs::path dir_;
};

fs::path CliTest::dir_;

// The expected text comes from a second call of MakeSampleLog with the arguments used for
// full.zev. The comparison therefore depends on the generator giving the same log for the same
// arguments.
TEST_F(CliTest, TsvIsEveryCellOfTheRenderedTable) {
  const Result r = Run("show " + Path("full.zev") + " --tsv");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  test_support::Language().LoadBuiltInEnglish();  // LANG=C is not Polish: English texts, '.' separator
  EXPECT_EQ(r.out, Tsv(Rendered(MakeSampleLog(4999, 1700, 3), '.'), 5000));
}

// Language and decimal separator are decided apart from each other. LANG sets both, but --lang
// replaces only the language: Polish surroundings with --lang en still print 5,1, and LANG=C with
// --lang=pl prints Polish titles with 5.1. Both spellings of the option, with a space and with
// '=', are covered.
TEST_F(CliTest, LanguageAndSeparatorFollowOptionsAndEnvironment) {
  const Result pl = Run("show " + Path("small.zev") + " --tsv", "pl_PL.UTF-8");
  ASSERT_EQ(pl.code, 0) << pl.err;
  EXPECT_EQ(pl.out, Tsv(Rendered(Small(), ','), 5));
  EXPECT_NE(pl.out.find("Połączenie z PC"), std::string::npos);
  EXPECT_EQ(Lines(pl.out)[0], "Nr\tStatus\tDzień\tGodz.\tUsz[V]\tR[Ohm]\tAlarm\t+5V[V]\t+12V[V]\tD12V[V]");

  const Result en = Run("show " + Path("small.zev") + " --tsv --lang en", "pl_PL.UTF-8");
  ASSERT_EQ(en.code, 0) << en.err;
  EXPECT_EQ(Lines(en.out)[0], "No.\tState\tDay\tHour\tUsz[V]\tR[Ohm]\tAlarm\t+5V[V]\t+12V[V]\tD12V[V]");
  EXPECT_NE(en.out.find("Transfer to PC"), std::string::npos);
  EXPECT_NE(en.out.find("\t5,1\t"), std::string::npos);  // separator from the environment

  const Result forcedPl = Run("show " + Path("small.zev") + " --tsv --lang=pl");
  ASSERT_EQ(forcedPl.code, 0) << forcedPl.err;
  EXPECT_EQ(Lines(forcedPl.out)[0].substr(0, 9), "Nr\tStatus");
  EXPECT_NE(forcedPl.out.find("\t5.1\t"), std::string::npos);
}

TEST_F(CliTest, AlignedTableLinesUpUtf8Cells) {
  const Result r = Run("show " + Path("small.zev") + " --lang pl");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  // Every row's "Dzień" cell starts in the same display column.
  auto displayColumn = [](const std::string& line, std::size_t byte) {
    std::size_t n = 0;
    // Counts characters instead of bytes by skipping UTF-8 continuation bytes, which have the form
    // 10xxxxxx. "Połączenie" has 12 bytes but counts as 10, so padding by bytes would shift the
    // cells after it by two columns and fail here.
    for (std::size_t i = 0; i < byte; ++i) n += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    return n;
  };
  const std::size_t header = displayColumn(lines[0], lines[0].find("Dzień"));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The first "20" in a line is the start of the year: the columns before it hold a number from
    // 0 to 3 and a status name, and neither contains those digits.
    EXPECT_EQ(displayColumn(lines[i], lines[i].find("20")), header) << lines[i];
  }
  EXPECT_NE(lines[1].find("DANE"), std::string::npos);
}

// The chosen rows move up but keep the numbers they have in the full table. With status 130
// filtered out, the numbers read 0, 1, 3, and the freed row at the end is nine tabs, that is ten
// empty cells. The row count stays that of the unfiltered table.
TEST_F(CliTest, OnlyFiltersAndBlanksTheRest) {
  const Result r = Run("show " + Path("small.zev") + " --tsv --lang pl --only 1,68");
  ASSERT_EQ(r.code, 0) << r.err;
  StatusSelection sel;
  sel.set(1);
  sel.set(68);
  EXPECT_EQ(r.out, Tsv(Rendered(Small(), '.', &sel), 5));
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].substr(0, 7), "0\tDANE\t");
  EXPECT_EQ(lines[2].substr(0, 9), "1\tAWARIA\t");
  EXPECT_EQ(lines[3].substr(0, 7), "3\tDANE\t");
  EXPECT_EQ(lines[4], std::string(9, '\t'));
}

// "other" is the filter dialog's "Inne rodzaje": "PUSTY" and codes without a name.
// Codes 4 and 67 have English names; the Polish ones stay as they were.
TEST_F(CliTest, OnlyOtherAndTheKindNamesInBothLanguages) {
  LogImage image = MakeSampleLog(5, 5, 3);
  const std::uint8_t kinds[] = {255, 7, 4, 67, 1};  // records 1 .. 5
  for (std::uint32_t n = 1; n <= 5; ++n) image.memory[n].status = kinds[n - 1];
  const fs::path file = dir_ / "kinds.zev";
  ASSERT_EQ(WriteLogFile(file, image), "");
  // Cuts out the text between the first two tabs. In "0\tDANE\t..." the tabs are at 1 and 6, which
  // gives 4 characters. In a blank row they are at 0 and 1, which gives an empty string, so rows
  // emptied by the filter appear in the column as "".
  auto kindColumn = [](const std::string& out) {
    std::vector<std::string> column;
    for (const std::string& line : Lines(out)) {
      const std::size_t tab = line.find('\t');
      column.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return column;
  };
  struct Case {
    const char* args;
    std::vector<std::string> kinds;  // the Status column, header first, newest first
  };
  const Case cases[] = {
      {"--lang pl", {"Status", "DANE", "Blokada pomiaru", "Wyłaczenie nadprądowe", "7", "PUSTY"}},
      {"--lang en", {"State", "DATA", "Measurement lock", "Overcurrent trip", "7", "EMPTY"}},
      {"--lang pl --only other", {"Status", "7", "PUSTY", "", "", ""}},
      {"--lang en --only 67,other", {"State", "Measurement lock", "7", "EMPTY", "", ""}},
  };
  for (const Case& c : cases) {
    const Result r = Run("show '" + file.string() + "' --tsv " + c.args);
    ASSERT_EQ(r.code, 0) << c.args << ": " << r.err;
    EXPECT_EQ(kindColumn(r.out), c.kinds) << c.args;
  }
  // The word must match in full: "others" is refused as a usage error, and the message tells the
  // user that "other" is accepted.
  const Result bad = Run("show '" + file.string() + "' --only others");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("or other"), std::string::npos) << bad.err;
}

TEST_F(CliTest, ExportWritesTheCsvBytes) {
  const fs::path out = dir_ / "small export";  // used as given: no extension added
  const Result r = Run("export " + Path("small.zev") + " -o '" + out.string() + "' --lang pl --only 130");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  LogImage image = Small();
  const std::string csv = ReadBytes(out);
  // The header is 33 characters and "\r\n", 35 bytes in all, so the first record starts at offset
  // 35.
  EXPECT_EQ(csv.substr(0, 35), "Status;Data;Godzina;Usz[V];R[Ohm]\r\n");
  // The CSV is in windows-1250, where ł is the byte B3 and ą is B9, unlike the UTF-8 that show
  // prints. The literal is split because a hex escape takes as many hex digits as follow it, and
  // the 'c' of "czenie" would be read as one.
  EXPECT_EQ(csv.substr(35, 16), "Po\xB3\xB9" "czenie z PC;");
  // Three of the four records are filtered out and each leaves a blank row of four semicolons and
  // "\r\n": 3 times 6 is the 18 bytes taken from the end.
  EXPECT_EQ(csv.substr(csv.size() - 18), ";;;;\r\n;;;;\r\n;;;;\r\n");
  StatusSelection sel;
  sel.set(130);
  // Built with the dictionary still in Polish, to match --lang pl. English is loaded further down,
  // for the last export only, so moving that load above this line would change the expected text.
  EXPECT_EQ(csv, BuildCsv(Rendered(image, '.', &sel), image.header));
  EXPECT_FALSE(fs::exists(dir_ / "small export.csv"));

  const Result toStdout = Run("export " + Path("small.zev") + " -o - --lang pl --only 130");
  ASSERT_EQ(toStdout.code, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out, csv);

  const Result full = Run("export " + Path("full.zev") + " -o -");
  ASSERT_EQ(full.code, 0) << full.err;
  test_support::Language().LoadBuiltInEnglish();
  const LogImage fullImage = MakeSampleLog(4999, 1700, 3);
  EXPECT_EQ(full.out, BuildCsv(Rendered(fullImage, '.'), fullImage.header));
}

// Without records there is only the header, with no blank rows after it, even when a filter is
// given. The CSV header has the same Polish titles although the second command runs under LANG=C
// without --lang.
TEST_F(CliTest, EmptyLogGivesHeadersOnly) {
  const Result tsv = Run("show " + Path("empty.zev") + " --tsv --lang pl");
  ASSERT_EQ(tsv.code, 0) << tsv.err;
  EXPECT_EQ(tsv.out, "Nr\tStatus\tDzień\tGodz.\tUsz[V]\tR[Ohm]\tAlarm\t+5V[V]\t+12V[V]\tD12V[V]\n");
  const Result csv = Run("export " + Path("empty.zev") + " -o - --only 1");
  ASSERT_EQ(csv.code, 0) << csv.err;
  EXPECT_EQ(csv.out, "Status;Data;Godzina;Usz[V];R[Ohm]\r\n");
}

// Wrong arguments give code 1, apart from the 2 of a file that cannot be used. The two are told
// apart before any file is opened: "show a.zev b.zev" is an error of usage whether or not those
// files exist. Standard output must stay empty, so that a script reading it gets no half result.
TEST_F(CliTest, UsageErrorsExitOne) {
  const std::string small = Path("small.zev");
  const char* cases[] = {
      "show",
      "show --only 1",
      "show a.zev b.zev",
      "show SMALL --only 2",
      "show SMALL --only 1,,3",
      "show SMALL --only 1,x",
      "show SMALL --only ''",
      "show SMALL --only 0001",
      "show SMALL --only 255",
      "show SMALL --only -1",
      "show SMALL --lang de",
      "show SMALL --lang",
      "show SMALL --bogus",
      "export SMALL",
      "export SMALL -o ''",
      "export SMALL -o x.csv --only 1,2",
      "ports extra",
      "ports --bogus",
      "ports --lang de",
      "ports --tsv=yes",
  };
  for (std::string c : cases) {
    // SMALL in a case stands for the quoted path of small.zev, which is known only at run time.
    // Its 5 characters are replaced in the loop's own copy of the case, and cases without the word
    // run as written.
    if (const auto at = c.find("SMALL"); at != std::string::npos) c.replace(at, 5, small);
    const Result r = Run(c);
    EXPECT_EQ(r.code, 1) << c;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the message begins with the program's name.
    EXPECT_EQ(r.err.rfind("zevlog: ", 0), 0u) << c << ": " << r.err;
    EXPECT_EQ(r.out, "") << c;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.csv"));
}

// Errors in reading the input or placing the output give code 2, with the message in the language
// that zevlog runs in: the second case shows --lang en overriding a Polish environment. The export
// of an unreadable log must also leave no output file behind.
TEST_F(CliTest, FileErrorsExitTwo) {
  struct Case {
    std::string args;
    std::string lang;
    std::string message;
  };
  const std::string shortFile = (dir_ / "short.zev").string();
  const Case cases[] = {
      {"show " + Path("short.zev"), "pl_PL.UTF-8",
       "zevlog: Plik " + shortFile + " nie jest plikiem dziennika: ma 1000 bajtów, a powinien mieć 160296.\n"},
      {"show " + Path("short.zev") + " --lang en", "pl_PL.UTF-8",
       "zevlog: " + shortFile + " is not a log file: it has 1000 bytes instead of 160296.\n"},
      {"export " + Path("short.zev") + " -o " + Path("never.csv"), "C", "is not a log file"},
      {"show " + Path("missing.zev"), "C", "Cannot open"},
      {"export " + Path("small.zev") + " -o " + Path("no-folder/x.csv"), "C",
       "the folder " + (dir_ / "no-folder").string() + " does not exist"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args, c.lang);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "never.csv"));
}

// An export over its own input would destroy the archive; every way of naming the
// input is refused before anything is written.
TEST_F(CliTest, ExportNeverWritesOverItsInput) {
  // A copy of its own, so that a failure here cannot damage small.zev, which other tests read.
  const fs::path archive = dir_ / "keep.zev";
  ASSERT_EQ(WriteLogFile(archive, Small()), "");
  const std::string before = ReadBytes(archive);
  // Both links lead to the same file under another name, as does the path with "." in it, so
  // comparing path texts would miss them. The refusal counts as an error of usage, code 1, and the
  // archive's bytes are compared after each attempt.
  fs::create_symlink(archive, dir_ / "keep-link.zev");
  fs::create_hard_link(archive, dir_ / "keep-hard.zev");
  for (const std::string& out : {archive.string(), (dir_ / "." / "keep.zev").string(),
                                (dir_ / "keep-link.zev").string(), (dir_ / "keep-hard.zev").string()}) {
    const Result r = Run("export " + Path("keep.zev") + " -o '" + out + "' --lang en");
    EXPECT_EQ(r.code, 1) << out;
    EXPECT_NE(r.err.find("the output is the same file as the input"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(archive), before) << out;
  }
  fs::remove(dir_ / "keep-link.zev");
  fs::remove(dir_ / "keep-hard.zev");
}

// --from, --to and --grep choose the rows the unfiltered table shows: checked against
// that table's own cells, compared as text (dates and times of equal width sort as
// they read), the chosen rows first and the rest blank, as --only leaves them.
TEST_F(CliTest, RangeAndGrepChooseTheRowsOfTheFullTable) {
  const Result all = Run("show " + Path("full.zev") + " --tsv --lang pl");
  ASSERT_EQ(all.code, 0) << all.err;
  const std::vector<std::string> allLines = Lines(all.out);
  ASSERT_EQ(allLines.size(), 5000u);
  // A day in the middle of the log, and the minute of one of its records.
  const std::vector<std::string> middle = Split(allLines[2500], '\t');
  const std::string day = middle[2];
  // The date, a 'T' and the hour and minute, as in 2026-09-12T14:05: the form the options take for
  // a time without seconds.
  const std::string minute = middle[2] + "T" + middle[3].substr(0, 5);
  struct Case {
    std::string args;
    std::string low, high;  // date and time as "YYYY-MM-DD hh:mm:ss"; "" open
    std::string status;     // the one status the rows must have; "" any
    std::string text;       // the text (ASCII, upper case) a cell must hold; "" any
  };
  // Both ends of a range belong to it. A day given to --to runs until 23:59:59 and a minute until
  // its second 59, so the expected upper bounds are filled up that way. The --grep cases in lower
  // case, one starting with ł, show that letter case is ignored beyond ASCII too. Options given
  // together must all hold.
  const Case cases[] = {
      {"--from " + day, day + " 00:00:00", "", "", ""},
      {"--to " + day, "", day + " 23:59:59", "", ""},
      {"--from " + day + " --to " + day, day + " 00:00:00", day + " 23:59:59", "", ""},
      {"--to " + minute, "", middle[2] + " " + middle[3].substr(0, 5) + ":59", "", ""},
      {"--from " + minute + ":00 --only 68", middle[2] + " " + middle[3].substr(0, 5) + ":00", "", "AWARIA", ""},
      {"--grep awaria", "", "", "AWARIA", ""},
      {"--grep ładowanie", "", "", "Ładowanie przerwane", ""},
      {"--grep " + middle[3], "", "", "", middle[3]},
      {"--grep AWARIA --to " + day, "", day + " 23:59:59", "AWARIA", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run("show " + Path("full.zev") + " --tsv --lang pl " + c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> expected = {allLines[0]};
    for (std::size_t i = 1; i < allLines.size(); ++i) {
      const std::vector<std::string> cells = Split(allLines[i], '\t');
      const std::string when = cells[2] + " " + cells[3];
      if (!c.low.empty() && when < c.low) continue;
      if (!c.high.empty() && when > c.high) continue;
      if (!c.status.empty() && cells[1] != c.status) continue;
      if (!c.text.empty() && allLines[i].find(c.text) == std::string::npos) continue;
      expected.push_back(allLines[i]);
    }
    // The next two checks guard the case itself. A range that chose no row, or each row, would
    // match even if the option did nothing useful, and a change to the sample log could bring that
    // about unnoticed.
    ASSERT_GT(expected.size(), 1u) << "the case chooses nothing";
    ASSERT_LT(expected.size(), allLines.size()) << "the case chooses everything";
    // Counts the header too, so chosen - 1 rows were selected and index `chosen` is the first
    // blank line in both outputs.
    const std::size_t chosen = expected.size();
    while (expected.size() < allLines.size()) expected.push_back(std::string(kColumnCount - 1, '\t'));
    EXPECT_EQ(Lines(r.out), expected) << chosen - 1 << " rows chosen";

    // The export writes the same rows' first five columns.
    const Result csv = Run("export " + Path("full.zev") + " -o - --lang pl " + c.args);
    ASSERT_EQ(csv.code, 0) << csv.err;
    const std::vector<std::string> csvLines = Lines(csv.out);
    ASSERT_EQ(csvLines.size(), allLines.size());
    for (std::size_t i = 1; i < chosen; ++i) {
      std::vector<std::string> cells = Split(expected[i], '\t');
      std::string resistance = cells[5];
      // Under LANG=C show prints the resistance with a point, while the CSV has a comma in that
      // column. The voltage before it is compared unchanged.
      resistance[resistance.find('.')] = ',';  // the CSV's decimal comma
      // Compared from the first ';' on, leaving out the status: its Polish letters are
      // windows-1250 bytes here and UTF-8 in the table. The '\r' is still there because Lines
      // splits at '\n' alone.
      EXPECT_EQ(csvLines[i].substr(csvLines[i].find(';')),
                ";" + cells[2] + ";" + cells[3] + ";" + cells[4] + ";" + resistance + "\r")
          << i;
    }
    // This line exists because the case was checked above to choose fewer rows than the table has.
    EXPECT_EQ(csvLines[chosen], ";;;;\r");
  }
}

TEST_F(CliTest, ABadDateIsAUsageErrorNamingTheOption) {
  // Each value fails for a different reason: a month and day without leading zeros, 29 February in
  // a year that is not a leap year, month 13, hour 24, and no value at all. The message must name
  // the option and repeat the value, since a command may carry both --from and --to.
  const struct {
    std::string args;
    std::string option;
  } cases[] = {
      {"show " + Path("small.zev") + " --from 2026-9-1", "--from: '2026-9-1'"},
      {"show " + Path("small.zev") + " --to 2026-02-29", "--to: '2026-02-29'"},
      {"export " + Path("small.zev") + " -o - --to 2026-13-01", "--to: '2026-13-01'"},
      {"summary " + Path("small.zev") + " --from 2026-09-12T24:00", "--from: '2026-09-12T24:00'"},
      {"show " + Path("small.zev") + " --from", "option '--from' needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_THAT(r.err, testing::HasSubstr(c.option));
  }
}

// The summary of a small log: its figures against the table zevlog show prints.
TEST_F(CliTest, SummaryAnswersForTheRecordsTheFiltersChoose) {
  const Result table = Run("show " + Path("small.zev") + " --tsv --lang pl");
  ASSERT_EQ(table.code, 0) << table.err;
  std::map<std::string, std::vector<std::string>> whenOf;  // status -> "date time", newest first
  for (const std::string& line : Lines(table.out)) {
    const auto cells = Split(line, '\t');
    // The header's first cell is "Nr" and is skipped. The rows come newest first, so index 0 of
    // each list is the latest time of that status and the last index is the earliest.
    if (cells[0] != "Nr") whenOf[cells[1]].push_back(cells[2] + " " + cells[3]);
  }
  // Ends the test here if the two DANE rows are missing, because the expected lines below read
  // indexes 0 and 1 of this list.
  ASSERT_EQ(whenOf["DANE"].size(), 2u);

  const Result r = Run("summary " + Path("small.zev") + " --tsv --lang pl");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_EQ(lines[0], "overview\tPozycja\tWartość");
  EXPECT_TRUE(has("overview\tRekordy\t4")) << r.out;
  EXPECT_TRUE(has("overview\tRekordy bez daty\t0")) << r.out;
  EXPECT_TRUE(has("kinds\tRodzaj zdarzenia\tLiczba\tPierwsze\tOstatnie")) << r.out;
  // The summary gives the first time before the last one, the reverse of the table's order, so
  // index 1 comes before index 0. The kinds with a single record show the same time twice.
  EXPECT_TRUE(has("kinds\tDANE\t2\t" + whenOf["DANE"][1] + "\t" + whenOf["DANE"][0])) << r.out;
  EXPECT_TRUE(has("kinds\tAWARIA\t1\t" + whenOf["AWARIA"][0] + "\t" + whenOf["AWARIA"][0])) << r.out;
  EXPECT_TRUE(has("kinds\tPołączenie z PC\t1\t" + whenOf["Połączenie z PC"][0] + "\t" + whenOf["Połączenie z PC"][0]))
      << r.out;
  const auto values = std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("values\t"); });
  EXPECT_EQ(values, 6);  // the titles and the five values
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("values\t+5V[V]\t") && l.ends_with("\t4.75–5.25"); }))
      << r.out;

  // The filter works on the texts of the chosen language: in English only the record with status
  // 130 contains "Transfer". With a filter the count is given as chosen of total.
  const Result one = Run("summary " + Path("small.zev") + " --tsv --lang en --grep Transfer");
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_THAT(one.out, testing::HasSubstr("overview\tRecords\t1 of 4\n"));
  // Aligned text: the section titles on their own lines.
  const Result text = Run("summary " + Path("small.zev") + " --lang pl");
  ASSERT_EQ(text.code, 0) << text.err;
  const std::vector<std::string> textLines = Lines(text.out);
  EXPECT_EQ(textLines[0], "Podsumowanie");
  EXPECT_TRUE(std::find(textLines.begin(), textLines.end(), "Wartości mierzone") != textLines.end()) << text.out;
  // A file that is no log is a file error.
  EXPECT_EQ(Run("summary " + Path("short.zev")).code, 2);
  EXPECT_EQ(Run("summary").code, 1);
}

TEST_F(CliTest, HelpPerSubcommand) {
  for (const char* command :
       {"show --help", "export --help", "ports --help", "history --help", "history show --help", "summary --help"}) {
    const Result r = Run(command);
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_NE(r.out.find("Usage: zevlog"), std::string::npos) << command;
  }
}

// The exit codes are documented once: every help shows the same table, and the
// README's table says the same, code by code, word for word.
TEST_F(CliTest, EveryHelpAndTheReadmeListTheSameExitCodes) {
  // Read from the source tree, so the test needs that folder at run time. If the file cannot be
  // read the text is empty, and the search for the table heading below stops the test.
  const std::string readme = ReadBytes(fs::path(ZEV_SOURCE_DIR) / "README.md");
  const std::string help = Run("--help").out;
  const auto tableAt = help.find("Exit codes:");
  ASSERT_NE(tableAt, std::string::npos);
  // Everything from the heading to the end of the main help. The other commands must contain this
  // whole piece unchanged, so a different line break in one of them is enough to fail.
  const std::string table = help.substr(tableAt);
  for (const char* command :
       {"show --help", "export --help", "download --help", "ports --help", "history --help", "history import --help",
        "summary --help"}) {
    EXPECT_NE(Run(command).out.find(table), std::string::npos) << command;
  }

  // The help's rows: "  N  meaning", continued on lines indented by five spaces.
  std::map<int, std::string> helpRows;
  int last = -1;
  for (const std::string& line : Lines(table)) {
    // A row such as "  4  meaning" has its digit at index 2, two spaces at 3 and 4, and the text
    // from 5. The heading fits neither this nor a continuation, and while `last` is -1 such lines
    // are passed over. After the first row, a line that fits neither ends the table.
    if (line.size() > 5 && line.starts_with("  ") && std::isdigit(static_cast<unsigned char>(line[2])) &&
        line.substr(3, 2) == "  ") {
      last = line[2] - '0';
      helpRows[last] = line.substr(5);
    } else if (last >= 0 && line.starts_with("     ")) {
      // A wrapped line is joined with one space, because the README keeps each meaning on one line
      // and the two are compared word for word.
      helpRows[last] += " " + line.substr(5);
    } else if (last >= 0) {
      break;
    }
  }
  // The README's rows: "| N | meaning |" under "| Code | Meaning |".
  std::map<int, std::string> readmeRows;
  const auto readmeAt = readme.find("| Code | Meaning |");
  ASSERT_NE(readmeAt, std::string::npos);
  for (const std::string& line : Lines(readme.substr(readmeAt))) {
    if (line.empty()) break;
    if (line.size() > 6 && std::isdigit(static_cast<unsigned char>(line[2])) && line.ends_with(" |")) {
      // In "| 4 | ab |" the text starts at 6, and the length is the size less 8, for the 6
      // characters before it and the 2 after: 10 - 8 = 2. The heading and the rule below it have
      // no digit at index 2 and are skipped, and an empty line ends the table.
      readmeRows[line[2] - '0'] = line.substr(6, line.size() - 8);
    }
  }
  EXPECT_EQ(helpRows, readmeRows);
  // Two empty maps would also be equal, so the codes 0 to 6 are asked for one by one. Adding or
  // removing an exit code means changing these bounds together with the help and the README.
  for (int code = 0; code <= 6; ++code) EXPECT_TRUE(helpRows.contains(code)) << code;
  EXPECT_FALSE(helpRows.contains(7));
  EXPECT_THAT(helpRows[4], testing::HasSubstr("vanished"));
  EXPECT_THAT(helpRows[6], testing::HasSubstr("two versions"));
}

// What a command prints on request is its product: when standard output cannot take it,
// the command says so and fails like show does, whatever the command.
TEST_F(CliTest, AFailedWriteToStandardOutputIsReported) {
  // Whether this machine has a serial port decides what the two list commands should return, so it
  // is asked first, with a working output.
  const bool anyPort = !Run("ports --tsv").out.empty();
  const struct {
    std::string args;
    int exitCode;
  } cases[] = {
      {"--help", 2},
      {"--version", 2},
      {"ports --help", 2},
      {"download --help", 2},
      {"simulate --help", 2},
      {"demo --help", 2},
      {"show --help", 2},
      {"export --help", 2},
      {"show " + Path("small.zev"), 2},
      // Without a port the list is empty and written nowhere: nothing failed.
      {"ports", anyPort ? 2 : 0},
      {"ports --tsv", anyPort ? 2 : 0},
  };
  for (const auto& c : cases) {
    const fs::path err = dir_ / "stderr";
    // Run cannot be used because it sends standard output to a file. Writing to /dev/full fails as
    // on a full disk, while the error text still goes to a file that can be read.
    const std::string command = "'" + std::string(ZEVLOG_PATH) + "' " + c.args + " >/dev/full 2>'" + err.string() + "'";
    const int status = test_support::RunCommandTiedToTest(command);
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.args;
    // The message is checked only where a failure is expected, because a list without ports has
    // its own text on standard error.
    if (c.exitCode == 2) {
      EXPECT_EQ(ReadBytes(err), "zevlog: cannot write to standard output\n") << c.args;
    }
  }
}

// simulate takes its options one by one, each value in the argument after its option:
// --help, or the first option that is wrong, ends the command there.
TEST_F(CliTest, SimulateTakesItsOptionsInOrder) {
  // The wording depends on what follows an argument. As the last one, "--records=5" could be a
  // known option lacking its value, so both causes are named; with more after it, it is simply
  // unknown. Each case ends in an error or the help, which matters because Run waits for the
  // command to finish.
  const struct {
    const char* args;
    const char* error;  // nullptr: the help is printed
  } cases[] = {
      {"simulate --records=5", "unknown option or missing value: '--records=5'"},
      {"simulate --records=5 --lang en", "unknown option '--records=5'"},
      {"simulate --bogus x", "unknown option '--bogus'"},
      {"simulate --records 5 --fault", "unknown option or missing value: '--fault'"},
      {"simulate file.zev", "unknown option or missing value: 'file.zev'"},
      {"simulate -- --help", "unknown option '--'"},
      {"simulate --records 70000 --layout sideways", "--records takes 0..65535"},
      {"simulate --layout sideways --records 70000", "--layout takes rising or reversed"},
      {"simulate --records 70000 --bogus x", "--records takes 0..65535"},
      {"simulate --newest 5 --newest 70000", "--newest takes 0..65535"},
      {"simulate --fault checksum:cmd=page,page=6 --fault bogus", "--fault: unknown fault kind 'bogus'"},
      {"simulate --pace 4000001", "--pace takes a speed in bit/s"},
      // The language is checked once every other option has passed.
      {"simulate --lang de --records 70000", "--records takes 0..65535"},
      {"simulate --lang de --lang en --lang xx", "--lang takes pl or en, not 'xx'"},
      {"simulate --records 70000 --help", "--records takes 0..65535"},
      {"simulate --records 5 --help --bogus", nullptr},
      // A value is the next argument, whatever it looks like.
      {"simulate --records --help", "--records takes 0..65535"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    if (c.error) {
      EXPECT_EQ(r.code, 1) << c.args;
      // The whole of standard error is compared, so a second complaint about a later option would
      // fail the case.
      EXPECT_EQ(r.err, "zevlog: " + std::string(c.error) + "\n(see zevlog simulate --help)\n") << c.args;
      EXPECT_EQ(r.out, "") << c.args;
    } else {
      EXPECT_EQ(r.code, 0) << c.args;
      EXPECT_THAT(r.out, testing::StartsWith("Usage: zevlog simulate ")) << c.args;
      EXPECT_EQ(r.err, "") << c.args;
    }
  }
}

// What the computer has cannot be set up here, but every line is a port with all its
// fields, and the plain list says the same ports in the same order.
TEST_F(CliTest, PortsTsvHasEveryFieldOfEveryPort) {
  const Result tsv = Run("ports --tsv --lang en");
  ASSERT_EQ(tsv.code, 0) << tsv.err;
  const Result plain = Run("ports --lang en");
  ASSERT_EQ(plain.code, 0) << plain.err;
  const auto tsvLines = Lines(tsv.out);
  const auto plainLines = Lines(plain.out);
  ASSERT_EQ(tsvLines.size(), plainLines.size());
  if (tsvLines.empty()) {
    // The notice goes to standard error, so a script that reads the list gets nothing instead of a
    // sentence.
    EXPECT_EQ(plain.err, "No serial ports found.\n");
  }
  for (std::size_t i = 0; i < tsvLines.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream in(tsvLines[i]);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    // getline gives no field after a final tab, so a port whose last field is empty would count 7
    // instead of 8. Empty fields between tabs are kept by the loop itself.
    if (!tsvLines[i].empty() && tsvLines[i].back() == '\t') fields.push_back("");
    ASSERT_EQ(fields.size(), 8u) << tsvLines[i];
    EXPECT_EQ(fields[0].rfind("/dev/", 0), 0u) << tsvLines[i];
    EXPECT_THAT(fields[2], testing::AnyOf("allowed", "needs-group", "denied", "missing")) << tsvLines[i];
    EXPECT_THAT(fields[4], testing::AnyOf("yes", "no")) << tsvLines[i];
    // Digits only. An empty field passes as well, since there is nothing in it to find.
    EXPECT_EQ(fields[5].find_first_not_of("0123456789"), std::string::npos) << tsvLines[i];
    // The plain line has the same index, starts with the same device path and has two spaces after
    // it, which also stops /dev/ttyS1 from matching a line for /dev/ttyS10.
    EXPECT_EQ(plainLines[i].rfind(fields[0] + "  ", 0), 0u) << plainLines[i];
    EXPECT_NE(plainLines[i].find(fields[1]), std::string::npos) << plainLines[i];
  }
}

}  // namespace
}  // namespace zev
