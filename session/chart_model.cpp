/*
 * Turns the shown records into a drawable chart: value lines in four panels that share a time
 * axis, a lane of event markers, ticks, limits and a legend. SetRecords converts the records to
 * samples and finds the full time range; zooming and panning then move a visible window inside
 * that range. Each change of records, texts, size, window, cursor or band ends in Invalidate, and
 * Layout rebuilds the pixel geometry when it is next asked for. TimeAt, XOf and HitTest go through
 * Layout first, because the plot's edge and width are worked out there. Times are whole seconds on
 * the recorder's clock, values are hundredths of their unit.
 */
#include "session/chart_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "log/log_image.h"
#include "log/log_summary.h"
#include "session/record_view.h"

namespace zev {
namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
// 2000-01-01, the clock's first day, was a Saturday: weeks start two days later.
constexpr std::int64_t kFirstMonday = 2 * kDay;
// Zooming in stops at a span that still shows a few records apart.
constexpr double kMinSpan = 20;

// Marks a record that has no place on the time axis. As the smallest value of its type it also
// serves as the start for finding the latest time.
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// The weights share out the height left for the panels: they add up to 10, so with 300 pixels
// available a weight of 3 gets 90 and a weight of 2 gets 60.
struct PanelSpec {
  std::string_view title;
  std::vector<MeasuredValue> values;
  int weight;
};

// The order here is the panels' order from top to bottom, and scales_ and the layout's panels use
// the same index; HitTest relies on that to pair them.
const std::array<PanelSpec, 4>& Panels() {
  static const std::array<PanelSpec, 4> panels = {{
      {"Usz [V]", {MeasuredValue::Usz}, 3},
      {"+12V, D12V [V]", {MeasuredValue::Supply12V, MeasuredValue::SupplyD12V}, 3},
      {"+5V [V]", {MeasuredValue::Supply5V}, 2},
      {"R [Ohm]", {MeasuredValue::Resistance}, 2},
  }};
  return panels;
}

ChartRgb ColourOf(MeasuredValue value) {
  switch (value) {
    case MeasuredValue::Usz: return {31, 119, 180};
    case MeasuredValue::Supply12V: return {230, 85, 13};
    case MeasuredValue::SupplyD12V: return {117, 80, 177};
    case MeasuredValue::Supply5V: return {30, 140, 40};
    case MeasuredValue::Resistance: return {140, 86, 75};
  }
  // Reached only by a value outside the enumeration.
  return {};
}

// A limit in its value's colour, darker, so that it stands out where it crosses the line.
ChartRgb LimitColourOf(MeasuredValue value) {
  // The products are computed as int, so 230 * 3 does not wrap in eight bits before the division.
  // {31, 119, 180} becomes {18, 71, 108}.
  const ChartRgb c = ColourOf(value);
  return {static_cast<std::uint8_t>(c.r * 3 / 5), static_cast<std::uint8_t>(c.g * 3 / 5),
          static_cast<std::uint8_t>(c.b * 3 / 5)};
}

// "+12V[V]" names the series "+12V".
std::string SeriesName(MeasuredValue value) {
  const std::string_view header = HeaderOf(value);
  // A header without "[" is kept whole, since substr then gets npos as its length.
  return std::string(header.substr(0, header.find('[')));
}

// Rounds towards minus infinity, so negative values land on the step below: -130 with a step of
// 100 gives -200.
double FloorTo(double v, double step) { return std::floor(v / step) * step; }

// Integer division cuts towards zero, which would round times before the origin up. Here -1 by 60
// gives -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Exact up to days; months and years are averaged to 30 and 365 days. That is enough for choosing
// a step, but month and year ticks must be placed by the calendar instead.
std::int64_t ApproxSeconds(const TimeStep& step) {
  switch (step.unit) {
    case TimeStep::Second: return step.count;
    case TimeStep::Minute: return step.count * kMinute;
    case TimeStep::Hour: return step.count * kHour;
    case TimeStep::Day: return step.count * kDay;
    case TimeStep::Month: return step.count * 30 * kDay;
    case TimeStep::Year: return step.count * 365 * kDay;
  }
  return 1;
}

// The parts of a polyline that lie within [left, right] in x, cut exactly at the edges,
// so that a front end never gets coordinates far outside the window when zoomed in.
void ClipAppend(const std::vector<ChartPoint>& in, double left, double right,
                std::vector<std::vector<ChartPoint>>& out) {
  // The piece being built. One input line can give several pieces, as it may leave the window and
  // come back.
  std::vector<ChartPoint> run;
  auto flush = [&] {
    if (!run.empty()) out.push_back(std::move(run));
    run.clear();
  };
  auto inside = [&](const ChartPoint& p) { return p.x >= left && p.x <= right; };
  // A lone point has no stretch to cut, so the loop below would lose it.
  if (in.size() == 1) {
    if (inside(in[0])) out.push_back(in);
    return;
  }
  for (std::size_t i = 0; i + 1 < in.size(); ++i) {
    ChartPoint a = in[i];
    ChartPoint b = in[i + 1];
    // The two ends may come in either order in x, because the records' clock can run backwards
    // within the ring's order.
    const double lo = std::min(a.x, b.x), hi = std::max(a.x, b.x);
    if (hi < left || lo > right) {
      flush();
      continue;
    }
    // Interpolates along the stretch: from (0, 0) to (10, 100) with the left edge at 4, the cut
    // point is (4, 40).
    auto at = [&](double x) {
      const double t = (b.x == a.x) ? 0 : (x - a.x) / (b.x - a.x);
      return ChartPoint{x, a.y + t * (b.y - a.y)};
    };
    const ChartPoint ca = inside(a) ? a : at(a.x < left ? left : right);
    const ChartPoint cb = inside(b) ? b : at(b.x < left ? left : right);
    // A stretch continues the piece only when it starts exactly where the piece ended; otherwise a
    // new piece begins, so no false line joins the two.
    if (run.empty() || run.back().x != ca.x || run.back().y != ca.y) {
      if (!run.empty()) flush();
      run.push_back(ca);
    }
    run.push_back(cb);
    // The line has left the window here, and whatever follows must not be joined to this cut end.
    if (!inside(b)) flush();
  }
  flush();
}

// Many records in one pixel column draw the same as the first, the lowest, the highest
// and the last of them: a full log stays a few thousand points at any width.
std::vector<ChartPoint> Thin(const std::vector<ChartPoint>& in) {
  if (in.size() < 8) return in;
  std::vector<ChartPoint> out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const double column = std::floor(in[i].x);
    std::size_t j = i;
    std::size_t lo = i, hi = i;
    // Only neighbouring points are gathered, so the order of the line is kept even if it returns
    // to the same column later.
    while (j < in.size() && std::floor(in[j].x) == column) {
      if (in[j].y < in[lo].y) lo = j;
      if (in[j].y > in[hi].y) hi = j;
      ++j;
    }
    const std::size_t last = j - 1;
    // The indices are in rising order, so the kept points are drawn in their original order and
    // equal indices stand side by side. Heights 5, 9, 2, 6, 7 in one column keep 5, 9, 2, 7.
    std::array<std::size_t, 4> keep = {i, std::min(lo, hi), std::max(lo, hi), last};
    // Starts at an index no point has, so that the first one is kept.
    std::size_t previous = in.size();
    for (const std::size_t k : keep) {
      if (k != previous) out.push_back(in[k]);
      previous = k;
    }
    i = j;
  }
  return out;
}

// The key is itself the Polish text, so without a dictionary the chart still reads properly.
std::string Translated(const Dictionary* dictionary, std::string_view key) {
  return std::string(dictionary != nullptr ? dictionary->Translate(key) : key);
}

}  // namespace

std::size_t ChartSeriesData::PointCount() const {
  std::size_t n = 0;
  for (const auto& segment : segments) n += segment.size();
  return n;
}

// The position in this table is also the kind's row in the event lane. The last entry, with code
// 0, takes every status the others do not match and must stay last: SetRecords falls back to the
// last row.
const std::array<ChartKindStyle, 6>& ChartModel::KindStyles() {
  static const std::array<ChartKindStyle, 6> styles = {{
      {kKeyKinds[0], MarkerShape::Triangle, {210, 20, 20}},   // AWARIA
      {kKeyKinds[1], MarkerShape::Diamond, {240, 140, 0}},    // Obwód rozwarty
      {kKeyKinds[2], MarkerShape::Square, {120, 60, 170}},    // Przekroczenie Usz
      {kKeyKinds[3], MarkerShape::Circle, {200, 60, 150}},    // Wyłaczenie nadprądowe
      {kKeyKinds[4], MarkerShape::Cross, {0, 130, 150}},      // Ładowanie przerwane
      {0, MarkerShape::Bar, {150, 150, 150}},                 // every other kind
  }};
  return styles;
}

// --- the records ------------------------------------------------------------------------

void ChartModel::Load(const RecordView& view) { SetRecords(view.Records(), view.Shown(), view.Limits()); }

// Rebuilds all samples from scratch. `shown` holds indices into `records`, and the samples keep
// those indices, so HitTest and SetCurrent speak of records by their place in `records`, not in
// the filtered list.
void ChartModel::SetRecords(const std::vector<ShownRecord>& records, const std::vector<std::size_t>& shown,
                            const ValueLimits& limits) {
  // Must be asked before full_ changes: it compares the visible window with the old range.
  const bool wasZoomed = Zoomed();
  limits_ = limits;
  for (std::size_t v = 0; v < kMeasuredValueCount; ++v) {
    series_[v].value = kMeasuredValues[v];
    series_[v].segments.clear();
  }
  events_.clear();
  // Records that are filtered out or undated keep kNoTime, which is how LayOut knows to draw no
  // cursor for them.
  recordSeconds_.assign(records.size(), kNoTime);
  dated_ = undated_ = 0;
  // Starting as broken makes the first dated record open a segment, so segments.back() below has
  // something to refer to.
  bool broken = true;
  std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = kNoTime;
  const auto& styles = KindStyles();
  // The view lists newest first; the lines run oldest first, in the ring's order.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    const std::size_t index = *it;
    if (index >= records.size()) continue;
    const EventRecord* record = records[index].record;
    const std::optional<std::int64_t> seconds = record != nullptr ? RecordSeconds(*record) : std::nullopt;
    if (!seconds) {
      // An undated record or an empty position: the line breaks here.
      if (record != nullptr) ++undated_;
      broken = true;
      continue;
    }
    ++dated_;
    recordSeconds_[index] = *seconds;
    first = std::min(first, *seconds);
    last = std::max(last, *seconds);
    for (std::size_t v = 0; v < kMeasuredValueCount; ++v) {
      // The break applies to all values alike, so each series gets the same segments with the same
      // records.
      auto& segments = series_[v].segments;
      if (broken) segments.emplace_back();
      segments.back().push_back({*seconds, Hundredths(*record, kMeasuredValues[v]), index});
    }
    broken = false;
    // The loop leaves out the last row, which stays as the choice when no key kind matches.
    std::size_t row = styles.size() - 1;
    for (std::size_t k = 0; k + 1 < styles.size(); ++k) {
      if (styles[k].code == record->status) row = k;
    }
    events_.push_back({*seconds, row, index});
  }
  // The binary searches in HitTest and LayOut need the events in order of time, which the ring's
  // order does not ensure when the clock was set back. Events of the same second keep their ring
  // order.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const EventSample& a, const EventSample& b) { return a.seconds < b.seconds; });
  // With no dated record the range is an arbitrary hour, so that the conversions between time and
  // pixels never divide by a zero span.
  if (dated_ == 0) {
    full_ = {0, static_cast<double>(kHour)};
  } else if (first == last) {
    // A single time: five minutes either side.
    full_ = {static_cast<double>(first - 5 * kMinute), static_cast<double>(last + 5 * kMinute)};
  } else {
    // Two percent of room at each end: records 1000 s apart get 20 s on either side, so that the
    // outer ones do not sit on the plot's edge.
    const double pad = static_cast<double>(last - first) * 0.02;
    full_ = {static_cast<double>(first) - pad, static_cast<double>(last) + pad};
  }
  // A zoomed window survives new records or a changed filter; ClampVisible then moves it into the
  // new range if it lies outside.
  if (!wasZoomed) visible_ = full_;
  ClampVisible();
  Invalidate();
}

// The pointer is kept, not a copy of the dictionary, so it must stay valid until another call
// replaces it.
void ChartModel::SetTexts(const Dictionary* dictionary, char decimalSeparator) {
  dictionary_ = dictionary;
  separator_ = decimalSeparator;
  Invalidate();
}

// --- zoom and pan -------------------------------------------------------------------------

void ChartModel::SetSize(int width, int height, const ChartFont& font) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  font_ = font;
  Invalidate();
}

bool ChartModel::Zoomed() const {
  // The small tolerance keeps rounding in the window's ends from counting as a zoom.
  return visible_.second - visible_.first < (full_.second - full_.first) * (1 - 1e-9);
}

// Keeps the window inside full_ and no shorter than kMinSpan, or than the full range where that is
// shorter still. The span is kept and the window shifted: 990 to 1050 in a range of 0 to 1000
// becomes 940 to 1000.
void ChartModel::ClampVisible() {
  const double fullSpan = full_.second - full_.first;
  double span = visible_.second - visible_.first;
  // Written as a negation so that a span that is not a number also falls back to the full range.
  if (!(span > 0) || span >= fullSpan) {
    visible_ = full_;
    return;
  }
  span = std::max(span, std::min(kMinSpan, fullSpan));
  double from = std::clamp(visible_.first, full_.first, full_.second - span);
  visible_ = {from, from + span};
}

// The inverse of XOf. It does not limit x to the plot, so positions beside it give times outside
// the window.
double ChartModel::TimeAt(double x) const {
  Layout();
  return visible_.first + (x - plotLeft_) / plotWidth_ * (visible_.second - visible_.first);
}

double ChartModel::XOf(double seconds) const {
  Layout();
  return plotLeft_ + (seconds - visible_.first) / (visible_.second - visible_.first) * plotWidth_;
}

// A factor above 1 zooms in, below 1 out. The time under x keeps its share of the width: for a
// window of 0 to 100 with x at 25, a factor of 2 gives 12.5 to 62.5. At the ends of the range
// ClampVisible may still shift it.
void ChartModel::ZoomAt(double x, double factor) {
  if (!(factor > 0)) return;
  const double t = TimeAt(x);
  const double span = visible_.second - visible_.first;
  const double fullSpan = full_.second - full_.first;
  const double newSpan = std::clamp(span / factor, std::min(kMinSpan, fullSpan), fullSpan);
  const double share = (t - visible_.first) / span;
  visible_.first = t - share * newSpan;
  visible_.second = visible_.first + newSpan;
  ClampVisible();
  Invalidate();
}

void ChartModel::ZoomToPixels(double x1, double x2) {
  // A drag of less than 3 pixels leaves the window as it is.
  if (std::abs(x2 - x1) < 3) return;
  double a = TimeAt(std::min(x1, x2)), b = TimeAt(std::max(x1, x2));
  // Widened about its middle here, because ClampVisible would extend it from the left end only:
  // 100 to 104 becomes 92 to 112.
  if (b - a < kMinSpan) {
    const double middle = (a + b) / 2;
    a = middle - kMinSpan / 2;
    b = middle + kMinSpan / 2;
  }
  visible_ = {a, b};
  ClampVisible();
  Invalidate();
}

// Dragging to the right shows earlier times, hence the subtraction. With 500 pixels for 1000 s, a
// drag of 50 pixels moves the window back by 100 s.
void ChartModel::PanPixels(double dx) {
  Layout();
  const double shift = dx / plotWidth_ * (visible_.second - visible_.first);
  visible_.first -= shift;
  visible_.second -= shift;
  ClampVisible();
  Invalidate();
}

// Moves by a tenth of the visible span per unit of `direction`; negative values go to earlier
// times.
void ChartModel::Step(int direction) {
  const double shift = (visible_.second - visible_.first) / 10 * direction;
  visible_.first += shift;
  visible_.second += shift;
  ClampVisible();
  Invalidate();
}

void ChartModel::ZoomIn() {
  // The event lane has the same left edge and width as the panels, so its middle is the middle of
  // the time axis.
  const ChartRect& plot = Layout().events;
  ZoomAt(plot.left + plot.width / 2.0, 1.5);
}

void ChartModel::ZoomOut() {
  const ChartRect& plot = Layout().events;
  // The reciprocal of ZoomIn's factor, so one undoes the other as long as no end or span limit is
  // reached.
  ZoomAt(plot.left + plot.width / 2.0, 1 / 1.5);
}

void ChartModel::Reset() {
  visible_ = full_;
  Invalidate();
}

void ChartModel::SetCurrent(std::optional<std::size_t> record) {
  // Not checked here: LayOut tests the index against the records and leaves the cursor out if it
  // does not fit.
  current_ = record;
  Invalidate();
}

void ChartModel::SetBand(std::optional<std::pair<double, double>> pixels) {
  // The two ends may be in either order and outside the plot; LayOut sorts and limits them.
  band_ = pixels;
  Invalidate();
}

// --- hit-testing --------------------------------------------------------------------------

std::optional<std::size_t> ChartModel::HitTest(double x, double y, double radius) const {
  const ChartLayout& layout = Layout();
  if (dated_ == 0) return std::nullopt;
  std::optional<std::size_t> best;
  // Squared distances are compared, which spares the roots. Starting at the radius means anything
  // farther never becomes the best.
  double bestDistance = radius * radius;
  auto consider = [&](double px, double py, std::size_t record) {
    const double d = (px - x) * (px - x) + (py - y) * (py - y);
    // On a tie the later candidate wins, so an event marker, considered last, goes before a line's
    // point at the same distance.
    if (d <= bestDistance) {
      bestDistance = d;
      best = record;
    }
  };
  // The radius turned into a time range, so that records too far to the side are passed over
  // without computing their pixels.
  const double from = TimeAt(x - radius), to = TimeAt(x + radius);
  for (std::size_t p = 0; p < layout.panels.size(); ++p) {
    const ChartPanelLayout& panel = layout.panels[p];
    if (y < panel.plot.top - radius || y > panel.plot.bottom() + radius) continue;
    const auto& scale = scales_[p];
    if (!scale.valid) continue;
    for (const MeasuredValue value : Panels()[p].values) {
      for (const auto& segment : SeriesOf(value).segments) {
        for (const ChartSample& s : segment) {
          if (s.seconds < from || s.seconds > to) continue;
          consider(XOf(static_cast<double>(s.seconds)), scale.YOf(panel.plot, s.hundredths), s.record);
        }
      }
    }
  }
  const ChartRect& lane = layout.events;
  if (y >= lane.top - radius && y <= lane.bottom() + radius) {
    const auto begin = std::lower_bound(events_.begin(), events_.end(), from,
                                        [](const EventSample& e, double t) { return e.seconds < t; });
    for (auto it = begin; it != events_.end() && it->seconds <= to; ++it) {
      consider(XOf(static_cast<double>(it->seconds)), LaneY(lane, it->row), it->record);
    }
  }
  return best;
}

double ChartModel::LaneY(const ChartRect& lane, std::size_t row) const {
  // A row's middle, counted from the top: in a lane 72 pixels high each of the six rows takes 12,
  // so row 0 lies 6 pixels below the top.
  const double rowHeight = static_cast<double>(lane.height) / static_cast<double>(KindStyles().size());
  return lane.top + rowHeight * (static_cast<double>(row) + 0.5);
}

// Larger values lie higher, so y falls as the value rises. Needs high > low, which LayOut ensures
// before it marks a scale valid. With a bottom of 200, a height of 112 and a scale of 0 to 100,
// the value 50 lies at 200 - 6 - 50 = 144.
double ChartModel::Scale::YOf(const ChartRect& plot, double hundredths) const {
  constexpr double kInner = 6;
  const double usable = std::max(plot.height - 2 * kInner, 1.0);
  return plot.bottom() - kInner - (hundredths - low) / (high - low) * usable;
}

// --- the layout ---------------------------------------------------------------------------

const ChartLayout& ChartModel::Layout() const {
  // Const callers may trigger the rebuild too, so the cached fields change even through a const
  // model, and the returned reference shows the new content after the next rebuild.
  if (!layoutValid_) LayOut();
  return layout_;
}

void ChartModel::LayOut() const {
  // Set first, not last: XOf, used below, calls Layout, which would otherwise start LayOut again
  // without end. For the same reason plotLeft_ and plotWidth_ must be set before the first XOf.
  layoutValid_ = true;
  ChartLayout out;
  out.width = width_;
  out.height = height_;
  auto measure = [&](std::string_view text) {
    if (font_.textWidth) return font_.textWidth(text);
    // Without a measuring function each byte counts as 7 pixels, so a Polish letter of two UTF-8
    // bytes counts twice.
    return static_cast<int>(text.size()) * 7;
  };
  const int lh = std::max(font_.lineHeight, 8);
  const auto& styles = KindStyles();

  // The legend along the top: the series, the limits, the event kinds, then how many
  // records the chart cannot place in time.
  {
    std::vector<ChartLegendEntry> entries;
    for (const auto& spec : Panels()) {
      for (const MeasuredValue value : spec.values) {
        entries.push_back({0, 0, SeriesName(value), ColourOf(value), true, false, MarkerShape::Bar});
      }
    }
    entries.push_back({0, 0, Translated(dictionary_, "Granice"), out.frame, true, true, MarkerShape::Bar});
    for (const auto& style : styles) {
      const std::string name = style.code == 0 ? Translated(dictionary_, "Inne rodzaje")
                                               : Translated(dictionary_, StatusText(style.code));
      entries.push_back({0, 0, name, style.colour, false, false, style.shape});
    }
    if (undated_ > 0) {
      entries.push_back({0, 0,
                         FormatText(Translated(dictionary_, "bez daty (nie na wykresie): %1"),
                                    {std::to_string(undated_)}),
                         out.text, false, false, MarkerShape::Bar, false});
    }
    const int symbol = 22;
    int x = 10, y = 6 + lh / 2;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const int w = (entries[i].symbol ? symbol : 0) + measure(entries[i].text) + 16;
      // An entry wider than the whole row stays at the row's start; without the test for x > 10 it
      // would leave an empty row above itself.
      if (x > 10 && x + w > width_ - 10) {
        x = 10;
        y += lh + 4;
      }
      entries[i].x = x;
      entries[i].y = y;
      x += w;
    }
    out.legend = std::move(entries);
    // The panels start here, so a legend that wraps into more rows takes its height from them.
    legendBottom_ = y + lh / 2 + 6;
  }

  // The plots share one left edge, wide enough for any value label, so that the time
  // axis keeps its pixels while the value axes follow a zoom.
  const int left = std::max({measure("-128,0"), measure("12,25"), measure("R [Ohm]") / 2}) + 14;
  const int right = width_ - 16;
  // At least 10 pixels, so that TimeAt and PanPixels never divide by zero in a very narrow window.
  const int plotWidth = std::max(right - left, 10);
  plotLeft_ = left;
  plotWidth_ = plotWidth;
  const int bottomAxis = 2 * lh + 10;
  const int laneRow = std::max(out.markerSize + 3, 12);
  const int laneHeight = laneRow * static_cast<int>(styles.size());
  const int gap = 8;
  const int top = legendBottom_;
  // May be small or negative in a low window; the 24-pixel minimum for each panel below covers
  // that.
  const int available = height_ - top - bottomAxis - laneHeight - gap * static_cast<int>(Panels().size());
  int weights = 0;
  for (const auto& spec : Panels()) weights += spec.weight;

  const double from = visible_.first, to = visible_.second;
  scales_.assign(Panels().size(), Scale{});
  int y = top;
  for (std::size_t p = 0; p < Panels().size(); ++p) {
    const PanelSpec& spec = Panels()[p];
    ChartPanelLayout panel;
    panel.title = std::string(spec.title);
    const int h = std::max(available * spec.weight / std::max(weights, 1), 24);
    panel.plot = {left, y, plotWidth, h};
    y += h + gap;

    // The values' range over what is on screen (all of them when none is), the limits
    // included so that their lines show.
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    // The first pass looks at samples on screen. The second takes all of them and runs only if the
    // first found none, which shows as low still above high.
    for (int pass = 0; pass < 2 && low > high; ++pass) {
      for (const MeasuredValue value : spec.values) {
        for (const auto& segment : SeriesOf(value).segments) {
          for (const ChartSample& s : segment) {
            if (pass == 0 && (s.seconds < from || s.seconds > to)) continue;
            low = std::min(low, static_cast<double>(s.hundredths));
            high = std::max(high, static_cast<double>(s.hundredths));
          }
        }
      }
    }
    Scale& scale = scales_[p];
    // Without samples the scale stays unused and the panel gets neither ticks nor lines, not even
    // its limits.
    if (low <= high) {
      for (const MeasuredValue value : spec.values) {
        const ValueLimit& limit = limits_.Of(value);
        if (limit.low) low = std::min(low, static_cast<double>(*limit.low));
        if (limit.high) high = std::max(high, static_cast<double>(*limit.high));
      }
      // About one tick for every 28 pixels of height, and at least two.
      const int wanted = std::max(2, h / 28);
      double step = static_cast<double>(NiceStep(high - low, wanted));
      // Whole volts for Usz: the record holds no finer value.
      if (spec.values.front() == MeasuredValue::Usz) step = std::max(step, 100.0);
      // Both ends move out to whole steps. For +5V with limits 475 and 525 and three ticks wanted,
      // the step is 20 and the scale runs from 460 to 540.
      scale.low = FloorTo(low, step);
      scale.high = std::ceil(high / step) * step;
      // A constant value that falls on a step leaves no range; one step either side keeps YOf from
      // dividing by zero.
      if (scale.high <= scale.low) {
        scale.low -= step;
        scale.high += step;
      }
      scale.valid = true;
      // Whole units read without a decimal ("150", "20"); finer steps keep theirs ("12,5").
      const bool whole = static_cast<std::int64_t>(step) % 100 == 0;
      // Half a step of slack, so that the top tick does not depend on rounding.
      for (double v = scale.low; v <= scale.high + step / 2; v += step) {
        const auto hundredths = static_cast<std::int32_t>(std::lround(v));
        panel.yTicks.push_back({scale.YOf(panel.plot, v),
                                whole ? std::to_string(hundredths / 100) : FormatHundredths(hundredths, separator_),
                                {}});
      }
      for (const MeasuredValue value : spec.values) {
        ChartLine line;
        line.colour = ColourOf(value);
        for (const auto& segment : SeriesOf(value).segments) {
          std::vector<ChartPoint> points;
          points.reserve(segment.size());
          for (const ChartSample& s : segment) {
            points.push_back({XOf(static_cast<double>(s.seconds)), scale.YOf(panel.plot, s.hundredths)});
          }
          std::vector<std::vector<ChartPoint>> clipped;
          // Cut first, then thinned, so that Thin works only on what is on screen.
          ClipAppend(points, left, left + plotWidth, clipped);
          for (auto& piece : clipped) line.segments.push_back(Thin(piece));
        }
        panel.lines.push_back(std::move(line));
        const ValueLimit& limit = limits_.Of(value);
        for (const auto& bound : {limit.low, limit.high}) {
          if (bound) panel.limits.push_back({scale.YOf(panel.plot, *bound), LimitColourOf(value)});
        }
      }
    }
    // Added even when it has no values, so that the index still matches Panels() and scales_.
    out.panels.push_back(std::move(panel));
  }
  out.events = {left, y, plotWidth, laneHeight};

  if (dated_ > 0) {
    // The markers, one per pixel column and row (the first of the records there).
    std::vector<int> lastColumn(styles.size(), std::numeric_limits<int>::min());
    const auto begin = std::lower_bound(events_.begin(), events_.end(), from,
                                        [](const EventSample& e, double t) { return e.seconds < t; });
    for (auto it = begin; it != events_.end() && it->seconds <= to; ++it) {
      const double x = XOf(static_cast<double>(it->seconds));
      const int column = static_cast<int>(std::floor(x));
      // The events are sorted by time, so x never goes back and the last column of each row is all
      // that must be remembered.
      if (column == lastColumn[it->row]) continue;
      lastColumn[it->row] = column;
      out.markers.push_back({{x, LaneY(out.events, it->row)}, styles[it->row].shape, styles[it->row].colour});
    }
    // Keep the key kinds on top of the others.
    std::stable_partition(out.markers.begin(), out.markers.end(),
                          [](const ChartMarker& m) { return m.shape == MarkerShape::Bar; });

    const int dateWidth = measure("2026-09-12") + 18;
    const TimeStep step = ChooseTimeStep(to - from, std::max(2, plotWidth / std::max(dateWidth, 1)));
    const auto ticks = TimeTicks(from, to, step);
    std::string previousDate;
    for (const auto& [seconds, label] : ticks) {
      ChartTick tick{XOf(static_cast<double>(seconds)), label, {}};
      // These labels show only the time of day, so the date goes below the first tick and below
      // each one where the day changes.
      if (step.unit < TimeStep::Day) {
        const std::string date = DateTimeText(seconds, false).substr(0, 10);
        if (date != previousDate) tick.subLabel = date;
        previousDate = date;
      }
      out.xTicks.push_back(std::move(tick));
    }
    // The cursor needs a record that is dated, among those shown and inside the visible window.
    if (current_ && *current_ < recordSeconds_.size() && recordSeconds_[*current_] != kNoTime) {
      const double x = XOf(static_cast<double>(recordSeconds_[*current_]));
      if (x >= left && x <= left + plotWidth) out.cursorX = x;
    }
  } else {
    out.message = Translated(dictionary_, undated_ > 0 ? "Żaden z rekordów nie ma poprawnej daty i godziny"
                                                        : "Brak rekordów do pokazania");
  }
  if (band_) {
    out.band = std::pair{std::clamp(std::min(band_->first, band_->second), double(left), double(left + plotWidth)),
                         std::clamp(std::max(band_->first, band_->second), double(left), double(left + plotWidth))};
  }
  layout_ = std::move(out);
}

// --- ticks --------------------------------------------------------------------------------

std::int64_t NiceStep(double range, int wanted) {
  if (!(range > 0) || wanted < 1) return 1;
  // The smallest of 1, 2, 5 or 10 times a power of ten that is at least range / wanted: 130 in 4
  // steps needs 32.5, which gives 50. The result is never below 1, the smallest whole hundredth.
  const double raw = range / wanted;
  double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * magnitude >= raw) return std::max<std::int64_t>(1, std::llround(m * magnitude));
  }
  return std::max<std::int64_t>(1, std::llround(10 * magnitude));
}

// Returns the first step that gives at most `wanted` intervals, so the table must stay in rising
// order. For 7200 s and 6 wanted, 15 minutes would give 8, so the choice is 30 minutes with 4.
TimeStep ChooseTimeStep(double spanSeconds, int wanted) {
  static const TimeStep steps[] = {
      {TimeStep::Second, 1},  {TimeStep::Second, 2},  {TimeStep::Second, 5},  {TimeStep::Second, 10},
      {TimeStep::Second, 15}, {TimeStep::Second, 30}, {TimeStep::Minute, 1},  {TimeStep::Minute, 2},
      {TimeStep::Minute, 5},  {TimeStep::Minute, 10}, {TimeStep::Minute, 15}, {TimeStep::Minute, 30},
      {TimeStep::Hour, 1},    {TimeStep::Hour, 2},    {TimeStep::Hour, 3},    {TimeStep::Hour, 6},
      {TimeStep::Hour, 12},   {TimeStep::Day, 1},     {TimeStep::Day, 2},     {TimeStep::Day, 7},
      {TimeStep::Month, 1},   {TimeStep::Month, 2},   {TimeStep::Month, 3},   {TimeStep::Month, 6},
      {TimeStep::Year, 1},    {TimeStep::Year, 2},    {TimeStep::Year, 5},    {TimeStep::Year, 10},
      {TimeStep::Year, 20},   {TimeStep::Year, 50},
  };
  wanted = std::max(wanted, 1);
  for (const TimeStep& step : steps) {
    if (spanSeconds / static_cast<double>(ApproxSeconds(step)) <= wanted) return step;
  }
  // A span too long even for the largest step gets that step and more ticks than wanted.
  return steps[std::size(steps) - 1];
}

std::vector<std::pair<std::int64_t, std::string>> TimeTicks(double from, double to, TimeStep step) {
  std::vector<std::pair<std::int64_t, std::string>> ticks;
  // Also turns away ends that are not numbers.
  if (!(to >= from)) return ticks;
  auto label = [&](std::int64_t t) {
    // The cuts below count on the date in the first ten characters and the time from position 11.
    const std::string text = DateTimeText(t, step.unit == TimeStep::Second);
    switch (step.unit) {
      case TimeStep::Second: return text.substr(11, 8);
      case TimeStep::Minute:
      case TimeStep::Hour: return text.substr(11, 5);
      case TimeStep::Day: return text.substr(0, 10);
      case TimeStep::Month: return text.substr(0, 7);
      case TimeStep::Year: return text.substr(0, 4);
    }
    return text;
  };
  // Rounded inwards, so that no tick falls outside the window.
  const auto start = static_cast<std::int64_t>(std::ceil(from));
  const auto end = static_cast<std::int64_t>(std::floor(to));
  constexpr std::size_t kMostTicks = 1000;
  // Relies on the units being declared from the shortest to the longest. Up to a day a step has a
  // fixed length and plain arithmetic will do.
  if (step.unit <= TimeStep::Day) {
    const std::int64_t seconds = ApproxSeconds(step);
    // Weeks start on Mondays; every shorter step counts from the clock's first second.
    const std::int64_t origin = (step.unit == TimeStep::Day && step.count == 7) ? kFirstMonday : 0;
    // The last step at or before `start`, moved on by one if it lies before it: with 900 s steps
    // and a start of 1000, 900 becomes 1800.
    std::int64_t t = origin + FloorDiv(start - origin, seconds) * seconds;
    if (t < start) t += seconds;
    for (; t <= end && ticks.size() < kMostTicks; t += seconds) ticks.emplace_back(t, label(t));
    return ticks;
  }
  // Months and years differ in length, so these ticks move through calendar fields and are turned
  // into seconds one by one.
  CalendarTime c = CalendarOf(start);
  c.day = 1;
  c.hour = c.minute = c.second = 0;
  if (step.unit == TimeStep::Year) {
    c.month = 1;
    // Goes back to a multiple of the step, so labels stay on round years while panning: 2023 with
    // a step of 5 gives 2020. The doubled remainder keeps it from being negative.
    c.year -= ((c.year % step.count) + step.count) % step.count;
  } else {
    // Counts from January, so a step of 3 starts on quarters: August goes back to July.
    c.month -= ((c.month - 1) % step.count);
  }
  while (ticks.size() < kMostTicks) {
    const std::optional<std::int64_t> t = SecondsOf(c);
    if (!t || *t > end) break;
    // Rounding down may have put the first tick before the window; it is skipped and the stepping
    // goes on.
    if (*t >= start) ticks.emplace_back(*t, label(*t));
    if (step.unit == TimeStep::Year) {
      c.year += step.count;
    } else {
      c.month += step.count;
      // Carries into the next year: November plus 3 is month 14, which becomes February.
      while (c.month > 12) {
        c.month -= 12;
        ++c.year;
      }
    }
  }
  return ticks;
}

}  // namespace zev
