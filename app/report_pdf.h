// The service report (session/report.h) on A4 pages as PDF, with Qt's own PDF writer:
// the head, the summary's tables, the chart of the supplies and the records, a table
// whose header row repeats on every page, and "Strona N z M" at the foot of each page.
#pragma once

#include <QByteArray>

namespace zev {
struct Report;
}

// The PDF's bytes. The chart is the report's chart model drawn by PaintChart, the
// chart window's own drawing.
QByteArray ReportPdf(const zev::Report& report);
