// The service report: its HTML form (what zev2log.exe writes) keeps every outside text
// inert and holds the report's tables.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/report.h"

namespace zev {
namespace {

using testing::HasSubstr;
using testing::Not;

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

struct EscapeCase {
  const char* text;
  const char* html;
};

TEST(HtmlEscapedTest, MarkupQuotesAndControlsComeOutInert) {
  const std::vector<EscapeCase> cases = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a \"quoted\" 'name'", "a &quot;quoted&quot; &#39;name&#39;"},
      {"R&D <b>", "R&amp;D &lt;b&gt;"},
      {"bell\x07" "esc\x1b[2J", "bell\\x07esc\\x1b[2J"},
      {"line\nbreak\ttab", "line\\x0abreak\\x09tab"},
      {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},
      {"not utf-8 \xff", "not utf-8 \\xff"},
      {"Wyłaczenie nadprądowe — Łódź", "Wyłaczenie nadprądowe — Łódź"},
      {"&amp;", "&amp;amp;"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(HtmlEscaped(c.text), c.html) << c.text;
}

Report HostileReport() {
  Report report;
  report.language = "pl";
  report.title = "Raport serwisowy";
  report.pagePattern = "Strona %1 z %2";
  report.created = "Utworzono 2027-01-01 20:00";
  report.facts = {{"Urządzenie", "<script>alert('x')</script>"},
                  {"Miejsce", "Hala \"B\" & rampa\x1b]0;title\x07"},
                  {"Wersja", "ZEV v2.1 </td></tr></table><img src=x onerror=alert(1)>"}};
  report.summaryHeading = "Podsumowanie pokazanych rekordów";
  ReportTable kinds;
  kinds.heading = "Rodzaje zdarzeń";
  kinds.headers = {"Rodzaj", "Liczba"};
  kinds.numeric = {false, true};
  kinds.rows = {{"AWARIA", "3"}, {"Obwód rozwarty", "12"}};
  report.summary.push_back(kinds);
  report.records.heading = "Pokazane rekordy";
  report.records.headers = {"Nr", "Status", "Dzień"};
  report.records.numeric = {true, false, false};
  for (int i = 1; i <= 7; ++i) report.records.rows.push_back({std::to_string(i), "AWARIA", "2026-09-12"});
  return report;
}

TEST(ReportHtmlTest, OutsideTextNeverBecomesMarkup) {
  const std::string html = ReportHtml(HostileReport());
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"));
  EXPECT_THAT(html, HasSubstr("Hala &quot;B&quot; &amp; rampa\\x1b]0;title\\x07"));
  EXPECT_THAT(html, HasSubstr("&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;img src=x onerror=alert(1)&gt;"));
  // No control character reaches the file but the line ends the writer puts there.
  const auto control = std::find_if(html.begin(), html.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f';
  });
  EXPECT_EQ(control, html.end()) << "control byte at " << (control - html.begin());
}

TEST(ReportHtmlTest, HoldsTheTablesAndNeedsNothingOutside) {
  const std::string html = ReportHtml(HostileReport());
  EXPECT_THAT(html, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(html, HasSubstr("<html lang=\"pl\">"));
  EXPECT_THAT(html, HasSubstr("<h1>Raport serwisowy</h1>"));
  // The records: a header that repeats on each printed page, then one row a record.
  EXPECT_THAT(html, HasSubstr("<thead><tr><th>Nr</th><th>Status</th><th>Dzień</th></tr></thead>"));
  EXPECT_THAT(html, HasSubstr("thead { display: table-header-group; }"));
  EXPECT_EQ(Occurrences(html, "<td>AWARIA</td><td>2026-09-12</td></tr>"), 7u);
  EXPECT_THAT(html, HasSubstr("<tr><td class=\"n\">7</td><td>AWARIA</td>"));
  // The summary's figures right-aligned, under its heading.
  EXPECT_THAT(html, HasSubstr("<h3>Rodzaje zdarzeń</h3>"));
  EXPECT_THAT(html, HasSubstr("<tr><td>Obwód rozwarty</td><td class=\"n\">12</td></tr>"));
  // Page numbers where browsers number pages, on A4.
  EXPECT_THAT(html, HasSubstr("size: A4"));
  EXPECT_THAT(html, HasSubstr("content: \"Strona \" counter(page) \" z \" counter(pages) \"\";"));
  // Nothing fetched, nothing run.
  for (const char* outside : {"src=\"", "href=", "url(", "@import", "http:", "https:", "<link", "<script"}) {
    EXPECT_THAT(html, Not(HasSubstr(outside))) << outside;
  }
}

TEST(ReportHtmlTest, PagePatternCannotBreakOutOfItsStyle) {
  Report report = HostileReport();
  report.pagePattern = "Page %1 \"of\" %2 \\ }</style><script>";
  const std::string html = ReportHtml(report);
  EXPECT_THAT(html, HasSubstr("content: \"Page \" counter(page) \" \\\"of\\\" \" counter(pages) \" \\\\ }"));
  EXPECT_EQ(Occurrences(html, "</style>"), 1u);
  EXPECT_THAT(html, Not(HasSubstr("<script")));
}

}  // namespace
}  // namespace zev
