// The chart's model: its series, breaks, axes, markers, zoom, pan and hit-testing, as
// the front ends receive them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "log/record_query.h"
#include "session/chart_model.h"
#include "session/record_view.h"

namespace zev {
namespace {

// Dates go in unchecked, so a test can also build ones no calendar has, such as month 13 or hour
// 25. Only the second may be left out; it is then 0.
struct At {
  int year, month, day, hour, minute, second = 0;
};

// Values are in the record's own units: usz in whole volts, the supplies in tenths of a volt. The
// default 120 is thus 12,0 V and 50 is 5,0 V. Resistance and D12V are the same in each record, so
// tests vary only the other three.
EventRecord Record(std::uint8_t status, At at, std::int8_t usz = 40, std::uint8_t supply12V = 120,
                   std::uint8_t supply5V = 50) {
  EventRecord r;
  r.marker = kRecordMarker;
  r.status = status;
  // The record keeps the year as one byte counted from 2000: 2026 becomes 26. Years outside 2000
  // to 2255 would wrap round.
  r.year = static_cast<std::uint8_t>(at.year - 2000);
  r.month = static_cast<std::uint8_t>(at.month);
  r.day = static_cast<std::uint8_t>(at.day);
  r.hour = static_cast<std::uint8_t>(at.hour);
  r.minute = static_cast<std::uint8_t>(at.minute);
  r.second = static_cast<std::uint8_t>(at.second);
  r.usz = usz;
  r.resistance = 33;
  r.supply5V = supply5V;
  r.supply12V = supply12V;
  r.supplyD12V = 121;
  return r;
}

std::int64_t Seconds(At at) {
  // The result is dereferenced without a check, so pass only real dates here. The undated records
  // of the fixtures must not go through this function.
  return *SecondsOf(CalendarTime{at.year, at.month, at.day, at.hour, at.minute, at.second});
}

// Records given newest first, as a view lists them; a null entry is a position without
// a record.
struct Fixture {
  // Owns the records that the pointers in `records` lead to. Moving a Fixture hands over the
  // buffer and keeps them good; a copy would still point into the storage it was copied from.
  std::vector<EventRecord> storage;
  std::vector<ShownRecord> records;
  // Lists each position in order, so no filter is at work when a test passes it to the model.
  std::vector<std::size_t> shown;

  explicit Fixture(std::vector<std::optional<EventRecord>> newestFirst) {
    // Reserved up front because the loop keeps addresses of elements: a push_back that had to grow
    // the vector would leave the earlier pointers dangling. Null entries store nothing, so the
    // size of the list is always enough.
    storage.reserve(newestFirst.size());
    for (std::size_t i = 0; i < newestFirst.size(); ++i) {
      const EventRecord* pointer = nullptr;
      if (newestFirst[i]) {
        storage.push_back(*newestFirst[i]);
        pointer = &storage.back();
      }
      // A null entry still gets its own position, with a null pointer, so that the chart can see
      // the hole. Positions count from 0 at the newest record, and the tests expect these same
      // numbers as record indexes.
      records.push_back(ShownRecord{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1), pointer, 0, i});
      shown.push_back(i);
    }
  }
};

// Each byte is 7 pixels wide, so the layout does not depend on the fonts of the machine: "14:00"
// takes 35. A letter of two bytes in UTF-8 counts twice.
ChartFont TestFont() { return ChartFont{[](std::string_view text) { return static_cast<int>(text.size()) * 7; }, 16}; }

// Does by hand what Load does from a view: gives the model a size, the records, the positions
// shown and the limits. The tests keep the fixture alive for as long as they use the model.
ChartModel ModelOf(const Fixture& f, ValueLimits limits = ValueLimits::Defaults()) {
  ChartModel model;
  model.SetSize(900, 600, TestFont());
  model.SetRecords(f.records, f.shown, limits);
  return model;
}

std::size_t DrawnPoints(const ChartLine& line) {
  std::size_t n = 0;
  for (const auto& segment : line.segments) n += segment.size();
  return n;
}

// Which panel and line of the layout draws a value.
const ChartLine& LineOf(const ChartLayout& layout, MeasuredValue value) {
  // Four panels hold five values, since +12V and D12V share the second one. The indexes count on
  // lines being there: the panels of a log without dated records have none, so don't call this for
  // such a layout.
  switch (value) {
    case MeasuredValue::Usz: return layout.panels[0].lines[0];
    case MeasuredValue::Supply12V: return layout.panels[1].lines[0];
    case MeasuredValue::SupplyD12V: return layout.panels[1].lines[1];
    case MeasuredValue::Supply5V: return layout.panels[2].lines[0];
    case MeasuredValue::Resistance: return layout.panels[3].lines[0];
  }
  // Reached only by a value outside the five cases; without it the function would end without
  // returning a reference.
  return layout.panels[0].lines[0];
}

// Six hourly records, newest first; the fourth newest has no valid month and the second
// newest position holds no record.
Fixture SixHours() {
  // The positions are what later tests name as records: 0 is 15:00, 1 is empty, 2 is the AWARIA
  // (status 68) of 13:00, 3 is undated, 4 is 11:00, 5 is 10:00 and 6 is 09:00. That makes five
  // dated records and one undated; the empty position counts as neither.
  return Fixture({
      Record(1, {2026, 9, 12, 15, 0}, 41, 118),
      std::nullopt,
      Record(68, {2026, 9, 12, 13, 0}, 42, 113),
      Record(1, {2026, 13, 12, 12, 0}),  // month 13: undated
      Record(3, {2026, 9, 12, 11, 0}, 43, 125),
      Record(1, {2026, 9, 12, 10, 0}, -5, 126),
      Record(1, {2026, 9, 12, 9, 0}, 44, 119),
  });
}

TEST(ChartModelTest, SeriesHoldEveryDatedRecordExactlyAndBreakAtUndatedOnesAndEmptyPositions) {
  const Fixture f = SixHours();
  ChartModel model = ModelOf(f);
  EXPECT_EQ(model.DatedRecords(), 5u);
  EXPECT_EQ(model.UndatedRecords(), 1u);
  for (const MeasuredValue value : kMeasuredValues) {
    const ChartSeriesData& series = model.SeriesOf(value);
    EXPECT_EQ(series.value, value);
    EXPECT_EQ(series.PointCount(), 5u);
    // Oldest first: 09, 10, 11 | undated | 13 | empty | 15.
    ASSERT_EQ(series.segments.size(), 3u);
    EXPECT_EQ(series.segments[0].size(), 3u);
    EXPECT_EQ(series.segments[1].size(), 1u);
    EXPECT_EQ(series.segments[2].size(), 1u);
  }
  const auto& supply = model.SeriesOf(MeasuredValue::Supply12V).segments;
  EXPECT_EQ(supply[0][0].seconds, Seconds({2026, 9, 12, 9, 0}));
  // Series run oldest first while positions run newest first, so the first point carries the last
  // position, 6.
  EXPECT_EQ(supply[0][0].record, 6u);
  // The series hold hundredths: the stored 126 tenths of a volt become 1260.
  EXPECT_EQ(supply[0][1].hundredths, 1260);
  EXPECT_EQ(supply[1][0].hundredths, 1130);  // exact, though the cell reads "11,0"
  EXPECT_EQ(supply[1][0].record, 2u);
  // Usz is stored in whole volts, so -5 becomes -500, with its sign kept.
  EXPECT_EQ(model.SeriesOf(MeasuredValue::Usz).segments[0][1].hundredths, -500);

  // Drawn as the data says: three polylines, the undated record nowhere.
  const ChartLayout& layout = model.Layout();
  for (const MeasuredValue value : kMeasuredValues) {
    const ChartLine& line = LineOf(layout, value);
    EXPECT_EQ(line.segments.size(), 3u);
    EXPECT_EQ(DrawnPoints(line), 5u);
  }
  EXPECT_TRUE(layout.message.empty());
  // The legend says how many records the chart cannot place.
  EXPECT_TRUE(std::any_of(layout.legend.begin(), layout.legend.end(), [](const ChartLegendEntry& e) {
    // Other legend texts, such as "+12V", contain a 1 as well, so the entry looked for must also
    // have no symbol.
    return !e.symbol && e.text.find('1') != std::string::npos;
  }));
}

TEST(ChartModelTest, FollowsTheViewsFilterAndLimits) {
  const Fixture f = SixHours();
  RecordView view;
  view.SetRecords(f.records, RecordSourceInfo{});
  StatusSelection failures;
  // The selection is indexed by status code. Only position 2 has status 68, so one dated record is
  // left, and the undated one, of status 1, is filtered out before it can be counted.
  failures.set(68);
  view.SetKinds(failures);
  ChartModel model;
  model.SetSize(900, 600, TestFont());
  model.Load(view);
  EXPECT_EQ(model.DatedRecords(), 1u);
  EXPECT_EQ(model.UndatedRecords(), 0u);
  EXPECT_EQ(model.SeriesOf(MeasuredValue::Supply5V).PointCount(), 1u);
  EXPECT_EQ(model.Layout().panels[2].limits.size(), 2u);  // +5V's default limits

  // A default-constructed ValueLimits sets no limit at all, unlike ValueLimits::Defaults().
  ValueLimits none;
  view.SetLimits(none);
  view.ClearFilter();
  // Nothing ties this model to the view, so it must be loaded again to see the new limits and the
  // cleared filter.
  model.Load(view);
  EXPECT_EQ(model.DatedRecords(), 5u);
  for (const auto& panel : model.Layout().panels) EXPECT_TRUE(panel.limits.empty()) << panel.title;
}

TEST(ChartModelTest, LimitsAreDashedLinesInsideTheirPanelAtTheirValue) {
  const Fixture f = SixHours();
  ValueLimits limits = ValueLimits::Defaults();
  // Limits are a low and a high end in hundredths, each of them optional: no low end here, and a
  // high one of 45 V.
  limits.Of(MeasuredValue::Usz) = {std::nullopt, 4500};
  ChartModel model = ModelOf(f, limits);
  const ChartLayout& layout = model.Layout();
  ASSERT_EQ(layout.panels.size(), 4u);
  EXPECT_EQ(layout.panels[0].limits.size(), 1u);  // Usz: the high one only
  EXPECT_EQ(layout.panels[1].limits.size(), 4u);  // +12V and D12V, both ends
  EXPECT_EQ(layout.panels[2].limits.size(), 2u);
  EXPECT_TRUE(layout.panels[3].limits.empty());
  // The +5V panel reaches the limits although every value is 5,0 V: 4,75 lies under
  // the line, 5,25 above it.
  const ChartPanelLayout& five = layout.panels[2];
  // Each +5V value is the same, so the line is flat and the height of its first point stands for
  // all of it.
  const double lineY = five.lines[0].segments[0][0].y;
  std::vector<double> ys;
  for (const auto& limit : five.limits) {
    EXPECT_GE(limit.y, five.plot.top);
    EXPECT_LE(limit.y, five.plot.bottom());
    ys.push_back(limit.y);
  }
  // Taking the larger and the smaller y leaves open which of the two limits the layout lists
  // first.
  EXPECT_GT(std::max(ys[0], ys[1]), lineY);  // pixels grow downwards
  EXPECT_LT(std::min(ys[0], ys[1]), lineY);
  // Value ticks run upwards in one 1-2-5 step and label the values.
  ASSERT_GE(five.yTicks.size(), 2u);
  EXPECT_GT(five.yTicks.front().position, five.yTicks.back().position);
  EXPECT_TRUE(std::any_of(five.yTicks.begin(), five.yTicks.end(), [](const ChartTick& t) { return t.label == "5.0"; }))
      << five.yTicks.front().label;
  // Usz holds whole volts: its labels carry no decimals.
  ASSERT_FALSE(layout.panels[0].yTicks.empty());
  for (const auto& tick : layout.panels[0].yTicks) EXPECT_EQ(tick.label.find('.'), std::string::npos) << tick.label;
}

TEST(ChartModelTest, NiceStepsAreOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double range;
    int wanted;
    std::int64_t step;
  };
  for (const Case& c : {Case{1000, 5, 200}, Case{37, 4, 10}, Case{300, 3, 100}, Case{90, 2, 50}, Case{12600, 6, 5000},
                        Case{3, 10, 1}, Case{0, 5, 1}}) {
    EXPECT_EQ(NiceStep(c.range, c.wanted), c.step) << c.range << " / " << c.wanted;
  }
}

// The step follows from the span and the number of ticks wanted: 13:50 to 17:10 is 200 minutes, 25
// for each of 8 ticks, so 30 minutes is chosen. Ticks then sit on round calendar times, not at the
// start of the range: the first is 14:00.
TEST(ChartModelTest, TimeTicksFollowTheCalendarFromMinutesToYears) {
  struct Case {
    At from, to;
    int wanted;
    TimeStep::Unit unit;
    int count;
    std::vector<std::string> labels;  // the first few
  };
  const std::vector<Case> cases = {
      {{2026, 9, 12, 14, 0, 10}, {2026, 9, 12, 14, 0, 50}, 5, TimeStep::Second, 10, {"14:00:10", "14:00:20"}},
      {{2026, 9, 12, 14, 0, 30}, {2026, 9, 12, 14, 9, 0}, 10, TimeStep::Minute, 1, {"14:01", "14:02", "14:03"}},
      {{2026, 9, 12, 13, 50}, {2026, 9, 12, 17, 10}, 8, TimeStep::Minute, 30, {"14:00", "14:30"}},
      {{2026, 9, 11, 22, 0}, {2026, 9, 13, 1, 0}, 6, TimeStep::Hour, 6, {"00:00", "06:00", "12:00", "18:00"}},
      {{2026, 9, 10, 12, 0}, {2026, 9, 20, 0, 0}, 10, TimeStep::Day, 1, {"2026-09-11", "2026-09-12"}},
      {{2026, 8, 30, 0, 0}, {2026, 11, 30, 0, 0}, 14, TimeStep::Day, 7, {"2026-08-31", "2026-09-07"}},  // Mondays
      {{2025, 12, 15, 0, 0}, {2026, 12, 15, 0, 0}, 13, TimeStep::Month, 1, {"2026-01", "2026-02"}},
      {{2025, 2, 1, 0, 0}, {2026, 12, 31, 0, 0}, 8, TimeStep::Month, 3, {"2025-04", "2025-07", "2025-10", "2026-01"}},
      {{2001, 6, 1, 0, 0}, {2026, 6, 1, 0, 0}, 6, TimeStep::Year, 5, {"2005", "2010", "2015"}},
  };
  for (const Case& c : cases) {
    const double from = static_cast<double>(Seconds(c.from)), to = static_cast<double>(Seconds(c.to));
    const TimeStep step = ChooseTimeStep(to - from, c.wanted);
    EXPECT_EQ(step.unit, c.unit) << c.labels.front();
    EXPECT_EQ(step.count, c.count) << c.labels.front();
    const auto ticks = TimeTicks(from, to, step);
    ASSERT_GE(ticks.size(), c.labels.size()) << c.labels.front();
    // A span cut into at most `wanted` steps can have a tick at both ends, hence one more.
    // 14:00:10 to 14:00:50 in steps of 10 seconds is four steps but five ticks.
    EXPECT_LE(ticks.size(), static_cast<std::size_t>(c.wanted) + 1) << c.labels.front();
    for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(ticks[i].second, c.labels[i]);
    for (const auto& [seconds, label] : ticks) {
      EXPECT_GE(seconds, from);
      EXPECT_LE(seconds, to);
      // Relies on Month and Year being the last units of the enum. Months and years differ in
      // length, so adding a fixed number of seconds would drift off the first of the month; this
      // catches it.
      if (step.unit >= TimeStep::Month) {
        const CalendarTime t = CalendarOf(seconds);
        EXPECT_EQ(t.day, 1) << label;
        EXPECT_EQ(t.hour + t.minute + t.second, 0) << label;
      }
    }
  }
}

TEST(ChartModelTest, TimeAxisOfHoursNamesTheDateWhereTheDayChanges) {
  // Twelve hours across one midnight, so the axis is labelled with times and two dates have to
  // appear.
  Fixture f({Record(1, {2026, 9, 13, 6, 0}), Record(1, {2026, 9, 12, 18, 0})});
  ChartModel model = ModelOf(f);
  const auto& ticks = model.Layout().xTicks;
  ASSERT_GE(ticks.size(), 3u);
  std::vector<std::string> dates;
  for (const auto& tick : ticks) {
    EXPECT_EQ(tick.label.size(), 5u) << tick.label;  // "HH:MM"
    // Only the first tick and the first one of a new day carry a date, so collecting the sublabels
    // that are not empty yields each day once.
    if (!tick.subLabel.empty()) dates.push_back(tick.subLabel);
  }
  EXPECT_EQ(dates, (std::vector<std::string>{"2026-09-12", "2026-09-13"}));
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GT(ticks[i].position, ticks[i - 1].position);
}

TEST(ChartModelTest, ZoomAndPanKeepTheTimeUnderTheCursor) {
  const Fixture f = SixHours();
  ChartModel model = ModelOf(f);
  const auto full = model.FullRange();
  EXPECT_EQ(model.Visible(), full);
  EXPECT_FALSE(model.Zoomed());

  const double x = 300;
  // Remembers the time under the pixel before zooming; the zoom has to leave it there while the
  // range around it halves.
  const double t = model.TimeAt(x);
  model.ZoomAt(x, 2);
  EXPECT_TRUE(model.Zoomed());
  EXPECT_NEAR(model.TimeAt(x), t, 1e-6);
  EXPECT_NEAR(model.Visible().second - model.Visible().first, (full.second - full.first) / 2, 1e-6);

  // Dragging by 50 pixels brings the time that was under x to x + 50.
  model.PanPixels(50);
  EXPECT_NEAR(model.TimeAt(x + 50), t, 1e-6);

  // A drag-selected range fills the plots.
  const double a = model.TimeAt(200), b = model.TimeAt(400);
  // The pixels are given right to left, as in a drag to the left; the visible range must still
  // come out in ascending order.
  model.ZoomToPixels(400, 200);
  EXPECT_NEAR(model.Visible().first, a, 1e-6);
  EXPECT_NEAR(model.Visible().second, b, 1e-6);

  // Keys: a step moves a tenth of the range; panning never leaves the records' range.
  const auto before = model.Visible();
  model.Step(+1);
  EXPECT_NEAR(model.Visible().first - before.first, (before.second - before.first) / 10, 1e-6);
  // A hundred steps of a tenth each would move ten visible ranges, far enough to run into the end
  // of the records.
  for (int i = 0; i < 100; ++i) model.Step(+1);
  EXPECT_NEAR(model.Visible().second, full.second, 1e-6);
  // A positive distance drags the content to the right and so moves back in time, this time to the
  // oldest record.
  for (int i = 0; i < 100; ++i) model.PanPixels(500);
  EXPECT_NEAR(model.Visible().first, full.first, 1e-6);

  // Zooming out never shows more than every record; in, never less than 20 seconds.
  for (int i = 0; i < 20; ++i) model.ZoomOut();
  // Compared exactly: zooming out must end on the bounds of the full range themselves, not on
  // values close to them.
  EXPECT_EQ(model.Visible(), full);
  for (int i = 0; i < 60; ++i) model.ZoomIn();
  EXPECT_NEAR(model.Visible().second - model.Visible().first, 20, 1e-6);
  model.Reset();
  EXPECT_EQ(model.Visible(), full);
}

TEST(ChartModelTest, ZoomedLinesAreCutAtThePlotsEdges) {
  const Fixture f = SixHours();
  ChartModel model = ModelOf(f);
  // 10:30 to 10:45: only the line from 10:00 to 11:00 crosses it.
  const double a = model.XOf(static_cast<double>(Seconds({2026, 9, 12, 10, 30})));
  const double b = model.XOf(static_cast<double>(Seconds({2026, 9, 12, 10, 45})));
  model.ZoomToPixels(a, b);
  const ChartLayout& layout = model.Layout();
  const ChartLine& line = LineOf(layout, MeasuredValue::Supply12V);
  // No record lies between 10:30 and 10:45, so both points of the line are cut points at the
  // edges. The other segments lie wholly outside and must vanish, not stay behind empty.
  ASSERT_EQ(line.segments.size(), 1u);
  ASSERT_EQ(line.segments[0].size(), 2u);
  EXPECT_DOUBLE_EQ(line.segments[0][0].x, layout.events.left);
  EXPECT_DOUBLE_EQ(line.segments[0][1].x, layout.events.right());
  // Markers stand at records only; unlike a line, nothing of them reaches into this range.
  EXPECT_TRUE(layout.markers.empty());
}

TEST(ChartModelTest, AClickFindsTheNearestPointOrMarkerWithinAFewPixels) {
  const Fixture f = SixHours();
  ChartModel model = ModelOf(f);
  const ChartLayout& layout = model.Layout();
  // The +12V point of 13:00 (record 2) stands alone in its segment.
  const ChartLine& supply = LineOf(layout, MeasuredValue::Supply12V);
  const ChartPoint p = supply.segments[1][0];
  EXPECT_NEAR(p.x, model.XOf(static_cast<double>(Seconds({2026, 9, 12, 13, 0}))), 1e-9);
  EXPECT_EQ(model.HitTest(p.x, p.y), std::optional<std::size_t>(2));
  // Three pixels off both ways is about 4.2 from the point and still a hit; 30 pixels off is not.
  EXPECT_EQ(model.HitTest(p.x + 3, p.y - 3), std::optional<std::size_t>(2));
  EXPECT_EQ(model.HitTest(p.x + 30, p.y), std::nullopt);
  // Usz of 10:00 (record 5) in the top panel.
  const ChartPoint u = LineOf(layout, MeasuredValue::Usz).segments[0][1];
  EXPECT_EQ(model.HitTest(u.x, u.y + 2), std::optional<std::size_t>(5));
  // The AWARIA marker of record 2 in the lane, a red triangle in the first row.
  const auto awaria = std::find_if(layout.markers.begin(), layout.markers.end(),
                                   [](const ChartMarker& m) { return m.shape == MarkerShape::Triangle; });
  // Stops the test here if there is no triangle, because the lines below dereference the iterator.
  ASSERT_NE(awaria, layout.markers.end());
  EXPECT_EQ(awaria->colour, ChartModel::KindStyles()[0].colour);
  // A marker and the points of its record share one time, so they must share one x, though they
  // lie in different areas.
  EXPECT_NEAR(awaria->centre.x, p.x, 1e-9);
  EXPECT_EQ(model.HitTest(awaria->centre.x, awaria->centre.y), std::optional<std::size_t>(2));
  // Obwód rozwarty (11:00, record 4) has its own shape; DANE are bars among the others.
  EXPECT_EQ(std::count_if(layout.markers.begin(), layout.markers.end(),
                          [](const ChartMarker& m) { return m.shape == MarkerShape::Diamond; }),
            1);
  // Status 1 is drawn as a bar for positions 0, 5 and 6. Position 3 has that status too, but
  // without a valid date it gets no marker.
  EXPECT_EQ(std::count_if(layout.markers.begin(), layout.markers.end(),
                          [](const ChartMarker& m) { return m.shape == MarkerShape::Bar; }),
            3);
  // Between the panels and outside the plots: nothing.
  EXPECT_EQ(model.HitTest(5, 5), std::nullopt);

  // The record made current is marked on the time axis.
  model.SetCurrent(2);
  // The layout is fetched again after each SetCurrent, since the cursor is part of it.
  ASSERT_TRUE(model.Layout().cursorX.has_value());
  EXPECT_NEAR(*model.Layout().cursorX, p.x, 1e-9);
  model.SetCurrent(3);  // undated: nowhere on the chart
  EXPECT_FALSE(model.Layout().cursorX.has_value());
}

TEST(ChartModelTest, EmptyLogAndAllUndatedDrawPanelsWithAMessageAndNothingToHit) {
  struct Case {
    Fixture fixture;
    std::size_t undated;
    std::string message;
  };
  // Three ways to have nothing to draw: no positions, positions without records, and records with
  // impossible dates (30 February, hour 25, day 0). Only the last counts undated records and gets
  // the other message.
  Case cases[] = {
      {Fixture({}), 0, "Brak rekordów do pokazania"},
      {Fixture({std::nullopt, std::nullopt}), 0, "Brak rekordów do pokazania"},
      {Fixture({Record(68, {2026, 2, 30, 1, 0}), Record(1, {2026, 9, 12, 25, 0}), Record(1, {2026, 9, 0, 1, 0})}), 3,
       "Żaden z rekordów nie ma poprawnej daty i godziny"},
  };
  for (Case& c : cases) {
    ChartModel model = ModelOf(c.fixture);
    EXPECT_EQ(model.DatedRecords(), 0u);
    EXPECT_EQ(model.UndatedRecords(), c.undated);
    const ChartLayout& layout = model.Layout();
    EXPECT_EQ(layout.message, c.message);
    ASSERT_EQ(layout.panels.size(), 4u);
    for (const auto& panel : layout.panels) {
      EXPECT_TRUE(panel.lines.empty());
      EXPECT_TRUE(panel.yTicks.empty());
      // The empty panels keep their height, so the frame of the chart stays in place around the
      // message.
      EXPECT_GT(panel.plot.height, 0);
    }
    EXPECT_TRUE(layout.xTicks.empty());
    EXPECT_TRUE(layout.markers.empty());
    // There are no records to span a time range here, so zooming and panning must get by without
    // one.
    model.ZoomAt(400, 2);
    model.PanPixels(30);
    model.ZoomToPixels(100, 300);
    // With a reach of 1000 pixels nearly anything drawn would be hit, so no result means that
    // there is nothing to hit, not that the click was too far off.
    EXPECT_EQ(model.HitTest(layout.events.left + 10, layout.events.top + 5, 1000), std::nullopt);
  }
}

TEST(ChartModelTest, ASingleRecordIsADotInTheMiddleOfTenMinutes) {
  Fixture f({Record(68, {2026, 9, 12, 14, 5, 30})});
  ChartModel model = ModelOf(f);
  const std::int64_t t = Seconds({2026, 9, 12, 14, 5, 30});
  // One record spans no time, and a range of zero could not be mapped to pixels. It gets 300
  // seconds on each side: 14:00:30 to 14:10:30.
  EXPECT_EQ(model.FullRange(), (std::pair<double, double>(t - 300.0, t + 300.0)));
  const ChartLayout& layout = model.Layout();
  for (const MeasuredValue value : kMeasuredValues) {
    const ChartLine& line = LineOf(layout, value);
    ASSERT_EQ(line.segments.size(), 1u);
    ASSERT_EQ(line.segments[0].size(), 1u);  // drawn as a dot
    EXPECT_NEAR(line.segments[0][0].x, layout.events.left + layout.events.width / 2.0, 1e-6);
  }
  ASSERT_FALSE(layout.xTicks.empty());
  EXPECT_EQ(layout.xTicks.front().subLabel, "2026-09-12");
  EXPECT_EQ(layout.markers.size(), 1u);
  const ChartPoint p = LineOf(layout, MeasuredValue::Resistance).segments[0][0];
  EXPECT_EQ(model.HitTest(p.x, p.y), std::optional<std::size_t>(0));
}

TEST(ChartModelTest, AFullLogStaysAFewPointsPerPixelColumn) {
  // 4999 records a minute apart, values wandering: each line keeps at most four points
  // per pixel column, yet reaches every column's lowest and highest value.
  std::vector<std::optional<EventRecord>> records;
  // Counts down because Fixture takes the newest record first. The 4999 records cover 4998
  // minutes, about three and a half days.
  for (int i = 4998; i >= 0; --i) {
    const std::int64_t s = Seconds({2026, 1, 1, 0, 0}) + i * 60;
    const CalendarTime c = CalendarOf(s);
    // Usz runs from 0 to 49 V and +12V from 110 to 126 tenths, so neighbouring records differ and
    // each pixel column holds several values.
    records.push_back(Record(1, {c.year, c.month, c.day, c.hour, c.minute}, static_cast<std::int8_t>(i % 50),
                             static_cast<std::uint8_t>(110 + i % 17)));
  }
  const Fixture f(std::move(records));
  ChartModel model = ModelOf(f);
  const ChartLayout& layout = model.Layout();
  const ChartLine& supply = LineOf(layout, MeasuredValue::Supply12V);
  // The chart is 900 pixels wide, so the bound is at most 3604 points, fewer than the 4999
  // records: it cannot be met without thinning the line. The extra column allows for points on
  // both edges.
  EXPECT_LE(DrawnPoints(supply), static_cast<std::size_t>(layout.events.width + 1) * 4);
  // Starts beyond any pixel position, so the first point replaces both. These are y values: `low`
  // ends up as the top of the line, which is its highest voltage.
  double low = 1e9, high = -1e9;
  for (const auto& segment : supply.segments) {
    for (const auto& point : segment) {
      low = std::min(low, point.y);
      high = std::max(high, point.y);
    }
  }
  const ChartPanelLayout& panel = layout.panels[1];
  EXPECT_GT(low, panel.plot.top);
  EXPECT_LT(high, panel.plot.bottom());
  // Thinning that averaged the values or skipped peaks would flatten the line and fail here.
  EXPECT_GT(high - low, panel.plot.height / 2.0);  // 11,0 .. 12,6 spans most of the panel
}

TEST(ChartModelTest, TextsFollowTheLanguage) {
  const Fixture f = SixHours();
  // The model is given a pointer to the dictionary, so it is declared before the model and
  // outlives it.
  Dictionary english;
  english.LoadBuiltInEnglish();
  ChartModel model = ModelOf(f);
  model.SetTexts(&english, '.');
  // Asks for the layout on each call, so it sees the texts set last and not those of an earlier
  // layout.
  auto has = [&](std::string_view text) {
    const auto& legend = model.Layout().legend;
    return std::any_of(legend.begin(), legend.end(), [&](const ChartLegendEntry& e) { return e.text == text; });
  };
  EXPECT_TRUE(has("FAILURE"));
  EXPECT_TRUE(has("Other kinds"));
  EXPECT_TRUE(has("+12V"));
  // Without a dictionary the texts return to the built-in Polish ones; the decimal separator is
  // set apart from the language.
  model.SetTexts(nullptr, ',');
  EXPECT_TRUE(has("AWARIA"));
  const auto& ticks = model.Layout().panels[1].yTicks;
  EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [](const ChartTick& t) { return t.label.find(',') != std::string::npos; }));
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

TEST(ChartModelTest, EachWindowFollowingAViewHearsOfItsChangesUntilItGoes) {
  const Fixture f = SixHours();
  RecordView view;
  int callback = 0, chart = 0, summary = 0;
  view.AddChangedListener([&] { ++callback; });
  // Only this listener's number is kept, as it is the only one removed later.
  const std::uint64_t chartId = view.AddChangedListener([&] { ++chart; });
  view.AddChangedListener([&] { ++summary; });
  // SetRecords and SetLimits each notify once, which makes two calls for each listener.
  view.SetRecords(f.records, RecordSourceInfo{});
  view.SetLimits(ValueLimits{});
  EXPECT_EQ(callback, 2);
  EXPECT_EQ(chart, 2);
  EXPECT_EQ(summary, 2);
  view.RemoveChangedListener(chartId);
  // The third change comes after the removal: the chart's count stays at 2, while the listeners
  // added before and after it both reach 3.
  view.SetText("AWARIA");
  EXPECT_EQ(chart, 2);
  EXPECT_EQ(summary, 3);
  EXPECT_EQ(callback, 3);
}

}  // namespace
}  // namespace zev
