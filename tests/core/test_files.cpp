// The .zev file and the CSV export.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "file_test_support.h"
#include "files/csv_export.h"
#include "files/log_file.h"
#include "session/log_view.h"
#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/sample_log.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::RunId;
using test_support::WriteBytes;

// Checks saving and loading the log image as a fixed-size file, the file names offered for it, and
// the CSV text made from a filled grid. Results go through Said, which gives the message in the
// current shared language, or an empty string on success. Since that language is shared, the
// fixtures reset it before and after each test. Failure tests look past the message: the old file,
// or the image passed in, must be unchanged and no temporary file may remain. The CSV tests run
// from image to grid to bytes, so they depend on the grid having been filled first.
class FilesTest : public ::testing::Test {
 protected:
  // The run id and test name in the folder name keep parallel runs and tests apart. Anything left
  // under that name is removed first, so Listing sees only what the test itself made.
  void SetUp() override {
    test_support::Language().Reset();
    dir_ = fs::path(testing::TempDir()) /
           ("zev-files-" + RunId() + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Resets the language again, because a test may leave English loaded and later tests expect
  // Polish messages.
  void TearDown() override {
    test_support::Language().Reset();
    fs::remove_all(dir_);
  }
  // Files in the folder other than those named: a temporary left behind shows here.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // A directory iterator gives names in no particular order, so they are sorted to compare with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(FilesTest, RoundTripByteForByte) {
  LogImage image = MakeSampleLog(4999, 321, 5);
  // Sets reserved and filler bytes to values other than zero, so a codec that dropped them or
  // wrote zeros in their place would fail the comparison.
  image.header.reservedWord = 0xDEADBEEF;
  image.header.reservedTail = {1, 2, 3, 4};
  image.memory[0].status = 77;  // slot 0 is carried though never shown
  image.memory[17].filler1 = {9, 8, 7};
  const fs::path file = dir_ / "log.zev";
  ASSERT_EQ(test_support::Said(WriteLogFile(file, image)), "");
  const std::string bytes = ReadBytes(file);
  ASSERT_EQ(bytes.size(), kLogFileSize);
  std::string expected(kLogFileSize, '\0');
  // Encodes the image straight into memory as the reference for the file's bytes. The span has a
  // fixed extent, so the string must already have its full size here.
  EncodeImage(image, std::span<std::uint8_t, kLogFileSize>(reinterpret_cast<std::uint8_t*>(expected.data()), kLogFileSize));
  EXPECT_TRUE(bytes == expected);

  LogImage back{};
  ASSERT_EQ(test_support::Said(ReadLogFile(file, back)), "");
  // Compares the whole image, including slot 0 and the filler, which a comparison of displayed
  // rows would miss.
  EXPECT_TRUE(back == image);
  // Written again from what was read, the file is the same.
  ASSERT_EQ(test_support::Said(WriteLogFile(dir_ / "again.zev", back)), "");
  EXPECT_TRUE(ReadBytes(dir_ / "again.zev") == bytes);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"again.zev", "log.zev"}));
}

// An image that was never filled is still saved at full size, so it can be loaded again like any
// other log.
TEST_F(FilesTest, FreshImageSavesAsZeros) {
  ASSERT_EQ(test_support::Said(WriteLogFile(dir_ / "zero.zev", LogImage{})), "");
  EXPECT_EQ(ReadBytes(dir_ / "zero.zev"), std::string(kLogFileSize, '\0'));
}

TEST_F(FilesTest, WrongSizesAreRefusedAndTheImageStays) {
  const LogImage before = MakeSampleLog(50, 20);
  // Covers an empty file, very short ones, one byte too few, one byte too many and a doubled file:
  // the size has to match exactly, and extra bytes are not ignored.
  const std::size_t sizes[] = {0, 1, 296, kLogFileSize - 1, kLogFileSize + 1, 2 * kLogFileSize};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const fs::path file = dir_ / "bad.zev";
    WriteBytes(file, std::string(size, '\x07'));
    // Takes a fresh copy for each size, so a change made by one failed read cannot hide in the
    // next.
    LogImage image = before;
    const std::string error = test_support::Said(ReadLogFile(file, image));
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    // The spaces around the number matter: without them size 1 would be found inside 160296.
    EXPECT_NE(error.find(" " + std::to_string(size) + " "), std::string::npos) << error;
    EXPECT_NE(error.find("160296"), std::string::npos) << error;
    EXPECT_TRUE(image == before);
  }
}

// The unit follows the number. Polish needs three forms: 1 bajt, 3 and 22 bajty, 12 bajtów, where
// 12 breaks the pattern of numbers ending in 2. English needs only byte and bytes.
TEST_F(FilesTest, MessagesFollowTheLanguage) {
  const fs::path file = dir_ / "short.zev";
  WriteBytes(file, std::string(3, 'x'));
  LogImage image{};
  EXPECT_EQ(test_support::Said(ReadLogFile(file, image)), "Plik " + file.string() + " nie jest plikiem dziennika: ma 3 bajty, a powinien mieć 160296.");
  WriteBytes(file, std::string(1, 'x'));
  EXPECT_EQ(test_support::Said(ReadLogFile(file, image)), "Plik " + file.string() + " nie jest plikiem dziennika: ma 1 bajt, a powinien mieć 160296.");
  WriteBytes(file, std::string(12, 'x'));
  EXPECT_EQ(test_support::Said(ReadLogFile(file, image)), "Plik " + file.string() + " nie jest plikiem dziennika: ma 12 bajtów, a powinien mieć 160296.");
  WriteBytes(file, std::string(22, 'x'));
  EXPECT_EQ(test_support::Said(ReadLogFile(file, image)), "Plik " + file.string() + " nie jest plikiem dziennika: ma 22 bajty, a powinien mieć 160296.");
  // The file still has 22 bytes, so the same failure is now worded in English.
  test_support::Language().LoadBuiltInEnglish();
  EXPECT_EQ(test_support::Said(ReadLogFile(file, image)), file.string() + " is not a log file: it has 22 bytes instead of 160296.");
  WriteBytes(file, std::string(12, 'x'));
  EXPECT_EQ(test_support::Said(ReadLogFile(file, image)), file.string() + " is not a log file: it has 12 bytes instead of 160296.");
  WriteBytes(file, std::string(1, 'x'));
  EXPECT_EQ(test_support::Said(ReadLogFile(file, image)), file.string() + " is not a log file: it has 1 byte instead of 160296.");
  EXPECT_EQ(test_support::Said(ReadLogFile(dir_, image)), "Cannot open " + dir_.string() + ": not a regular file.");
}

TEST_F(FilesTest, MissingOrUnreadableFilesAreReported) {
  const LogImage before = MakeSampleLog(10, 3);
  // A folder exists but is no regular file, so it must be refused just like a missing path.
  for (const fs::path& p : {dir_ / "none.zev", dir_}) {
    LogImage image = before;
    const std::string error = test_support::Said(ReadLogFile(p, image));
    EXPECT_NE(error.find(p.string()), std::string::npos) << error;
    // Finding the text at position 0 means the message starts with it.
    EXPECT_EQ(error.rfind("Nie można otworzyć pliku", 0), 0u) << error;
    EXPECT_TRUE(image == before);
  }
}

TEST_F(FilesTest, FailedSavesReportAndKeepTheOldFile) {
  const fs::path existing = dir_ / "keep.zev";
  WriteBytes(existing, "old contents");
  WriteBytes(dir_ / "plain-file", "x");
  const fs::path targets[] = {
      dir_ / "missing-folder" / "a.zev",  // folder does not exist
      dir_ / "plain-file" / "a.zev",      // parent is a regular file
      dir_ / "sub",                       // target is a folder: the rename fails
  };
  // Puts a folder inside the target, so a save that cleared the target away first would be noticed
  // by the check for it below.
  fs::create_directories(dir_ / "sub" / "inner");
  for (const fs::path& target : targets) {
    const std::string error = test_support::Said(WriteLogFile(target, MakeSampleLog(5, 5)));
    EXPECT_NE(error.find(target.string()), std::string::npos) << error;
    EXPECT_NE(error.find(": "), std::string::npos) << error;  // the system's reason follows
  }
  EXPECT_EQ(ReadBytes(existing), "old contents");
  EXPECT_TRUE(fs::is_directory(dir_ / "sub" / "inner"));
  // The list would also show a temporary file left behind by the third target, whose failure comes
  // only at the rename.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"keep.zev", "plain-file", "sub"}));
}

#ifndef _WIN32
TEST_F(FilesTest, WriteFailingPartWayIsReported) {
  // A file size limit makes the write stop part way, as a full disk does.
  const fs::path file = dir_ / "keep.zev";
  WriteBytes(file, "old contents");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write returns an error instead, which is what the test needs.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Lowers only the soft limit, so the process may raise it again afterwards. 4096 bytes is far
  // less than the 160296 of a log file.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error = test_support::Said(WriteLogFile(file, MakeSampleLog(100, 50)));
  // Restores the limit and the handler before the checks, so that neither affects them or the
  // tests that follow.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error.rfind("Nie można zapisać pliku " + file.string() + ": ", 0), 0u) << error;
  EXPECT_EQ(ReadBytes(file), "old contents");
  EXPECT_EQ(Listing(), std::vector<std::string>{"keep.zev"});
}
#endif

TEST_F(FilesTest, SaveReplacesAnExistingFile) {
  const fs::path file = dir_ / "over.zev";
  WriteBytes(file, "old contents");
  ASSERT_EQ(test_support::Said(WriteLogFile(file, LogImage{})), "");
  // The new file has exactly the log's size, with nothing of the old contents kept.
  EXPECT_EQ(fs::file_size(file), kLogFileSize);
  EXPECT_EQ(Listing(), std::vector<std::string>{"over.zev"});
}

TEST_F(FilesTest, ReadOnlyFolderIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "folder permissions work differently on Windows";
#else
  // Root may write anywhere, so the save runs as an ordinary user who owns the folder.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path ro = dir_ / "ro";
  fs::create_directories(ro);
  WriteBytes(ro / "keep.zev", "old");
  test_support::GiveAway(ro);
  test_support::GiveAway(ro / "keep.zev");
  // Without write permission on the folder no temporary file can be created in it, even though the
  // user owns both the folder and the file.
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string error = test_support::RunUnprivileged([&] { return test_support::Said(WriteLogFile(ro / "keep.zev", LogImage{})); });
  // Gives the rights back before the checks, so the folder can be read below and removed in
  // TearDown.
  fs::permissions(ro, fs::perms::owner_all);
  // The message names the file, the folder and the system's reason. That reason is taken from the
  // error category, since its wording depends on the platform.
  EXPECT_EQ(error, "Nie można zapisać pliku " + (ro / "keep.zev").string() + ": w folderze " + ro.string() +
                       " nie można utworzyć pliku tymczasowego, a bez niego zapis nie byłby bezpieczny (" +
                       std::generic_category().message(EACCES) + ").");
  EXPECT_EQ(ReadBytes(ro / "keep.zev"), "old");
  EXPECT_EQ(test_support::Listing(ro), std::vector<std::string>{"keep.zev"});
#endif
}

// StripChar removes each occurrence and respects case. WithExtension appends the extension unless
// the name already contains it anywhere, also respecting case: "my.zev.backup" stays as it is,
// while "LOG.ZEV" becomes "LOG.ZEV.zev".
TEST(FileNames, StripWithExtensionAndDefaultName) {
  EXPECT_EQ(StripChar("2016-12-13", '-'), "20161213");
  EXPECT_EQ(StripChar("aAa", 'a'), "A");
  EXPECT_EQ(StripChar("", ':'), "");

  const struct {
    const char* name;
    const char* result;
  } cases[] = {{"ZEV20161213_161642", "ZEV20161213_161642.zev"},
               {"archive.zev", "archive.zev"},
               {"my.zev.backup", "my.zev.backup"},
               {"LOG.ZEV", "LOG.ZEV.zev"},
               {"", ".zev"}};
  for (const auto& c : cases) EXPECT_EQ(WithExtension(c.name, ".zev"), c.result) << c.name;

  std::tm t{};
  // In std::tm years count from 1900 and months from 0, so 116 and 11 mean December 2016.
  t.tm_year = 116;
  t.tm_mon = 11;
  t.tm_mday = 13;
  t.tm_hour = 16;
  t.tm_min = 16;
  t.tm_sec = 42;
  EXPECT_EQ(DefaultBaseName(t), "ZEV20161213_161642");
  // The name is built from the formatted date and time with their separators removed: 13.12.2016
  // becomes 13122016, and "16:16:42 h" becomes "161642 h".
  DateTimeFormat polish;
  polish.shortDate = "%d.%m.%Y";
  polish.dateSeparator = '.';
  polish.longTime = "%H:%M:%S h";  // only the separator goes, the rest stays
  EXPECT_EQ(DefaultBaseName(t, polish), "ZEV13122016_161642 h");
  // The current time cannot be predicted, so only the prefix and the length are checked.
  const std::string now = DefaultBaseName();
  EXPECT_EQ(now.rfind("ZEV", 0), 0u);
  EXPECT_EQ(now.size(), std::string("ZEV20161213_161642").size());
}

// The first match is replaced and the later ones are dropped, so "1.2.3" becomes "1,23" and ".."
// becomes a single comma.
TEST(Csv, ReplaceFirstChar) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"12.3", "12,3"}, {"1.2.3", "1,23"}, {"123", "123"}, {"", ""}, {"..", ","}, {"a,b", "a,b"}};
  for (const auto& c : cases) EXPECT_EQ(ReplaceFirstChar(c.in, '.', ','), c.out) << c.in;
}

// Needs no folder, only the language reset; the one test that writes files makes its own.
class CsvTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::Language().Reset(); }
  void TearDown() override { test_support::Language().Reset(); }
  // Records 3,2,1 newest first: 3 "Ładowanie przerwane", 2 "DANE", 1 "Połączenie z PC".
  static LogImage Fixture() {
    LogImage image{};
    image.header.recordCount = 3;
    image.header.newestIndex = 3;
    const std::uint8_t kinds[] = {130, 1, 66};
    // Each record gets its own values, so a swapped row or column shows: record 3 has day 13 and
    // resistance 123, printed as 12,3, and record 2 alone has a negative usz.
    for (std::uint32_t n = 1; n <= 3; ++n) {
      EventRecord& r = image.memory[n];
      r.marker = kRecordMarker;
      r.status = kinds[n - 1];
      r.year = 16;
      r.month = 12;
      r.day = static_cast<std::uint8_t>(10 + n);
      r.hour = 8;
      r.minute = static_cast<std::uint8_t>(n);
      r.second = 5;
      r.usz = static_cast<std::int8_t>(n == 2 ? -3 : 12);
      r.resistance = static_cast<std::uint8_t>(120 + n);
      // A supply value is set although the export leaves that column out, as it does the number
      // and alarm columns.
      r.supply5V = 51;
    }
    return image;
  }
};

TEST_F(CsvTest, BytesOfAllRecords) {
  const LogImage image = Fixture();
  TextGrid g;
  FillEventTable(g, image, TableFill::All, StatusSelection().set(), {','});
  // The Polish letters are single bytes of Windows-1250, not UTF-8. The literals are split after
  // the escapes because a following a, d or c would be read as another hex digit.
  const std::string expected =
      "Status;Data;Godzina;Usz[V];R[Ohm]\r\n"
      "\xA3" "adowanie przerwane;2016-12-13;08:03:05;12;12,3\r\n"
      "DANE;2016-12-12;08:02:05;-3;12,2\r\n"
      "Po\xB3\xB9" "czenie z PC;2016-12-11;08:01:05;12;12,1\r\n";
  EXPECT_EQ(BuildCsv(g, image.header), expected);
}

TEST_F(CsvTest, FilteredViewEndsWithEmptyLinesAndHeaderStaysPolish) {
  Dictionary english;
  english.LoadBuiltInEnglish();
  RenderOptions options;
  options.dictionary = &english;
  const LogImage image = Fixture();
  TextGrid g;
  StatusSelection sel;
  sel.set(130);
  // One call renders the filtered view; only record 1 has status 130, so it moves to the first row
  // and two blank rows follow.
  RenderLog(g, image, sel, options);
  // The status text comes from the grid and is English, while the header line is fixed. The number
  // of lines follows the record count, so each blank row still gives a line of four separators.
  EXPECT_EQ(BuildCsv(g, image.header),
            "Status;Data;Godzina;Usz[V];R[Ohm]\r\n"
            "Transfer to PC;2016-12-11;08:01:05;12;12,1\r\n"
            ";;;;\r\n"
            ";;;;\r\n");
}

TEST_F(CsvTest, EmptyAndOversizedCounts) {
  TextGrid g;
  LogImage image{};
  FillEventTable(g, image, TableFill::All);
  // The grid has 100 rows here, yet only the header line is written, because the count in the
  // header decides.
  EXPECT_EQ(BuildCsv(g, image.header), "Status;Data;Godzina;Usz[V];R[Ohm]\r\n");
  image = MakeSampleLog(4999, 10);
  // The count is capped at the number of slots. Without that the export would ask for rows far
  // beyond the end of the grid.
  image.header.recordCount = 0xFFFFFFFFu;
  FillEventTable(g, image, TableFill::All);
  const std::string csv = BuildCsv(g, image.header);
  std::size_t lines = 0;
  // Moves on by 2 to step over the line end just found; each line, the last included, ends with
  // one, so counting them counts the lines.
  for (std::size_t i = csv.find("\r\n"); i != std::string::npos; i = csv.find("\r\n", i + 2)) ++lines;
  EXPECT_EQ(lines, 1u + kRecordSlots);
}

TEST_F(CsvTest, ExportWritesTheBytesOrNothing) {
  const fs::path dir = fs::path(testing::TempDir()) / ("zev-csv-" + RunId());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const LogImage image = Fixture();
  TextGrid g;
  FillEventTable(g, image, TableFill::All);
  ASSERT_EQ(test_support::Said(ExportCsv(dir / "out.csv", g, image.header)), "");
  // Compares raw bytes, so a change to the line ends or the encoding on the way to disk would be
  // caught.
  EXPECT_EQ(ReadBytes(dir / "out.csv"), BuildCsv(g, image.header));

  // The parent folder does not exist; the export must report the path and must not create the
  // file.
  const fs::path bad = dir / "nope" / "out.csv";
  const std::string error = test_support::Said(ExportCsv(bad, g, image.header));
  EXPECT_NE(error.find(bad.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(bad));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zev
