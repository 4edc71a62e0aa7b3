// The report as one HTML file for zev2log.exe: Windows has no PDF writer of the
// program's own, and every Windows computer has a browser that prints HTML on A4.
#include <string>
#include <string_view>

#include "i18n/dictionary.h"
#include "i18n/printable.h"
#include "session/chart_model.h"
#include "session/report.h"

namespace zev {
namespace {

// The page box's number line: the pattern's %1 and %2 become the page counters, the
// rest CSS string parts ("Strona " counter(page) " z " counter(pages)).
std::string PageNumberContent(std::string_view pattern) {
  std::string out = "\"";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size() && (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
      out += pattern[i + 1] == '1' ? "\" counter(page) \"" : "\" counter(pages) \"";
      ++i;
    } else if (c == '<') {
      // Not even inside a CSS string may "</style" appear: the HTML parser ends the
      // style there.
      out += "\\3c ";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// A text's width in the chart's sans-serif type, near enough for the chart's legend
// and axes: the browser's own font decides the rest.
int ApproximateWidth(std::string_view text) {
  int characters = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return characters * kReportChartTextPixels * 6 / 10;
}

void AppendTable(std::string& out, const ReportTable& table, const char* tableClass, bool withHeading) {
  if (withHeading && !table.heading.empty()) out += "<h3>" + HtmlEscaped(table.heading) + "</h3>\n";
  out += "<table class=\"";
  out += tableClass;
  out += "\">\n<thead><tr>";
  for (const std::string& header : table.headers) out += "<th>" + HtmlEscaped(header) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& row : table.rows) {
    out += "<tr>";
    for (std::size_t column = 0; column < row.size(); ++column) {
      const bool numeric = column < table.numeric.size() && table.numeric[column];
      out += numeric ? "<td class=\"n\">" : "<td>";
      out += HtmlEscaped(row[column]);
      out += "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
}

}  // namespace

std::string HtmlEscaped(std::string_view text) {
  const std::string printable = Printable(text);
  std::string out;
  out.reserve(printable.size() + 16);
  for (const char c : printable) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ReportHtml(const Report& report) {
  std::string out;
  out.reserve(256 + report.records.rows.size() * 200);
  out += "<!DOCTYPE html>\n<html lang=\"" + HtmlEscaped(report.language) + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<title>" + HtmlEscaped(report.title) + "</title>\n";
  // Print first: A4 with margins the page numbers fit in, the head of a table kept with
  // its first rows, no row split over two pages; on screen the page's width.
  out += "<style>\n"
         "@page { size: A4; margin: 14mm 12mm 16mm 12mm;\n"
         "  @bottom-center { content: " + PageNumberContent(report.pagePattern) +
         "; font: 8pt sans-serif; } }\n"
         "html { background: #fff; }\n"
         "body { font: 9pt \"DejaVu Sans\", \"Segoe UI\", Arial, sans-serif; color: #000; margin: 0 auto;"
         " max-width: 186mm; }\n"
         "h1 { font-size: 16pt; margin: 0 0 3mm; }\n"
         "h2 { font-size: 12pt; margin: 6mm 0 2mm; break-after: avoid; }\n"
         "h3 { font-size: 10pt; margin: 4mm 0 1mm; break-after: avoid; }\n"
         "table { border-collapse: collapse; margin: 0 0 3mm; }\n"
         "th, td { border: 0.5pt solid #999; padding: 0.4mm 1.5mm; text-align: left; vertical-align: top; }\n"
         "thead { display: table-header-group; }\n"
         "thead th { background: #e6e6e6; }\n"
         "tr { break-inside: avoid; }\n"
         "td.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }\n"
         "table.facts th, table.facts td { border: none; padding: 0.3mm 3mm 0.3mm 0; background: none; }\n"
         "table.facts th { font-weight: bold; }\n"
         "table.records { width: 100%; font-size: 8pt; }\n"
         "section.records { break-before: page; }\n"
         "section.chart { break-inside: avoid; }\n"
         "section.chart svg { width: 100%; height: auto; display: block; }\n"
         "p.created { color: #444; margin: 2mm 0 0; }\n"
         "@media screen { body { margin: 8mm auto; } section.records { margin-top: 10mm; } }\n"
         "</style>\n</head>\n<body>\n";
  out += "<h1>" + HtmlEscaped(report.title) + "</h1>\n";
  out += "<table class=\"facts\">\n<tbody>\n";
  for (const ReportFact& fact : report.facts) {
    out += "<tr><th>" + HtmlEscaped(fact.label) + "</th><td>" + HtmlEscaped(fact.value) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  if (!report.created.empty()) out += "<p class=\"created\">" + HtmlEscaped(report.created) + "</p>\n";

  {
    // The browser scales the drawing to the page's width.
    ChartModel chart = report.chart;
    chart.SetSize(kReportChartWidth, kReportChartHeight, ChartFont{ApproximateWidth, kReportChartTextPixels + 3});
    out += "<section class=\"chart\">\n<h2>" + HtmlEscaped(report.chartHeading) + "</h2>\n";
    out += ChartSvg(chart.Layout());
    out += "</section>\n";
  }

  if (!report.summary.empty()) {
    out += "<section class=\"summary\">\n<h2>" + HtmlEscaped(report.summaryHeading) + "</h2>\n";
    for (const ReportTable& table : report.summary) AppendTable(out, table, "summary", true);
    out += "</section>\n";
  }

  out += "<section class=\"records\">\n<h2>" + HtmlEscaped(report.records.heading) + "</h2>\n";
  AppendTable(out, report.records, "records", false);
  out += "</section>\n</body>\n</html>\n";
  return out;
}

}  // namespace zev
