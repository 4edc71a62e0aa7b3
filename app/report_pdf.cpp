#include "app/report_pdf.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPen>

#include <algorithm>
#include <string>
#include <vector>

#include "app/chart_window.h"
#include "app/look.h"
#include "i18n/dictionary.h"
#include "session/report.h"

namespace {

// The writer's resolution: fine enough for the chart's lines, the page sizes in whole
// pixels.
constexpr int kDpi = 300;
double Mm(double mm) { return mm * kDpi / 25.4; }

QString Q(const std::string& text) { return QString::fromStdString(text); }

using PageStep = std::function<void(QPainter&)>;

// The report laid out before anything is drawn, so that each page's foot can say how
// many pages there are: each page a list of drawing steps at their places.
class Pages {
 public:
  Pages(double width, double bottom) : width_(width), bottom_(bottom) { pages_.emplace_back(); }

  double Width() const { return width_; }
  double Y() const { return y_; }
  void Advance(double height) { y_ += height; }
  bool Fits(double height) const { return y_ + height <= bottom_; }
  void NewPage() {
    pages_.emplace_back();
    y_ = 0;
  }
  // A new page unless `height` still fits on this one (or this one is still empty).
  void KeepTogether(double height) {
    if (y_ > 0 && !Fits(height)) NewPage();
  }
  void Add(PageStep step) { pages_.back().push_back(std::move(step)); }
  const std::vector<std::vector<PageStep>>& All() const { return pages_; }

 private:
  double width_;
  double bottom_;
  double y_ = 0;
  std::vector<std::vector<PageStep>> pages_;
};

struct Fonts {
  QFont title, heading, subheading, text, bold, table, tableBold, foot;
};

QFont Sized(double points, bool bold = false) {
  QFont font(TableFamily());
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

void AddText(Pages& pages, const QString& text, const QFont& font, QPaintDevice& device, double spaceAfter) {
  const QFontMetricsF metrics(font, &device);
  const double height = metrics.height();
  pages.KeepTogether(height);
  const QRectF area(0, pages.Y(), pages.Width(), height);
  pages.Add([=](QPainter& painter) {
    painter.setFont(font);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text);
  });
  pages.Advance(height + spaceAfter);
}

void AddFacts(Pages& pages, const zev::Report& report, const Fonts& fonts, QPaintDevice& device) {
  const QFontMetricsF labels(fonts.bold, &device);
  const QFontMetricsF values(fonts.text, &device);
  double labelWidth = 0;
  for (const zev::ReportFact& fact : report.facts) {
    labelWidth = std::max(labelWidth, labels.horizontalAdvance(Q(fact.label) + ':'));
  }
  const double gap = Mm(3);
  const double lineHeight = values.height() * 1.2;
  for (const zev::ReportFact& fact : report.facts) {
    pages.KeepTogether(lineHeight);
    const QRectF labelArea(0, pages.Y(), labelWidth, lineHeight);
    const QRectF valueArea(labelWidth + gap, pages.Y(), pages.Width() - labelWidth - gap, lineHeight);
    const QString label = Q(fact.label) + ':';
    const QString value = values.elidedText(Q(fact.value), Qt::ElideRight, valueArea.width());
    pages.Add([=, &fonts](QPainter& painter) {
      painter.setFont(fonts.bold);
      painter.drawText(labelArea, Qt::AlignLeft | Qt::AlignVCenter, label);
      painter.setFont(fonts.text);
      painter.drawText(valueArea, Qt::AlignLeft | Qt::AlignVCenter, value);
    });
    pages.Advance(lineHeight);
  }
}

// A table that flows over pages, its header row again at the top of each; the columns
// as wide as their widest text, or narrower in proportion (texts then cut short with
// "…") where the page is too narrow, or with `fullWidth` spread over the page.
void AddTable(Pages& pages, const zev::ReportTable& table, const std::string& tableHeading, const Fonts& fonts,
              QPaintDevice& device, bool fullWidth) {
  const QFontMetricsF cells(fonts.table, &device);
  const QFontMetricsF headers(fonts.tableBold, &device);
  const double padding = Mm(1.2);
  const std::size_t columns = table.headers.size();
  std::vector<double> widths(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = headers.horizontalAdvance(Q(table.headers[c]));
  for (const auto& row : table.rows) {
    for (std::size_t c = 0; c < columns && c < row.size(); ++c) {
      widths[c] = std::max(widths[c], cells.horizontalAdvance(Q(row[c])));
    }
  }
  double total = 0;
  // A little room beyond the widest text, so that rounding never cuts a text that fits.
  for (double& width : widths) total += (width += 2 * padding + Mm(0.4));
  if (total > pages.Width()) {
    // Only the widest columns give up room: all of them down to one common width, the
    // narrow ones keep theirs.
    std::vector<double> sorted = widths;
    std::sort(sorted.begin(), sorted.end());
    double narrow = 0;
    double cap = pages.Width() / static_cast<double>(columns);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const double share = (pages.Width() - narrow) / static_cast<double>(sorted.size() - i);
      if (sorted[i] > share) {
        cap = share;
        break;
      }
      narrow += sorted[i];
    }
    for (double& width : widths) width = std::min(width, cap);
    total = pages.Width();
  } else if (fullWidth && total > 0) {
    const double scale = pages.Width() / total;
    for (double& width : widths) width *= scale;
    total = pages.Width();
  }
  std::vector<double> lefts(columns, 0);
  for (std::size_t c = 1; c < columns; ++c) lefts[c] = lefts[c - 1] + widths[c - 1];
  const double rowHeight = cells.height() + Mm(0.9);
  const auto numeric = [&](std::size_t c) { return c < table.numeric.size() && table.numeric[c]; };

  const auto addRow = [&](const std::vector<std::string>& texts, bool header, bool shaded) {
    const double top = pages.Y();
    std::vector<QString> shown(columns);
    for (std::size_t c = 0; c < columns && c < texts.size(); ++c) {
      const QFontMetricsF& metrics = header ? headers : cells;
      shown[c] = metrics.elidedText(Q(texts[c]), Qt::ElideRight, widths[c] - 2 * padding);
    }
    pages.Add([=, &fonts](QPainter& painter) {
      const QRectF row(0, top, total, rowHeight);
      if (header || shaded) painter.fillRect(row, header ? QColor(0xe0, 0xe0, 0xe0) : QColor(0xf4, 0xf4, 0xf4));
      painter.setFont(header ? fonts.tableBold : fonts.table);
      for (std::size_t c = 0; c < columns; ++c) {
        const QRectF cell(lefts[c] + padding, top, widths[c] - 2 * padding, rowHeight);
        // Figures and their headers right-aligned, so that a column reads down its units.
        const Qt::Alignment horizontal = numeric(c) ? Qt::AlignRight : Qt::AlignLeft;
        painter.drawText(cell, horizontal | Qt::AlignVCenter, shown[c]);
      }
      painter.setPen(QPen(QColor(0x99, 0x99, 0x99), Mm(0.1)));
      painter.drawLine(QPointF(0, top + rowHeight), QPointF(total, top + rowHeight));
      if (header) painter.drawLine(QPointF(0, top), QPointF(total, top));
      painter.setPen(Qt::black);
    });
    pages.Advance(rowHeight);
  };

  if (!tableHeading.empty()) {
    const QFontMetricsF heading(fonts.subheading, &device);
    // A heading never stays alone at the foot of a page.
    pages.KeepTogether(heading.height() * 1.3 + 3 * rowHeight);
    AddText(pages, Q(tableHeading), fonts.subheading, device, heading.height() * 0.3);
  } else {
    pages.KeepTogether(3 * rowHeight);
  }
  addRow(table.headers, true, false);
  bool shaded = false;
  for (const auto& row : table.rows) {
    if (!pages.Fits(rowHeight)) {
      pages.NewPage();
      addRow(table.headers, true, false);
    }
    addRow(row, false, shaded);
    shaded = !shaded;
  }
  pages.Advance(rowHeight * 0.8);
}

}  // namespace

QByteArray ReportPdf(const zev::Report& report) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(kDpi);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(15, 14, 15, 12), QPageLayout::Millimeter));
  writer.setTitle(Q(report.title));
  writer.setCreator(QStringLiteral("ZEV2 LOG"));

  Fonts fonts;
  fonts.title = Sized(17, true);
  fonts.heading = Sized(12.5, true);
  fonts.subheading = Sized(10, true);
  fonts.text = Sized(9.5);
  fonts.bold = Sized(9.5, true);
  fonts.table = Sized(8);
  fonts.tableBold = Sized(8, true);
  fonts.foot = Sized(8);

  const double footHeight = QFontMetricsF(fonts.foot, &writer).height() * 2;
  Pages pages(writer.width(), writer.height() - footHeight);
  const QFontMetricsF heading(fonts.heading, &writer);

  AddText(pages, Q(report.title), fonts.title, writer, Mm(3));
  AddFacts(pages, report, fonts, writer);
  if (!report.created.empty()) {
    pages.Advance(Mm(1.5));
    AddText(pages, Q(report.created), fonts.text, writer, 0);
  }
  {
    // The chart laid out in pixels of its own, as many across as the HTML form's, and
    // scaled onto the page: its type and lines keep the proportions the windows show.
    const double chartHeight = pages.Width() * zev::kReportChartHeight / zev::kReportChartWidth;
    pages.Advance(Mm(5));
    pages.KeepTogether(heading.height() * 1.4 + chartHeight);
    AddText(pages, Q(report.chartHeading), fonts.heading, writer, heading.height() * 0.4);
    const QPointF at(0, pages.Y());
    const double scale = pages.Width() / zev::kReportChartWidth;
    pages.Add([&report, at, scale](QPainter& painter) {
      QFont font(TableFamily());
      font.setPixelSize(zev::kReportChartTextPixels);
      zev::ChartModel chart = report.chart;
      chart.SetSize(zev::kReportChartWidth, zev::kReportChartHeight, QtChartFont(font));
      painter.save();
      painter.translate(at);
      painter.scale(scale, scale);
      painter.setFont(font);
      PaintChart(painter, chart, QRect(0, 0, zev::kReportChartWidth, zev::kReportChartHeight));
      painter.restore();
    });
    pages.Advance(chartHeight);
  }
  if (!report.summary.empty()) {
    pages.Advance(Mm(5));
    pages.KeepTogether(heading.height() * 6);
    AddText(pages, Q(report.summaryHeading), fonts.heading, writer, heading.height() * 0.3);
    for (const zev::ReportTable& table : report.summary) AddTable(pages, table, table.heading, fonts, writer, false);
  }
  // The records start a page of their own, as the HTML form prints them.
  pages.NewPage();
  AddText(pages, Q(report.records.heading), fonts.heading, writer, heading.height() * 0.3);
  AddTable(pages, report.records, std::string(), fonts, writer, true);

  QPainter painter(&writer);
  const auto& all = pages.All();
  const int count = static_cast<int>(all.size());
  const QRectF foot(0, writer.height() - footHeight * 0.75, writer.width(), footHeight * 0.75);
  for (int page = 0; page < count; ++page) {
    if (page > 0) writer.newPage();
    for (const PageStep& step : all[static_cast<std::size_t>(page)]) step(painter);
    painter.setFont(fonts.foot);
    painter.setPen(Qt::black);
    const std::string number = zev::FormatText(report.pagePattern, {std::to_string(page + 1), std::to_string(count)});
    painter.drawText(foot, Qt::AlignHCenter | Qt::AlignBottom, Q(number));
    painter.drawText(foot, Qt::AlignLeft | Qt::AlignBottom, Q(report.title));
  }
  painter.end();
  buffer.close();
  return bytes;
}
