// The service report: what a technician hands over after a visit, written once here
// from the records a view shows, in the view's language, and put on paper by each
// window program its own way (a PDF in zev2log, a self-contained HTML file in
// zev2log.exe, ReportHtml below). Toolkit-neutral.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "session/chart_model.h"
#include "session/record_view.h"

namespace zev {

// A labelled line of the report's head ("Urządzenie: Stacja Poznań 3").
struct ReportFact {
  std::string label;
  std::string value;
};

// A table of texts: a heading above it, its column headers, its rows.
struct ReportTable {
  std::string heading;  // "" none
  std::vector<std::string> headers;
  // Per column: whether it holds figures (drawn right-aligned).
  std::vector<bool> numeric;
  std::vector<std::vector<std::string>> rows;
};

struct Report {
  std::string language;  // "pl" or "en"
  std::string title;     // "Raport serwisowy"
  // The device, its site and version text, the download, the count and the filter.
  std::vector<ReportFact> facts;
  std::string summaryHeading;
  std::vector<ReportTable> summary;
  // The chart of what the filters show: its section's heading and its model, loaded
  // and in the report's language; each writer sizes it for its page.
  std::string chartHeading;
  ChartModel chart;
  // The records the filters show, the event table's ten columns.
  ReportTable records;
  // "Strona %1 z %2" in the report's language, for the writers' page numbers.
  std::string pagePattern;
  // The report's own line at the foot of its head ("Utworzono 2027-01-01 20:02").
  std::string created;
};

// The report of what `view` shows: its source, its count and filter, its summary and
// its records, in `words`' language with `options`' decimal separator. `createdUtc` is
// when the report is made (seconds since 1970; shown in the PC's local time).
Report BuildReport(const RecordView& view, const Dictionary& words, const RenderOptions& options,
                   std::int64_t createdUtc);

// The report as one HTML file that needs nothing else (inline style, no scripts, no
// outside resources) and prints on A4 from any browser: the records' header repeats on
// every printed page, and browsers that honour CSS page boxes number the pages. Every
// text is escaped; control characters are shown as Printable shows them.
std::string ReportHtml(const Report& report);

// The report's chart in pixels of its own, which each form scales to its page's width:
// about 0.23 mm a pixel on A4, so that its 11-pixel type prints at about 7 points.
inline constexpr int kReportChartWidth = 800;
inline constexpr int kReportChartHeight = 500;
inline constexpr int kReportChartTextPixels = 11;

// The chart as it is laid out, as SVG markup (an <svg> element with a viewBox of the
// layout's pixels, its texts escaped), for the HTML form.
std::string ChartSvg(const ChartLayout& layout);

// Text for HTML: `&`, `<`, `>`, `"` and `'` as entities, controls as Printable writes them.
std::string HtmlEscaped(std::string_view text);

}  // namespace zev
