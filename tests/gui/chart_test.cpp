// The chart window driven as a user drives it: real wheel, mouse and key events.
#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/chart_window.h"
#include "gui_fixture.h"
#include "i18n/dictionary.h"
#include "log/sample_log.h"
#include "session/record_view.h"

namespace {

void Wheel(QWidget* widget, QPointF at, int delta) {
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

// A point of the +12V line well inside the plots: a record the chart draws.
QPoint SomePoint(const zev::ChartModel& model) {
  const auto& line = model.Layout().panels[1].lines[0];
  for (const auto& segment : line.segments) {
    if (segment.size() > 4) {
      const auto& p = segment[segment.size() / 2];
      return QPoint(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    }
  }
  return {};
}

class ChartWindowTest : public GuiTest {};

TEST_F(ChartWindowTest, WheelZoomsAroundThePointerDragPansAndAClickSelectsTheRecord) {
  const zev::LogImage image = zev::MakeSampleLog(5000, 4000, 9);
  zev::RecordView view;
  view.SetRecords(zev::ImageRecords(image), zev::RecordSourceInfo{});
  std::vector<std::size_t> selected;
  ChartWindow window(view, [&](std::size_t record) { selected.push_back(record); }, nullptr);
  zev::Dictionary polish;
  window.SetTexts(polish, ',');
  window.resize(1000, 680);
  window.Bring();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const zev::ChartModel& model = window.model();
  EXPECT_EQ(model.DatedRecords() + model.UndatedRecords(), 4999u);
  EXPECT_FALSE(model.Layout().xTicks.empty());
  if (const char* shot = std::getenv("ZEV_CHART_SHOT")) window.grab().save(QString::fromUtf8(shot));

  // Three notches in around a point: the time under it stays there.
  const QPointF at(600, 300);
  const double time = model.TimeAt(at.x());
  const double span = model.Visible().second - model.Visible().first;
  Wheel(&window, at, 3 * 120);
  EXPECT_NEAR(model.TimeAt(at.x()), time, span * 1e-9);
  EXPECT_NEAR(model.Visible().second - model.Visible().first, span / std::pow(1.25, 3), span * 1e-9);

  // A drag 100 pixels to the right brings what was under 600 to 700.
  QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(600, 300));
  QTest::mouseMove(&window, QPoint(650, 300));
  QTest::mouseMove(&window, QPoint(700, 300));
  QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(700, 300));
  EXPECT_NEAR(model.TimeAt(700), time, span * 1e-6);
  EXPECT_TRUE(selected.empty());  // a drag selects nothing

  // A click on a point: its record, which the model finds at that very pixel.
  const QPoint point = SomePoint(model);
  ASSERT_NE(point, QPoint());
  const std::optional<std::size_t> expected = model.HitTest(point.x(), point.y());
  ASSERT_TRUE(expected.has_value());
  QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, point);
  ASSERT_EQ(selected, std::vector<std::size_t>{*expected});
  ASSERT_TRUE(model.Layout().cursorX.has_value());
  EXPECT_NEAR(*model.Layout().cursorX, point.x(), 1.0);

  // Keys: Home shows every record again, + zooms in, a Shift-drag zooms to its range.
  QTest::keyClick(&window, Qt::Key_Home);
  EXPECT_FALSE(model.Zoomed());
  QTest::keyClick(&window, Qt::Key_Plus);
  EXPECT_TRUE(model.Zoomed());
  QTest::keyClick(&window, Qt::Key_Home);
  const double from = model.TimeAt(300), to = model.TimeAt(500);
  QTest::mousePress(&window, Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 300));
  QTest::mouseMove(&window, QPoint(400, 300));
  QTest::mouseMove(&window, QPoint(500, 300));
  QTest::mouseRelease(&window, Qt::LeftButton, Qt::ShiftModifier, QPoint(500, 300));
  EXPECT_NEAR(model.Visible().first, from, 1);
  EXPECT_NEAR(model.Visible().second, to, 1);
  EXPECT_FALSE(model.Layout().band.has_value());

  // The view's filter reaches the open window.
  zev::StatusSelection failures;
  failures.set(68);
  view.SetKinds(failures);
  EXPECT_EQ(model.DatedRecords() + model.UndatedRecords(), view.Outcome().matching);
  EXPECT_LT(view.Outcome().matching, 4999u);
}

TEST_F(ChartWindowTest, TheMainWindowsChartFollowsItsFilterAndAClickMakesTheRecordTheCurrentRow) {
  Start();
  Show(zev::MakeSampleLog(5000, 4000, 9));
  Button("chartButton")->click();
  auto* chart = mainWindow().findChild<ChartWindow*>(QStringLiteral("chartWindow"));
  ASSERT_NE(chart, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chart));
  EXPECT_EQ(chart->windowTitle(), QStringLiteral("Wykres"));
  const zev::ChartModel& model = chart->model();
  EXPECT_EQ(model.DatedRecords() + model.UndatedRecords(), 4999u);

  Wheel(chart, QPointF(500, 300), 4 * 120);
  ASSERT_TRUE(model.Zoomed());
  const QPoint point = SomePoint(model);
  ASSERT_NE(point, QPoint());
  const std::optional<std::size_t> record = model.HitTest(point.x(), point.y());
  ASSERT_TRUE(record.has_value());
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, point);
  // The table lists the records newest first from row 1: the record's row is its place
  // among the shown ones, and its "Nr" cell names it.
  const auto& shown = session().Records().Shown();
  const auto at = std::find(shown.begin(), shown.end(), *record);
  ASSERT_NE(at, shown.end());
  const int row = static_cast<int>(at - shown.begin()) + 1;
  EXPECT_EQ(Table()->currentIndex().row(), row);
  EXPECT_EQ(Cell(0, row).toStdString(),
            std::to_string(session().Records().Records()[*record].position));

  // The session's filter reaches the open chart.
  zev::StatusSelection failures;
  failures.set(68);
  session().Records().SetKinds(failures);
  EXPECT_EQ(model.DatedRecords() + model.UndatedRecords(), session().Records().Outcome().matching);
}

}  // namespace
