// The chart window ("Wykres"): what zev::ChartModel lays out, drawn with QPainter. The
// wheel zooms around the mouse, a drag pans, a drag with Shift zooms to the range
// dragged over; + and - zoom, the arrows pan, Home shows every record again; a click on
// a point or a marker makes its record current in the table the window belongs to.
#pragma once

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "session/chart_model.h"

class QPainter;

namespace zev {
class Dictionary;
class RecordView;
}  // namespace zev

// Draws `model` into `rect`; the model must have been laid out for rect's size
// (model.SetSize(rect.width(), rect.height(), QtChartFont(painter.font()))). The report
// draws its chart page with it: on a device of a printer's resolution, scale the painter
// so that `rect` is about a window's size (some 1000 pixels wide), since the lines are
// one device pixel wide and the markers a few pixels.
void PaintChart(QPainter& painter, const zev::ChartModel& model, const QRect& rect);
// The model's measure of texts in `font`.
zev::ChartFont QtChartFont(const QFont& font);

class ChartWindow : public QWidget {
  Q_OBJECT

 public:
  // Shows `view` (kept alive by the owner, longer than the window) and follows its
  // changes; `select` gets the index in view.Records() of a record clicked.
  ChartWindow(zev::RecordView& view, std::function<void(std::size_t)> select, QWidget* owner);
  ~ChartWindow() override;

  // The language of the texts and the values' decimal separator.
  void SetTexts(const zev::Dictionary& words, char decimalSeparator);
  // Shown and brought to the front.
  void Bring();
  const zev::ChartModel& model() const { return model_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Reload();

  zev::RecordView& view_;
  std::function<void(std::size_t)> select_;
  std::uint64_t listener_ = 0;
  zev::ChartModel model_;
  // The drag under way: where it started and was last, and whether it selects a range.
  std::optional<QPointF> pressedAt_;
  QPointF lastAt_;
  bool banding_ = false;
  bool dragged_ = false;
};
