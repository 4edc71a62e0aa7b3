// The chart of the records a view shows ("Wykres"): the measured values against the
// records' own time, the event kinds as markers along the same time axis, the limits,
// zoom, pan and a click on a point. Toolkit-neutral: the model lays everything out in
// pixels for a given size, and each front end only draws what Layout() lists (QPainter
// in zev2log, GDI in zev2log.exe, the PDF report's chart page), so all of them show the
// same chart.
//
// The layout is stacked panels that share one time axis, one y axis each: Usz [V] (tens
// of volts, far from the supplies), +12V and D12V [V], +5V [V], R [Ohm], and under them a
// lane of event markers. Apart, a sag of a tenth of a volt in a supply stays visible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/dictionary.h"
#include "log/record_query.h"
#include "log/value_limits.h"

namespace zev {

class RecordView;

struct ChartRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const ChartRgb&) const = default;
};

struct ChartPoint {
  double x = 0, y = 0;
};

// Pixels; right() and bottom() are the first pixel outside.
struct ChartRect {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool Contains(double x, double y) const { return x >= left && x < right() && y >= top && y < bottom(); }
};

// One value of one record as the chart holds it: its own time, the exact value and the
// record's index in the view's Records().
struct ChartSample {
  std::int64_t seconds = 0;
  std::int32_t hundredths = 0;
  std::size_t record = 0;
};

// A measured value's line: broken into segments where a record with an invalid date or
// an empty position lies between (oldest first, in the ring's order).
struct ChartSeriesData {
  MeasuredValue value = MeasuredValue::Usz;
  std::vector<std::vector<ChartSample>> segments;
  std::size_t PointCount() const;
};

enum class MarkerShape : std::uint8_t { Triangle, Diamond, Square, Circle, Cross, Bar };

// The kinds the marker lane gives a row of their own (kKeyKinds' order), then "Inne"
// (every other kind) in the last row.
struct ChartKindStyle {
  std::uint8_t code = 0;  // 0 for "Inne"
  MarkerShape shape = MarkerShape::Bar;
  ChartRgb colour;
};

// --- what the front end draws --------------------------------------------------------

struct ChartTick {
  double position = 0;   // pixel: x on the time axis, y on a value axis
  std::string label;     // "14:05", "2026-09-12", "12,5"
  std::string subLabel;  // time axis: the date under the first tick and wherever the day changes
};

struct ChartLine {
  ChartRgb colour;
  std::vector<std::vector<ChartPoint>> segments;  // polylines; a single point is drawn as a dot
};

struct ChartLimitLine {
  double y = 0;
  ChartRgb colour;  // drawn dashed across the plot
};

struct ChartPanelLayout {
  ChartRect plot;
  std::string title;  // "Usz [V]", drawn at the plot's top left
  std::vector<ChartTick> yTicks;
  std::vector<ChartLine> lines;
  std::vector<ChartLimitLine> limits;
};

struct ChartMarker {
  ChartPoint centre;
  MarkerShape shape = MarkerShape::Bar;
  ChartRgb colour;
};

struct ChartLegendEntry {
  int x = 0, y = 0;  // the symbol's left edge and the text's vertical centre
  std::string text;
  ChartRgb colour;
  bool line = false;  // a short line (a series) rather than a marker
  bool dashed = false;
  MarkerShape shape = MarkerShape::Bar;
  bool symbol = true;  // false: a note with no symbol
};

struct ChartLayout {
  int width = 0, height = 0;
  ChartRgb background{255, 255, 255};
  ChartRgb plotBackground{252, 252, 252};
  ChartRgb grid{226, 226, 226};
  ChartRgb frame{150, 150, 150};
  ChartRgb text{40, 40, 40};
  int markerSize = 9;  // a marker's width and height
  std::vector<ChartPanelLayout> panels;
  ChartRect events;  // the marker lane
  std::vector<ChartMarker> markers;
  std::vector<ChartTick> xTicks;  // drawn under the lowest plot, grid lines through every panel
  std::vector<ChartLegendEntry> legend;
  std::string message;  // centred over the plots when there is nothing to draw; "" otherwise
  std::optional<double> cursorX;  // the record made current, a vertical line
  std::optional<std::pair<double, double>> band;  // a drag-selected range being drawn
  ChartRgb cursor{30, 90, 200};
  ChartRgb bandFill{200, 215, 245};
};

// The width a text takes in the front end's font, and the height of a line.
struct ChartFont {
  std::function<int(std::string_view)> textWidth;
  int lineHeight = 16;
};

class ChartModel {
 public:
  // What the view shows: records[shown[0]], records[shown[1]], ... (newest first).
  void SetRecords(const std::vector<ShownRecord>& records, const std::vector<std::size_t>& shown,
                  const ValueLimits& limits);
  // The same from a view; the front end calls it again when the view changes.
  void Load(const RecordView& view);
  // The language of the texts (kind names, "Inne") and the decimal separator.
  void SetTexts(const Dictionary* dictionary, char decimalSeparator);

  const std::array<ChartSeriesData, kMeasuredValueCount>& Series() const { return series_; }
  const ChartSeriesData& SeriesOf(MeasuredValue value) const { return series_[static_cast<std::size_t>(value)]; }
  // Shown records with a valid date, and those left out of the chart for want of one.
  std::size_t DatedRecords() const { return dated_; }
  std::size_t UndatedRecords() const { return undated_; }
  static const std::array<ChartKindStyle, 6>& KindStyles();

  // The time range of the dated records, padded, and the part of it on screen.
  std::pair<double, double> FullRange() const { return full_; }
  std::pair<double, double> Visible() const { return visible_; }

  // --- the size, zoom and pan (x in pixels of the window) ------------------------------
  void SetSize(int width, int height, const ChartFont& font);
  const ChartLayout& Layout() const;
  // The time at pixel x of the plots, and back.
  double TimeAt(double x) const;
  double XOf(double seconds) const;
  // `factor` > 1 zooms in, < 1 out; the time under x stays under x.
  void ZoomAt(double x, double factor);
  // The range between two x (a drag with Shift) fills the plots.
  void ZoomToPixels(double x1, double x2);
  // Moves the content by dx pixels (a drag to the right shows older records).
  void PanPixels(double dx);
  // Keyboard: a tenth of the range to the left (-1) or right (+1); zoom around the middle.
  void Step(int direction);
  void ZoomIn();
  void ZoomOut();
  // Every dated record again.
  void Reset();
  bool Zoomed() const;

  // The record (index in the view's Records()) whose point or marker lies nearest to
  // (x, y), within `radius` pixels; nothing when none does.
  std::optional<std::size_t> HitTest(double x, double y, double radius = 6) const;
  // The record made current, marked by a vertical line; nothing: none.
  void SetCurrent(std::optional<std::size_t> record);
  // The range a drag is selecting, drawn as a band; nothing: none.
  void SetBand(std::optional<std::pair<double, double>> pixels);

 private:
  void Rebuild();
  void Invalidate() { layoutValid_ = false; }
  void ClampVisible();
  void LayOut() const;
  double LaneY(const ChartRect& lane, std::size_t row) const;

  // A panel's value axis: `low` at the plot's bottom, `high` at its top (hundredths).
  struct Scale {
    double low = 0, high = 1;
    bool valid = false;
    double YOf(const ChartRect& plot, double hundredths) const;
  };

  const Dictionary* dictionary_ = nullptr;
  char separator_ = '.';
  std::array<ChartSeriesData, kMeasuredValueCount> series_{};
  struct EventSample {
    std::int64_t seconds;
    std::size_t row;  // in KindStyles()
    std::size_t record;
  };
  std::vector<EventSample> events_;  // time order
  std::vector<std::int64_t> recordSeconds_;  // per record index, for the cursor (or INT64_MIN)
  ValueLimits limits_;
  std::size_t dated_ = 0, undated_ = 0;
  std::pair<double, double> full_{0, 1};
  std::pair<double, double> visible_{0, 1};
  int width_ = 640, height_ = 480;
  ChartFont font_;
  std::optional<std::size_t> current_;
  std::optional<std::pair<double, double>> band_;
  mutable ChartLayout layout_;
  mutable bool layoutValid_ = false;
  mutable std::vector<Scale> scales_;
  mutable int legendBottom_ = 0;
  // The plots' left edge and width, which map time to x.
  mutable int plotLeft_ = 0;
  mutable int plotWidth_ = 1;
};

// Nice axis steps: the 1-2-5 step (in hundredths) for a value range shown with about
// `wanted` ticks, and the calendar step for a time span: exposed for the tests.
std::int64_t NiceStep(double range, int wanted);
struct TimeStep {
  enum Unit { Second, Minute, Hour, Day, Month, Year } unit = Second;
  int count = 1;
};
TimeStep ChooseTimeStep(double spanSeconds, int wanted);
// The ticks at every whole step within [from, to], with their labels.
std::vector<std::pair<std::int64_t, std::string>> TimeTicks(double from, double to, TimeStep step);

}  // namespace zev
