// The full export's CSV bytes, its names and its failures. The .xlsx cells are read back
// by another reader in check_full_export.py; here only that one is built and saved.
#include "files/full_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "full_export_fixture.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::WriteBytes;

// Download dates are written in the PC's local time: the expectations are in UTC.
class FullExportTest : public ::testing::Test {
 protected:
  // The old zone is saved before it is replaced, and the scratch folder is made last, after the
  // shared language object has been reset. TearDown undoes these steps.
  void SetUp() override {
#ifndef _WIN32
    // The value is copied into a string at once, because the later setenv may invalidate the
    // pointer getenv returned. An unset TZ becomes nullopt, which is kept apart from a TZ set to
    // the empty string.
    const char* tz = std::getenv("TZ");
    oldTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ for certain only after tzset, so it follows each change
    // of the variable.
    tzset();
#endif
    test_support::Language().Reset();
    dir_ = test_support::ScratchFolder("zev-full-export");
  }
  void TearDown() override {
#ifndef _WIN32
    // A variable that was unset before the test is removed again instead of being left empty,
    // since an empty TZ is a setting of its own.
    if (oldTz_) setenv("TZ", oldTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
#endif
    test_support::Language().Reset();
    test_support::RemoveScratchFolder(dir_);
  }
  // Holds nullopt when TZ was not set; on Windows nothing fills or reads it.
  std::optional<std::string> oldTz_;
  fs::path dir_;
};

// One language and the whole file expected in it, from the byte order mark to the last CRLF.
struct CsvCase {
  bool english;
  std::string bytes;
};

TEST_F(FullExportTest, CsvBytesInBothLanguages) {
  const test_support::FullExportFixture fixture = test_support::MakeFullExportFixture();
  // The version text is defused and quoted (it holds the separator and quotes), the
  // device name quoted (quotes; in English also its comma), the site's controls made
  // visible and the text defused. No row for the empty position nor the hidden record.
  const std::string polishSource =
      "\"'=SUM(A1) \"\"v2\"\";7\";\"Stacja \"\"Poznań\"\", 3\";'-Rondo\\x1b[2J\\x0d\\x0aul. Łąkowa;";
  const std::string englishSource =
      "\"'=SUM(A1) \"\"v2\"\";7\",\"Stacja \"\"Poznań\"\", 3\",'-Rondo\\x1b[2J\\x0d\\x0aul. Łąkowa,";
  // The first column is the position in the log and the second the number in memory; here they
  // always add up to 7, as in 1;6 and 4;3. Positions 3 and 5 leave gaps and the rest are not
  // renumbered. Polish separates cells with ; and writes 11,3, English uses a comma and 11.3. The
  // impossible date 2026-13-45 25:61:00 is written as it stands, and event code 200 shows its
  // number in the status cell. Position 4 carries its own download date, the others share the
  // log's.
  const CsvCase cases[] = {
      {false,
       "\xEF\xBB\xBF"
       "Nr;Nr rekordu w pamięci;Status;Kod zdarzenia;Data i godzina;Usz[V];R[Ohm];Alarm;+5V[V];+12V[V];D12V[V];"
       "Wersja;Urządzenie;Miejsce;Data odczytu\r\n"
       "1;6;AWARIA;68;2026-09-12 14:05:30;-3;11,3;2;5,0;11,3;11,4;" + polishSource + "2026-09-10 00:26:40\r\n"
       "2;5;Obwód rozwarty;3;2026-13-45 25:61:00;120;0,0;0;4,7;12,6;12,0;" + polishSource + "2026-09-10 00:26:40\r\n"
       "4;3;Przekroczenie Usz;9;2024-02-29 00:00:00;0;25,5;255;0,0;25,5;0,1;" + polishSource + "2026-08-29 10:40:00\r\n"
       "6;1;200;200;2026-01-01 23:59:59;127;0,1;1;25,5;9,9;10,0;" + polishSource + "2026-09-10 00:26:40\r\n"},
      {true,
       "\xEF\xBB\xBF"
       "No.,No. in memory,State,Event code,Date and time,Usz[V],R[Ohm],Alarm,+5V[V],+12V[V],D12V[V],"
       "Version,Device,Site,Download date\r\n"
       "1,6,FAILURE,68,2026-09-12 14:05:30,-3,11.3,2,5.0,11.3,11.4," + englishSource + "2026-09-10 00:26:40\r\n"
       "2,5,Circuit open,3,2026-13-45 25:61:00,120,0.0,0,4.7,12.6,12.0," + englishSource + "2026-09-10 00:26:40\r\n"
       "4,3,Usz Overvoltage,9,2024-02-29 00:00:00,0,25.5,255,0.0,25.5,0.1," + englishSource + "2026-08-29 10:40:00\r\n"
       "6,1,200,200,2026-01-01 23:59:59,127,0.1,1,25.5,9.9,10.0," + englishSource + "2026-09-10 00:26:40\r\n"},
  };
  // A Dictionary with nothing loaded hands back the Polish keys, so the Polish case needs no
  // loading step.
  for (const CsvCase& c : cases) {
    Dictionary words;
    if (c.english) words.LoadBuiltInEnglish();
    EXPECT_EQ(BuildFullCsv(fixture.Input(), words), c.bytes) << (c.english ? "English" : "Polish");
  }
}

// The first CRLF must be the last two bytes of the output, which proves there is a single line.
TEST_F(FullExportTest, CsvOfNothingShownIsTheHeaderAlone) {
  test_support::FullExportFixture fixture = test_support::MakeFullExportFixture();
  fixture.shown = {2};  // only the position without a record
  // Zero stands for an unknown download time, so the second half of the test has no date to fall
  // back on.
  fixture.source.downloadUtc = 0;
  const std::string csv = BuildFullCsv(fixture.Input(), Dictionary{});
  EXPECT_EQ(csv.find("\r\n"), csv.size() - 2) << csv;
  // Without a download time of its own or the log's, the last cell stays empty.
  fixture.shown = {0};
  // Position 0 has no download time of its own: in the full table above it shows the log's date.
  // With that gone too, the row ends right after the separator that follows the site.
  const std::string one = BuildFullCsv(fixture.Input(), Dictionary{});
  EXPECT_TRUE(one.ends_with("Łąkowa;\r\n")) << one;
}

TEST(FullExportNames, DefusingAndFormats) {
  // Only the first character decides: =, +, - or @ gets an apostrophe in front. A later =, a
  // leading space, an empty text and a text that already starts with an apostrophe come back
  // unchanged.
  const std::pair<std::string_view, std::string_view> defused[] = {
      {"=1+2", "'=1+2"}, {"+48 61", "'+48 61"}, {"-3", "'-3"}, {"@SUM", "'@SUM"},
      {"ZEV2 =", "ZEV2 ="}, {"", ""}, {"'=x", "'=x"}, {" =x", " =x"},
  };
  for (const auto& [in, out] : defused) EXPECT_EQ(DefusedForSpreadsheet(in), out) << in;

  // The last extension counts, in upper or lower case. The dot in the folder b.c is ignored,
  // log.csv.zev is not CSV, and a bare "xlsx" has no extension.
  const std::pair<const char*, std::optional<FullExportFormat>> formats[] = {
      {"log.xlsx", FullExportFormat::Xlsx}, {"LOG.XLSX", FullExportFormat::Xlsx}, {"a/b.c/log.csv", FullExportFormat::Csv},
      {"log.Csv", FullExportFormat::Csv},   {"log.xls", std::nullopt},            {"xlsx", std::nullopt},
      {"log.csv.zev", std::nullopt},        {"log", std::nullopt},
  };
  for (const auto& [name, format] : formats) EXPECT_EQ(FullExportFormatOf(name), format) << name;
}

TEST_F(FullExportTest, BothFormsAreSavedWhole) {
  const test_support::FullExportFixture fixture = test_support::MakeFullExportFixture();
  const Dictionary words;
  ASSERT_EQ(test_support::Said(ExportFull(dir_ / "out.csv", fixture.Input(), words)), "");
  EXPECT_EQ(ReadBytes(dir_ / "out.csv"), BuildFullCsv(fixture.Input(), words));

  // A file is already there, so this export also has to replace old content.
  WriteBytes(dir_ / "out.xlsx", "old");
  ASSERT_EQ(test_support::Said(ExportFull(dir_ / "out.xlsx", fixture.Input(), words)), "");
  const std::string xlsx = ReadBytes(dir_ / "out.xlsx");
  // A zip archive with its end record: the whole workbook reached the file.
  EXPECT_EQ(xlsx.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_NE(xlsx.rfind(std::string("PK\x05\x06", 4)), std::string::npos);
  EXPECT_NE(xlsx.find("xl/worksheets/sheet2.xml"), std::string::npos);  // the summary sheet
  std::string built;
  ASSERT_EQ(test_support::Said(BuildFullXlsx(fixture.Input(false), words, built)), "");
  EXPECT_EQ(built.find("xl/worksheets/sheet2.xml"), std::string::npos);  // no summary asked for
  // The exact listing also shows that no helper file stays behind in the folder.
  EXPECT_EQ(test_support::Listing(dir_), (std::vector<std::string>{"out.csv", "out.xlsx"}));
}

TEST_F(FullExportTest, RefusedTargetsKeepWhatWasThere) {
  const test_support::FullExportFixture fixture = test_support::MakeFullExportFixture();
  WriteBytes(dir_ / "keep.xlsx", "old");
  WriteBytes(dir_ / "plain", "x");
  fs::create_directories(dir_ / "folder.xlsx");
  struct Refusal {
    fs::path target;
    // A piece of text the error must contain; it is searched for anywhere in the message.
    std::string start;
  };
  // In turn: the target is itself a folder, its folder does not exist, its parent is a plain file,
  // and its extension is not an export format. Only the last row pins the wording after the path.
  const Refusal refusals[] = {
      {dir_ / "folder.xlsx", (dir_ / "folder.xlsx").string()},
      {dir_ / "missing" / "a.csv", (dir_ / "missing" / "a.csv").string()},
      {dir_ / "plain" / "a.xlsx", (dir_ / "plain" / "a.xlsx").string()},
      {dir_ / "keep.xls", (dir_ / "keep.xls").string() + ": eksport pełny zapisuje pliki .xlsx albo .csv"},
  };
  for (const Refusal& r : refusals) {
    const std::string error = test_support::Said(ExportFull(r.target, fixture.Input(), Dictionary{}));
    EXPECT_NE(error.find(r.start), std::string::npos) << error;
  }
  EXPECT_EQ(ReadBytes(dir_ / "keep.xlsx"), "old");
  // Neither the folder "missing" nor keep.xls may have been created by the refused exports.
  EXPECT_EQ(test_support::Listing(dir_), (std::vector<std::string>{"folder.xlsx", "keep.xlsx", "plain"}));
}

#ifndef _WIN32
TEST_F(FullExportTest, ReadOnlyFolderGivesTheSaveMessage) {
  const test_support::FullExportFixture fixture = test_support::MakeFullExportFixture();
  const fs::path ro = dir_ / "ro";
  fs::create_directories(ro);
  WriteBytes(ro / "keep.xlsx", "old");
  test_support::GiveAway(ro);
  test_support::GiveAway(ro / "keep.xlsx");
  // Without the write bit, files in the folder can be reached but none can be created, renamed or
  // removed there.
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  for (const char* name : {"keep.xlsx", "new.csv"}) {
    // Root is not held back by permission bits, so the export has to run without those rights for
    // the refusal to happen.
    const std::string error = test_support::RunUnprivileged(
        [&] { return test_support::Said(ExportFull(ro / name, fixture.Input(), Dictionary{})); });
    // rfind with position 0 matches only at the start, so this pins how the message begins and
    // leaves its ending open.
    EXPECT_EQ(error.rfind("Nie można zapisać pliku " + (ro / name).string() + ": w folderze " + ro.string(), 0), 0u)
        << error;
  }
  // Write permission comes back before TearDown has to delete the folder. The checks in the loop
  // are EXPECT, which do not end the test, so a failed one does not skip this.
  fs::permissions(ro, fs::perms::owner_all);
  EXPECT_EQ(ReadBytes(ro / "keep.xlsx"), "old");
  EXPECT_EQ(test_support::Listing(ro), std::vector<std::string>{"keep.xlsx"});
}
#endif

}  // namespace
}  // namespace zev
