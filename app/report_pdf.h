// The service report (session/report.h) on A4 pages as PDF, with Qt's own PDF writer:
// the head, the summary's tables, the chart of the supplies and the records, a table
// whose header row repeats on every page, and "Strona N z M" at the foot of each page.
#pragma once

#include <QByteArray>
#include <QPainter>
#include <QRectF>

#include <functional>

namespace zev {
struct Report;
}

// Draws the chart into the rectangle it is given (device pixels of the PDF page); an
// empty function leaves the chart out.
using ReportChartPainter = std::function<void(QPainter& painter, const QRectF& area)>;

// The PDF's bytes.
QByteArray ReportPdf(const zev::Report& report, const ReportChartPainter& paintChart);
