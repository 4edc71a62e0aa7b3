// The mouse wheel over every part of the event table, as real wheel events: they pass
// through every event filter on their way. A wheel that the table's filter sent round
// in a circle ended the program with a stack overflow.
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QWheelEvent>

#include "gui_fixture.h"
#include "log/sample_log.h"

namespace {

enum class Part { Cells, FixedColumn, HeaderRow, Corner, VerticalBar, HorizontalBar };

struct WheelCase {
  const char* name;
  Part part;
  bool withLog;
};

class Wheel : public GuiTest, public ::testing::WithParamInterface<WheelCase> {
 protected:
  // The widget under `part` and the point in it, as the pointer would be there.
  std::pair<QWidget*, QPoint> Under(Part part) {
    QTableView* table = Table();
    const QRect area = table->viewport()->geometry();
    const int rowHeight = table->rowHeight(0);
    const int nrWidth = table->columnWidth(0);
    QPoint at;  // in the table
    switch (part) {
      case Part::Cells: at = area.center(); break;
      case Part::FixedColumn: at = QPoint(area.left() + nrWidth / 2, area.center().y()); break;
      case Part::HeaderRow: at = QPoint(area.center().x(), area.top() + rowHeight / 2); break;
      case Part::Corner: at = area.topLeft() + QPoint(nrWidth / 2, rowHeight / 2); break;
      case Part::VerticalBar: {
        QScrollBar* bar = table->verticalScrollBar();
        return {bar, bar->rect().center()};
      }
      case Part::HorizontalBar: {
        QScrollBar* bar = table->horizontalScrollBar();
        return {bar, bar->rect().center()};
      }
    }
    QWidget* target = table->childAt(at);
    return {target, target ? target->mapFrom(table, at) : QPoint()};
  }
};

TEST_P(Wheel, OneNotchAndSeveralScrollTheTableAndNothingElse) {
  const WheelCase& c = GetParam();
  Start();
  if (c.withLog) Show(zev::MakeSampleLog(5000, 4000, 9));
  QTableView* table = Table();
  // Narrower than its columns, so that both scroll bars are there to be turned.
  table->resize(table->width() * 2 / 3, table->height());
  QCoreApplication::processEvents();
  ASSERT_TRUE(table->verticalScrollBar()->isVisible());
  ASSERT_TRUE(table->horizontalScrollBar()->isVisible());

  const auto [target, at] = Under(c.part);
  ASSERT_NE(target, nullptr);
  QScrollBar* moved = c.part == Part::HorizontalBar ? table->horizontalScrollBar() : table->verticalScrollBar();
  QScrollBar* still = c.part == Part::HorizontalBar ? table->verticalScrollBar() : table->horizontalScrollBar();
  const int stillAt = still->value();
  int before = moved->value();
  for (int notch = 1; notch <= 4; ++notch) {
    // One notch down (away from the user).
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    // The columns run out sooner than the rows.
    if (notch == 1 || moved->value() < moved->maximum()) {
      EXPECT_GT(moved->value(), before) << "notch " << notch;
    }
    before = moved->value();
  }
  EXPECT_EQ(still->value(), stillAt);
  // The fixed cells followed: the "Nr" column shows the rows the table shows.
  const QPoint nr = table->viewport()->geometry().topLeft() + QPoint(3, table->rowHeight(0) + 3);
  auto* fixed = qobject_cast<QTableView*>(table->childAt(nr)->parentWidget());
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->rowAt(table->rowHeight(0) + 3), table->rowAt(table->rowHeight(0) + 3));
  // And back up again.
  QWheelEvent up(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * 8), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &up);
  EXPECT_EQ(moved->value(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    TableParts, Wheel,
    ::testing::Values(WheelCase{"Cells", Part::Cells, true}, WheelCase{"FixedColumn", Part::FixedColumn, true},
                      WheelCase{"HeaderRow", Part::HeaderRow, true}, WheelCase{"Corner", Part::Corner, true},
                      WheelCase{"VerticalBar", Part::VerticalBar, true},
                      WheelCase{"HorizontalBar", Part::HorizontalBar, true},
                      WheelCase{"CellsEmpty", Part::Cells, false}, WheelCase{"FixedColumnEmpty", Part::FixedColumn, false},
                      WheelCase{"HeaderRowEmpty", Part::HeaderRow, false},
                      WheelCase{"VerticalBarEmpty", Part::VerticalBar, false},
                      WheelCase{"HorizontalBarEmpty", Part::HorizontalBar, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
