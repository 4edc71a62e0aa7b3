// The service report: what it says of the records a view shows (its head, the filter
// described, the records of the filtered range only), and its HTML form (what
// zev2log.exe writes), which keeps every outside text inert.
#include <algorithm>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/dictionary.h"
#include "session/record_view.h"
#include "session/report.h"

namespace zev {
namespace {

using testing::HasSubstr;
using testing::Not;

// Counts matches that don't overlap, because each search resumes past the end of the last match:
// "aa" is found once in "aaa". The searched text must not be empty: an empty one matches without
// advancing, and the loop would never end.
std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// One input and the exact text expected for it, compared whole, so a character escaped without
// need fails just as a missed one does.
struct EscapeCase {
  const char* text;
  const char* html;
};

TEST(HtmlEscapedTest, MarkupQuotesAndControlsComeOutInert) {
  // A control byte or a byte that is not UTF-8 is expected as visible text, a backslash, x and two
  // hex digits. The C1 control U+009B is valid UTF-8 but still a control, so both its bytes, c2
  // and 9b, are spelled out. An entity already in the text is escaped again, so the reader sees
  // what the source held. Some literals are split in two because a hex escape takes in every hex
  // digit after it: the "e" of "esc" would join \x07.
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

// The facts carry the dangerous texts: a script element, quotes with a terminal title sequence,
// and closing tags that would end the table early. Title, headings and rows are plain, so the same
// report also serves the test of the page's structure.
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
  // Runs parallel to the headers, one flag a column. A flagged column's cells get the class "n" in
  // the HTML, which the tests below look for.
  kinds.numeric = {false, true};
  kinds.rows = {{"AWARIA", "3"}, {"Obwód rozwarty", "12"}};
  report.summary.push_back(kinds);
  report.records.heading = "Pokazane rekordy";
  report.records.headers = {"Nr", "Status", "Dzień"};
  report.records.numeric = {true, false, false};
  // Seven rows that differ only in their number, so that the rows can be counted by their common
  // ending.
  for (int i = 1; i <= 7; ++i) report.records.rows.push_back({std::to_string(i), "AWARIA", "2026-09-12"});
  return report;
}

TEST(ReportHtmlTest, OutsideTextNeverBecomesMarkup) {
  const std::string html = ReportHtml(HostileReport());
  // Searched without the closing bracket, so that a tag with attributes would be found too.
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"));
  EXPECT_THAT(html, HasSubstr("Hala &quot;B&quot; &amp; rampa\\x1b]0;title\\x07"));
  EXPECT_THAT(html, HasSubstr("&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;img src=x onerror=alert(1)&gt;"));
  // No control character reaches the file but the line ends the writer puts there.
  const auto control = std::find_if(html.begin(), html.end(), [](char c) {
    // The cast matters where char is signed: the bytes of "ó" or "ń" are 0x80 and above, would
    // compare as negative numbers, and so would count as below 0x20.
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
  // The pattern leaves out the number cell, the one part that changes from row to row.
  EXPECT_EQ(Occurrences(html, "<td>AWARIA</td><td>2026-09-12</td></tr>"), 7u);
  EXPECT_THAT(html, HasSubstr("<tr><td class=\"n\">7</td><td>AWARIA</td>"));
  // The summary's figures right-aligned, under its heading.
  EXPECT_THAT(html, HasSubstr("<h3>Rodzaje zdarzeń</h3>"));
  EXPECT_THAT(html, HasSubstr("<tr><td>Obwód rozwarty</td><td class=\"n\">12</td></tr>"));
  // Page numbers where browsers number pages, on A4.
  EXPECT_THAT(html, HasSubstr("size: A4"));
  // The pattern "Strona %1 z %2" is cut at its placeholders into quoted pieces with the page
  // counters between them. Nothing follows %2, so the last piece is an empty string.
  EXPECT_THAT(html, HasSubstr("content: \"Strona \" counter(page) \" z \" counter(pages) \"\";"));
  // Nothing fetched, nothing run.
  for (const char* outside : {"src=\"", "href=", "url(", "@import", "http:", "https:", "<link", "<script"}) {
    // "src=" is searched with its quote because the escaped fact text rightly still holds "src=x"
    // as words on the page.
    EXPECT_THAT(html, Not(HasSubstr(outside))) << outside;
  }
}

// The pattern ends up in a CSS string inside a style element, so two syntaxes apply. Quotes and
// backslashes must be escaped for CSS, and "</style>" must not appear as such, since an HTML
// parser ends the element there whatever the CSS quoting says.
TEST(ReportHtmlTest, PagePatternCannotBreakOutOfItsStyle) {
  Report report = HostileReport();
  report.pagePattern = "Page %1 \"of\" %2 \\ }</style><script>";
  const std::string html = ReportHtml(report);
  // The match stops at the brace: how the "</style>" after it is written is left open, and the
  // next two checks only require that it is no tag.
  EXPECT_THAT(html, HasSubstr("content: \"Page \" counter(page) \" \\\"of\\\" \" counter(pages) \" \\\\ }"));
  EXPECT_EQ(Occurrences(html, "</style>"), 1u);
  EXPECT_THAT(html, Not(HasSubstr("<script")));
}

// A small log as a view holds it, newest first: kinds, dates (one with no month, so
// undated) and supplies that the expectations below recompute on their own.
struct FixtureRecord {
  std::uint8_t status;
  int year, month, day, hour;
  // In tenths of a volt: 113 stands for 11.3 V.
  std::uint8_t supply12V;
};
// A record's position is its index here plus one, so the undated record is position 4. The tests
// below name records by these positions.
const std::vector<FixtureRecord> kFixture = {
    {68, 2026, 9, 13, 8, 120}, {1, 2026, 9, 12, 23, 113}, {3, 2026, 9, 12, 10, 121}, {3, 2026, 0, 12, 10, 120},
    {68, 2026, 9, 11, 0, 119}, {4, 2026, 9, 11, 9, 126},  {1, 2026, 9, 10, 23, 120}, {66, 2026, 9, 9, 7, 118},
};

class BuildReportTest : public testing::Test {
 protected:
  BuildReportTest() {
    for (const FixtureRecord& f : kFixture) {
      EventRecord r;
      r.marker = kRecordMarker;
      r.status = f.status;
      // The record keeps the year as an offset from 2000: 2026 is stored as 26.
      r.year = static_cast<std::uint8_t>(f.year - 2000);
      r.month = static_cast<std::uint8_t>(f.month);
      r.day = static_cast<std::uint8_t>(f.day);
      r.hour = static_cast<std::uint8_t>(f.hour);
      r.minute = 5;
      r.supply5V = 50;
      r.supply12V = f.supply12V;
      r.supplyD12V = 120;
      records_.push_back(r);
    }
    // Filled in a second loop, once records_ has its final size: the entries point into that
    // vector, and a later push_back could move its elements and leave the pointers dangling.
    std::vector<ShownRecord> shown;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const auto position = static_cast<std::uint32_t>(i + 1);
      shown.push_back(ShownRecord{position, 500 - position, &records_[i], 0, i});
    }
    // A slot without a record: never a row of the report.
    shown.push_back(ShownRecord{9, 491, nullptr, 0, 8});
    // The device name and the site hold characters that HTML must escape. No read time is set,
    // which the report shows as a dash.
    RecordSourceInfo source;
    source.versionText = "ZEV2 v4.17";
    source.deviceName = "Stacja Łódź <7>";
    source.site = "Hala \"B\"";
    source.fileName = "/tmp/log.zev";
    view_.SetRecords(std::move(shown), source);
    english_.LoadBuiltInEnglish();
  }

  // Returns the first fact with this label. A missing label fails the test but lets it run on with
  // an empty value, since the ASSERT macros can't be used in a function that returns something.
  std::string Fact(const Report& report, const std::string& label) const {
    for (const ReportFact& fact : report.facts) {
      if (fact.label == label) return fact.value;
    }
    ADD_FAILURE() << "no fact " << label;
    return {};
  }

  // Declared before view_, whose shown records point into it, so that it is destroyed after the
  // view.
  std::vector<EventRecord> records_;
  RecordView view_;
  // Left as constructed: without a loaded language the texts come out in Polish.
  Dictionary polish_;
  Dictionary english_;
};

TEST_F(BuildReportTest, TheHeadNamesTheDeviceTheCountAndTheFilter) {
  ASSERT_TRUE(view_.SetRange("2026-09-11", "2026-09-12 22:00"));
  view_.SetText("a\x1b");
  // Built from a fresh view, so the range and text just set on view_ must not show up in it.
  const Report unfiltered = BuildReport(RecordView(), polish_, {}, 0);
  EXPECT_EQ(Fact(unfiltered, "Zakres czasu"), "bez ograniczeń");
  EXPECT_EQ(Fact(unfiltered, "Rodzaje zdarzeń"), "wszystkie");
  EXPECT_EQ(Fact(unfiltered, "Wyszukiwany tekst"), "—");

  // The search text is cleared because it would narrow the records counted below.
  view_.SetText("");
  StatusSelection kinds;
  // No fixture record has status 0, so it adds a name to the list of kinds without changing the
  // count.
  kinds.set(3).set(68).set(0);  // Obwód rozwarty, AWARIA and PUSTY among "Inne rodzaje"
  view_.SetKinds(kinds);
  // Recomputed here from the fixture: dated, between the 11th 00:00 and the 12th 22:00,
  // of the kinds chosen.
  std::uint32_t expected = 0;
  for (const FixtureRecord& f : kFixture) {
    // The year is left out because all records share it, and the minutes because every record is
    // at five past. That works only while no record falls in hour 22 of the 12th: 22:05 would pass
    // here but lies after the range's end at 22:00:59.
    const auto when = std::tuple(f.month, f.day, f.hour);
    if (f.month != 0 && when >= std::tuple(9, 11, 0) && when <= std::tuple(9, 12, 22) && (f.status == 3 || f.status == 68)) {
      ++expected;
    }
  }
  // These are positions 3 and 5. Position 5, at 00:05 on the 11th, lies just inside the start;
  // position 1 is a day late, and position 4 has a chosen kind but no date.
  ASSERT_EQ(expected, 2u);

  const RenderOptions options{',', &polish_};
  const Report report = BuildReport(view_, polish_, options, 0);
  EXPECT_EQ(report.title, "Raport serwisowy");
  EXPECT_EQ(report.language, "pl");
  EXPECT_EQ(Fact(report, "Urządzenie"), "Stacja Łódź <7>");
  EXPECT_EQ(Fact(report, "Miejsce"), "Hala \"B\"");
  EXPECT_EQ(Fact(report, "Wersja"), "ZEV2 v4.17");
  EXPECT_EQ(Fact(report, "Data odczytu"), "—");
  EXPECT_EQ(Fact(report, "Plik"), "/tmp/log.zev");
  // The total is 8, not 9: the slot without a record is not counted.
  EXPECT_EQ(Fact(report, "Rekordy"), std::to_string(expected) + " z " + std::to_string(kFixture.size()) + " rekordów");
  EXPECT_EQ(Fact(report, "Rodzaje zdarzeń"), "Obwód rozwarty, AWARIA, Inne rodzaje");
  EXPECT_EQ(Fact(report, "Zakres czasu"), "od 2026-09-11 00:00:00 do 2026-09-12 22:00:59");
  EXPECT_EQ(Fact(report, "Bez daty (poza zakresem)"), "1");
  EXPECT_EQ(report.pagePattern, "Strona %1 z %2");

  // The control character is already spelled out in the report itself, before any HTML is made of
  // it.
  view_.SetText("a\x1b");
  EXPECT_EQ(Fact(BuildReport(view_, polish_, options, 0), "Wyszukiwany tekst"), "„a\\x1b”");
}

TEST_F(BuildReportTest, TheRecordsAreTheFilteredRangeOnlyAsTheTableShowsThem) {
  // An end given as a date alone takes in the whole day, so position 2, at 23:05 on the 12th,
  // belongs to the range.
  ASSERT_TRUE(view_.SetRange("2026-09-11", "2026-09-12"));
  const RenderOptions options{',', &polish_};
  const Report report = BuildReport(view_, polish_, options, 0);
  ASSERT_EQ(report.records.headers.size(), 10u);
  EXPECT_EQ(report.records.headers[1], "Status");
  std::vector<std::string> positions;
  for (const auto& row : report.records.rows) {
    ASSERT_EQ(row.size(), 10u);
    positions.push_back(row[0]);
  }
  // Positions 2, 3, 5 and 6 lie in the range; 4 has no month, 9 holds no record.
  EXPECT_EQ(positions, (std::vector<std::string>{"2", "3", "5", "6"}));
  // Compared with the cells made by RecordCells under the same options, so that the report can't
  // drift from that rendering. Position 2 is index 1.
  const auto cells = RecordCells("2", records_[1], options);
  EXPECT_EQ(report.records.rows[0], std::vector<std::string>(cells.begin(), cells.end()));
  // The cell as the table shows it: 11.3 V reads "11,0" there, and so here.
  EXPECT_EQ(report.records.rows[0][8], "11,0");
  EXPECT_EQ(Fact(report, "Rekordy"), "4 z 8 rekordów");
}

TEST_F(BuildReportTest, InEnglishEveryWordOfTheReportIsEnglish) {
  // Status 68 is on positions 1 and 5, hence the two records expected.
  view_.SetKinds(StatusSelection().set(68));
  const RenderOptions options{'.', &english_};
  const Report report = BuildReport(view_, english_, options, 0);
  EXPECT_EQ(report.language, "en");
  EXPECT_EQ(report.title, "Service report");
  EXPECT_EQ(Fact(report, "Device"), "Stacja Łódź <7>");
  EXPECT_EQ(Fact(report, "Records"), "2 of 8 records");
  EXPECT_EQ(Fact(report, "Event kinds"), "FAILURE");
  EXPECT_EQ(Fact(report, "Time range"), "no limits");
  EXPECT_EQ(report.pagePattern, "Page %1 of %2");
  EXPECT_EQ(report.records.rows.size(), 2u);
  EXPECT_EQ(report.records.rows[0][1], "FAILURE");
}

TEST_F(BuildReportTest, TheHtmlDrawsTheChartOfTheShownRecordsAsSvg) {
  const std::string html = ReportHtml(BuildReport(view_, polish_, {',', &polish_}, 0));
  EXPECT_THAT(html, HasSubstr("<h2>Przebieg wartości i zdarzeń</h2>\n<svg viewBox=\"0 0 800 500\""));
  EXPECT_EQ(Occurrences(html, "<svg"), 1u);
  // The undated record at position 4 breaks each of the five values' lines in two:
  // positions 5 .. 8 and 1 .. 3.
  EXPECT_EQ(Occurrences(html, "<polyline"), 10u);
  EXPECT_THAT(html, HasSubstr(">+12V, D12V [V]</text>"));
  EXPECT_THAT(html, HasSubstr(">2026-09-11</text>"));
  EXPECT_THAT(html, HasSubstr(">bez daty (nie na wykresie): 1</text>"));
  // Every point inside the drawing: the lines were laid out for the size they are drawn at.
  const std::regex point(R"((\d+(?:\.\d)?),(\d+(?:\.\d)?))");
  // The raw string needs its own delimiter because the pattern itself contains a parenthesis
  // followed by a quote, which would end a plain one.
  const std::regex polyline(R"re(<polyline[^>]* points="([^"]*)")re");
  std::size_t points = 0;
  for (auto line = std::sregex_iterator(html.begin(), html.end(), polyline); line != std::sregex_iterator(); ++line) {
    // Copied into a named string because the inner iterators refer to its characters for the whole
    // loop.
    const std::string list = (*line)[1];
    for (auto it = std::sregex_iterator(list.begin(), list.end(), point); it != std::sregex_iterator(); ++it, ++points) {
      const double x = std::stod((*it)[1]);
      const double y = std::stod((*it)[2]);
      EXPECT_TRUE(x > 40 && x < 800 && y > 0 && y < 500) << (*it)[0];
    }
  }
  // Also keeps the loop above honest: had the patterns matched nothing, it would have checked no
  // point and passed.
  EXPECT_GE(points, 35u);  // the polylines' 7 points of each of the five values
}

TEST_F(BuildReportTest, TheDevicesOwnTextsStayInertInTheHtml) {
  const std::string html = ReportHtml(BuildReport(view_, polish_, {',', &polish_}, 0));
  EXPECT_THAT(html, HasSubstr("<td>Stacja Łódź &lt;7&gt;</td>"));
  EXPECT_THAT(html, HasSubstr("<td>Hala &quot;B&quot;</td>"));
  // With no filter each of the 8 records gives a row that opens with a numeric cell. Rows of the
  // facts and of the event kinds open with a text cell, so they are not counted.
  EXPECT_EQ(Occurrences(html, "<tr><td class=\"n\">"), kFixture.size());
}

}  // namespace
}  // namespace zev
