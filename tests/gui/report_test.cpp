// The service report as the Qt window program writes it: a PDF read back as text
// (pdftotext -layout), page by page.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/report_pdf.h"
#include "session/report.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// The PDF's text, one entry a page (pdftotext ends each page with a form feed).
std::vector<std::string> PdfPages(const QByteArray& pdf, const QString& folder) {
  const QString path = QDir(folder).filePath(QStringLiteral("report.pdf"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) return {};
  file.close();
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"),
                                                 QStringLiteral("UTF-8"), path, QStringLiteral("-")});
  if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0) {
    ADD_FAILURE() << "pdftotext: " << pdftotext.readAllStandardError().toStdString();
    return {};
  }
  const std::string text = pdftotext.readAllStandardOutput().toStdString();
  std::vector<std::string> pages;
  std::size_t start = 0;
  for (std::size_t feed = text.find('\f'); feed != std::string::npos; feed = text.find('\f', start)) {
    pages.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return pages;
}

std::size_t Count(const std::string& text, const std::regex& pattern) {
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
  report.chartHeading = "Napięcia zasilań";
  report.records.heading = "Pokazane rekordy";
  report.records.headers = {"Nr", "Status", "Dzień", "Godz."};
  report.records.numeric = {true, false, false, false};
  for (int i = 1; i <= rows; ++i) {
    report.records.rows.push_back({std::to_string(i), i % 2 ? "Obwód rozwarty" : "AWARIA", "2026-09-12", "14:05:30"});
  }
  return report;
}

TEST(ReportPdfTest, EveryPageIsNumberedAndRepeatsTheRecordsHeader) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  bool chartAsked = false;
  const QByteArray pdf = ReportPdf(ManyRecords(300), [&](QPainter& painter, const QRectF& area) {
    chartAsked = area.width() > 0 && area.height() > 0;
    painter.drawText(area, Qt::AlignCenter, QStringLiteral("CHART-AREA"));
  });
  ASSERT_TRUE(pdf.startsWith("%PDF-"));
  const std::vector<std::string> pages = PdfPages(pdf, dir.path());
  ASSERT_GE(pages.size(), 4u);
  EXPECT_TRUE(chartAsked);

  // The head, the chart and the summary on the first page, with their Polish letters.
  EXPECT_THAT(pages[0], HasSubstr("Raport serwisowy"));
  EXPECT_THAT(pages[0], HasSubstr("Stacja Łódź 7"));
  EXPECT_THAT(pages[0], HasSubstr("Hala źródeł"));
  EXPECT_THAT(pages[0], HasSubstr("CHART-AREA"));
  EXPECT_THAT(pages[0], HasSubstr("4321"));
  EXPECT_THAT(pages[0], Not(HasSubstr("14:05:30")));

  const std::string total = std::to_string(pages.size());
  const std::regex header(R"(Nr\s+Status\s+Dzień\s+Godz\.)");
  std::size_t rows = 0;
  std::vector<bool> seen(301, false);
  const std::regex row(R"((\d+)\s+(Obwód rozwarty|AWARIA)\s+2026-09-12\s+14:05:30)");
  for (std::size_t page = 0; page < pages.size(); ++page) {
    const std::string number = "Strona " + std::to_string(page + 1) + " z " + total;
    EXPECT_THAT(pages[page], HasSubstr(number)) << "page " << page + 1;
    if (page == 0) continue;
    EXPECT_EQ(Count(pages[page], header), 1u) << "page " << page + 1;
    for (auto it = std::sregex_iterator(pages[page].begin(), pages[page].end(), row); it != std::sregex_iterator(); ++it) {
      const int n = std::stoi((*it)[1]);
      ASSERT_TRUE(n >= 1 && n <= 300);
      EXPECT_FALSE(seen[static_cast<std::size_t>(n)]) << "record " << n << " twice";
      seen[static_cast<std::size_t>(n)] = true;
      EXPECT_EQ((*it)[2], n % 2 ? "Obwód rozwarty" : "AWARIA") << "record " << n;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 300u);
}

TEST(ReportPdfTest, ATextTooWideForItsColumnIsCutShortNotSpilled) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  zev::Report report = ManyRecords(3);
  report.records.rows[1][1] = std::string(400, 'W') + "END-OF-TEXT";
  const std::vector<std::string> pages = PdfPages(ReportPdf(report, {}), dir.path());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_THAT(pages[1], HasSubstr("WWW"));
  EXPECT_THAT(pages[1], Not(HasSubstr("END-OF-TEXT")));
  EXPECT_THAT(pages[1], HasSubstr("14:05:30"));
  // Without a chart painter there is no chart section.
  EXPECT_THAT(pages[0], Not(HasSubstr("Napięcia zasilań")));
  EXPECT_THAT(pages[1], HasSubstr("Strona 2 z 2"));
}

}  // namespace
