// The chart's layout as SVG for the report's HTML form: vector lines that print sharp
// at any size, drawn from the same layout the windows draw.
#include <cmath>
#include <cstdio>
#include <string>

#include "session/chart_model.h"
#include "session/report.h"

namespace zev {
namespace {

// Two steps keep the text short: a trailing ".0" is dropped, so 12.04 becomes "12.0" and then
// "12", and a small negative value is kept from showing a sign. For example, -0.04 rounds to minus
// zero, prints as "-0.0", is cut to "-0" and ends as "0".
std::string Number(double v) {
  char text[32];
  // Tenths of a pixel are finer than any printer shows.
  std::snprintf(text, sizeof text, "%.1f", std::round(v * 10) / 10);
  std::string out = text;
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  if (out == "-0") out = "0";
  return out;
}

// The seven characters of "#rrggbb" and the terminating zero fill the buffer exactly; {30, 90,
// 200} gives "#1e5ac8".
std::string Colour(const ChartRgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// `y` is the text's baseline, not its centre, so callers add a few pixels to centre a label on a
// line. `text` is escaped here, but `extra` goes into the tag as it stands and so has to start
// with a space and be complete attributes.
void Label(std::string& out, double x, double y, std::string_view text, const char* anchor, const ChartRgb& colour,
          const char* extra = "") {
  out += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + anchor + "\" fill=\"" +
         Colour(colour) + "\"" + extra + ">" + HtmlEscaped(text) + "</text>\n";
}

void Line(std::string& out, double x1, double y1, double x2, double y2, const ChartRgb& colour, double width,
          const char* extra = "") {
  out += "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) + "\" y2=\"" + Number(y2) +
         "\" stroke=\"" + Colour(colour) + "\" stroke-width=\"" + Number(width) + "\"" + extra + "/>\n";
}

// `fill` is a ready SVG value: "none" leaves what was drawn earlier visible inside the outline. A
// null `stroke` leaves the outline out.
void Rect(std::string& out, const ChartRect& r, const char* fill, const ChartRgb* stroke) {
  out += "<rect x=\"" + std::to_string(r.left) + "\" y=\"" + std::to_string(r.top) + "\" width=\"" +
         std::to_string(r.width) + "\" height=\"" + std::to_string(r.height) + "\" fill=\"" + fill + "\"";
  if (stroke != nullptr) out += " stroke=\"" + Colour(*stroke) + "\" stroke-width=\"1\"";
  out += "/>\n";
}

// The shape is centred on (x, y) and reaches half of `size` each way, 4.5 pixels for a size of 9.
// Cross and Bar have no area to fill, so they are built from stroked lines.
void Marker(std::string& out, double x, double y, MarkerShape shape, const ChartRgb& colour, int size) {
  const double h = size / 2.0;
  const std::string fill = Colour(colour);
  const auto polygon = [&](std::initializer_list<ChartPoint> points) {
    out += "<polygon points=\"";
    for (const ChartPoint& p : points) out += Number(p.x) + "," + Number(p.y) + " ";
    // Each point leaves a space behind it; the last one is overwritten by the quote that closes
    // the attribute.
    out.back() = '"';
    out += " fill=\"" + fill + "\"/>\n";
  };
  switch (shape) {
    case MarkerShape::Triangle: polygon({{x, y - h}, {x + h, y + h}, {x - h, y + h}}); break;
    case MarkerShape::Diamond: polygon({{x, y - h}, {x + h, y}, {x, y + h}, {x - h, y}}); break;
    case MarkerShape::Square: polygon({{x - h, y - h}, {x + h, y - h}, {x + h, y + h}, {x - h, y + h}}); break;
    case MarkerShape::Circle:
      out += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y) + "\" r=\"" + Number(h) + "\" fill=\"" + fill +
             "\"/>\n";
      break;
    case MarkerShape::Cross:
      Line(out, x - h, y - h, x + h, y + h, colour, 1.6);
      Line(out, x - h, y + h, x + h, y - h, colour, 1.6);
      break;
    case MarkerShape::Bar: Line(out, x, y - h, x, y + h, colour, 1.6); break;
  }
}

}  // namespace

// SVG paints in document order, so the order of the blocks below decides what covers what:
// background, legend, plot backgrounds with their value grid, time grid, data, frames, markers and
// finally the message.
std::string ChartSvg(const ChartLayout& layout) {
  std::string out;
  // Inline in HTML the parser gives the element its namespace: no xmlns, nothing that
  // names a place outside the file.
  out += "<svg viewBox=\"0 0 " + std::to_string(layout.width) + " " +
         std::to_string(layout.height) + "\" font-family=\"DejaVu Sans, Segoe UI, Arial, sans-serif\" font-size=\"" +
         std::to_string(kReportChartTextPixels) + "\">\n";
  Rect(out, {0, 0, layout.width, layout.height}, Colour(layout.background).c_str(), nullptr);

  for (const ChartLegendEntry& entry : layout.legend) {
    // A symbol takes 16 pixels and a gap of 6 before the text, hence the 22 added below; a note
    // without a symbol starts at the entry's own x.
    double textX = entry.x;
    if (entry.symbol) {
      if (entry.line) {
        Line(out, entry.x, entry.y, entry.x + 16, entry.y, entry.colour, 2,
             entry.dashed ? " stroke-dasharray=\"4 3\"" : "");
      } else {
        // Half of the 16 pixel symbol width, so that a marker sits centred where a series entry
        // has its line.
        Marker(out, entry.x + 8, entry.y, entry.shape, entry.colour, layout.markerSize);
      }
      textX += 22;
    }
    // entry.y is the vertical centre, and the baseline 4 pixels lower makes the text look centred
    // on it.
    Label(out, textX, entry.y + 4, entry.text, "start", layout.text);
  }

  // The time grid runs through every panel and the marker lane.
  const int gridTop = layout.panels.empty() ? layout.events.top : layout.panels.front().plot.top;
  const int gridBottom = layout.events.bottom();
  // The panels are gone through twice. This pass only lays backgrounds and value grid lines,
  // because a background painted after the time grid would hide it.
  for (const ChartPanelLayout& panel : layout.panels) {
    Rect(out, panel.plot, Colour(layout.plotBackground).c_str(), nullptr);
    for (const ChartTick& tick : panel.yTicks) {
      Line(out, panel.plot.left, tick.position, panel.plot.right(), tick.position, layout.grid, 1);
      Label(out, panel.plot.left - 5, tick.position + 4, tick.label, "end", layout.text);
    }
  }
  for (const ChartTick& tick : layout.xTicks) {
    Line(out, tick.position, gridTop, tick.position, gridBottom, layout.grid, 1);
    // The two label rows hang below the marker lane, the lowest part of the chart, with baselines
    // 14 and 28 pixels under it.
    Label(out, tick.position, gridBottom + 14, tick.label, "middle", layout.text);
    if (!tick.subLabel.empty()) Label(out, tick.position, gridBottom + 28, tick.subLabel, "middle", layout.text);
  }
  // The second pass comes after the time grid, so limits and measured lines lie on top of both
  // grids.
  for (const ChartPanelLayout& panel : layout.panels) {
    for (const ChartLimitLine& limit : panel.limits) {
      Line(out, panel.plot.left, limit.y, panel.plot.right(), limit.y, limit.colour, 1,
           " stroke-dasharray=\"5 4\"");
    }
    for (const ChartLine& line : panel.lines) {
      for (const auto& segment : line.segments) {
        // A polyline of one point paints nothing, so a lone sample between two breaks gets a small
        // dot instead.
        if (segment.size() == 1) {
          out += "<circle cx=\"" + Number(segment[0].x) + "\" cy=\"" + Number(segment[0].y) + "\" r=\"1.5\" fill=\"" +
                 Colour(line.colour) + "\"/>\n";
          continue;
        }
        out += "<polyline fill=\"none\" stroke=\"" + Colour(line.colour) + "\" stroke-width=\"1.3\" points=\"";
        for (const ChartPoint& p : segment) out += Number(p.x) + "," + Number(p.y) + " ";
        out.back() = '"';
        out += "/>\n";
      }
    }
    // Drawn after the data and without a fill, so the frame stays whole and the lines inside it
    // stay visible.
    Rect(out, panel.plot, "none", &layout.frame);
    Label(out, panel.plot.left + 4, panel.plot.top + 13, panel.title, "start", layout.text, " font-weight=\"bold\"");
  }
  // The lane gets only an outline, which leaves the time grid visible behind its markers.
  Rect(out, layout.events, "none", &layout.frame);
  for (const ChartMarker& marker : layout.markers) {
    Marker(out, marker.centre.x, marker.centre.y, marker.shape, marker.colour, layout.markerSize);
  }
  if (!layout.message.empty()) {
    Label(out, layout.width / 2.0, layout.height / 2.0, layout.message, "middle", layout.text);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace zev
