// The service report as the Qt window program writes it: a PDF read back as text
// (pdftotext -layout), page by page.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/history_window.h"
#include "app/report_pdf.h"
#include "gui_fixture.h"
#include "log/filter_kinds.h"
#include "session/report.h"
#include "session/session.h"
#include "store/archive.h"
#include "tests/store/ring_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// The PDF's text, one entry a page (pdftotext ends each page with a form feed).
std::vector<std::string> PdfPages(const QByteArray& pdf, const QString& folder) {
  // The copy written here is report.pdf in the caller's folder, so a caller that reads its own PDF
  // from the same folder must use another name, as raport.pdf and historia.pdf do.
  const QString path = QDir(folder).filePath(QStringLiteral("report.pdf"));
  QFile file(path);
  // A failed open or a short write gives an empty list without recording a failure here; the
  // callers notice it because each asserts a page count before it looks into a page.
  if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) return {};
  // Closing flushes QFile's buffer, so the separate pdftotext process finds the whole file on
  // disk.
  file.close();
  QProcess pdftotext;
  // The last argument "-" sends the text to standard output, and UTF-8 makes its bytes comparable
  // with the Polish literals in the tests.
  pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"),
                                                 QStringLiteral("UTF-8"), path, QStringLiteral("-")});
  // This also covers a program that could not be started and one still running after 60 seconds.
  // ADD_FAILURE is used because a fatal ASSERT cannot stand in a function that returns a value.
  if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0) {
    ADD_FAILURE() << "pdftotext: " << pdftotext.readAllStandardError().toStdString();
    return {};
  }
  const std::string text = pdftotext.readAllStandardOutput().toStdString();
  std::vector<std::string> pages;
  std::size_t start = 0;
  // Each search resumes just past the previous form feed, so "a\fb\f" gives "a" and "b". Text
  // after the last feed is dropped, and text without any feed gives no pages.
  for (std::size_t feed = text.find('\f'); feed != std::string::npos; feed = text.find('\f', start)) {
    pages.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return pages;
}

std::size_t Count(const std::string& text, const std::regex& pattern) {
  // A default-constructed iterator is the end of the sequence, so the distance is the number of
  // matches that don't overlap.
  return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                                std::sregex_iterator()));
}

zev::Report ManyRecords(int rows) {
  zev::Report report;
  report.language = "pl";
  report.title = "Raport serwisowy";
  report.pagePattern = "Strona %1 z %2";
  report.created = "Utworzono 2027-01-01 20:00";
  report.facts = {{"Urządzenie", "Stacja Łódź 7"}, {"Miejsce", "Hala źródeł"}, {"Wersja", "ZEV 2.14"}};
  report.summaryHeading = "Podsumowanie pokazanych rekordów";
  report.summary.push_back({"Rodzaje zdarzeń", {"Rodzaj", "Liczba"}, {false, true}, {{"AWARIA", "4321"}}});
  report.chartHeading = "Przebieg wartości i zdarzeń";
  report.records.heading = "Pokazane rekordy";
  report.records.headers = {"Nr", "Status", "Dzień", "Godz."};
  report.records.numeric = {true, false, false, false};
  for (int i = 1; i <= rows; ++i) {
    // Odd numbers get "Obwód rozwarty" and even ones "AWARIA", while the date and time are the
    // same in every row. The number alone tells rows apart, and the status can be worked out again
    // from it.
    report.records.rows.push_back({std::to_string(i), i % 2 ? "Obwód rozwarty" : "AWARIA", "2026-09-12", "14:05:30"});
  }
  return report;
}

TEST(ReportPdfTest, EveryPageIsNumberedAndRepeatsTheRecordsHeader) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray pdf = ReportPdf(ManyRecords(300));
  ASSERT_TRUE(pdf.startsWith("%PDF-"));
  const std::vector<std::string> pages = PdfPages(pdf, dir.path());
  // Page 1 is skipped in the header check below, so four pages mean that at least three are
  // checked for a repeated header.
  ASSERT_GE(pages.size(), 4u);

  // The head, the chart and the summary on the first page, with their Polish letters.
  EXPECT_THAT(pages[0], HasSubstr("Raport serwisowy"));
  EXPECT_THAT(pages[0], HasSubstr("Stacja Łódź 7"));
  EXPECT_THAT(pages[0], HasSubstr("Hala źródeł"));
  // The chart drawn by the chart window's own painting: this report's model holds no
  // records.
  EXPECT_THAT(pages[0], HasSubstr("Brak rekordów do pokazania"));
  EXPECT_THAT(pages[0], HasSubstr("4321"));
  // Every record carries this time, so its absence shows that the records table starts after the
  // first page.
  EXPECT_THAT(pages[0], Not(HasSubstr("14:05:30")));

  const std::string total = std::to_string(pages.size());
  // The -layout option pads columns with a varying number of spaces, hence \s+ between the
  // headings.
  const std::regex header(R"(Nr\s+Status\s+Dzień\s+Godz\.)");
  std::size_t rows = 0;
  // One entry more than there are records, so that a record's number is its index; entry 0 stays
  // unused.
  std::vector<bool> seen(301, false);
  const std::regex row(R"((\d+)\s+(Obwód rozwarty|AWARIA)\s+2026-09-12\s+14:05:30)");
  for (std::size_t page = 0; page < pages.size(); ++page) {
    const std::string number = "Strona " + std::to_string(page + 1) + " z " + total;
    EXPECT_THAT(pages[page], HasSubstr(number)) << "page " << page + 1;
    if (page == 0) continue;
    EXPECT_EQ(Count(pages[page], header), 1u) << "page " << page + 1;
    for (auto it = std::sregex_iterator(pages[page].begin(), pages[page].end(), row); it != std::sregex_iterator(); ++it) {
      const int n = std::stoi((*it)[1]);
      // The range must hold before the number is used as an index into seen, so a wrong one ends
      // the test here.
      ASSERT_TRUE(n >= 1 && n <= 300);
      EXPECT_FALSE(seen[static_cast<std::size_t>(n)]) << "record " << n << " twice";
      seen[static_cast<std::size_t>(n)] = true;
      EXPECT_EQ((*it)[2], n % 2 ? "Obwód rozwarty" : "AWARIA") << "record " << n;
      ++rows;
    }
  }
  // With numbers limited to 1 .. 300 and repeats reported above, a total of 300 means that no
  // record was left out.
  EXPECT_EQ(rows, 300u);
}

TEST(ReportPdfTest, ATextTooWideForItsColumnIsCutShortNotSpilled) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  zev::Report report = ManyRecords(3);
  // rows[1][1] is the Status of record 2. The marker stands at the very end of the text, so it
  // shows up only if the text was not cut.
  report.records.rows[1][1] = std::string(400, 'W') + "END-OF-TEXT";
  const std::vector<std::string> pages = PdfPages(ReportPdf(report), dir.path());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_THAT(pages[1], HasSubstr("WWW"));
  EXPECT_THAT(pages[1], Not(HasSubstr("END-OF-TEXT")));
  EXPECT_THAT(pages[1], HasSubstr("14:05:30"));
  EXPECT_THAT(pages[1], HasSubstr("Strona 2 z 2"));
}

// "Raport…" in the window: the save dialog, the file through the safe save, what the
// PDF says of a log narrowed to a range.
class ReportWindow : public GuiTest {};

TEST_F(ReportWindow, WritesThePdfOfTheRangeShown) {
  Start();
  // Records 1 .. 30 of December 2016, record r on day r (Record() in the fixture).
  std::vector<std::uint8_t> statuses;
  // The test for 5 comes first, so record 15 gets 68 and not 9. Record r's status is at statuses[r
  // - 1].
  for (int r = 1; r <= 30; ++r) statuses.push_back(r % 5 == 0 ? 68 : r % 3 == 0 ? 9 : 1);
  auto image = ImageWithKinds(statuses);
  const std::string version = "ZEV2 test 4.2";
  std::copy(version.begin(), version.end(), image->header.deviceVersion.begin());
  Show(*image);
  // Both end days count in full: 5 to 20 December is 16 days and so 16 of the 30 records.
  ASSERT_TRUE(session().ApplyRange("2016-12-05", "2016-12-20"));

  // The answer must be queued before the click, which opens the save dialog. It has no extension;
  // the file is expected under the name with .pdf added.
  seam.saveAnswers.push_back(dir.filePath(QStringLiteral("raport")));
  Button("reportButton")->click();
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
  ASSERT_EQ(seam.saveCalls.size(), 1u);
  EXPECT_EQ(seam.saveCalls[0].title, QString::fromUtf8("Zapisz raport"));
  const QString written = dir.filePath(QStringLiteral("raport.pdf"));
  EXPECT_EQ(Label("statusLabel")->text(), QString::fromUtf8("Zapisano: ") + written);

  QFile file(written);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::vector<std::string> pages = PdfPages(file.readAll(), dir.path());
  ASSERT_GE(pages.size(), 2u);
  // The records may run over several pages, so they are searched in the joined text.
  std::string all;
  for (const std::string& page : pages) all += page;
  EXPECT_THAT(pages[0], HasSubstr("ZEV2 test 4.2"));
  EXPECT_THAT(pages[0], HasSubstr("16 z 30 rekordów"));
  EXPECT_THAT(pages[0], HasSubstr("od 2016-12-05 00:00:00 do 2016-12-20 23:59:59"));
  // Only the range's records: days 5 .. 20, each once, of their own kinds.
  for (int day = 1; day <= 30; ++day) {
    char date[16];
    std::snprintf(date, sizeof date, "2016-12-%02d", day);
    // The three spaces pick out a date padded as a table column; the dates in the range line are
    // followed by a single space and a time.
    const std::size_t at = all.find(std::string(date) + "   ");
    const bool inRange = day >= 5 && day <= 20;
    EXPECT_EQ(at != std::string::npos, inRange) << date;
  }
  const std::string total = std::to_string(pages.size());
  for (std::size_t page = 0; page < pages.size(); ++page) {
    EXPECT_THAT(pages[page], HasSubstr("Strona " + std::to_string(page + 1) + " z " + total));
  }
  // The summary's count of each kind, against the fixture counted here.
  const std::vector<std::pair<std::uint8_t, std::string>> names = {
      {68, "AWARIA"}, {9, "Przekroczenie Usz"}, {1, "DANE"}};
  for (const auto& [code, name] : names) {
    int expected = 0;
    // Days 5 .. 20 give four of code 68 (5, 10, 15, 20), four of code 9 (6, 9, 12, 18) and eight
    // of code 1.
    for (int r = 5; r <= 20; ++r) expected += statuses[static_cast<std::size_t>(r - 1)] == code ? 1 : 0;
    std::smatch found;
    // The digits between the name and a date are the count; a row where the date follows the name
    // directly does not match.
    ASSERT_TRUE(std::regex_search(all, found, std::regex(name + R"(\s+(\d+)\s+2016-12-\d\d )"))) << name;
    EXPECT_EQ(std::stoi(found[1]), expected) << name;
  }
  // The chart of those records, drawn with the chart window's painting.
  EXPECT_THAT(pages[0], HasSubstr("+12V, D12V [V]"));
}

// The history window's "Raport…": the device's merged history, named as the archive
// names the device.
TEST_F(ReportWindow, TheHistoryWindowReportsTheDevicesMergedHistory) {
  zev::SessionSettings settings;
  settings.archivePath = std::filesystem::path(dir.path().toStdString()) / "archive.sqlite";
  zev::store::test_support::FakeRing ring(100);
  {
    // The archive is held only inside this block, so the test has let go of it before Start()
    // gives the program the same path.
    const auto archive = zev::store::OpenSqliteArchive(*settings.archivePath);
    zev::store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    archive->Record(ring.Write(60).Snapshot(), facts,
                    {zev::store::DeviceChoice::Kind::New, 0, "Stacja <Poznań> 3", "Hala \"B\""});
  }
  Start(settings);
  Button("historyButton")->click();
  HistoryWindow* window = windows->historyWindow();
  ASSERT_NE(window, nullptr);
  auto* table = window->findChild<QTableView*>(QStringLiteral("historyTable"));
  ASSERT_NE(table, nullptr);
  // The rows may arrive after the window opens, so the event loop runs for up to ten seconds until
  // the first is there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 10000));
  auto* report = window->findChild<QPushButton*>(QStringLiteral("historyReportButton"));
  ASSERT_NE(report, nullptr);
  // The & is Qt's mark for the keyboard shortcut and is part of what text() returns.
  EXPECT_EQ(report->text(), QString::fromUtf8("&Raport…"));

  seam.saveAnswers.push_back(dir.filePath(QStringLiteral("historia")));
  report->click();
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
  ASSERT_EQ(seam.saveCalls.size(), 1u);
  // In the proposed file name < and > become underscores; the checks on the first page below
  // expect the name unchanged.
  EXPECT_TRUE(seam.saveCalls[0].proposed.endsWith(QString::fromUtf8("Stacja _Poznań_ 3.pdf")))
      << seam.saveCalls[0].proposed.toStdString();
  QFile file(dir.filePath(QStringLiteral("historia.pdf")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::vector<std::string> pages = PdfPages(file.readAll(), dir.path());
  ASSERT_GE(pages.size(), 2u);
  EXPECT_THAT(pages[0], HasSubstr("Stacja <Poznań> 3"));
  EXPECT_THAT(pages[0], HasSubstr("Hala \"B\""));
  // The ring has room for 100 records and only 60 were written, so none was overwritten and all
  // are reported.
  EXPECT_THAT(pages[0], HasSubstr("60 z 60 rekordów"));
  EXPECT_THAT(pages.back(), HasSubstr("Strona " + std::to_string(pages.size()) + " z " + std::to_string(pages.size())));
}

}  // namespace
